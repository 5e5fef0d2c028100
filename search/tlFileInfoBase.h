// The file-information base (FIB): the program's own index of every file and folder of
// one volume of this computer, so that file searches never walk the disk. One
// flex-record library per volume, "AppData/FileIB/FIB_{machine guid}_{serial}", built
// by one walk of the volume and kept current from the volume's change journal
// (TChangeJournal, tlChgJnl): a refresh applies the journal's records since the position
// it saved ("NextUsn"). Every run of the program starts new journals: the first refresh
// of a run starts the journal with the index's scan (tlFibScan) as its walk, which reads
// only the folders changed since the last scan ("ScanStamp"); a journal with another id
// than the saved "UsnJnlId", or one whose ring no longer holds that position, gives the
// same scan. A volume that ran out of inotify watches is indexed by the scan at every
// refresh, and not followed in between.
//
// Record TFileEntryRec (little-endian, stored as is): the flex-record header, the name
// length in UTF-16 units, the Hash16 of the lower-case extension (0 for a folder), the
// attributes (AND 0x1116; bit 31 marks a deleted record), the inode, the parent's inode,
// then the name in its original case, UTF-16 with a terminating zero, padded with zeros
// to (2 * length + 5) AND NOT 3 bytes. The size follows from the name length alone
// (InstSize), so a record read from disk can never make a name run past its record.
//
// Records sit in the bag of the inode's low bits; each bag's index holds TEntryOffset
// locators (inode, parent inode, position) sorted by the whole 64-bit inode, so the
// parent walk of IsInFolder is a sequence of binary searches.
//
// Threads: the background engine's worker (one command at a time); the journal's
// monitors never touch the library, they only ask for the next refresh.
#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tlTextBase.h"

class TChangeJournal;
class TFibNameIndex;
class TSqlDatabase;
struct TUsnRecord;
struct TUsnJournalData;
namespace tlVolJournal {
struct TStartSink;
}

/// How far a search can trust an index, as the quick file finder tells its user.
enum class TFibTrust : std::uint8_t {
  ftUnknown = 0,
  ftCurrent = 1,     // in step with its volume's journal in this run
  ftNotBuilt = 2,    // never built (a first build, or one that was cut short)
  ftNotFollowed = 3, // no journal follows the volume in this run (out of inotify watches)
  ftBehind = 4,      // built in an earlier run and not yet brought up to date
};

#pragma pack(push, 1)
/// The fixed head of an entry record (28 bytes); the name follows.
struct TFileEntryRec {
  TFlexRecHeader XHeader;
  std::uint16_t NameLen;  // UTF-16 units
  std::uint16_t ExtHash;
  std::uint32_t Attributes;
  std::uint64_t FileFRN;
  std::uint64_t PrtFRN;

  /// Bytes of an entry whose name has ALen UTF-16 units: 32 + 4 * (ALen div 2).
  static constexpr std::int32_t InstSize(std::int32_t ALen) { return 32 + 4 * (ALen / 2); }
  /// The same from a journal or walk record's name length in bytes.
  static constexpr std::int32_t InstSizeOf(std::int32_t ANameBytes) { return 32 + (ANameBytes / 4) * 4; }

  bool IsFolder() const { return (Attributes & 0x10) != 0; }
  bool IsDeleted() const { return (Attributes & 0x80000000u) != 0; }
  bool IsNotDeleted() const { return !IsDeleted(); }
  /// Neither deleted, hidden nor offline: an entry a search may answer with.
  bool IsSuitableAttr() const { return (Attributes & 0x80001002u) == 0; }
};

/// The locator of an entry in its bag's index (20 bytes).
struct TEntryOffset {
  std::uint64_t FileFRN;
  std::uint64_t PrtFRN;
  std::int32_t Position;

  /// By FileFRN, unsigned, ascending.
  static int CmprBy_FileFRN(const void* A, const void* B);
  /// "FileFRN=%.16d, PrtFRN=%.16d".
  QString ToString() const;
};
#pragma pack(pop)
static_assert(sizeof(TFileEntryRec) == 28);
static_assert(sizeof(TEntryOffset) == 20);

