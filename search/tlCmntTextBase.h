// The comment text store: per comment owner a flex-record library
// "AppData/CmntTB{notebase guid}/CTB_{owner}" that keeps, per owner row, the normalised
// plain texts of a comment that the searches match: the captions of its labels and the
// text of its rich-text postil. The owner is a docbase (its rows are node ids; the
// library is named by the docbase GUID) or the comments on disk paths (DBID_CmntPath;
// its rows are comment path ids; the library is named by this computer's machine GUID,
// so every computer sharing a notebase keeps its own). All comments live in the
// notebase; the store reads them through the engine's shared "SQL_Comment" statement on
// the engine's read-only notebase connection, and refreshes a record only where the
// comment's alteration versions moved past what the record was built from. A store
// known to be in step with the owner's comments (SyncedCmntMAV) answers from its records.
//
// Record TCmntTextRec (little-endian, stored as is): the flex-record header, RowId,
// FAttribX (bit 31: deleted), LabelAltVer, PostilAltVer, LabelTextLen, PostilTextLen
// (characters), then the label text and the postil text, each UTF-16 with a terminating
// zero, padded with zeros to (2 * length + 5) AND NOT 3 bytes. Lengths are checked
// against the record's size before a text is read.
//
// Threads: the background engine's worker, one command at a time; the destructor runs on
// the main thread (where it clears the records of deleted comments through the main
// connection).
#pragma once

#include <QString>
#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "base/qvTypes.h"
#include "tlTextBase.h"
#include "tlUniRowId.h"

class TSqlDatabase;
class TSqlRequest;

#pragma pack(push, 1)
/// The fixed head of a comment text record (36 bytes); the texts follow.
struct TCmntTextRec {
  TFlexRecHeader XHeader;
  std::int32_t RowId;
  std::uint32_t FAttribX;
  std::int64_t LabelAltVer;
  std::int64_t PostilAltVer;
  std::int32_t LabelTextLen;
  std::int32_t PostilTextLen;
};
#pragma pack(pop)
static_assert(sizeof(TCmntTextRec) == 36);
static_assert(offsetof(TCmntTextRec, RowId) == TTwoTextLayout::kIdAt &&
              offsetof(TCmntTextRec, FAttribX) == TTwoTextLayout::kFlagsAt);

class TCmntTextBag : public TFlexRecBag {
 public:
  using TFlexRecBag::TFlexRecBag;
  QString ClassName() const override { return QStringLiteral("TCmntTextBag"); }
};

class TCommentTextBase : public TTLTextBase {
 public:
  static constexpr std::int32_t kHeadSize = 36;
  static constexpr std::int32_t kMinRecSize = 44;
  static constexpr std::int32_t kMaxRecSize = 0x100000;
  static constexpr std::int32_t kSchemaVer = 0x134892A;
  static constexpr std::uint32_t kDeletedBit = 1u << 31;
  static constexpr TTwoTextLayout kLayout{kHeadSize, offsetof(TCmntTextRec, LabelTextLen),
                                          offsetof(TCmntTextRec, PostilTextLen), kMinRecSize, kDeletedBit};
  /// Answers of RefreshPureText.
  /// rrStopped: the command is asked to stop; nothing was written.
  enum TRefreshRst : int { rrFailed = 0, rrRefreshed = 1, rrUnchanged = 2, rrNoComment = 3, rrStopped = 4 };
  /// The form of the stored texts: case-folded (a store of lower-cased texts is rebuilt).
  static constexpr std::int64_t kTextFoldVer = 1;

  /// The store of owner AOwner's comments. ANotebase is the engine's read-only notebase
  /// connection, AReqCmnt its prepared "SQL_Comment" (both outlive the store; the
  /// statement is shared, not owned). The library is named but not opened.
  TCommentTextBase(const TGuid& AOwner, TSqlDatabase* ANotebase, TSqlRequest* AReqCmnt);
  /// Clears the records of deleted comments (main thread, main connection; skipped
  /// while the program leaves without saving) and closes the library. Never raises.
  ~TCommentTextBase() override;

  QString CoreName() const override { return QStringLiteral("CmntTB"); }
  QString ClassName() const override { return QStringLiteral("TCommentTextBase"); }
  /// Reads the synchronised version and the owner's newest comment version.
  void PrepForSrch() override;

