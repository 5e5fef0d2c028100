// A small concrete flex-record library for the flex-bag targets: one bag, records of a
// 16-byte head (record header, id, whole size, flags with bit 0 = deleted) and text.
#pragma once

#include <QFile>
#include <QTextStream>
#include <cstring>

#include "FuzzSupport.h"
#include "stores/qvFlexRec.h"

namespace tlFuzz {

class TFuzzBag : public TFlexRecBag {
 public:
  using TFlexRecBag::TFlexRecBag;
  QString ClassName() const override { return QStringLiteral("TFuzzBag"); }
};

class TFuzzFlexLib : public TFlexRecLibrary {
 public:
  static constexpr int kHead = 16;

  TFuzzFlexLib(const QString& ABase, const QString& AFolder, std::int32_t ABagCount) {
    FMinRecSize = kHead;
    FMaxRecSize = 4096;
    SetInitBagCnt(ABagCount);
    SetXLibNaming(ABase, AFolder, true);
    OpenXLib();
  }
  ~TFuzzFlexLib() override {
    try {
      CloseXLib();
    } catch (const Exception&) {
    }
  }
  std::unique_ptr<TFlexRecBag> NewFlexRecBag(std::int32_t ABagId) override {
    return std::make_unique<TFuzzBag>(this, ABagId);
  }
  std::int32_t FlexRec_SchemaVer() const override { return 1; }
  std::int32_t FlexRec_Id(const void* ARec) const override {
    return rd32(static_cast<const std::uint8_t*>(ARec) + 4);
  }
  std::int32_t FlexRec_Size(const std::uint8_t* ARec) const override { return rd32(ARec + 8); }
  void MarkDeleted(std::uint8_t* ARec, std::int32_t ASize) override {
    ARec[12] |= 1;
    TFlexRecLibrary::MarkDeleted(ARec, ASize);
  }
  bool XRecIsDeleted(const std::uint8_t* ARec) const override { return ARec[12] & 1; }
  QString ClassName() const override { return QStringLiteral("TFuzzFlexLib"); }

  static std::int32_t rd32(const std::uint8_t* P) {
    std::int32_t v;
    std::memcpy(&v, P, 4);
    return v;
  }
  static QByteArray MakeRec(std::int32_t AId, const QByteArray& AText) {
    QByteArray r(kHead + ((AText.size() + 4) & ~3), '\0');
    std::memcpy(r.data() + 4, &AId, 4);
    const auto size = std::int32_t(r.size());
    std::memcpy(r.data() + 8, &size, 4);
    std::memcpy(r.data() + kHead, AText.constData(), std::size_t(AText.size()));
    return r;
  }
  void Put(std::int32_t AId, const QByteArray& AText) {
    const QByteArray r = MakeRec(AId, AText);
    AddFlexRec(r.constData(), std::int32_t(r.size()));
  }
};

/// The library the targets load bags into (one bag, in the scratch folder).
inline TFuzzFlexLib& FuzzLib() {
  static auto* lib = new TFuzzFlexLib(QStringLiteral("FuzzLib"), ScratchFolder(), 1);
  return *lib;
}

/// Writes ABytes as the library's bag file and loads it in a fresh bag, then walks and
/// re-encodes what loaded. Refusals are clean.
inline void LoadBag(const QByteArray& ABytes) {
  TFuzzFlexLib& lib = FuzzLib();
  {
    QFile f(lib.BagFileName(0));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(ABytes) != ABytes.size())
      Fail("cannot write the bag file");
  }
  Refusable([&] {
    auto bag = lib.NewFlexRecBag(0);
    bag->LoadFromFile(0, -1, true);
    // Every locator names a record that is really there.
    for (std::int32_t i = 0; i < bag->RecCount(); ++i) {
      std::uint8_t* loc = bag->FlexLocAt(i);
      Check(loc != nullptr, "flex bag: index entry missing");
      std::int32_t size = 0;
      const std::uint8_t* rec = bag->FlexRecAt(lib.FlexLoc_Pos(loc), &size);
      Check(rec != nullptr && size >= lib.MinRecSize(), "flex bag: locator without a record");
      Check(lib.FlexRec_Id(rec) == lib.FlexLoc_Id(loc), "flex bag: locator of another record");
    }
    std::int64_t walked = 0;
    for (std::uint8_t* rec = bag->NextXRec(nullptr); rec; rec = bag->NextXRec(rec)) {
      Check(bag->OwnsRecPtr(rec), "flex bag: record outside the bag");
      walked += lib.FlexRec_Size(rec);
    }
    Check(walked == bag->XRecStream().Size(), "flex bag: records do not fill the stream");
    QString text;
    QTextStream out(&text);
    bag->ExportFlexData(out, TExportMode::emBoth);
    TMemoryStream saved;
    bag->SaveToStream(saved);
  });
}

}  // namespace tlFuzz
