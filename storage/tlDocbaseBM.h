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

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QAbstractItemModel;
class QModelIndex;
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
  /// Loads the child nodes of ABrRootId under ABrRootNode of a tree; the node operations
  /// that fill trees come later, so the base refuses for now.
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

  // Bodies and attachments.
  TRowId NewBlobFrFile(const QString& AOwnerTable, TRowId AOwnerRId, const QString& AOwnerField, TRowId ABlobId,
                       const QString& AFileName, const TOptFieldProc& AOptFieldProc = {});
  TRowId NewBlobFrRV(const QString& AOwnerTable, TRowId AOwnerRId, const QString& AOwnerField, TRowId ABlobId,
                     const QString& AOrigFileName, const QTextDocument& ADocument,
                     const TOptFieldProc& AOptFieldProc = {});
  void NewAttachments(const QString& AttOwner, const QStringList& AttFiles);
  TRowId GetBodyBlobId(TRowId ANodeId);
  void DeleteNodeBody(TRowId ANodeId, TRowId ABlobId);

 protected:
  /// For ConnectDocbase of the subclasses: takes the opened connection.
  void SetDocbase(std::unique_ptr<TSqlDatabase> ADocbase, bool AOpenReadOnly);

 private:
  std::unique_ptr<TSqlDatabase> FDocbase;
  bool FOpenReadOnly = false;
};
