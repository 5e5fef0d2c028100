// A kenbase file as someone else may hand it over: any bytes as the file. It is opened as
// the kenbase module opens it (schema check, foreign connection, its GUID and name), its
// top level is loaded into a tree, and it is registered in a notebase of this process
// (its summary row and blobs copied over) and unregistered again. A refused file leaves
// the notebase's registrations as they were; the kenbase file is only ever read.
// Input: one byte of flags (bit 0: register read-only), then the file's bytes.
#include <unistd.h>

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "base/qvMls.h"
#include "base/qvTypes.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "tlDBMaintBM.h"
#include "tlDocbaseTemplate.h"
#include "tlKenNode.h"
#include "tlKenbaseBM.h"
#include "tlNotebaseBM.h"
#include "ui/qvTreeModel.h"
#include "values/qvDynVars.h"

namespace {

const QString kNoteGuid = QStringLiteral("{0F0F0F0F-1111-2222-3333-444444444444}");

// The notebase every input registers into, made once per process.
TNotebaseBM* Notebase() {
  static TNotebaseBM* notebase = [] {
    TNotebaseBM::InitNoteBM(true);
    const QString file = tlFuzz::ScratchFolder() + QStringLiteral("/Notes.znb");
    tlDocbaseTemplate::WriteTemplate(file);
    gNotebaseBM->ConnectDocbase(file, false);
    TDynVarsEh summary;
    summary.SetValue(QStringLiteral("FG_DBGUID"), kNoteGuid);
    summary.SetValue(QStringLiteral("FN_DBTYPE"), static_cast<int>(kfNoteBase));
    summary.SetValue(QStringLiteral("FC_NAME"), QStringLiteral("Notes"));
    summary.SetValue(QStringLiteral("FG_AUTHGUID"), kNoteGuid);
    gNotebaseBM->RegisterSelf(summary);
    return gNotebaseBM;
  }();
  return notebase;
}

// A kenbase from the template, with a brief; AForeign keeps the notebase's tables and the
// system nodes, as a kenbase made by another program may.
QByteArray SeedKenbase(bool AForeign) {
  const QString file = tlFuzz::ScratchFolder() + QStringLiteral("/seed.zkb");
  tlFuzz::RemoveDatabase(file);
  if (AForeign)
    tlDocbaseTemplate::WriteTemplate(file);
  else
    TDBMaintBM::CreateKenbaseTemp(file);
  {
    TSqlDatabase db(file, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    db.Execute2(QStringLiteral("insert into TB_DBSMRY (FN_DBSID, FG_DBGUID, FN_DBTYPE, FC_NAME, FC_NAME2, FN_VERSION, "
                               "FG_VERGUID, FG_AUTHGUID) values (1, ?, 4, 'Seed', 'Seed', 102, ?, ?)"),
                {},
                {qvTypes::ToString(qvTypes::NewGuid()), qvTypes::ToString(qvTypes::NewGuid()),
                 qvTypes::ToString(qvTypes::NewGuid())});
    TMemoryStream brief(QByteArray("the brief of the seed kenbase"));
    TRowId blob = 0;
    qvBlobRW::StreamToBlob(db, blob, brief, false, QByteArray(), nullptr, pkmDeflate);
    qvBlobRW::BindBlobToOwner(db, QStringLiteral("TB_DBSMRY"), 1, blob, QStringLiteral("FN_BRIEF"));
  }
  return tlFuzz::TakeDatabase(file);
}

}  // namespace

TL_FUZZ_SEEDS(ASeeds) {
  for (bool foreign : {false, true})
    for (std::uint8_t flags : {0, 1})
      ASeeds.Add(QStringLiteral("%1-%2").arg(foreign ? "foreign" : "made").arg(flags),
                 QByteArray(1, static_cast<char>(flags)) + SeedKenbase(foreign));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize == 0) return 0;
  tlFuzz::Init();
  TNotebaseBM* notebase = Notebase();
  TSqlDatabase& nb = *notebase->Docbase();
  const bool readOnly = (AData[0] & 1) != 0;
  const QString file = tlFuzz::ScratchFolder() + QStringLiteral("/fuzz_kenbase_%1.zkb").arg(::getpid());
  tlFuzz::RemoveDatabase(file);
  const QByteArray bytes = tlFuzz::Bytes(AData + 1, ASize - 1);
  {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly)) return 0;
    f.write(bytes);
  }

  // Opened as on demand, read-only: its name and top level.
  tlFuzz::Refusable([&] {
    TKenbaseBM kenbase;
    kenbase.ConnectDocbase(file, true);
    kenbase.InitKenbase();
    TqvTreeModel tree;
    TKenNodeRec::PrepareTree(tree);
    TqvNode* root = tree.AddChild(nullptr);
    kenbase.LoadChildNode(&tree, tree.IndexOf(root), 0);
  });
  tlFuzz::Check(tlFuzz::FileBytes(file) == bytes, "a read-only kenbase was written");

  // Registered and unregistered again: the notebase keeps only its own row.
  tlFuzz::Refusable([&] { notebase->RegisterKenbase(file, readOnly); });
  nb.Execute2(QStringLiteral("delete from TB_DBSMRY where FN_DBSID<>1"));
  nb.Execute2(QStringLiteral("delete from TB_GARBAGE"));
  nb.ClearTempData();
  tlFuzz::Check(nb.QueryValue(QStringLiteral("select count(*) from TB_DBSMRY")).AsInt64() == 1,
                "a registration stayed behind");
  tlFuzz::Check(!nb.TransactionActive(), "a transaction stayed open");
  tlFuzz::RemoveDatabase(file);
  return 0;
}
