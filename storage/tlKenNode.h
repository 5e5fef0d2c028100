// TKenNodeRec: the in-memory record of one knowledge node, the data of each tree node of
// the knowledge tree: the open docbase module that holds the node, its id, title and
// the two packed words (type and icon). Every statement that feeds node records keeps
// FN_NODEID, FC_TITLE, FN_ATTRIBX and FN_VISUALX as its first four columns.
// The owner is watched, not owned: once its module is gone the record has no owner.
// Main thread only, like the docbase modules it reads through.
#pragma once

#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>

#include <cstdint>

#include "base/qvTypes.h"
#include "base/qvVariant.h"
#include "tlKenNodeX.h"
#include "tlUniRowId.h"
#include "values/qvXData.h"

class TDocbaseBM;
class TSqlDatabase;
class TSqlRequest;
class TqvTreeModel;
struct TqvNode;
class IKenTreeFrame;
class QModelIndex;

/// A tree node handed around as an object (tab entries, message parameters): its index,
/// and for knowledge-tree rows its identity, by which it is found again once the index
/// went invalid (so a window that knows only the node's identity can name it too).
class TTreeNodeRef : public QObject {
  Q_OBJECT
 public:
  QPersistentModelIndex Node;
  TUniRowId UniRID;  // empty for nodes that are no knowledge-tree rows
};

struct TKenNodeRec {
  QPointer<TDocbaseBM> FOwnerDBBM;
  TRowId FNodeID = 0;
  QString FTitle;
  TKenAttribX FKenAttribX;
  TKenVisualX FKenVisualX;

  /// Fills the record from the first four columns of the row AQry stands on.
  void LoadNodeData(TDocbaseBM* AOwnerDB, const TSqlRequest* AQry);
  /// Reads node ANodeId of the owner's connection; a missing row fails Verify with
  /// "No Such Node: FN_NODEID=%d".
  void LoadNodeDataById(TDocbaseBM* AOwnerDBBM, TRowId ANodeId);
  /// The longest title, in UTF-16 code units.
  static constexpr int MaxTitleUnits = 127;
  /// ATitle cut to MaxTitleUnits between characters: a surrogate pair stays whole or goes.
  static QString CutTitle(const QString& ATitle);
  /// The node link "knode://{GUID}/id#name" (no "/id" for node id 0, no "#name" for an
  /// empty trimmed name or node id 0). The empty GUID is an assertion failure.
  static QString KnodeLink(const TGuid& ADbid, TRowId ANodeId, const QString& ACPName);
  /// The link of this record's node (owner GUID, node id, no name).
  QString KnodeLink() const;
  /// Splits a node link; false for a text without "knode://" or a braced part. A
  /// braced text that is no GUID and a node id that is no decimal integer raise
  /// EConvertError.
  static bool ParseLink(const QString& ALink, TGuid& ADbid, TRowId& ANodeId, QString& ACPName);
  /// Frees a record made with new.
  static void Dispose(TKenNodeRec* ARec) { delete ARec; }
  /// Makes every node of ATree hold one record in its data area (constructed and
  /// destroyed with the node). Deletes the tree's existing nodes.
  static void PrepareTree(TqvTreeModel& ATree);
  /// The record of tree node ANode of a tree made ready with PrepareTree.
  static TKenNodeRec* OfTreeNode(const TqvTreeModel& ATree, const TqvNode* ANode);

  TKenNodeType NodeType() const { return FKenAttribX.NodeType(); }
  /// Replaces only the type byte (the type masked to 7 bits).
  void SetNodeType(int ANodeType) { FKenAttribX.SetNodeType(ANodeType); }
  int IconIndex() const { return FKenVisualX.IconIndex(); }
  void SetIconIndex(int AIconIndex) { FKenVisualX.SetIconIndex(AIconIndex); }

  /// The owner's connection; null without an owner.
  TSqlDatabase* Docbase() const;
  /// The owner's database GUID; empty without an owner.
  TGuid DBGuid() const;
  TGuidStr DBGuidStr() const;
  /// The node's body blob id (0 when it has none).
  TRowId BlobId() const;
  /// (owner's GUID, node id, AExtra).
  TUniRowId UniRID(const QString& AExtra = {}) const;
  /// One TB_KENNODE column of the node; unassigned when the row is gone, and with
  /// NullToEmpty also for a NULL.
  TVariant LoadFV(const QString& AFieldName, bool NullToEmpty) const;
  /// The node's extra data (a NULL FC_XDATA is the empty extra data).
  TXtraData XData() const;
  /// The owner's alteration check: false for a kenbase opened read-only, and with
  /// AWarning the refusal is raised instead.
  bool IsGrantedAlter(bool AWarning) const;
  /// The owner's check for reading, which always grants it.
  bool IsGrantedRead(bool AWarning) const;

