#include "tlDocbaseBM.h"

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "ui/qvRichView.h"
#include "values/qvDynVars.h"
#include "values/qvUniStr.h"
#include "values/qvXData.h"

#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>
#include <QTextDocument>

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
  // A connection for writing first finishes what a crash left of its external files.
  if (FDocbase && !AOpenReadOnly) qvBlobRW::RecoverExtStorage(*FDocbase, true);
}

void TDocbaseBM::DisconnectDocbase() {
  if (!FDocbase) return;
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

int TDocbaseBM::LoadChildNode(QAbstractItemModel*, const QModelIndex&, TRowId) {
  qvExc::RaiseUnsupported(QStringLiteral("TDocbaseBM.LoadChildNode"));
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
  qvExc::VerifyAbort(FDocbase != nullptr, QStringLiteral("Please open docbase first!"));
  return FDocbase->SafeStartTx(false);
}

bool TDocbaseBM::SafeCommitTx(bool AWasActive) {
  qvExc::VerifyAbort(FDocbase != nullptr, QStringLiteral("Please open docbase first!"));
  return FDocbase->SafeCommitTx(AWasActive);
}

bool TDocbaseBM::SafeRollbackTx(bool AWasActive) {
  qvExc::VerifyAbort(FDocbase != nullptr, QStringLiteral("Please open docbase first!"));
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
