#include "tlKenNode.h"

#include "base/qvExc.h"
#include "base/qvMls.h"
#include "db/qvSQLite3.h"
#include "tlDocbaseBM.h"

void TKenNodeRec::LoadNodeData(TDocbaseBM* AOwnerDB, const TSqlRequest* AQry) {
  qvExc::Assert(AOwnerDB != nullptr, QStringLiteral("AOwnerDB is nil"));
  qvExc::Assert(AQry != nullptr, QStringLiteral("AQry is nil"));
  FOwnerDBBM = AOwnerDB;
  FNodeID = static_cast<TRowId>(AQry->FVI(0));
  FTitle = AQry->FVS(1);
  FKenAttribX = static_cast<std::uint32_t>(AQry->FVI(2));
  FKenVisualX = static_cast<std::uint32_t>(AQry->FVI(3));
}

void TKenNodeRec::LoadNodeDataById(TDocbaseBM* AOwnerDBBM, TRowId ANodeId) {
  qvExc::Assert(AOwnerDBBM != nullptr, QStringLiteral("AOwnerDB is nil"));
  qvExc::Assert(ANodeId != 0, QStringLiteral("ANodeId is nil"));
  TSqlDatabase* db = AOwnerDBBM->Docbase();
  qvExc::VerifyEmpty(db != nullptr, QStringLiteral("FDocbase"));
  auto qry = db->Prepare(QStringLiteral(
      "select FN_NODEID, FC_TITLE,FN_ATTRIBX, FN_VISUALX from TB_KENNODE  where FN_NODEID =?"));
  qry->BindArray({static_cast<std::int64_t>(ANodeId)});
  qvExc::Verify(qry->Step2(true), qvMls::UIText(STR_NoSuchNode), {ANodeId});
  LoadNodeData(AOwnerDBBM, qry.get());
}

TDocbaseBM& TKenNodeRec::Owner() const {
  qvExc::Assert(!FOwnerDBBM.isNull(), QStringLiteral("FOwnerDBBM is nil"));
  return *FOwnerDBBM;
}

TSqlDatabase* TKenNodeRec::Docbase() const { return FOwnerDBBM ? FOwnerDBBM->Docbase() : nullptr; }

TGuid TKenNodeRec::DBGuid() const { return FOwnerDBBM ? FOwnerDBBM->DBGuid() : TGuid(); }

TGuidStr TKenNodeRec::DBGuidStr() const { return FOwnerDBBM ? FOwnerDBBM->DBGuidStr() : TGuidStr(); }

TRowId TKenNodeRec::BlobId() const { return Owner().GetBodyBlobId(FNodeID); }

TUniRowId TKenNodeRec::UniRID(const QString& AExtra) const {
  return TUniRowId::ValueOf(DBGuid(), FNodeID, AExtra);
}

TVariant TKenNodeRec::LoadFV(const QString& AFieldName, bool NullToEmpty) const {
  qvExc::Assert(!AFieldName.isEmpty(), QStringLiteral("AFieldName is nil"));
  return Owner().LoadNodeFV(FNodeID, AFieldName, NullToEmpty);
}

TXtraData TKenNodeRec::XData() const { return TXtraData(Owner().GetXData(FNodeID, QString())); }

bool TKenNodeRec::IsGrantedAlter(bool AWarning) const {
  return Owner().CheckPriv(TDocbasePriv::dpAlter, AWarning);
}

bool TKenNodeRec::IsGrantedRead(bool AWarning) const {
  return Owner().CheckPriv(TDocbasePriv::dpRead, AWarning);
}
