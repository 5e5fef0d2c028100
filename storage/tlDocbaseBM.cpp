#include "tlDocbaseBM.h"

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "base/qvMls.h"
#include "base/qvResGuard.h"
#include "db/qvSQLite3Req.h"
#include "tlKenCloner.h"
#include "tlKenNode.h"
#include "tlPkgJournal.h"
#include "tlSqlRepo.h"
#include "tlUniRowId.h"
#include "ui/qvRichView.h"
#include "ui/qvTreeModel.h"
#include "values/qvDynVars.h"
#include "values/qvUniStr.h"
#include "values/qvXData.h"

#include <sqlite3.h>

#include <QAbstractItemView>
#include <QFile>
#include <QFileInfo>
#include <QTextDocument>

#include <unordered_set>
#include <vector>

namespace {
// More changes than this on a connection make closing it clean up after itself.
constexpr std::int64_t kCleanUpAfterChanges = 20;
const QString kNodeTable = QStringLiteral("TB_KENNODE");
const QString kSummaryFields[] = {
    QStringLiteral("FG_DBGUID"),    QStringLiteral("FN_DBTYPE"),      QStringLiteral("FC_NAME"),
    QStringLiteral("FC_NAME2"),     QStringLiteral("FN_LCID"),        QStringLiteral("FC_IMGROUP"),
    QStringLiteral("FD_CREATEDATE"), QStringLiteral("FG_AUTHGUID"),   QStringLiteral("FC_AUTHOR"),
    QStringLiteral("FC_AUTHEMAIL"), QStringLiteral("FC_AUTHTELE"),    QStringLiteral("FC_AUTHIMACC"),
    QStringLiteral("FC_AUTHWEBSITE"), QStringLiteral("FC_AUTHCOM"),   QStringLiteral("FN_VERSION"),
    QStringLiteral("FG_VERGUID"),   QStringLiteral("FC_VERNAME"),     QStringLiteral("FN_BUILDNUM"),
    QStringLiteral("FD_RELDATE"),
};
}  // namespace

namespace {

// Copies a file once, in full. No share mode here keeps other programs from writing it
// meanwhile, so its size and modification time are compared before and after: a file
// that changed while being read is refused rather than stored torn.
std::unique_ptr<TStream> ReadFileOnce(const QString& AFileName) {
  constexpr std::int64_t kInMemoryUpTo = 64 * 1024 * 1024;
  const QFileInfo before(AFileName);
  std::unique_ptr<TFileStream> src = TFileStream::OpenRead(AFileName);
  std::unique_ptr<TStream> copy;
  if (before.size() <= kInMemoryUpTo)
    copy = std::make_unique<TMemoryStream>();
  else
    copy = TFileStream::CreateTemp();
  copy->CopyFrom(*src, 0);
  src.reset();
  QFileInfo after(AFileName);
  after.refresh();
  qvExc::Verify(after.exists() && after.size() == before.size() && after.lastModified() == before.lastModified() &&
                    copy->Size() == before.size(),
                QStringLiteral("The file changed while it was being read: %s"), {AFileName});
  copy->SetPosition(0);
  return copy;
}

}  // namespace

TDocbaseBM::~TDocbaseBM() = default;

TDocbaseBM*& TDocbaseBM::NotebaseBM() {
  static TDocbaseBM* notebase = nullptr;
  return notebase;
}

void TDocbaseBM::SetDocbase(std::unique_ptr<TSqlDatabase> ADocbase, bool AOpenReadOnly) {
  FDocbase = std::move(ADocbase);
  FOpenReadOnly = AOpenReadOnly;
  if (FDocbase) {
    // A received file's GUID goes into keys, links and file names: a text that is not a
    // braced GUID refuses the connection (a new file has no GUID yet).
    try {
      FDocbase->DbGuidStr();
    } catch (...) {
      FDocbase.reset();
      throw;
    }
  }
  // A connection for writing first finishes what a crash left of its external files: an
  // incremental package's staged files, then the file transactions of its blobs. A
  // read-only one writes nothing: its blob readers take each external file from where its
  // committed content is while a journal is pending (qvFileTX::CommittedBlobFile).
  if (FDocbase && !AOpenReadOnly) {
    tlPkgJournal::FinishApply(*FDocbase);
    qvBlobRW::RecoverExtStorage(*FDocbase, true);
  }
}

void TDocbaseBM::DisconnectDocbase() {
  if (!FDocbase) return;
  emit Disconnecting();
  // The connection is closed whatever the clean-up does; a failing step is logged.
  // SQLite's total change count includes the rows changed by triggers, so a few node
  // edits with their change records already pass the mark.
  if (FDocbase->TotalChangeCount() > kCleanUpAfterChanges) {
    try {
      DeleteGarbage();
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("DisconnectDocbase: DeleteGarbage failed"), {});
    }
    try {
      FDocbase->ClearTempData();
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("DisconnectDocbase: ClearTempData failed"), {});
    }
  }
  FDocbase.reset();
}

