/*
 * Runs the quick file search sheet: filter controls, a result list with a preview and a comment
 * panel, and the disk operations on listed files. Changing a filter or the focus only stamps a
 * time; a short idle timer then calls IdleHandler, which sends the search to the background engine
 * or refreshes a panel. Records return as messages, are accepted by the id of the last command and
 * appended to the model, which reads their file details when a row is drawn, sorted or used. A
 * record whose details cannot be read is queued and removed on a later idle tick, not during
 * painting. The model owns the records, while the sheet passes plain pointers around, so a record
 * must leave the removal queue before it is freed.
 */
#include "tlQuickFileESFrm.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSaveFile>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>
#include <utility>

#include <sys/stat.h>

#include "base/qvExc.h"
#include "base/qvFsSync.h"
#include "base/qvExcBoundary.h"
#include "base/qvIniFiles.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "bus/qvGenMsg.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "system/qvDesktopSvc.h"
#include "system/qvSmpSglt.h"
#include "system/qvVolume.h"
#include "tlFileInfoBase.h"
#include "tlEdtrBM.h"
#include "tlFileTypeFm.h"
#include "tlLabelVwFrm.h"
#include "tlMiniRVEdtr.h"
#include "tlMainBgEng.h"
#include "tlNotebaseBM.h"
#include "tlPrvwFrm.h"
#include "tlSearchIntf.h"
#include "tlToolSheetFrm.h"
#include "tlUtilBM.h"
#include "tlZorvikFm.h"
#include "ui/qvDragDrop.h"
#include "ui/qvDynProps.h"
#include "ui/qvSmartPath.h"
#include "ui/qvTB2K.h"
#include "ui/qvVCLUtils.h"
#include "values/qvDateTimeHelper.h"
#include "values/qvList.h"
#include "values/qvTextDig.h"
#include "values/qvUniStr.h"

using qvMls::UIText;

