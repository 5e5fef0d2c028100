#include "tlKenCloner.h"

#include <sqlite3.h>

#include <QFileInfo>
#include <vector>

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3Req.h"
#include "tlKenNodeX.h"
#include "ui/qvProgDlg.h"
#include "values/qvUniStr.h"

namespace {

const QString kNodeTable = QStringLiteral("TB_KENNODE");

// What one node copy binds beyond the copied columns.
struct TCloneParams {
  TRowId NewPrtId = 0;
  const double* SibOrd = nullptr;
  int SrcType = 0;
};

// Ends the notebase's transaction that holds the copied comments the way the
// destination's transaction ends: committed with it, rolled back with it. A second work
// on the notebase's transaction notes when that one ends first (committed by its own
// holder, or rolled back as its connection closes), so the first never touches it then.
struct TMainTxLink {
  TSqlDatabase* Main = nullptr;
  bool Open = true;
};

class TMainTxFollower : public ITxEndWork {
 public:
  TMainTxFollower(std::shared_ptr<TMainTxLink> ALink, bool AOnDest)
      : FLink(std::move(ALink)), FOnDest(AOnDest) {}
  void TxEnded(bool ACommitted) noexcept override {
    if (!FLink->Open) return;
    FLink->Open = false;
    if (!FOnDest) return;
    try {
      if (!FLink->Main->TransactionActive()) return;
      if (ACommitted)
        FLink->Main->Commit();
      else
        FLink->Main->RollBack();
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("TtlKenCloner: the comments' transaction"), {});
      // A commit that failed must not leave the transaction open for later writes to join.
      try {
        if (FLink->Main->TransactionActive()) FLink->Main->RollBack();
      } catch (...) {
        logger().Exc(std::current_exception(), QStringLiteral("TtlKenCloner: rolling the comments back"), {});
      }
    }
  }

 private:
  std::shared_ptr<TMainTxLink> FLink;
  bool FOnDest;
};

void MainTxFollowsDest(TSqlDatabase& ADest, TSqlDatabase& AMain) {
  auto link = std::make_shared<TMainTxLink>();
  link->Main = &AMain;
  const QString key = QStringLiteral("TtlKenCloner.Comments");
  AMain.AddTxEndWork(key, std::make_unique<TMainTxFollower>(link, false));
  ADest.AddTxEndWork(key, std::make_unique<TMainTxFollower>(link, true));
}

QString checkedGuid(TSqlDatabase* ADb) {
  const QString guid = ADb->DbGuidStr();
  // GUIDs of received databases become comment keys: only the braced form is accepted.
  qvExc::Verify(TSH::IsGuid(guid), QStringLiteral("Invalid docbase GUID: %s"), {guid});
  return guid;
}

}  // namespace

TtlKenCloner::TtlKenCloner(TSqlDatabase* ASrcDB, TSqlDatabase* ADestDB) : FSrcDB(ASrcDB), FDestDB(ADestDB) {
  qvExc::Assert(ASrcDB != nullptr && ADestDB != nullptr, QStringLiteral("TtlKenCloner: database is nil"));
  FMainDB = gsvc.MainDB(nullptr, true);
  FSrcDBID = checkedGuid(FSrcDB);
  FDestDBID = checkedGuid(FDestDB);
  FSameFile = SameDatabase(FSrcDB, FDestDB);
  FDataCloner = std::make_unique<TqvDataCloner>(FSrcDB, FDestDB, kNodeTable, kNodeTable, QStringLiteral("FN_NODEID"),
                                                QStringLiteral("FN_NODEID"));
  FDataCloner->InitFieldMap(QStringLiteral("*"), QStringLiteral("FN_PNODEID;FF_SIBORD"),
                            QStringLiteral("FN_DIGEST;FC_NODEPW;FN_NODEDATA;FN_TAG;FN_ALTVER;FD_CREATION;FD_UPDATION"));
  FDataCloner->SetOnBindUpdateParam(
      [this](TqvDataCloner&, TSqlRequest& ASrcReq, void* AExtraParam, bool, TSqlRequest& ADestReq) {
        _BindParams(ASrcReq, AExtraParam, ADestReq);
      });
  FBlobIdsSrc = FSrcDB->Prepare(QStringLiteral("select FN_DIGEST,FN_NODEDATA from TB_KENNODE where FN_NODEID=:FN_NODEID"));
  FReqKenCmnt = FMainDB->Prepare(QStringLiteral("select FN_CMNTID,FN_POSTIL from TB_COMMENT where FG_DBGUID=? and FN_ROWID=?"));
}

