// The summary of a kenbase copied into its registration after an update: the kenbase's
// summary row and its brief and release note (in the row, or in external files) come
// from whoever made the package. Any bytes as the kenbase file; a registration of the
// kenbase's GUID already stands in a notebase of this process, with a brief of its own
// outside its row. The copy either stands whole or leaves the notebase as it was; the
// notebase keeps one registration of that GUID, and only "{GUID}.zxf" files in its folder.
// Input: the kenbase file's bytes; each external blob of the kenbase finds a file of its
// packed size (made from the same bytes) in the kenbase's folder.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "base/qvTypes.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "tlDBMaintBM.h"
#include "tlDBPacker.h"
#include "tlDocbaseTemplate.h"
#include "tlNotebaseBM.h"
#include "values/qvDynVars.h"

namespace {

const QString kNoteGuid = QStringLiteral("{0F0F0F0F-1111-2222-3333-555555555555}");

TNotebaseBM* Notebase() {
  static TNotebaseBM* notebase = [] {
    TNotebaseBM::InitNoteBM(true);
    const QString file = tlFuzz::ScratchFolder() + QStringLiteral("/SumNotes.znb");
    tlDocbaseTemplate::WriteTemplate(file);
    gNotebaseBM->ConnectDocbase(file, false);
    TDynVarsEh summary;
    summary.SetValue(QStringLiteral("FG_DBGUID"), kNoteGuid);
    summary.SetValue(QStringLiteral("FN_DBTYPE"), static_cast<int>(kfNoteBase));
    summary.SetValue(QStringLiteral("FC_NAME"), QStringLiteral("Notes"));
    summary.SetValue(QStringLiteral("FG_AUTHGUID"), kNoteGuid);
    gNotebaseBM->RegisterSelf(summary);
    // A small threshold: the registration's brief lies outside its row.
    gNotebaseBM->Docbase()->Execute2(
        QStringLiteral("update TB_DBSMRY set FN_ESTHRESHOD=16 where FN_DBSID=1"));
    return gNotebaseBM;
  }();
  return notebase;
}

QByteArray SeedKenbase(bool AExternal) {
  const QString file = tlFuzz::ScratchFolder() + QStringLiteral("/sumseed.zkb");
  tlFuzz::RemoveDatabase(file);
  TDBMaintBM::CreateKenbaseTemp(file);
  {
    TSqlDatabase db(file, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    db.Execute2(QStringLiteral(
                    "insert into TB_DBSMRY (FN_DBSID, FG_DBGUID, FN_DBTYPE, FC_NAME, FC_NAME2, FN_VERSION, "
                    "FG_VERGUID, FG_AUTHGUID, FN_ESTHRESHOD) values (1, ?, 4, 'Ken', 'Ken', 103, ?, ?, ?)"),
                {},
                {qvTypes::ToString(qvTypes::NewGuid()), qvTypes::ToString(qvTypes::NewGuid()),
                 qvTypes::ToString(qvTypes::NewGuid()), AExternal ? 8 : 1 << 20});
    for (const char* field : {"FN_BRIEF", "FN_RELNOTE"}) {
      TMemoryStream text(QByteArray("the ") + field + " of the kenbase, long enough to lie outside its row");
      TRowId blob = 0;
      qvBlobRW::StreamToBlob(db, blob, text, true, QByteArray(), nullptr, pkmEncrypt);
      qvBlobRW::BindBlobToOwner(db, QStringLiteral("TB_DBSMRY"), 1, blob, QString::fromLatin1(field));
    }
  }
  return tlFuzz::TakeDatabase(file);
}

QStringList Listing(const QString& AFolder) {
  return QDir(AFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

}  // namespace

TL_FUZZ_SEEDS(ASeeds) {
  tlFuzz::Init();
  ASeeds.Add(QStringLiteral("inline"), SeedKenbase(false));
  ASeeds.Add(QStringLiteral("external"), SeedKenbase(true));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  tlFuzz::Init();
  TNotebaseBM* notebase = Notebase();
  TSqlDatabase& nb = *notebase->Docbase();
  const QString file = tlFuzz::ScratchFolder() + QStringLiteral("/sum_%1.zkb").arg(::getpid());
  tlFuzz::RemoveDatabase(file);
  const QByteArray bytes = tlFuzz::Bytes(AData, ASize);
  {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly)) return 0;
    f.write(bytes);
  }
  tlFuzz::Refusable([&] {
    TSqlDatabase ken(file, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
    // The external files its rows name, of the sizes they claim (bounded).
    const QString ext = TDBMaintBM::ExtStgFolderOf(file);
    for (TSQLRower r :
         ken.GetRowSet(QStringLiteral("select FG_BLOBGID, FN_PKGSIZE from TB_BLOB where FN_SAVEMODE=2"))) {
      const QString name = r.FVS(0) + QStringLiteral(".zxf");
      if (!tlDBPacker::IsExtStgEntryName(name) || r.FVI(1) < 0 || r.FVI(1) > 65536) continue;
      QDir().mkpath(ext);
      QFile f(ext + u'/' + name);
      if (f.open(QIODevice::WriteOnly)) f.write(bytes.left(int(r.FVI(1))).leftJustified(int(r.FVI(1)), 'x'));
    }
    // The registration that stands before the update: the kenbase's GUID, a brief of
    // its own outside its row.
    const QString guid = qvTypes::ToString(qvTypes::Create(ken.DbGuidStr()));
    nb.Execute2(
        QStringLiteral("insert into TB_DBSMRY (FG_DBGUID, FN_DBTYPE, FC_NAME, FG_AUTHGUID, FC_DBFILE) "
                       "values (?, 4, 'Registered', ?, 'old.zkb')"),
        {}, {guid, kNoteGuid});
    const std::int64_t reg = nb.QueryValue(QStringLiteral("select max(FN_DBSID) from TB_DBSMRY")).AsInt64();
    TMemoryStream brief(QByteArray("the brief the registration had, outside its row"));
    TRowId blob = 0;
    qvBlobRW::StreamToBlob(nb, blob, brief, true, QByteArray(), nullptr, pkmEncrypt);
    qvBlobRW::BindBlobToOwner(nb, QStringLiteral("TB_DBSMRY"), reg, blob, QStringLiteral("FN_BRIEF"));

    const bool wasActive = nb.SafeStartTx(false);
    try {
      const std::int64_t id = notebase->SyncDBSumary(ken, false);
      tlFuzz::Check(id == reg, "the update's summary went into another row than its registration");
      nb.SafeCommitTx(wasActive);
    } catch (...) {
      nb.SafeRollbackTx(wasActive);
      throw;
    }
  });
  tlFuzz::Check(!nb.TransactionActive(), "a transaction stayed open");
  tlFuzz::Check(
      nb.QueryValue(QStringLiteral("select count(*) from TB_DBSMRY where FN_DBSID<>1 group by FG_DBGUID "
                                   "order by 1 desc limit 1"))
              .AsInt64() <= 1,
      "a kenbase is registered twice");
  for (const QString& name : Listing(TDBMaintBM::ExtStgFolderOf(nb.FileName())))
    tlFuzz::Check(tlDBPacker::IsExtStgEntryName(name),
                  "a file that is no external file came into the notebase");
  // The next input starts from the notebase's own row alone.
  nb.Execute2(QStringLiteral("delete from TB_DBSMRY where FN_DBSID<>1"));
  nb.Execute2(QStringLiteral("delete from TB_BLOB"));
  nb.Execute2(QStringLiteral("delete from TB_GARBAGE"));
  QDir(TDBMaintBM::ExtStgFolderOf(nb.FileName())).removeRecursively();
  tlFuzz::RemoveDatabase(file);
  return 0;
}