void TDocbaseBM::DeleteGarbage() {
  if (!FDocbase) return;
  struct TGarbage {
    QString guid;
    std::int64_t saveMode;
  };
  std::vector<TGarbage> rows;
  auto req = FDocbase->Prepare(
      QStringLiteral("select G.FC_ROWID, B.FN_SAVEMODE from TB_GARBAGE G left join TB_BLOB B "
                     "on B.FG_BLOBGID = G.FC_ROWID where G.FC_GBGTYPE = 'EXT_FILE'"),
      {});
  while (req->Step() == SQLITE_ROW) rows.push_back({req->ColumnText(0), req->ColumnNull(1) ? 0 : req->ColumnInt(1)});
  req.reset();
  if (rows.empty()) return;
  for (const TGarbage& g : rows) {
    // A blob stored externally again under the same GUID still needs its file.
    if (g.saveMode == smExtended) continue;
    if (!qvTypes::IsEmpty(g.guid) && TSH::IsGuid(g.guid)) {
      const QString file = qvBlobRW::ExtStgFile(*FDocbase, g.guid, false);
      if (QFile::exists(file) && !QFile::remove(file))
        logger().Warning(QStringLiteral("Cannot delete the external file %s"), {file});
    }
  }
  FDocbase->Execute2(QStringLiteral("delete from TB_GARBAGE where FC_GBGTYPE = 'EXT_FILE'"));
}

TGuid TDocbaseBM::DBGuid() const {
  const QString s = DBGuidStr();
  TGuid g;
  return qvTypes::TryCreate(s, g) ? g : TGuid();
}

TGuidStr TDocbaseBM::DBGuidStr() const {
  return FDocbase ? FDocbase->DbGuidStr() : TGuidStr();
}

bool TDocbaseBM::IsNotebase() const {
  qvExc::Assert(NotebaseBM() != nullptr, QStringLiteral("NotebaseBM is nil"));
  return NotebaseBM() == this;
}

bool TDocbaseBM::SafeStartTx() {
  qvExc::VerifyAbort(FDocbase != nullptr, qvMls::UIText(STR_OpenDocbaseFirst));
  return FDocbase->SafeStartTx(false);
}

bool TDocbaseBM::SafeCommitTx(bool AWasActive) {
  qvExc::VerifyAbort(FDocbase != nullptr, qvMls::UIText(STR_OpenDocbaseFirst));
  return FDocbase->SafeCommitTx(AWasActive);
}

bool TDocbaseBM::SafeRollbackTx(bool AWasActive) {
  qvExc::VerifyAbort(FDocbase != nullptr, qvMls::UIText(STR_OpenDocbaseFirst));
  return FDocbase->SafeRollbackTx(AWasActive);
}

void TDocbaseBM::RegisterSelf(const TDynVarsEh& ASummary) {
  qvExc::VerifyEmpty(FDocbase != nullptr, QStringLiteral("FDocbase"));
  QStringList fields{QStringLiteral("FN_DBSID"), QStringLiteral("FN_ESTHRESHOD")};
  TVarRecs values{1, 0x100000};
  // A field the summary does not carry keeps the column's default.
  for (const QString& f : kSummaryFields) {
    if (!ASummary.HasVar(f)) continue;
    fields << f;
    values.push_back(TVarRec(ASummary.GetValue(f)));
  }
  FDocbase->SmpIns(QStringLiteral("TB_DBSMRY"), fields.join(u';'), values);
}

TVariant TDocbaseBM::LoadNodeFV(TRowId ANodeId, const QString& AColName, bool NullToEmpty) {
  qvExc::VerifyEmpty(FDocbase != nullptr, QStringLiteral("FDocbase"));
  // One column only: a name list would come back as a row.
  qvExc::Assert(!AColName.isEmpty() && !AColName.contains(u';'), QStringLiteral("AColName is not one column"));
  TVariant v = FDocbase->SmpSel(kNodeTable, AColName, {static_cast<std::int64_t>(ANodeId)}, QStringLiteral("FN_NODEID"));
  if (NullToEmpty && v.IsNull()) return {};
  return v;
}

QString TDocbaseBM::GetXData(TRowId ANodeId, const QString& ADataName) {
  const QString xdata = LoadNodeFV(ANodeId, QStringLiteral("FC_XDATA"), true).AsString();
  return ADataName.isEmpty() ? xdata : TXtraData::GetValue(xdata, ADataName);
}

