// The flex-record library: a keyed store of variable-length binary records on disk,
// made of one ini file (base name + ".ini") and a power-of-two number of bag files
// (base name + "#%.4d.xbag"). A record carries a 32-bit id and lives in bag
// id AND (bag count - 1). A bag is a zip of "BagIni" (its ini text), "FlexIndex"
// (locators: id and position, in the chunked format) and "FlexRec" (the records back to
// back, in the chunked format). Bags load on first use; records are added, replaced
// and deleted in memory and written back in one file transaction by SaveXLib.
// Deleted and replaced records stay as trash until a bag reaches MaxTrash of them and
// is written compacted; bag counts double or halve at close when the average bag file
// leaves the band around MidBagSize (at most once a minute per process).
//
// A record starts with TFlexRecHeader (flag 0x5852, CRC-16/AUG-CCITT of the bytes
// after the header) and its size is a multiple of 4. Everything read from a bag file
// is checked before use (record flags, CRCs, sizes, positions, index and record ids);
// a bag that fails is refused with EVerifyException (an index count that disagrees
// with the bag ini fails the assertion "The record counts do not match") and stays unloaded.
//
// The library and its bags are abstract: a concrete library gives its bag class, its
// record schema (id, size, schema version, deletion mark) and, when it wants another
// locator than TSimpleLocator, its locator size and comparison. A concrete library
// must call CloseXLib in its own destructor (the base destructor cannot reach the
// overrides any more and closes without saving).
//
// Loaded bags are bounded: when loading a bag takes the bags in memory past
// MaxLoadedSize bytes (records and index; 256 MiB by default), the bags used least
// recently are let go, as long as they are unmodified, were read from their file and
// are not the current bag; they load again on their next use. Modified bags stay until
// they are saved.
//
// Record pointers handed out point into the bag's memory and stay valid until the
// next record is added to that bag, another bag is loaded (which may let this one go),
// or the bag is saved compacted, reloaded or freed.
// A library object and its bags are used by one thread at a time; only
// LastMaintTickCount is shared by every library of the process (atomic). A large save
// packs several bags at once on helper threads while the caller waits: a concrete
// library's record-schema overrides (FlexRec_Id, FlexRec_Size, XRecIsDeleted,
// GetLocator, NewFlexRecBag, ClassName) are then called for different bags at the same
// time and must only read the record they are given.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/qvExc.h"
#include "stores/qvStreams.h"

class TMemIniFileEx;
class TFlexRecLibrary;
class TFlexRecBag;
class QTextStream;

struct TFlexRecHeader {
  std::uint16_t RecFlag;
  std::uint16_t RecCrc;
};
static_assert(sizeof(TFlexRecHeader) == 4);

/// The default locator: record id and its byte position in the bag's record stream.
struct TSimpleLocator {
  std::int32_t Id;
  std::int32_t Pos;
  /// By Id, signed, ascending.
  static int CmprByRecId(const void* A, const void* B);
};

/// Orders two locators (negative, 0, positive).
using TXLocCmpr = int (*)(const void* A, const void* B);

enum class TFlexBatchMode : std::uint8_t { fbNone, fbAppend, fbAlter };
enum class TExportMode : std::uint8_t { emIndex, emRecord, emBoth };
/// Writes a record's ARecSize bytes into the space reserved for it.
using TFlexRecWriter = std::function<void(std::uint8_t* ARecSpace, std::int32_t ARecSize, void* AUserData)>;

/// Walks the records of a whole library (bag 0 first, each bag made current) or of one
/// bag, in stream order; deleted records included. It keeps its place by bag and
/// position, so bags let go meanwhile are simply loaded again.
class TFlexRecEnumerator {
 public:
  explicit TFlexRecEnumerator(TFlexRecLibrary* ALib);
  explicit TFlexRecEnumerator(TFlexRecBag* ABag);
  bool MoveNext();
  std::uint8_t* Current() const { return FXRec; }
  std::int32_t CurrentSize() const { return FXRecSize; }
  TFlexRecBag* CurrentBag() const { return FFlexRecBag; }

 private:
  TFlexRecLibrary* FFlexLib = nullptr;
  TFlexRecBag* FFlexRecBag = nullptr;
  std::uint8_t* FXRec = nullptr;
  std::int32_t FXRecSize = 0;
  std::int32_t FBagId = 0;
  std::int64_t FNextPos = 0;
};

