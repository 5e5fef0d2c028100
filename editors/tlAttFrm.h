// TAttachFrame: the attachment page of the node property editor (message target
// "AttachFrame"). It lists the files attached to one node, the TB_BLOB rows whose FC_OWNER
// is the node's owner string ("TB_KENNODE.<id>", FN_BDT 10), and lets the user add files
// (file dialog or a drop of local files), open one with its program, export it, delete it,
// edit its name, remark, file name and order, and start a similar-file search for it.
//
// The list is an in-memory table read and written through an SQLite data driver on the
// owner's docbase: every edit and deletion is written at once, row by row, found by
// FN_BLOBID. Size and compression ratio are read-only; rows are never inserted through
// the grid, new ones come only from AddAttach.
//
// Attachment names come from stored data (a received kenbase may hold any text): a name
// is reduced to its last element without leading dots (TCU::StoredBaseName) before it
// names a temporary file or is proposed in the save dialog, so no stored name reaches
// outside the target folder. Opened attachments are unpacked into the private temporary
// folder, which the program empties when it ends.
// Main thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>

#include "db/qvMemTable.h"
#include "ui/qvBaseFrm.h"

class QAction;
class QLabel;
class QToolBar;
class TDBGridEh;
class TDocbaseBM;
class TSqlDatabase;
class TqvMemTableModel;
class TqvSQLiteDataDriverEh;

namespace tlAttFrm {
/// To "AttachFrame": make sure the grid takes file drops again (after docking changes).
constexpr std::uint32_t AM_ReRegDropTarget = 0x832C;
/// To "SearchFrame": choose the search type "SrchType" and put "SrchCmd" into the command box.
constexpr std::uint32_t AM_SetSrchCfg = 0x837A;
/// The search type of the similar-file search.
constexpr int kSrchSimilarFile = 12;

/// The similar-file command of an attachment: the search-command parts of its name, its
/// size and the extension of its file name (lower case, without the dot), joined.
QString SimilarFileCmd(const QString& AName, std::int64_t ASize, const QString& AOrigName);
/// The grid's text of a value: the size (FN_ORIGSIZE) as size text, the ratio
/// (FF_COMPRATIO) with two decimals and "%", empty for Null; other fields as they are.
QString CellText(const QString& AFieldName, const QVariant& AValue);
}  // namespace tlAttFrm

class TAttachFrame : public TBaseFrame {
  Q_OBJECT
 public:
  explicit TAttachFrame(QWidget* AOwner = nullptr);
  ~TAttachFrame() override;

  QV_BEGIN_MSG_MAP(TBaseFrame)
  QV_MSG(tlAttFrm::AM_ReRegDropTarget, ProcAM_ReRegDropTarget)
  QV_END_MSG_MAP()

  /// SetAttOwner, then reads the owner's attachments anew.
  void OpenAttach(TDocbaseBM* ADocbaseBM, const QString& AttOwner);
  /// Keeps the docbase and the owner string and points the data driver at the docbase's
  /// database.
  void SetAttOwner(TDocbaseBM* ADocbaseBM, const QString& AttOwner);
  /// Writes a pending grid edit (without asking).
  void SaveAttach();
  /// Closes the list and lets go of the database's statements.
  void CloseAttach();
  void SetReadOnly(bool AValue);
  bool ReadOnly() const { return FReadOnly; }
  /// Posts AM_ReRegDropTarget to "AttachFrame", 500 ms later.
  static void ReRegDropTarget();
  /// The frame's actions (F3 opens the current attachment).
  bool IsShortCut(QKeyEvent* AKey) override;
  /// The grid when it can take the focus, else the frame.
  void SetFocus();

  /// Adds the files (folders are skipped) as attachments of the owner after the docbase
  /// granted the change, reads the list again and makes the last row current.
  void AddAttach(const QStringList& AFiles);

  // The commands.
  void actLoadExecute();
  /// Unpacks the current attachment into a new temporary file named after its file name
  /// and opens it with its program; returns the file (empty when nothing was opened).
  QString actOpenExecute();
  void actSaveExecute();
  void actDeleteExecute();
  void actSimilarExecute();
  /// Enables the commands as the state allows.
  void UpdateActions();

  void ProcAM_ReRegDropTarget(TMessage& AMsg);

  // State, for the node editor and tests.
  TDocbaseBM* DocbaseBM() const { return FDocbaseBM; }
  const QString& AttachOwner() const { return FAttachOwner; }
  TMemTableEh& Table() { return FTable; }
  TqvMemTableModel* Model() const { return FModel; }
  /// FN_BLOBID of the current row (0 when none).
  std::int64_t CurBlobId() const;

  QLabel* lblCaption = nullptr;
  QToolBar* tlbAttach = nullptr;
  TDBGridEh* grdAttach = nullptr;
  QAction* actLoad = nullptr;
  QAction* actOpen = nullptr;
  QAction* actSave = nullptr;
  QAction* actDelete = nullptr;
  QAction* actSimilar = nullptr;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void _CreateControls();
  void _Localize();
  void _PrepareTable();
  void _ReOpen();
  void _ShowFields();
  void _PlaceColumns();
  void _CursorFromView();
  void _ViewFromCursor();
  void _RegDropTarget();
  /// The docbase lets go of its connection: a pending edit is written and the list closed;
  /// the list waits for the docbase to reconnect after an update of its file.
  void _DocbaseDisconnecting();
  /// The docbase the list was closed for reconnected: the owner's list is read again, unless
  /// the list was opened or closed meanwhile.
  void _DocbaseReconnected();
  /// Forgets the docbase and owner the list waits for.
  void _StopAwaiting();
  bool _AcceptsDrop() const;
  /// Writes the blob's payload, unpacked, to AFile.
  void _ExportTo(std::int64_t ABlobId, const QString& AFile);
  /// The current row's value of AField.
  TVariant _CurValue(const QString& AField) const;

  /// What a command read before it opened a dialog: queued messages handled while the dialog
  /// is up may close the list or show another owner meanwhile.
  struct TCmdState {
    const TDocbaseBM* DocbaseBM;
    const TSqlDatabase* Database;
    QString Owner;
    std::int64_t BlobId;
    bool ReadOnly;
  };
  TCmdState _CmdState() const;
  /// Beeps and stops the command (EAbort) unless the docbase, its database and the owner are
  /// still those of ABefore, the list is open, and, when AWithRow, the same attachment is
  /// current; a command that changes rows also needs the page still writable.
  void _VerifyUnchanged(const TCmdState& ABefore, bool AWithRow, bool AWrites) const;

  TMemTableEh FTable;
  TqvSQLiteDataDriverEh* FDriver = nullptr;  // owned by FTable
  TqvMemTableModel* FModel = nullptr;
  QPointer<TDocbaseBM> FDocbaseBM;
  QMetaObject::Connection FDisconnecting;
  // What the list showed when its docbase disconnected, until the docbase reconnects.
  QPointer<TDocbaseBM> FAwaitDocbaseBM;
  QString FAwaitOwner;
  QMetaObject::Connection FReconnected;
  QString FAttachOwner;
  bool FReadOnly = false;
};