TRowId TDocbaseBM::NewBlobFrFile(const QString& AOwnerTable, TRowId AOwnerRId, const QString& AOwnerField,
                                 TRowId ABlobId, const QString& AFileName, const TOptFieldProc& AOptFieldProc) {
  qvExc::VerifyEmpty(FDocbase != nullptr, QStringLiteral("FDocbase"));
  const QString table = AOwnerTable.isEmpty() ? kNodeTable : AOwnerTable;
  qvExc::Assert(AOwnerRId != 0, QStringLiteral("AOwnerRId is zero"));
  TBlobOptField opt;
  opt.Clear();
  opt.FC_ORIGNAME = QFileInfo(AFileName).fileName();
  if (ABlobId == 0) {
    opt.FC_OWNER = TSH::EncodeOwnerStr(table, AOwnerRId, AOwnerField);
    opt.FN_BDT = static_cast<int>(bdtKenNode);
  }
  if (AOptFieldProc) AOptFieldProc(opt, AFileName);
  // The pack mode follows the file kind, as the notebase's file types say.
  const int packMode = gsvc.MainDB(nullptr, true)->DefPackMode(AFileName);
  const bool isNew = ABlobId == 0;
  TRowId blobId = ABlobId;
  std::unique_ptr<TStream> copy = ReadFileOnce(AFileName);
  qvBlobRW::StreamToBlob(*FDocbase, blobId, *copy, false, QByteArray(), &opt, packMode);
  if (isNew && !AOwnerField.isEmpty())
    qvBlobRW::BindBlobToOwner(*FDocbase, table, AOwnerRId, blobId, AOwnerField);
  return blobId;
}

TRowId TDocbaseBM::NewBlobFrRV(const QString& AOwnerTable, TRowId AOwnerRId, const QString& AOwnerField,
                               TRowId ABlobId, const QString& AOrigFileName, const QTextDocument& ADocument,
                               const TOptFieldProc& AOptFieldProc) {
  qvExc::VerifyEmpty(FDocbase != nullptr, QStringLiteral("FDocbase"));
  const QString table = AOwnerTable.isEmpty() ? kNodeTable : AOwnerTable;
  TBlobOptField opt;
  opt.Clear();
  if (!AOrigFileName.isEmpty()) opt.FC_ORIGNAME = QFileInfo(AOrigFileName).fileName();
  if (ABlobId == 0) {
    qvExc::Assert(AOwnerRId != 0, QStringLiteral("AOwnerRId is zero"));
    opt.FC_OWNER = TSH::EncodeOwnerStr(table, AOwnerRId, AOwnerField);
    opt.FN_BDT = static_cast<int>(bdtKenNode);
  }
  QString xdata;
  if (qvRichView::IsEmpty(ADocument)) TXtraData::SetValue(xdata, QStringLiteral("BlankDoc"), QStringLiteral("True"));
  opt.FC_XDATA = TXtraData(xdata).ToString();
  if (AOptFieldProc) AOptFieldProc(opt, AOrigFileName);
  const QByteArray body = qvRichView::EncodeBody(ADocument);
  TMemoryStream src(body);
  TRowId blobId = ABlobId;
  qvBlobRW::StreamToBlob(*FDocbase, blobId, src, false, QByteArray(), &opt, pkmDeflate);
  if (ABlobId == 0 && !AOwnerField.isEmpty())
    qvBlobRW::BindBlobToOwner(*FDocbase, table, AOwnerRId, blobId, AOwnerField);
  return blobId;
}

void TDocbaseBM::NewAttachments(const QString& AttOwner, const QStringList& AttFiles) {
  qvExc::VerifyEmpty(FDocbase != nullptr, QStringLiteral("FDocbase"));
  QString table, field;
  TRowId ownerId = 0;
  TSH::DecodeOwnerStr(AttOwner, table, ownerId, field);
  std::int64_t order =
      FDocbase->QueryValue(QStringLiteral("select ifnull(max(FN_INT4),0) from TB_BLOB where FC_OWNER=? and FN_BDT=10"),
                           {}, true, {AttOwner})
          .AsInt64();
  for (const QString& file : AttFiles) {
    const QFileInfo fi(file);
    if (!fi.exists() || fi.isDir()) continue;
    order += 100;
    const std::int64_t thisOrder = order;
    NewBlobFrFile(table, ownerId, QString(), 0, file, [&](TBlobOptField& AOpt, const QString& AFileName) {
      AOpt.FN_BDT = static_cast<int>(bdtNodeAtt);
      AOpt.FC_TXT1 = QFileInfo(AFileName).completeBaseName();
      AOpt.FN_INT1 = static_cast<std::int64_t>(ownerId);
      AOpt.FN_INT4 = thisOrder;
    });
  }
}

TRowId TDocbaseBM::GetBodyBlobId(TRowId ANodeId) {
  qvExc::VerifyEmpty(FDocbase != nullptr, QStringLiteral("FDocbase"));
  // The node's column first; a body already bound by owner string is found too, even
  // before the node row points to it.
  auto req = FDocbase->Prepare(
      QStringLiteral("select FN_NODEDATA from TB_KENNODE where FN_NODEID=?1 "
                     "union all select FN_BLOBID from TB_BLOB where FC_OWNER=?2"),
      {});
  req->BindArray({static_cast<std::int64_t>(ANodeId), TSH::EncodeOwnerStr(kNodeTable, ANodeId, QStringLiteral("FN_NODEDATA"))});
  while (req->Step() == SQLITE_ROW) {
    if (!req->ColumnNull(0) && req->ColumnInt(0) != 0) return static_cast<TRowId>(req->ColumnInt(0));
  }
  return 0;
}