class TFlexRecBag {
 public:
  TFlexRecBag(TFlexRecLibrary* AOwnerLib, std::int32_t ABagId);
  virtual ~TFlexRecBag();
  TFlexRecBag(const TFlexRecBag&) = delete;
  TFlexRecBag& operator=(const TFlexRecBag&) = delete;

  /// The class name written as BagClass.
  virtual QString ClassName() const { return QStringLiteral("TFlexRecBag"); }

  /// ALoadPart: 4 the index, 2 the records, -1 everything (the bag ini always). A
  /// missing file gives an empty bag, or raises "The file or folder does not exists:
  /// %s" with ToRaiseExc. Contents that fail the checks raise EVerifyException.
  void LoadFromFile(std::int32_t ABagId, int ALoadPart, bool ToRaiseExc);
  /// The bag as a zip (compacted when its trash reached MaxTrash); the new bag ini
  /// is pending until the library's save takes it over.
  void SaveToStream(TStream& AStream);
  void SaveToFile(const QString& AFileName);
  /// Empties the bag and binds it to AOwnerLib and ABagId.
  void ResetTo(TFlexRecLibrary* AOwnerLib, std::int32_t ABagId);

  std::int32_t BagId() const { return FBagId; }
  std::int32_t RecCount(bool FromIni = false) const;
  std::int32_t TrashCount() const;
  std::int32_t AlterCount() const { return FNewRecCnt + FUpdRecCnt + FDelRecCnt; }
  void ClearAlterCount() { FNewRecCnt = FUpdRecCnt = FDelRecCnt = 0; }
  bool Modified() const { return AlterCount() > 0; }
  /// Each count also moves the library's ContentStamp.
  void IncNewCnt();
  void IncUpdCnt();
  void IncDelCnt();
  bool IndexSorted() const { return FIndexSorted; }
  /// Bytes the bag holds in memory (record stream and index).
  std::int64_t LoadedSize() const {
    return const_cast<TMemoryStream&>(FXRecStream).Size() + std::int64_t(FIndex.size());
  }

  /// The record at APos, or null past the end or where no whole record fits.
  std::uint8_t* FlexRecAt(std::int64_t APos, std::int32_t* ASize = nullptr);
  std::uint8_t* FlexLocAt(std::int32_t AIndex);
  /// The record behind ARec (the first one for null); null at the end.
  std::uint8_t* NextXRec(const std::uint8_t* ARec);
  std::int64_t PosOfFlexRec(const std::uint8_t* ARec) const;
  bool OwnsRecPtr(const std::uint8_t* ARec) const;
  /// Marks the record of index entry AIndex deleted and removes the entry.
  void DelFlexRec(std::int32_t AIndex);
  bool DelFlexRec(const void* APartXRec);
  void MarkRecBufDirty(std::uint8_t* ARec, std::int32_t ASize);
  /// A new comparison clears the sorted flag.
  void SetXLocCmpr(TXLocCmpr ACmpr);
  TFlexRecEnumerator GetEnumerator() { return TFlexRecEnumerator(this); }
  /// LibDesc + "#" + bag id.
  QString BagDesc() const;
  void ExportFlexData(QTextStream& AOut, TExportMode AExportMode);
  TMemoryStream& XRecStream() { return FXRecStream; }
  TMemIniFileEx& BagIni() { return *FBagIni; }

 private:
  friend class TFlexRecLibrary;
  friend class TFlexRecEnumerator;

  std::int32_t LocCount() const { return FLocCount; }
  /// Binary search when sorted with 11 or more entries, else linear from the newest.
  bool FindLoc(const std::uint8_t* APartLoc, std::int32_t& AIndex) const;
  /// The slot where APartLoc belongs in a sorted index.
  std::int32_t LowerBound(const std::uint8_t* APartLoc) const;
  void InsertLoc(std::int32_t AIndex, const std::uint8_t* ALoc);
  void AppendLoc(const std::uint8_t* ALoc) { InsertLoc(FLocCount, ALoc); }
  void RemoveLoc(std::int32_t AIndex);
  /// Sorts the index; with ADedupe, of locators with equal keys only the one of the
  /// newest record stays and the older records are marked deleted.
  void SortIndex(bool ADedupe);
  /// Appends a copy of a whole record with its locator (fresh bags of compaction,
  /// splits and merges).
  void AppendRecCopy(const std::uint8_t* ARec, std::int32_t ASize);
  void CheckContents(int ALoadPart);
  void LoadIndex(TStream& AStream);
  void SaveIndex(TStream& AStream) const;
  /// Takes the pending save over (bag ini, compacted contents, counters).
  void AcceptSave();
  bool SavePending() const { return FSavedBagIni != nullptr; }
  std::int32_t EffRecCount() const;
  std::int32_t EffTrashCount() const;