TtlKenCloner::~TtlKenCloner() = default;

bool TtlKenCloner::SameDatabase(TSqlDatabase* AOne, TSqlDatabase* AOther) {
  if (AOne == AOther) return true;
  // Two connections to one file; a file without a path on disk is only itself.
  const QString one = QFileInfo(AOne->FileName()).canonicalFilePath();
  return !one.isEmpty() && one == QFileInfo(AOther->FileName()).canonicalFilePath();
}

bool TtlKenCloner::_Cancelled() const { return FCancelledByUser || TqvProgressDialog::Cancelled(); }

TRowId TtlKenCloner::Clone(TRowId ASrcNodeId, TRowId ANewPrtNodeId, double ANewSibOrd, bool ARecursion) {
  FCount = 0;
  FCancelledByUser = false;
  FNewIds.clear();
  // A caller that shows its own progress keeps its dialog.
  FOwnDialog = !TqvProgressDialog::GetIsRunning();
  if (FOwnDialog)
    TqvProgressDialog::ShowDialog(qvMls::UIText(STR_CopyNode), qvMls::UIText(STR_Begin), 3000);
  TRowId result = 0;
  try {
    result = _CloneKenNode(ASrcNodeId, ANewPrtNodeId, ARecursion, &ANewSibOrd);
    FCancelledByUser = _Cancelled();
  } catch (...) {
    if (FOwnDialog) TqvProgressDialog::CloseDialog();
    throw;
  }
  if (FOwnDialog) TqvProgressDialog::CloseDialog();
  return result;
}

TRowId TtlKenCloner::_CloneKenNode(TRowId ASrcId, TRowId ANewPrtId, bool ARecursion, const double* ASibOrd) {
  // Depth first without recursion, in the order a recursive walk takes: a node, then
  // each child with its whole subtree, by sibling order. A received kenbase may nest
  // thousands of levels deep or hold a parent cycle, so a source node met a second time
  // is not copied again.
  struct TItem {
    std::int64_t SrcId;
    TRowId NewPrtId;
  };
  std::vector<TItem> stack{{static_cast<std::int64_t>(ASrcId), ANewPrtId}};
  std::unordered_set<std::int64_t> copied;
  std::unique_ptr<TSqlRequest> children;
  TRowId rootId = 0;
  bool isRoot = true;
  while (!stack.empty()) {
    if (_Cancelled()) {
      FCancelledByUser = true;
      break;
    }
    const TItem item = stack.back();
    stack.pop_back();
    if (!copied.insert(item.SrcId).second) {
      logger().Warning(
          QStringLiteral("TtlKenCloner: node %d is met a second time (a parent cycle), not copied again"),
          {item.SrcId});
      continue;
    }
    const auto srcId = static_cast<TRowId>(item.SrcId);
    if (BeforeKenClone) BeforeKenClone(*this, srcId, item.NewPrtId);
    int srcType = 0;
    const TRowId newId = _CloneOneKenNode(srcId, item.NewPrtId, isRoot ? ASibOrd : nullptr, srcType);
    if (isRoot) rootId = newId;
    isRoot = false;
    FNewIds.insert(static_cast<std::int64_t>(newId));
    if (AfterKenClone) AfterKenClone(*this, srcId, newId);
    // An anchor's children live in its kenbase: it is copied as a shortcut, alone.
    if (!ARecursion || _Cancelled() || srcType == ntKbAnch) continue;
    ++FCount;
    TqvProgressDialog::StepProgress(qvMls::UIText(STR_NodeCopied), {FCount}, 1);
    if (!children)
      children = FSrcDB->Prepare(
          QStringLiteral("select FN_NODEID from TB_KENNODE where FN_PNODEID=? order by FF_SIBORD"));
    std::vector<std::int64_t> kids;
    children->ResetBind({item.SrcId});
    while (children->Step2(true)) kids.push_back(children->ColumnInt(0));
    children->Reset();
    // Pushed last child first, so the first child is copied next.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      // A copy into its own subtree must not copy its copies again.
      if (FSameFile && FNewIds.count(*it) != 0) continue;
      stack.push_back({*it, newId});
    }
  }
  return rootId;
}