void TDocbaseBM::DeleteNodeBody(TRowId ANodeId, TRowId ABlobId) {
  if (ABlobId == 0) return;
  qvExc::VerifyEmpty(FDocbase != nullptr, QStringLiteral("FDocbase"));
  const QString guid =
      FDocbase->QueryValue(QStringLiteral("select FG_BLOBGID from TB_BLOB where FN_BLOBID=?"), {}, true,
                           {static_cast<std::int64_t>(ABlobId)})
          .AsString();
  const bool wasActive = FDocbase->SafeStartTx(false);
  try {
    FDocbase->Execute2(QStringLiteral("update TB_KENNODE set FN_NODEDATA=NULL where FN_NODEID=?"), {},
                       {static_cast<std::int64_t>(ANodeId)});
    FDocbase->Execute2(QStringLiteral("delete from TB_BLOB where FN_BLOBID=?"), {},
                       {static_cast<std::int64_t>(ABlobId)});
    FDocbase->SafeCommitTx(wasActive);
  } catch (...) {
    FDocbase->SafeRollbackTx(wasActive);
    logger().Error(QStringLiteral("error at: DeleteNodeBody, ANodeId=%d"), {ANodeId});
    throw;
  }
  // Only the owner of the outermost transaction knows the deletion is committed; inside
  // a caller's transaction the file is left to the "EXT_FILE" garbage, so a rollback
  // never leaves a row whose file is gone.
  if (!wasActive && !guid.isEmpty() && TSH::IsGuid(guid)) {
    const QString file = qvBlobRW::ExtStgFile(*FDocbase, guid, false);
    if (QFile::exists(file)) QFile::remove(file);
  }
}

// ---- Node operations

namespace {

constexpr TRowId kRecycleBinId = -95;
constexpr TRowId kThisComputerId = -92;

// This computer's GUID for the file-information bases of -92; the utility module
// installs the real source.
std::function<TGuidStr()>& compGuidSource() {
  static std::function<TGuidStr()> source;
  return source;
}

TGuidStr compGuidStr() {
  const auto& source = compGuidSource();
  return source ? source() : TGuidStr();
}

TqvTreeModel* treeOf(QAbstractItemModel* ATree) {
  auto* tree = qobject_cast<TqvTreeModel*>(ATree);
  qvExc::Assert(tree != nullptr, QStringLiteral("ATree is not a TqvTreeModel"));
  return tree;
}

}  // namespace

void TDocbaseBM::SetCompGuidSource(std::function<TGuidStr()> ASource) { compGuidSource() = std::move(ASource); }

TGuidStr TDocbaseBM::CheckedDBGuidStr() const {
  qvExc::VerifyEmpty(FDocbase != nullptr, QStringLiteral("FDocbase"));
  const TGuidStr guid = DBGuidStr();
  // A received database's GUID goes into comment keys and links: only the braced form.
  qvExc::Verify(TSH::IsGuid(guid), QStringLiteral("Invalid docbase GUID: %s"), {guid});
  return guid;
}

void TDocbaseBM::UpdateNodeFV(TRowId ANodeId, const QString& AColName, const TVariant& ANewValue) {
  qvExc::VerifyEmpty(FDocbase != nullptr, QStringLiteral("FDocbase"));
  qvExc::Assert(!AColName.isEmpty() && !AColName.contains(u';'), QStringLiteral("AColName is not one column"));
  // Whoever writes a title (a rename, the node editor, a relayed change), it is bounded.
  const bool title =
      AColName.compare(QStringLiteral("FC_TITLE"), Qt::CaseInsensitive) == 0 && ANewValue.IsText();
  FDocbase->SmpUpd(kNodeTable, AColName,
                   {TVarRec(title ? TVariant(TKenNodeRec::CutTitle(ANewValue.AsString())) : ANewValue)},
                   {static_cast<std::int64_t>(ANodeId)}, QStringLiteral("FN_NODEID"));
}

void TDocbaseBM::SetXData(TRowId ANodeId, const QString& ADataName, const QString& ANewValue) {
  QString xdata;
  if (ADataName.isEmpty()) {
    xdata = ANewValue;
  } else {
    xdata = GetXData(ANodeId, QString());
    TXtraData::SetValue(xdata, ADataName, ANewValue);
  }
  UpdateNodeFV(ANodeId, QStringLiteral("FC_XDATA"), xdata.isEmpty() ? TVariant::Null() : TVariant(xdata));
}