  TFlexRecLibrary* FLibrary;
  std::int32_t FBagId;
  std::unique_ptr<TMemIniFileEx> FBagIni;
  std::unique_ptr<TMemIniFileEx> FSavedBagIni;
  std::unique_ptr<TFlexRecBag> FCompacted;  // contents of a compacted save, until taken over
  TMemoryStream FXRecStream;
  std::vector<std::uint8_t> FIndex;
  std::int32_t FLocCount = 0;
  bool FIndexSorted = true;
  TXLocCmpr FXLocCmpr;
  std::int32_t FNewRecCnt = 0;
  std::int32_t FUpdRecCnt = 0;
  std::int32_t FDelRecCnt = 0;
  bool FFromFile = false;      // loaded whole from its file: can be let go and read again
  std::uint64_t FLastUse = 0;  // the library's use clock when last made current
};

class TFlexRecLibrary {
 public:
  /// Process-wide time of the last split or merge (millisecond ticks).
  static std::atomic<std::int64_t> LastMaintTickCount;

  /// AFlexLocSize 0 means TSimpleLocator, no comparison TSimpleLocator::CmprByRecId.
  explicit TFlexRecLibrary(std::int32_t AFlexLocSize = 0, TXLocCmpr AXLocCmpr = nullptr);
  virtual ~TFlexRecLibrary();
  TFlexRecLibrary(const TFlexRecLibrary&) = delete;
  TFlexRecLibrary& operator=(const TFlexRecLibrary&) = delete;

  // Overridable operations.
  virtual std::unique_ptr<TFlexRecBag> NewFlexRecBag(std::int32_t ABagId) = 0;
  /// Empty when the FlexLib section is valid (or was just written with ToInit), else the fault.
  virtual QString ValidateXIni(bool ToInit);
  virtual void OpenXLib();
  virtual void SaveXIni(TMemIniFileEx& ANewXIni);
  virtual void CloseXLib();
  virtual std::int32_t FlexLoc_Id(const std::uint8_t* ALoc) const;
  virtual std::int32_t FlexLoc_Pos(const std::uint8_t* ALoc) const;
  /// Fills a locator for ARec stored at APos (default: id and position).
  virtual void GetLocator(std::uint8_t* ALocBuf, const std::uint8_t* ARec, std::int32_t APos) const;
  virtual QString FlexLocToString(TFlexRecBag* ABag, const std::uint8_t* ALoc) const;
  virtual std::int32_t FlexRec_SchemaVer() const = 0;
  virtual std::int32_t FlexRec_Id(const void* ARec) const = 0;
  /// The record's whole size, read from the record (at least MinRecSize bytes are there).
  virtual std::int32_t FlexRec_Size(const std::uint8_t* ARec) const = 0;
  /// Recomputes RecCrc; an override sets its deletion mark first.
  virtual void MarkDeleted(std::uint8_t* ARec, std::int32_t ASize);
  virtual bool XRecIsDeleted(const std::uint8_t* ARec) const;
  virtual QString FlexRecToString(TFlexRecBag* ABag, const std::uint8_t* ARec) const;
  /// The class name written as LibClass.
  virtual QString ClassName() const { return QStringLiteral("TFlexRecLibrary"); }

  // Naming and state.
  void SetXLibNaming(const QString& ALibBaseName, const QString& ALibFolder, bool AutoCreate);
  bool IsOpen() const { return FLibIni != nullptr; }
  void SaveXLib();
  /// Closes without saving, deletes every file of the library and opens it again empty.
  void EmptyXLib();
  /// Deletes the ini and all bag files in one file transaction (nothing when none exists).
  static void DelXLib(const QString& ALibBaseName, const QString& ALibFolder);

