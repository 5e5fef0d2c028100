/*
 * Finds files stored more than once, within one docbase or across all those offered, and previews
 * the focused one. A search calls _Collect for each chosen docbase, then passes the joint list to
 * _Group, which sorts it and hangs each run of equal files under a numbered head node. From then
 * on the tree nodes own the records, and display, go-to and preview reach them through InfoOf. A
 * change of row merely notes the time of a preview request; a short timer calls IdleHandler, which
 * writes the content to a temporary file and opens it once the request is due.
 */
#include "tlFindDupESFrm.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvMls.h"
#include "base/qvResGuard.h"
#include "bus/qvGenMsg.h"
#include "bus/tlShellIntf.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLite3Req.h"
#include "stores/qvBlobRW.h"
#include "system/qvCommUtils.h"
#include "tlMetaRS.h"
#include "tlNotebaseBM.h"
#include "tlSqlRepo.h"
#include "tlToolSheetFrm.h"
#include "tlUniRowId.h"
#include "ui/qvVirtualTrees.h"

using qvMls::UIText;

// ---------------------------------------------------------------------------
// TDupFileInfo

std::int32_t TDupFileInfo::NextGroupId(bool AReset) {
  // The counter is static and so shared by all sheets. _Group resets it before numbering, and the
  // first call after a reset returns 1, so the heads of each search start at #1.
  static std::int32_t counter = 0;
  if (AReset) return counter = 0;
  return ++counter;
}

// Must order by the same two fields that SameContent compares. _Group looks at neighbours only, so
// equal files that the sort left apart would not be found.
bool TDupFileInfo::CompareItemByCRC(const TDupFileInfo& A, const TDupFileInfo& B) {
  if (A.FileCRC32 != B.FileCRC32) return A.FileCRC32 < B.FileCRC32;
  return A.OrigFileSize < B.OrigFileSize;
}

// Files count as equal when checksum and size both agree; their bytes are not compared.
bool TDupFileInfo::SameContent(const TDupFileInfo& A, const TDupFileInfo& B) {
  return A.FileCRC32 == B.FileCRC32 && A.OrigFileSize == B.OrigFileSize;
}

void TDupFileInfo::SaveBlobToFile(const QString& AFileName) const {
  qvExc::VerifyEmpty(gNotebaseBM != nullptr, QStringLiteral("gNotebaseBM"));
  TDocbaseBM* bm = gNotebaseBM->PrepDocbase(DBID, true);
  // An attachment is stored under its own AttId, while a file that is the body of a node has to be
  // looked up by the node's id. An id of 0 stops the method before a file is written.
  const TRowId blob = IsAttachment() ? AttId : bm->GetBodyBlobId(NodeId);
  qvExc::VerifyBeep(blob != 0);
  qvBlobRW::BlobToFile(*bm->Docbase(), blob, AFileName, QByteArray(), nullptr, upmBoth);
}

// ---------------------------------------------------------------------------
// TFindDupESFrame

const QString& TFindDupESFrame::AllDocbasesKey() {
  // The entry for all docbases needs a key of its own, because btnSearchClick takes an empty key
  // as no selection and searches nothing.
  static const QString key = QStringLiteral("{9747D452-CCD5-4654-8D04-71D4C4BFE3D6}");
  return key;
}

TFindDupESFrame::TFindDupESFrame(QWidget* AOwner) : TESFrame(AOwner) {
  FDocType = ntFindDupFile;
  setObjectName(QStringLiteral("FindDupESFrame"));
  setProperty("HelpContext", kHelpContext);
  // This call has to come first: _Localize and _FillScope write to the widgets it creates, and
  // _UpdateActions uses actGoto.
  _BuildControls();
  _Localize();
  _FillScope();
  // The timer runs only while a request is open. Its handler stops it once the noted time is back
  // to 0, and NeedRefPreview starts it again.
  FIdleTimer.setInterval(50);
  connect(&FIdleTimer, &QTimer::timeout, this, [this] {
    qvExcBoundary::RunGuarded([this] { IdleHandler(TCU::TickCount64()); });
    if (FNeedRefPreview == 0) FIdleTimer.stop();
  });
  _UpdateActions();
}

TFindDupESFrame::~TFindDupESFrame() {
  FIdleTimer.stop();
  // The preview files hold decrypted content: none outlives the sheet.
  _ClearPreview();
  // Clearing the nodes frees their records through the delete callback set in _BuildControls.
  vstDupFiles->Model().Clear();
}