void TtlKenCloner::_BindParams(TSqlRequest& ASrcReq, void* AExtraParam, TSqlRequest& ADestReq) {
  auto* params = static_cast<TCloneParams*>(AExtraParam);
  if (FPNodeIdIdx == 0) {
    FPNodeIdIdx = FDataCloner->ParamIndexOfFld(QStringLiteral("FN_PNODEID"));
    FSibOrdIdx = FDataCloner->ParamIndexOfFld(QStringLiteral("FF_SIBORD"));
    FOrigBaseIdx = FDataCloner->ParamIndexOfFld(QStringLiteral("FG_ORIGBASE"), &FSrcOrigBaseIdx);
    FAttribXIdx = FDataCloner->ParamIndexOfFld(QStringLiteral("FN_ATTRIBX"), &FSrcAttribXIdx);
    FVisualXIdx = FDataCloner->ParamIndexOfFld(QStringLiteral("FN_VISUALX"), &FSrcVisualXIdx);
  }
  ADestReq.BindArray({static_cast<std::int64_t>(params->NewPrtId)}, FPNodeIdIdx);
  if (params->SibOrd) {
    qvExc::Verify(FSibOrdIdx > 0, QStringLiteral("parameter FF_SIBORD missed"));
    ADestReq.BindArray({*params->SibOrd}, FSibOrdIdx);
  } else if (FSibOrdIdx > 0) {
    const int srcSibOrd = ASrcReq.ColumnIndex(QStringLiteral("FF_SIBORD"));
    ADestReq.BindArray({ASrcReq.FVF(srcSibOrd)}, FSibOrdIdx);
  }
  if (FOrigBaseIdx > 0 && FSrcOrigBaseIdx >= 0 && !FSameFile && ASrcReq.ColumnNull(FSrcOrigBaseIdx))
    ADestReq.BindArray({FSrcDBID}, FOrigBaseIdx);
  params->SrcType = FSrcAttribXIdx >= 0 ? static_cast<int>(ASrcReq.ColumnInt(FSrcAttribXIdx) & 0xFF) : 0;
  if (params->SrcType == ntKbAnch && FAttribXIdx > 0 && FVisualXIdx > 0) {
    const std::int64_t attribX = (ASrcReq.ColumnInt(FSrcAttribXIdx) >> 8 << 8) | ntNodeShortcut;
    const std::int64_t visualX = (ASrcReq.ColumnInt(FSrcVisualXIdx) >> 8 << 8) |
                                 TKenNodeTypeHelper::DefaultIconIndex(ntNodeShortcut);
    ADestReq.BindArray({attribX}, FAttribXIdx);
    ADestReq.BindArray({visualX}, FVisualXIdx);
  }
}

