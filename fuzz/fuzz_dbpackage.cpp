// A database package as someone else may hand it over: any bytes as the package file.
// Its properties and its own record of what it is are read, then it is restored into an
// empty folder. A refused package leaves that folder empty; a restored one leaves the
// database and, at most, a ".zxs" folder of "{GUID}.zxf" files; nothing ever appears
// elsewhere. A restored database is
// then vacuumed as a kenbase that a notebase lists, which never follows the kenbase's own
// list of files.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "RecordingPresenter.h"
#include "base/qvIniFiles.h"
#include "base/qvResGuard.h"
#include "base/qvTypes.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "tlDBMaintBM.h"
#include "tlDBPacker.h"
#include "tlDocbaseTemplate.h"

namespace {

QStringList Listing(const QString& AFolder) {
  return QDir(AFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

/// A summary row: the database's own (id 1) or one listing the kenbase AFile.
void AddSummary(TSqlDatabase& ADb, int AId, int AKind, const QString& AFile) {
  ADb.Execute2(
      QStringLiteral("insert into TB_DBSMRY (FN_DBSID,FG_DBGUID,FG_AUTHGUID,FN_DBTYPE,FC_NAME,FN_VERSION,"
                     "FN_ESTHRESHOD,FC_DBFILE) values (?,?,?,?,'Seed',1020,200,?)"),
      {},
      {AId, qvTypes::ToString(qvTypes::NewGuid()), qvTypes::ToString(qvTypes::NewGuid()), AKind,
       AFile.isEmpty() ? TVarRec(TVariant::Null()) : TVarRec(AFile)});
}

/// A docbase from the template with its summary row (kind 1 or 4) and, for a kenbase,
/// two bodies stored outside.
void MakeDocbase(const QString& AFile, int AKind) {
  tlDocbaseTemplate::WriteTemplate(AFile);
  TSqlDatabase db(AFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  AddSummary(db, 1, AKind, {});
  if (AKind != 4) return;
  for (int i = 0; i < 2; ++i) {
    QByteArray body;
    for (int n = 0; n < 40 + i * 10; ++n) body += "an external body of the seed package ";
    TqvBlobWriter w(&db, 0, pkmEncrypt, true);
    w.WriteBuffer(body.constData(), body.size());
    w.CloseBlob();
  }
}

}  // namespace

TL_FUZZ_SEEDS(ASeeds) {
  const QString work = tlFuzz::ScratchFolder() + QStringLiteral("/seeds");
  QDir(work).removeRecursively();
  QDir().mkpath(work);
  // A notebase backup through the maintenance module (the pack log is not involved).
  MakeDocbase(work + QStringLiteral("/Notes.znb"), 1);
  TPackParamFormRec p;
  p.CurDBF = work + QStringLiteral("/Notes.znb");
  p.ToBackup = true;
  p.PackType = kfNBackup;
  p.DestFld = work;
  p.PackFile = QStringLiteral("Notes@20261217_040000.nbk");
  {
    TqvGuard guard;
    TDBMaintBM::NewInst(guard)->CreateFullPackage(p);
  }
  QFile nbk(p.FullDestName());
  if (nbk.open(QIODevice::ReadOnly)) ASeeds.Add(QStringLiteral("notebase-backup"), nbk.readAll());

  // A kenbase release with external files, through the packer.
  MakeDocbase(work + QStringLiteral("/Ken.zkb"), 4);
  TMemIniFileEx props;
  props.WriteString(QStringLiteral("General"), QStringLiteral("FC_NAME"), QStringLiteral("Seed"));
  props.WriteString(QStringLiteral("General"), QStringLiteral("FG_DBGUID"), qvTypes::ToString(qvTypes::NewGuid()));
  props.WriteInteger(QStringLiteral("General"), QStringLiteral("FN_DBTYPE"), 7);
  props.WriteString(QStringLiteral("General"), QStringLiteral("PackageGuid"), qvTypes::ToString(qvTypes::NewGuid()));
  const QString zkp = work + QStringLiteral("/Ken_V10.20.zkp");
  TtlDBPacker::Pack(work + QStringLiteral("/Ken.zkb"), zkp, 0x6400000, props, QStringLiteral("*"));
  QFile pkg(zkp);
  if (pkg.open(QIODevice::ReadOnly)) ASeeds.Add(QStringLiteral("kenbase-release"), pkg.readAll());

  // The same entries deflated: refused, whatever they hold.
  ASeeds.Add(QStringLiteral("deflated-entries"), tlFuzz::DeflatedCopy(zkp));

  // A kenbase whose summary claims a notebase and that lists itself.
  MakeDocbase(work + QStringLiteral("/Self.zkb"), 1);
  {
    TSqlDatabase db(work + QStringLiteral("/Self.zkb"), qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    AddSummary(db, 2, 4, QStringLiteral("Ken.zkb"));
  }
  const QString self = work + QStringLiteral("/Self_V10.20.zkp");
  TtlDBPacker::Pack(work + QStringLiteral("/Self.zkb"), self, 0x6400000, props, QStringLiteral("*"));
  ASeeds.Add(QStringLiteral("self-listing-kenbase"), tlFuzz::FileBytes(self));
  QDir(work).removeRecursively();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QString scratch = tlFuzz::ScratchFolder() + QStringLiteral("/pkg_%1").arg(::getpid());
  QDir(scratch).removeRecursively();
  QDir().mkpath(scratch + QStringLiteral("/rst"));
  const QString file = scratch + QStringLiteral("/in.zkp");
  {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly)) return 0;
    f.write(reinterpret_cast<const char*>(AData), static_cast<qint64>(ASize));
  }
  tlFuzz::Refusable([&] { (void)TtlDBUnpacker::ExtDBProps(file); });
  // What the package says of itself, whatever its name: a known kind and a base name, or
  // nothing at all; never an exception, never a file.
  TtlDBUnpacker::TOrigin origin;
  if (TtlDBUnpacker::ReadOrigin(file, origin)) {
    tlFuzz::Check(origin.Kind == kfNBackup || origin.Kind == kfKBackup || origin.Kind == kfKFullPkg ||
                      origin.Kind == kfKDiffPkg,
                  "a package was read as a kind it cannot be");
    tlFuzz::Check(!origin.BaseName.isEmpty(), "a package was read without a name");
  }

  const QString dest = scratch + QStringLiteral("/rst/Ken.zkb");
  const bool restored = tlFuzz::Refusable([&] {
    TqvGuard guard;
    TDBMaintBM::NewInst(guard)->RestoreFromFullPackage(file, {}, dest);
  });
  const QStringList rst = Listing(scratch + QStringLiteral("/rst"));
  if (!restored) {
    tlFuzz::Check(rst.isEmpty(), "a refused package left files behind");
  } else {
    tlFuzz::Check(QFileInfo(dest).isFile(), "a restore reported success without a database");
    for (const QString& name : rst)
      tlFuzz::Check(name == QLatin1String("Ken.zkb") || name == QLatin1String("Ken.zxs"),
                    "a restore wrote beside the database");
    for (const QString& name : Listing(scratch + QStringLiteral("/rst/Ken.zxs")))
      tlFuzz::Check(tlDBPacker::IsExtStgEntryName(name), "a restore wrote a file that is no external file");
  }
  tlFuzz::Check(Listing(scratch) == QStringList({QStringLiteral("in.zkp"), QStringLiteral("rst")}),
                "a package wrote outside its destination");
  if (restored) {
    // Vacuumed as a kenbase the notebase lists: once, and its own list not followed.
    const QString notes = scratch + QStringLiteral("/nb/Notes.znb");
    QDir().mkpath(scratch + QStringLiteral("/nb"));
    tlDocbaseTemplate::WriteTemplate(notes);
    {
      TSqlDatabase db(notes, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
      AddSummary(db, 1, 1, {});
      AddSummary(db, 2, 4, dest);
    }
    RecordingPresenter boxes;
    tlFuzz::Refusable([&] {
      TqvGuard guard;
      TDBMaintBM::NewInst(guard)->Vacuum(notes);
    });
    tlFuzz::Check(boxes.boxes.size() == 1, "a vacuum did not report once");
  }
  QDir(scratch).removeRecursively();
  return 0;
}
