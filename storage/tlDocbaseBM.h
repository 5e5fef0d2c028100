// TDocbaseBM: the business module of one open docbase (a notebase or a kenbase). It owns
// the docbase's connection and offers the row operations on it: its identity,
// transactions, its own summary row, the clean-up of external files when it closes,
// and the storage of node bodies and attachments. Never instantiated itself: the
// notebase and kenbase modules derive from it. Main thread only: the connection is
// opened without SQLite's mutex.
#pragma once

#include "base/qvTypes.h"
#include "base/qvVariant.h"
#include "bus/qvModule.h"
#include "tlKenNodeX.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QAbstractItemModel;
class QModelIndex;
class TqvGuard;
class TSqlRequest;
class QTextDocument;
class TDynVarsEh;
class TSqlDatabase;
struct TBlobOptField;

/// The access a caller asks of a docbase.
enum class TDocbasePriv { dpRead, dpAlter };

/// The result of copying nodes between docbases.
struct TCopyNodeResult {
  bool CancelledByUser = false;
  TRowId NewRootId = 0;
  void Clear() {
    CancelledByUser = false;
    NewRootId = 0;
  }
};

/// Lets a caller set more optional columns of a blob row before it is written; runs
/// after the operation set its own, so it may override them.
using TOptFieldProc = std::function<void(TBlobOptField& AOptField, const QString& AFileName)>;

class TDocbaseBM : public TQuorvModule {
  Q_OBJECT
 public:
  using TQuorvModule::TQuorvModule;
  ~TDocbaseBM() override;

  /// The open connection, null while not connected.
  TSqlDatabase* Docbase() const { return FDocbase.get(); }
  bool OpenReadOnly() const { return FOpenReadOnly; }

  virtual void ConnectDocbase(const QString& ADocBaseFile, bool AOpenReadOnly) = 0;
  /// Closes the connection; after more than 20 changes on it, first removes the external
  /// files of dropped bodies and clears the temporary data.
  virtual void DisconnectDocbase();
  /// The alteration check: false (or raising with ToRaiseExc) when refused.
  virtual bool CheckPriv(TDocbasePriv APriv, bool ToRaiseExc) = 0;
  /// Fills one level of a tree (a TqvTreeModel whose nodes hold node records): the
  /// children of ABrRootId under ABrRootNode, each with its has-children mark; under
  /// -92 only this computer's enrolled file-information bases. Returns the count.
  virtual int LoadChildNode(QAbstractItemModel* ATree, const QModelIndex& ABrRootNode, TRowId ABrRootId);
  /// Deletes the external files queued as "EXT_FILE" garbage, unless their blob is again
  /// stored externally, then the garbage rows.
  virtual void DeleteGarbage();

  /// The connected database's GUID; empty when not connected.
  TGuid DBGuid() const;
  TGuidStr DBGuidStr() const;
  /// Whether this is the notebase module (the registered one of ANotebase).
  bool IsNotebase() const;
  /// The notebase module, set by it while it lives.
  static TDocbaseBM*& NotebaseBM();

  // Nesting-safe transactions; without a connection: "Please open docbase first!" and a
  // silent end of the operation.
  bool SafeStartTx();
  bool SafeCommitTx(bool AWasActive);
  bool SafeRollbackTx(bool AWasActive);

  /// Writes this docbase's own TB_DBSMRY row (id 1) from the summary's variables.
  void RegisterSelf(const TDynVarsEh& ASummary);

  // Node rows.
  /// The value of column AColName of node ANodeId; unassigned when there is no such
  /// row, and with NullToEmpty also for a NULL.
  TVariant LoadNodeFV(TRowId ANodeId, const QString& AColName, bool NullToEmpty);
  /// The node's FC_XDATA (NULL and a missing row read as empty); with ADataName only
  /// that item's value.
  QString GetXData(TRowId ANodeId, const QString& ADataName);
  /// Without ADataName FC_XDATA := ANewValue; with it that item is set, replaced or
  /// (empty value) removed. An empty result is written as NULL.
  void SetXData(TRowId ANodeId, const QString& ADataName, const QString& ANewValue);
  /// Updates one column of the node; a title is cut as TKenNodeRec::CutTitle cuts it.
  void UpdateNodeFV(TRowId ANodeId, const QString& AColName, const TVariant& ANewValue);

