// The docbase text store: per docbase (notebase or kenbase) a flex-record library
// "AppData/DocTB/DTB_{guid}" that keeps, per node, the normalised plain texts the
// full-text search matches: the summary (basic fields, digest, attachment summary,
// joined by character 30) and the body. A search walks the docbase and asks each node's
// record (GetTextData); a record is refreshed part by part from the alteration versions
// that the docbase's triggers keep, so only what changed is read again, and a store
// known to be in step with the docbase (SyncedHostMAV) answers from its records alone.
//
// Record TDocTextRec (little-endian, stored as is): the flex-record header, NodeId,
// FAttribX (bit 4: deleted), SmryTextLen, BodyTextLen (characters), FVerArr[4] (the
// versions of the basic fields, digest, attachments and body when last read), then the
// summary and the body, each UTF-16 with a terminating zero, padded with zeros to
// (2 * length + 5) AND NOT 3 bytes. Lengths are checked against the record's size
// before a text is read: a record whose lengths do not fit is never read.
//
// A docbase file replaced by another copy (a restored backup, another file under the
// same GUID) holds other contents under the same versions: the store empties itself and
// starts again from version 0 when the docbase's version counter falls below what the
// store has confirmed, when its file name or its file (device and inode) changed, or
// when the version the store confirmed is recorded otherwise in the docbase (time,
// owner and kind of that change). A part is read again whenever its version differs
// from the stored one, higher or lower, so a copy of other versions is not taken for
// the stored texts.
//
// A body or digest that cannot be converted leaves that part empty (version 0): the
// node is still found by its other texts. The failure is remembered per node and
// version while the store lives, so the same version is not tried again; only the pass
// in which a conversion failed withholds the confirmation.
//
// Threads: the background engine's worker, one command at a time, on the engine's
// read-only connection; the destructor runs on the main thread (where it clears the
// garbage rows of deleted nodes through the docbase's own connection).
#pragma once

#include <QString>
#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "tlTextBase.h"

class TSqlDatabase;
class TSqlRequest;

#pragma pack(push, 1)
/// The fixed head of a docbase text record (52 bytes); the texts follow.
struct TDocTextRec {
  TFlexRecHeader XHeader;
  std::int32_t NodeId;
  std::uint32_t FAttribX;
  std::int32_t SmryTextLen;
  std::int32_t BodyTextLen;
  std::int64_t FVerArr[4];
};
#pragma pack(pop)
static_assert(sizeof(TDocTextRec) == 52);
static_assert(offsetof(TDocTextRec, NodeId) == TTwoTextLayout::kIdAt &&
              offsetof(TDocTextRec, FAttribX) == TTwoTextLayout::kFlagsAt);

class TDocTextBag : public TFlexRecBag {
 public:
  using TFlexRecBag::TFlexRecBag;
  QString ClassName() const override { return QStringLiteral("TDocTextBag"); }
};

class TDocTextBase : public TTLTextBase {
 public:
  static constexpr std::int32_t kHeadSize = 52;
  static constexpr std::int32_t kSchemaVer = 0x134892A;
  static constexpr std::uint32_t kDeletedBit = 1u << 4;
  static constexpr TTwoTextLayout kLayout{kHeadSize, offsetof(TDocTextRec, SmryTextLen),
                                          offsetof(TDocTextRec, BodyTextLen), 60, kDeletedBit};
  /// The three parts of a summary are joined by this character.
  static constexpr char16_t kPartSep = 30;
  /// Answers of RefreshPureText.
  /// rrStopped: the command is asked to stop; nothing was written, the node gives no
  /// record for this pass.
  enum TRefreshRst : int {
    rrFailed = 0,
    rrRefreshed = 1,
    rrUnchanged = 2,
    rrNodeNotFound = 3,
    rrStopped = 4
  };
  /// The form of the stored texts: case-folded (a store of lower-cased texts is rebuilt).
  static constexpr std::int64_t kTextFoldVer = 1;

  /// The store of ADocbase's docbase (the engine's read-only connection, which must
  /// outlive the store). The library is named but not opened.
  explicit TDocTextBase(TSqlDatabase* ADocbase);
  /// Closes the statements, clears the records of deleted nodes (main thread only,
  /// while the docbase is open there) and closes the library. Never raises.
  ~TDocTextBase() override;

  QString CoreName() const override { return QStringLiteral("DocTB"); }
  QString ClassName() const override { return QStringLiteral("TDocTextBase"); }
  /// Reads the synchronised version and the docbase's versions for one search.
  void PrepForSrch() override;