namespace {

// The name this sheet registers under for messages; the destructor looks the same name up again
// before it unregisters.
const QString kTargetName = QStringLiteral("QuickFileESFrame");
const QString kHisSection = QStringLiteral("QuickFile");
const QString kPathHisKey = QStringLiteral("F3PathHis");
const QString kNameHisKey = QStringLiteral("F3NameHis");
const QString kTypeHisKey = QStringLiteral("F3TypeHis");
// Joins the entries of one history into a single ini value and splits them again: "/a|/b" is read
// back as two folders.
constexpr QChar kHisDelimiter = u'|';

// The hooks are function-local statics, created at first use, so they depend on no initialisation
// order between source files. An empty function means the built-in way is taken; a set one applies
// to all sheets of the process.
TQuickFileESFrame::TDispatcher& DispatcherSlot() {
  static TQuickFileESFrame::TDispatcher d;
  return d;
}

TQuickFileESFrame::TTickSource& TickSlot() {
  static TQuickFileESFrame::TTickSource t;
  return t;
}

TQuickFileESFrame::TDupResolver& DupResolverSlot() {
  static TQuickFileESFrame::TDupResolver r;
  return r;
}

// Returns 0 or an errno value, as TCU::RenamePath does. The move commands go through it for files
// and folders; RenameRow calls TCU::RenamePath directly and does not see this hook.
TQuickFileESFrame::TRenameProc& RenameProcSlot() {
  static TQuickFileESFrame::TRenameProc r;
  return r;
}

// Kept in the same ini section as the three filter histories, but _AxCoMoToHis writes it right
// after a copy or move, while the filter histories wait for SaveHistories.
const QString kCoMoToHisKey = QStringLiteral("CoMoToHis");
// Property names on the menu actions: a destination entry carries its operation under kTag and its
// folder under kCaller, so one handler can serve the whole history list.
const QString kCaller = QStringLiteral("Caller");
const QString kTag = QStringLiteral("Tag");

/// Whether two paths name the same file (the same inode of the same device): a name
/// differing only in letter case on a file system that ignores it, a path through a
/// linked or bind-mounted folder, or a hard link.
bool SameFile(const QString& A, const QString& B) {
  struct stat a {};
  struct stat b {};
  // lstat compares the entries themselves, so a link and the file it leads to count as two. A path
  // that cannot be examined gives false.
  return ::lstat(QFile::encodeName(A).constData(), &a) == 0 &&
         ::lstat(QFile::encodeName(B).constData(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// Whether putting ASource at ATarget would replace ASource itself or, for a link, the
/// entry the link leads to: the link would then lead to itself and the content be gone.
bool ReplacesItsSource(const QString& ASource, const QString& ATarget) {
  const QByteArray source = QFile::encodeName(ASource);
  struct stat t {};
  // With nothing at the target there is nothing to lose, so the source need not be looked at.
  if (::lstat(QFile::encodeName(ATarget).constData(), &t) != 0) return false;
  const auto isTarget = [&t](const struct stat& A) { return A.st_dev == t.st_dev && A.st_ino == t.st_ino; };
  struct stat s {};
  // The source is tested twice: lstat finds the entry itself, stat what it leads to. Moving the
  // link /a/l, which leads to /b/f, onto /b/f differs in the first test and matches in the second.
  return (::lstat(source.constData(), &s) == 0 && isTarget(s)) || (::stat(source.constData(), &s) == 0 && isTarget(s));
}

// Uses lstat so that a link leading nowhere also counts as taken; a test that follows links would
// report the name as free.
bool PathTaken(const QString& APath) {
  struct stat st {};
  return ::lstat(QFile::encodeName(APath).constData(), &st) == 0;
}

/// Whether AFolder holds an entry spelled exactly AName, letter case counting, also on a
/// file system that finds names ignoring case.
bool HasEntrySpelled(const QString& AFolder, const QString& AName) {
  // The folder is listed because a lookup by path would succeed for another letter case on a file
  // system that ignores it. Hidden brings in dot files, System the links that lead nowhere and the
  // special files.
  QDirIterator it(AFolder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  while (it.hasNext()) {
    it.next();
    if (it.fileName() == AName) return true;
  }
  return false;
}

bool IsLink(const QString& APath) {
  struct stat st {};
  return ::lstat(QFile::encodeName(APath).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

TQuickFileModel::TCompleter& CompleterSlot() {
  static TQuickFileModel::TCompleter c;
  return c;
}

// Takes over the command and returns its id. _DispBackCmd keeps that id to recognise the results
// that belong to the command.
std::uint32_t Dispatch(std::unique_ptr<TBackCommand> ACmd) {
  if (DispatcherSlot()) return DispatcherSlot()(std::move(ACmd));
  return TMainBgEngine::DispServedCmd(std::move(ACmd));
}

/// Log styles of the sheet: 0 normal, 2 olive, 3 blue.
TqvLogLevel LevelOf(int AStyle) {
  switch (AStyle) {
    case 1:
      return TqvLogLevel::llError;
    case 2:
      return TqvLogLevel::llWarning;
    case 3:
      return TqvLogLevel::llInfo;
    default:
      return TqvLogLevel::llNone;
  }
}

/// A file name split at its last dot (a leading dot starts no extension; folders have
/// none), so that a new name can be put between the two.
void SplitName(const QString& AName, bool AIsFolder, QString& ABase, QString& AExt) {
  // Base and extension joined give the name again, which RenameRow relies on. "a.tar.gz" splits
  // into "a.tar" and ".gz"; "README" (dot -1) and ".bashrc" (dot 0) stay whole with an empty
  // extension.
  const qsizetype dot = AName.lastIndexOf(u'.');
  if (AIsFolder || dot <= 0) {
    ABase = AName;
    AExt.clear();
    return;
  }
  ABase = AName.left(dot);
  AExt = AName.mid(dot);
}

/// The title split into name and extension (without its dot).
void SplitTitle(const TCmdRstRec& ARec, QString& AName, QString& AExt) {
  SplitName(ARec.Title, ARec.IsFolder(), AName, AExt);
  // Only the dot is cut off, for display in its own column. A title ending in a dot therefore
  // shows an empty extension, as one without a dot does.
  if (!AExt.isEmpty()) AExt.remove(0, 1);
}

/// A combo box of the filter panel whose Enter stays with it; closing its list calls
/// OnCloseUp.
class TQuickFileBox final : public TDBComboBoxEh, public TDynPropsCarrier {
 public:
  explicit TQuickFileBox(QWidget* AOwner) : TDBComboBoxEh(AOwner) {
    setEditable(true);
    // Enter must not add the typed text to the list by itself: entries come in through
    // UpdateHistory, which keeps the history in order.
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(TQuickFileESFrame::kMaxHistory);
    SetDVV(QStringLiteral("NoEnterToTab"), true);
  }
  void hidePopup() override {
    // Read before the base call, which hides the list. hidePopup can also be called with no list
    // open, and without this test such a call would start a search.
    const bool wasShown = view() && view()->isVisible();
    TDBComboBoxEh::hidePopup();
    if (wasShown && OnCloseUp) OnCloseUp();
  }
  std::function<void()> OnCloseUp;
};

// Returns the action unconnected because clearing differs: the name and type boxes just empty
// their text, while the folder box empties the path control in front of it.
QAction* AddClearButton(QComboBox* ABox) {
  QAction* act = ABox->lineEdit()->addAction(ABox->style()->standardIcon(QStyle::SP_LineEditClearButton),
                                             QLineEdit::TrailingPosition);
  act->setToolTip(UIText(STR_QF_Clear));
  return act;
}

}  // namespace

// ---------------------------------------------------------------------------
// The result model

TQuickFileModel::TQuickFileModel(QObject* AParent) : QAbstractTableModel(AParent) {}

TQuickFileModel::~TQuickFileModel() = default;

// Gives back the previous completer, so that a caller can put it back when done. An empty function
// restores the built-in completion.
TQuickFileModel::TCompleter TQuickFileModel::SetCompleter(TCompleter ACompleter) {
  return std::exchange(CompleterSlot(), std::move(ACompleter));
}

int TQuickFileModel::rowCount(const QModelIndex& AParent) const {
  // A table has no children; a tree view asks for them all the same, and answering with the row
  // count would make each row appear to hold the whole list.
  return AParent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TQuickFileModel::columnCount(const QModelIndex& AParent) const { return AParent.isValid() ? 0 : kColumnCount; }

void TQuickFileModel::_Complete(TCmdRstRec& ARec) const {
  // A record is completed once: whatever result it got, good or bad, is kept, so repeated painting
  // does not read the disk again.
  if (ARec.AxComplRst() != crUnCompl) return;
  if (CompleterSlot()) {
    CompleterSlot()(ARec);
    return;
  }
  const auto type = static_cast<TKenNodeType>(ARec.AxNodeType());
  // A file entry is completed through its volume's handle; without the TUtilBM instance it stays
  // uncompleted. An entry that is not a file has nothing to read and is marked as done.
  if (TKenNodeTypeHelper::IsFileEntry(type) && TUtilBM::Instance())
    ARec.CompleteFileInfo(TUtilBM::Instance()->GetVolHandle(ARec.AxDriveLetter()), ARec.AxDriveLetter());
  else if (!TKenNodeTypeHelper::IsFileEntry(type))
    ARec.AxComplRst(crComplSucc);
}

// AComplete false hands out the record without touching the disk, for loops over the whole list.
// The model keeps ownership: the pointer survives sorting, which moves only the owning pointers,
// but not Clear or the removal of its row.
TCmdRstRec* TQuickFileModel::Rec(int ARow, bool AComplete) const {
  if (ARow < 0 || ARow >= static_cast<int>(FRows.size())) return nullptr;
  TCmdRstRec* rec = FRows[static_cast<std::size_t>(ARow)].get();
  if (AComplete) _Complete(*rec);
  return rec;
}

// Compares addresses only and does not read ARec. RemoveRec and RecChanged take -1 as "no longer
// listed" and do nothing.
int TQuickFileModel::RowOf(const TCmdRstRec* ARec) const {
  for (std::size_t i = 0; i < FRows.size(); ++i)
    if (FRows[i].get() == ARec) return static_cast<int>(i);
  return -1;
}

// Reads the record as it stands and completes nothing, so callers complete it first. The parts are
// the texts the cells show, and CompareRecs sorts by these same texts.
QString TQuickFileModel::CellText(const TCmdRstRec& ARec, int AColumn) {
  QString name, ext;
  switch (AColumn) {
    case colName:
      SplitTitle(ARec, name, ext);
      return name;
    case colExt:
      SplitTitle(ARec, name, ext);
      return ext;
    case colLabels:
      return ARec.GetXPart(TCmdRstRec::xpLabels);
    case colPath:
      return ARec.GetXPart(TCmdRstRec::xpFolder);
    case colSize:
      return ARec.GetXPart(TCmdRstRec::xpSize);
    case colUpdation:
      return ARec.GetXPart(TCmdRstRec::xpUpdation);
    default:
      return {};
  }
}

QVariant TQuickFileModel::data(const QModelIndex& AIndex, int ARole) const {
  if (!AIndex.isValid()) return {};
  const int col = AIndex.column();
  // Answered before the record is fetched, as it depends on the column alone.
  if (ARole == Qt::TextAlignmentRole)
    return col == colSize || col == colUpdation ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
  // Roles without an answer here leave before the next line, because fetching the record may read
  // its file details from the disk.
  if (ARole != Qt::DisplayRole && ARole != Qt::EditRole && ARole != Qt::DecorationRole && ARole != Qt::FontRole)
    return {};
  // The lazy step of the list: a row's details are read when the view first asks for its text,
  // font or icon, so a long result costs nothing for rows not yet scrolled to.
  TCmdRstRec* rec = Rec(AIndex.row(), true);
  if (!rec) return {};
  if (!rec->IsComplSucc()) {
    // The view is in the middle of asking for data, so the row must not be removed now. The sheet
    // queues the record and IdleHandler removes it later.
    if (OnUncompleted) OnUncompleted(rec);
    return {};
  }
  switch (ARole) {
    case Qt::FontRole: {
      if (!rec->IsFolder()) return {};
      QFont f;
      f.setBold(true);
      return f;
    }
    case Qt::DecorationRole: {
      if (col != colName || !gNotebaseBM) return {};
      // The icon is looked up once per record.
      if (rec->IconIndex == -1) rec->IconIndex = gNotebaseBM->GetFileIconIndex(rec->FullPath(), rec->IsFolder());
      const QList<QPixmap>& icons = gNotebaseBM->SysIcons().Images();
      if (rec->IconIndex >= 0 && rec->IconIndex < icons.size()) return QIcon(icons[rec->IconIndex]);
      return {};
    }
    default:
      return CellText(*rec, col);
  }
}

// Hands the new text and its column to OnRename. Nothing is emitted here, because RenameRow
// changes the title after the disk rename succeeded and announces the row through RecChanged
// itself.
bool TQuickFileModel::setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) {
  if (ARole != Qt::EditRole || !AIndex.isValid() || !OnRename) return false;
  if (AIndex.column() != colName && AIndex.column() != colExt) return false;
  TCmdRstRec* rec = Rec(AIndex.row(), true);
  if (!rec || !rec->IsComplSucc()) return false;
  // The editor's commit comes from the event loop: a refusal is shown, never thrown on.
  bool renamed = false;
  // When OnRename throws, the guard deals with it and renamed keeps its false, so the editor's
  // commit counts as refused and the cell shows the old text again.
  qvExcBoundary::RunGuarded([&] { renamed = OnRename(rec, AIndex.column(), AValue.toString()); });
  return renamed;
}

QStringList TQuickFileModel::mimeTypes() const { return {TDnDUtils::UriListFormat}; }

// The view passes an index for each selected cell, so the cells of a row are first reduced to one
// row number, then sorted into list order. Rows that could not be completed are left out.
QMimeData* TQuickFileModel::mimeData(const QModelIndexList& AIndexes) const {
  QList<int> rows;
  for (const QModelIndex& i : AIndexes)
    if (i.isValid() && !rows.contains(i.row())) rows << i.row();
  std::sort(rows.begin(), rows.end());
  QStringList files;
  for (int r : rows)
    if (const TCmdRstRec* rec = Rec(r, true); rec && rec->IsComplSucc()) files << rec->FullPath();
  // Without a file to carry, no data is returned, and Qt then starts no drag.
  if (files.isEmpty()) return nullptr;
  auto* data = new QMimeData;
  TDnDUtils::WriteFileList(*data, files);
  return data;
}

QVariant TQuickFileModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole) return {};
  switch (ASection) {
    case colName:
      return UIText(STR_QF_ColName);
    case colExt:
      return UIText(STR_QF_ColExt);
    case colLabels:
      return UIText(STR_QF_ColLabels);
    case colPath:
      return UIText(STR_QF_FolderName);
    case colSize:
      return UIText(STR_QF_ColSize);
    case colUpdation:
      return UIText(STR_QF_ColUpdation);
    default:
      return {};
  }
}

Qt::ItemFlags TQuickFileModel::flags(const QModelIndex& AIndex) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(AIndex);
  // Name and extension are renamed in place.
  if (AIndex.isValid() && (AIndex.column() == colName || AIndex.column() == colExt)) f |= Qt::ItemIsEditable;
  return f | Qt::ItemIsDragEnabled;
}

void TQuickFileModel::Append(std::vector<std::unique_ptr<TCmdRstRec>> ARecs) {
  // Empty pointers go first, because beginInsertRows must announce exactly the rows that follow.
  // With 10 rows listed and 3 records left, rows 10 to 12 are announced; with none left the range
  // would end before it starts, hence the return.
  std::erase_if(ARecs, [](const std::unique_ptr<TCmdRstRec>& r) { return !r; });
  if (ARecs.empty()) return;
  const int first = static_cast<int>(FRows.size());
  beginInsertRows({}, first, first + static_cast<int>(ARecs.size()) - 1);
  // New records go to the end even when the list is sorted; a sort covers the rows present at the
  // time of the click.
  for (auto& r : ARecs) FRows.push_back(std::move(r));
  endInsertRows();
}

// Frees the records, so pointers kept elsewhere must be dropped first; _ClearResult does this for
// the removal queue.
void TQuickFileModel::Clear() {
  beginResetModel();
  FRows.clear();
  endResetModel();
}

// Frees the record as well: ARec must not be read after this call.
void TQuickFileModel::RemoveRec(const TCmdRstRec* ARec) {
  const int row = RowOf(ARec);
  if (row < 0) return;
  beginRemoveRows({}, row, row);
  FRows.erase(FRows.begin() + row);
  endRemoveRows();
}

void TQuickFileModel::RecChanged(const TCmdRstRec* ARec) {
  const int row = RowOf(ARec);
  if (row >= 0) emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

std::int64_t TQuickFileModel::SizeValue(const QString& AText) {
  // An empty size ranks below a size of 0, so in ascending order rows without a size come before
  // empty files.
  if (AText.isEmpty()) return -1;
  QString t = AText;
  // Both the locale's group separator and the comma are taken out, whichever the text was written
  // with: "1,234,567" becomes 1234567. Text that is still no number gives 0.
  t.remove(QLocale().groupSeparator());
  t.remove(u',');
  bool ok = false;
  const std::int64_t v = t.trimmed().toLongLong(&ok);
  return ok ? v : 0;
}

int TQuickFileModel::CompareRecs(const TCmdRstRec* A, const TCmdRstRec* B, int AColumn) {
  const bool a = A && A->IsComplSucc();
  const bool b = B && B->IsComplSucc();
  // Records without details rank after those with details and equal among themselves. SortBy swaps
  // the two sides for descending order, so there they come first.
  if (!a || !b) return a == b ? 0 : (a ? -1 : 1);
  switch (AColumn) {
    case -1:
      return 0;
    case colName:
    case colExt:
    case colLabels:
    case colPath:
    // Compared as displayed text, like the name, not as a date value; the size is the one column
    // turned into a number.
    case colUpdation:
      return QString::localeAwareCompare(CellText(*A, AColumn), CellText(*B, AColumn));
    case colSize: {
      const std::int64_t x = SizeValue(CellText(*A, AColumn));
      const std::int64_t y = SizeValue(CellText(*B, AColumn));
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    default:
      qvExc::RaiseUnhandled(QStringLiteral("TQuickFileESFrame.vstFileListCompareNodes: Column=%d"), {AColumn});
  }
  return 0;
}

void TQuickFileModel::SortBy(int AColumn, Qt::SortOrder AOrder) {
  if (AColumn < 0 || FRows.empty()) return;
  // The comparison needs the details of both sides, so the records are completed up front. Sorting
  // a long list therefore reads details for rows that were never shown.
  for (auto& r : FRows) _Complete(*r);
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Persistent indexes (focus, selection) follow their records.
  const QModelIndexList before = persistentIndexList();
  // The records behind the persistent indexes are noted before the sort. Their addresses stay the
  // same while the owning pointers move, so RowOf can find the new rows afterwards.
  std::vector<const TCmdRstRec*> recs;
  recs.reserve(static_cast<std::size_t>(before.size()));
  for (const QModelIndex& i : before) recs.push_back(FRows[static_cast<std::size_t>(i.row())].get());
  // Stable, so equal rows keep their earlier order: sorting by name and then by extension leaves
  // the names in order within each extension. Descending swaps the arguments instead of negating
  // the result, which keeps equal rows in place too.
  std::stable_sort(FRows.begin(), FRows.end(), [AColumn, AOrder](const auto& x, const auto& y) {
    return AOrder == Qt::AscendingOrder ? CompareRecs(x.get(), y.get(), AColumn) < 0
                                        : CompareRecs(y.get(), x.get(), AColumn) < 0;
  });
  QModelIndexList after;
  after.reserve(before.size());
  for (qsizetype i = 0; i < before.size(); ++i)
    after << index(RowOf(recs[static_cast<std::size_t>(i)]), before[i].column());
  // Must come after the sort and before layoutChanged, or the view would restore focus and
  // selection onto whatever records now sit in the old rows.
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---------------------------------------------------------------------------
// The result list

TQuickFileList::TQuickFileList(TQuickFileESFrame* AOwner) : QTreeView(AOwner), FOwner(AOwner) {
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // Double click is left out of the edit triggers because it opens the file; a click on a selected
  // row or the platform's edit key starts the rename.
  setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  setDragEnabled(true);
  // The list hands files out but takes none in, and it offers a copy by default, so that a plain
  // drag does not move the file.
  setDragDropMode(QAbstractItemView::DragOnly);
  setDefaultDropAction(Qt::CopyAction);
  setContextMenuPolicy(Qt::CustomContextMenu);
}

void TQuickFileList::keyPressEvent(QKeyEvent* AEvent) {
  // While a cell is being edited the keys belong to its editor: Delete must then remove a
  // character, not the file. Without a focused row there is nothing to act on either.
  if (currentIndex().isValid() && state() != QAbstractItemView::EditingState) {
    std::function<void()> command;
    if (AEvent->key() == Qt::Key_Return || AEvent->key() == Qt::Key_Enter)
      command = [this] { FOwner->OpenFocused(); };
    else if (AEvent->matches(QKeySequence::Copy))
      command = [this] { FOwner->actCopyCutDelFileExecute(TQuickFileESFrame::kTagCopy); };
    else if (AEvent->matches(QKeySequence::Cut))
      command = [this] { FOwner->actCopyCutDelFileExecute(TQuickFileESFrame::kTagCut); };
    else if (AEvent->key() == Qt::Key_Delete && AEvent->modifiers() == Qt::NoModifier)
      command = [this] { FOwner->actCopyCutDelFileExecute(TQuickFileESFrame::kTagDelete); };
    // The branches above only choose the command, so accepting the key and guarding the call stand
    // in one place. An exception must not leave a Qt event handler.
    if (command) {
      AEvent->accept();
      qvExcBoundary::RunGuarded(command);
      return;
    }
  }
  QTreeView::keyPressEvent(AEvent);
}

void TQuickFileList::mouseDoubleClickEvent(QMouseEvent* AEvent) {
  // A double click below the last row is dropped; otherwise it would open the focused file, which
  // the user did not point at.
  if (!indexAt(AEvent->position().toPoint()).isValid()) return;
  AEvent->accept();
  qvExcBoundary::RunGuarded([this] { FOwner->OpenFocused(); });
}

void TQuickFileList::currentChanged(const QModelIndex& ACurrent, const QModelIndex& APrevious) {
  QTreeView::currentChanged(ACurrent, APrevious);
}

// ---------------------------------------------------------------------------
// Construction

TQuickFileESFrame::TQuickFileESFrame(QWidget* AOwner) : TESFrame(AOwner) {
  FDocType = ntQuickFile;
  setObjectName(QStringLiteral("QuickFileESFrame"));
  // Order matters: _Localize and LoadHistories use the controls without testing them, and
  // _Localize computes the layout from the captions.
  _BuildControls();
  _Localize();
  edtPath->SetPath(QString());
  LoadHistories();

  // The timer runs only while work waits. After each tick it stops itself once the three stamps
  // are 0 and the removal queue is empty; the methods that add work start it again.
  FIdleTimer.setInterval(50);
  connect(&FIdleTimer, &QTimer::timeout, this, [this] {
    qvExcBoundary::RunGuarded([this] { IdleHandler(Now()); });
    if (FNeedReSearch == 0 && FNeedRefPreview == 0 && FNeedRefComment == 0 && FToDelNodes.empty())
      FIdleTimer.stop();
  });
  tmrRefresh.setInterval(500);
  // Drives the moving dots on the search button; enter_refreshing starts this timer and
  // exit_refreshing stops it.
  connect(&tmrRefresh, &QTimer::timeout, this, [this] { RefreshTimerTick(); });

  qvGenMsg::RegMsgTarget(kTargetName, this);
  // The path set above scheduled no search the user asked for.
  FNeedReSearch = 0;
}

TQuickFileESFrame::~TQuickFileESFrame() {
  // Both timers stop first, so that no tick reaches a sheet that is being taken apart.
  FIdleTimer.stop();
  tmrRefresh.stop();
  // A running or queued file search is of no use any more.
  qvExcBoundary::RunGuarded(
      [] { Dispatch(std::make_unique<TBackCommand>(bctStopCommand, QStringLiteral("3"), THandle{})); });
  // A forced exit saves nothing. Otherwise each save has its own guard, so a failing history save
  // does not cost the comment, and no exception leaves the destructor.
  if (qvSmpSglt::gQuorvExitCode != qvSmpSglt::ecForceExit) {
    qvExcBoundary::RunGuarded([this] { SaveHistories(); });
    qvExcBoundary::RunGuarded([this] { _RefreshComment(true); });
  }
  // These are pointers into the model's records and are dropped before the model goes.
  FToDelNodes.clear();
  QPointer<QObject> target;
  // Another sheet may have registered under the same name in the meantime; only a registration
  // that still points to this one is taken back.
  if (qvGenMsg::FindMsgTarget(kTargetName, target) && target == this) qvGenMsg::UnregMsgTarget(kTargetName);
  // The list lets go of the model before the two child objects are deleted in turn by their
  // parent.
  vstFileList->setModel(nullptr);
}

// Like the three setters below, it returns the previous hook so that a caller can restore it; an
// empty function brings the built-in way back.
TQuickFileESFrame::TDispatcher TQuickFileESFrame::SetDispatcher(TDispatcher ADispatcher) {
  return std::exchange(DispatcherSlot(), std::move(ADispatcher));
}

TQuickFileESFrame::TTickSource TQuickFileESFrame::SetTickSource(TTickSource ASource) {
  return std::exchange(TickSlot(), std::move(ASource));
}

TQuickFileESFrame::TDupResolver TQuickFileESFrame::SetDupResolver(TDupResolver AResolver) {
  return std::exchange(DupResolverSlot(), std::move(AResolver));
}

TQuickFileESFrame::TRenameProc TQuickFileESFrame::SetRenameProc(TRenameProc AProc) {
  return std::exchange(RenameProcSlot(), std::move(AProc));
}

// The one clock behind the stamps and the time passed to IdleHandler. Taking one of them from
// another clock would make the delays meaningless.
std::int64_t TQuickFileESFrame::Now() { return TickSlot() ? TickSlot()() : TCU::TickCount64(); }

void TQuickFileESFrame::_BuildControls() {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);

  // ---- Filter panel (positions by hand: the folder box lies behind the path control).
  pnlFilter = new QWidget(this);
  pnlFilter->setObjectName(QStringLiteral("pnlFilter"));
  pnlFilter->setFixedHeight(65);
  pnlFilter->installEventFilter(this);
  lay->addWidget(pnlFilter);

  btnSearch = new QToolButton(pnlFilter);
  btnSearch->setObjectName(QStringLiteral("btnSearch"));
  btnSearch->setGeometry(6, 6, 95, 52);
  btnSearch->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  btnSearch->setPopupMode(QToolButton::MenuButtonPopup);
  ppmSearch = new QMenu(btnSearch);
  ppmSearch->setObjectName(QStringLiteral("ppmSearch"));
  btnSearch->setMenu(ppmSearch);
  // A click only schedules the search, so the checks of the filters and the dispatch stay in one
  // place, IdleHandler and _DispBackCmd.
  connect(btnSearch, &QToolButton::clicked, this, [this] { NeedReSearch(); });

  // Makes an action owned by the sheet whose command runs guarded. The caption stays empty here
  // because _Localize sets it.
  auto newAction = [this](const QString& AName, const std::function<void()>& AOnExecute) {
    auto* act = new TDynPropsAction(this);
    act->setObjectName(AName);
    connect(act, &QAction::triggered, this, [AOnExecute] { qvExcBoundary::RunGuarded(AOnExecute); });
    return act;
  };
  tbiRebuildFIB = newAction(QStringLiteral("tbiRebuildFIB"), [this] { RebuildFIB(); });
  tbiClearAllFilter = newAction(QStringLiteral("tbiClearAllFilter"), [this] { ClearAllFilters(); });
  tbiOption = newAction(QStringLiteral("tbiOption"), [] {});
  ppmSearch->addAction(tbiRebuildFIB);
  ppmSearch->addAction(tbiClearAllFilter);
  ppmSearch->addAction(tbiOption);
  if (TUtilBM::Instance()) TUtilBM::Instance()->AddOptionsItem(ppmSearch, 2, tbiOption);
  tbsSrchInet = new TDynPropsAction(this);
  tbsSrchInet->setObjectName(QStringLiteral("tbsSrchInet"));
  tbsSrchInet->setSeparator(true);
  ppmSearch->addAction(tbsSrchInet);
  // Built at each opening, because the entries depend on the name typed at that moment; the
  // separator marks their place in the menu.
  connect(ppmSearch, &QMenu::aboutToShow, this, [this] {
    qvExcBoundary::RunGuarded([this] {
      if (gNotebaseBM) gNotebaseBM->AddSrchInetItem(ppmSearch, cbbName->currentText(), tbsSrchInet);
    });
  });

  actOpenNode = newAction(QStringLiteral("actOpenNode"), [this] { OpenFocused(); });
  actOpenNode->setShortcut(QKeySequence(Qt::Key_F3));
  // F3 works while the focus is anywhere inside the sheet, not just in the list.
  actOpenNode->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  addAction(actOpenNode);

  auto label = [this](const QString& AName, int AX, int AY) {
    auto* l = new QLabel(pnlFilter);
    l->setObjectName(AName);
    l->move(AX, AY + 3);
    return l;
  };
  lblName = label(QStringLiteral("lblName"), 110, 6);
  lblFileType = label(QStringLiteral("lblFileType"), 430, 6);
  lblPath = label(QStringLiteral("lblPath"), 110, 35);

  auto box = [this](const QString& AName) {
    auto* b = new TQuickFileBox(pnlFilter);
    b->setObjectName(AName);
    return b;
  };
  auto* name = box(QStringLiteral("cbbName"));
  // The positions given here are provisional: _AlignIncSubFldr recomputes them from the caption
  // widths and on each resize of the panel.
  name->setGeometry(200, 6, 220, 24);
  name->OnCloseUp = [this] { NeedReSearch(); };
  cbbName = name;
  auto* type = box(QStringLiteral("cbbFileType"));
  type->setGeometry(500, 6, 200, 24);
  type->OnCloseUp = [this] { NeedReSearch(); };
  cbbFileType = type;
  // The ellipsis picks the types in the file-type dialog; OK sets the box and searches.
  QAction* types = cbbFileType->lineEdit()->addAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                                                      QLineEdit::TrailingPosition);
  types->setObjectName(QStringLiteral("btnSelFileTypes"));
  types->setToolTip(UIText(STR_QF_SelectFileTypes));
  connect(types, &QAction::triggered, this, [this] { qvExcBoundary::RunGuarded([this] { SelectFileTypes(); }); });
  for (TDBComboBoxEh* b : {cbbName, cbbFileType}) {
    connect(AddClearButton(b), &QAction::triggered, b, [b] { b->setEditText(QString()); });
    // The box's address travels as the parameter. GenNotifyHandler compares it with its three
    // boxes, adds the text to the history of the one that matches and then schedules the search.
    connect(b->lineEdit(), &QLineEdit::returnPressed, this,
            [this, b] { qvGenMsg::PostGenNotify(Handle(), kNotifyUpdateData, reinterpret_cast<qintptr>(b)); });
  }

  // The folder history lies behind the path control: its list and buttons stay visible.
  auto* pathHis = box(QStringLiteral("cbbPathHis"));
  pathHis->setGeometry(200, 35, 626 + 50, 24);
  pathHis->setFrame(false);
  pathHis->OnCloseUp = [this] {
    // The text is taken before the box is emptied. Setting the path schedules the search, and
    // _CheckPath writes the folder back into the box once it is accepted.
    const QString chosen = cbbPathHis->currentText().trimmed();
    cbbPathHis->setEditText(QString());
    edtPath->SetPath(chosen);
  };
  cbbPathHis = pathHis;
  connect(AddClearButton(cbbPathHis), &QAction::triggered, this, [this] { edtPath->SetPath(QString()); });
  QAction* pick = cbbPathHis->lineEdit()->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon),
                                                    QLineEdit::TrailingPosition);
  pick->setObjectName(QStringLiteral("btnPickFolder"));
  pick->setToolTip(UIText(STR_QF_PickFolder));
  connect(pick, &QAction::triggered, this, [this] {
    qvExcBoundary::RunGuarded([this] {
      QString folder;
      if (!TCU::SelectFolder(folder, edtPath->Path())) return;
      edtPath->SetPath(folder);
      cbbPathHis->setEditText(folder);
    });
  });

  edtPath = new TbcSmartPath(pnlFilter);
  edtPath->setObjectName(QStringLiteral("edtPath"));
  edtPath->setGeometry(200, 35, 626, 24);
  // Lets eventFilter catch Enter in the path control.
  edtPath->installEventFilter(this);
  // A path set by code takes this way as well, which is why the constructor resets the search
  // stamp at its end.
  connect(edtPath, &TbcSmartPath::OnPathChanged, this, [this] { NeedReSearch(); });

  cbxIncSubFldr = new QCheckBox(pnlFilter);
  cbxIncSubFldr->setObjectName(QStringLiteral("cbxIncSubFldr"));
  cbxIncSubFldr->setChecked(true);
  // Listens to clicked, not to toggled, so ClearAllFilters can tick the box without this
  // connection scheduling a search.
  connect(cbxIncSubFldr, &QCheckBox::clicked, this, [this] { NeedReSearch(); });

  // ---- List, comment panel and detail panel.
  auto* split = new QSplitter(Qt::Vertical, this);
  split->setObjectName(QStringLiteral("nssPrvwFrame"));
  // PreviewActive reads the size of this splitter's second pane, and CommentActive does the same
  // with nssUsageData. The order in which the panes are added is therefore part of their meaning.
  nssPrvwFrame = split;
  lay->addWidget(split, 1);
  auto* pnlFileList = new QSplitter(Qt::Horizontal, split);
  pnlFileList->setObjectName(QStringLiteral("nssUsageData"));
  vstFileList = new TQuickFileList(this);
  vstFileList->setObjectName(QStringLiteral("vstFileList"));
  pnlFileList->addWidget(vstFileList);
  FModel = new TQuickFileModel(this);
  FModel->OnUncompleted = [this](TCmdRstRec* ARec) { _QueueToDel(ARec); };
  FModel->OnRename = [this](TCmdRstRec* ARec, int AColumn, const QString& AText) {
    return RenameRow(ARec, AColumn, AText);
  };
  vstFileList->setModel(FModel);
  connect(vstFileList, &QWidget::customContextMenuRequested, this, [this](const QPoint& APos) {
    qvExcBoundary::RunGuarded([this, APos] { _PopupFileOperMenu(APos); });
  });
  _BuildFileOperMenu();
  QHeaderView* header = vstFileList->header();
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(false);
  // One width for each column, in column order; the loop runs to kColumnCount, so a new column
  // needs a width here.
  const int widths[] = {300, 60, 200, 400, 60, 120};
  for (int i = 0; i < TQuickFileModel::kColumnCount; ++i) header->resizeSection(i, widths[i]);
  connect(header, &QHeaderView::sectionClicked, this,
          [this](int AColumn) { qvExcBoundary::RunGuarded([this, AColumn] { HeaderClicked(AColumn); }); });
  // Must follow setModel, which gives the view a new selection model; a connection made earlier
  // would listen to the old one.
  connect(vstFileList->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { _FocusChanged(); });

  nssUsageData = pnlFileList;
  pnlComment = new QWidget(pnlFileList);
  pnlComment->setObjectName(QStringLiteral("pnlComment"));
  pnlFileList->addWidget(pnlComment);
  auto* cl = new QVBoxLayout(pnlComment);
  cl->setContentsMargins(0, 0, 0, 0);
  pnlLabelVw = new QWidget(pnlComment);
  pnlLabelVw->setObjectName(QStringLiteral("pnlLabelVw"));
  pnlLabelVw->setFixedHeight(201);
  cl->addWidget(pnlLabelVw);
  pnlPostil = new QWidget(pnlComment);
  pnlPostil->setObjectName(QStringLiteral("pnlPostil"));
  cl->addWidget(pnlPostil, 1);
  FLabelViewer = TBaseFrame::InstFrame<TLabelViewer>(pnlLabelVw);
  FLabelViewer->RegMsgTarget(QStringLiteral("QikFileLblVw"));
  FPostilEdtr = TBaseFrame::InstFrame<TMiniRVEditor>(pnlPostil);
  FPostilEdtr->setToolTip(UIText(STR_QF_PostilHint));
  // Read-only until _ShowCommentOfFocus finds a completed record: text typed without an owner
  // could not be stored.
  FPostilEdtr->SetReadOnly(true);
  pnlFileList->setSizes({800, 230});

  pnlDetail = new QWidget(split);
  pnlDetail->setObjectName(QStringLiteral("pnlDetail"));
  split->addWidget(pnlDetail);
  split->setSizes({500, 220});
  auto* dl = new QVBoxLayout(pnlDetail);
  dl->setContentsMargins(0, 0, 0, 0);
  dl->setSpacing(0);
  ctDetail = new QTabBar(pnlDetail);
  ctDetail->setObjectName(QStringLiteral("ctDetail"));
  ctDetail->addTab(QString());
  ctDetail->addTab(QString());
  dl->addWidget(ctDetail);
  pgcDetail = new QStackedWidget(pnlDetail);
  pgcDetail->setObjectName(QStringLiteral("pgcDetail"));
  pgcDetail->setAutoFillBackground(true);
  QPalette pal = pgcDetail->palette();
  pal.setColor(QPalette::Window, QColor(241, 247, 255));
  pgcDetail->setPalette(pal);
  dl->addWidget(pgcDetail, 1);
  // The tab index selects the page directly, so the pages must be added in the order of the tabs:
  // log first, preview second.
  connect(ctDetail, &QTabBar::currentChanged, pgcDetail, &QStackedWidget::setCurrentIndex);

  shtLog = new QWidget(pgcDetail);
  shtLog->setObjectName(QStringLiteral("shtLog"));
  auto* ll = new QVBoxLayout(shtLog);
  rvLog = new QTextEdit(shtLog);
  rvLog->setObjectName(QStringLiteral("rvLog"));
  rvLog->setReadOnly(true);
  ll->addWidget(rvLog, 1);
  auto* buttons = new QHBoxLayout;
  btnClearLog = new QPushButton(shtLog);
  btnClearLog->setObjectName(QStringLiteral("btnClearLog"));
  btnSaveLog = new QPushButton(shtLog);
  btnSaveLog->setObjectName(QStringLiteral("btnSaveLog"));
  buttons->addStretch(1);
  buttons->addWidget(btnClearLog);
  buttons->addWidget(btnSaveLog);
  ll->addLayout(buttons);
  connect(btnClearLog, &QPushButton::clicked, rvLog, &QTextEdit::clear);
  connect(btnSaveLog, &QPushButton::clicked, this, [this] {
    qvExcBoundary::RunGuarded([this] {
      if (TEditorBM* bm = EditorBM()) bm->SaveLog(rvLog, QStringLiteral("QikFileLog_"));
    });
  });
  pgcDetail->addWidget(shtLog);
  // The preview scrolls inside its page when the sheet is narrower than it, rather than
  // widening the sheet (and with it the window).
  auto* prvwSite = new QScrollArea(pgcDetail);
  prvwSite->setObjectName(QStringLiteral("scbPreview"));
  prvwSite->setFrameShape(QFrame::NoFrame);
  prvwSite->setWidgetResizable(true);
  prvwSite->setFocusPolicy(Qt::NoFocus);
  shtPreview = new QWidget(prvwSite);
  shtPreview->setObjectName(QStringLiteral("shtPreview"));
  prvwSite->setWidget(shtPreview);
  pgcDetail->addWidget(prvwSite);
  // The preview asks this sheet for new previews and never deletes the files it shows.
  FPrvwFrame = TBaseFrame::InstFrame<TPreviewFrame>(shtPreview);
  FPrvwFrame->Config(this, false);
  // Dragging the splitter shut empties the preview; dragging it open schedules one for the focused
  // file.
  connect(split, &QSplitter::splitterMoved, this, [this] {
    if (PreviewActive())
      NeedRefPreview();
    else
      FPrvwFrame->ClearPreview();
  });
}

void TQuickFileESFrame::_Localize() {
  btnSearch->setText(UIText(STR_QF_Search));
  tbiRebuildFIB->setText(UIText(STR_QF_RebuildFIB));
  tbiClearAllFilter->setText(UIText(STR_QF_ClearAllFilter));
  tbiOption->setText(UIText(STR_QF_Options));
  tbsSrchInet->setText(UIText(STR_QF_SearchInternet));
  lblName->setText(UIText(STR_QF_NameMatches));
  lblFileType->setText(UIText(STR_QF_FileType));
  lblPath->setText(UIText(STR_QF_FolderName));
  cbbName->lineEdit()->setPlaceholderText(UIText(STR_QF_PromptName));
  cbbFileType->lineEdit()->setPlaceholderText(UIText(STR_QF_PromptType));
  cbxIncSubFldr->setText(UIText(STR_QF_IncSubFldr));
  ctDetail->setTabText(0, UIText(STR_QF_Log));
  ctDetail->setTabText(1, UIText(STR_QF_Preview));
  btnClearLog->setText(UIText(STR_QF_ClearLog));
  btnSaveLog->setText(UIText(STR_QF_SaveLog));
  actCopyFile->setText(UIText(STR_QF_Copy));
  actCutFile->setText(UIText(STR_QF_Cut));
  actDelFile->setText(UIText(STR_QF_Delete));
  tbiCopyTo->setText(UIText(STR_QF_CopyFileTo));
  tbiMoveTo->setText(UIText(STR_QF_MoveFileTo));
  tbsCopyHis->setText(UIText(STR_QF_FolderHistory));
  tbsCutHis->setText(UIText(STR_QF_FolderHistory));
  tbiRename->setText(UIText(STR_QF_Rename));
  tbsExport->setText(TSH::SimpleText(UIText(STR_QF_ExportFileList)));
  tbiExpSel->setText(UIText(STR_QF_ExportSelection));
  tbiExpAll->setText(UIText(STR_QF_ExportAll));
  // Last, because the positions depend on the widths of the captions just set.
  _AlignIncSubFldr();
}

void TQuickFileESFrame::_AlignIncSubFldr() {
  // The filter rows follow the panel's width, so that they fit the sheet at every width:
  // the path control takes what the search button and the labels leave (the folder box
  // behind it shows its buttons at its right) and the name and type boxes share the first
  // row. Where the first row has room, "Include Subfolder" ends it at the path control's
  // right edge (left edge = that edge - caption width - the check glyph's width); in a
  // narrow sheet it follows the folder box on the second row instead.
  constexpr int kGap = 6, kRow1 = 6, kRow2 = 35, kHeight = 24, kHisButtons = 50, kMinBox = 60;
  // The check box is sized by hand: the width of its caption plus the indicator and the spacing
  // the current style puts between them.
  QStyleOptionButton opt;
  opt.initFrom(cbxIncSubFldr);
  const int glyph = cbxIncSubFldr->style()->pixelMetric(QStyle::PM_IndicatorWidth, &opt, cbxIncSubFldr) +
                    cbxIncSubFldr->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &opt, cbxIncSubFldr);
  const int check = cbxIncSubFldr->fontMetrics().horizontalAdvance(cbxIncSubFldr->text()) + glyph;
  // The 1 is added because QRect::right() is one less than x plus width.
  const int labelX = btnSearch->geometry().right() + 1 + 2 * kGap;
  const int fieldX = labelX + std::max(lblName->sizeHint().width(), lblPath->sizeHint().width()) + kGap;
  const int typeLabel = lblFileType->sizeHint().width();
  // The first row at its smallest: both boxes at 60 with the type label between them. With a type
  // label of 60 this is 60 + 6 + 60 + 6 + 60 = 192.
  const int boxesRow = kMinBox + kGap + typeLabel + kGap + kMinBox;
  // The narrowest rows that still show every control: the sheet is never asked to be wider.
  const int least = std::max(boxesRow, kMinBox + kHisButtons + kGap + check);
  pnlFilter->setMinimumWidth(fieldX + least + kGap);
  // The panel may still be narrower than its minimum before the first layout; the row is then
  // computed as if it had the smallest width, so no control gets a negative one.
  const int right = std::max(pnlFilter->width() - kGap, fieldX + least);
  // Example with fieldX 200, type label 60, caption with glyph 150 and panel width 900: right is
  // 894, and 894 - 200 - 50 = 644 covers 192 + 6 + 150 = 348, so the check box goes on the first
  // row.
  const bool checkAbove = right - fieldX - kHisButtons >= boxesRow + kGap + check;
  const int pathBoxRight = checkAbove ? right : right - check - kGap;
  cbbPathHis->setGeometry(fieldX, kRow2, pathBoxRight - fieldX, kHeight);
  edtPath->setGeometry(fieldX, kRow2, pathBoxRight - fieldX - kHisButtons, kHeight);
  lblName->move(labelX, kRow1 + 3);
  lblPath->move(labelX, kRow2 + 3);
  // The check box ends where the path control ends, left of the 50 pixels kept for the folder
  // box's buttons. In the example this is 844, the box starts at 694 and the first row's fields
  // end at 688.
  const int pathRight = edtPath->geometry().right() + 1;
  int rowEnd = right;
  if (checkAbove) {
    cbxIncSubFldr->setGeometry(pathRight - check, 9, check, 20);
    rowEnd = pathRight - check - kGap;
  } else {
    cbxIncSubFldr->setGeometry(right - check, kRow2 + 2, check, 20);
  }
  const int boxes = rowEnd - fieldX - kGap - typeLabel - kGap;
  // The name box gets eleven twentieths, but leaves the type box its 60. In the example 688 - 200
  // - 72 leaves 416, so the name box is 228 wide and the type box takes the other 188, from 500 to
  // 688.
  const int nameWidth = std::max(kMinBox, std::min(boxes - kMinBox, boxes * 11 / 20));
  cbbName->setGeometry(fieldX, kRow1, nameWidth, kHeight);
  lblFileType->move(fieldX + nameWidth + kGap, kRow1 + 3);
  lblFileType->resize(typeLabel, lblFileType->sizeHint().height());
  cbbFileType->setGeometry(fieldX + nameWidth + kGap + typeLabel + kGap, kRow1, std::max(kMinBox, boxes - nameWidth),
                           kHeight);
  for (QLabel* l : {lblName, lblPath}) l->resize(l->sizeHint());
}

bool TQuickFileESFrame::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == pnlFilter && AEvent->type() == QEvent::Resize) {
    _AlignIncSubFldr();
  } else if (AWatched == edtPath && AEvent->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(AEvent);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      NeedReSearch();
      // Enter is consumed here, so the path control does not act on it as well.
      return true;
    }
  }
  return TESFrame::eventFilter(AWatched, AEvent);
}

