/*
 * Gives the tree's popup menu a search-and-locate submenu, an import/export submenu and a command
 * that copies the node's path, and carries these commands out on the focused node. The constructor
 * makes the actions and hooks them into menus the tree frame already has; UpdateActions then
 * enables them by the type of the focused node, and the search submenu is completed each time it
 * opens. Searches turn the node into a command text and hand it to the search frame by message.
 * The exports copy what they need from the node before showing a dialog and check the kenbase
 * again after it, since the tree may change in between.
 */
#include "tlKenTreeSE.h"

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvMls.h"
#include "base/qvResGuard.h"
#include "base/qvSysUtils.h"
#include "bus/qvGenMsg.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "system/qvCommUtils.h"
#include "system/qvDesktopSvc.h"
#include "tlDocbaseBM.h"
#include "tlImpExpBM.h"
#include "tlKenTreeFrm.h"
#include "tlNotebaseBM.h"
#include "tlSearchFrm.h"
#include "tlShellModules.h"
#include "tlZorvikFm.h"
#include "ui/qvDynProps.h"
#include "ui/qvTB2K.h"
#include "values/qvDateTimeHelper.h"
#include "values/qvTextDig.h"
#include "values/qvUniStr.h"
#include "values/qvXData.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace {

using qvMls::UIText;

// One key for two uses: the search type kept in the bag of each search action, and the name of the
// same value in the message to the search frame.
const QString kSrchType = QStringLiteral("SrchType");

/// The search command types of the search items.
constexpr int kSrchFullText = 4;
constexpr int kSrchTitle = 3;
constexpr int kSrchSimilarNode = 11;
constexpr int kSrchSimilarFile = 12;

bool IsOneOf(TKenNodeType AType, std::initializer_list<TKenNodeType> ATypes) {
  return std::find(ATypes.begin(), ATypes.end(), AType) != ATypes.end();
}

/// The anchored file (19) or folder (20) of a node.
QString AnchoredPath(const TKenNodeRec& ARec) {
  // Any type other than ntFileAnch is read as a folder anchor, so callers must have checked the
  // type first. The path stays empty when the node has no such item.
  QString path;
  ARec.XData().HasItem(ARec.NodeType() == ntFileAnch ? QStringLiteral("AnchFile") : QStringLiteral("AnchFolder"),
                       &path);
  return path;
}

/// The node a shortcut or kenbase anchor refers to.
TUniRowId RefUri(const TKenNodeRec& ARec) {
  // A node without extra data yields an identity built from an empty text; GetValue is called only
  // when there is something to parse.
  const QString xdata = ARec.XData().ToString();
  return TUniRowId(xdata.isEmpty() ? QString() : TXtraData::GetValue(xdata, QStringLiteral("RefUri")));
}

}  // namespace