  // Node operations. None starts a transaction of its own unless it says so; callers
  // that need several changes to stand or fall together wrap them in SafeStartTx.
  /// A new node under APrtNodeId with the type's default icon; an empty AXData is NULL;
  /// the title cut as TKenNodeRec::CutTitle cuts it.
  TRowId NewKenNode(TRowId APrtNodeId, const QString& ATitle, double ASibOrd, TKenNodeType ANodeType,
                    const QString& AXData);
  /// A node shortcut (ATgtNodeId not 0) or a kenbase anchor (0, notebase only) whose
  /// extra data is |RefUri={GUID}/id|. Without a target GUID: a warning and a silent end.
  TRowId NewLinkNode(TRowId APrtNodeId, double ASibOrd, const QString& ATitle, const TGuid& ATgtDBID,
                     TRowId ATgtNodeId);
  /// Loads node ANodeId into the record of tree node ANode (a TqvTreeModel whose
  /// nodes hold node records, see TKenNodeRec::PrepareTree).
  void LoadNode(QAbstractItemModel* ATree, const QModelIndex& ANode, TRowId ANodeId);
  /// The path text of a link target, cut in the middle to AMaxLen characters.
  QString GetTargetDesc(bool ASameDB, TRowId ATgtNodeId, int AMaxLen);
  /// The "NodeHint" row of the node as the cached statement "CRN_NodeHint" (reset when
  /// AResetGuard ends); null when there is no such node.
  TSqlRequest* QueryHintData(TRowId ANodeId, TqvGuard& AResetGuard);
  bool HasChildren(TRowId APrtNodeId);
  /// Whether the node lies in the notebase's recycle bin; always false in a kenbase.
  bool IsDeletedNode(TRowId ANodeId);
  /// Copies a node (with ARecursion its subtree) from ASrcDB into this docbase under
  /// APrtNodeId; ANodePeers receives one line "copy=source" per node.
  TCopyNodeResult CopyNodeRow(TSqlDatabase* ASrcDB, TRowId ASrcNodeId, TRowId APrtNodeId, double ASibOrd,
                              bool ARecursion, QStringList* ANodePeers);
  /// Moves a node inside this docbase; refuses to move it under itself or its own
  /// descendant. Anchors moved into the recycle bin become shortcuts, in the move's
  /// transaction (nesting-safe): a failure leaves the node where it was.
  TRowId MoveNodeRow(TRowId ASrcId, TRowId APrtId, double ASibOrd);
  /// Moves a subtree from another docbase: a copy, then the source is deleted, but
  /// only after the copy completed. A move that does not complete leaves both bases as
  /// they were: the part of the copy written before a cancel or an error is deleted
  /// again (a cancel returns 0 and adds no peer lines), and so is the whole copy when
  /// the source cannot be deleted, unless a caller's transaction on the source holds
  /// what was deleted of it. When both are one database, a target inside the source's
  /// subtree is refused as MoveNodeRow refuses it.
  TRowId MoveNodeRowEx(TDocbaseBM* ASrcDB, TRowId ASrcId, TRowId APrtId, double ASibOrd, QStringList* ANodePeers);
  /// Deletes a node and everything below it (with DelChildOnly only what is below),
  /// depth first, each node's comment in the notebase too. System nodes (negative ids)
  /// and file-information-base nodes are never deleted: refused as the start node and
  /// left in place below it. Id 0, the root above the top level, is refused too.
  void DeleteNodeRow(TRowId ANodeId, bool DelChildOnly);
  /// Where the node operations take this computer's GUID (the file-information bases
  /// listed under "This Computer Files"); the utility module installs it.
  static void SetCompGuidSource(std::function<TGuidStr()> ASource);
  /// The connected database's GUID, verified to be a braced GUID.
  TGuidStr CheckedDBGuidStr() const;

  // Bodies and attachments.
  TRowId NewBlobFrFile(const QString& AOwnerTable, TRowId AOwnerRId, const QString& AOwnerField, TRowId ABlobId,
                       const QString& AFileName, const TOptFieldProc& AOptFieldProc = {});
  TRowId NewBlobFrRV(const QString& AOwnerTable, TRowId AOwnerRId, const QString& AOwnerField, TRowId ABlobId,
                     const QString& AOrigFileName, const QTextDocument& ADocument,
                     const TOptFieldProc& AOptFieldProc = {});
  void NewAttachments(const QString& AttOwner, const QStringList& AttFiles);
  TRowId GetBodyBlobId(TRowId ANodeId);
  void DeleteNodeBody(TRowId ANodeId, TRowId ABlobId);

 signals:
  /// Emitted by DisconnectDocbase while the connection is still open: views that keep its
  /// statements or rows write what is pending and let go of them.
  void Disconnecting();
  /// Emitted by the notebase once the module, detached for an update of its file, took a
  /// new connection to that file (TNotebaseBM::EndDocbaseUpdate or a later PrepDocbase):
  /// views that let go at Disconnecting may read again.
  void Reconnected();

 protected:
  /// For ConnectDocbase of the subclasses: takes the opened connection.
  void SetDocbase(std::unique_ptr<TSqlDatabase> ADocbase, bool AOpenReadOnly);

 private:
  /// CopyNodeRow that notes in AFirstNewId the first node written, the copy's root,
  /// which stays known when a later node fails.
  TCopyNodeResult _CopyNodeRow(TSqlDatabase* ASrcDB, TRowId ASrcNodeId, TRowId APrtNodeId, double ASibOrd,
                               bool ARecursion, QStringList* ANodePeers, TRowId& AFirstNewId);
  /// DeleteNodeRow of a node with its branch as one change: in a transaction on this
  /// docbase and, for the comments, on the notebase when that is another connection
  /// (committed right after this one). Inside a caller's transaction the caller's ends it.
  void _DeleteBranchInTx(TRowId ANodeId);
  /// The statements of MoveNodeRow, inside its transaction.
  void _MoveNodeRowInTx(TRowId ASrcId, TRowId APrtId, double ASibOrd);

  std::unique_ptr<TSqlDatabase> FDocbase;
  bool FOpenReadOnly = false;
};
