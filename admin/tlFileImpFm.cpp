/*
 * Matches the entries of a disk folder with the child nodes of a knowledge-tree node and imports
 * the chosen files as nodes. Each tree row owns one TMappingRec with a node half, a file half and
 * an import style. A load goes from _ReloadChild through _ReadLevel, which reads the nodes first
 * and then pairs disk entries with them. A run goes from _ImportFiles through _NormalizeMapTree,
 * which settles the styles, to _ImportBranch, which writes row by row. Paths are built from
 * FLoadedStFolder, the folder of the last full load, and FBusy keeps the window and its rows in
 * place during both.
 */
#include "tlFileImpFm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/tlKreeSO.h"
#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvMls.h"
#include "base/qvResGuard.h"
#include "bus/qvGSvc.h"
#include "bus/tlShellIntf.h"
#include "db/qvMemTable.h"
#include "db/qvMemTableEh.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLite3Req.h"
#include "system/qvCommUtils.h"
#include "system/qvDesktopSvc.h"
#include "tlEdtrBM.h"
#include "tlFileImpRun.h"
#include "tlFileListFm.h"
#include "tlFileTypeFm.h"
#include "tlKenNode.h"
#include "tlKenNodeX.h"
#include "tlMetaRS.h"
#include "tlNotebaseBM.h"
#include "tlPrvwFrm.h"
#include "tlSqlRepo.h"
#include "ui/qvDynProps.h"
#include "ui/qvProgDlg.h"
#include "ui/qvVirtualTrees.h"
#include "values/qvTextDig.h"
#include "values/qvXData.h"

namespace fs = std::filesystem;
using qvMls::UIText;

// ---------------------------------------------------------------------------
// Import styles and results

int TImportStyleHelper::NodeType(int AStyle) {
  // An importing style has the same code as the node type it produces, so it is returned as it
  // stands. "No import" and "delete" produce no node and give 0. Any other code raises, and for
  // that reason Caption and StyleOfValue also call this method just to validate a code.
  switch (AStyle) {
    case isRvf:
    case isMht:
    case isImage:
    case isBinary:
      return AStyle;
    case isUnknown:
    case isDelete:
      return 0;
    default:
      qvExc::RaiseExc(QStringLiteral("TImportStyleHelper.NodeType: %d"), {AStyle});
  }
}

QString TImportStyleHelper::Caption(int AStyle) {
  if (AStyle == isUnknown) return {};
  NodeType(AStyle);  // refuses codes that are no style
  return qvMls::Find(tlMetaRS::ImportStyleCaptions(), AStyle);
}

// A row that no run has handled yet shows an empty result cell. A code outside the three results
// raises instead of showing a wrong text.
QString TImportResultHelper::Caption(int AResult) {
  switch (AResult) {
    case irUnHandled:
      return {};
    case irSuccess:
      return UIText(STR_OperationSucceeded);
    case irFail:
      return UIText(STR_OperationFailed);
    default:
      qvExc::RaiseExc(QStringLiteral("Ord(Self)=%d"), {AResult});
  }
}

// ---------------------------------------------------------------------------
// The disk side

namespace {

// A file time as ms since 1970 in UTC, rounded down to the ms (as the stored time is).
std::int64_t ToUtcMS(fs::file_time_type AFileTime) {
  // The file clock may count from another epoch than the system clock, so the time is converted
  // before its count is taken as milliseconds since 1970.
  const auto sys = std::chrono::file_clock::to_sys(AFileTime);
  // Floor rounds towards the past also before 1970: -0.5 ms becomes -1, where a plain cast would
  // give 0.
  return std::chrono::floor<std::chrono::milliseconds>(sys.time_since_epoch()).count();
}

// Gives local time, for display. The UTC milliseconds are kept beside it in the entry, because a
// local time can occur twice when daylight saving ends.
TDateTime ToTDateTime(std::int64_t AUtcMS) {
  return qvTypes::FromQDateTime(QDateTime::fromMSecsSinceEpoch(AUtcMS).toLocalTime());
}

// The entry at APath as the import sees it; false for hidden names, special files and
// links to folders (a link to a file stands for the file). AErr gets the reason.
bool StatEntry(const fs::path& APath, TImpDirEntry& AEntry, std::error_code& AErr) {
  // The leading dot also covers "." and "..". Each refusal in this method sets AErr, even where
  // the file system reported no error, so that a caller can log a reason.
  const QString name = QString::fromStdString(APath.filename().string());
  if (name.startsWith(u'.')) {
    AErr = std::make_error_code(std::errc::no_such_file_or_directory);
    return false;
  }
  // symlink_status looks at the link itself and status at its target. Both are needed to tell a
  // real folder, which is accepted, from a link to a folder, which is refused. A link whose target
  // is gone fails here or at the test for folder or regular file below.
  const fs::file_status ls = fs::symlink_status(APath, AErr);
  if (AErr) return false;
  const fs::file_status st = fs::is_symlink(ls) ? fs::status(APath, AErr) : ls;
  if (AErr) return false;
  // A link to a folder is never followed: it may lead out of the start folder or back
  // into it (a loop the whole-tree read would follow for ever).
  if (fs::is_symlink(ls) && fs::is_directory(st)) {
    AErr = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return false;
  }
  if (!fs::is_directory(st) && !fs::is_regular_file(st)) {
    AErr = std::make_error_code(std::errc::no_such_file_or_directory);
    return false;
  }
  AEntry.IsFolder = fs::is_directory(st);
  AEntry.Name = name;
  // A folder gets size 0 because the result of file_size on a folder is left to the
  // implementation. For a link to a file, the size and the write time are those of the target. On
  // a failure from here on AEntry is already partly filled, so it may be used only after a true
  // result.
  AEntry.Size = AEntry.IsFolder ? 0 : static_cast<std::int64_t>(fs::file_size(APath, AErr));
  if (AErr) return false;
  const fs::file_time_type written = fs::last_write_time(APath, AErr);
  if (AErr) return false;
  AEntry.LastWriteUtcMS = ToUtcMS(written);
  AEntry.LastWriteTime = ToTDateTime(AEntry.LastWriteUtcMS);
  return true;
}

fs::path ToPath(const QString& AText) { return fs::path(AText.toStdString()); }

}  // namespace

namespace tlFileImpFm {

// Lists one folder level without descending. False means that the folder could not be opened or
// the listing broke off; AEntries then still holds, sorted, what was read before the error.
bool ReadFolder(const QString& AFolder, std::vector<TImpDirEntry>& AEntries) {
  AEntries.clear();
  std::error_code err;
  fs::directory_iterator it(ToPath(AFolder), fs::directory_options::none, err);
  if (err) return false;
  for (; it != fs::directory_iterator(); it.increment(err)) {
    if (err) break;
    TImpDirEntry e;
    // Each entry has its own error code: one unreadable or refused entry is left out, while an
    // error in err ends the whole listing.
    std::error_code one;
    if (StatEntry(it->path(), e, one)) AEntries.push_back(std::move(e));
  }
  // Sorted by name: which of "a.txt" and "A.txt" takes an existing node must not
  // depend on the order the file system happens to return.
  std::sort(AEntries.begin(), AEntries.end(),
            [](const TImpDirEntry& A, const TImpDirEntry& B) { return A.Name < B.Name; });
  return !err;
}

// The root already ends in the delimiter: "/" and "a" give "/a", "/data" and "a" give "/data/a".
QString JoinPath(const QString& AParent, const QString& AName) {
  if (AParent.endsWith(u'/')) return AParent + AName;
  return AParent + u'/' + AName;
}

}  // namespace tlFileImpFm

// ---------------------------------------------------------------------------
// TMappingRec

void TMappingRec::SetNodeInfo(const TSqlRequest& ARow) {
  // The numbers are column positions of the IMP_SelectSQL statement, and column 1 is not used
  // here. Whoever changes the column order of that statement must change this method with it. The
  // file half and the import style of the row stay untouched.
  NodeId = static_cast<std::int32_t>(ARow.FVI(0));
  NodeTitle = ARow.FVS(2);
  NodeType = static_cast<std::uint8_t>(ARow.FVI(3));
  IconIndex = static_cast<std::int32_t>(ARow.FVI(4));
  SibOrd = ARow.FVF(5);
  XData = TXtraData(ARow.FVS(6)).XData;
  BlobId = static_cast<std::int32_t>(ARow.FVI(7));
  BlobXData = TXtraData(ARow.FVS(8)).XData;
}

void TMappingRec::SetFileInfo(const TImpDirEntry& AEntry) {
  IsFolder = AEntry.IsFolder;
  FileName = AEntry.Name;
  FileSize = AEntry.Size;
  LastWriteTime = AEntry.LastWriteTime;
  LastWriteUtcMS = AEntry.LastWriteUtcMS;
}

// Takes over the file half alone. Node, style, result and error text of this row remain, so the
// caller has to settle the style afterwards with _ReconImpStyle.
void TMappingRec::SetFileInfo(const TMappingRec& AOther) {
  IsFolder = AOther.IsFolder;
  FileName = AOther.FileName;
  FileSize = AOther.FileSize;
  LastWriteTime = AOther.LastWriteTime;
  LastWriteUtcMS = AOther.LastWriteUtcMS;
}

// Reads the entry from disk. When that fails the row ends up without a file and the reason is
// logged; nothing is raised, so the caller goes on with an unpaired row.
void TMappingRec::SetFileInfo(const QString& AFullPath) {
  TImpDirEntry e;
  std::error_code err;
  if (!AFullPath.isEmpty() && StatEntry(ToPath(AFullPath), e, err)) {
    SetFileInfo(e);
    return;
  }
  // StatEntry leaves an error whenever it refuses, so err is still clear only for an empty path,
  // where StatEntry was not called.
  if (!err) err = std::make_error_code(std::errc::no_such_file_or_directory);
  logger().Warning(QStringLiteral("FindFirst fail: %s, Error Message: %s"),
                   {AFullPath, QString::fromStdString(err.message())});
  ClearFileInfo();
}

// The import style goes back to 0 together with the file data, since a style set for one file says
// nothing about a row that no longer has it. This also drops a delete mark.
void TMappingRec::ClearFileInfo() {
  IsFolder = false;
  FileName.clear();
  FileSize = 0;
  LastWriteTime = 0;
  LastWriteUtcMS = 0;
  NewImpStyle = 0;
}

// The text after the last dot, in the case it is written: "a.tar.GZ" gives "GZ". A name without a
// dot, or one ending in a dot, gives the empty text. Callers compare without regard to case or
// lower it first.
QString TMappingRec::Ext() const {
  const int dot = FileName.lastIndexOf(u'.');
  return dot < 0 ? QString() : FileName.mid(dot + 1);
}

// The style an earlier import stored in the node's extra data; 0 when there is no such entry or it
// is not a number.
int TMappingRec::OldImpStyle() const {
  return TXtraData::GetValue(XData, QStringLiteral("ImpStyle")).toInt();
}

// The type the node has after the run. An existing node without a style keeps its type; otherwise
// the style decides, so a row marked for deletion gives 0. _LoneNodePass relies on this before
// anything is written.
int TMappingRec::ResultNodeType() const {
  if (HasNode() && NewImpStyle == 0) return NodeType;
  return TImportStyleHelper::NodeType(NewImpStyle);
}

void TMappingRec::SetImportResult(TImportResult AResult, const QString& AErrMsg) {
  ImpRst = AResult;
  ErrMsg = AErrMsg;
}

int TMappingRec::CompareByNodeTitle(const TMappingRec* A, const TMappingRec* B) {
  qvExc::Assert(A && B, QStringLiteral("CompareByNodeTitle: a row is missing"));
  return A->NodeTitle.compare(B->NodeTitle, Qt::CaseInsensitive);
}