bool TQuickFileESFrame::IsShortCut(QKeyEvent* AMessage) {
  // The base class has the first say; the sheet's own actions are tried for keys it leaves over.
  if (TESFrame::IsShortCut(AMessage)) return true;
  return TToolSheetFrame::TriggerActionShortCut(this, AMessage);
}

void TQuickFileESFrame::GenNotifyHandler(quintptr ANotifyCode, qintptr AParam) {
  if (ANotifyCode != kNotifyUpdateData) {
    TESFrame::GenNotifyHandler(ANotifyCode, AParam);
    return;
  }
  // The parameter is only compared as an address and not used as a pointer. One that matches no
  // box still schedules the search but changes no history.
  for (TDBComboBoxEh* b : {cbbName, cbbFileType, cbbPathHis})
    if (reinterpret_cast<qintptr>(b) == AParam) UpdateHistory(b);
  NeedReSearch();
}

// ---------------------------------------------------------------------------
// Searching

void TQuickFileESFrame::NeedReSearch() {
  // Each call sets the stamp anew, so several quick changes end in one search, counted from the
  // last of them.
  FNeedReSearch = Now();
  qvGenMsg::DeliverMsg(QStringLiteral("Application"), 0, 0, 0, true, kReSearchDelayMS);
  if (!FIdleTimer.isActive()) FIdleTimer.start();
}