  // Records.
  /// Adds a record of AXRecSize bytes (a multiple of 4); APartXRec holds at least its
  /// id; AWriter writes the whole record (without one, AXRecSize bytes of APartXRec are
  /// copied). A record with the same id is replaced. Returns the stored record.
  std::uint8_t* AddFlexRec(const void* APartXRec, std::int32_t AXRecSize, const TFlexRecWriter& AWriter = {},
                           void* AUserData = nullptr);
  bool DelFlexRec(const void* APartXRec);
  bool FindLocByXRec(const void* APartXRec, std::uint8_t*& ALoc, std::int32_t& AIndex);
  bool FindLocByXLoc(const void* APartXLoc, std::uint8_t*& ALoc, std::int32_t& AIndex);
  std::uint8_t* FindRecByXRec(const void* APartXRec);
  std::uint8_t* FindRecByXLoc(const void* APartXLoc);
  /// A record changed in place: its CRC is renewed and its bag written at the next
  /// save. ASize below 1 is read from the record.
  void MarkRecBufDirty(std::uint8_t* ARec, std::int32_t ASize = 0);
  TFlexRecEnumerator GetEnumerator() { return TFlexRecEnumerator(this); }
  void ChangeBatchMode(TFlexBatchMode AMode);
  TFlexBatchMode CurBatchMode() const { return FCurBatchMode; }
  /// Adds every live record of ASrcLib (at most ACount visited; 0 all) in append mode.
  void CopyFrom(TFlexRecLibrary& ASrcLib, std::int32_t ACount = 0);

  // Counts.
  std::int32_t BagCount() const { return static_cast<std::int32_t>(FAllBags.size()); }
  std::int32_t RecCount(std::int32_t ABagId = -1);
  std::int32_t TrashCount(std::int32_t ABagId = -1);
  std::int32_t AlterCount() const;
  bool Modified() const;
  std::int32_t LoadedBagCount() const;
  /// Moves whenever a record may have been added, changed, deleted or moved in its bag
  /// (a compacting save), and when the library is opened, emptied or closed; a bag let
  /// go and read again leaves it. What is derived from the records and their positions
  /// holds while it stays. Never the same for two states of any libraries of the process.
  std::uint64_t ContentStamp() const { return FContentStamp.load(std::memory_order_relaxed); }
  void TouchContent();

  // Bags and records.
  /// Makes a bag current: ABagId, or (with -1) the bag of the partial record or locator.
  TFlexRecBag* PrepBag(std::int32_t ABagId, const void* APartXRec, const void* APartXLoc);
  std::int32_t BagIdByXRec(const void* APartXRec) const { return FlexRec_Id(APartXRec) & FBagIndexMask; }
  std::int32_t BagIdByXLoc(const void* APartXLoc) const;
  static bool CheckBagCount(std::int64_t ACount, bool ToRaiseExc);
  static std::int32_t CalcBIM(std::int32_t ABagCount);
  std::vector<std::uint8_t> AllocXLoc() const {
    return std::vector<std::uint8_t>(std::size_t(FFlexLocSize), 0);
  }
  std::vector<std::uint8_t> GetLocBuf(const std::uint8_t* ARec, std::int32_t APos) const;
  static std::uint8_t* FlexRec_XBodyPtr(std::uint8_t* ARec) { return ARec + sizeof(TFlexRecHeader); }
  static std::int32_t FlexRec_XBodySize(std::int32_t ARecSize) {
    return ARecSize - std::int32_t(sizeof(TFlexRecHeader));
  }
  /// CRC-16/AUG-CCITT (poly 0x1021, init 0x1D0F, not reflected, no final xor).
  static std::uint16_t Crc16(const void* AData, std::size_t ALen);
  static std::uint16_t CalcXRecCrc(const std::uint8_t* ARec, std::int32_t ASize);
  static void UpdateXRecCrc(std::uint8_t* ARec, std::int32_t ASize);
  static void UpdateXRecHeader(std::uint8_t* ARec, std::int32_t ASize);
  static bool CheckXRecHeader(const std::uint8_t* ARec, std::int32_t ASize, bool ToRaiseExc);
  QString LibDesc() const;
  void ExportFlexData(const QString& AFileName, TExportMode AExportMode);