TRowId TDocbaseBM::NewKenNode(TRowId APrtNodeId, const QString& ATitle, double ASibOrd, TKenNodeType ANodeType,
                              const QString& AXData) {
  qvExc::VerifyEmpty(FDocbase != nullptr, QStringLiteral("FDocbase"));
  return static_cast<TRowId>(FDocbase->SmpIns(
      kNodeTable, QStringLiteral("FN_PNODEID;FC_TITLE;FF_SIBORD;FN_ATTRIBX;FN_VISUALX;FC_XDATA"),
      {static_cast<std::int64_t>(APrtNodeId), TKenNodeRec::CutTitle(ATitle), ASibOrd,
       static_cast<std::int64_t>(ANodeType),
       static_cast<std::int64_t>(TKenNodeTypeHelper::DefaultIconIndex(ANodeType)),
       AXData.isEmpty() ? TVarRec(TVariant::Null()) : TVarRec(AXData)}));
}

TRowId TDocbaseBM::NewLinkNode(TRowId APrtNodeId, double ASibOrd, const QString& ATitle, const TGuid& ATgtDBID,
                               TRowId ATgtNodeId) {
  qvExc::VerifyAbort(!ATgtDBID.isNull(), qvMls::UIText(STR_SpecifyTargetDbId));
  const TKenNodeType type = ATgtNodeId != 0 ? ntNodeShortcut : ntKbAnch;
  if (type == ntKbAnch) qvExc::Verify(IsNotebase(), qvMls::UIText(STR_KenbaseAnchorToNotebase));
  QString xdata;
  TXtraData::SetValue(xdata, QStringLiteral("RefUri"), TUniRowId::ValueOf(ATgtDBID, ATgtNodeId).ToString(false));
  return NewKenNode(APrtNodeId, ATitle, ASibOrd, type, TXtraData(xdata).ToString());
}

void TDocbaseBM::LoadNode(QAbstractItemModel* ATree, const QModelIndex& ANode, TRowId ANodeId) {
  TqvTreeModel* tree = treeOf(ATree);
  TKenNodeRec* rec = TKenNodeRec::OfTreeNode(*tree, tree->NodeOf(ANode));
  rec->LoadNodeDataById(this, ANodeId);
}

int TDocbaseBM::LoadChildNode(QAbstractItemModel* ATree, const QModelIndex& ABrRootNode, TRowId ABrRootId) {
  qvExc::VerifyEmpty(FDocbase != nullptr, QStringLiteral("FDocbase"));
  TqvTreeModel* tree = treeOf(ATree);
  TqvNode* root = tree->NodeOf(ABrRootNode);
  std::unique_ptr<TSqlRequest> rows;
  std::int64_t count = 0;
  if (ABrRootId == kThisComputerId) {
    // Only this computer's enrolled file-information bases; the GUID is bound.
    const TGuidStr comp = compGuidStr();
    count = FDocbase->CountTable(kNodeTable,
                                 QStringLiteral("FN_PNODEID = -92 and FC_SOURCE = ? and FD_ENROLLDATE is not null"), {},
                                 {comp});
    rows = FDocbase->Prepare(tlUtilBM::SqlRepoF(QStringLiteral("SQL_FibList"),
                                                {QStringLiteral(" and FD_ENROLLDATE is not null")}));
    rows->BindArray({comp});
  } else {
    count = FDocbase->CountTable(kNodeTable, QStringLiteral("FN_PNODEID=?"), {},
                                 {static_cast<std::int64_t>(ABrRootId)});
    rows = FDocbase->Prepare(QStringLiteral("select FN_NODEID, FC_TITLE,FN_ATTRIBX, FN_VISUALX,FF_SIBORD from "
                                            "TB_KENNODE  where FN_PNODEID = ? order by FF_SIBORD"));
    rows->BindArray({static_cast<std::int64_t>(ABrRootId)});
  }
  auto hasChild = FDocbase->Prepare(QStringLiteral("select 1 from TB_KENNODE where FN_PNODEID=?"));
  tree->SetChildCount(root, static_cast<int>(count));
  TqvNode* nd = tree->FirstChild(root);
  int loaded = 0;
  while (rows->Step2(true)) {
    qvExc::Assert(nd != nullptr, QStringLiteral("TDocbaseBM.LoadChildNode: nd is nil"));
    TKenNodeRec* rec = TKenNodeRec::OfTreeNode(*tree, nd);
    rec->LoadNodeData(this, rows.get());
    bool children = false;
    if (rec->NodeType() == ntFibAnch)
      children = false;
    else if (rec->NodeType() == ntKbAnch)
      children = true;
    else
      children = hasChild->ResetBindStep2({static_cast<std::int64_t>(rec->FNodeID)}, 1, true);
    tree->SetHasChildren(nd, children);
    tree->InvalidateNode(nd);
    nd = tree->NextSibling(nd);
    ++loaded;
  }
  // Rows may have gone between the count and the walk: no empty child stays behind.
  if (loaded < count) tree->SetChildCount(root, loaded);
  if (loaded == 0) tree->SetHasChildren(root, false);
  return loaded;
}