// Does one piece of work per call and returns true for it, so a long step does not hold up the
// event loop together with others. The order is search, comment, preview, removal; a search that
// is refused lets the next ones have their turn.
bool TQuickFileESFrame::IdleHandler(std::int64_t ANow) {
  if (TCU::NeedToDo(FNeedReSearch, kReSearchDelayMS, ANow) && _DispBackCmd(bctFileSearch, QString()))
    return true;
  if (TCU::NeedToDo(FNeedRefComment, 100, ANow)) {
    _RefreshComment(false);
    return true;
  }
  if (TCU::NeedToDo(FNeedRefPreview, 100, ANow)) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Restores the cursor when the block is left, also by an exception from the preview.
    struct TRestore {
      ~TRestore() { QApplication::restoreOverrideCursor(); }
    } restore;
    _RefreshPreview();
    return true;
  }
  if (FToDelNodes.empty()) return false;
  // The queue is emptied before rows are removed. A removal can make the view ask for other rows,
  // which may queue further records while this loop is running.
  const std::vector<const TCmdRstRec*> recs = std::exchange(FToDelNodes, {});
  for (const TCmdRstRec* rec : recs) FModel->RemoveRec(rec);
  return true;
}

bool TQuickFileESFrame::_CheckPath() {
  const QString path = edtPath->Path().trimmed();
  // No folder is a valid choice and means that the search is not limited to one.
  if (path.isEmpty()) {
    cbbPathHis->setEditText(QString());
    return true;
  }
  bool ok = QFileInfo(path).isDir();
  if (ok) {
    // The folder's volume decides, by its letter slot; no path is read for a drive letter.
    TVolumeInfo vol;
    // The folder must lie on a volume that has a letter slot and is among those chosen for the
    // file index; the search has no index to look in otherwise.
    ok = qvVolume::VolumeOfPath(path, vol) && !vol.Letter.isNull() && gNotebaseBM && gNotebaseBM->Docbase() &&
         TUtilBM::SelectedFIB(*gNotebaseBM->Docbase()).contains(vol.Letter, Qt::CaseInsensitive);
  }
  if (ok) {
    // Trailing slashes go, so that "/data" and "/data/" do not become two history entries; the
    // root "/" keeps its only one.
    QString folder = path;
    while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
    cbbPathHis->setEditText(folder);
    UpdateHistory(cbbPathHis);
    return true;
  }
  // A refused folder gets the focus and flashes. Which widget flashes depends on whether the path
  // control is showing its edit box at the moment.
  edtPath->setFocus();
  if (edtPath->InEdit() && edtPath->EditBox()) {
    edtPath->EditBox()->selectAll();
    qvVCLUtils::FlashBackground(edtPath->EditBox(), true);
  } else {
    edtPath->FlashBackground(true);
  }
  return false;
}

