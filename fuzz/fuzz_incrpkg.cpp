// An incremental package as someone else may hand it over, applied to a kenbase that was
// restored from the full package it names. A refused package leaves the kenbase's rows
// and external files as they were; an applied one leaves only "{GUID}.zxf" files in the
// kenbase's folder; nothing ever appears beside the kenbase.
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "base/qvResGuard.h"
#include "base/qvTypes.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "tlComResDB.h"
#include "tlDBMaintBM.h"
#include "tlDBPacker.h"
#include "tlDocbaseTemplate.h"

namespace {

// The kenbase and its full package are the same in the seed writer and in the target.
const QString kKenGuid = QStringLiteral("{5A0C9E43-1B7D-4F52-9C1E-2D3F4A5B6C7D}");
// MakeFullPackage writes this into the pack log and ReceiverFolder into the receiver's
// SYS.RelPkgID. The two must stay equal, or a seed made in one process would not match a receiver
// restored in another.
const QString kFullPkgGuid = QStringLiteral("{0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9}");

// Names only, sorted, so a listing can be compared with a literal list. Hidden and system entries
// are included so that no stray file goes unnoticed.
QStringList Listing(const QString& AFolder) {
  return QDir(AFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// Owns both databases, while gsvc is given plain pointers to them, so this has to live as long as
// anything uses gsvc.
struct TEnv {
  TSqlDatabase MainDB;
  std::unique_ptr<TSqlDatabase> ComRes;
};

/// The notebase that keeps the pack log and the common resources, in AFolder.
TEnv& Env(const QString& AFolder) {
  // One environment per process: the first call's folder is used, and later calls return the open
  // one whatever folder they name.
  static TEnv env;
  if (!env.MainDB.IsOpen()) {
    QDir().mkpath(AFolder);
    // The template has to be on disk before the notebase is opened, and gsvc gets the notebase
    // before the resources are set up.
    tlDocbaseTemplate::WriteTemplate(AFolder + QStringLiteral("/main.znb"));
    env.MainDB.Open(AFolder + QStringLiteral("/main.znb"), qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    gsvc.SetMainDB(&env.MainDB);
    env.ComRes = tlComResDB::UseEmbededMlsRes(AFolder + QStringLiteral("/TLComResDB.qcr"), 1033);
    gsvc.SetComResDB(env.ComRes.get());
  }
  return env;
}

void AddNode(TSqlDatabase& ADb, const QString& ATitle, int ASize) {
  // Whole sentences are added until the size is reached, so a body may run over: "one" makes 30
  // bytes a time and stops at exactly 600, "three" makes 32 and ends at 1216 for 1200. All sizes
  // used lie well above the 200 that MakeFullPackage stores in FN_ESTHRESHOD.
  QByteArray body;
  while (body.size() < ASize) body += ATitle.toUtf8() + " is a body stored outside. ";
  TqvBlobWriter w(&ADb, 0, pkmEncrypt, true);
  w.WriteBuffer(body.constData(), body.size());
  // The blob is finished before the row is inserted, so the node refers to a complete body.
  w.CloseBlob();
  ADb.Execute2(QStringLiteral("insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FN_NODEDATA) values (0, ?, ?)"), {},
               {ATitle, w.BlobId()});
}

/// The kenbase with two nodes whose bodies lie outside, and its full package, whose
/// logged GUID is the fixed one.
QString MakeFullPackage(const QString& AFolder) {
  // Env must have run first, since the pack log updated below is in the main notebase that gsvc
  // points to.
  const QString ken = AFolder + QStringLiteral("/src/Ken.zkb");
  QDir().mkpath(AFolder + QStringLiteral("/src"));
  tlDocbaseTemplate::WriteTemplate(ken);
  {
    // The connection ends with this block, before the packer is given the same file by its path.
    TSqlDatabase db(ken, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
    db.Execute2(QStringLiteral("insert into TB_DBSMRY (FN_DBSID,FG_DBGUID,FG_AUTHGUID,FN_DBTYPE,FC_NAME,FN_VERSION,"
                               "FN_ESTHRESHOD) values (1,?,?,4,'Ken',1020,200)"),
                {}, {kKenGuid, qvTypes::ToString(qvTypes::NewGuid())});
    AddNode(db, QStringLiteral("one"), 600);
    AddNode(db, QStringLiteral("two"), 900);
  }
  TPackParamFormRec p;
  p.CurDBF = ken;
  p.PackType = kfKFullPkg;
  p.DestFld = AFolder;
  p.PackFile = QStringLiteral("Ken_V10.20.zkp");
  {
    TqvGuard guard;
    TDBMaintBM::NewInst(guard)->CreateFullPackage(p);
  }
  // Replaces the GUID logged for the package just made. It touches every row of type 7, which is
  // enough here because each environment starts from a fresh template.
  gsvc.MainDB()->Execute2(QStringLiteral("update TB_PACKLOG set FG_PKGGUID=? where FN_PKGTYPE=7"), {}, {kFullPkgGuid});
  return p.FullDestName();
}

/// The six change-tracked tables of the kenbase, as a digest.
QByteArray RowsDigest(const QString& AFile) {
  // Row order is fixed by ROWID and each column ends in a bar, so a row of 1 and "one" is hashed
  // as "1|one|" and a line feed. Equal contents therefore give equal digests, even if the database
  // files differ in layout.
  QCryptographicHash h(QCryptographicHash::Sha256);
  TSqlDatabase db(AFile, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboForeign);
  for (const char* t : {"TB_BLOB", "TB_DBSMRY", "TB_GARBAGE", "TB_KENNODE", "TB_SYSCONF", "TB_UFCFG"}) {
    for (TSQLRower row : db.GetRowSet(QStringLiteral("select * from %s order by ROWID"), {QString::fromLatin1(t)})) {
      for (int i = 0; i < row.Request().ColumnCount(); ++i) h.addData(row.Request().ColumnText(i).toUtf8() + '|');
      h.addData("\n");
    }
  }
  // Triggers are hashed by name and text, so a refused package that left one dropped or altered is
  // noticed as well.
  QStringList triggers;
  db.QueryList(QStringLiteral("select name||sql from sqlite_master where type='trigger' order by name"), {}, triggers,
               0);
  h.addData(triggers.join(u'\n').toUtf8());
  return h.result();
}

/// The receiver: restored once per process from the full package, then copied for
/// every input.
const QString& ReceiverFolder() {
  static const QString folder = [] {
    const QString work = tlFuzz::ScratchFolder() + QStringLiteral("/receiver");
    QDir(work).removeRecursively();
    // The environment comes first because both the packing and the change to the pack log need the
    // main notebase.
    Env(work + QStringLiteral("/env"));
    const QString full = MakeFullPackage(work);
    QDir().mkpath(work + QStringLiteral("/base"));
    {
      TqvGuard guard;
      TDBMaintBM::NewInst(guard)->RestoreFromFullPackage(full, {}, work + QStringLiteral("/base/Ken.zkb"));
    }
    TSqlDatabase db(work + QStringLiteral("/base/Ken.zkb"), qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
    // Marks the receiver as restored from the package with the fixed GUID. The connection closes
    // when the lambda returns, before CopyReceiver first copies the file.
    db.SetConfigValue(QStringLiteral("SYS.RelPkgID"), kFullPkgGuid);
    return work + QStringLiteral("/base");
  }();
  return folder;
}

// Ken.zxs is made even if there is nothing to put in it, so the folder listing checked later is
// the same for every input. QFile::copy does not overwrite, so the destination must be empty
// beforehand.
void CopyReceiver(const QString& ADest) {
  QDir().mkpath(ADest + QStringLiteral("/Ken.zxs"));
  QFile::copy(ReceiverFolder() + QStringLiteral("/Ken.zkb"), ADest + QStringLiteral("/Ken.zkb"));
  for (const QString& f : Listing(ReceiverFolder() + QStringLiteral("/Ken.zxs")))
    QFile::copy(ReceiverFolder() + QStringLiteral("/Ken.zxs/") + f, ADest + QStringLiteral("/Ken.zxs/") + f);
}

}  // namespace

TL_FUZZ_SEEDS(ASeeds) {
  const QString work = tlFuzz::ScratchFolder() + QStringLiteral("/seeds");
  QDir(work).removeRecursively();
  Env(work + QStringLiteral("/env"));
  const QString full = MakeFullPackage(work);
  const QString ken = work + QStringLiteral("/src/Ken.zkb");
  // Packs the kenbase as it stands at the call, against the same full package each time. The
  // changes made between calls add up, so the rename is still in the kenbase when the second
  // package is made.
  auto incr = [&](const QString& AName, const QString& ASeed) {
    TPackParamFormRec p;
    p.CurDBF = ken;
    p.PackType = kfKDiffPkg;
    p.BasePkg = full;
    p.DestFld = work;
    p.PackFile = AName;
    {
      TqvGuard guard;
      TDBMaintBM::NewInst(guard)->CreateIncrPackage(p);
    }
    QFile f(p.FullDestName());
    if (f.open(QIODevice::ReadOnly)) ASeeds.Add(ASeed, f.readAll());
  };
  {
    TSqlDatabase db(ken, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
    db.Execute2(QStringLiteral("update TB_KENNODE set FC_TITLE='one, renamed' where FC_TITLE='one'"));
  }
  incr(QStringLiteral("Ken_V10.20(V10.20).kpp"), QStringLiteral("titles-only"));
  {
    TSqlDatabase db(ken, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
    // Drops a node whose body lies outside and adds one with a new outside body, so both the rows
    // and the external files differ from the full package.
    db.Execute2(QStringLiteral("delete from TB_KENNODE where FC_TITLE='two'"));
    AddNode(db, QStringLiteral("three"), 1200);
  }
  incr(QStringLiteral("Ken_V10.21(V10.20).kpp"), QStringLiteral("nodes-and-files"));
  // The same entries deflated: refused, whatever they hold.
  ASeeds.Add(QStringLiteral("deflated-entries"),
             tlFuzz::DeflatedCopy(work + QStringLiteral("/Ken_V10.21(V10.20).kpp")));
  // Last, because the deflated copy is still read from this folder.
  QDir(work).removeRecursively();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QString base = ReceiverFolder();
  // Taken once from the untouched receiver. Each input works on a file copy of it, so the copy's
  // digest must equal this until a package is applied.
  static const QByteArray baseDigest = RowsDigest(base + QStringLiteral("/Ken.zkb"));
  // The process number keeps parallel runs apart, and clearing the folder removes what an
  // interrupted run with the same number left behind.
  const QString scratch = tlFuzz::ScratchFolder() + QStringLiteral("/incr_%1").arg(::getpid());
  QDir(scratch).removeRecursively();
  const QString rst = scratch + QStringLiteral("/rst");
  CopyReceiver(rst);
  const QStringList filesBefore = Listing(rst + QStringLiteral("/Ken.zxs"));
  const QString file = scratch + QStringLiteral("/in.kpp");
  {
    // The block closes the file, so all bytes are written out before the package is opened.
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly)) return 0;
    f.write(reinterpret_cast<const char*>(AData), static_cast<qint64>(ASize));
  }
  const QString dest = rst + QStringLiteral("/Ken.zkb");
  // True when the package was applied, false when it was refused. The guard and then the database
  // go away with the lambda, so the listings and digests below see a closed kenbase, without side
  // files of an open SQLite connection.
  const bool applied = tlFuzz::Refusable([&] {
    TSqlDatabase db(dest, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
    TqvGuard guard;
    TDBMaintBM::NewInst(guard)->ApplyIncrPackage(db, file);
  });
  // Checked for both outcomes: an entry named "../x" that escaped from Ken.zxs would turn up here.
  tlFuzz::Check(Listing(rst) == QStringList({QStringLiteral("Ken.zkb"), QStringLiteral("Ken.zxs")}),
                "an incremental package wrote beside the kenbase");
  if (!applied) {
    tlFuzz::Check(RowsDigest(dest) == baseDigest, "a refused package changed the kenbase");
    tlFuzz::Check(Listing(rst + QStringLiteral("/Ken.zxs")) == filesBefore, "a refused package changed the files");
  } else {
    for (const QString& name : Listing(rst + QStringLiteral("/Ken.zxs")))
      tlFuzz::Check(tlDBPacker::IsExtStgEntryName(name), "an applied package wrote a file that is no external file");
  }
  // One level further out: "../../x" from Ken.zxs would land beside in.kpp and rst.
  tlFuzz::Check(Listing(scratch) == QStringList({QStringLiteral("in.kpp"), QStringLiteral("rst")}),
                "a package wrote outside its destination");
  QDir(scratch).removeRecursively();
  return 0;
}