int TMappingRec::CompareByFileName(const TMappingRec* A, const TMappingRec* B) {
  qvExc::Assert(A && B, QStringLiteral("CompareByFileName: a row is missing"));
  return A->FileName.compare(B->FileName, Qt::CaseInsensitive);
}

// ---------------------------------------------------------------------------
// TMappingDelegate

TMappingDelegate::TMappingDelegate(TqvTreeView* ATree, QObject* AParent)
    : TqvEditLinkEh(AParent), FTree(ATree) {
  // Leaving a cell keeps what was chosen in it.
  AutoAcceptEditChange = true;
}

// The data slot of a tree node holds a pointer to the record, hence the double pointer. A row
// without a style is grey in all columns. A row marked for deletion is grey except for its style
// cell, which stays readable, and its title is struck out. Names of folders are bold.
void TMappingDelegate::ApplyRules(const QModelIndex& AIndex, QStyleOptionViewItem& AOption) const {
  TqvNode* node = FTree->Model().NodeOf(AIndex);
  if (!node || IsUltraRoot(node)) return;
  const auto* rec = *static_cast<TMappingRec* const*>(FTree->GetNodeData(node));
  if (!rec) return;
  const int col = AIndex.column();
  const QColor grey(Qt::gray);
  if (rec->NewImpStyle == isUnknown) {
    AOption.palette.setColor(QPalette::Text, grey);
  } else if (rec->NewImpStyle == isDelete) {
    if (col == TFileImportForm::mcNodeTitle) AOption.font.setStrikeOut(true);
    if (col != TFileImportForm::mcImportStyle) AOption.palette.setColor(QPalette::Text, grey);
  }
  if (col == TFileImportForm::mcFileName && rec->IsFolder) AOption.font.setBold(true);
}

void TMappingDelegate::initStyleOption(QStyleOptionViewItem* AOption, const QModelIndex& AIndex) const {
  // The base class fills the option first; called afterwards it could overwrite the colours and
  // fonts set by ApplyRules.
  TqvEditLinkEh::initStyleOption(AOption, AIndex);
  ApplyRules(AIndex, *AOption);
}

// ---------------------------------------------------------------------------
// TFileImportForm