bool TQuickFileESFrame::_DispBackCmd(TBackCmdType AType, const QString& ACmdLine) {
  if (AType == bctFileSearch) {
    // A search without name, type and folder would match the whole index, so it is not sent. The
    // field with the focus flashes, or the name box when none of the three has it.
    if (edtPath->Path().isEmpty() && cbbFileType->currentText().trimmed().isEmpty() &&
        cbbName->currentText().trimmed().isEmpty()) {
      const bool pathFocused =
          edtPath->hasFocus() || (edtPath->InEdit() && edtPath->EditBox() && edtPath->EditBox()->hasFocus());
      if (pathFocused)
        edtPath->FlashBackground(true);
      else if (cbbFileType->hasFocus())
        qvVCLUtils::FlashBackground(cbbFileType, true);
      else
        qvVCLUtils::FlashBackground(cbbName, true);
      return false;
    }
    // Checked before the command is made: a refused folder leaves the last command id, and so the
    // results still arriving for it, untouched.
    if (!_CheckPath()) return false;
  }
  auto cmd = std::make_unique<TBackCommand>(AType, ACmdLine, Handle());
  if (AType == bctFileSearch) {
    // An explicit command line wins over the name box; IdleHandler passes an empty one, so the box
    // is used.
    if (cmd->CmdLine.isEmpty()) cmd->CmdLine = cbbName->currentText();
    cmd->InThisPath = edtPath->Path();
    cmd->IncSubFolder = cbxIncSubFldr->isChecked();
    cmd->ExtList = qvTextDig::zvNormalize(cbbFileType->currentText(), true);
  }
  // From here on ProcAM_BgCmdRst drops records that carry the id of an earlier command.
  FLastCmdId = QString::number(Dispatch(std::move(cmd)));
  return true;
}

void TQuickFileESFrame::RebuildFIB() {
  if (!qvExc::ConfirmYN(UIText(STR_QF_AskRebuild))) return;
  _DispBackCmd(bctRebuildFIB, QString());
}

void TQuickFileESFrame::ClearAllFilters() {
  edtPath->SetPath(QString());
  cbbName->setEditText(QString());
  cbbFileType->setEditText(QString());
  cbxIncSubFldr->setChecked(true);
}

// ---------------------------------------------------------------------------
// Histories

void TQuickFileESFrame::UpdateHistory(TDBComboBoxEh* ABox) {
  // The text is kept aside and set again, because reordering the list can change what the edit
  // field shows.
  const QString text = ABox->currentText();
  qvEhLib::AddMRUItemToPickList(ABox, text, kHisDelimiter);
  ABox->setEditText(text);
}

void TQuickFileESFrame::LoadHistories() {
  if (!gNotebaseBM) return;
  const QString section = TNotebaseBM::FullIniSec(kHisSection, QStringLiteral("%m"));
  std::unique_ptr<TMemIniFileEx> ini = TNotebaseBM::AppIniFile();
  for (auto [box, key] : {std::pair{cbbPathHis, kPathHisKey}, std::pair{cbbName, kNameHisKey},
                          std::pair{cbbFileType, kTypeHisKey}}) {
    qvEhLib::InitMruItemsOfPickList(box, TNotebaseBM::IniReadString(ini.get(), section, key, true), kHisDelimiter);
    // Filling the list must not leave an old entry in the field, or it would act as a filter the
    // user did not set.
    box->setEditText(QString());
  }
}

void TQuickFileESFrame::SaveHistories() {
  if (!gNotebaseBM) return;
  const QString section = TNotebaseBM::FullIniSec(kHisSection, QStringLiteral("%m"));
  std::unique_ptr<TMemIniFileEx> ini = TNotebaseBM::AppIniFile();
  for (auto [box, key] : {std::pair{cbbPathHis, kPathHisKey}, std::pair{cbbName, kNameHisKey},
                          std::pair{cbbFileType, kTypeHisKey}}) {
    // Blank entries are taken out before the list is joined. The call below adds nothing, as its
    // text is empty; it is used for the joined list it returns.
    box->Items.removeIf([](const QString& s) { return s.trimmed().isEmpty(); });
    TNotebaseBM::IniWriteString(ini.get(), section, key, qvEhLib::AddMRUItemToPickList(box, QString(), kHisDelimiter),
                                true);
  }
  // The strings above are only changed in memory; this call brings them to the disk in one write.
  ini->SafeUpdateFile();
}

// ---------------------------------------------------------------------------
// Results

TCmdRstRec* TQuickFileESFrame::FocusedRec() const {
  const QModelIndex cur = vstFileList->currentIndex();
  if (!cur.isValid()) return nullptr;
  // Completes the record but returns it even when that failed, so callers must still ask
  // IsComplSucc before they use its path.
  return FModel->Rec(cur.row(), true);
}

void TQuickFileESFrame::OpenFocused() {
  TCmdRstRec* rec = FocusedRec();
  if (!rec || !rec->IsComplSucc()) {
    qvExc::MsgBeep();
    return;
  }
  if (TUtilBM::Instance())
    TUtilBM::Instance()->ExecBasicFileOper(bfoOpen, rec->FullPath(), rec->IsFolder(), Handle(), {});
}

void TQuickFileESFrame::_QueueToDel(TCmdRstRec* ARec) {
  // The view asks for several cells and roles of the same row, and each request reports the record
  // again; it is queued once.
  if (std::find(FToDelNodes.begin(), FToDelNodes.end(), ARec) != FToDelNodes.end()) return;
  FToDelNodes.push_back(ARec);
  if (!FIdleTimer.isActive()) FIdleTimer.start();
}

void TQuickFileESFrame::_ClearResult() {
  // The queue goes before the records it points to are freed by Clear.
  FToDelNodes.clear();
  FModel->Clear();
  // Called directly because a model reset clears the current row without a currentChanged signal;
  // the preview and comment would otherwise keep showing the old file.
  _FocusChanged();
  // The new rows arrive in the engine's order, so the header must not go on showing a sorted
  // column.
  ClearSort();
}

// Only stamps the panels that are visible. Moving quickly through the list restarts their delay,
// so the files passed over are not opened.
void TQuickFileESFrame::_FocusChanged() {
  if (PreviewActive()) NeedRefPreview();
  if (CommentActive()) NeedRefComment();
}

bool TQuickFileESFrame::CommentActive() const {
  const QList<int> sizes = nssUsageData->sizes();
  // A pane dragged shut has size 0.
  return sizes.size() > 1 && sizes[1] > 0;
}

void TQuickFileESFrame::NeedRefComment() {
  FNeedRefComment = Now();
  if (!FIdleTimer.isActive()) FIdleTimer.start();
}

void TQuickFileESFrame::ProcAM_CmntAltered(TMessage&) {
  if (CommentActive()) NeedRefComment();
}

void TQuickFileESFrame::_RefreshComment(bool ASaveOnly) {
  // A failing label save must not cost the typed postil: the postil is saved first and
  // the label failure raised after it.
  std::exception_ptr labelFailure;
  try {
    FLabelViewer->SaveKenLabel();
  } catch (...) {
    labelFailure = std::current_exception();
  }
  _SavePostil();
  // When it throws, the panel keeps showing the old owner, since the switch to the focused file
  // below is not reached.
  if (labelFailure) std::rethrow_exception(labelFailure);
  if (ASaveOnly) return;
  _ShowCommentOfFocus();
}

void TQuickFileESFrame::_SavePostil() {
  // A postil not stored yet has blob id 0 and counts as changed as soon as it holds something; a
  // stored one counts as changed when it was edited, which includes being emptied.
  const bool changed = FPostilEdtr->BlobId() == 0 ? !FPostilEdtr->IsEmpty() : FPostilEdtr->Modified();
  // Saves for FCurOwnerUri, the file the panel was opened for, although the focus may be on
  // another row by now. It must therefore run before _ShowCommentOfFocus replaces the owner.
  if (changed && !FCurOwnerUri.IsEmpty(false) && gNotebaseBM) {
    if (FPostilEdtr->BlobId() != 0 || !FPostilEdtr->BlobOwner().isEmpty()) {
      FPostilEdtr->SaveContent();
    } else {
      // The file's comment row, found or made, owns the new postil.
      const std::int64_t cmntId =
          gNotebaseBM->PrepCmntRecForOwner(static_cast<TKenNodeType>(FCurOwnerType), FCurOwnerUri, true);
      FPostilEdtr->SaveContent(gNotebaseBM, TSH::EncodeOwnerStr(QStringLiteral("TB_COMMENT"), cmntId,
                                                                 QStringLiteral("FN_POSTIL")));
    }
  }
}

void TQuickFileESFrame::_ShowCommentOfFocus() {
  // Both editors are closed before the owner changes, so that no content of the previous file
  // stays attached to the next one.
  FLabelViewer->CloseKenLabel();
  FPostilEdtr->CloseContent();
  const TCmdRstRec* rec = FocusedRec();
  if (!rec || !rec->IsComplSucc() || !gNotebaseBM) {
    // An empty owner makes _SavePostil skip the save, so nothing can be written to the file shown
    // before.
    FCurOwnerUri = TUniRowId();
    FCurOwnerType = 0;
    FPostilEdtr->SetReadOnly(true);
    return;
  }
  FCurOwnerType = rec->AxNodeType();
  FCurOwnerUri = rec->NodeUri();
  FCurOwnerUri.Extra = rec->FullPath();
  FLabelViewer->OpenKenLabel(static_cast<TKenNodeType>(FCurOwnerType), FCurOwnerUri);
  TqvGuard guard;
  // Stays 0 when the file has no comment row or the row has no postil. The editor is then left
  // empty and _SavePostil makes the row at the first text, so merely looking at a file creates
  // none.
  TRowId postil = 0;
  if (TSqlRequest* c = gNotebaseBM->QueryComment(static_cast<TKenNodeType>(FCurOwnerType), FCurOwnerUri, guard)) {
    const int col = c->ColumnIndex(QStringLiteral("FN_POSTIL"));
    if (col >= 0) postil = c->FVI(col);
  }
  if (postil != 0) FPostilEdtr->OpenContent(gNotebaseBM, postil, QString());
  FPostilEdtr->SetReadOnly(false);
}

bool TQuickFileESFrame::PreviewActive() const {
  const QList<int> sizes = nssPrvwFrame->sizes();
  return sizes.size() > 1 && sizes[1] > 0;
}

void TQuickFileESFrame::NeedRefPreview() {
  FNeedRefPreview = Now();
  if (!FIdleTimer.isActive()) FIdleTimer.start();
}

void TQuickFileESFrame::_RefreshPreview() {
  const TCmdRstRec* rec = FocusedRec();
  // With no usable focus an empty path is opened, so that the preview does not go on showing a
  // file no longer focused.
  FPrvwFrame->Open(rec && rec->IsComplSucc() ? rec->FullPath() : QString());
}

void TQuickFileESFrame::ProcAM_NeedPreview(TMessage&) { NeedRefPreview(); }

void TQuickFileESFrame::ProcAM_ClosePreview(TMessage&) { FPrvwFrame->SetSelMode(TPreviewMode::pmBaseInfo); }

void TQuickFileESFrame::ProcAM_UnLockFile(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  const QString file = gm.PVS(QStringLiteral("FileName"));
  // Leaves the content view when it shows the file that is to be unlocked. The names are compared
  // without letter case; a false match costs no more than the preview.
  if (PreviewActive() && FPrvwFrame->GetSelMode() != TPreviewMode::pmBaseInfo &&
      FPrvwFrame->FilePath().compare(file, Qt::CaseInsensitive) == 0)
    FPrvwFrame->SetSelMode(TPreviewMode::pmBaseInfo);
}

void TQuickFileESFrame::ClearSort() {
  // -1 stands for no sorted column. The direction is kept for the next click.
  FSortColumn = -1;
  vstFileList->header()->setSortIndicatorShown(false);
}

void TQuickFileESFrame::HeaderClicked(int AColumn) {
  // A click on the sorted column turns the direction; another column takes over the current one.
  // After name descending, a click on the size sorts the size descending too.
  if (AColumn == FSortColumn)
    FSortOrder = FSortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
  else
    FSortColumn = AColumn;
  vstFileList->header()->setSortIndicatorShown(true);
  vstFileList->header()->setSortIndicator(FSortColumn, FSortOrder);
  FModel->SortBy(FSortColumn, FSortOrder);
}

// ---------------------------------------------------------------------------
// Log and progress

void TQuickFileESFrame::AddLog(const QString& AFormat, const TVarRecs& AArgs, int AStyle) {
  TEditorBM::AddLog(rvLog, AFormat, AArgs, LevelOf(AStyle));
}