// The frame's popup menu, its "Full Expand" item, its "Copy" submenu and actImportUpdate must
// exist before this runs, because the new menus are attached to them here.
TKenTreeSE::TKenTreeSE(TKenTreeFrame* AOwner) : QObject(AOwner), FOwner(AOwner) {
  setObjectName(QStringLiteral("KenTreeSE"));
  // The action belongs to the frame, but the connection has this object as its context, so the
  // handler is dropped when this object goes. The command runs inside RunGuarded because an
  // exception must not leave a slot and travel through Qt's event loop.
  auto newAction = [this](const char* AName, const std::function<void()>& AOnExecute) {
    auto* act = new TDynPropsAction(FOwner);
    act->setObjectName(QString::fromLatin1(AName));
    connect(act, &QAction::triggered, this, [AOnExecute] { qvExcBoundary::RunGuarded(AOnExecute); });
    return act;
  };
  // The inner handler takes AType by value: it runs long after the constructor has returned, when
  // a reference to the parameter would dangle.
  auto searchAction = [&](const char* AName, int AType) {
    TDynPropsAction* act = newAction(AName, [this, AType] { SearchClick(AType); });
    act->SetDVV(kSrchType, AType);
    return act;
  };
  actFullTextSrch = searchAction("actFullTextSrch", kSrchFullText);
  actSimilarNode = searchAction("actSimilarNode", kSrchSimilarNode);
  actSimilarFile = searchAction("actSimilarFile", kSrchSimilarFile);
  actQuickFile = newAction("actQuickFile", [this] {
    TKenNodeRec& rec = _FocusedRec();
    TZorvikForm* form = gZorvikForm();
    qvExc::VerifyBeep(form != nullptr);
    form->SrchByQuickFile(rec.FTitle);
  });
  actLocateTarget = newAction("actLocateTarget", [this] { LocateTarget(); });
  actCopyTargetPath = newAction("actCopyTargetPath", [this] { CopyTargetPath(); });
  actExportBody = newAction("actExportBody", [this] { ExportNodeBody(); });
  actNodeListTSV = newAction("actNodeListTSV", [this] { ExportNodeList(true); });
  actNodeListText = newAction("actNodeListText", [this] { ExportNodeList(false); });
  tbiCopyNodePath = newAction("tbiCopyNodePath", [this] { CopyNodePath(); });

  // The separators are kept in fields because they do more than divide the menu: PrepSrchLocMenu
  // passes two of them on to mark where the internet searches and the ancestors belong. Those two
  // groups have no fixed items here.
  smiSrchLoc = new QMenu(FOwner);
  smiSrchLoc->setObjectName(QStringLiteral("smiSrchLoc"));
  FSepSrchLocal = qvTB2K::AddSepItem(smiSrchLoc);
  for (QAction* a : {actFullTextSrch, actSimilarNode, actSimilarFile, actQuickFile}) smiSrchLoc->addAction(a);
  FSepSrchInet = qvTB2K::AddSepItem(smiSrchLoc);
  FSepTarget = qvTB2K::AddSepItem(smiSrchLoc);
  smiSrchLoc->addAction(actLocateTarget);
  smiSrchLoc->addAction(actCopyTargetPath);
  FSepAncestor = qvTB2K::AddSepItem(smiSrchLoc);
  connect(smiSrchLoc, &QMenu::aboutToShow, this, [this] { qvExcBoundary::RunGuarded([this] { PrepSrchLocMenu(); }); });

  smiImpExp = new QMenu(FOwner);
  smiImpExp->setObjectName(QStringLiteral("smiImpExp"));
  smiImpExp->addAction(FOwner->actImportUpdate);
  smiImpExp->addSeparator();
  for (QAction* a : {actExportBody, actNodeListTSV, actNodeListText}) smiImpExp->addAction(a);

  // The popup: both submenus and a separator before "Full Expand" (the quick-access
  // commands come after them); "Copy Node Path" ends the "Copy" submenu.
  QMenu* popup = FOwner->ppmDocNode;
  // Each insertion goes directly before "Full Expand", so the call order is the order on screen:
  // import/export, search and locate, separator, "Full Expand".
  popup->insertMenu(FOwner->tbiFullExpand, smiImpExp);
  popup->insertMenu(FOwner->tbiFullExpand, smiSrchLoc);
  popup->insertSeparator(FOwner->tbiFullExpand);
  FOwner->smiCopy->addAction(tbiCopyNodePath);
  _Localize();
}

// Runs last in the constructor, since it uses every action, submenu and separator made there.
void TKenTreeSE::_Localize() {
  const std::pair<QAction*, int> captions[] = {
      {actFullTextSrch, STR_SE_FullTextSearch},   {actSimilarNode, STR_SE_SimilarNode},
      {actSimilarFile, STR_SE_SimilarFile},       {actQuickFile, STR_SE_QuickFile},
      {actLocateTarget, STR_SE_LocateTarget},     {actCopyTargetPath, STR_SE_CopyTargetPath},
      {actExportBody, STR_SE_ExportNodeBody},     {actNodeListTSV, STR_SE_NodeListTSV},
      {actNodeListText, STR_SE_NodeListText},     {tbiCopyNodePath, STR_SE_CopyNodePath},
  };
  for (const auto& [action, text] : captions) {
    action->setText(UIText(text));
    action->setStatusTip(UIText(text));
  }
  smiSrchLoc->setTitle(UIText(STR_SE_SearchLocate));
  smiImpExp->setTitle(UIText(STR_SE_ImportExport));
  // Captioned separators: the menu draws them as section headings.
  FSepSrchLocal->setText(TSH::SimpleText(UIText(STR_SE_SearchLocal)));
  FSepSrchInet->setText(TSH::SimpleText(UIText(STR_SE_SearchInternet)));
  FSepTarget->setText(TSH::SimpleText(UIText(STR_SE_Target)));
  FSepAncestor->setText(TSH::SimpleText(UIText(STR_GoToAncestor)));
}

// The reference points at the tree's own record, so use it at once and don't hold it across a
// dialog or anything else that runs an event loop. Without a focused node VerifyBeep ends the
// command, and callers need no null check.
TKenNodeRec& TKenTreeSE::_FocusedRec() const {
  TKenNodeRec* rec = nullptr;
  qvExc::VerifyBeep(FOwner->HasFocNode(nullptr, &rec) && rec);
  return *rec;
}