QString TDocbaseBM::GetTargetDesc(bool ASameDB, TRowId ATgtNodeId, int AMaxLen) {
  qvExc::VerifyEmpty(FDocbase != nullptr, QStringLiteral("FDocbase"));
  if (IsDeletedNode(ATgtNodeId))
    return qvMls::UIText(STR_TargetNodeMissed).replace(QStringLiteral("%s"), TUniRowId::UriStr(DBGuid(), ATgtNodeId));
  const QString prefix = ASameDB ? QStringLiteral(".\\\\") : FDocbase->DbName(false) + QStringLiteral("\\\\");
  auto req = FDocbase->Prepare(QStringLiteral("select n.FN_PNODEID,n.FC_TITLE from TB_KENNODE n  where n.FN_NODEID=?"));
  QString path;
  std::unordered_set<std::int64_t> seen;
  std::int64_t id = ATgtNodeId;
  while (id != 0) {
    // A parent cycle in a received database reads as a broken chain.
    if (!seen.insert(id).second || !req->ResetBindStep2({id}, 1, true)) {
      logger().Warning(qvMls::UIText(STR_NoSuchNode), {id});
      return qvMls::UIText(STR_InvalidLink);
    }
    const QString title = req->FVS(1);
    path = path.isEmpty() ? title : title + u'\\' + path;
    id = req->ColumnNull(0) ? 0 : req->ColumnInt(0);
  }
  const QString text = prefix + path;
  if (AMaxLen <= 3 || text.size() <= AMaxLen) return text;
  const int c = (AMaxLen * 3 - 9) / 10;
  return text.left(c) + QStringLiteral("...") + text.right(AMaxLen - c - 3);
}

TSqlRequest* TDocbaseBM::QueryHintData(TRowId ANodeId, TqvGuard& AResetGuard) {
  qvExc::VerifyEmpty(FDocbase != nullptr, QStringLiteral("FDocbase"));
  TSqlRequest* req =
      FDocbase->PrepCachedReq(QStringLiteral("CRN_NodeHint"), tlUtilBM::SqlRepo(QStringLiteral("NodeHint")), &AResetGuard);
  return req->ResetBindStep2({static_cast<std::int64_t>(ANodeId)}, 1, true) ? req : nullptr;
}

bool TDocbaseBM::HasChildren(TRowId APrtNodeId) {
  qvExc::VerifyEmpty(FDocbase != nullptr, QStringLiteral("FDocbase"));
  return FDocbase->Exists(QStringLiteral("select 1 from TB_KENNODE where FN_PNODEID=?"), {},
                          {static_cast<std::int64_t>(APrtNodeId)}) > 0;
}

bool TDocbaseBM::IsDeletedNode(TRowId ANodeId) {
  if (!FDocbase || !IsNotebase()) return false;
  return FDocbase->IsChildNodeOf(ANodeId, kRecycleBinId);
}

TCopyNodeResult TDocbaseBM::CopyNodeRow(TSqlDatabase* ASrcDB, TRowId ASrcNodeId, TRowId APrtNodeId, double ASibOrd,
                                        bool ARecursion, QStringList* ANodePeers) {
  TRowId firstNew = 0;
  return _CopyNodeRow(ASrcDB, ASrcNodeId, APrtNodeId, ASibOrd, ARecursion, ANodePeers, firstNew);
}

TCopyNodeResult TDocbaseBM::_CopyNodeRow(TSqlDatabase* ASrcDB, TRowId ASrcNodeId, TRowId APrtNodeId, double ASibOrd,
                                         bool ARecursion, QStringList* ANodePeers, TRowId& AFirstNewId) {
  qvExc::VerifyEmpty(FDocbase != nullptr, QStringLiteral("FDocbase"));
  qvExc::Assert(ASrcDB != nullptr, QStringLiteral("ASrcDB is nil"));
  AFirstNewId = 0;
  TtlKenCloner cloner(ASrcDB, FDocbase.get());
  const TGuidStr destGuid = ANodePeers ? DBGuidStr() : TGuidStr();
  const TGuidStr srcGuid = ANodePeers ? ASrcDB->DbGuidStr() : TGuidStr();
  // Called once each node's copy stands, the root first.
  cloner.AfterKenClone = [&AFirstNewId, ANodePeers, destGuid, srcGuid](TtlKenCloner&, TRowId ASrcId, TRowId ANewId) {
    if (AFirstNewId == 0) AFirstNewId = ANewId;
    if (ANodePeers)
      ANodePeers->append(TUniRowId::UriStr(destGuid, ANewId) + u'=' + TUniRowId::UriStr(srcGuid, ASrcId));
  };
  TCopyNodeResult result;
  result.NewRootId = cloner.Clone(ASrcNodeId, APrtNodeId, ASibOrd, ARecursion);
  result.CancelledByUser = cloner.CancelledByUser();
  return result;
}