void TFindDupESFrame::_BuildControls() {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(2);

  auto* top = new QHBoxLayout;
  top->setContentsMargins(4, 4, 4, 0);
  lblDocbase = new QLabel(this);
  cbbDocbase = new QComboBox(this);
  cbbDocbase->setObjectName(QStringLiteral("cbbDocbase"));
  cbbDocbase->setMinimumWidth(200);
  lblDocbase->setBuddy(cbbDocbase);
  btnSearch = new QPushButton(this);
  btnSearch->setObjectName(QStringLiteral("btnSearch"));
  top->addWidget(lblDocbase);
  top->addWidget(cbbDocbase);
  top->addWidget(btnSearch);
  top->addStretch(1);
  lay->addLayout(top);

  nssPrvwFrame = new QSplitter(Qt::Vertical, this);
  nssPrvwFrame->setObjectName(QStringLiteral("nssPrvwFrame"));
  vstDupFiles = new TqvTreeView(nssPrvwFrame);
  vstDupFiles->setObjectName(QStringLiteral("vstDupFiles"));
  vstDupFiles->setSelectionMode(QAbstractItemView::SingleSelection);
  vstDupFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  vstDupFiles->setExpandsOnDoubleClick(false);
  vstDupFiles->setContextMenuPolicy(Qt::CustomContextMenu);
  pnlPreview = new QWidget(nssPrvwFrame);
  pnlPreview->setObjectName(QStringLiteral("pnlPreview"));
  nssPrvwFrame->addWidget(vstDupFiles);
  nssPrvwFrame->addWidget(pnlPreview);
  nssPrvwFrame->setStretchFactor(0, 1);
  lay->addWidget(nssPrvwFrame, 1);
  // The preview asks this sheet for new previews and never deletes the files it shows:
  // the sheet deletes its own temporary files.
  FPrvwFrame = TBaseFrame::InstFrame<TPreviewFrame>(pnlPreview);
  FPrvwFrame->Config(this, false /*ADelFile*/);

  TqvTreeModel& m = vstDupFiles->Model();
  // Each node owns its payload.
  m.SetNodeDataSize(static_cast<int>(sizeof(TDupFileInfo*)), {},
                    [](void* AData) { delete *static_cast<TDupFileInfo**>(AData); });
  m.SetColumnCount(colCount);
  // Matched to the columns by position, so the names must follow the order of the col constants.
  static const char* const kFields[colCount] = {"Docbase", "Title", "Source", "ImpDate", "FileSize"};
  for (int i = 0; i < colCount; ++i)
    vstDupFiles->Header().ColumnProps(i).SetDVV(QStringLiteral("FieldName"), TVariant(QString::fromLatin1(kFields[i])));
  m.OnGetText = [this](TqvNode* ANode, int AColumn, QString& AText) { _GetText(ANode, AColumn, AText); };
  // Answers true only after setting AValue. A node body, a missing icon or the lack of an open
  // notebase gives false, and the cell gets no icon from here.
  m.OnGetData = [this](TqvNode* ANode, int AColumn, int ARole, QVariant& AValue) {
    if (AColumn != colDocbase || ARole != Qt::DecorationRole) return false;
    const TDupFileInfo* info = InfoOf(ANode);
    if (!info || !info->IsAttachment() || !gNotebaseBM) return false;
    const QPixmap icon = gNotebaseBM->NodeIcons().value(kAttachmentIcon);
    if (icon.isNull()) return false;
    AValue = icon;
    return true;
  };

  actSearch = new QAction(this);
  actSearch->setObjectName(QStringLiteral("actSearch"));
  connect(actSearch, &QAction::triggered, this, [this] { qvExcBoundary::RunGuarded([this] { btnSearchClick(); }); });
  // The button goes through the action, so both share one guarded call of btnSearchClick.
  connect(btnSearch, &QPushButton::clicked, actSearch, &QAction::trigger);
  actGoto = new QAction(this);
  actGoto->setObjectName(QStringLiteral("actGoto"));
  connect(actGoto, &QAction::triggered, this, [this] { qvExcBoundary::RunGuarded([this] { actGotoExecute(); }); });
  // The list has no command that deletes: the action keeps its caption only.
  actDelete = new QAction(this);
  actDelete->setObjectName(QStringLiteral("actDelete"));
  actDelete->setEnabled(false);
  actDelete->setVisible(false);
  ppmDupFiles = new QMenu(this);
  ppmDupFiles->addAction(actGoto);
  connect(vstDupFiles, &QWidget::customContextMenuRequested, this, [this](const QPoint& APos) {
    const QModelIndex idx = vstDupFiles->indexAt(APos);
    // The row under the pointer becomes current before the actions are updated. Otherwise the menu
    // would offer to go to the row focused earlier. A click on empty space keeps the earlier
    // focus.
    if (idx.isValid()) vstDupFiles->setCurrentIndex(idx);
    _UpdateActions();
    ppmDupFiles->popup(vstDupFiles->viewport()->mapToGlobal(APos));
  });
  connect(vstDupFiles, &QAbstractItemView::doubleClicked, this, [this] {
    // A double click on a group head does nothing, since FocusedFile gives null for it.
    if (FocusedFile()) actGoto->trigger();
  });
  connect(vstDupFiles->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
    _UpdateActions();
    if (PreviewActive()) NeedRefPreview();
  });
  // Restoring the preview pane asks for a refresh; giving the list all the room clears it.
  connect(nssPrvwFrame, &QSplitter::splitterMoved, this, [this] {
    if (PreviewActive())
      NeedRefPreview();
    else
      _ClearPreview();
  });
}