// With no focus the type is ntUnknown, which is in none of the lists below, so the tests that name
// the allowed types turn false by themselves. Tests that exclude types, or that read the record,
// need the explicit check of focused.
void TKenTreeSE::UpdateActions() {
  TKenNodeRec* rec = nullptr;
  const bool focused = FOwner->HasFocNode(nullptr, &rec) && rec;
  const TKenNodeType type = focused ? rec->NodeType() : ntUnknown;
  smiSrchLoc->menuAction()->setVisible(focused);
  actSimilarFile->setEnabled(type == ntDocBin);
  // These two lists must match the cases in LocateTarget and CopyTargetPath, which raise for any
  // other type. A kenbase anchor can be located but has no target path to copy.
  actLocateTarget->setEnabled(IsOneOf(type, {ntFileAnch, ntFolderAnch, ntNodeShortcut, ntKbAnch}));
  actCopyTargetPath->setEnabled(IsOneOf(type, {ntFileAnch, ntFolderAnch, ntNodeShortcut}));
  FOwner->actImportUpdate->setEnabled(focused && TKenNodeTypeHelper::IsDocType(type));
  actExportBody->setEnabled(focused && rec->CanHasBody());
  actNodeListTSV->setEnabled(focused && !IsOneOf(type, {ntFibAnch, ntThisComputer, ntRecycleBin}));
  // Stays enabled even without a focused node; ExportNodeList then returns an empty name before
  // any dialog appears.
  actNodeListText->setEnabled(true);
}

void TKenTreeSE::PrepSrchLocMenu() {
  TKenNodeRec* rec = nullptr;
  if (!FOwner->HasFocNode(nullptr, &rec) || !rec) {
    qvExc::MsgBeep();
    return;
  }
  // Refreshes the enabled states for the node focused now, as the menu is about to show them.
  // Without an open notebase the fixed items are still usable, and only the added groups are left
  // out.
  UpdateActions();
  if (!gNotebaseBM) return;
  gNotebaseBM->AddSrchInetItem(smiSrchLoc, rec->FTitle, FSepSrchInet);
  gNotebaseBM->AddAncestorItem(smiSrchLoc, FSepAncestor, rec->UniRID(),
                               [this](QObject* ASender) {
                                 // Guarded on its own: this click comes later, outside the
                                 // RunGuarded call that surrounds the preparation of the menu.
                                 qvExcBoundary::RunGuarded([&] { FOwner->QAL_ItemClick(ASender); });
                               });
}

// ---------------------------------------------------------------------------
// Searches

QString TKenTreeSE::SrchCmdText(const TKenNodeRec& ARec, int ASrchType) {
  // Title and full-text searches use the bare title. The similarity searches join several parts,
  // each passed through GenSrchCmdPart, and need the node's kenbase to be open because they read
  // the database.
  switch (ASrchType) {
    case kSrchTitle:
    case kSrchFullText:
      return ARec.FTitle;
    case kSrchSimilarNode: {
      TSqlDatabase* db = ARec.FOwnerDBBM ? ARec.FOwnerDBBM->Docbase() : nullptr;
      qvExc::Verify(db != nullptr, UIText(STR_OpenDocbaseFirst));
      const TVariant author =
          db->QueryValue(QStringLiteral("select FC_AUTHOR from TB_KENNODE where FN_NODEID=?"), {}, true, {ARec.FNodeID});
      return qvTextDig::GenSrchCmdPart(ARec.FTitle) +
             qvTextDig::GenSrchCmdPart(author.IsNull() ? QString() : author.AsString());
    }
    case kSrchSimilarFile: {
      TSqlDatabase* db = ARec.FOwnerDBBM ? ARec.FOwnerDBBM->Docbase() : nullptr;
      qvExc::Verify(db != nullptr, UIText(STR_OpenDocbaseFirst));
      QString cmd = qvTextDig::GenSrchCmdPart(ARec.FTitle);
      // Only the first row counts, hence the break: its size and the extension of its original
      // name are added to the title. If no row is found, the command consists of the title part
      // alone.
      for (TSQLRower r : db->GetRowSet(QStringLiteral("select FN_ORIGSIZE, FC_ORIGNAME from VW_ALLFILE "
                                                      "where FN_NODEID=? and FN_BDT=1"),
                                       {}, {ARec.FNodeID})) {
        cmd += qvTextDig::GenSrchCmdPart(r.FVI(0));
        cmd += qvTextDig::GenSrchCmdPart(TCU::GetExtWoDot(r.FVS(1), true));
        break;
      }
      return cmd;
    }
    default:
      qvExc::RaiseUnhandled(QStringLiteral("tbiSearchClick, cmd_typ=%s"), {QString::number(ASrchType)});
  }
}

