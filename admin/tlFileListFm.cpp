/*
 * Shows a popup that lists one folder's entries in a grid, narrows them by typed text and reports
 * the outcome through a callback. DropDown loads the folder into FEntries, which keeps the whole
 * list, and _Refilter copies the matching entries into dstFiles, the table behind the grid. Typing
 * only stamps FNeedRefilter; a timer rebuilds the table later. Grid and table each have a current
 * row, kept in step by _GotoRow and the selection handler. Picking, cancelling and being hidden
 * from outside all end in _CloseUp, which calls the callback at most once per DropDown.
 */
#include "tlFileListFm.h"

#include "base/qvExcBoundary.h"
#include "base/qvMls.h"
#include "bus/qvGenMsg.h"
#include "system/qvCommUtils.h"
#include "tlFileImpFm.h"
#include "ui/qvEhLib.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using qvMls::UIText;

namespace {

// The sort order set in the constructor spells out this name and the next one, so a rename must
// change both places.
const QString kIsFolder = QStringLiteral("FB_ISFOLDER");
const QString kFileName = QStringLiteral("FC_FILENAME");
const QString kNodePtr = QStringLiteral("FN_NODEPTR");

bool IsEnterKey(int AKey) { return AKey == Qt::Key_Return || AKey == Qt::Key_Enter; }

}  // namespace

/// Draws folder rows in bold.
class TFileListDelegate : public QStyledItemDelegate {
 public:
  explicit TFileListDelegate(TFileListForm* AForm) : QStyledItemDelegate(AForm), FForm(AForm) {}

 protected:
  // The base call fills the option, font included, so bold has to be set after it. The index row
  // is a row of the sorted and filtered view, which is what IsFolderRow expects.
  void initStyleOption(QStyleOptionViewItem* AOption, const QModelIndex& AIndex) const override {
    QStyledItemDelegate::initStyleOption(AOption, AIndex);
    if (FForm->IsFolderRow(AIndex.row())) AOption->font.setBold(true);
  }

 private:
  TFileListForm* FForm;
};