void TFindDupESFrame::_Localize() {
  lblDocbase->setText(UIText(STR_FD_SearchScope));
  btnSearch->setText(UIText(STR_FD_Search));
  actSearch->setText(UIText(STR_FD_Search));
  actGoto->setText(UIText(STR_FD_GoTo));
  actDelete->setText(UIText(STR_FD_Delete));
  TqvTreeModel& m = vstDupFiles->Model();
  m.SetColumnCaption(colDocbase, UIText(STR_FD_ColDocbase));
  m.SetColumnCaption(colTitle, UIText(STR_FD_ColTitle));
  m.SetColumnCaption(colSource, UIText(STR_FD_ColSource));
  m.SetColumnCaption(colImpDate, UIText(STR_FD_ColDate));
  m.SetColumnCaption(colFileSize, UIText(STR_FD_ColFileSize));
}

void TFindDupESFrame::_FillScope() {
  cbbDocbase->clear();
  // Without an open notebase the box stays empty and a search ends with an empty list.
  if (!gNotebaseBM || !gNotebaseBM->Docbase()) return;
  for (TSQLRower row : gNotebaseBM->Docbase()->GetRowSet(
           QStringLiteral("select FG_DBGUID, FC_DBNAME from VW_DATABASE where FN_DBTYPE in (1,4)")))
    cbbDocbase->addItem(row.FVS(1), row.FVS(0));
  if (cbbDocbase->count() > 1) cbbDocbase->addItem(UIText(STR_FD_All), AllDocbasesKey());
  // Selects the last entry. With three docbases that is the added entry for all of them, with one
  // docbase it is that docbase, and with none the index is -1, which means no selection.
  cbbDocbase->setCurrentIndex(cbbDocbase->count() - 1);
}

bool TFindDupESFrame::IsShortCut(QKeyEvent* AMessage) {
  // The base class is asked first; the sheet's own actions see only the keys it did not take.
  if (TESFrame::IsShortCut(AMessage)) return true;
  return TToolSheetFrame::TriggerActionShortCut(this, AMessage);
}

// ---- Search

void TFindDupESFrame::btnSearchClick() {
  _ClearPreview();
  vstDupFiles->Model().Clear();
  // All docbases fill this one list before it is grouped, so a file in one docbase is matched with
  // its copy in another.
  std::vector<std::unique_ptr<TDupFileInfo>> list;
  const QString key = cbbDocbase->currentData().toString();
  if (key == AllDocbasesKey()) {
    for (int i = 0; i < cbbDocbase->count(); ++i) {
      const QString k = cbbDocbase->itemData(i).toString();
      if (k != AllDocbasesKey()) _Collect(k, list);
    }
  } else if (!key.isEmpty()) {
    _Collect(key, list);
  }
  _Group(list);
  _UpdateActions();
}