void TKenTreeSE::SearchClick(int ASrchType) {
  // The command text is built before any message is sent, so a missing focus or a closed kenbase
  // raises while the navigation pane is still as it was.
  const QString cmd = SrchCmdText(_FocusedRec(), ASrchType);
  TGenMessage::DonateGenMsg(QStringLiteral("MainForm"), AM_ShowNavFrm,
                            {QStringLiteral("NavType"), QStringLiteral("DataUri"), QStringLiteral("SetFocus")},
                            {static_cast<int>(navKenSrch), QString(), true}, true);
  // Sent after the request to show the search pane, because the frame addressed here is the one
  // that pane brings up.
  TGenMessage::DonateGenMsg(QStringLiteral("SearchFrame"), AM_SetSrchCfg, {kSrchType, QStringLiteral("SrchCmd")},
                            {ASrchType, cmd}, true, 500);
}

// ---------------------------------------------------------------------------
// Locate and paths

void TKenTreeSE::LocateTarget() {
  QModelIndex node;
  TKenNodeRec* rec = nullptr;
  qvExc::VerifyBeep(FOwner->HasFocNode(&node, &rec) && rec);
  switch (rec->NodeType()) {
    case ntFileAnch:
    case ntFolderAnch: {
      const QString path = AnchoredPath(*rec);
      // Checked before the shell is called, so a target that was moved or deleted gives a message
      // naming the path.
      if (path.isEmpty() || !QFileInfo::exists(path)) throw EVerifyException(Format(UIText(STR_FileNotExists), {path}));
      TCU::ShellExecPath(path, {}, false);
      return;
    }
    case ntNodeShortcut:
    case ntKbAnch:
      FOwner->OpenNode(node, false, true);
      return;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("NodeType=%d"), {static_cast<int>(rec->NodeType())});
  }
}

// Unlike LocateTarget, this doesn't ask whether the file or folder exists, so the path of a
// missing target can still be copied. The clipboard is written only after the switch, and a
// failure leaves its content alone.
void TKenTreeSE::CopyTargetPath() {
  TKenNodeRec& rec = _FocusedRec();
  QString text;
  switch (rec.NodeType()) {
    case ntFileAnch:
    case ntFolderAnch:
      text = AnchoredPath(rec);
      break;
    case ntNodeShortcut:
      qvExc::VerifyBeep(gNotebaseBM != nullptr);
      text = gNotebaseBM->FullNodePath(RefUri(rec), u'\\');
      break;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("NodeType=%d"), {static_cast<int>(rec.NodeType())});
  }
  QApplication::clipboard()->setText(text);
}

void TKenTreeSE::CopyNodePath() {
  TKenNodeRec& rec = _FocusedRec();
  qvExc::VerifyBeep(gNotebaseBM != nullptr);
  // This is the path of the node itself; for a shortcut, CopyTargetPath gives the path of the node
  // it refers to instead.
  QApplication::clipboard()->setText(gNotebaseBM->FullNodePath(rec.UniRID(), u'\\'));
}

// ---------------------------------------------------------------------------
// Export

QString TKenTreeSE::ProposedBodyName(const TKenNodeRec& ARec, const QString& AOrigName) {
  // A stored name may carry a folder part (of either kind of separator): only its last
  // part is offered, so that the stored data cannot choose where the file goes.
  QString name = AOrigName;
  // With both separators made equal, the last section is the bare name: "C:\docs\a.pdf" becomes
  // "C:/docs/a.pdf" and then "a.pdf". A name ending in a separator, such as "docs/", leaves
  // nothing and falls back to the title below.
  name.replace(u'\\', u'/');
  name = name.section(u'/', -1).trimmed();
  if (name == QStringLiteral(".") || name == QStringLiteral("..")) name.clear();
  if (name.isEmpty()) {
    switch (ARec.NodeType()) {
      case ntDocRvf:
        name = ARec.FTitle + QStringLiteral(".rvf");
        break;
      case ntDocMht:
        name = ARec.FTitle + QStringLiteral(".mht");
        break;
      default:
        name = ARec.FTitle + QStringLiteral(".bin");
    }
  }
  // Comes last so that it covers both sources: a node title is free text and may hold characters
  // that a file name can't.
  return TCU::AdjustForFileName(name);
}

