// A bag file of a comment text store as the search may find it on disk (damaged,
// tampered with, of an older program): the store opens it beside a small notebase with
// labelled comments, and a search pass asks the record of every row the bag holds and
// of the commented rows, in step with the comments (records answered as stored) or
// behind them (records refreshed from the comments, in place or replaced). Every record
// handed out fits its size and carries texts of the lengths it states.
// Input: U8 flags (bit 0: the store is in step; bit 1: the rest is the whole bag file),
// then the bag ini and the index as chunks and the record stream (rebuilt with valid
// checksums), or the bag file.
#include <QDir>
#include <QFile>
#include <set>
#include <vector>

#include "FuzzFlexLib.h"
#include "base/qvIniFiles.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLite3Req.h"
#include "tlCmntTextBase.h"
#include "tlDocbaseTemplate.h"
#include "tlSqlRepo.h"

namespace {

constexpr std::size_t kMaxIds = 64;
const QString kNotebaseGuid = QStringLiteral("{5B3E2F4A-1C2D-4E5F-8A9B-0C1D2E3F4A5B}");

struct TNotebase {
  std::unique_ptr<TSqlDatabase> Db;
  std::unique_ptr<TSqlRequest> ReqCmnt;
  std::vector<std::int32_t> Rows;
};

/// A notebase from the template with two labelled comments on nodes (no postil: the
/// target has no editor manager to convert one), opened read-only as the engine does.
TNotebase& Notebase() {
  static auto* d = [] {
    auto* r = new TNotebase;
    const QString file = tlFuzz::ScratchFolder() + QStringLiteral("/cmnttext.znb");
    tlFuzz::RemoveDatabase(file);
    tlDocbaseTemplate::WriteTemplate(file);
    {
      TSqlDatabase rw(file, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
      rw.Execute2(QStringLiteral("insert or replace into TB_DBSMRY (FN_DBSID, FG_DBGUID, FC_NAME, FN_DBTYPE, "
                                 "FG_AUTHGUID) values (1, ?, 'Notes', 1, ?)"),
                  {}, {kNotebaseGuid, kNotebaseGuid});
      rw.Execute2(QStringLiteral("insert into TB_KENLABEL (FN_TYPE, FC_CAPTION) values (35, 'Red')"));
      rw.Execute2(QStringLiteral("insert into TB_KENLABEL (FN_TYPE, FC_CAPTION) values (35, 'Blue Label')"));
      for (std::int32_t row : {3, 7}) {
        rw.Execute2(QStringLiteral("insert into TB_COMMENT (FG_DBGUID, FN_ROWID, FN_TYPE, FC_LABEL) "
                                   "values (?, ?, 1, ';1;2;')"),
                    {}, {kNotebaseGuid, row});
        r->Rows.push_back(row);
      }
    }
    r->Db = std::make_unique<TSqlDatabase>(file, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboOwn);
    r->ReqCmnt = r->Db->Prepare(tlUtilBM::SqlRepo(QStringLiteral("SQL_Comment")));
    return r;
  }();
  return *d;
}

TGuid Owner() { return qvTypes::Create(kNotebaseGuid); }

/// Writes the library's ini (one bag, in step or not) and its bag file.
void Place(TCommentTextBase& AStore, const QByteArray& ABag, bool AInStep) {
  const std::int64_t synced = Notebase().Db->GetAltVer(2, kNotebaseGuid);
  tlFuzz::PlaceOneBagLib(AStore, QStringLiteral("TCommentTextBase"), TCommentTextBase::kSchemaVer,
                         QStringLiteral("CmntTB"), QStringLiteral("SyncedCmntMAV"), AInStep ? &synced : nullptr,
                         ABag);
}

void Run(const QByteArray& ABag, bool AInStep) {
  TCommentTextBase store(Owner(), Notebase().Db.get(), Notebase().ReqCmnt.get());
  store.SetAutoSave(false);
  Place(store, ABag, AInStep);
  tlFuzz::Refusable([&] {
    store.OpenXLib();
    std::set<std::int32_t> ids(Notebase().Rows.begin(), Notebase().Rows.end());
    tlFuzz::CollectStoreRecIds(store, ids, kMaxIds, "comment text: a record that does not fit");
    store.PrepForSrch();
    for (std::int32_t id : ids) {
      const std::uint8_t* rec = store.GetTextData(id);
      if (!rec) continue;
      const TCmntTextRec h = TCommentTextBase::Head(rec);
      tlFuzz::Check(TCommentTextBase::RecFits(rec) && h.RowId == id, "comment text: wrong record");
      tlFuzz::Check(TCommentTextBase::LabelText(rec).toString().size() == h.LabelTextLen &&
                        TCommentTextBase::PostilText(rec).toString().size() == h.PostilTextLen,
                    "comment text: texts of another length");
    }
    store.UpdateSyncedCmntMAV();
  });
  Notebase().ReqCmnt->Reset();
  // Closed here, without saving: the destructor finds nothing to clean up.
  store.CloseXLib();
}

/// Bags the store writes itself: texts of every size class, replaced and deleted records.
std::vector<std::pair<QString, QByteArray>> SeedBags() {
  std::vector<std::pair<QString, QByteArray>> bags;
  const auto make = [&](const QString& AName, const std::function<void(TCommentTextBase&)>& AFill) {
    TCommentTextBase store(Owner(), Notebase().Db.get(), Notebase().ReqCmnt.get());
    QDir(store.LibFolder()).removeRecursively();
    QDir().mkpath(store.LibFolder());
    store.SetAutoSave(false);
    store.OpenXLib();
    AFill(store);
    store.SaveXLib();
    bags.emplace_back(AName, tlFuzz::FileBytes(store.BagFileName(0)));
    store.CloseXLib();
  };
  const auto put = [](TCommentTextBase& AStore, std::int32_t AId, const QString& ALabel, const QString& APostil,
                      std::int64_t AVer) {
    TCmntTextRec h{};
    h.RowId = AId;
    h.LabelAltVer = AVer;
    h.PostilAltVer = AVer;
    return AStore.UpdateTextRec(AStore.FindRecByXRec(&h), h, APostil, ALabel, true, true);
  };
  make(QStringLiteral("records"), [&](TCommentTextBase& S) {
    put(S, 3, QStringLiteral("red;blue label"), QStringLiteral("a postil"), 1);
    put(S, 7, QString(), QString(), 0);
    put(S, 11, QStringLiteral("x"), QString(300, u'p'), 99);
  });
  make(QStringLiteral("replaced"), [&](TCommentTextBase& S) {
    put(S, 3, QStringLiteral("short"), QString(), 1);
    put(S, 3, QStringLiteral("a longer label text"), QStringLiteral("and a postil"), 2);
    put(S, -4, QStringLiteral("gone"), QString(), 1);
    TCmntTextRec key{};
    key.RowId = -4;
    S.DelFlexRec(&key);
  });
  return bags;
}

}  // namespace

TL_FUZZ_SEEDS(ASeeds) { tlFuzz::AddStoreBagSeeds(ASeeds, SeedBags()); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  tlFuzz::TFuzzInput in(AData, ASize);
  const std::uint8_t flags = in.U8();
  const QByteArray bag =
      tlFuzz::BagFromInput(in, flags & 2, TCommentTextBase::kHeadSize, [](const std::uint8_t* ARec) {
        const TCmntTextRec h = TCommentTextBase::Head(ARec);
        return TCommentTextBase::InstSize(h.LabelTextLen, h.PostilTextLen);
      });
  Run(bag, flags & 1);
  return 0;
}