  /// The node's record brought up to date first; null when the node no longer exists,
  /// its record could not be read or written, or the command is asked to stop (the pass
  /// is then not confirmed). A node whose body or digest failed to convert gives its
  /// record with that part empty. The record lives
  /// in the library's memory until the next record is added or another bag loads.
  const std::uint8_t* GetTextData(std::int32_t ANodeId);
  /// Brings the record of ANodeId up to date; AStored is its stored record (or null),
  /// ANewRec gets the written record when one was written.
  int RefreshPureText(std::int32_t ANodeId, const std::uint8_t* AStored, const std::uint8_t*& ANewRec);
  /// Writes a record: in place when AStored has exactly the new size, else as a new
  /// record that replaces AStored. Returns the record written.
  const std::uint8_t* UpdateTextRec(const std::uint8_t* AStored, const TDocTextRec& AWork,
                                    const QString& ABody, const QString& ASmry, bool ABodyChanged,
                                    bool ASmryChanged);
  /// Records the synchronised version; without a value: the docbase's current version
  /// when the pass just made found every text and the store was behind.
  void UpdateSyncedHostMAV(std::optional<std::int64_t> ANewMAV = std::nullopt);
  /// Without a value reads "SyncedHostMAV" (0 when absent); with one writes it.
  std::int64_t AxSyncedHostMAV(std::optional<std::int64_t> AValue = std::nullopt);
  /// Resets the prepared statements (after each command).
  void ResetRequest();
  /// Deletes every file of the store of docbase ADBGuid.
  static void DelPureTextLib(const QString& ADBGuid);

  // Record access. Each checks the lengths against the record's size first.
  /// Whether ARec's lengths are sane and fill exactly its size (ASize; -1: read it).
  static bool RecFits(const std::uint8_t* ARec, std::int64_t ASize = -1) { return kLayout.Fits(ARec, ASize); }
  /// 52 + both padded texts; -1 when a length is negative or the size passes 2 GiB.
  static std::int64_t InstSize(std::int64_t ASmryLen, std::int64_t ABodyLen);
  static TDocTextRec Head(const std::uint8_t* ARec);
  /// The texts of a record that fits (empty views otherwise).
  static QStringView SmryText(const std::uint8_t* ARec) { return kLayout.Text1(ARec); }
  static QStringView BodyText(const std::uint8_t* ARec) { return kLayout.Text2(ARec); }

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
  TSqlDatabase* DbForText() const { return FDbForText; }
  bool AllRefSucc() const { return FAllRefSucc; }
  std::int64_t CurKenMAV() const { return FCurKenMAV; }
  std::int64_t CurHostMAV() const { return FCurHostMAV; }
  std::int64_t SyncedHostMAV() const { return FSyncedHostMAV; }

 protected:
  bool RecFitsSize(const std::uint8_t* ARec, std::int64_t ASize) const override { return RecFits(ARec, ASize); }
  void BagUnreadable(const QString& AWhy) override;

 private:
  /// The stored record of ANodeId, or null. A bag that cannot be read empties the
  /// library (the store refills itself) and the pass is not confirmed.
  const std::uint8_t* FindStored(std::int32_t ANodeId);
  /// Empties the library and starts again from version 0.
  void ResetStore(const QString& AWhy);
  /// "dev:inode" of the docbase file, or empty when it cannot be read.
  QString DbFileId() const;
  /// How the docbase records the change of version AVer (its time, owner and kind), or
  /// empty when it keeps no record of it.
  QString VersionMark(std::int64_t AVer) const;
  /// Why the store's records cannot be the docbase's (empty: they can).
  QString Mismatch();

  /// Reads the versions of every node's parts at once (a pass that checks nodes).
  void LoadVersions();

  /// The versions of a node's parts (a row of VW_NODEVER).
  struct TNodeVers {
    std::int64_t BasicVer = 0, Digest = 0, DigestVer = 0, MaxAttVer = 0, NodeData = 0, NodeType = 0,
                 BodyVer = 0;
  };
  /// The digest and body versions whose conversion failed, per node.
  struct TFailedVers {
    std::int64_t Digest = 0;
    std::int64_t Body = 0;
  };
  /// Deletes the records of the nodes the docbase lists as deleted, and then those
  /// rows; main thread.
  void CleanGarbage();

  QString FDocbaseId;
  TSqlDatabase* FDbForText;
  std::unique_ptr<TSqlRequest> FReqTextVer;
  std::unique_ptr<TSqlRequest> FReqBasicText;
  std::unique_ptr<TSqlRequest> FReqNodeAttSmry;
  bool FAllRefSucc = true;
  std::int64_t FCurKenMAV = 0;
  std::int64_t FCurHostMAV = 0;
  std::int64_t FSyncedHostMAV = 0;
  std::unordered_map<std::int32_t, TFailedVers> FFailed;
  /// Every node's versions as the pass began, when it checks nodes: asked of the view
  /// node by node, the attachment versions are gathered over all blobs for each node.
  std::unordered_map<std::int32_t, TNodeVers> FVers;
};