  /// The owner row's record brought up to date first; null when the row has no comment,
  /// its record could not be read or written, or the command is asked to stop (the pass
  /// is then not confirmed). A postil that failed to convert is left empty (version 0)
  /// and the labels are still given; the failure is remembered per row and postil
  /// version while the store lives, so that version is not tried again and only the
  /// pass in which it failed withholds the confirmation. The record lives in
  /// the library's memory until the next record is added or another bag loads.
  const std::uint8_t* GetTextData(std::int32_t ARowId);
  /// Brings the record of ARowId up to date; AStored is its stored record (or null),
  /// ANewRec gets the written record when one was written.
  int RefreshPureText(std::int32_t ARowId, const std::uint8_t* AStored, const std::uint8_t*& ANewRec);
  /// Writes a record: in place when AOldTextRec has exactly the new size, else as a new
  /// record that replaces it. Returns the record written.
  const std::uint8_t* UpdateTextRec(const std::uint8_t* AOldTextRec, const TCmntTextRec& ATempRec,
                                    const QString& APostilText, const QString& ALabelText, bool APostilChanged,
                                    bool ALabelChanged);
  /// Records the synchronised version; without a value: the owner's current version
  /// when the pass just made found every text and the store was behind.
  void UpdateSyncedCmntMAV(std::optional<std::int64_t> ANewMAV = std::nullopt);
  /// Without a value reads "SyncedCmntMAV" (0 when absent); with one writes it.
  std::int64_t AxSyncedCmntMAV(std::optional<std::int64_t> AValue = std::nullopt);
  /// The library's base name for AOwner: "CTB_" and the owner GUID, or this computer's
  /// machine GUID for the comments on disk paths.
  static QString OwnerLibName(const TGuid& AOwner);
  /// The folder of the libraries of the notebase ANotebaseGuid.
  static QString OwnerLibFolder(const QString& ANotebaseGuid) { return StoreFolder(QStringLiteral("CmntTB") + ANotebaseGuid); }

  // Record access. Each checks the lengths against the record's size first.
  /// Whether ARec's lengths are sane and fill exactly its size (ASize; -1: read it).
  static bool RecFits(const std::uint8_t* ARec, std::int64_t ASize = -1) { return kLayout.Fits(ARec, ASize); }
  /// 36 + both padded texts; -1 when a length is negative or the size passes 2 GiB.
  static std::int64_t InstSize(std::int64_t ALabelLen, std::int64_t APostilLen);
  static TCmntTextRec Head(const std::uint8_t* ARec);
  /// The texts of a record that fits (empty views otherwise).
  static QStringView LabelText(const std::uint8_t* ARec) { return kLayout.Text1(ARec); }
  static QStringView PostilText(const std::uint8_t* ARec) { return kLayout.Text2(ARec); }

  // Flex-record schema.
  std::unique_ptr<TFlexRecBag> NewFlexRecBag(std::int32_t ABagId) override;
  std::int32_t FlexRec_SchemaVer() const override { return kSchemaVer; }
  std::int32_t FlexRec_Id(const void* ARec) const override { return TTwoTextLayout::Id(ARec); }
  /// InstSize of the record's lengths, 0 for lengths that do not make a record.
  std::int32_t FlexRec_Size(const std::uint8_t* ARec) const override;
  void MarkDeleted(std::uint8_t* ARec, std::int32_t ASize) override { kLayout.MarkDeleted(ARec, ASize); }
  bool XRecIsDeleted(const std::uint8_t* ARec) const override { return kLayout.IsDeleted(ARec); }
  QString FlexRecToString(TFlexRecBag* ABag, const std::uint8_t* ARec) const override;
  void SaveXIni(TMemIniFileEx& ANewXIni) override;

  // State.
  const QString& DocbaseId() const { return FDocbaseId; }
  bool IsCmntPathStore() const { return FOwner == DBID_CmntPath; }
  bool AllRefSucc() const { return FAllRefSucc; }
  std::int64_t CurCmntMAV() const { return FCurCmntMAV; }
  std::int64_t SyncedCmntMAV() const { return FSyncedCmntMAV; }

 protected:
  bool RecFitsSize(const std::uint8_t* ARec, std::int64_t ASize) const override { return RecFits(ARec, ASize); }
  void BagUnreadable(const QString& AWhy) override;

 private:
  /// The stored record of ARowId, or null. A bag that cannot be read empties the
  /// library (the store refills itself) and the pass is not confirmed.
  const std::uint8_t* FindStored(std::int32_t ARowId);
  /// Deletes the records of the comments the notebase lists as deleted, and then those
  /// rows; main thread.
  void CleanGarbage();

  TGuid FOwner;
  QString FDocbaseId;
  TSqlDatabase* FNotebase;
  TSqlRequest* FReqCmnt;
  bool FAllRefSucc = true;
  std::int64_t FCurCmntMAV = 0;
  std::int64_t FSyncedCmntMAV = 0;
  std::unordered_map<std::int32_t, std::int64_t> FFailedPostil;  // row id -> postil version
};