namespace {

struct TColumnDef {
  const char16_t* Field;
  int Caption;
  int Width;
};
// Indexed by the mc... column numbers from 0 to mcCount - 1, so the entries must stay in the order
// of those columns and there must be one for each.
const TColumnDef kColumns[] = {
    {u"NodeTitle", STR_FI_ColNodeTitle, 200},     {u"FileName", STR_FI_ColFileName, 200},
    {u"ImportStyle", STR_FI_ColImportStyle, 150}, {u"FileSize", STR_FI_ColFileSize, 100},
    {u"DateTime", STR_FI_ColDate, 150},           {u"ImpRst", STR_FI_ColImpRst, 100},
    {u"ErrMsg", STR_FI_ColErrMsg, 200},
};

constexpr int kPreviewDelayMS = 100;

// Calls AProc for ATop and every row below it, in tree order, with an own stack: a deep
// folder tree never exhausts the call stack.
template <class F>
void ForEachInBranch(const TqvTreeModel& AModel, TqvNode* ATop, F&& AProc) {
  std::vector<TqvNode*> todo{ATop};
  while (!todo.empty()) {
    TqvNode* n = todo.back();
    todo.pop_back();
    AProc(n);
    // Pushed from last to first, so the first child is taken next: a top row with children a
    // (holding a1) and b is visited as top, a, a1, b. The children are looked up after AProc has
    // run on their parent, so AProc must not delete the row it is given.
    for (TqvNode* c = AModel.LastChild(n); c; c = AModel.PrevSibling(c)) todo.push_back(c);
  }
}

// The style code a cell editor left: a number, or a caption; empty is the empty entry.
int StyleOfValue(const QVariant& AValue) {
  // A number is taken as the code itself and a text is looked up among the captions, where the key
  // at the same index is the code. A text that is no caption raises, and so does a number that is
  // no style, before the row is changed.
  bool isCode = false;
  const int code = AValue.toInt(&isCode);
  if (isCode) {
    TImportStyleHelper::NodeType(code);  // refuses codes that are no style
    return code;
  }
  const QString text = AValue.toString();
  if (text.isEmpty()) return isUnknown;
  QStringList keys, picks;
  TFileImportForm::ImportStyleLists(keys, picks);
  const int at = picks.indexOf(text);
  qvExc::VerifyParam(at >= 0, QStringLiteral("vstMappingNewText"), QStringLiteral("AValue=%s"), {text});
  return keys[at].toInt();
}

// Maps the short level numbers used with _AddLog in this form: 1 error, 2 warning, 3 information,
// anything else a line without a level.
TqvLogLevel LevelOf(int ALevel) {
  switch (ALevel) {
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

}  // namespace

// Builds the controls and connects them, but sets no captions and loads no rows; FormCreate does
// that later. Until then there is no start row and no preview frame, which is why _UpdateCommands
// tests FStMapNode and the preview code tests FPrvwFrame.
TFileImportForm::TFileImportForm(QWidget* AOwner, void* P2, void* P3) : TQuorvForm(AOwner, P2, P3) {
  setObjectName(QStringLiteral("FileImportForm"));
  // Closing does not free the form by default, which leaves its lifetime to the code that made it.
  // ShowImportForm turns this on for its window, since nobody waits there to free it.
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto* top = new QVBoxLayout(this);

  // Filter panel.
  auto* filter = new QHBoxLayout();
  top->addLayout(filter);
  auto addLabel = [&](const QString& AName) {
    auto* l = new QLabel(this);
    l->setObjectName(AName);
    filter->addWidget(l);
    return l;
  };
  addLabel(QStringLiteral("lblStNode"));
  edtStNode = new QLineEdit(this);
  edtStNode->setObjectName(QStringLiteral("edtStNode"));
  filter->addWidget(edtStNode, 2);
  addLabel(QStringLiteral("lblStFolder"));
  edtStFolder = new QLineEdit(this);
  edtStFolder->setObjectName(QStringLiteral("edtStFolder"));
  filter->addWidget(edtStFolder, 2);
  btnStFolder = new QToolButton(this);
  btnStFolder->setText(QStringLiteral("..."));
  filter->addWidget(btnStFolder);
  addLabel(QStringLiteral("lblFileType"));
  cbbFileType = new QComboBox(this);
  cbbFileType->setObjectName(QStringLiteral("cbbFileType"));
  cbbFileType->setEditable(true);
  // Enter must not add the typed text to the list. The list is a history that btnLoadChildClick
  // keeps, with the latest filter on top.
  cbbFileType->setInsertPolicy(QComboBox::NoInsert);
  filter->addWidget(cbbFileType, 1);
  btnFileType = new QToolButton(this);
  btnFileType->setText(QStringLiteral("..."));
  filter->addWidget(btnFileType);
  btnLoadChild = new QPushButton(this);
  btnLoadChild->setObjectName(QStringLiteral("btnLoadChild"));
  filter->addWidget(btnLoadChild);

  // The mapping tree above the detail pages.
  nssDetail = new QSplitter(Qt::Vertical, this);
  nssDetail->setObjectName(QStringLiteral("nssDetail"));
  top->addWidget(nssDetail, 1);
  vstMapping = new TqvTreeView(nssDetail);
  vstMapping->setObjectName(QStringLiteral("vstMapping"));
  vstMapping->setSelectionBehavior(QAbstractItemView::SelectRows);
  vstMapping->setContextMenuPolicy(Qt::CustomContextMenu);
  // The tree is both the view the delegate reads its rows from and its Qt parent, so the delegate
  // is freed with the tree.
  FDelegate = new TMappingDelegate(vstMapping, vstMapping);
  vstMapping->setItemDelegate(FDelegate);
  vstMapping->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  pgcDetail = new QTabWidget(nssDetail);
  pgcDetail->setObjectName(QStringLiteral("pgcDetail"));
  shtLog = new QWidget(pgcDetail);
  auto* logLay = new QVBoxLayout(shtLog);
  logLay->setContentsMargins(0, 0, 0, 0);
  rvLog = new QTextEdit(shtLog);
  rvLog->setObjectName(QStringLiteral("rvLog"));
  rvLog->setReadOnly(true);
  rvLog->setLineWrapMode(QTextEdit::NoWrap);
  logLay->addWidget(rvLog);
  pgcDetail->addTab(shtLog, QString());
  shtPreview = new QWidget(pgcDetail);
  auto* prvLay = new QVBoxLayout(shtPreview);
  prvLay->setContentsMargins(0, 0, 0, 0);
  pgcDetail->addTab(shtPreview, QString());

  // Console.
  auto* console = new QHBoxLayout();
  top->addLayout(console);
  auto button = [this, console](const QString& AName) {
    auto* b = new QPushButton(this);
    b->setObjectName(AName);
    console->addWidget(b);
    return b;
  };
  btnClearLog = button(QStringLiteral("btnClearLog"));
  btnSaveLog = button(QStringLiteral("btnSaveLog"));
  console->addStretch(1);
  actImportAll = new TDynPropsAction(this);
  actImportAll->setObjectName(QStringLiteral("actImportAll"));
  btnImportAll = button(QStringLiteral("btnImportAll"));
  btnImportCur = button(QStringLiteral("btnImportCur"));
  btnClose = button(QStringLiteral("btnClose"));
  // Enter in the folder or type box must not press a button of the window.
  for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(false);

  // The popup of the mapping tree: styles by branch or by file type, reload, delete.
  ppmMap = new QMenu(this);
  ppmMap->setObjectName(QStringLiteral("ppmMap"));
  auto item = [this](const QString& AName, const QString& AOper = {}) {
    auto* a = new TDynPropsAction(ppmMap);
    a->setObjectName(AName);
    // The operation name is stored on the action itself. The three style commands share one
    // handler, tbiSetImpClick, which reads this property to tell them apart.
    if (!AOper.isEmpty()) a->SetDVV(QStringLiteral("Oper"), TVariant(AOper));
    return a;
  };
  ppmMap->addSection(QString())->setObjectName(QStringLiteral("sepCurTree"));
  tbiSetImpAll = item(QStringLiteral("tbiSetImpAll"), QStringLiteral("ALL"));
  tbiSetImpDef = item(QStringLiteral("tbiSetImpDef"), QStringLiteral("DEFAULT"));
  tbiSetNoImp = item(QStringLiteral("tbiSetNoImp"), QStringLiteral("NONE"));
  tbiLoadChild = item(QStringLiteral("tbiLoadChild"));
  tbiDelBr = item(QStringLiteral("tbiDelBr"));
  tbiDelBr->setShortcut(QKeySequence(Qt::Key_Delete));
  tbiDelBr->setShortcutContext(Qt::WidgetShortcut);
  ppmMap->addActions({tbiSetImpAll, tbiSetImpDef, tbiSetNoImp, tbiLoadChild, tbiDelBr});
  ppmMap->addSection(QString())->setObjectName(QStringLiteral("sepAllNodes"));
  tbiCloneImpStyle = item(QStringLiteral("tbiCloneImpStyle"));
  tbiDelSameType = item(QStringLiteral("tbiDelSameType"));
  ppmMap->addActions({tbiCloneImpStyle, tbiDelSameType});
  // The Delete shortcut belongs to the tree alone: it must not delete rows while the
  // focus is in the folder box or the log.
  vstMapping->addAction(tbiDelBr);

  // The command slots run inside RunGuarded because the handlers raise on purpose, for example
  // when no row is selected, and Qt does not support exceptions that leave a slot and pass through
  // its event loop.
  connect(btnStFolder, &QToolButton::clicked, this,
          [this] { qvExcBoundary::RunGuarded([this] { edtStFolderButtonClick(); }); });
  connect(btnFileType, &QToolButton::clicked, this,
          [this] { qvExcBoundary::RunGuarded([this] { cbbFileTypeButtonClick(); }); });
  connect(cbbFileType, &QComboBox::editTextChanged, this,
          [this] { qvExcBoundary::RunGuarded([this] { cbbFileTypeChange(); }); });
  connect(btnLoadChild, &QPushButton::clicked, this,
          [this] { qvExcBoundary::RunGuarded([this] { btnLoadChildClick(); }); });
  connect(btnClearLog, &QPushButton::clicked, this,
          [this] { qvExcBoundary::RunGuarded([this] { btnClearLogClick(); }); });
  connect(btnSaveLog, &QPushButton::clicked, this,
          [this] { qvExcBoundary::RunGuarded([this] { btnSaveLogClick(); }); });
  connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
  connect(btnImportAll, &QPushButton::clicked, actImportAll, &QAction::trigger);
  connect(actImportAll, &QAction::triggered, this,
          [this] { qvExcBoundary::RunGuarded([this] { actImportAllExecute(); }); });
  connect(btnImportCur, &QPushButton::clicked, this,
          [this] { qvExcBoundary::RunGuarded([this] { btnImportCurClick(); }); });
  // Showing the preview asks for a refresh; hiding it (another page, the detail pane
  // collapsed) clears it.
  auto previewShown = [this] {
    if (PreviewActive())
      NeedRefPreview();
    else if (FPrvwFrame)
      FPrvwFrame->ClearPreview();
  };
  connect(pgcDetail, &QTabWidget::currentChanged, this, [this, previewShown] {
    _ShowConsole();
    previewShown();
  });
  connect(nssDetail, &QSplitter::splitterMoved, this, previewShown);
  for (TDynPropsAction* a : {tbiSetImpAll, tbiSetImpDef, tbiSetNoImp})
    connect(a, &QAction::triggered, this,
            [this, a] { qvExcBoundary::RunGuarded([this, a] { tbiSetImpClick(a); }); });
  connect(tbiLoadChild, &QAction::triggered, this,
          [this] { qvExcBoundary::RunGuarded([this] { tbiLoadChildClick(); }); });
  connect(tbiDelBr, &QAction::triggered, this,
          [this] { qvExcBoundary::RunGuarded([this] { tbiDelBrClick(); }); });
  connect(tbiCloneImpStyle, &QAction::triggered, this,
          [this] { qvExcBoundary::RunGuarded([this] { tbiCloneImpStyleClick(); }); });
  connect(tbiDelSameType, &QAction::triggered, this,
          [this] { qvExcBoundary::RunGuarded([this] { tbiDelSameTypeClick(); }); });
  connect(ppmMap, &QMenu::aboutToShow, this, [this] { _UpdateCommands(); });
  connect(vstMapping, &QWidget::customContextMenuRequested, this, [this](const QPoint& APos) {
    const QModelIndex idx = vstMapping->indexAt(APos);
    if (idx.isValid()) vstMapping->setCurrentIndex(idx);  // right click selects
    ppmMap->popup(vstMapping->viewport()->mapToGlobal(APos));
  });
  // The timer ticks only while a preview request is open. NeedRefPreview starts it, and the tick
  // that finds the stamp at 0 stops it, so an idle window costs nothing.
  FIdleTimer.setInterval(50);
  connect(&FIdleTimer, &QTimer::timeout, this, [this] {
    qvExcBoundary::RunGuarded([this] { IdleHandler(TCU::TickCount64()); });
    if (FNeedRefPreview == 0) FIdleTimer.stop();
  });
  _InitMapping();
}

TFileImportForm::~TFileImportForm() {
  FIdleTimer.stop();
  // FormCreate can raise before it registers the form, for instance without an anchor, so only a
  // registration that took place is undone.
  if (FRegistered) qvGenMsg::UnregMsgTarget(QStringLiteral("FileImportForm"));
  // The rows go before the form's members they read.
  vstMapping->Model().Clear();
}

void TFileImportForm::_InitMapping() {
  TqvTreeModel& m = vstMapping->Model();
  // Each node carries one pointer to a TMappingRec, and the tree deletes the record when it drops
  // the node. Deleting rows or clearing the model therefore frees the records, and no pointer to
  // them may be kept beyond that. Code that adds a node has to put a new record into its slot
  // before the row is used.
  m.SetNodeDataSize(static_cast<int>(sizeof(TMappingRec*)), {},
                    [](void* AData) { delete *static_cast<TMappingRec**>(AData); });
  m.SetColumnCount(mcCount);
  for (int i = 0; i < mcCount; ++i) {
    vstMapping->Header().ColumnProps(i).SetDVV(QStringLiteral("FieldName"),
                                               TVariant(QString::fromUtf16(kColumns[i].Field)));
    vstMapping->setColumnWidth(i, kColumns[i].Width);
  }
  m.OnGetText = [this](TqvNode* ANode, int AColumn, QString& AText) { _GetText(ANode, AColumn, AText); };
  m.OnGetData = [this](TqvNode* ANode, int AColumn, int ARole, QVariant& AValue) {
    return _GetData(ANode, AColumn, ARole, AValue);
  };
  m.SetEditable(true);
  m.OnCanEdit = [this](TqvNode* ANode, int AColumn) { return vstMappingEditing(ANode, AColumn); };
  // A cell editor's typed value (the style combo's key) rather than its text (the
  // caption): the code is what the row keeps.
  m.OnNewText = [this](TqvNode* ANode, int AColumn, const QVariant& AValue) {
    const QVariant& typed = vstMapping->Model().EditValue();
    vstMappingNewText(ANode, AColumn, typed.isValid() ? typed : AValue);
  };
  FDelegate->OnGetEditType = [this](const QModelIndex& AIndex) { return vstMappingEditType(AIndex); };
  FDelegate->OnPrepareEditor = [this](TVtEditorBase& AEditor, const QModelIndex& AIndex) {
    vstMappingCreateEditor(AEditor, AIndex);
  };
  connect(vstMapping->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
    _UpdateCommands();
    if (PreviewActive()) NeedRefPreview();
  });
}

void TFileImportForm::FormCreate() {
  const auto* rec = static_cast<const TFileImportFormRec*>(Param2());
  qvExc::Verify(rec && rec->Anchor, UIText(STR_FI_AnchorNil));
  // The anchor is copied because the window is not modal and outlives the call that passed the
  // record. Nothing may read Param2 after this method.
  FAnchor = std::make_unique<TKenNodeRec>(*rec->Anchor);
  FAnchorPath = rec->AnchorPath;
  // Without a target in the record, the docbase and the node of the anchor are the target. Child
  // nodes are read from this docbase and imported into it.
  FTargetBM = rec->TargetBM ? rec->TargetBM : FAnchor->FOwnerDBBM.data();
  FTargetPrtId = rec->TargetBM ? rec->TargetPrtId : FAnchor->FNodeID;
  FPrvwFrame = new TPreviewFrame(shtPreview);
  shtPreview->layout()->addWidget(FPrvwFrame);
  FPrvwFrame->Config(this, false /*ADelFile*/);
  _Localize();
  // Makes the start row, which has to exist before the message below is handled: its handler
  // reloads from FStMapNode, and _ReloadChild does nothing for a null row.
  _InitStartingNode();
  qvGenMsg::RegMsgTarget(QStringLiteral("FileImportForm"), this);
  FRegistered = true;
  qvGenMsg::DeliverMsg(Handle(), AM_ReLoadChildren, 0, 0, true);
  _ShowConsole();
  _UpdateCommands();
}

void TFileImportForm::_Localize() {
  setWindowTitle(UIText(STR_FI_Caption));
  findChild<QLabel*>(QStringLiteral("lblStNode"))->setText(UIText(STR_FI_StartingNode));
  findChild<QLabel*>(QStringLiteral("lblStFolder"))->setText(UIText(STR_FI_StartingFolder));
  findChild<QLabel*>(QStringLiteral("lblFileType"))->setText(UIText(STR_FI_FileType));
  cbbFileType->lineEdit()->setPlaceholderText(UIText(STR_FI_FileTypeHint));
  btnLoadChild->setText(UIText(STR_FI_LoadAllFiles));
  for (int i = 0; i < mcCount; ++i) vstMapping->Model().SetColumnCaption(i, UIText(kColumns[i].Caption));
  // The two headings are reached by their position in the popup: 0 is the first heading, 1 to 5
  // are its commands and 6 is the second heading. A command added or moved in the constructor
  // shifts these numbers.
  const QList<QAction*> acts = ppmMap->actions();
  acts[0]->setText(UIText(STR_FI_CurrentTree) + u':');
  tbiSetImpAll->setText(UIText(STR_FI_ImportAll));
  tbiSetImpAll->setStatusTip(UIText(STR_FI_ImportAllHint));
  tbiSetImpDef->setText(UIText(STR_FI_DefImpStyle));
  tbiSetImpDef->setStatusTip(UIText(STR_FI_DefImpStyleHint));
  tbiSetNoImp->setText(UIText(STR_FI_NoImport));
  tbiSetNoImp->setStatusTip(UIText(STR_FI_NoImportHint));
  tbiLoadChild->setText(UIText(STR_FI_LoadSubFiles));
  tbiDelBr->setText(UIText(STR_DeleteNode));
  acts[6]->setText(UIText(STR_FI_AllNodes) + u':');
  tbiCloneImpStyle->setText(UIText(STR_FI_CloneImpStyle));
  tbiCloneImpStyle->setStatusTip(UIText(STR_FI_CloneImpStyleHint));
  tbiDelSameType->setText(UIText(STR_FI_DelSameType));
  pgcDetail->setTabText(0, UIText(STR_FI_Log));
  pgcDetail->setTabText(1, UIText(STR_FI_Preview));
  btnClearLog->setText(UIText(STR_FI_ClearLog));
  btnSaveLog->setText(UIText(STR_FI_SaveLog));
  actImportAll->setText(UIText(STR_FI_ImportAll));
  btnImportAll->setText(UIText(STR_FI_ImportAll));
  btnImportCur->setText(UIText(STR_FI_ImportCurBranch));
  btnClose->setText(UIText(STR_FI_Close));
}

TFileImportForm* TFileImportForm::ShowImportForm(QWidget* AOwner, TFileImportFormRec& ARec) {
  try {
    TFileImportForm* form = Create<TFileImportForm>(AOwner, &ARec);
    // Not a modal run: the caller goes on at once. Application modality keeps every other
    // window from input while the import window is open and gives them back when it closes;
    // a child window would be disabled along with a disabled owner.
    form->setWindowModality(Qt::ApplicationModal);
    form->setAttribute(Qt::WA_DeleteOnClose);  // a non-modal window frees itself when closed
    form->setWindowState(Qt::WindowMaximized);
    form->show();
    return form;
  } catch (...) {
    logger().Exc(std::current_exception());
    throw;
  }
}

void TFileImportForm::closeEvent(QCloseEvent* AEvent) {
  if (FBusy) {
    // A window that frees itself on close would be freed under the work at its next
    // event processing: the close is done when the work ends.
    FCloseAsked = true;
    AEvent->ignore();
    return;
  }
  TqvProgressDialog::CloseDialog();
  AEvent->accept();
}

void TFileImportForm::_GuardBusy(TqvGuard& AGuard) {
  // AGuard stays empty for nested work, so only the outermost caller unlocks the window.
  // _RemapNodeForFile depends on it: it runs up to three reloads, and the window must not open up
  // between them.
  if (FBusy) return;  // the outer work keeps the window busy
  FBusy = true;
  // Disabling the tree moves the focus out of it (a cell editor committing a name loses
  // it too): the tree takes it back when the work ends.
  const QWidget* focused = QApplication::focusWidget();
  const bool treeFocused = focused && (focused == vstMapping || vstMapping->isAncestorOf(focused));
  _LockInputs(true);
  AGuard.GuardFinally([] {},
                      [this, treeFocused] {
                        // The flag is cleared first because _LockInputs updates the commands,
                        // which read it. The focus comes after the unlocking, since a disabled
                        // widget cannot take it.
                        FBusy = false;
                        _LockInputs(false);
                        if (treeFocused) vstMapping->setFocus(Qt::OtherFocusReason);
                        if (!FCloseAsked) return;
                        FCloseAsked = false;
                        // After the command that ran the work has returned.
                        QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
                      });
}

void TFileImportForm::_LockInputs(bool ALock) {
  // Nothing may change the folder, the filter or the rows while they are read: the
  // mapping tree, its popup and its shortcuts go with the tree.
  for (QWidget* w : {static_cast<QWidget*>(edtStFolder), static_cast<QWidget*>(btnStFolder),
                     static_cast<QWidget*>(cbbFileType), static_cast<QWidget*>(btnFileType),
                     static_cast<QWidget*>(btnLoadChild), static_cast<QWidget*>(vstMapping),
                     static_cast<QWidget*>(btnClearLog), static_cast<QWidget*>(btnSaveLog),
                     static_cast<QWidget*>(btnClose)})
    w->setEnabled(!ALock);
  // The import buttons and the popup commands are missing from the list above because
  // _UpdateCommands switches them by FBusy. FBusy must therefore be set or cleared before this
  // method is called.
  _UpdateCommands();
}

// ---- Messages

void TFileImportForm::ProcAM_ReLoadChildren(TMessage&) { _ReloadChild(FStMapNode); }

void TFileImportForm::ProcAM_NeedPreview(TMessage&) { NeedRefPreview(); }

void TFileImportForm::NeedRefPreview() {
  // Each request overwrites the stamp of the one before, so the wait starts anew. When the user
  // walks quickly over several rows, only the row where the walk ends is opened.
  FNeedRefPreview = TCU::TickCount64();
  qvGenMsg::DeliverMsg(QStringLiteral("Application"), 0, 0, 0, true, 200);
  if (!FIdleTimer.isActive()) FIdleTimer.start();
}

bool TFileImportForm::IdleHandler(std::int64_t ANow) {
  if (!TCU::NeedToDo(FNeedRefPreview, kPreviewDelayMS, ANow)) return false;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TqvGuard g;
  // Override cursors are stacked for the whole application. The guard takes this one off even when
  // the preview raises; otherwise the wait cursor would stay in all windows.
  g.GuardFinally([] {}, [] { QApplication::restoreOverrideCursor(); });
  _RefreshPreview();
  return true;
}

// Opens the file of the current row as it is now, not as it was when the request was made. For a
// folder, a row without a file or no current row the path is empty, and the frame is told so as
// well.
void TFileImportForm::_RefreshPreview() {
  if (!FPrvwFrame) return;
  TqvNode* node = nullptr;
  TMappingRec* rec = nullptr;
  QString path;
  if (_HasFocNode(&node, &rec) && rec->HasFile() && !rec->IsFolder) path = FullName(node);
  FPrvwFrame->Open(path);
}

bool TFileImportForm::PreviewActive() const {
  if (pgcDetail->currentWidget() != shtPreview) return false;
  // The detail pane is collapsed when the splitter gives the tree all the room.
  const QList<int> sizes = nssDetail->sizes();
  return sizes.size() == 2 && sizes[1] > 0;
}

// ---- Rows

TMappingRec* TFileImportForm::_MappingRec(TqvNode* ANode) const {
  // Gives null for a null node and for the hidden root, so loops that climb through Parent can
  // test the result instead of the node. The record belongs to the tree.
  if (!ANode || IsUltraRoot(ANode)) return nullptr;
  return *static_cast<TMappingRec**>(vstMapping->GetNodeData(ANode));
}

// Both out parameters may be null. On a false result those that were given are set to null, so a
// caller never sees a row without its record.
bool TFileImportForm::_HasFocNode(TqvNode** ANode, TMappingRec** ARec) const {
  TqvNode* node = vstMapping->FocusedNode();
  TMappingRec* rec = _MappingRec(node);
  if (ANode) *ANode = rec ? node : nullptr;
  if (ARec) *ARec = rec;
  return rec != nullptr;
}

QString TFileImportForm::_CurPickedStFolder() const {
  QString s = edtStFolder->text().trimmed();
  // The root keeps its delimiter: trimmed of it, "/" would become no folder at all.
  while (s.size() > 1 && s.endsWith(u'/')) s.chop(1);
  return s;
}

QString TFileImportForm::FullName(TqvNode* ANode) const {
  // Climbs from the row to the start row and collects the names, deepest first, then joins them in
  // reverse. With "/data" loaded, b.txt in the row sub collects "b.txt", "sub" and gives
  // "/data/sub/b.txt". The start row itself gives the folder alone. A row on the way without a
  // file name has no place on disk, so the result is empty.
  QStringList parts;
  for (TqvNode* n = ANode; n && !IsUltraRoot(n); n = n->Parent) {
    if (n == FStMapNode) {
      // The rows were read from this folder: a folder typed since names other files.
      const QString& st = FLoadedStFolder;
      if (st.isEmpty()) return {};
      QString path = st;
      for (auto it = parts.crbegin(); it != parts.crend(); ++it) path = tlFileImpFm::JoinPath(path, *it);
      return path;
    }
    const TMappingRec* rec = _MappingRec(n);
    if (!rec || rec->FileName.isEmpty()) return {};
    parts << rec->FileName;
  }
  return {};  // not below the start row
}

// The folder that holds the row's entry; empty when the parent row has no path on disk. The start
// row is refused because its parent lies outside the loaded folder.
QString TFileImportForm::_ParentFolder(TqvNode* ANode) const {
  qvExc::Assert(ANode != nullptr, QStringLiteral("AMapNode is nil"));
  qvExc::Verify(ANode != FStMapNode, QStringLiteral("AMapNode can not be FStMapNode"));
  return FullName(ANode->Parent);
}

// ---- Loading

std::unique_ptr<TSqlRequest> TFileImportForm::_NodeSQL_Sel(TSqlDatabase& ADb, bool AByParent,
                                                           std::int64_t AValue) {
  // The column is one of two constants; the value is always bound.
  const QString col = AByParent ? QStringLiteral("FN_PNODEID") : QStringLiteral("FN_NODEID");
  // One statement text serves both a single node and the children of a node, so both deliver the
  // columns in the order that SetNodeInfo expects.
  auto req = ADb.Prepare(tlUtilBM::SqlRepoF(QStringLiteral("IMP_SelectSQL"), {col}));
  req->BindArray({AValue});
  return req;
}

void TFileImportForm::_InitStartingNode() {
  edtStNode->setText(FAnchorPath.isEmpty() ? FAnchor->FTitle : FAnchorPath);
  edtStNode->setReadOnly(true);
  TSqlDatabase* db = FAnchor->Docbase();
  qvExc::Verify(db != nullptr, QStringLiteral("FOwnerDBBM isnil"));
  auto req = _NodeSQL_Sel(*db, false, FAnchor->FNodeID);
  qvExc::VerifyExists(req->Step2(true), QStringLiteral("NodeId=%d"),
                      {static_cast<std::int64_t>(FAnchor->FNodeID)});
  TqvTreeModel& m = vstMapping->Model();
  m.Clear();
  FStMapNode = m.AddChild(nullptr);
  auto* rec = new TMappingRec();
  *static_cast<TMappingRec**>(m.GetNodeData(FStMapNode)) = rec;
  rec->SetNodeInfo(*req);
  // The start row stands for the start folder even when no folder is chosen yet. Without this mark
  // _ImportBranch would not go below it and "load sub files" would be disabled on it.
  rec->IsFolder = true;
  // The folder that an earlier full import stored in the anchor's extra data (see _ImportFiles);
  // empty for an anchor that has none.
  const QString stFolder = TXtraData::GetValue(rec->XData, QStringLiteral("StFolder"));
  edtStFolder->setText(stFolder);
  const QString picked = _CurPickedStFolder();
  // The last part of the path: "/home/docs" gives "docs". The root is kept whole because its last
  // part would be empty.
  rec->FileName = picked == QStringLiteral("/") ? picked : picked.section(u'/', -1);
}

// Rebuilds everything below ANode from the docbase and, with AReadDisk, from the folder. Styles
// and pairings the user set below it are lost. Rows below ANode are freed, so callers must not
// hold pointers to them. A cancel leaves the levels read so far in place.
void TFileImportForm::_ReloadChild(TqvNode* ANode, bool AReadDisk) {
  if (!ANode) return;
  TqvGuard busy;
  _GuardBusy(busy);
  // Only a load from the start row takes over the folder typed in the box. Reloading a lower
  // branch keeps the former one, so all rows still belong to the same folder.
  if (ANode == FStMapNode) FLoadedStFolder = _CurPickedStFolder();
  FFileCount = 0;
  TqvProgressDialog::ShowDialog(UIText(STR_FI_ProgCaption), UIText(STR_FI_BeginRead), 1000);
  // Declared after busy and therefore destroyed before it: the dialog is closed and the tree
  // updates again before the inputs are unlocked.
  TqvGuard g;
  g.GuardFinally([] {}, [] { TqvProgressDialog::CloseDialog(); });
  vstMapping->BeginUpdate();
  g.GuardFinally([] {}, [this] { vstMapping->EndUpdate(); });
  vstMapping->FullCollapse(ANode);
  vstMapping->Model().DeleteChildren(ANode, true);
  // The ids of ANode and of the nodes above it are entered first. If node 5 holds node 9 and a
  // damaged docbase lists 5 below 9 again, the second 5 gets a row but its children are not read,
  // so the loop below comes to an end.
  FSeenNodes.clear();
  for (TqvNode* n = ANode; n && !IsUltraRoot(n); n = n->Parent)
    if (const TMappingRec* r = _MappingRec(n); r->HasNode()) FSeenNodes.insert(r->NodeId);
  // Depth first with an own stack: a deep folder tree never exhausts the call stack.
  std::vector<TqvNode*> todo{ANode};
  while (!todo.empty() && !TqvProgressDialog::Cancelled()) {
    TqvNode* n = todo.back();
    todo.pop_back();
    _ReadLevel(n, AReadDisk);
    const TqvTreeModel& m = vstMapping->Model();
    for (TqvNode* c = m.LastChild(n); c; c = m.PrevSibling(c))
      if (m.HasChildren(c)) todo.push_back(c);
  }
  // The count covers the disk entries that passed the filter, folders included. Nodes of the
  // docbase are not counted.
  _AddLog(UIText(STR_FI_EntriesRead), {FFileCount}, 0);
  _AddCancelLog();
  _UpdateCommands();
}

// Fills one level: first a row for each child node, then the disk entries, which either join one
// of these rows or get a row of their own. The nodes must come first because the entries are
// matched against them. Rows that may have children are only marked here; _ReloadChild goes down
// to them.
void TFileImportForm::_ReadLevel(TqvNode* ANode, bool AReadDisk) {
  TqvTreeModel& m = vstMapping->Model();
  TMappingRec* rec = _MappingRec(ANode);
  std::vector<TqvNode*> candidates;
  if (rec->HasNode()) {
    // The children of the node: each row filled from the statement, marked when it has
    // children of its own (the whole tree is read at once, never on expansion).
    qvExc::Verify(FTargetBM && FTargetBM->Docbase(), QStringLiteral("FOwnerDBBM isnil"));
    TSqlDatabase& db = *FTargetBM->Docbase();
    auto req = _NodeSQL_Sel(db, true, rec->NodeId);
    auto has = db.Prepare(QStringLiteral(
        "select case when exists(select 1 from TB_KENNODE where FN_PNODEID=?) then 1  else 0  end"));
    std::vector<TqvNode*> rows;
    while (req->Step2(true)) {
      // The rows are filled while detached and attached in one step below, instead of the tree
      // being changed once for each record.
      TqvNode* n = m.NewDetached(ANode);
      auto* r = new TMappingRec();
      *static_cast<TMappingRec**>(m.GetNodeData(n)) = r;
      r->SetNodeInfo(*req);
      has->ResetBindStep2({static_cast<std::int64_t>(r->NodeId)}, 1, true);
      // A node met before on this load (a parent cycle of a damaged docbase) is not
      // descended into again.
      n->HasChildren = has->FVI(0) != 0 && FSeenNodes.insert(r->NodeId).second;
      rows.push_back(n);
    }
    if (!rows.empty()) m.AttachChildren(ANode, rows);
    // A separate list, because _MapNodeForFile removes the nodes it has paired while their rows
    // stay in the tree. The sort is stable and the first match wins, so nodes with equal titles
    // are used in the order of the statement.
    candidates = rows;
    std::stable_sort(candidates.begin(), candidates.end(), [this](TqvNode* A, TqvNode* B) {
      return TMappingRec::CompareByNodeTitle(_MappingRec(A), _MappingRec(B)) < 0;
    });
  }
  if (AReadDisk) {
    const QString path = FullName(ANode);
    // Only the start folder may itself be a link; below it links to folders are skipped.
    std::error_code err;
    const bool isDir =
        !path.isEmpty() && (ANode == FStMapNode ? fs::is_directory(ToPath(path), err)
                                                : fs::is_directory(fs::symlink_status(ToPath(path), err)));
    if (isDir) {
      std::vector<TImpDirEntry> entries;
      // The result is not needed: when the listing breaks off, the entries read until then are
      // still mapped.
      tlFileImpFm::ReadFolder(path, entries);
      for (const TImpDirEntry& e : entries) {
        if (TqvProgressDialog::Cancelled()) break;
        if (!_FilterFile(e)) continue;
        _MapNodeForFile(ANode, candidates, e);
        ++FFileCount;
        if (FFileCount % 10 == 0) TqvProgressDialog::StepProgress(UIText(STR_FI_Searching), {FFileCount}, 1);
      }
    } else {
      _AddLog(UIText(STR_FileNotExists), {path}, 2);
    }
  }
  // Sorted only now, when nodes and new entries of the level are both there.
  _SortChildren(ANode);
  // _FillMappingRec marks every folder as having children before it is read. A folder that turns
  // out empty, or has nothing the filter lets through, loses the mark here.
  if (m.ChildCount(ANode) == 0) m.SetHasChildren(ANode, false);
}

TqvNode* TFileImportForm::_MapNodeForFile(TqvNode* AParent, std::vector<TqvNode*>& ACandidates,
                                          const TImpDirEntry& AEntry) {
  TqvNode* hit = nullptr;
  // The exact title goes first, then the forms with "*" and "?" that _LoneNodePass and _ImpOneFile
  // give to set-aside nodes. With nodes "A.txt" and "?a.txt", the file a.txt is paired with
  // "A.txt", since case does not count.
  for (const QString& title : {AEntry.Name, u'*' + AEntry.Name, u'?' + AEntry.Name}) {
    const auto it = std::find_if(ACandidates.begin(), ACandidates.end(), [&](TqvNode* n) {
      return _MappingRec(n)->NodeTitle.compare(title, Qt::CaseInsensitive) == 0;
    });
    if (it != ACandidates.end()) {
      hit = *it;
      ACandidates.erase(it);  // each existing node takes one entry at most
      break;
    }
  }
  if (!hit) {
    TqvTreeModel& m = vstMapping->Model();
    hit = m.AddChild(AParent);
    *static_cast<TMappingRec**>(m.GetNodeData(hit)) = new TMappingRec();
  }
  _FillMappingRec(hit, AEntry);
  return hit;
}

void TFileImportForm::_FillMappingRec(TqvNode* ANode, const TImpDirEntry& AEntry) {
  TMappingRec* rec = _MappingRec(ANode);
  rec->SetFileInfo(AEntry);
  // The mark makes _ReloadChild visit the folder. It also matters for a paired node without child
  // nodes, whose folder may still hold files.
  if (rec->IsFolder) vstMapping->Model().SetHasChildren(ANode, true);
  _ReconImpStyle(*rec, rcDefault);
  vstMapping->Model().InvalidateNode(ANode);
}

// Folders pass whatever the filter says, as they may hold matching files further down. An empty
// list lets everything through. Otherwise the list must be in lower case and sorted for the binary
// search, as cbbFileTypeChange leaves it. It holds no empty entry, so a filter shuts out files
// without an extension.
bool TFileImportForm::_FilterFile(const TImpDirEntry& AEntry) const {
  if (AEntry.Name == QStringLiteral(".") || AEntry.Name == QStringLiteral("..")) return false;
  if (AEntry.IsFolder) return true;
  if (FExtList.isEmpty()) return true;
  const int dot = AEntry.Name.lastIndexOf(u'.');
  const QString ext = dot < 0 ? QString() : AEntry.Name.mid(dot + 1).toLower();
  return std::binary_search(FExtList.cbegin(), FExtList.cend(), ext);
}

int TFileImportForm::_DefImpStyle(const QString& AExt, int ADefault) {
  if (AExt.isEmpty()) return ADefault;
  // The table is read at the first question and kept for the life of the form, so later changes to
  // the file types do not show here. While it has no rows it is read again each time. An extension
  // that is not found, like an empty one, gives ADefault.
  if (!datExt || datExt->IsEmpty()) {
    TSqlDatabase* mainDB = gsvc.MainDB();  // "FMainDB is nil!" without a notebase
    datExt = qvMemTableEh::CreateMemTable(
        *mainDB,
        QStringLiteral("select FC_EXT,FN_ImpStyle from TB_FILETYPE where FN_ImpStyle > 0 order by FC_EXT"),
        false);
    datExt->SetSortOrder(QStringLiteral("FC_EXT"));
  }
  // TB_FILETYPE keeps its extensions in lower case: "IMG.JPG" must find "jpg".
  const TVariant v =
      datExt->Lookup(QStringLiteral("FC_EXT"), TVariant(AExt.toLower()), QStringLiteral("FN_ImpStyle"));
  const int style = v.IsNullOrEmpty() ? 0 : static_cast<int>(v.AsInt64());
  return style != 0 ? style : ADefault;
}

// Brings the style of a row into line with its file half. rcCheck only removes what the row cannot
// have, rcDefault starts over from the file type, and rcImport and rcImportDoc make sure that a
// row with a file is imported.
void TFileImportForm::_ReconImpStyle(TMappingRec& ARec, int AConstraint) {
  int style = ARec.NewImpStyle;
  if (!ARec.HasFile()) {
    // Without a file there is nothing to import, whatever the constraint; a delete mark stays,
    // because a node alone can be deleted.
    if (TImportStyleHelper::IsImporting(style)) style = 0;
  } else if (ARec.IsFolder) {
    switch (AConstraint) {
      case rcCheck:
        // A folder can only become a node of style isRvf, so a style such as isImage, for example
        // copied from a file, is taken back.
        if (style != 0 && style != isRvf && style != isDelete) style = 0;
        break;
      case rcDefault:
        style = 0;
        break;
      case rcImport:
      case rcImportDoc:
        style = isRvf;
        break;
      default:
        qvExc::RaiseExc(QStringLiteral("_ReconImpStyle #1, AConstraint=%d"), {AConstraint});
    }
  } else {
    switch (AConstraint) {
      case rcCheck:
        break;
      case rcDefault:
        style = _DefImpStyle(ARec.Ext(), 0);
        break;
      case rcImport:
      case rcImportDoc:
        // A style that already imports is kept. Otherwise the style of the node's earlier import
        // is used, then the default of the file type, and finally isBinary. A new file with an
        // extension unknown to TB_FILETYPE therefore becomes isBinary.
        if (!TImportStyleHelper::IsImporting(style)) {
          const int old = ARec.OldImpStyle();
          style = TImportStyleHelper::IsImporting(old) ? old : _DefImpStyle(ARec.Ext(), isBinary);
        }
        if (AConstraint == rcImportDoc &&
            !TKenNodeTypeHelper::CanHasChild(static_cast<TKenNodeType>(TImportStyleHelper::NodeType(style)),
                                             TNodeTypes{1, 2, 3, 10}))
          style = isBinary;
        break;
      default:
        qvExc::RaiseExc(QStringLiteral("_ReconImpStyle #2, AConstraint=%d"), {AConstraint});
    }
  }
  ARec.NewImpStyle = static_cast<std::uint8_t>(style);
}

// Rows with a node come before new entries and keep the sibling order of the docbase; title, file
// name and node id only settle equal orders, so the result does not depend on how the rows were
// read. New entries follow, folders first, then by name without regard to case.
int TFileImportForm::CompareRows(const TMappingRec& A, const TMappingRec& B) {
  if (A.HasNode() != B.HasNode()) return A.HasNode() ? -1 : 1;
  if (A.HasNode()) {
    if (A.SibOrd != B.SibOrd) return A.SibOrd < B.SibOrd ? -1 : 1;
    if (int c = A.NodeTitle.compare(B.NodeTitle); c != 0) return c;
    if (int c = A.FileName.compare(B.FileName); c != 0) return c;
    return A.NodeId < B.NodeId ? -1 : (A.NodeId > B.NodeId ? 1 : 0);
  }
  if (A.IsFolder != B.IsFolder) return A.IsFolder ? -1 : 1;
  return A.FileName.compare(B.FileName, Qt::CaseInsensitive);
}

void TFileImportForm::_SortChildren(TqvNode* ANode) {
  TqvTreeModel& m = vstMapping->Model();
  // A copy, because MoveNode changes the child list during the loop below.
  std::vector<TqvNode*> kids(ANode->Children.begin(), ANode->Children.end());
  std::stable_sort(kids.begin(), kids.end(), [this](TqvNode* A, TqvNode* B) {
    return CompareRows(*_MappingRec(A), *_MappingRec(B)) < 0;
  });
  // Works from the front: after step i the rows 0 to i are in their final places, and later moves
  // do not disturb them. A row already in place is not moved.
  for (int i = 0; i < static_cast<int>(kids.size()); ++i)
    if (kids[i]->Row != i) m.MoveNode(kids[i], ANode, i);
}

// ---- Display

void TFileImportForm::_GetText(TqvNode* ANode, int AColumn, QString& AText) {
  const TMappingRec* rec = _MappingRec(ANode);
  AText.clear();
  if (!rec) return;
  switch (AColumn) {
    case mcNodeTitle:
      // A row with a node shows its title. A new entry shows the "new node" text only when its
      // style will make one, so the column tells what the run is going to create.
      if (rec->HasNode())
        AText = rec->NodeTitle;
      else if (TImportStyleHelper::IsImporting(rec->NewImpStyle))
        AText = u'<' + UIText(STR_KT_NewNode) + u'>';
      break;
    case mcFileName:
      AText = rec->FileName;
      break;
    case mcImportStyle:
      AText = TImportStyleHelper::Caption(rec->NewImpStyle);
      break;
    case mcFileSize:
      if (rec->HasFile() && !rec->IsFolder) AText = TCU::GetSizeDesc(rec->FileSize);
      break;
    case mcDateTime:
      if (rec->HasFile() && !rec->IsFolder)
        AText = qvTypes::ToQDateTime(rec->LastWriteTime).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
      break;
    case mcImpRst:
      AText = TImportResultHelper::Caption(rec->ImpRst);
      break;
    case mcErrMsg:
      AText = rec->ErrMsg;
      break;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("TFileImportForm.vstMappingGetText"));
  }
}