TFileListForm::TFileListForm(QWidget* AOwner) : QFrame(AOwner, Qt::Popup) {
  setObjectName(QStringLiteral("FileListForm"));
  setFrameStyle(QFrame::Box | QFrame::Plain);
  dstFiles.Name = QStringLiteral("dstFiles");
  dstFiles.DataStruct().CreateField(kIsFolder, fdtBooleanEh);
  dstFiles.DataStruct().CreateField(kFileName, fdtWideStringEh, 260);
  dstFiles.DataStruct().CreateField(kNodePtr, fdtLargeintEh);  // left empty by the import
  dstFiles.ReadOnly = false;
  dstFiles.Open();
  dstFiles.FieldByName(kIsFolder).SetVisible(false);
  dstFiles.FieldByName(kNodePtr).SetVisible(false);
  dstFiles.FieldByName(kFileName).SetDisplayLabel(UIText(STR_FL_FileName));
  // Folders come first, then names ascending: a folder "b" stands above a file "a.txt".
  dstFiles.SetSortOrder(QStringLiteral("FB_ISFOLDER DESC,FC_FILENAME"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);
  auto* bar = new QHBoxLayout();
  layout->addLayout(bar);
  edtFilter = new QLineEdit(this);
  edtFilter->setObjectName(QStringLiteral("edtFilter"));
  edtFilter->setPlaceholderText(UIText(STR_FL_Filter));
  edtFilter->setToolTip(UIText(STR_FL_FilterHint));
  edtFilter->setClearButtonEnabled(true);
  bar->addWidget(edtFilter, 1);

  actPickFile = new QAction(UIText(STR_FL_SelectFile), this);
  actPickFile->setObjectName(QStringLiteral("actPickFile"));
  actClose = new QAction(UIText(STR_FL_Close), this);
  actClose->setObjectName(QStringLiteral("actClose"));
  btnPickFile = new QToolButton(this);
  btnPickFile->setDefaultAction(actPickFile);
  bar->addWidget(btnPickFile);
  btnClose = new QToolButton(this);
  btnClose->setDefaultAction(actClose);
  bar->addWidget(btnClose);

  dbgFiles = new TDBGridEh(this);
  dbgFiles->setObjectName(QStringLiteral("dbgFiles"));
  dbgFiles->SetDataSet(&dstFiles);
  dbgFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  dbgFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  dbgFiles->setSelectionMode(QAbstractItemView::SingleSelection);
  dbgFiles->verticalHeader()->hide();
  dbgFiles->horizontalHeader()->setStretchLastSection(true);
  FDelegate = new TFileListDelegate(this);
  dbgFiles->setItemDelegate(FDelegate);
  layout->addWidget(dbgFiles, 1);

  connect(actPickFile, &QAction::triggered, this, [this] { qvExcBoundary::RunGuarded([this] { actPickFileExecute(); }); });
  connect(actClose, &QAction::triggered, this, [this] { qvExcBoundary::RunGuarded([this] { actCloseExecute(); }); });
  connect(edtFilter, &QLineEdit::textChanged, this, [this] { edtFilterChange(); });
  // Carries a row change made in the grid over to the table. When _GotoRow made the change, the
  // table is already on that row and SetRecNo is skipped.
  connect(dbgFiles->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& ACurrent) {
            qvExcBoundary::RunGuarded([&] {
              if (ACurrent.isValid() && ACurrent.row() < dstFiles.ViewCount() && dstFiles.CursorRow() != ACurrent.row())
                dstFiles.SetRecNo(ACurrent.row() + 1);
              _UpdateActions();
            });
          });
  // A cell click picks, as does a double click on a row already current.
  auto pickAt = [this](const QModelIndex& AIndex) {
    if (!AIndex.isValid()) return;
    // The row is made current first, because the pick reads its name from the table's cursor.
    _GotoRow(AIndex.row());
    if (actPickFile->isEnabled()) actPickFile->trigger();
  };
  connect(dbgFiles, &QAbstractItemView::clicked, this, pickAt);
  connect(dbgFiles, &QAbstractItemView::doubleClicked, this, pickAt);
  edtFilter->installEventFilter(this);
  dbgFiles->installEventFilter(this);

  FIdleTimer.setInterval(50);
  connect(&FIdleTimer, &QTimer::timeout, this, [this] {
    qvExcBoundary::RunGuarded([this] { IdleHandler(TCU::TickCount64()); });
    // The timer polls every 50 ms only while a refilter is pending; a stamp of 0 means there is
    // none.
    if (FNeedRefilter == 0) FIdleTimer.stop();
  });
  _UpdateActions();
}

// The members are destroyed before the QFrame base deletes its child widgets, so the grid outlives
// the table it reads.
TFileListForm::~TFileListForm() {
  FIdleTimer.stop();
  // The grid's model reads the table: detach it before the table goes.
  dbgFiles->SetDataSet(nullptr);
}

void TFileListForm::LoadFolder(const QString& AFolder, const QString& ACurName, const TEntryFilter& AFilter) {
  LoadFolder(QFile::encodeName(AFolder), QByteArray(), ACurName, AFilter);
}

// Reads the folder once; later filtering works on FEntries and does not see files added since. An
// empty AFilter accepts every entry.
void TFileListForm::LoadFolder(const QByteArray& ANativeFolder, const QByteArray& ANativeRoot,
                               const QString& ACurName, const TEntryFilter& AFilter) {
  FEntries.clear();
  // A folder that is gone (or unreadable) simply lists nothing.
  if (!ANativeFolder.isEmpty()) {
    TImpFolderRead read = tlFileImpFm::ReadFolder(ANativeFolder, ANativeRoot);
    if (read.Error.isEmpty())
      for (TImpDirEntry& e : read.Entries)
        if (!AFilter || AFilter(e)) FEntries.push_back(std::move(e));
  }
  FReturnParams.Clear();
  {
    // Without the blocker, clearing the text would run edtFilterChange and schedule a second
    // rebuild.
    const QSignalBlocker block(edtFilter);
    edtFilter->clear();
  }
  // Drops a refilter still pending from text typed for the previous folder, since the list is
  // rebuilt right here.
  FNeedRefilter = 0;
  _Refilter(ACurName);
}

void TFileListForm::DropDown(QWidget* AAnchor, const QString& AFolder, const QString& ACurName,
                             const TEntryFilter& AFilter, TCloseUpEvent AOnCloseUp) {
  DropDown(AAnchor, QFile::encodeName(AFolder), QByteArray(), ACurName, AFilter, std::move(AOnCloseUp));
}