  bool IsFileAnch() const { return TKenNodeTypeHelper::IsFileAnch(NodeType()); }
  bool CanHasChild(const TNodeTypes& ANodeTypes) const {
    return TKenNodeTypeHelper::CanHasChild(NodeType(), ANodeTypes);
  }
  bool CanCreateChild(const TNodeTypes& ANodeTypes) const {
    return TKenNodeTypeHelper::CanCreateChild(NodeType(), ANodeTypes);
  }
  bool CanHasBody() const { return TKenNodeTypeHelper::CanHasBody(NodeType()); }

 private:
  TDocbaseBM& Owner() const;
};

using PKenNodeRec = TKenNodeRec*;

/// What a node on the clipboard is for.
enum TNodeCopyMode : std::uint8_t {
  ncmNone = 0,
  ncmCopyBranch = 1,  // the node with its subtree
  ncmCutBranch = 2,   // move the node with its subtree
  ncmCopyNode = 3,    // the node alone
  ncmCopyLink = 4,    // paste a shortcut to the node
  ncmContent = 5,     // not a node: rich-text content on the clipboard
};

/// The node-clipboard record: 284 bytes, little-endian, copied as raw bytes under the
/// private format NodeCBFormat, beside a plain-text rendering of the node.
/// SrcNode is always written 0 and never read: a paste finds the node by its database
/// GUID and node id.
#pragma pack(push, 1)
struct TKenNodeCBRec {
  static constexpr int TitleUnits = 128;
  static constexpr int MaxTitleChars = 62;

  std::uint8_t OpMode;
  std::uint8_t Padding[3];
  std::uint8_t DBID[16];  // Data1, Data2, Data3 little-endian, then Data4
  std::int32_t NodeId;
  char16_t Title[TitleUnits];
  std::uint32_t SrcNode;

  /// The MIME type of the private clipboard format.
  static QString NodeCBFormat();

  /// Fills from the record of tree node ATreeNode of the knowledge tree: mode, owner
  /// GUID (empty without owner), node id, title cut to 62 characters. Not cleared first.
  void FillWithNode(const IKenTreeFrame& ATree, const QModelIndex& ATreeNode, TNodeCopyMode AMode);
  /// Fills from a node record (the same as FillWithNode).
  void FillWithRec(const TKenNodeRec& ARec, TNodeCopyMode AMode);
  /// Reads the record from the clipboard; false, and the record unchanged, when the
  /// clipboard does not hold the format (or holds fewer than 284 bytes).
  bool FillWithCB();
  /// Reads the record from 284 bytes; false, and unchanged, for a shorter block.
  bool FillWithBytes(const QByteArray& ABytes);
  /// Puts the node on the clipboard: the record, and as text the link (ncmCopyLink) or
  /// the title.
  static void CopyToClipBoard(const IKenTreeFrame& ATree, const QModelIndex& ATreeNode, TNodeCopyMode AMode);
  /// The same for a node record.
  static void CopyRecToClipBoard(const TKenNodeRec& ARec, TNodeCopyMode AMode);
  /// The text put beside the record.
  QString ClipText() const;

  TGuid DbGuid() const;
  void SetDbGuid(const TGuid& AGuid);
  /// The title: up to 127 code units, ending at the first zero.
  QString TitleText() const;
  /// Writes at most AMaxChars UTF-16 units of ATitle, zero-terminated, cut between
  /// characters (a surrogate pair is kept whole or left out).
  void SetTitle(const QString& ATitle, int AMaxChars = MaxTitleChars);
  /// (DBID, NodeId, AExtra).
  TUniRowId UniRID(const QString& AExtra = {}) const;
  /// All 284 bytes zero.
  void Clear();
  QByteArray ToBytes() const;
};
#pragma pack(pop)
static_assert(sizeof(TKenNodeCBRec) == 284, "the node-clipboard record is 284 bytes");