bool TFileImportForm::_GetData(TqvNode* ANode, int AColumn, int ARole, QVariant& AValue) {
  const TMappingRec* rec = _MappingRec(ANode);
  if (!rec) return false;
  if (ARole == Qt::DecorationRole && AColumn == mcNodeTitle) {
    // An existing node shows its own icon and a new entry the default icon of the type it will
    // get. Without the notebase, or with an index outside the icon list, the method returns false
    // and the cell has no icon.
    int icon = -1;
    if (rec->HasNode())
      icon = rec->IconIndex;
    else if (rec->NewImpStyle != isUnknown && rec->NewImpStyle != isDelete)
      icon = TKenNodeTypeHelper::DefaultIconIndex(
          static_cast<TKenNodeType>(TImportStyleHelper::NodeType(rec->NewImpStyle)));
    if (icon < 0 || !gNotebaseBM) return false;
    const QList<QPixmap>& icons = gNotebaseBM->NodeIcons();
    if (icon >= icons.size()) return false;
    AValue = QIcon(icons[icon]);
    return true;
  }
  if (ARole == qvEditValueRole && AColumn == mcImportStyle) {
    AValue = QString::number(rec->NewImpStyle);  // the style combo's key
    return true;
  }
  if (ARole == Qt::ToolTipRole && (AColumn == mcNodeTitle || AColumn == mcFileName)) {
    AValue = AColumn == mcNodeTitle ? rec->NodeTitle : rec->FileName;
    return true;
  }
  return false;
}

