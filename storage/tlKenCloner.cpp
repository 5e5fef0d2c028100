#include "tlKenCloner.h"

#include "base/qvExc.h"
#include "base/qvMls.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3Req.h"
#include "tlKenNodeX.h"
#include "ui/qvProgDlg.h"
#include "values/qvUniStr.h"

#include <sqlite3.h>

#include <QFileInfo>

#include <vector>

namespace {

const QString kNodeTable = QStringLiteral("TB_KENNODE");

// What one node copy binds beyond the copied columns.
struct TCloneParams {
  TRowId NewPrtId = 0;
  const double* SibOrd = nullptr;
  int SrcType = 0;
};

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
  FSameFile = FSrcDB == FDestDB ||
              QFileInfo(FSrcDB->FileName()).canonicalFilePath() == QFileInfo(FDestDB->FileName()).canonicalFilePath();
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
  if (_Cancelled()) {
    FCancelledByUser = true;
    return 0;
  }
  if (BeforeKenClone) BeforeKenClone(*this, ASrcId, ANewPrtId);
  int srcType = 0;
  const TRowId newId = _CloneOneKenNode(ASrcId, ANewPrtId, ASibOrd, srcType);
  FNewIds.insert(static_cast<std::int64_t>(newId));
  if (AfterKenClone) AfterKenClone(*this, ASrcId, newId);
  // An anchor's children live in its kenbase: it is copied as a shortcut, alone.
  if (ARecursion && !_Cancelled() && srcType != ntKbAnch) {
    ++FCount;
    TqvProgressDialog::StepProgress(qvMls::UIText(STR_NodeCopied), {FCount}, 1);
    std::vector<std::int64_t> children;
    auto req = FSrcDB->Prepare(QStringLiteral("select FN_NODEID from TB_KENNODE where FN_PNODEID=? order by FF_SIBORD"));
    req->BindArray({static_cast<std::int64_t>(ASrcId)});
    while (req->Step2(true)) children.push_back(req->ColumnInt(0));
    req.reset();
    for (std::int64_t child : children) {
      if (_Cancelled()) break;
      // A copy into its own subtree must not copy its copies again.
      if (FSameFile && FNewIds.count(child) != 0) continue;
      _CloneKenNode(static_cast<TRowId>(child), newId, true, nullptr);
    }
  }
  return newId;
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
  // Comments live in the notebase: a copy into a kenbase changes two files.
  const bool mainWasActive = FMainDB == FDestDB || FMainDB->SafeStartTx(false);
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
    auto req = FSrcDB->Prepare(QStringLiteral("select FN_BLOBID from VW_NODEATTSMRY where FN_NODEID=?"));
    req->BindArray({static_cast<std::int64_t>(ASrcId)});
    while (req->Step2(true)) atts.push_back(req->ColumnInt(0));
    req.reset();
    for (std::int64_t att : atts) _CloneSubyBlob(static_cast<TRowId>(att), newId, QString());
    _CloneKenUsage(ASrcId, newId);
    if (FMainDB != FDestDB) FMainDB->SafeCommitTx(mainWasActive);
    FDestDB->SafeCommitTx(wasActive);
    return newId;
  } catch (...) {
    if (FMainDB != FDestDB) FMainDB->SafeRollbackTx(mainWasActive);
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