void TQuickFileESFrame::enter_refreshing(const QString& AFormat, const TVarRecs& AArgs) {
  // The running timer is the mark that the button already shows the refresh. Each progress stage
  // may come first, for instance when the sheet was opened in the middle of a refresh, so each
  // goes through here.
  if (!tmrRefresh.isActive()) {
    QFont f = btnSearch->font();
    f.setBold(true);
    btnSearch->setFont(f);
    QPalette pal = btnSearch->palette();
    pal.setColor(QPalette::ButtonText, Qt::red);
    pal.setColor(QPalette::WindowText, Qt::red);
    btnSearch->setPalette(pal);
    btnSearch->setText(QStringLiteral("R."));
    tmrRefresh.start();
  }
  AddLog(AFormat, AArgs, 0);
}

void TQuickFileESFrame::exit_refreshing(const QString& AFormat, const TVarRecs& AArgs, int AStyle) {
  tmrRefresh.stop();
  QFont f = btnSearch->font();
  f.setBold(false);
  btnSearch->setFont(f);
  // An empty palette returns the button to the inherited colours.
  btnSearch->setPalette(QPalette());
  btnSearch->setText(UIText(STR_QF_Search));
  AddLog(AFormat, AArgs, AStyle);
}

void TQuickFileESFrame::RefreshTimerTick() {
  // Goes through 0 to 4 dots: "R", "R .", "R . ." and so on, then starts again with "R".
  FDotCount = (FDotCount + 1) % 5;
  btnSearch->setText(QStringLiteral("R") + QStringLiteral(" .").repeated(FDotCount));
}

void TQuickFileESFrame::ProcAM_CmdProgress(TMessage& AMsg) {
  const std::shared_ptr<TCmdProgress> prog = TCmdProgress::FromMsg(AMsg);
  if (!prog) return;
  // Progress of a file search is handled here; progress of other command types is taken as work on
  // the file index and drives the button and the log below.
  if (prog->CmdType == bctFileSearch) {
    switch (prog->Stage) {
      case csTotalBegin:
        // The list is emptied when the engine starts the command, not when it is sent, so the old
        // rows stay visible while the command waits.
        _ClearResult();
        return;
      case csSectionBegin:
        _LogFibTrust(*prog, true);
        return;
      case csDataProcessed:
      case csSectionEnd:
        return;
      case csTotalEnd:
      case csCanceled:
        // A cancelled search logs the rows that had arrived as well, with the warning style 2
        // instead of 3.
        AddLog(UIText(STR_QF_SearchFinished), {FModel->rowCount()}, prog->Stage == csTotalEnd ? 3 : 2);
        vstFileList->viewport()->update();
        if (prog->Progress == kBgStopFailed) prog->PromptCheckLog(UIText(STR_QF_SearchCanceled));
        return;
      default:
        qvExc::RaiseUnhandled(QStringLiteral("#1 prog.Stage = %s"), {TCmdProgress::StageCaption(prog->Stage)});
    }
    return;
  }
  // The user reads a volume by its mount path; the letter slots stay inside.
  const QString volume = prog->FibVolume.isEmpty() ? _VolumeNames(prog->ProgDesc) : prog->FibVolume;
  switch (prog->Stage) {
    case csTotalBegin:
      enter_refreshing(UIText(STR_QF_BeginRefresh) + _VolumeNames(prog->ProgDesc), {});
      return;
    case csSectionBegin:
      enter_refreshing(UIText(STR_QF_StartRefreshDrive), {volume});
      return;
    case csDataProcessed:
      enter_refreshing(UIText(STR_QF_RefreshRecords), {prog->ProgDesc, static_cast<double>(prog->Progress)});
      return;
    case csSectionEnd:
      enter_refreshing(UIText(STR_QF_DriveRefreshed), {volume, static_cast<double>(prog->Progress)});
      _LogFibTrust(*prog, false);
      return;
    case csTotalEnd:
      // The elapsed milliseconds are shown as seconds: 2500 becomes 2.5. This stage and the
      // cancelled one are where the refresh look of the button ends.
      exit_refreshing(UIText(STR_QF_FibRefreshed),
                      {_VolumeNames(prog->ProgDesc), static_cast<double>(prog->Progress), prog->ElapseMS / 1000.0}, 3);
      // The search that found an index still being built runs again on the built one.
      if (std::exchange(FReSearchWhenBuilt, false)) NeedReSearch();
      return;
    case csCanceled:
      exit_refreshing(UIText(STR_QF_TaskCanceled), {}, 2);
      if (prog->Progress == kBgStopFailed) prog->PromptCheckLog(UIText(STR_QF_RefreshCanceled));
      return;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("#2 prog.Stage = %s"), {TCmdProgress::StageCaption(prog->Stage)});
  }
}

QString TQuickFileESFrame::_VolumeNames(const QString& ALetters) {
  // The list a background read gave: the main thread never waits on a mount point.
  const std::vector<TVolumeInfo> vols = qvVolume::CachedVolumes();
  QStringList names;
  for (const QChar letter : ALetters) {
    // The fallback for a letter the cached list does not know. "CD" with C mounted at /home and D
    // unknown gives "/home, D:".
    QString name = QString(letter) + u':';
    for (const TVolumeInfo& v : vols)
      if (v.Letter.toUpper() == letter.toUpper()) name = v.MountPath;
    names << name;
  }
  return names.join(QStringLiteral(", "));
}

void TQuickFileESFrame::_LogFibTrust(const TCmdProgress& AProg, bool ASearch) {
  const QString volume = AProg.FibVolume;
  // Called at the start of a search section and at the end of a refreshed volume. The second call
  // logs only the not-followed state, as the other two concern a search's results.
  switch (TFibTrust(AProg.FibTrust)) {
    case TFibTrust::ftNotBuilt:
      if (!ASearch) return;
      AddLog(UIText(STR_QF_IndexBuilding), {volume}, 2);
      // Remembered until the refresh reports its total end, which clears the mark and searches
      // again.
      FReSearchWhenBuilt = true;
      return;
    case TFibTrust::ftBehind:
      if (ASearch) AddLog(UIText(STR_QF_IndexBehind), {volume}, 2);
      return;
    case TFibTrust::ftNotFollowed:
      if (ASearch) AddLog(UIText(STR_QF_IndexNotFollowed), {volume}, 2);
      // What to do about it, once.
      if (!FWatchAdviceGiven.contains(volume)) {
        FWatchAdviceGiven << volume;
        AddLog(UIText(STR_QF_RaiseWatches), {volume}, 2);
      }
      return;
    default:
      return;
  }
}

void TQuickFileESFrame::ProcAM_BgCmdRst(TMessage& AMsg) {
  // The message owns what it carries: whatever is not taken here is freed with it.
  if (AMsg.LParam.Value() == 0) {
    const std::shared_ptr<TCmdRstRec> rec = AMsg.WParam.Shared<TCmdRstRec>();
    // Records of an earlier command can still be on their way after a new one was sent; the id
    // keeps them out of the list.
    if (!rec || rec->GetXPart(TCmdRstRec::xpCmdId) != FLastCmdId) return;
    std::vector<std::unique_ptr<TCmdRstRec>> one;
    // The message shares its record with others, while the model needs one of its own, so it is
    // copied.
    one.push_back(std::make_unique<TCmdRstRec>(*rec));
    FModel->Append(std::move(one));
    return;
  }
  auto* list = AMsg.WParam.As<TqvList>();
  if (!list || list->Count() == 0) return;
  const auto* first = static_cast<const TCmdRstRec*>((*list)[0]);
  // The first record's id decides for the whole list.
  if (!first || first->GetXPart(TCmdRstRec::xpCmdId) != FLastCmdId) return;
  std::vector<std::unique_ptr<TCmdRstRec>> recs;
  // The items are taken out of the list together with their ownership; the model's pointers free
  // them from now on, and the list must not.
  for (void* item : list->DetachItemArray()) recs.emplace_back(static_cast<TCmdRstRec*>(item));
  FModel->Append(std::move(recs));
}

void TQuickFileESFrame::ProcAM_GoToRow(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  const TUniRowId uid(gm.PVS(QStringLiteral("DataUri")));
  // Two kinds of target are understood: a volume of this computer, which sets the folder, and a
  // search text, which sets the name. Others change no filter.
  if (uid.DBID == TUtilBM::CompGuid()) {
    // The row id is a volume's letter slot: the path becomes that volume's mount folder.
    TVolumeInfo vol;
    if (qvVolume::VolumeOfLetter(QChar(static_cast<char16_t>(uid.RowId)), vol)) edtPath->SetPath(vol.MountPath);
  } else if (uid.DBID == qvTypes::Create(QString::fromLatin1(kQuickFileSrchGuid))) {
    // The text is quoted before it goes into the name box, because the box's content is read as a
    // search command. Folder and type are emptied so that they do not narrow the search.
    cbbName->setEditText(qvTextDig::QuoteSrchDirChar(uid.Extra));
    edtPath->SetPath(QString());
    cbbFileType->setEditText(QString());
    // The same notification as Enter in the name box, so the text also enters the history.
    qvGenMsg::PostGenNotify(Handle(), kNotifyUpdateData, reinterpret_cast<qintptr>(cbbName));
  }
  if (gm.PVB(QStringLiteral("SetFocus"))) cbbName->setFocus();
}

void TQuickFileESFrame::ProcAM_LabelListChanged(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  TUniRowId entry(gm.PVS(QStringLiteral("DirOwner")));
  if (entry.DBID == DBID_CmntPath) {
    // A comment kept by path is translated into the file entry it stands for, since the rows are
    // known by their file entries. With another kind of owner, rows can be matched by the comment
    // id alone.
    qvExc::Verify(gNotebaseBM != nullptr, QStringLiteral("FMainDB is nil!"));
    entry = gNotebaseBM->CmntPathToFileEntry(entry);
  } else {
    entry = TUniRowId();
  }
  const QString cmntId = gm.PVS(QStringLiteral("CmntId"));
  const bool byEntry = !entry.IsEmpty(false);
  for (int r = 0; r < FModel->rowCount(); ++r) {
    // Fetched without completing: a label change must not read the details of the whole list from
    // the disk.
    TCmdRstRec* rec = FModel->Rec(r, false);
    bool match = rec->GetXPart(TCmdRstRec::xpCmntId) == cmntId;
    // A file that had no comment until now has no comment id in its row, so the entry itself is
    // compared as well.
    if (!match && byEntry) {
      const TUniRowId uri = rec->NodeUri();
      match = uri.DBID == entry.DBID && uri.RowId == entry.RowId;
    }
    if (!match) continue;
    TSqlDatabase* db = gNotebaseBM ? gNotebaseBM->Docbase() : nullptr;
    qvExc::Verify(db != nullptr, QStringLiteral("FMainDB is nil!"));
    const QString ids = gm.PVS(QStringLiteral("NewIdList"));
    bool unknown = false;
    // The comment id is stored too, so that the next change of this file is found by the first
    // comparison.
    rec->SetXPart(TCmdRstRec::xpCmntId, cmntId);
    rec->SetXPart(TCmdRstRec::xpLabelIds, ids);
    rec->SetXPart(TCmdRstRec::xpLabels, db->LabelIdToName(ids, unknown));
    FModel->RecChanged(rec);
    // The change concerns one file, so the search ends at its row.
    return;
  }
}

void TQuickFileESFrame::ProcAM_LabelAltered(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  QStringList altered = gm.PVS(QStringLiteral("LabelIds")).split(u',', Qt::SkipEmptyParts);
  for (QString& id : altered) id = id.trimmed();
  for (int r = 0; r < FModel->rowCount(); ++r) {
    TCmdRstRec* rec = FModel->Rec(r, false);
    if (!rec->IsComplSucc()) continue;
    // A row holds its label ids separated by semicolons and may have them at both ends too, while
    // the message uses commas: ";3;7;" becomes "3;7" and then the ids 3 and 7.
    QString ids = rec->GetXPart(TCmdRstRec::xpLabelIds);
    while (ids.startsWith(u';')) ids.remove(0, 1);
    while (ids.endsWith(u';')) ids.chop(1);
    const QStringList own = ids.split(u';', Qt::SkipEmptyParts);
    if (std::none_of(own.begin(), own.end(), [&](const QString& id) { return altered.contains(id.trimmed()); }))
      continue;
    // Only rows that carry one of the altered labels read their label texts again.
    rec->CompleteLabelInfo(true);
    FModel->RecChanged(rec);
  }
}

void TQuickFileESFrame::ProcAM_Ignored(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
}

void TQuickFileESFrame::ProcAM_FibCfgChanged(TMessage&) {}

namespace tlQuickFileESFrm {

void RegisterSheet() {
  // The node type used here is the one the constructor puts into FDocType.
  TToolSheetFrame::ToolSheetClasses()[ntQuickFile] = &TESFrame::ClassOf<TQuickFileESFrame>;
}

}  // namespace tlQuickFileESFrm

void TQuickFileESFrame::SelectFileTypes() {
  TFileTypeFormRec rec;
  rec.ExtList = cbbFileType->currentText();
  if (!TQuorvForm::FormDoModalOK<TFileTypeForm>(this, &rec)) return;
  cbbFileType->setEditText(rec.ExtList);
  // Needed because setting the text of the box starts no search by itself. A cancelled dialog has
  // already returned, with the box unchanged.
  NeedReSearch();
}

// ---------------------------------------------------------------------------
// Disk operations