void TFileImportForm::_UpdateCommands() {
  const bool hasRows = FStMapNode && vstMapping->Model().ChildCount(FStMapNode) > 0;
  TMappingRec* foc = nullptr;
  const bool hasFoc = _HasFocNode(nullptr, &foc);
  actImportAll->setEnabled(hasRows && !FBusy);
  btnImportAll->setEnabled(hasRows && !FBusy);
  // A branch can start only at a row that has a node already, because the files below are written
  // as children of that node. foc may be used here and below only behind hasFoc, as it is null
  // without a current row.
  btnImportCur->setEnabled(hasFoc && hasRows && foc->HasNode() && !FBusy);
  for (QAction* a : {tbiSetImpAll, tbiSetImpDef, tbiSetNoImp, tbiDelBr}) a->setEnabled(hasFoc && !FBusy);
  tbiLoadChild->setEnabled(hasFoc && foc->IsFolder && !FBusy);
  const bool typed = hasFoc && foc->HasFile() && !foc->IsFolder && !foc->Ext().isEmpty();
  tbiCloneImpStyle->setEnabled(typed && !FBusy);
  tbiDelSameType->setEnabled(typed && !FBusy);
}

void TFileImportForm::_ShowConsole() {
  const bool log = pgcDetail->currentWidget() == shtLog;
  btnClearLog->setVisible(log);
  btnSaveLog->setVisible(log);
}