void TFileListForm::DropDown(QWidget* AAnchor, const QByteArray& ANativeFolder, const QByteArray& ANativeRoot,
                             const QString& ACurName, const TEntryFilter& AFilter, TCloseUpEvent AOnCloseUp) {
  // A popup still open is cancelled first, so that its own callback hears of it before the new one
  // takes its place.
  if (isVisible()) _CloseUp(false);
  LoadFolder(ANativeFolder, ANativeRoot, ACurName, AFilter);
  FOnCloseUp = std::move(AOnCloseUp);
  // At least 300 wide, otherwise as wide as the anchor: 180 gives 300, 420 stays 420.
  const QSize size(std::max(AAnchor->width(), 300), 320);
  QPoint at = AAnchor->mapToGlobal(QPoint(0, AAnchor->height()));
  if (const QScreen* screen = AAnchor->screen()) {
    const QRect avail = screen->availableGeometry();
    // No room below: above the anchor instead.
    if (at.y() + size.height() > avail.bottom()) at.setY(AAnchor->mapToGlobal(QPoint(0, 0)).y() - size.height());
    // The inner max keeps the upper bound from falling below the lower, which std::clamp does not
    // allow. With an available area from 0 to 1919 and a width of 300, an anchor at 1800 puts the
    // popup at 1619.
    at.setX(std::clamp(at.x(), avail.left(), std::max(avail.left(), avail.right() - size.width())));
    // Placed above the anchor, the popup may pass the top of the screen; the top edge then wins.
    at.setY(std::max(at.y(), avail.top()));
  }
  resize(size);
  move(at);
  show();
  edtFilter->setFocus(Qt::PopupFocusReason);
}

// With no current row nothing happens and the popup stays open.
void TFileListForm::actPickFileExecute() {
  if (!dstFiles.Active() || dstFiles.IsEmpty() || dstFiles.CursorRow() < 0) return;
  _CloseUp(true);
}

void TFileListForm::actCloseExecute() { _CloseUp(false); }

// FClosing is set around hide() because hiding runs hideEvent, which would otherwise report a
// cancel in the middle of a pick. The name is read before that.
void TFileListForm::_CloseUp(bool AAccepted) {
  if (FClosing) return;
  FClosing = true;
  const QString name = AAccepted ? CurrentName() : QString();
  if (AAccepted) FReturnParams.SetValue(kFileName, name);
  hide();
  // The callback is moved out and FClosing reset before the call, so the callback may open the
  // popup again with a new callback, and a further close finds nothing left to report.
  TCloseUpEvent done = std::move(FOnCloseUp);
  FOnCloseUp = nullptr;
  FClosing = false;
  if (done) done(AAccepted, name);
}

void TFileListForm::hideEvent(QHideEvent* AEvent) {
  QFrame::hideEvent(AEvent);
  // A click outside the popup closes it without a choice.
  if (!FClosing && FOnCloseUp) qvExcBoundary::RunGuarded([this] { _CloseUp(false); });
}

bool TFileListForm::eventFilter(QObject* AObject, QEvent* AEvent) {
  if (AEvent->type() != QEvent::KeyPress || (AObject != edtFilter && AObject != dbgFiles))
    return QFrame::eventFilter(AObject, AEvent);
  auto* ke = static_cast<QKeyEvent*>(AEvent);
  if (IsEnterKey(ke->key())) {
    if (actPickFile->isEnabled()) actPickFile->trigger();
    // Enter is consumed even when there is nothing to pick.
    return true;
  }
  if (ke->key() == Qt::Key_Escape) {
    actClose->trigger();
    return true;
  }
  // The filter keeps the focus while the arrows move through the list.
  if (AObject == edtFilter && (ke->key() == Qt::Key_Up || ke->key() == Qt::Key_Down ||
                               ke->key() == Qt::Key_PageUp || ke->key() == Qt::Key_PageDown)) {
    // The copy passes through this same filter again, but with the grid as its object, so this
    // branch is not taken twice and the grid handles the key itself.
    QKeyEvent copy(ke->type(), ke->key(), ke->modifiers(), ke->text(), ke->isAutoRepeat(), ke->count());
    QApplication::sendEvent(dbgFiles, &copy);
    return true;
  }
  return QFrame::eventFilter(AObject, AEvent);
}