namespace tlFileInfoBase {

/// The name of a stored entry (its original case), read within the record.
QString FileName(const std::uint8_t* ARec);
/// The name lower-cased as searches match it (qvTextDig::zvNormalize, simple mode).
QString LowerFileName(const std::uint8_t* ARec);
/// "%.16d %s": inode and name.
QString ToString(const std::uint8_t* ARec);
/// The extension hash of a name: Hash16 over the UTF-16 bytes of the lower-case
/// extension without the dot; 0 for a folder and a name without extension.
std::uint16_t ExtHashOf(const QString& AName, bool AIsFolder);
/// Fills ARecSpace (InstSizeOf(2 * name length) bytes) from a journal or walk record,
/// the header's flag and CRC left to the caller.
void FillWithUsn(std::uint8_t* ARecSpace, std::int32_t ARecSize, const TUsnRecord& AUsn);

}  // namespace tlFileInfoBase

class TFileEntryBag : public TFlexRecBag {
 public:
  using TFlexRecBag::TFlexRecBag;
  QString ClassName() const override { return QStringLiteral("TFileEntryBag"); }
  /// Class name, "_" and the bag id.
  QString ToString() const { return ClassName() + u'_' + QString::number(BagId()); }
};

class TFileInfoBase : public TTLTextBase {
 public:
  static constexpr std::int32_t kSchemaVer = 0x134892A;
  static constexpr std::int32_t kMinRecSize = 32;
  static constexpr std::int32_t kMaxRecSize = 1072;  // names of up to 520 UTF-16 units
  static constexpr std::uint32_t kAttrMask = 0x1116;
  static constexpr std::uint32_t kDeletedBit = 0x80000000u;
  /// A refresh that changed more records than this saves at once.
  static constexpr std::int32_t kSaveAfterAlters = 500;
  /// The parent walk of IsInFolder gives up after this many steps.
  static constexpr int kMaxFolderDepth = 4096;
  /// Delays of a later refresh: the first, and the cap the doubling stops at.
  static constexpr int kRefreshDelayMS = 3000;
  static constexpr int kMaxRefreshDelayMS = 600000;
  /// An index that no journal follows is brought up to date this often.
  static constexpr int kNotFollowedRefreshMS = 600000;
  /// A folder whose change time or modification time is no older than this before the
  /// last scan's start is read again (coarse file-system clocks, 2-second FAT times).
  static constexpr std::int64_t kScanSlackNs = 2000000000;

  /// What tests replace: how a later refresh is asked for (AM_RefreshFIB with the drive
  /// letter to "MainForm" after ADelayMS unless set), and how a rebuild reports its
  /// count (the engine's stage 3 when running on its worker, unless set).
  struct TSeams {
    std::function<void(QChar ALetter, int ADelayMS)> PostRefresh;
    std::function<void(std::int32_t ACount, const QString& ADesc)> Progress;
  };
  static TSeams& Seams();

  /// The FIB of drive ADriveLetter of this computer, as the notebase ANotebase lists it
  /// (the engine's connection, gBgNotebaseDB, when null): "FIB of drive %s:\ " fails the
  /// check of a missing item when there is no such row. The library is named, not opened.
  explicit TFileInfoBase(QChar ADriveLetter, TSqlDatabase* ANotebase = nullptr);
  /// The FIB of drive ADriveLetter whose serial and GUID are known already.
  TFileInfoBase(QChar ADriveLetter, std::uint64_t AVolSN, const QString& AFibGuid);
  ~TFileInfoBase() override;

  /// The folder of every FIB, absolute.
  static QString FIB_Folder();
  /// The base name of the FIB of volume serial AVolSN on this computer.
  static QString FIB_BaseName(std::uint64_t AVolSN);
  /// The base names of this computer's FIBs listed in the notebase ADatabase (with
  /// AIneffectiveOnly only those no longer enrolled), of the form this computer writes.
  static QStringList FibGarbage(TSqlDatabase& ADatabase, bool AIneffectiveOnly);
  /// Deletes the libraries of FibGarbage. No row changes.
  static void DelFibFile(TSqlDatabase& ADatabase, bool AIneffectiveOnly);
  /// Whether AFib's drive letter equals AChar, ignoring case (false for either missing).
  static bool PredByDrive(const TFileInfoBase* AFib, QChar AChar);