void TKenTreeSE::ExportNodeBody() {
  // All the export needs is read before the dialog: the tree may drop or reload the
  // focused node's record while the dialog's event loop runs. The kenbase may be closed
  // (its module freed) or disconnected meanwhile too: it is held weakly and checked after.
  QPointer<TDocbaseBM> owner;
  TRowId blobId = 0;
  QString proposed;
  {
    // The block limits the life of this reference: after it only the weak owner, the blob id and
    // the proposed name remain, and none of them depends on the tree's record.
    const TKenNodeRec& rec = _FocusedRec();
    qvExc::VerifyBeep(rec.FOwnerDBBM && rec.FOwnerDBBM->Docbase());
    owner = rec.FOwnerDBBM;
    blobId = owner->GetBodyBlobId(rec.FNodeID);
    // Zero means the node has no stored body; the user is told before being asked for a file name.
    if (blobId == 0) {
      qvExc::ShowWarningMsg(UIText(STR_SE_NoBody));
      return;
    }
    const QString orig =
        owner->Docbase()
            ->QueryValue(QStringLiteral("select FC_ORIGNAME from TB_BLOB where FN_BLOBID=?"), {}, true, {blobId})
            .AsString();
    proposed = ProposedBodyName(rec, orig);
  }
  QString file;
  if (!qvDesktopSvc::Desktop().SelectSaveFile(file, QString(), QString(), proposed, QString(), QString())) return;
  qvExc::Verify(owner && owner->Docbase(), UIText(STR_OpenDocbaseFirst));
  // Unpacked into the private folder first (removed at the guard's end): the chosen file
  // is replaced only by a complete copy, so a body that cannot be read leaves it as it was.
  TqvGuard guard;
  // The guard must live until CopyFileOver is done, as the staged file goes with it. If BlobToFile
  // raises, the copy is never reached.
  const QString staged = TCU::GetTempFile(file, &guard);
  qvBlobRW::BlobToFile(*owner->Docbase(), blobId, staged, QByteArray(), nullptr, upmBoth);
  TCU::CopyFileOver(staged, file);
}

// Returns the path of the written file, or an empty text when no node is focused or the folder
// dialog is cancelled. A kenbase that can't be reached raises instead.
QString TKenTreeSE::ExportNodeList(bool ATsv) {
  TKenNodeRec* rec = nullptr;
  if (!FOwner->HasFocNode(nullptr, &rec) || !rec) return {};
  // The node's type, ids and reference are read before the dialog: the tree may drop or
  // reload the focused node's record while the dialog's event loop runs.
  const TKenNodeType type = rec->NodeType();
  const TUniRowId ref = RefUri(*rec);
  const QPointer<TDocbaseBM> owner = rec->FOwnerDBBM;  // checked after the dialog, as above
  const TRowId focusedId = rec->FNodeID;
  // Cleared so that nothing below can use the record after the dialog by mistake.
  rec = nullptr;
  QString folder;
  if (!qvDesktopSvc::Desktop().SelectFolder(folder, QString(), QString(), false, QString()) || folder.isEmpty())
    return {};
  // A kenbase anchor stands for its whole kenbase.
  TSqlDatabase* db = nullptr;
  // Stays 0 for a kenbase anchor, which is how the exporter is asked for the whole kenbase; any
  // other node passes its own id.
  TRowId nodeId = 0;
  if (type == ntKbAnch) {
    const TShellModules& mods = tlShellModules::Modules();
    // The kenbase an anchor refers to may not be open yet, so it is obtained through the module
    // hook. A hook that isn't set or gives nothing leaves db null, and the check below raises.
    TDocbaseBM* kb = mods.PrepDocbase ? mods.PrepDocbase(ref.DBID, true) : nullptr;
    db = kb ? kb->Docbase() : nullptr;
  } else {
    db = owner ? owner->Docbase() : nullptr;
    nodeId = focusedId;
  }
  qvExc::Verify(db != nullptr, UIText(STR_OpenDocbaseFirst));
  const QString stamp = qvDateTimeHelper::ToTimeStampStr(qvTypes::FromQDateTime(QDateTime::currentDateTime()));
  // The stamp and the encoding label are part of the name: a stamp S gives "NodeList(S, LE16).tsv"
  // for the table and "NodeList(S, UTF8).txt" for the text tree. The labels must be kept in step
  // with what the two exporters write.
  const QString file =
      QDir(folder).filePath(Format(ATsv ? QStringLiteral("NodeList(%s, LE16).tsv") : QStringLiteral("NodeList(%s, UTF8).txt"),
                                   {stamp}));
  auto bm = std::make_unique<TImpExpBM>();
  if (ATsv)
    bm->ExportTSV(*db, nodeId, file);
  else
    bm->ExportTextTree(*db, nodeId, file);
  // Reached only when the exporter returned without raising, so the message never announces a
  // failed export.
  qvExc::ShowMsg(UIText(STR_SE_DataExported), {QDir::toNativeSeparators(file)});
  return file;
}