// Adds to AList without clearing it. A key that is no GUID, or a docbase that cannot be had, adds
// nothing and raises nothing here, so a search over all docbases goes on with the next one.
void TFindDupESFrame::_Collect(const QString& AKey, std::vector<std::unique_ptr<TDupFileInfo>>& AList) {
  TGuid guid;
  if (!gNotebaseBM || !qvTypes::TryCreate(AKey, guid)) return;
  TDocbaseBM* bm = gNotebaseBM->PrepDocbase(guid, false);
  if (!bm || !bm->Docbase()) return;
  const QString name = bm->Docbase()->DbName(false);
  for (TSQLRower row : bm->Docbase()->GetRowSet(tlUtilBM::SqlRepo(QStringLiteral("CrcedFile")))) {
    // The fields are read by position: node id, node title, attachment id, attachment title,
    // original name, size, checksum and import date. The statement "CrcedFile" must keep this
    // order.
    const TRowId nodeId = row.FVI(0);
    // Files of deleted nodes are left out before grouping, so a file whose only copy lies in a
    // deleted node is not reported as a duplicate.
    if (bm->IsDeletedNode(nodeId)) continue;
    auto info = std::make_unique<TDupFileInfo>();
    info->DBID = guid;
    info->DBName = name;
    info->NodeId = nodeId;
    info->NodeTitle = row.FVS(1);
    info->AttId = row.FVI(2);
    info->AttTitle = row.FVS(3);
    info->OrigFileName = row.FVS(4);
    info->OrigFileSize = row.FVI(5);
    // The digest is an unsigned 32-bit value; a writer may have kept it signed.
    info->FileCRC32 = static_cast<std::uint32_t>(row.FVI(6));
    info->ImpDate = row.FieldNull(7) ? 0 : row.FVD(7, true /*AToLocal*/);
    AList.push_back(std::move(info));
  }
}

void TFindDupESFrame::_Group(std::vector<std::unique_ptr<TDupFileInfo>>& AList) {
  // The stable sort keeps equal files in the order they were collected, which is also their order
  // below the head.
  std::stable_sort(AList.begin(), AList.end(),
                   [](const auto& A, const auto& B) { return TDupFileInfo::CompareItemByCRC(*A, *B); });
  TDupFileInfo::NextGroupId(true);
  TqvTreeModel& m = vstDupFiles->Model();
  std::vector<TqvNode*> heads;
  // From release() on, the record belongs to the node's data slot and is freed by the delete
  // callback of the model, no longer by the list.
  auto newNode = [&m](TqvNode* AParent, std::unique_ptr<TDupFileInfo> AInfo) {
    TqvNode* node = m.NewDetached(AParent);
    *static_cast<TDupFileInfo**>(m.GetNodeData(node)) = AInfo.release();
    return node;
  };
  vstDupFiles->BeginUpdate();
  TqvGuard guard;
  // Ends the update even when building the nodes raises, so that the view is not left frozen.
  guard.GuardFinally([] {}, [this] { vstDupFiles->EndUpdate(); });
  // Each pass handles one run of equal files. For equal sizes and the sorted checksums 5, 7, 7, 9,
  // the run at 0 ends at 1 and is skipped, the run at 1 ends at 3 and becomes a group of two, and
  // the run at 3 is again a single file.
  for (std::size_t i = 0; i < AList.size();) {
    std::size_t end = i + 1;
    while (end < AList.size() && TDupFileInfo::SameContent(*AList[i], *AList[end])) ++end;
    if (end - i >= 2) {
      // The head copies checksum and size now, because the moves further down leave AList[i]
      // empty.
      auto head = std::make_unique<TDupFileInfo>();
      head->GroupId = TDupFileInfo::NextGroupId();
      head->FileCRC32 = AList[i]->FileCRC32;
      head->OrigFileSize = AList[i]->OrigFileSize;
      TqvNode* headNode = newNode(m.RootNode(), std::move(head));
      std::vector<TqvNode*> files;
      for (std::size_t k = i; k < end; ++k) files.push_back(newNode(headNode, std::move(AList[k])));
      m.AttachDetached(headNode, std::move(files));
      heads.push_back(headNode);
    }
    i = end;
  }
  // Files without a duplicate go with the list.
  if (!heads.empty()) m.AttachChildren(m.RootNode(), std::move(heads));
  vstDupFiles->expandAll();
}

// ---- Display

TDupFileInfo* TFindDupESFrame::InfoOf(TqvNode* ANode) const {
  // The root has no record, so it is treated like a missing node. Other nodes are expected to have
  // their slot filled, as newNode in _Group does.
  if (!ANode || vstDupFiles->Model().IsRoot(ANode)) return nullptr;
  return *static_cast<TDupFileInfo**>(vstDupFiles->Model().GetNodeData(ANode));
}

// Gives null for a group head as well as for no focus; go-to, double click and preview rely on
// this to act on real files only.
TDupFileInfo* TFindDupESFrame::FocusedFile() const {
  TDupFileInfo* info = InfoOf(vstDupFiles->FocusedNode());
  return info && !info->IsGroupHead() ? info : nullptr;
}