TRowId TDocbaseBM::MoveNodeRow(TRowId ASrcId, TRowId APrtId, double ASibOrd) {
  qvExc::VerifyEmpty(FDocbase != nullptr, QStringLiteral("FDocbase"));
  // A node under itself or its own descendant would cut the subtree off in a cycle.
  qvExc::Verify(APrtId != ASrcId && !FDocbase->IsChildNodeOf(APrtId, ASrcId),
                QStringLiteral("Cannot move a node under itself: FN_NODEID=%d"), {ASrcId});
  // The new parent and the anchors turned into shortcuts stand or fall together: a
  // move into the bin that stopped half-way would leave a live kenbase anchor there.
  FDocbase->ExecInSafeTx([&] { _MoveNodeRowInTx(ASrcId, APrtId, ASibOrd); });
  return ASrcId;
}

void TDocbaseBM::_MoveNodeRowInTx(TRowId ASrcId, TRowId APrtId, double ASibOrd) {
  FDocbase->Execute2(QStringLiteral("update TB_KENNODE set FN_PNODEID=?, FF_SIBORD=? where FN_NODEID=?"), {},
                     {static_cast<std::int64_t>(APrtId), ASibOrd, static_cast<std::int64_t>(ASrcId)});
  const bool intoBin = APrtId == kRecycleBinId || (IsNotebase() && FDocbase->IsChildNodeOf(APrtId, kRecycleBinId));
  if (intoBin) {
    // "union" keeps each node once, so a damaged parent chain cannot loop.
    std::vector<std::int64_t> anchors;
    auto req = FDocbase->Prepare(QStringLiteral(
        "with recursive sub(id) as (select ?1 union select k.FN_NODEID from TB_KENNODE k join sub on "
        "k.FN_PNODEID = sub.id) select n.FN_NODEID from TB_KENNODE n join sub on n.FN_NODEID = sub.id "
        "where (n.FN_ATTRIBX & 255) = ?2"));
    req->BindArray({static_cast<std::int64_t>(ASrcId), static_cast<std::int64_t>(ntKbAnch)});
    while (req->Step2(true)) anchors.push_back(req->ColumnInt(0));
    req.reset();
    for (std::int64_t id : anchors)
      FDocbase->Execute2(QStringLiteral("update TB_KENNODE set FN_ATTRIBX = ((FN_ATTRIBX>>8)<<8) | ? ,  "
                                        "FN_VISUALX = ((FN_VISUALX>>8)<<8) | ? where FN_NODEID=?"),
                         {},
                         {static_cast<std::int64_t>(ntNodeShortcut),
                          static_cast<std::int64_t>(TKenNodeTypeHelper::DefaultIconIndex(ntNodeShortcut)), id});
  }
}

TRowId TDocbaseBM::MoveNodeRowEx(TDocbaseBM* ASrcDB, TRowId ASrcId, TRowId APrtId, double ASibOrd,
                                 QStringList* ANodePeers) {
  qvExc::Assert(ASrcDB != nullptr && ASrcDB->Docbase() != nullptr, QStringLiteral("ASrcDB is nil"));
  qvExc::VerifyEmpty(FDocbase != nullptr, QStringLiteral("FDocbase"));
  // Within one database a target inside the moved subtree would be deleted with the
  // source, and the copy with it.
  TSqlDatabase* srcDb = ASrcDB->Docbase();
  if (TtlKenCloner::SameDatabase(srcDb, FDocbase.get()))
    qvExc::Verify(APrtId != ASrcId && !FDocbase->IsChildNodeOf(APrtId, ASrcId),
                  QStringLiteral("Cannot move a node under itself: FN_NODEID=%d"), {ASrcId});
  // The copy commits node by node, so a cancel or an error part-way leaves the nodes
  // copied so far in this docbase: they are deleted again, and the source, deleted only
  // after a complete copy, stays. An incomplete copy left behind would show as a second
  // branch beside the source.
  const qsizetype peersBefore = ANodePeers ? ANodePeers->size() : 0;
  TRowId firstNew = 0;
  TCopyNodeResult copy;
  try {
    copy = _CopyNodeRow(srcDb, ASrcId, APrtId, ASibOrd, true, ANodePeers, firstNew);
  } catch (...) {
    if (firstNew != 0) {
      try {
        _DeleteBranchInTx(firstNew);
      } catch (...) {
        logger().Exc(std::current_exception(), QStringLiteral("MoveNodeRowEx: deleting the incomplete copy %d"),
                     {firstNew});
      }
    }
    throw;
  }
  if (copy.CancelledByUser || copy.NewRootId == 0) {
    if (ANodePeers) ANodePeers->resize(peersBefore);
    // A copy that cannot be deleted again is an error the user must see.
    if (firstNew != 0) _DeleteBranchInTx(firstNew);
    return 0;
  }
  // The source goes as one change: when it cannot, it stays whole and the copy goes
  // again, so the node does not end up in both bases. Inside a caller's transaction on
  // the source, what was deleted of it stands until the caller ends that transaction;
  // the copy then stays, so that no rollback or commit of the caller's loses the branch.
  const bool srcTxHeld = srcDb->TransactionActive();
  try {
    ASrcDB->_DeleteBranchInTx(ASrcId);
  } catch (...) {
    const bool sourceWhole =
        !srcTxHeld && srcDb->Exists(QStringLiteral("select 1 from TB_KENNODE where FN_NODEID=?"), {},
                                    {static_cast<std::int64_t>(ASrcId)}) > 0;
    if (sourceWhole) {
      try {
        _DeleteBranchInTx(copy.NewRootId);
        if (ANodePeers) ANodePeers->resize(peersBefore);
      } catch (...) {
        logger().Exc(std::current_exception(), QStringLiteral("MoveNodeRowEx: deleting the copy %d"),
                     {copy.NewRootId});
      }
    }
    throw;
  }
  return copy.NewRootId;
}