// ---- Editing the mapping

bool TFileImportForm::vstMappingEditing(TqvNode* ANode, int AColumn) const {
  const TMappingRec* rec = _MappingRec(ANode);
  if (!rec || ANode == FStMapNode) return false;  // the anchor's row is never edited
  if (AColumn == mcImportStyle) return true;
  // The file name can be changed only on a row with a node: editing means choosing another file
  // for this node. A row without a node is nothing but its file, so there is nothing to pair.
  return AColumn == mcFileName && rec->HasNode();
}

void TFileImportForm::vstMappingNewText(TqvNode* ANode, int AColumn, const QVariant& AValue) {
  // The rule is checked again when the value arrives, so the start row cannot be changed on this
  // way either.
  if (!vstMappingEditing(ANode, AColumn)) return;
  TMappingRec* rec = _MappingRec(ANode);
  if (AColumn == mcImportStyle) {
    rec->NewImpStyle = static_cast<std::uint8_t>(StyleOfValue(AValue));
    vstMapping->Model().InvalidateNode(ANode);  // the whole row is painted by its style
  } else {
    _RemapNodeForFile(ANode, AValue.toString());
  }
  _UpdateCommands();
}

// The two lists run in parallel: the key at an index is the code of the caption at the same index.
// The style combo and StyleOfValue both rely on that. The first caption is empty and stands for
// "no import".
void TFileImportForm::ImportStyleLists(QStringList& AKeys, QStringList& APicks) {
  AKeys.clear();
  APicks.clear();
  for (int style : {isUnknown, isRvf, isMht, isImage, isBinary, isDelete}) {
    AKeys << QString::number(style);
    APicks << TImportStyleHelper::Caption(style);
  }
}

TVTEditType TFileImportForm::vstMappingEditType(const QModelIndex& AIndex) const {
  return AIndex.column() == mcImportStyle ? etComboEditor : etTextEditor;
}

void TFileImportForm::vstMappingCreateEditor(TVtEditorBase& AEditor, const QModelIndex& AIndex) {
  if (auto* combo = dynamic_cast<TVtComboBox*>(&AEditor)) {
    combo->setObjectName(QStringLiteral("edtImportStyle"));
    ImportStyleLists(combo->KeyItems, combo->Items);
    // Called after both lists are filled, since keys and captions are matched by position.
    combo->MapListsChanged();
    combo->setMaxVisibleItems(10);
  } else if (auto* edit = dynamic_cast<TVtTextEdit*>(&AEditor); edit && AIndex.column() == mcFileName) {
    // The name is picked from the list, never typed; Backspace clears it (unpairs).
    edit->setObjectName(QStringLiteral("edtFileName"));
    edit->setReadOnly(true);
    edit->ClearOnBackspace = true;
    edit->SetDropDown([this](TVtTextEdit& AEdit) { FileNameDropDown(AEdit); });
  }
}

void TFileImportForm::FileNameDropDown(TVtTextEdit& AEditor) {
  // The row being edited, wherever the focus is: its folder is the one listed.
  if (!AEditor.Index().isValid()) return;
  TqvNode* node = vstMapping->Model().NodeOf(AEditor.Index());
  if (!_MappingRec(node)) return;
  if (!FFileNameDDF) FFileNameDDF = new TFileListForm(this);
  // The popup answers later, when the cell editor may already be gone. The guarded pointer is null
  // then, and the choice is dropped.
  QPointer<TVtTextEdit> editor(&AEditor);
  FFileNameDDF->DropDown(
      &AEditor, _ParentFolder(node), AEditor.text(),
      [this](const TImpDirEntry& AEntry) { return _FilterFile(AEntry); },
      [editor](bool AAccepted, const QString& AFileName) {
        if (AAccepted && editor) editor->AcceptChoice(AFileName);
      });
}

// Pairs the node of this row with another file of the same folder, or with none. Say node 1 holds
// a.txt and node 2 holds b.txt. When b.txt is chosen for node 1, node 1 takes it, node 2 is left
// without a file and a.txt gets a new row of its own. This way no entry is lost and none is held
// by two rows.
void TFileImportForm::_RemapNodeForFile(TqvNode* ANode, const QString& AFileName) {
  TMappingRec* rec = _MappingRec(ANode);
  qvExc::Assert(rec != nullptr, QStringLiteral("AMapNode is nil"));
  qvExc::Verify(ANode != FStMapNode, QStringLiteral("AMapNode can not be FStMapNode"));
  // A name of the row's own folder: a path would pair the node with an entry elsewhere.
  qvExc::VerifyParam(
      !AFileName.contains(u'/') && AFileName != QStringLiteral(".") && AFileName != QStringLiteral(".."),
      QStringLiteral("_RemapNodeForFile"), QStringLiteral("AFileName=%s"), {AFileName});
  if (AFileName == rec->FileName) return;  // the row holds it already
  TqvTreeModel& m = vstMapping->Model();
  TqvNode* parent = ANode->Parent;  // the edited row's, whatever row has the focus now
  // The old file half is saved before it is overwritten; it is needed at the end for the new row.
  TMappingRec former;
  former.SetFileInfo(*rec);
  // The sibling row that holds the entry now. An empty name is no entry: it unpairs
  // the row (a lone node beside it holds no entry either).
  TqvNode* giver = nullptr;
  if (!AFileName.isEmpty())
    for (TqvNode* c = m.FirstChild(parent); c; c = m.NextSibling(c))
      if (_MappingRec(c)->FileName == AFileName) {
        giver = c;
        break;
      }

  // Held over the whole method, because the reloads below process events while the rows are only
  // half exchanged.
  TqvGuard busy;
  _GuardBusy(busy);
  vstMapping->BeginUpdate();
  TqvGuard g;
  g.GuardFinally([] {}, [this] { vstMapping->EndUpdate(); });
  if (AFileName.isEmpty()) {
    rec->ClearFileInfo();
  } else if (giver) {
    rec->SetFileInfo(*_MappingRec(giver));
  } else {
    // Not in the mapping (filtered out, or new on disk): read from the folder. A row
    // whose folder has no path gets no entry rather than one read elsewhere.
    const QString folder = _ParentFolder(ANode);
    rec->SetFileInfo(folder.isEmpty() ? QString() : tlFileImpFm::JoinPath(folder, AFileName));
  }
  // Choosing a file by hand counts as the wish to import it, so the row gets an importing style at
  // once. A row that was just unpaired falls back to no style.
  _ReconImpStyle(*rec, rcImport);
  // Only a folder has entries to read; below a file, or a row whose file half was
  // cleared, only the node's own children show.
  _ReloadChild(ANode, rec->IsFolder);
  m.InvalidateNode(ANode);
  if (giver) {
    // The giver is a sibling, so the reload of ANode, which frees only rows below it, has left it
    // alive. With a node it stays as a row without a file and shows just its child nodes. Without
    // one it consisted only of the entry it gave away, and it is deleted.
    TMappingRec* gave = _MappingRec(giver);
    if (gave->HasNode()) {
      gave->ClearFileInfo();
      _ReloadChild(giver, false);
      m.InvalidateNode(giver);
    } else {
      m.DeleteNode(giver);
    }
  }
  if (former.HasFile()) {
    // The former entry becomes a new row beside the edited one.
    TqvNode* n = m.AddChild(parent);
    auto* r = new TMappingRec();
    *static_cast<TMappingRec**>(m.GetNodeData(n)) = r;
    r->SetFileInfo(former);
    _ReconImpStyle(*r, rcDefault);
    // Only a folder has entries to read; a file row would only log itself as missing.
    if (r->IsFolder) {
      m.SetHasChildren(n, true);
      _ReloadChild(n);
    }
  }
  _SortChildren(parent);
  _UpdateCommands();
}

// ---- Popup commands of the mapping tree

void TFileImportForm::tbiSetImpClick(QObject* ASender) {
  // The position in this list is the operation number used in the switch below: 0 for ALL, 1 for
  // NONE, 2 for DEFAULT. An action without a known name gives -1 and is refused.
  static const QStringList kOpers{QStringLiteral("ALL"), QStringLiteral("NONE"), QStringLiteral("DEFAULT")};
  auto* action = qobject_cast<TDynPropsAction*>(ASender);
  const int imp =
      action ? static_cast<int>(kOpers.indexOf(action->GetDVV(QStringLiteral("Oper")).AsString())) : -1;
  if (imp < 0) qvExc::RaiseExc(QStringLiteral("Invalid Sender, imp = %d "), {imp});
  TqvNode* node = nullptr;
  qvExc::VerifyBeep(_HasFocNode(&node));
  vstMapping->BeginUpdate();
  TqvGuard g;
  g.GuardFinally([] {}, [this] { vstMapping->EndUpdate(); });  // repaints the subtree
  // The new style replaces the old one in the whole branch, also a style set by hand or a delete
  // mark. Only ALL keeps a file's style that already imports.
  ForEachInBranch(vstMapping->Model(), node, [this, imp](TqvNode* ANode) {
    TMappingRec* rec = _MappingRec(ANode);
    if (rec->HasNode() && !rec->HasFile()) return;  // a lone node keeps its style
    switch (imp) {
      case 0:
        _ReconImpStyle(*rec, rcImport);
        break;
      case 1:
        rec->NewImpStyle = isUnknown;
        break;
      default:
        _ReconImpStyle(*rec, rcDefault);
    }
  });
}

