// A small concrete flex-record library for the flex tests, fuzz targets and benchmark.
// A record is a 16-byte head (record header, id, whole size, flags with bit 0 = deleted)
// followed by zero-terminated text, padded to a multiple of 4.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstring>
#include <utility>

#include "stores/qvFlexRec.h"

namespace tlTest {

/// A bag that only carries the class name its library gives it (written to the bag files).
class TNamedFlexBag : public TFlexRecBag {
 public:
  TNamedFlexBag(TFlexRecLibrary* ALib, std::int32_t ABagId, QString AClassName)
      : TFlexRecBag(ALib, ABagId), FClassName(std::move(AClassName)) {}
  QString ClassName() const override { return FClassName; }

 private:
  QString FClassName;
};

class TSimpleFlexLib : public TFlexRecLibrary {
 public:
  static constexpr int kHead = 16;

  /// Names the library ABase in AFolder with ABagCount bags to start with; opens it
  /// unless AOpen is false. The class names are those written into the library's files.
  TSimpleFlexLib(const QString& ABase, const QString& AFolder, std::int32_t ABagCount, bool AOpen = true,
                 QString AClassName = QStringLiteral("TSimpleFlexLib"),
                 QString ABagClassName = QStringLiteral("TSimpleFlexBag"))
      : FClassName(std::move(AClassName)), FBagClassName(std::move(ABagClassName)) {
    FMinRecSize = kHead;
    FMaxRecSize = 4096;
    SetInitBagCnt(ABagCount);
    SetXLibNaming(ABase, AFolder, true);
    if (AOpen) OpenXLib();
  }
  ~TSimpleFlexLib() override {
    try {
      CloseXLib();
    } catch (...) {
    }
  }
  std::unique_ptr<TFlexRecBag> NewFlexRecBag(std::int32_t ABagId) override {
    return std::make_unique<TNamedFlexBag>(this, ABagId, FBagClassName);
  }
  QString ClassName() const override { return FClassName; }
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

 private:
  QString FClassName, FBagClassName;
};

}  // namespace tlTest