void TDocbaseBM::_DeleteBranchInTx(TRowId ANodeId) {
  qvExc::VerifyEmpty(FDocbase != nullptr, QStringLiteral("FDocbase"));
  TSqlDatabase* mainDB = gsvc.MainDB(nullptr, true);
  const bool wasActive = FDocbase->SafeStartTx(false);
  const bool ownMainTx = !wasActive && mainDB != FDocbase.get() && !mainDB->TransactionActive();
  auto rollBackMain = [&] {
    try {
      if (ownMainTx && mainDB->TransactionActive()) mainDB->RollBack();
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("DeleteNodeRow: rolling the comments back"), {});
    }
  };
  try {
    if (ownMainTx) mainDB->TransactionBegin();
    DeleteNodeRow(ANodeId, false);
    FDocbase->SafeCommitTx(wasActive);
  } catch (...) {
    rollBackMain();
    FDocbase->SafeRollbackTx(wasActive);
    throw;
  }
  if (!ownMainTx) return;
  // The rows are gone: comments kept by a failed commit only name rows that no longer
  // exist, which is no reason to report the deletion failed.
  try {
    mainDB->Commit();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("DeleteNodeRow: the comments' transaction"), {});
    rollBackMain();
  }
}

void TDocbaseBM::DeleteNodeRow(TRowId ANodeId, bool DelChildOnly) {
  qvExc::VerifyEmpty(FDocbase != nullptr, QStringLiteral("FDocbase"));
  TSqlDatabase* mainDB = gsvc.MainDB(nullptr, true);
  const TGuidStr guid = CheckedDBGuidStr();
  auto typeOf = [this](std::int64_t AId) {
    const TVariant v = FDocbase->QueryValue(QStringLiteral("select FN_ATTRIBX & 255 from TB_KENNODE where FN_NODEID=?"),
                                            {}, true, {AId});
    return v.IsEmpty() || v.IsNull() ? -1 : static_cast<int>(v.AsInt64());
  };
  auto protectedNode = [&](std::int64_t AId, int AType) { return AId < 0 || AType == ntFibAnch; };
  // 0 is the root of every top-level subtree, no node of its own.
  qvExc::Verify(ANodeId != 0, QStringLiteral("System node can not be deleted: FN_NODEID=%d"), {ANodeId});
  if (!DelChildOnly)
    qvExc::Verify(!protectedNode(ANodeId, typeOf(ANodeId)),
                  QStringLiteral("System node can not be deleted: FN_NODEID=%d"), {ANodeId});
  auto delNode = FDocbase->Prepare(QStringLiteral("delete from TB_KENNODE where FN_NODEID =?"));
  auto delCmnt = mainDB->Prepare(QStringLiteral("delete from TB_COMMENT where FG_DBGUID=? and FN_ROWID=?"));
  auto children = FDocbase->Prepare(
      QStringLiteral("select FN_NODEID, FN_ATTRIBX & 255 from TB_KENNODE where FN_PNODEID=?"));
  // Depth first without recursion: a node is deleted after all its children. Nodes seen
  // once are not entered again, so a parent cycle cannot loop.
  struct TItem {
    std::int64_t id;
    bool expanded;
  };
  std::vector<TItem> stack{{static_cast<std::int64_t>(ANodeId), false}};
  std::unordered_set<std::int64_t> seen{static_cast<std::int64_t>(ANodeId)};
  while (!stack.empty()) {
    TItem& top = stack.back();
    if (!top.expanded) {
      top.expanded = true;
      const std::int64_t id = top.id;
      std::vector<std::int64_t> kids;
      children->ResetBind({id});
      while (children->Step2(true)) {
        const std::int64_t kid = children->ColumnInt(0);
        if (protectedNode(kid, static_cast<int>(children->ColumnInt(1)))) continue;
        if (seen.insert(kid).second) kids.push_back(kid);
      }
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, false});
      continue;
    }
    const std::int64_t id = top.id;
    stack.pop_back();
    if (id == ANodeId && DelChildOnly) continue;
    delNode->ResetBindStep2({id}, 1, false);
    delCmnt->ResetBindStep2({guid, id}, 1, false);
  }
}