void TFileImportForm::tbiLoadChildClick() {
  TqvNode* node = nullptr;
  TMappingRec* rec = nullptr;
  qvExc::VerifyBeep(_HasFocNode(&node, &rec) && rec->IsFolder);
  _ReloadChild(node);
}

// Only marks the row; nothing is deleted before the run reaches it in _ImpOneFile, and until then
// another style takes the mark back. The rows below need no mark, because the run does not go
// below a row marked for deletion.
void TFileImportForm::tbiDelBrClick() {
  TqvNode* node = nullptr;
  TMappingRec* rec = nullptr;
  qvExc::VerifyBeep(_HasFocNode(&node, &rec));
  rec->NewImpStyle = isDelete;
  vstMapping->Model().InvalidateNode(node);
}

void TFileImportForm::tbiCloneImpStyleClick() {
  if (!qvExc::ConfirmYN(UIText(STR_FI_ConfirmCloneStyle))) return;
  _SetStyleOfSameType(-1);
}

void TFileImportForm::tbiDelSameTypeClick() {
  if (!qvExc::ConfirmYN(UIText(STR_FI_ConfirmDelSameType))) return;
  _SetStyleOfSameType(isDelete);
}

// Gives one style to all files that share the extension of the current row, in the whole mapping
// and not just in its branch. A negative AStyle stands for the style of the current row.
void TFileImportForm::_SetStyleOfSameType(int AStyle) {
  TMappingRec* foc = nullptr;
  qvExc::VerifyBeep(_HasFocNode(nullptr, &foc) && foc->HasFile() && !foc->IsFolder && !foc->Ext().isEmpty());
  const QString ext = foc->Ext();
  const std::uint8_t style = AStyle < 0 ? foc->NewImpStyle : static_cast<std::uint8_t>(AStyle);
  vstMapping->BeginUpdate();
  TqvGuard g;
  g.GuardFinally([] {}, [this] { vstMapping->EndUpdate(); });
  // Files only: a folder named like the type ("photos.jpg") is no file of that type,
  // and style 25 on it would delete its node with everything below.
  ForEachInBranch(vstMapping->Model(), FStMapNode, [&](TqvNode* ANode) {
    TMappingRec* rec = _MappingRec(ANode);
    if (ANode != FStMapNode && rec->HasFile() && !rec->IsFolder &&
        rec->Ext().compare(ext, Qt::CaseInsensitive) == 0)
      rec->NewImpStyle = style;
  });
}

// ---- Commands

void TFileImportForm::btnLoadChildClick() {
  const QString folder = _CurPickedStFolder();
  if (folder.isEmpty()) {
    edtStFolder->setFocus();
    qvExc::MsgBeep();
    // The beep and the focus on the empty box already tell the user what is needed, so the abort
    // carries no further explanation.
    throw EAbort(QStringLiteral("Operation aborted"));
  }
  qvExc::VerifyAbort(fs::is_directory(ToPath(folder)), UIText(STR_FI_DirNotExist) + QStringLiteral(": %s"),
                     {folder});
  TMappingRec* st = _MappingRec(FStMapNode);
  // The row's name is set here because a reload renews only what lies below the start row.
  st->FileName = folder == QStringLiteral("/") ? folder : folder.section(u'/', -1);
  _ReloadChild(FStMapNode);
  QString filter = cbbFileType->currentText().trimmed();
  while (filter.startsWith(u';')) filter.remove(0, 1);
  while (filter.endsWith(u';')) filter.chop(1);
  if (!filter.isEmpty()) {
    // Rearranging the list changes the text of the box for a moment. Without the blocker each
    // change would run cbbFileTypeChange and rebuild the filter. A filter already in the list is
    // taken out first, so it moves to the top instead of appearing twice.
    const QSignalBlocker block(cbbFileType);
    const int at = cbbFileType->findText(filter);
    if (at >= 0) cbbFileType->removeItem(at);
    cbbFileType->insertItem(0, filter);
    cbbFileType->setCurrentIndex(0);
  }
}

void TFileImportForm::edtStFolderButtonClick() {
  const QString start = _CurPickedStFolder();
  QString folder;
  // A cancelled dialog leaves the box as it was. A chosen folder is only entered; the rows stay
  // those of the loaded folder until the next load.
  if (qvDesktopSvc::Desktop().SelectFolder(folder, start, UIText(STR_FI_PickStFolder), false, {}))
    edtStFolder->setText(folder);
}

void TFileImportForm::cbbFileTypeButtonClick() {
  TFileTypeFormRec rec;
  rec.ExtList = cbbFileType->currentText();
  // Setting the text fires editTextChanged, so cbbFileTypeChange rebuilds the filter without being
  // called here.
  if (FormDoModalOK<TFileTypeForm>(this, &rec)) cbbFileType->setEditText(rec.ExtList);
}

// Turns the typed filter into the list that _FilterFile searches: ".JPG", "png" and "jpg" become
// "jpg", "png". The sort serves both the removal of duplicates, which only sees neighbours, and
// the binary search. Rows already loaded are not filtered again; the list takes effect at the next
// read.
void TFileImportForm::cbbFileTypeChange() {
  QStringList list;
  tlFileTypeFm::ExpandExtList(qvTextDig::zvNormalize(cbbFileType->currentText(), false), list);
  QStringList exts;
  for (const QString& e : list) {
    QString x = e.trimmed().toLower();
    if (x.startsWith(u'.')) x.remove(0, 1);
    if (!x.isEmpty()) exts << x;
  }
  std::sort(exts.begin(), exts.end());
  exts.erase(std::unique(exts.begin(), exts.end()), exts.end());
  FExtList = exts;
}

void TFileImportForm::btnClearLogClick() { TEditorBM::ClearLog(rvLog); }

void TFileImportForm::btnSaveLogClick() {
  TEditorBM* bm = EditorBM();
  qvExc::Verify(bm != nullptr, QStringLiteral("EditorBM is nil"));
  bm->SaveLog(rvLog, QStringLiteral("FileImpLog_"));
}

void TFileImportForm::_AddLog(const QString& AFormat, const TVarRecs& AArgs, int ALevel) {
  TEditorBM::AddLog(rvLog, AFormat, AArgs, LevelOf(ALevel));
}

// To be called while the progress dialog is still up, as its callers do, because it asks the
// dialog whether the user cancelled.
void TFileImportForm::_AddCancelLog() {
  if (TqvProgressDialog::Cancelled()) _AddLog(UIText(STR_FI_Cancelled), {}, 2);
}

// ---------------------------------------------------------------------------
// The import run

namespace {

// Node types that never hold children: the run does not descend below them.
bool HoldsNoChildren(int ANodeType) {
  return ANodeType == ntUnknown || ANodeType == ntFibAnch || ANodeType == ntFileAnch ||
         ANodeType == ntFolderAnch || ANodeType == ntNodeShortcut;
}

// The node types of imported documents. A type that CanHasChild accepts for this set can take
// imported files as children.
const TNodeTypes kDocTypes{ntDocRvf, ntDocMht, ntDocImg, ntDocBin};

}  // namespace

void TFileImportForm::actImportAllExecute() { _ImportFiles(FStMapNode); }

void TFileImportForm::btnImportCurClick() {
  TqvNode* node = nullptr;
  TMappingRec* rec = nullptr;
  qvExc::VerifyBeep(_HasFocNode(&node, &rec) && rec->HasNode());
  _ImportFiles(node);
}

// Runs in a fixed order: check the rights, lock the window, settle the styles, write the branch,
// then tidy up the mapping. Up to the end of _NormalizeMapTree only the rows have changed, so a
// cancel until then leaves the docbase as it was. Failures of single rows are counted and logged,
// and the run goes on.
void TFileImportForm::_ImportFiles(TqvNode* AStartNode) {
  qvExc::Assert(AStartNode != nullptr, QStringLiteral("AStartNode is nil"));
  qvExc::Verify(FTargetBM && FTargetBM->Docbase(), QStringLiteral("FOwnerDBBM isnil"));
  // A read-only kenbase refuses before anything changes.
  FTargetBM->CheckPriv(TDocbasePriv::dpAlter, true);
  // Busy from here on: the run processes events (the message below, the progress
  // dialog, the browser's wait) and must keep its window, rows and folder to the end.
  TqvGuard busy;
  _GuardBusy(busy);
  // The rows are the loaded folder's: the folder box shows the one that is imported.
  if (_CurPickedStFolder() != FLoadedStFolder) edtStFolder->setText(FLoadedStFolder);
  // The quick file finder lets go of a file it previews: the import may read any file.
  qvGenMsg::TryDeliverMsg(QStringLiteral("QuickFileESFrame"), AM_ClosePreview, 0, 0, true);
  QCoreApplication::processEvents();

  TEditorBM::ClearLog(rvLog);
  _AddLog(UIText(STR_FI_BeginImport), {}, 0);
  TqvProgressDialog::ShowDialog(UIText(STR_FI_ProgCaption), UIText(STR_FI_BeginImport), 1000);
  TqvGuard dlg;
  dlg.GuardFinally([] {}, [] { TqvProgressDialog::CloseDialog(); });
  if (!_NormalizeMapTree(AStartNode)) return;

  // _ConsistencyPass used the same counter for its progress, so it starts again for the rows that
  // are written.
  FImpCnt = 0;
  FImpErrCnt = 0;
  TqvProgressDialog::StepProgress(UIText(STR_FI_BeginImport), {}, 0);
  // The writer asks for default styles through this form and so shares its loaded table. An
  // extension without a default gives 0, not isBinary.
  FImpWriter = std::make_unique<TFileImpWriter>(
      *FTargetBM, [this](const QString& AExt) { return _DefImpStyle(AExt, 0); });
  vstMapping->BeginUpdate();
  {
    TqvGuard run;
    // Step 9 runs also when the run fails: the deleted rows leave the mapping and the
    // tree repaints.
    run.GuardFinally([] {},
                     [this] {
                       FImpWriter.reset();
                       TqvTreeModel& m = vstMapping->Model();
                       // Deleted rows leave the tree only now, because _ImportBranch walks from
                       // sibling to sibling and would lose its place. No listed row lies below
                       // another, since the run does not go below a deleted row, so none is freed
                       // twice.
                       for (TqvNode* n : FDelNodeList)
                         if (n != FStMapNode) m.DeleteNode(n);
                       FDelNodeList.clear();
                       vstMapping->EndUpdate();
                       _UpdateCommands();
                       _AddCancelLog();
                     });
    _ImportBranch(AStartNode);
    if (AStartNode == FStMapNode) {
      // The anchor remembers the folder of its last full import.
      TDocbaseBM* anchorBM = FAnchor->FOwnerDBBM ? FAnchor->FOwnerDBBM.data() : FTargetBM.data();
      const QString old = anchorBM->GetXData(FAnchor->FNodeID, {});
      QString xdata = old;
      TXtraData::SetValue(xdata, QStringLiteral("StFolder"), FLoadedStFolder);
      TXtraData::SetValue(xdata, QStringLiteral("AnchFile"), QString());
      TXtraData::SetValue(xdata, QStringLiteral("RefUri"), QString());
      // FLoadedStFolder is what the rows were read from, and storing it lets _InitStartingNode
      // offer the same folder next time.
      if (xdata != old) anchorBM->SetXData(FAnchor->FNodeID, {}, xdata);  // an unchanged run writes nothing
      _MappingRec(FStMapNode)->XData = xdata;
    }
    // The knowledge tree reloads the anchor's branch; it finds the node by identity.
    QPointer<QObject> tree;
    if (qvGenMsg::FindMsgTarget(QStringLiteral("KenTreeFrame"), tree)) {
      // Made only when the tree is there to receive it. Ownership goes along with the message
      // through release, so ref must not be used afterwards.
      auto ref = std::make_unique<TTreeNodeRef>();
      ref->UniRID = FAnchor->UniRID();
      TGenMessage::DonateGenMsg(QStringLiteral("KenTreeFrame"), AM_BranchChanged, {QStringLiteral("BrRoot")},
                                {static_cast<QObject*>(ref.release())}, true);
    }
  }
  if (FImpErrCnt < 1) {
    _AddLog(UIText(STR_OperationSucceeded), {}, 3);
    QApplication::beep();
  } else {
    _AddLog(UIText(STR_PromptCheckLog), {UIText(STR_FI_FinishedWithErr)}, 2);
  }
}

