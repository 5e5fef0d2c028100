// A bag file of a docbase text store as the search may find it on disk (damaged,
// tampered with, of an older program): the store opens it beside a small docbase, and a
// search pass asks the record of every node the bag holds and of the docbase's own
// nodes, in step with the docbase (records answered as stored) or behind it (records
// refreshed from the docbase: a stored summary is split and rewritten). Every record
// handed out fits its size, and a summary in three parts stays so when the store
// rewrites the record.
// Input: U8 flags (bit 0: the store is in step; bit 1: the rest is the whole bag file),
// then the bag ini and the index as chunks and the record stream (rebuilt with valid
// checksums), or the bag file.
#include <QDir>
#include <QFile>
#include <algorithm>
#include <set>
#include <vector>

#include "FuzzFlexLib.h"
#include "base/qvIniFiles.h"
#include "db/qvSQLite3.h"
#include "tlDocTextBase.h"
#include "tlDocbaseTemplate.h"

namespace {

constexpr std::size_t kMaxIds = 64;

struct TDocbase {
  std::unique_ptr<TSqlDatabase> Db;
  std::vector<std::int32_t> Nodes;
};

/// A docbase from the template with three nodes, opened read-only as the engine does.
TDocbase& Docbase() {
  static auto* d = [] {
    auto* r = new TDocbase;
    const QString file = tlFuzz::ScratchFolder() + QStringLiteral("/doctext.znb");
    tlFuzz::RemoveDatabase(file);
    tlDocbaseTemplate::WriteTemplate(file);
    {
      TSqlDatabase rw(file, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
      for (const char* title : {"First Node", "second\x1enode", "Third"}) {
        rw.Execute2(
            QStringLiteral("insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FC_AUTHOR) values (0, ?, 'me')"),
            {}, {QString::fromUtf8(title)});
        r->Nodes.push_back(
            std::int32_t(rw.QueryValue(QStringLiteral("select last_insert_rowid()")).AsInt64()));
      }
    }
    r->Db = std::make_unique<TSqlDatabase>(file, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboOwn);
    return r;
  }();
  return *d;
}

QString Folder() { return tlFuzz::HomeFolder() + QStringLiteral("/AppData/DocTB"); }

/// Writes the library's ini (one bag, in step or not) and its bag file.
void Place(TDocTextBase& AStore, const QByteArray& ABag, bool AInStep) {
  const std::int64_t synced = Docbase().Db->GetAltVer(0);
  tlFuzz::PlaceOneBagLib(AStore, QStringLiteral("TDocTextBase"), TDocTextBase::kSchemaVer, QStringLiteral("DocTB"),
                         QStringLiteral("SyncedHostMAV"), AInStep ? &synced : nullptr, ABag);
}

void Run(const QByteArray& ABag, bool AInStep) {
  TDocTextBase store(Docbase().Db.get());
  store.SetAutoSave(false);
  Place(store, ABag, AInStep);
  tlFuzz::Refusable([&] {
    store.OpenXLib();
    std::set<std::int32_t> ids(Docbase().Nodes.begin(), Docbase().Nodes.end());
    tlFuzz::CollectStoreRecIds(store, ids, kMaxIds, "doc text: a record that does not fit");
    store.PrepForSrch();
    const auto threeParts = [](const std::uint8_t* ARec) {
      return TDocTextBase::SmryText(ARec).split(QChar(TDocTextBase::kPartSep)).size() == 3;
    };
    for (std::int32_t id : ids) {
      // A summary in three parts, or none, stays in three parts when the store writes it.
      bool wellFormed = true;
      tlFuzz::Refusable([&] {
        TDocTextRec key{};
        key.NodeId = id;
        const std::uint8_t* before = store.FindRecByXRec(&key);
        wellFormed = !before || TDocTextBase::Head(before).SmryTextLen == 0 || threeParts(before);
      });
      const std::int32_t altered = store.AlterCount();
      const std::uint8_t* rec = store.GetTextData(id);
      if (!rec) continue;
      const TDocTextRec h = TDocTextBase::Head(rec);
      tlFuzz::Check(TDocTextBase::RecFits(rec) && h.NodeId == id, "doc text: wrong record");
      const QString smry = TDocTextBase::SmryText(rec).toString();
      tlFuzz::Check(
          smry.size() == h.SmryTextLen && TDocTextBase::BodyText(rec).toString().size() == h.BodyTextLen,
          "doc text: texts of another length");
      if (wellFormed && store.AlterCount() != altered)
        tlFuzz::Check(threeParts(rec), "doc text: summary not in three parts");
    }
    store.UpdateSyncedHostMAV();
  });
  // Closed here, without saving: the destructor finds nothing to clean up.
  store.CloseXLib();
}

/// Bags the store writes itself: texts of every size class, replaced and deleted records.
std::vector<std::pair<QString, QByteArray>> SeedBags() {
  std::vector<std::pair<QString, QByteArray>> bags;
  const auto make = [&](const QString& AName, const std::function<void(TDocTextBase&)>& AFill) {
    QDir(Folder()).removeRecursively();
    TDocTextBase store(Docbase().Db.get());
    store.SetAutoSave(false);
    store.SetInitBagCnt(1);  // every record in the one bag a seed carries
    store.OpenXLib();
    AFill(store);
    store.SaveXLib();
    bags.emplace_back(AName, tlFuzz::FileBytes(store.BagFileName(0)));
    store.CloseXLib();
  };
  const auto put = [](TDocTextBase& AStore, std::int32_t AId, const QString& ASmry, const QString& ABody,
                      std::int64_t AVer) {
    TDocTextRec h{};
    h.NodeId = AId;
    for (int i = 0; i < 4; ++i) h.FVerArr[i] = AVer;
    return AStore.UpdateTextRec(AStore.FindRecByXRec(&h), h, ABody, ASmry, true, true);
  };
  const std::int32_t first = Docbase().Nodes[0];
  make(QStringLiteral("records"), [&](TDocTextBase& S) {
    put(S, first, QStringLiteral("first node\x1fme\x1e\x1e"), QStringLiteral("body"), 1);
    put(S, first + 2, QStringLiteral("\x1e\x1e"), QString(), 0);
    put(S, 8, QStringLiteral("a\x1e b\x1e c"), QString(300, u'x'), 99);
  });
  make(QStringLiteral("replaced"), [&](TDocTextBase& S) {
    put(S, first, QStringLiteral("short\x1e\x1e"), QString(), 1);
    put(S, first, QStringLiteral("a longer summary\x1e\x1e"), QStringLiteral("and a body"), 2);
    put(S, -4, QStringLiteral("gone\x1e\x1e"), QString(), 1);
    TDocTextRec key{};
    key.NodeId = -4;
    S.DelFlexRec(&key);
  });
  make(QStringLiteral("corrupt-summary"),
       [&](TDocTextBase& S) { put(S, first + 1, QStringLiteral("no separators"), QStringLiteral("b"), 0); });
  return bags;
}

}  // namespace

TL_FUZZ_SEEDS(ASeeds) { tlFuzz::AddStoreBagSeeds(ASeeds, SeedBags()); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  tlFuzz::TFuzzInput in(AData, ASize);
  const std::uint8_t flags = in.U8();
  const QByteArray bag =
      tlFuzz::BagFromInput(in, flags & 2, TDocTextBase::kHeadSize, [](const std::uint8_t* ARec) {
        const TDocTextRec h = TDocTextBase::Head(ARec);
        return TDocTextBase::InstSize(h.SmryTextLen, h.BodyTextLen);
      });
  Run(bag, flags & 1);
  return 0;
}