  /// The bag files of a library, sorted by name.
  static QStringList FlexLibFiles(const QString& ALibBaseName, const QString& ALibFolder);
  QStringList GetBagFiles() const { return FlexLibFiles(FLibBaseName, FLibFolder); }
  QString IniFileName() const;
  QString BagFileName(std::int32_t ABagId) const;

  // Properties.
  TMemIniFileEx* LibIni() const { return FLibIni.get(); }
  std::int32_t InitBagCnt() const { return FInitBagCnt; }
  void SetInitBagCnt(std::int32_t AValue);
  std::int64_t MidBagSize() const { return FMidBagSize; }
  void SetMidBagSize(std::int64_t AValue) { FMidBagSize = AValue; }
  /// The bytes of loaded bags above which unmodified bags are let go.
  std::int64_t MaxLoadedSize() const { return FMaxLoadedSize; }
  void SetMaxLoadedSize(std::int64_t AValue) { FMaxLoadedSize = AValue; }
  std::int32_t MaxTrash() const { return FMaxTrash; }
  void SetMaxTrash(std::int32_t AValue) { FMaxTrash = AValue; }
  const QString& LibFolder() const { return FLibFolder; }
  const QString& LibBaseName() const { return FLibBaseName; }
  bool AutoSave() const { return FAutoSave; }
  void SetAutoSave(bool AValue) { FAutoSave = AValue; }
  TFlexRecBag* CurBag() const { return FCurBag; }
  std::int32_t BagIndexMask() const { return FBagIndexMask; }
  std::int32_t FlexLocSize() const { return FFlexLocSize; }
  std::int32_t MinRecSize() const { return FMinRecSize; }
  std::int32_t MaxRecSize() const { return FMaxRecSize; }
  TXLocCmpr XLocCmpr() const { return FXLocCmpr; }

 protected:
  /// Called for every file of a save's transaction just before it is written (a
  /// seam for tests that stop a save halfway).
  virtual void TxFileWriting(const QString& AFileName) { (void)AFileName; }

  std::int32_t FInitBagCnt = 8;
  std::int64_t FMidBagSize = 0x300000;
  std::int32_t FMinRecSize = 8;
  std::int32_t FMaxRecSize = 0x100000;
  std::int32_t FMaxTrash = 100;
  std::int64_t FMaxLoadedSize = 256LL << 20;
  bool FAutoSave = true;

 private:
  friend class TFlexRecBag;
  friend class TFlexRecEnumerator;
  void FreeAll();
  /// Packs a save's bags (several at once when large) while their files are written.
  class TBagPacker;
  /// Lets go of unmodified bags, least recently used first, until the loaded bags fit
  /// MaxLoadedSize.
  void TrimLoadedBags();
  void RunMaintenance();
  void SplitBags(const QStringList& ABagFiles);
  void MergeBags(const QStringList& ABagFiles);
  void CommitMaintTx(class TFileTransactor& ATx, const QString& AFailDesc, std::int32_t ANewCount);
  bool FindInCurBag(const std::uint8_t* APartLoc, std::uint8_t*& ALoc, std::int32_t& AIndex);

  std::int32_t FFlexLocSize;
  TXLocCmpr FXLocCmpr;
  std::unique_ptr<TMemIniFileEx> FLibIni;
  std::unique_ptr<TMemIniFileEx> FSavedLibIni;
  QString FLibFolder;
  QString FLibBaseName;
  std::vector<std::unique_ptr<TFlexRecBag>> FAllBags;
  std::int32_t FBagIndexMask = 0;
  TFlexRecBag* FCurBag = nullptr;
  TFlexBatchMode FCurBatchMode = TFlexBatchMode::fbNone;
  std::uint64_t FUseClock = 0;
  std::atomic<std::uint64_t> FContentStamp{0};
};

namespace qvFlexRec {

constexpr std::uint16_t kRecFlag = 0x5852;
constexpr std::int32_t kPadTo = 4;

/// Copies a UTF-16 text of AN code units with its terminating zero (and one more zero
/// when AN is even) into ADest: (2 * AN + 5) AND NOT 3 bytes in all.
void FlexWriteString(const char16_t* ASource, std::uint8_t* ADest, std::int32_t AN);
/// The same, byte by byte, for short texts.
void FlexWriteSmallString(const char16_t* ASource, std::uint8_t* ADest, std::int32_t AN);

}  // namespace qvFlexRec