void TFindDupESFrame::_GetText(TqvNode* ANode, int AColumn, QString& AText) const {
  const TDupFileInfo* info = InfoOf(ANode);
  if (!info) return;
  if (info->IsGroupHead()) {
    // A head shows just its number, in the first column; its other cells stay blank.
    if (AColumn == colDocbase) AText = QStringLiteral("#") + QString::number(info->GroupId);
    return;
  }
  switch (AColumn) {
    case colDocbase:
      AText = info->DBName;
      break;
    case colTitle:
      AText = info->IsAttachment() ? info->AttTitle : info->NodeTitle;
      break;
    case colSource:
      AText = info->OrigFileName;
      break;
    case colImpDate:
      AText = qvTypes::ToQDateTime(info->ImpDate).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
      break;
    case colFileSize:
      AText = TCU::GetSizeDesc(info->OrigFileSize);
      break;
    default:
      // A new column needs a case here as well as a field name in _BuildControls and a caption in
      // _Localize; without the case, drawing a file row raises.
      qvExc::RaiseUnhandled(QStringLiteral("TFindDupESFrame._GetText: AColumn=%d"), {AColumn});
  }
}

void TFindDupESFrame::_UpdateActions() { actGoto->setEnabled(FocusedFile() != nullptr); }

// ---- Go to

void TFindDupESFrame::actGotoExecute() {
  const TDupFileInfo* info = FocusedFile();
  qvExc::VerifyBeep(info != nullptr);
  // The second list gives the values for the names in the first, position by position. The address
  // is built from NodeId even for an attachment, so the jump leads to the node that holds it.
  TGenMessage::DonateGenMsg(QStringLiteral("MainForm"), AM_ShowNavFrm,
                            {QStringLiteral("NavType"), QStringLiteral("DataUri"), QStringLiteral("SetFocus")},
                            {static_cast<int>(navKenTree), TUniRowId::UriStr(info->DBID, info->NodeId), true}, true);
}

// ---- Preview

bool TFindDupESFrame::PreviewActive() const {
  // A collapsed splitter pane reports the size 0: sizes of 400 and 0 mean that the list has all
  // the room.
  const QList<int> sizes = nssPrvwFrame->sizes();
  return sizes.size() > 1 && sizes[1] > 0;
}

void TFindDupESFrame::ProcAM_NeedPreview(TMessage&) { NeedRefPreview(); }

void TFindDupESFrame::NeedRefPreview() {
  // Each new request replaces the time of the one before, so moving quickly through the rows loads
  // just the last. After requests at 1000 and 1060 ms, the refresh is due about 1160 ms, not 1100.
  FNeedRefPreview = TCU::TickCount64();
  qvGenMsg::DeliverMsg(QStringLiteral("Application"), 0, 0, 0, true, kPreviewDelayMS);
  if (!FIdleTimer.isActive()) FIdleTimer.start();
}

bool TFindDupESFrame::IdleHandler(std::int64_t ANow) {
  // False tells the caller that no refresh took place, true that one was carried out.
  if (!TCU::NeedToDo(FNeedRefPreview, 100, ANow)) return false;
  // A refresh that comes due after the pane was collapsed writes no temporary file.
  if (!PreviewActive()) return false;
  // Qt stacks override cursors, so each one set must be restored. The guard does this even if
  // reading or opening the file raises.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TqvGuard guard;
  guard.GuardFinally([] {}, [] { QApplication::restoreOverrideCursor(); });
  _RefreshPreview();
  return true;
}

void TFindDupESFrame::_ClearPreview() {
  // The viewer has to let go of its file first, since Windows refuses to delete a file that is
  // held open.
  FPrvwFrame->ClearPreview();
  // Files that cannot be deleted yet stay listed and are tried again at the next clearing; those
  // already gone are dropped from the list.
  QStringList kept;
  for (const QString& file : std::as_const(FPreviewFiles))
    if (QFile::exists(file) && !QFile::remove(file)) kept << file;
  FPreviewFiles = kept;
}

void TFindDupESFrame::_RefreshPreview() {
  // Comes before the test for a focused file, so moving to a group head empties the preview
  // instead of leaving the last file in it.
  _ClearPreview();
  const TDupFileInfo* info = FocusedFile();
  if (!info) return;
  // Only the adjusted base name of the stored name names the file.
  const QString file = TCU::GetExtTempFile(info->OrigFileName);
  // Noted before the content is written: if SaveBlobToFile raises halfway, the partial file is
  // still removed by the next _ClearPreview.
  FPreviewFiles << file;
  info->SaveBlobToFile(file);
  FPrvwFrame->Open(file);
}

namespace tlFindDupESFrm {

void RegisterSheet() {
  // Maps the document type to the class that shows it. The key must be the same ntFindDupFile that
  // the constructor puts into FDocType.
  TToolSheetFrame::ToolSheetClasses()[ntFindDupFile] = &TESFrame::ClassOf<TFindDupESFrame>;
}

}  // namespace tlFindDupESFrm