  QString CoreName() const override { return QStringLiteral("FileIB"); }
  QString ClassName() const override { return QStringLiteral("TFileInfoBase"); }
  /// Class name, "_" and the drive letter.
  QString ToString() const { return ClassName() + u'_' + QString(FDriveLetter); }

  /// Opens the library, then the volume's change journal (receiver "MainForm").
  void OpenXLib() override;
  /// Frees the journal (which stops the drive's monitor), then closes the library.
  void CloseXLib() override;
  QString ValidateXIni(bool ToInit) override;
  void SaveXIni(TMemIniFileEx& ANewXIni) override;

  /// Brings the FIB up to date; ACount gets the entries built or changed and the
  /// journal records applied. False when the command was cancelled. A journal that does
  /// not run yet is started by the same walk that brings the index in line with the
  /// volume; when it cannot run (out of inotify watches) the index is still built and
  /// brought up to date by that walk at every refresh.
  bool RefreshEntry(std::int64_t& ACount);
  /// Keeps the entries while they are valid for the running journal AJnl, else brings
  /// them in line with the volume by a scan. False when the scan was cancelled.
  bool InitEntryList(const TUsnJournalData& AJnl, std::int64_t& ACount);
  /// The walk that brings the entries in line with the volume, telling ASink (when
  /// given) every folder and entry. ACold: the library is empty and every folder is
  /// read; otherwise only folders whose change or modification time is not older than
  /// AStampNs - kScanSlackNs are read, and the content of the others is taken from the
  /// index. AChanged grows by the entries added, changed or deleted. False when cancelled.
  bool ScanVolume(const tlVolJournal::TStartSink* ASink, bool ACold, std::int64_t AStampNs, std::int64_t& AChanged);
  /// How far a search can trust the entries now.
  TFibTrust Trust();
  /// The mount path of the volume (empty while closed).
  QString MountPath() const;
  /// Applies the journal's records from "NextUsn" on. False when cancelled.
  bool ProcessNewJnlRec(std::int64_t& ACount);
  /// Applies one journal record.
  void NewJnlLogProc(const TUsnRecord& ARec);

  /// Whether entry AEntFrn (whose parent is APrtEntFrn, 0 when unknown) lies below the
  /// folder AFolderFrn.
  bool IsInFolder(std::uint64_t APrtEntFrn, std::uint64_t AEntFrn, std::uint64_t AFolderFrn);
  /// Whether the entry lies in one of the volume's trash folders.
  bool IsInRecycleBin(std::uint64_t APrtEntFrn, std::uint64_t AEntFrn);

  /// The stored entry of inode AFrn, or null (valid until the next change of the library).
  /// An index entry that leads to the record of another inode (a damaged bag whose ids
  /// agree only in their low bits) finds nothing.
  const std::uint8_t* FindEntry(std::uint64_t AFrn);
  /// Adds the entry of a journal or walk record, or refills the stored one in place when
  /// its size stays.
  void AddOrUpdateEntry(const TUsnRecord& ARec);
  bool DeleteEntry(std::uint64_t AFrn);

  // Flex-record schema.
  std::unique_ptr<TFlexRecBag> NewFlexRecBag(std::int32_t ABagId) override;
  std::int32_t FlexRec_SchemaVer() const override { return kSchemaVer; }
  /// The low 32 bits of the inode (it chooses the bag).
  std::int32_t FlexRec_Id(const void* ARec) const override;
  std::int32_t FlexRec_Size(const std::uint8_t* ARec) const override;
  void MarkDeleted(std::uint8_t* ARec, std::int32_t ASize) override;
  bool XRecIsDeleted(const std::uint8_t* ARec) const override;
  QString FlexRecToString(TFlexRecBag* ABag, const std::uint8_t* ARec) const override;
  std::int32_t FlexLoc_Id(const std::uint8_t* ALoc) const override;
  std::int32_t FlexLoc_Pos(const std::uint8_t* ALoc) const override;
  void GetLocator(std::uint8_t* ALocBuf, const std::uint8_t* ARec, std::int32_t APos) const override;
  QString FlexLocToString(TFlexRecBag* ABag, const std::uint8_t* ALoc) const override;
  bool RecFitsSize(const std::uint8_t* ARec, std::int64_t ASize) const override {
    return FlexRec_Size(ARec) == ASize;
  }
  void BagUnreadable(const QString& AWhy) override;