void TQuickFileESFrame::_BuildFileOperMenu() {
  auto fileAction = [this](const QString& AName, int ATag) {
    auto* act = new TDynPropsAction(this);
    act->setObjectName(AName);
    act->SetDVV(kTag, ATag);
    connect(act, &QAction::triggered, this,
            [this, ATag] { qvExcBoundary::RunGuarded([this, ATag] { actCopyCutDelFileExecute(ATag); }); });
    return act;
  };
  // These actions come before the menu, whose entries below are made from them.
  actCopyFile = fileAction(QStringLiteral("actCopyFile"), kTagCopy);
  actCutFile = fileAction(QStringLiteral("actCutFile"), kTagCut);
  actDelFile = fileAction(QStringLiteral("actDelFile"), kTagDelete);

  ppmFileOper = new QMenu(vstFileList);
  ppmFileOper->setObjectName(QStringLiteral("ppmFileOper"));
  ppmFileOper->setToolTipsVisible(true);
  auto item = [this](QWidget* AMenu, const QString& AName, const std::function<void()>& AOnClick) {
    TDynPropsAction* i = qvTB2K::AddNewItem(
        AMenu, QString(), QString(), -1, [AOnClick](QObject*) { qvExcBoundary::RunGuarded(AOnClick); }, false,
        -1);
    i->setObjectName(AName);
    return i;
  };
  // Copy and cut run on a click and drop down their destinations.
  auto destinations = [this, &item](QAction* AAction, const QString& AName, int ATag, TDynPropsAction*& ATo,
                                    const QString& AToName, TDynPropsAction*& AHis, const QString& AHisName) {
    // The top entry runs the plain copy or cut, and its submenu holds the destinations. Nothing is
    // listed there yet, as aboutToShow fills it at each opening.
    TDynPropsAction* top = qvTB2K::AddNewItem(ppmFileOper, AAction, true, -1);
    top->setObjectName(AName);
    qvTB2K::MakeClickableSubmenu(top, ppmFileOper);
    QMenu* menu = top->menu();
    menu->setToolTipsVisible(true);
    ATo = item(menu, AToName, [this, ATag] { tbiCopyMoveFileToClick(ATag); });
    ATo->SetDVV(kTag, ATag);
    // This separator and the entry before it are the fixed part of the submenu; tbiCopyMoveToPopup
    // removes what follows, counting from index 2.
    AHis = qvTB2K::AddSepItem(menu);
    AHis->setObjectName(AHisName);
    const bool copy = ATag == kTagCopy;
    connect(menu, &QMenu::aboutToShow, this, [this, menu, copy] {
      qvExcBoundary::RunGuarded([this, menu, copy] { tbiCopyMoveToPopup(menu, copy); });
    });
    return top;
  };
  tbiCopy = destinations(actCopyFile, QStringLiteral("tbiCopy"), kTagCopy, tbiCopyTo,
                         QStringLiteral("tbiCopyTo"), tbsCopyHis, QStringLiteral("tbsCopyHis"));
  tbiCut = destinations(actCutFile, QStringLiteral("tbiCut"), kTagCut, tbiMoveTo, QStringLiteral("tbiMoveTo"),
                        tbsCutHis, QStringLiteral("tbsCutHis"));
  tbiDelete = qvTB2K::AddNewItem(ppmFileOper, actDelFile, false, -1);
  tbiDelete->setObjectName(QStringLiteral("tbiDelete"));
  tbiRename = item(ppmFileOper, QStringLiteral("tbiRename"), [this] { tbiRenameClick(); });
  tbsExport = qvTB2K::AddSepItem(ppmFileOper);
  tbsExport->setObjectName(QStringLiteral("tbsExport"));
  tbiExpSel = item(ppmFileOper, QStringLiteral("tbiExpSel"), [this] { _ExportFileList(true); });
  tbiExpAll = item(ppmFileOper, QStringLiteral("tbiExpAll"), [this] { _ExportFileList(false); });
  // The keys are the list's (with a focused row); the menu only shows them.
  tbiCopy->setShortcut(QKeySequence::Copy);
  tbiCut->setShortcut(QKeySequence::Cut);
  tbiDelete->setShortcut(QKeySequence(Qt::Key_Delete));
  for (QAction* a :
       {static_cast<QAction*>(tbiCopy), static_cast<QAction*>(tbiCut), static_cast<QAction*>(tbiDelete)})
    a->setShortcutContext(Qt::WidgetShortcut);
}

void TQuickFileESFrame::_PopupFileOperMenu(const QPoint& APos) {
  if (!vstFileList->currentIndex().isValid()) return;
  // Prepared first: when the selection holds no usable file, the menu must not appear.
  ppmFileOperPopup();
  ppmFileOper->popup(vstFileList->viewport()->mapToGlobal(APos));
}

void TQuickFileESFrame::ppmFileOperPopup() {
  // Nested entries are kept here, because the basic file commands should see the selection as the
  // user made it.
  const std::vector<TFileEntry> selected = _GetFileList(true, false);
  qvExc::VerifyBeep(!selected.empty());
  TUtilBM* util = TUtilBM::Instance();
  if (!util) return;
  QStringList paths;
  for (const TFileEntry& e : selected) paths << e.Path;
  const TCmdRstRec* focused = FocusedRec();
  const bool usable = focused && focused->IsComplSucc();
  util->AddBasicFileOperItem(ppmFileOper, tbiExpAll, usable ? focused->FullPath() : QString(),
                             usable && focused->IsFolder(), Handle(), paths);
}

// Returns records instead of indexes, as row numbers shift while rows are removed one after the
// other. Nothing is completed here.
std::vector<const TCmdRstRec*> TQuickFileESFrame::_SelectedRecs() const {
  QModelIndexList rows = vstFileList->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(),
            [](const QModelIndex& A, const QModelIndex& B) { return A.row() < B.row(); });
  std::vector<const TCmdRstRec*> recs;
  for (const QModelIndex& i : rows)
    if (const TCmdRstRec* rec = FModel->Rec(i.row(), false)) recs.push_back(rec);
  return recs;
}