// Prepares the rows without touching the docbase. The second pass needs the final styles of the
// first, as it compares node titles only with files that will really be imported. False means
// cancelled.
bool TFileImportForm::_NormalizeMapTree(TqvNode* AStartNode) {
  vstMapping->BeginUpdate();
  TqvGuard g;
  g.GuardFinally([] {}, [this] { vstMapping->EndUpdate(); });
  _AddLog(UIText(STR_FI_AdjustStyle), {}, 0);
  TqvProgressDialog::StepProgress(UIText(STR_FI_AdjustStyle), {}, 0);
  _ConsistencyPass(AStartNode);
  // The first pass gives the start row an importing style as soon as something below it is
  // imported. It is reset before the second pass, which then judges the anchor by the type it
  // really has.
  _MappingRec(FStMapNode)->NewImpStyle = isUnknown;  // the anchor itself is never imported
  if (TqvProgressDialog::Cancelled()) {
    _AddCancelLog();
    return false;
  }
  ForEachInBranch(vstMapping->Model(), AStartNode, [this](TqvNode* ANode) { _LoneNodePass(ANode); });
  return true;
}

// Settles the children before their folder, because a folder depends on them. If only x.txt in a/b
// is to be imported, b becomes isRvf because of the file and a because of b. A folder marked for
// deletion is not entered. The result tells the parent whether this row is imported.
bool TFileImportForm::_ConsistencyPass(TqvNode* ANode) {
  TMappingRec* rec = _MappingRec(ANode);
  rec->SetImportResult(irUnHandled, {});
  _ReconImpStyle(*rec, rcCheck);
  if (rec->IsFolder && rec->NewImpStyle != isDelete) {
    bool any = false;
    const TqvTreeModel& m = vstMapping->Model();
    for (TqvNode* c = m.FirstChild(ANode); c && !TqvProgressDialog::Cancelled(); c = m.NextSibling(c)) {
      // The loop goes on after the first hit: each child still needs its old result cleared and
      // its own style checked.
      if (_ConsistencyPass(c)) any = true;
    }
    // A folder with imported content is imported itself, as a node that holds documents.
    if (any) _ReconImpStyle(*rec, rcImportDoc);
  }
  // Lets a cancel through now and then (the count is reset before the rows are written).
  if (++FImpCnt % 50 == 0) TqvProgressDialog::StepProgress();
  return TImportStyleHelper::IsImporting(rec->NewImpStyle);
}

void TFileImportForm::_LoneNodePass(TqvNode* ANode) {
  const TqvTreeModel& m = vstMapping->Model();
  const TMappingRec* rec = _MappingRec(ANode);
  if (m.ChildCount(ANode) == 0 ||
      !TKenNodeTypeHelper::CanHasChild(static_cast<TKenNodeType>(rec->ResultNodeType()), kDocTypes))
    return;
  std::vector<TMappingRec*> lone, files;
  for (TqvNode* c = m.FirstChild(ANode); c; c = m.NextSibling(c)) {
    // Lone are nodes without a file that stay in the tree. A title that begins with "?" was set
    // aside before and is left alone. The files are those this run will import.
    TMappingRec* r = _MappingRec(c);
    if (r->HasNode() && !r->HasFile() && r->NewImpStyle != isDelete && !r->NodeTitle.isEmpty() &&
        !r->NodeTitle.startsWith(u'?'))
      lone.push_back(r);
    if (r->HasFile() && TImportStyleHelper::IsImporting(r->NewImpStyle)) files.push_back(r);
  }
  if (lone.empty() || files.empty()) return;
  std::stable_sort(files.begin(), files.end(), [](const TMappingRec* A, const TMappingRec* B) {
    return TMappingRec::CompareByFileName(A, B) < 0;
  });
  // A lone node titled like a file that will be imported beside it is marked "*": the
  // run then renames it "?" plus the name, so the two are told apart.
  for (TMappingRec* r : lone) {
    // An earlier "*" is left out of the comparison and not doubled. A lone node "A.txt" beside the
    // file a.txt gets the title "*a.txt" in the row here, and _ImpOneFile writes it to the docbase
    // as "?a.txt".
    const QString title = r->NodeTitle.startsWith(u'*') ? r->NodeTitle.mid(1) : r->NodeTitle;
    for (const TMappingRec* f : files) {
      if (title.compare(f->FileName, Qt::CaseInsensitive) != 0) continue;
      r->NodeTitle = u'*' + f->FileName;
      // The renaming is done in the "no import" case of _ImpOneFile, so the row must have that
      // style to get there.
      r->NewImpStyle = isUnknown;
      break;
    }
  }
}

// Writes the row before its children, which need its node as their parent. False means only that
// the user cancelled and ends the whole run. A row that failed gives true: its children are
// skipped, but its siblings still get their turn.
bool TFileImportForm::_ImportBranch(TqvNode* ANode) {
  if (TqvProgressDialog::Cancelled()) return false;
  const bool goOn = _ImpOneFile(ANode);
  const TMappingRec* rec = _MappingRec(ANode);
  if (!goOn || HoldsNoChildren(rec->NodeType) || !rec->IsFolder) return true;
  // The new children need their sibling order before the first of them is written.
  _Calc_SibOrd(ANode);
  const TqvTreeModel& m = vstMapping->Model();
  for (TqvNode* c = m.FirstChild(ANode); c; c = m.NextSibling(c))
    if (!_ImportBranch(c)) return false;
  return true;
}

// Does what the style of one row asks for and returns whether the run may go on below it. An
// Exception is caught here and turned into the row's result, so one bad file does not end the run;
// anything else leaves through the guard of _ImportFiles.
bool TFileImportForm::_ImpOneFile(TqvNode* ANode) {
  TMappingRec* rec = _MappingRec(ANode);
  const QString path = FullName(ANode);
  bool goOn = false;
  bool queued = false;
  try {
    switch (rec->NewImpStyle) {
      case isUnknown:
        if (rec->HasNode() && rec->NodeTitle.startsWith(u'*')) {
          const QString title = u'?' + rec->NodeTitle.mid(1);
          FTargetBM->UpdateNodeFV(rec->NodeId, QStringLiteral("FC_TITLE"), TVariant(title));
          rec->NodeTitle = title;
        }
        rec->SetImportResult(irUnHandled, {});
        // A row that is not imported can still be passed through when it has a node, because its
        // children then have a parent to go to.
        goOn = rec->HasNode();
        break;
      case 1:
      case 2:
      case 3:
      case 4:
      case 5:
      case 6:
      case 7:
      case 8:
      case 9:
      case 10: {
        // Remembered before the writer runs, since a new row can have a node afterwards and could
        // no longer be told from an old one.
        const bool hadNode = rec->HasNode();
        const TMappingRec* parent = _MappingRec(ANode->Parent);
        qvExc::Assert(parent && parent->HasNode(), QStringLiteral("_ImpOneFile: the parent row has no node"));
        FImpWriter->_ImpOneFile_Import(*rec, parent->NodeId, path);
        // A node that was there before may have changed to a type that cannot hold documents. Its
        // former children cannot stay, and their rows leave the mapping so that the run does not
        // visit them.
        if (hadNode &&
            !TKenNodeTypeHelper::CanHasChild(static_cast<TKenNodeType>(rec->NodeType), kDocTypes)) {
          FTargetBM->DeleteNodeRow(rec->NodeId, true);
          vstMapping->Model().DeleteChildren(ANode, true);
        }
        rec->SetImportResult(irSuccess, {});
        goOn = true;
        break;
      }
      case isDelete:
        if (rec->HasNode()) FTargetBM->DeleteNodeRow(rec->NodeId, false);
        // Listed only after the docbase has deleted the node. If that fails, the row stays in the
        // mapping and shows the error.
        FDelNodeList.push_back(ANode);
        queued = true;
        break;
      default:
        qvExc::RaiseExc(QStringLiteral("_ImpOneFile: pmr.NewImpStyle=%d"),
                        {static_cast<int>(rec->NewImpStyle)});
    }
    _AddLog(QStringLiteral("_ImpOneFile sucesse: file=%s"), {path}, 3);
  } catch (const Exception& E) {
    ++FImpErrCnt;
    if (!queued) rec->SetImportResult(irFail, E.Message());
    logger().Exc(std::current_exception(), QStringLiteral("_ImpOneFile fail: file=%s"), {path});
    _AddLog(QStringLiteral("_ImpOneFile fail: file=%s"), {path}, 2);
    goOn = false;
  }
  // Counts each row handled, also those that failed or had nothing to do, so the number shown can
  // be higher than that of the imported files.
  ++FImpCnt;
  if (FImpCnt % 5 == 0) TqvProgressDialog::StepProgress(UIText(STR_FI_ImportedCnt), {FImpCnt}, 1);
  return goOn;
}

void TFileImportForm::_Calc_SibOrd(TqvNode* AFolder) {
  // The rows that will exist after the import, in their order in the mapping.
  std::vector<TMappingRec*> rows;
  const TqvTreeModel& m = vstMapping->Model();
  for (TqvNode* c = m.FirstChild(AFolder); c; c = m.NextSibling(c)) {
    TMappingRec* r = _MappingRec(c);
    // A row with a node counts unless it is marked for deletion; a row without one counts only if
    // it is going to be imported. The orders are thus spaced among the rows that remain.
    if (r->HasNode() ? r->NewImpStyle != isDelete : TImportStyleHelper::IsImporting(r->NewImpStyle))
      rows.push_back(r);
  }
  // Each run of new rows takes orders between its neighbours; existing nodes keep theirs.
  for (std::size_t i = 0; i < rows.size();) {
    if (rows[i]->HasNode()) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < rows.size() && !rows[end]->HasNode()) ++end;
    // The row before a run of new rows is a node, as each run extends to the next node. With
    // orders 1 and 2 around two new rows, both take values between 1 and 2. At either end of the
    // folder the bound stays unset. Nodes sort first, so a run usually has only a lower bound; a
    // new row can stand before a node when an earlier run failed on it but imported the next one.
    std::optional<double> low, high;
    if (i > 0) low = rows[i - 1]->SibOrd;
    if (end < rows.size()) high = rows[end]->SibOrd;
    TKreeSibOrd so;
    // Init gets the exact length of the run, and Next is called once for each of its rows.
    so.Init(low, high, static_cast<std::int32_t>(end - i), true /*AscOrder*/);
    for (; i < end; ++i) rows[i]->SibOrd = so.Next();
  }
}