TRowId TtlKenCloner::_CloneOneKenNode(TRowId ASrcId, TRowId ANewPrtId, const double* ASibOrd, int& ASrcType) {
  const bool wasActive = FDestDB->SafeStartTx(false);
  // Comments live in the notebase: a copy into a kenbase changes two files, and a
  // comment stands or falls with its node. The node's transaction commits first; inside
  // a caller's transaction the notebase's one is tied to it (MainTxFollowsDest).
  const bool ownMainTx = FMainDB != FDestDB && !FMainDB->TransactionActive();
  if (ownMainTx) FMainDB->TransactionBegin();
  bool mainTied = false;
  try {
    TCloneParams params;
    params.NewPrtId = ANewPrtId;
    params.SibOrd = ASibOrd;
    const auto newId = static_cast<TRowId>(
        FDataCloner->CloneRecord(TVariant(static_cast<std::int64_t>(ASrcId)), TVariant::Null(), false, &params).AsInt64());
    ASrcType = params.SrcType;
    TRowId digest = 0, body = 0;
    if (FBlobIdsSrc->ResetBindStep2({static_cast<std::int64_t>(ASrcId)}, 1, true)) {
      digest = FBlobIdsSrc->ColumnNull(0) ? 0 : static_cast<TRowId>(FBlobIdsSrc->ColumnInt(0));
      body = FBlobIdsSrc->ColumnNull(1) ? 0 : static_cast<TRowId>(FBlobIdsSrc->ColumnInt(1));
    }
    FBlobIdsSrc->Reset();
    _CloneSubyBlob(digest, newId, QStringLiteral("FN_DIGEST"));
    _CloneSubyBlob(body, newId, QStringLiteral("FN_NODEDATA"));
    std::vector<std::int64_t> atts;
    if (!FAttsSrc)
      FAttsSrc = FSrcDB->Prepare(QStringLiteral("select FN_BLOBID from VW_NODEATTSMRY where FN_NODEID=?"));
    FAttsSrc->ResetBind({static_cast<std::int64_t>(ASrcId)});
    while (FAttsSrc->Step2(true)) atts.push_back(FAttsSrc->ColumnInt(0));
    FAttsSrc->Reset();
    for (std::int64_t att : atts) _CloneSubyBlob(static_cast<TRowId>(att), newId, QString());
    _CloneKenUsage(ASrcId, newId);
    if (ownMainTx && wasActive) {
      MainTxFollowsDest(*FDestDB, *FMainDB);
      mainTied = true;
    }
    FDestDB->SafeCommitTx(wasActive);
    if (ownMainTx && !wasActive) FMainDB->Commit();
    return newId;
  } catch (...) {
    if (ownMainTx && !mainTied && FMainDB->TransactionActive()) FMainDB->RollBack();
    FDestDB->SafeRollbackTx(wasActive);
    throw;
  }
}

void TtlKenCloner::_CloneSubyBlob(TRowId ASrcBlobId, TRowId ANewNodeId, const QString& AFieldName) {
  if (ASrcBlobId == 0) return;
  if (!FBlobCloner) FBlobCloner = std::make_unique<TqvBlobCloner>(FSrcDB, FDestDB);
  TBlobOptField opt;
  opt.Clear();
  opt.FC_OWNER = TSH::EncodeOwnerStr(kNodeTable, ANewNodeId, AFieldName);
  if (AFieldName.isEmpty()) opt.FN_INT1 = static_cast<std::int64_t>(ANewNodeId);
  const TRowId newBlob = FBlobCloner->CloneBlob(ASrcBlobId, 0, false, &opt);
  if (!AFieldName.isEmpty()) qvBlobRW::BindBlobToOwner(*FDestDB, kNodeTable, ANewNodeId, newBlob, AFieldName);
}

void TtlKenCloner::_CloneKenUsage(TRowId ASrcId, TRowId ANewId) {
  if (!FReqKenCmnt->ResetBindStep2({FSrcDBID, static_cast<std::int64_t>(ASrcId)}, 1, true)) {
    FReqKenCmnt->Reset();
    return;
  }
  const TRowId postil = FReqKenCmnt->ColumnNull(1) ? 0 : static_cast<TRowId>(FReqKenCmnt->ColumnInt(1));
  FReqKenCmnt->Reset();
  // Every GUID is bound: a received kenbase's GUID never becomes SQL text.
  FMainDB->Execute2(QStringLiteral("insert into TB_COMMENT(FG_DBGUID,FN_ROWID,FC_LABEL) select ?,?,FC_LABEL from "
                                   "TB_COMMENT where FG_DBGUID=? and FN_ROWID=?"),
                    {}, {FDestDBID, static_cast<std::int64_t>(ANewId), FSrcDBID, static_cast<std::int64_t>(ASrcId)});
  if (FMainDB->LastChangeCount() == 0 || postil == 0) return;
  const auto newCmnt = static_cast<TRowId>(FMainDB->LastInsertRowID());
  TqvBlobCloner postilCloner(FMainDB, FMainDB);
  TBlobOptField opt;
  opt.Clear();
  opt.FC_OWNER = TSH::EncodeOwnerStr(QStringLiteral("TB_COMMENT"), newCmnt, QStringLiteral("FN_POSTIL"));
  const TRowId newBlob = postilCloner.CloneBlob(postil, 0, false, &opt);
  qvBlobRW::BindBlobToOwner(*FMainDB, QStringLiteral("TB_COMMENT"), newCmnt, newBlob, QStringLiteral("FN_POSTIL"));
}