std::vector<TQuickFileESFrame::TFileEntry> TQuickFileESFrame::_GetFileList(bool ASelectedOnly,
                                                                           bool ADropNested) const {
  std::vector<int> rows;
  if (ASelectedOnly) {
    for (const QModelIndex& i : vstFileList->selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
  } else {
    for (int r = 0; r < FModel->rowCount(); ++r) rows.push_back(r);
  }
  std::vector<TFileEntry> list;
  for (int r : rows) {
    const TCmdRstRec* rec = FModel->Rec(r, true);
    // Rows whose file details cannot be read are left out, so a selection can yield fewer entries
    // than rows, or none.
    if (rec && rec->IsComplSucc()) list.push_back({rec->FullPath(), rec->IsFolder()});
  }
  if (!ADropNested) return list;
  // Sorting by path puts a folder before its contents, so each entry meets the folders above it
  // among those already kept. "/data", "/data-x" and "/data/x" leave "/data" and "/data-x".
  std::sort(list.begin(), list.end(),
            [](const TFileEntry& A, const TFileEntry& B) { return A.Path < B.Path; });
  // "/data-x" sorts between "/data" and "/data/x": every kept entry is asked, not only the last.
  std::vector<TFileEntry> kept;
  for (TFileEntry& e : list) {
    const bool nested = std::any_of(kept.begin(), kept.end(), [&e](const TFileEntry& AKept) {
      return TCU::IsPathPrefix(AKept.Path, e.Path);
    });
    if (!nested) kept.push_back(std::move(e));
  }
  return kept;
}

void TQuickFileESFrame::_RemoveRecs(const std::vector<const TCmdRstRec*>& ARecs) {
  for (const TCmdRstRec* rec : ARecs) {
    // The record leaves the removal queue before it is freed; IdleHandler would otherwise be left
    // with a pointer to nothing.
    std::erase(FToDelNodes, rec);
    FModel->RemoveRec(rec);
  }
}

void TQuickFileESFrame::actCopyCutDelFileExecute(int ATag) {
  // Entries inside a selected folder are dropped, as the folder takes them along; handled again,
  // they would already be gone.
  const std::vector<TFileEntry> list = _GetFileList(true, true);
  qvExc::VerifyBeep(!list.empty());
  QStringList paths;
  for (const TFileEntry& e : list) paths << e.Path;
  switch (ATag) {
    case kTagCopy:
    case kTagCut:
      TDnDUtils::FilesToClipBoard(paths, ATag == kTagCopy);
      // Cut rows leave the list at once. The selected records are used, not the shortened path
      // list, so rows inside a cut folder leave too.
      if (ATag == kTagCut) _RemoveRecs(_SelectedRecs());
      return;
    case kTagDelete: {
      if (!qvExc::ConfirmYN(UIText(STR_QF_AskDelete))) return;
      QStringList trashed, failed;
      // Each path is tried on its own, so one failure does not stop the others; the failed ones
      // are reported together at the end.
      for (const QString& p : paths) (TCU::DelFileOrFolder(p, true, false) ? trashed : failed) << p;
      // Only the rows whose file went (alone or inside a trashed folder) leave the list.
      std::vector<const TCmdRstRec*> gone;
      for (const TCmdRstRec* rec : _SelectedRecs()) {
        const QString path = rec->FullPath();
        if (std::any_of(trashed.begin(), trashed.end(),
                        [&path](const QString& t) { return TCU::IsPathPrefix(t, path); }))
          gone.push_back(rec);
      }
      _RemoveRecs(gone);
      if (!failed.isEmpty())
        qvExc::ShowWarningMsg(UIText(STR_QF_TrashFailed), {failed.join(QStringLiteral("\r\n"))});
      return;
    }
    default:
      qvExc::RaiseUnhandled(QStringLiteral("actCopyCutDelFileExecute: Tag=%d"), {ATag});
  }
}

// Shortens before doubling the "&", so a pair cannot be cut apart. Up to 16 characters stay whole;
// "/home/user/projects/alpha" (25) becomes "/ho...ects/alpha", which is 16 again.
QString TQuickFileESFrame::CoMoToCaption(const QString& AFolder) {
  QString caption =
      AFolder.size() <= 16 ? AFolder : AFolder.left(3) + QStringLiteral("...") + AFolder.right(10);
  // A folder's "&" is shown, not taken for an accelerator.
  return caption.replace(u'&', QStringLiteral("&&"));
}

QStringList TQuickFileESFrame::_AxCoMoToHis(const QString& AFolder) {
  if (!gNotebaseBM) return {};
  const QString section = TNotebaseBM::FullIniSec(kHisSection, QStringLiteral("%m"));
  std::unique_ptr<TMemIniFileEx> ini = TNotebaseBM::AppIniFile();
  QStringList his;
  for (const QString& f :
       TNotebaseBM::IniReadString(ini.get(), section, kCoMoToHisKey, true).split(kHisDelimiter))
    if (!f.trimmed().isEmpty()) his << f.trimmed();
  // A stored list is outside input: it keeps no more entries than adding ever leaves.
  while (his.size() > kMaxCoMoHistory) his.removeLast();
  // With no folder given the call only reads the list, which is how the menu uses it. With one it
  // also moves that folder to the front and saves.
  if (AFolder.isEmpty()) return his;
  // Removed before it is put in front, so a folder used again changes its place instead of
  // appearing twice.
  his.removeIf([&AFolder](const QString& f) { return f.compare(AFolder, Qt::CaseInsensitive) == 0; });
  his.prepend(AFolder);
  while (his.size() > kMaxCoMoHistory) his.removeLast();
  TNotebaseBM::IniWriteString(ini.get(), section, kCoMoToHisKey, his.join(kHisDelimiter), true);
  ini->SafeUpdateFile();
  return his;
}

void TQuickFileESFrame::tbiCopyMoveToPopup(QMenu* AMenu, bool ACopy) {
  const QList<QAction*> items = AMenu->actions();
  // Works on the copy of the action list taken above, since removing actions changes the menu's
  // own list.
  for (qsizetype i = 2; i < items.size(); ++i) {
    AMenu->removeAction(items[i]);
    // Entries that belong to another parent are only taken out of the menu, not deleted.
    if (items[i]->parent() == AMenu) delete items[i];
  }
  // A tenth of the command's tag marks a history entry. tbiCopyMoveFileToClick then takes the
  // folder it is given, while the full tag makes it ask for one.
  const int tag = (ACopy ? kTagCopy : kTagCut) / 10;
  const QStringList his = _AxCoMoToHis();
  for (const QString& folder : his) {
    TDynPropsAction* entry = qvTB2K::AddNewItem(
        AMenu, CoMoToCaption(folder), folder, -1,
        [this](QObject* ASender) {
          auto* sender = static_cast<TDynPropsAction*>(ASender);
          // Both values are copied out of the entry before the command runs, so the command does
          // not depend on an action that the next opening of the menu deletes.
          const int t = sender->GetDVV(kTag).AsInteger();
          const QString caller = sender->GetDVV(kCaller).AsString();
          qvExcBoundary::RunGuarded([this, t, caller] { tbiCopyMoveFileToClick(t, caller); });
        },
        false, -1);
    entry->SetDVV(kTag, tag);
    entry->SetDVV(kCaller, folder);
  }
  if (his.isEmpty()) TNotebaseBM::AddNoDataItem(AMenu, false);
}

QString TQuickFileESFrame::get_new_fn(const QString& APath) const {
  // cleanPath removes the double slash that arises when the destination is the root: "/" and
  // "a.txt" give "/a.txt".
  return QDir::cleanPath(FLastFolder + u'/' + QFileInfo(APath).fileName());
}

// Returns true when the file is at its new place and false when it stays because something could
// not be copied; other failures throw. It is meant for files and links, as the source is removed
// with unlink.
bool TQuickFileESFrame::_MoveFile(const QString& AFrom, const QString& ATo, bool AReplace) {
  const int err =
      RenameProcSlot() ? RenameProcSlot()(AFrom, ATo, AReplace) : TCU::RenamePath(AFrom, ATo, AReplace);
  if (err == 0) return true;
  const QString info = QStringLiteral(" ") + AFrom + QStringLiteral(" -> ") + ATo;
  // EXDEV, the answer for a move between file systems, is the one error that is not final: a copy
  // can still do the work.
  if (err != EXDEV) qvExc::RaiseOsErrorCode(err, info);
  // Another file system: a copy, then the source goes, unless nothing was copied (a pipe,
  // a socket, a device).
  if (!AReplace && PathTaken(ATo)) qvExc::RaiseOsErrorCode(EEXIST, info);
  // The copy returns once it and its name are on the disk: only then may the source go,
  // or a power cut could leave the file in neither place.
  if (!TCU::CopyPath(AFrom, ATo).isEmpty()) return false;
  // Reached only after a complete copy. The source is removed for good, not put into the trash, as
  // its content is now at the target.
  if (::unlink(QFile::encodeName(AFrom).constData()) != 0) qvExc::RaiseOsError(QStringLiteral(" ") + AFrom);
  return true;
}

void TQuickFileESFrame::tbiCopyMoveFileToClick(int ATag, const QString& ACaller) {
  // Both forms of the tag mean a copy: the full one from the fixed entry, which asks for the
  // folder, and its tenth from a history entry, which brings the folder along.
  const bool copy = ATag == kTagCopy || ATag == kTagCopy / 10;
  if (ATag == kTagCopy || ATag == kTagCut) {
    QString folder;
    if (!TCU::SelectFolder(folder, FLastFolder, UIText(copy ? STR_QF_CopyFileTo : STR_QF_MoveFileTo))) return;
    FLastFolder = folder;
  } else {
    FLastFolder = ACaller;
  }
  if (!FLastFolder.isEmpty()) FLastFolder = QDir::cleanPath(FLastFolder);
  // A folder from the history may have been removed or unmounted since, so it is tested before the
  // entries are looked at.
  if (FLastFolder.isEmpty() || !QFileInfo(FLastFolder).isDir())
    throw EVerifyException(Format(UIText(STR_FileNotExists), {FLastFolder}));

  const std::vector<TFileEntry> list = _GetFileList(true, true);
  // A folder copied into its own tree would copy its copy again without end: refused
  // before anything is written, also when a link leads there.
  const QString destReal = QFileInfo(FLastFolder).canonicalFilePath();
  for (const TFileEntry& e : list)
    if (e.IsFolder && (TCU::IsPathPrefix(e.Path, FLastFolder) ||
                       TCU::IsPathPrefix(QFileInfo(e.Path).canonicalFilePath(), destReal)))
      throw EVerifyException(Format(UIText(STR_QF_IntoItself), {e.Path}));

  TDupPathResFormRec dup;
  // The first name already taken asks the user. With the answer marked for the following ones as
  // well, dup is used again without another question.
  bool asked = false;
  // Entries left where they are, in part or whole; a moved one keeps its row.
  QStringList kept;
  // Runs from the last path to the first, which is why kept is reversed before it is shown.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const TFileEntry& e = *it;
    QString target = get_new_fn(e.Path);
    bool replace = false;
    std::optional<bool> kind = e.IsFolder;
    // A link of that name, also one that leads nowhere, is an entry in the way.
    if (TCU::PathExists(target, kind) || IsLink(target)) {
      if (!asked || !dup.FellowThis) {
        dup.FullPath = target;
        if (DupResolverSlot())
          DupResolverSlot()(this, dup);
        else
          TQuorvForm::FormDoModal<TDupPathResForm>(this, &dup);
        asked = true;
      }
      switch (dup.MResult) {
        case TDupPathResForm::kAbort:
          return;
        case TDupPathResForm::kIgnore:
          continue;
        case TDupPathResForm::kOverride:
          replace = true;
          break;
        case TDupPathResForm::kRename: {
          QString base, ext;
          SplitName(QFileInfo(e.Path).fileName(), e.IsFolder, base, ext);
          // The "%s" marks where a distinguishing part may be put, before the extension: "a.txt"
          // copied to /dst gives the pattern "/dst/a%s.txt". A folder has no extension, so there
          // it comes at the end.
          target = TCU::GetUniqueFileName(
              QDir::cleanPath(FLastFolder + u'/' + base) + QStringLiteral("%s") + ext, e.IsFolder);
          break;
        }
        default:
          qvExc::RaiseUnhandled(QStringLiteral("MResult=%d"), {dup.MResult});
      }
    }
    // Names are compared exactly: on these file systems "A.txt" and "a.txt" are two files.
    // The target may still be the source itself, reached through a linked or mounted
    // folder or a hard link, or the file a source link leads to: putting the source over
    // it would lose it. Such an entry stays, and the user is told.
    if (target == e.Path || ReplacesItsSource(e.Path, target)) {
      kept << e.Path;
      continue;
    }
    // Overriding a folder that holds the source would mix the source into its own copy.
    if (e.IsFolder &&
        (TCU::IsPathPrefix(target, e.Path) ||
         TCU::IsPathPrefix(QFileInfo(target).canonicalFilePath(), QFileInfo(e.Path).canonicalFilePath())))
      throw EVerifyException(Format(UIText(STR_QF_IntoItself), {e.Path}));
    // After the checks and before the first change on the disk, so that a file held open elsewhere
    // can be released in time.
    TUtilBM::VerifyAndUnlockTarget(e.Path, e.IsFolder, Handle());
    if (copy) {
      // CopyPath returns what it could not copy. An entry copied in part is therefore reported,
      // though its other contents have arrived.
      if (!TCU::CopyPath(e.Path, target).isEmpty()) kept << e.Path;
    } else if (e.IsFolder) {
      // Within one file system a folder moves whole by a rename: nothing is copied, and
      // the original does not end in the trash. Across file systems, or into a folder
      // that "Override" keeps, it is copied and the source goes to the trash.
      int err = EXDEV;
      // With "Override" the rename is not tried and err keeps EXDEV, which leads straight to the
      // copy below.
      if (!replace)
        err = RenameProcSlot() ? RenameProcSlot()(e.Path, target, false)
                               : TCU::RenamePath(e.Path, target, false);
      if (err != 0 && err != EXDEV)
        qvExc::RaiseOsErrorCode(err, QStringLiteral(" ") + e.Path + QStringLiteral(" -> ") + target);
      if (err == EXDEV) {
        // A folder that cannot be read raises above; one holding a pipe, a socket or a
        // device is copied without it, so its source stays.
        if (!TCU::CopyPath(e.Path, target).isEmpty()) {
          kept << e.Path;
        } else if (!TCU::DelFileOrFolder(e.Path, true, false)) {
          qvExc::RaiseExc(QStringLiteral("%s: %s"), {e.Path, qvDesktopSvc::Desktop().LastError().Text});
        }
      }
    } else if (!_MoveFile(e.Path, target, replace)) {
      kept << e.Path;
    }
  }
  if (!copy) {
    std::vector<const TCmdRstRec*> gone;
    // Goes through the selected rows, not the shortened list, so rows inside a moved folder leave
    // with it, and rows inside a kept folder stay.
    for (const TCmdRstRec* rec : _SelectedRecs()) {
      const QString path = rec->FullPath();
      if (std::none_of(kept.begin(), kept.end(), [&path](const QString& k) { return TCU::IsPathPrefix(k, path); }))
        gone.push_back(rec);
    }
    _RemoveRecs(gone);
  }
  // Entered into the history at the end, so a folder that was refused or failed with an exception
  // is not offered again.
  _AxCoMoToHis(FLastFolder);
  if (!kept.isEmpty()) {
    std::reverse(kept.begin(), kept.end());
    qvExc::ShowWarningMsg(UIText(STR_QF_NotMoved), {kept.join(QStringLiteral("\r\n"))});
  }
}

void TQuickFileESFrame::tbiRenameClick() {
  const QModelIndex cur = vstFileList->currentIndex();
  qvExc::VerifyBeep(cur.isValid());
  // Opens the editor in the name column, whichever cell has the focus. Its commit comes back
  // through setData and OnRename to RenameRow.
  vstFileList->edit(FModel->index(cur.row(), TQuickFileModel::colName));
}

bool TQuickFileESFrame::RenameRow(TCmdRstRec* ARec, int AColumn, const QString& AText) {
  qvExc::Assert(ARec != nullptr, QStringLiteral("ARec is nil"));
  QString base, ext;
  SplitName(ARec->Title, ARec->IsFolder(), base, ext);
  QString typed = AText;
  QString name;
  if (AColumn == TQuickFileModel::colName) {
    // The name cell shows the title without its extension, so the old one is put back: "b" typed
    // for "a.txt" gives "b.txt".
    name = typed + ext;
  } else {
    while (typed.startsWith(u'.')) typed.remove(0, 1);
    while (typed.endsWith(u'.')) typed.chop(1);
    // Dots around the typed extension were removed: ".md." for "a.txt" gives "a.md". An empty
    // extension leaves the base alone, without a dot at its end.
    name = typed.isEmpty() ? base : base + u'.' + typed;
  }
  if (name.isEmpty()) throw EVerifyException(UIText(STR_QF_NameEmpty));
  // A name is one path element: "/" would make it a path, NUL ends it.
  for (QChar c : typed)
    if (c == u'/' || c.isNull()) throw EVerifyException(Format(UIText(STR_QF_InvalidChars), {QString(c)}));
  if (name == QStringLiteral(".") || name == QStringLiteral(".."))
    throw EVerifyException(Format(UIText(STR_QF_InvalidName), {name}));
  // An unchanged name ends here, before the file is unlocked or the disk is touched.
  if (name == ARec->Title) return false;

  const QString source = ARec->FullPath();
  const QString folder = ARec->GetXPart(TCmdRstRec::xpFolder);
  // The slash is added only where the folder does not end in one, so a file in "/" does not get
  // two.
  const QString target = folder.isEmpty() ? name : (folder.endsWith(u'/') ? folder : folder + u'/') + name;
  TUtilBM::VerifyAndUnlockTarget(source, ARec->IsFolder(), Handle());
  // An existing entry of the new name stops the rename, unless it is this very file (a
  // change of letter case on a file system that ignores case). Another name of the file
  // (a hard link) stops it as well: the system would rename nothing and report success.
  const bool sameFile = SameFile(source, target) && source.compare(target, Qt::CaseInsensitive) == 0 &&
                        !HasEntrySpelled(QFileInfo(target).path(), name);
  if (PathTaken(target) && !sameFile) throw EVerifyException(Format(UIText(STR_QF_FileExists), {target}));
  // The first attempt refuses to replace, so an entry created after the check above is not
  // overwritten but comes back as EEXIST. Replacing is tried only for a change of letter case of
  // this same file.
  int err = TCU::RenamePath(source, target, false);
  if (err == EEXIST && sameFile) err = TCU::RenamePath(source, target, true);
  if (err == EEXIST) throw EVerifyException(Format(UIText(STR_QF_FileExists), {target}));
  if (err != 0) {
    // Other system errors are shown here and return false, while the refusals above throw and are
    // shown by the guard in setData.
    qvExc::ShowWarningMsg(qvExc::OsErrorMessage(err));
    return false;
  }
  // Changed only after the disk rename succeeded, so the row does not show a name the file does
  // not have.
  ARec->Title = name;
  FModel->RecChanged(ARec);
  return true;
}

void TQuickFileESFrame::_ExportFileList(bool ASelectedOnly) {
  // Nested entries stay and the order is that of the list, as the export should show what the user
  // sees. Rows without readable details are missing.
  const std::vector<TFileEntry> list = _GetFileList(ASelectedOnly, false);
  qvExc::VerifyBeep(!list.empty());
  QString file = QStringLiteral("FileList_") +
                 qvDateTimeHelper::ToTimeStampStr(qvTypes::FromQDateTime(QDateTime::currentDateTime())) +
                 QStringLiteral(".txt");
  bool withMark = false;
  if (!TEditorBM::SelectSaveTextFile(file, withMark)) return;
  QByteArray text;
  // The mark asked for in the dialog is the UTF-8 byte order mark; the paths are written in UTF-8
  // either way, one on each line.
  if (withMark) text = QByteArrayLiteral("\xEF\xBB\xBF");
  for (const TFileEntry& e : list) text += e.Path.toUtf8() + '\n';
  // QSaveFile writes to a temporary file that takes the place of the target on commit, so a failed
  // export leaves an existing file as it was.
  QSaveFile out(file);
  if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !qvFsSync::Commit(out))
    throw EInOutError(out.errorString() + QStringLiteral(": ") + file, EIO);
}