  // State.
  QChar DriveLetter() const { return FDriveLetter; }
  std::uint64_t VolSN() const { return FVolSN; }
  const QString& DbGuid() const { return FDbGuid; }
  TChangeJournal* ChgJnl() const { return FChgJnl.get(); }
  /// Later refreshes asked for since the last good one.
  int FailedRefreshes() const { return FFailedRefreshes; }
  /// The names as searches match them (tlFibNames), kept until the library closes.
  TFibNameIndex& NameIndex();

 private:
  /// Erases the FIB's section (so the next refresh rebuilds) and asks for a refresh
  /// later: 3 s after the first failure, doubling with each failure in a row.
  void AskRefreshLater();
  void PostRefresh(int ADelayMS);
  /// Starts the journal and brings the entries in line with the volume in one walk;
  /// whether the journal runs. ACancelled tells a cancelled walk.
  bool StartJournalAndScan(std::int64_t& ACount, bool& ACancelled);
  /// Whether the last scan can serve as the base of the next one; else the library is
  /// emptied (and its journal keys dropped) for a full build.
  bool PrepScan(std::int64_t ANowNs);
  void WriteScanKeys(bool ACold, std::int64_t AStampNs);
  /// A name of inode AFrn in folder AFolder other than AGone, read from the disk (once
  /// per folder and journal read); empty when there is none.
  QString SurvivingName(std::uint64_t AFolder, std::uint64_t AFrn, const QString& AGone);
  /// The path of folder AFolder from the entries' parent chain; empty when it breaks.
  QByteArray FolderPath(std::uint64_t AFolder);
  /// Deletes every entry below the folders of FDropTrees.
  void DropTrees();
  /// Calls AVisit(bag, position, head) for every entry not deleted, bag by bag, in the
  /// order the records lie in.
  template <class F>
  void ForEachLiveHead(F&& AVisit);
  /// The trash folders of the volume and the folders directly in them.
  void ReadTrashFolders();
  /// The engine's stage 3 after a full build ("Rebuild drive " and the letter).
  void ReportRebuild(std::int64_t AAdded);

  QChar FDriveLetter;
  std::uint64_t FVolSN = 0;
  QString FDbGuid;
  std::unique_ptr<TChangeJournal> FChgJnl;
  std::unique_ptr<TFibNameIndex> FNameIndex;
  std::unordered_set<std::uint64_t> FTrashFolders;
  // Folders read for a surviving link name during one journal read: inode and name bytes.
  std::unordered_map<std::uint64_t, std::vector<std::pair<std::uint64_t, QByteArray>>> FListings;
  // Folders that landed in a trash folder during one journal read: their content goes.
  std::vector<std::uint64_t> FDropTrees;
  int FFailedRefreshes = 0;
  std::int64_t FNotFollowedDue = 0;  // tick count until which a later refresh is asked for
  std::int64_t FBadNames = 0;  // names of the current pass that are not UTF-8
};

template <class F>
void TFileInfoBase::ForEachLiveHead(F&& AVisit) {
  for (std::int32_t bagId = 0; bagId < BagCount(); ++bagId) {
    TFlexRecBag* bag = PrepBag(bagId, nullptr, nullptr);
    const std::uint8_t* base = bag->XRecStream().Memory();
    const std::int64_t total = bag->XRecStream().Size();
    for (std::int64_t pos = 0; pos + kMinRecSize <= total;) {
      TFileEntryRec h;
      std::memcpy(&h, base + pos, sizeof h);
      const std::int32_t size = TFileEntryRec::InstSize(h.NameLen);
      if (pos + size > total) break;
      if (h.IsNotDeleted()) AVisit(bagId, pos, h);
      pos += size;
    }
  }
}