void TFileListForm::edtFilterChange() {
  // Each change overwrites the stamp, so the delay is measured from the latest keystroke.
  FNeedRefilter = TCU::TickCount64();
  qvGenMsg::DeliverMsg(QStringLiteral("Application"), 0, 0, 0, true, 200);
  // A running timer is left alone: starting it again would reset its interval, and quick typing
  // could keep putting off the tick.
  if (!FIdleTimer.isActive()) FIdleTimer.start();
}

bool TFileListForm::IdleHandler(std::int64_t ANow) {
  if (!TCU::NeedToDo(FNeedRefilter, kRefilterDelayMS, ANow)) return false;
  // The current name is passed on so that the cursor stays on the same file while it still
  // matches.
  _Refilter(CurrentName());
  return true;
}

// Rebuilds the table from FEntries, so shortening the filter brings rows back. Case is ignored and
// a match may lie anywhere in the name: "PORT" keeps "Report.txt" and drops "notes.md".
void TFileListForm::_Refilter(const QString& APreferredName) {
  // The typed text is matched literally ("%", "_" and quotes are plain characters).
  const QString filter = edtFilter->text();
  {
    // One change for the grid; the controls come back also when a row fails.
    struct TEnable {
      TMemTableEh& T;
      ~TEnable() { T.EnableControls(); }
    } enable{dstFiles};
    dstFiles.DisableControls();
    dstFiles.EmptyTable();
    for (const TImpDirEntry& e : FEntries) {
      if (!filter.isEmpty() && !e.Name.contains(filter, Qt::CaseInsensitive)) continue;
      dstFiles.Append();
      dstFiles.FieldByName(kIsFolder).SetAsVariant(e.IsFolder);
      dstFiles.FieldByName(kFileName).SetAsString(e.Name);
      dstFiles.Post();
    }
  }
  // Runs after the block above, with the controls enabled again. If the preferred name is no
  // longer listed the first row is taken; an empty table leaves -1, which clears the grid's
  // current row.
  int row = APreferredName.isEmpty() ? -1 : dstFiles.FindRow(kFileName, APreferredName);
  if (row < 0 && !dstFiles.IsEmpty()) row = 0;
  _GotoRow(row);
}

void TFileListForm::_GotoRow(int ARow) {
  if (ARow >= 0 && ARow < dstFiles.ViewCount()) {
    // Record numbers start at 1 and view rows at 0. The table moves before the grid, so the
    // selection handler finds both on the same row.
    dstFiles.SetRecNo(ARow + 1);
    const QModelIndex idx = dbgFiles->model()->index(ARow, 0);
    dbgFiles->setCurrentIndex(idx);
    dbgFiles->scrollTo(idx);
  } else {
    dbgFiles->setCurrentIndex(QModelIndex());
  }
  // Needed here as well, because the grid sends no row change when its current row number stays
  // the same, though the table may have been refilled.
  _UpdateActions();
}

void TFileListForm::_UpdateActions() {
  // Enter and a cell click test this state before they trigger the pick.
  actPickFile->setEnabled(dstFiles.Active() && !dstFiles.IsEmpty() && dstFiles.CursorRow() >= 0);
}

QStringList TFileListForm::ListedNames() const {
  QStringList names;
  const TField& f = dstFiles.FieldByName(kFileName);
  // Walks the view, so the names come filtered and in display order.
  for (int r = 0; r < dstFiles.ViewCount(); ++r) names << f.ValueOf(dstFiles.ViewRecord(r)).AsString();
  return names;
}

QString TFileListForm::CurrentName() const {
  if (!dstFiles.Active() || dstFiles.IsEmpty() || dstFiles.CursorRow() < 0) return {};
  return dstFiles.FieldByName(kFileName).AsString();
}

bool TFileListForm::IsFolderRow(int ARow) const {
  // A row outside the view counts as no folder, so the delegate can ask for any index.
  if (ARow < 0 || ARow >= dstFiles.ViewCount()) return false;
  return dstFiles.FieldByName(kIsFolder).ValueOf(dstFiles.ViewRecord(ARow)).AsBoolean();
}
