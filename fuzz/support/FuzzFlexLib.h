// The flex-bag targets' library (one bag in the scratch folder) and their bag loader.
#pragma once

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "FlexTestLib.h"
#include "base/qvIniFiles.h"
#include "stores/qvZipArchive.h"

namespace tlFuzz {

/// Records of a 16-byte head and text; the class names are those the seeds were written with.
class TFuzzFlexLib : public tlTest::TSimpleFlexLib {
 public:
  TFuzzFlexLib(const QString& ABase, const QString& AFolder, std::int32_t ABagCount)
      : TSimpleFlexLib(ABase, AFolder, ABagCount, true, QStringLiteral("TFuzzFlexLib"), QStringLiteral("TFuzzBag")) {}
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

/// A bag file built from its parts, as the library writes one (stored entries), with a
/// valid flag and CRC on every record whose size (ARecSize of the record head and the
/// bytes left; below 4 or not fitting ends the walk) fits: the fuzzer gets past the zip,
/// the chunk hashes and the record CRCs into the checks behind them.
inline QByteArray RebuildBag(const QByteArray& AIni, const QByteArray& AIndex, QByteArray ARecs,
                             qsizetype AHeadSize, const std::function<std::int64_t(const std::uint8_t*)>& ARecSize) {
  auto* recs = reinterpret_cast<std::uint8_t*>(ARecs.data());
  qsizetype pos = 0;
  while (ARecs.size() - pos >= AHeadSize) {
    const std::int64_t size = ARecSize(recs + pos);
    if (size < AHeadSize || size > ARecs.size() - pos || size % 4) break;
    TFlexRecLibrary::UpdateXRecHeader(recs + pos, std::int32_t(size));
    pos += qsizetype(size);
  }
  TMemoryStream out;
  {
    auto zip = TqvZipArchive::CreateFromStream(&out, QStringLiteral("bag"));
    zip->SetStoreEntries(true);
    zip->AddFromBytes(QStringLiteral("BagIni"), AIni);
    zip->AddFromStreamSynLZ(QStringLiteral("FlexIndex"), new TMemoryStream(AIndex), true);
    zip->AddFromStreamSynLZ(QStringLiteral("FlexRec"), new TMemoryStream(ARecs), true);
    zip->Save();
  }
  return out.ToBytes();
}

/// The "FlexLib" section of a one-bag library of ALibClass (records of schema
/// ASchemaVer, index entries of AElemSize bytes) in AIni.
inline void WriteOneBagLibIni(TMemIniFileEx& AIni, const QString& ALibClass, std::int32_t ASchemaVer,
                              std::int32_t AElemSize) {
  const QString s = QStringLiteral("FlexLib");
  AIni.WriteString(s, QStringLiteral("LibClass"), ALibClass);
  AIni.WriteInteger(s, QStringLiteral("XRecSVer"), ASchemaVer);
  AIni.WriteInteger(s, QStringLiteral("PadTo"), 4);
  AIni.WriteInteger(s, QStringLiteral("ElemSize"), AElemSize);
  AIni.WriteInteger(s, QStringLiteral("BagCount"), 1);
}

/// The bag of a rebuilding target's input (after its flags): with AWholeFile the rest is
/// the bag file; else the bag ini and the index as chunks and the record stream as the
/// rest, rebuilt by RebuildBag.
inline QByteArray BagFromInput(TFuzzInput& AIn, bool AWholeFile, qsizetype AHeadSize,
                               const std::function<std::int64_t(const std::uint8_t*)>& ARecSize) {
  if (AWholeFile) return AIn.Rest();
  const QByteArray ini = AIn.Chunk();
  const QByteArray index = AIn.Chunk();
  return RebuildBag(ini, index, AIn.Rest(), AHeadSize, ARecSize);
}

/// A bag file's parts as the rebuilding targets read them: the bag ini and the index as
/// chunks, the record stream as the rest.
inline QByteArray BagPartsInput(const QString& AName, const QByteArray& ABag) {
  TMemoryStream file(ABag);
  auto zip = TqvZipArchive::CreateFromStream(&file, AName);
  TMemoryStream index, recs;
  zip->ExtractToStreamSynLZ(QStringLiteral("FlexIndex"), &index, false);
  zip->ExtractToStreamSynLZ(QStringLiteral("FlexRec"), &recs, false);
  TFuzzInputWriter w;
  w.Chunk(zip->ExtractToBytes(QStringLiteral("BagIni"))).Chunk(index.ToBytes()).Rest(recs.ToBytes());
  return w.Bytes();
}

/// Walks every record of an opened text store, checking each fits its stored size and
/// can be described, and adds its id to AIds (up to AMaxIds ids).
template <class TStore>
void CollectStoreRecIds(TStore& AStore, std::set<std::int32_t>& AIds, std::size_t AMaxIds, const char* AMisfit) {
  for (TFlexRecEnumerator e = AStore.GetEnumerator(); e.MoveNext() && AIds.size() < AMaxIds;) {
    Check(TStore::RecFits(e.Current(), e.CurrentSize()), AMisfit);
    AIds.insert(AStore.FlexRec_Id(e.Current()));
    (void)AStore.FlexRecToString(e.CurrentBag(), e.Current());
  }
}

/// The seeds of a text store's target: each named bag, out of step and in step (flag 1),
/// as its parts to rebuild and as the whole file (flag 2), as BagFromInput reads them.
inline void AddStoreBagSeeds(TSeeds& ASeeds, const std::vector<std::pair<QString, QByteArray>>& ABags) {
  for (const auto& [name, bytes] : ABags) {
    for (std::uint8_t flags : {0, 1}) {
      const QString tag = name + (flags ? QStringLiteral("-in-step") : QString());
      ASeeds.Add(tag, TFuzzInputWriter().U8(flags).Bytes() + BagPartsInput(name, bytes));
      ASeeds.Add(tag + QStringLiteral("-file"), TFuzzInputWriter().U8(flags | 2).Rest(bytes).Bytes());
    }
  }
}

/// Places a one-bag library of ALibClass in ALib's folder as a text store finds it: its
/// ini (with AKey = AValue in the store's section ASection when AValue is given) and
/// ABag as its bag file. The folder is emptied first.
inline void PlaceOneBagLib(TFlexRecLibrary& ALib, const QString& ALibClass, std::int32_t ASchemaVer,
                           const QString& ASection, const QString& AKey, const std::int64_t* AValue,
                           const QByteArray& ABag) {
  QDir(ALib.LibFolder()).removeRecursively();
  QDir().mkpath(ALib.LibFolder());
  {
    TMemIniFileEx ini(ALib.IniFileName());
    ini.WriteString(QStringLiteral("FlexLib"), QStringLiteral("LibClass"), ALibClass);
    ini.WriteInteger(QStringLiteral("FlexLib"), QStringLiteral("XRecSVer"), ASchemaVer);
    ini.WriteInteger(QStringLiteral("FlexLib"), QStringLiteral("PadTo"), 4);
    ini.WriteInteger(QStringLiteral("FlexLib"), QStringLiteral("ElemSize"), 8);
    ini.WriteInteger(QStringLiteral("FlexLib"), QStringLiteral("BagCount"), 1);
    if (AValue) ini.WriteInt64(ASection, AKey, *AValue);
    ini.UpdateFile();
  }
  QFile f(ALib.BagFileName(0));
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(ABag) != ABag.size())
    Fail("cannot write the bag file");
}

}  // namespace tlFuzz
