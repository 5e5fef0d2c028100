/*
 * Exercises the flex record library against real files in a temporary folder: records are put,
 * replaced and deleted, then read back through a fresh library object to show what reached the
 * disk. An id picks its bag by its low bits, so the tests choose ids to aim at a particular bag
 * file. A test library adds two hooks, one raising on a chosen record and one running before a
 * file is written, which make saves fail at known points. After such a failure the pattern is
 * fixed: switch automatic saving off, let the object go, restore pending journals, reopen and
 * compare with the old content. Bag maintenance hangs on a static tick count shared by the tests,
 * so the fixture resets it and some tests set it to 0 to let maintenance run.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

#include "base/qvAppDir.h"
#include "base/qvIniFiles.h"
#include "stores/qvAlgoCompress.h"
#include "stores/qvFileTX.h"
#include "stores/qvFlexRec.h"
#include "stores/qvZipArchive.h"
#include "system/qvCommUtils.h"
#include "system/qvSmpSglt.h"
#include "FlexTestLib.h"
#include "KilledChild.h"

namespace {

using tlTest::TSimpleFlexLib;
constexpr int kHead = TSimpleFlexLib::kHead;

// Library under test with two failure hooks. They work through virtual overrides, so this class
// has to close the library in its own destructor: once the base destructor runs, virtual calls no
// longer reach the overrides here.
class TTestLib : public TSimpleFlexLib {
 public:
  TTestLib(const QString& ABase, const QString& AFolder, std::int32_t AInitBags = 8)
      : TSimpleFlexLib(ABase, AFolder, AInitBags, true, QStringLiteral("TTestLib"), QStringLiteral("TTestBag")) {}
  // Closes while the overrides below still take part.
  ~TTestLib() override {
    // An exception leaving a destructor ends the process, so a failing close is swallowed here.
    // Tests that care about the outcome of a close or save call it themselves before the object
    // goes.
    try {
      CloseXLib();
    } catch (...) {
    }
  }
  // Raises for any caller that reaches the chosen record, not just for a save. A test therefore
  // sets FailOnId right before the save it wants to break and resets it right after.
  bool XRecIsDeleted(const std::uint8_t* ARec) const override {
    if (FlexRec_Id(ARec) == FailOnId) throw EqvException("record cannot be read");
    return TSimpleFlexLib::XRecIsDeleted(ARec);
  }
  // A real record with this id would raise even while no failure is asked for, so tests must keep
  // clear of it.
  static constexpr std::int32_t kNoFailure = INT32_MIN;
  // Atomic because a save may call XRecIsDeleted on several packing threads while the test thread
  // owns the value.
  std::atomic<std::int32_t> FailOnId{kNoFailure};  // XRecIsDeleted raises for this record

  // Called with the name of a file about to be written in a save; throwing from it simulates a
  // write error at that file. It may capture locals of the test, so clear it before they go out of
  // scope.
  std::function<void(const QString&)> OnTxWrite;

  QByteArray Get(std::int32_t AId) {
    const QByteArray key = MakeRec(AId, {});
    const std::uint8_t* rec = FindRecByXRec(key.constData());
    if (!rec) return "<none>";
    return QByteArray(reinterpret_cast<const char*>(rec + kHead));
  }

 protected:
  void TxFileWriting(const QString& AFileName) override {
    if (OnTxWrite) OnTxWrite(AFileName);
  }
};

// Gives each test its own folder, removed with the fixture. The tick count is static and outlives
// a test, which is why it is set before each one rather than once.
class FlexRec : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    // Keep bag maintenance out of tests that are not about it.
    TFlexRecLibrary::LastMaintTickCount = TCU::TickCount64();
  }
  QString Folder() const { return FDir.path(); }
  // The bag number is padded to four decimal digits, so bag 1 of "Lib" is "Lib#0001.xbag".
  QString BagFile(const QString& ABase, int AId) const {
    return Folder() + "/" + ABase + QString("#%1.xbag").arg(AId, 4, 10, QChar('0'));
  }
  QTemporaryDir FDir;
};

// Reads the file anew on each call, so it shows what is on disk and not what a library holds in
// memory. The default -999 keeps a missing key apart from a stored 0.
std::int32_t iniInt(const QString& AFile, const QString& ASection, const QString& AKey) {
  return TMemIniFileEx(AFile).ReadInteger(ASection, AKey, -999);
}

}  // namespace

TEST(qvFlexRecUnits, CrcAndStringCopies) {
  // Stored records carry this checksum, so a different result here would make existing bag files
  // unreadable.
  EXPECT_EQ(TFlexRecLibrary::Crc16("123456789", 9), 0xE5CC);
  // The first four bytes are left for the header: two flag bytes, then the CRC with its low byte
  // first. The CRC covers the rest, here the eight digits from byte 4 on.
  std::uint8_t rec[12] = {0, 0, 0, 0, '1', '2', '3', '4', '5', '6', '7', '8'};
  TFlexRecLibrary::UpdateXRecHeader(rec, 12);
  EXPECT_EQ(rec[0], 0x52);
  EXPECT_EQ(rec[1], 0x58);
  EXPECT_EQ(rec[2] | (rec[3] << 8), TFlexRecLibrary::Crc16("12345678", 8));
  EXPECT_TRUE(TFlexRecLibrary::CheckXRecHeader(rec, 12, false));
  // One flipped bit in the very last byte must be noticed, which shows that the CRC runs to the
  // end of the record.
  rec[11] ^= 1;
  EXPECT_FALSE(TFlexRecLibrary::CheckXRecHeader(rec, 12, false));
  EXPECT_THROW(TFlexRecLibrary::CheckXRecHeader(rec, 12, true), EqvException);

  for (int n : {0, 1, 2, 3, 7}) {
    std::uint8_t a[32];
    std::uint8_t b[32];
    // The 0xEE fill makes a write past the padded end visible: the byte at index total must still
    // hold it afterwards.
    std::memset(a, 0xEE, sizeof a);
    std::memset(b, 0xEE, sizeof b);
    const std::u16string text(size_t(n), u'x');
    qvFlexRec::FlexWriteString(text.data(), a, n);
    qvFlexRec::FlexWriteSmallString(text.data(), b, n);
    // Two bytes per character plus a two-byte terminator, rounded up to a multiple of 4. For n = 0
    // and 1 that is 4, for 2 and 3 it is 8, for 7 it is 16.
    const int total = (2 * n + 5) & ~3;
    EXPECT_EQ(total % 4, 0);
    EXPECT_EQ(std::memcmp(a, b, size_t(total)), 0);
    EXPECT_EQ(a[total], 0xEE);
    EXPECT_EQ(a[2 * n], 0);
    EXPECT_EQ(a[2 * n + 1], 0);
  }
  EXPECT_TRUE(TFlexRecLibrary::CheckBagCount(0, false));
  EXPECT_TRUE(TFlexRecLibrary::CheckBagCount(64, false));
  // The bag number comes from masking with count - 1, so a count has to be a power of two. With 6
  // the mask would be 5 (binary 101), and bags 2 and 3 could never be reached. Zero is accepted as
  // well.
  EXPECT_FALSE(TFlexRecLibrary::CheckBagCount(6, false));
  EXPECT_THROW(TFlexRecLibrary::CheckBagCount(6, true), EqvException);
  EXPECT_EQ(TFlexRecLibrary::CalcBIM(16), 15);
}

TEST_F(FlexRec, NewLibraryFilesAndReopen) {
  {
    TTestLib lib("Lib", Folder());
    EXPECT_EQ(lib.BagCount(), 8);
    EXPECT_EQ(lib.LoadedBagCount(), 1);
    lib.Put(1, "one");
    // 9 & 7 = 1, so this record shares bag 1 with id 1; that is the bag whose file is opened below
    // and must hold 2 records.
    lib.Put(9, "nine");
    lib.Put(-1, "minus one");
    EXPECT_EQ(lib.CurBag()->BagId(), 7);  // all mask bits set
    lib.SaveXLib();
    EXPECT_FALSE(lib.Modified());
  }
  EXPECT_EQ(iniInt(Folder() + "/Lib.ini", "FlexLib", "BagCount"), 8);
  EXPECT_EQ(iniInt(Folder() + "/Lib.ini", "FlexLib", "RecCount"), 3);
  EXPECT_EQ(iniInt(Folder() + "/Lib.ini", "FlexLib", "PadTo"), 4);
  EXPECT_EQ(iniInt(Folder() + "/Lib.ini", "FlexLib", "ElemSize"), 8);
  EXPECT_GT(QFileInfo(BagFile("Lib", 0)).size(), 0);  // loaded at opening: a zip without records
  // No record went to these bags: ids 1 and 9 are in bag 1 and -1 is in bag 7. They were not
  // loaded either, so nothing was written into them.
  for (int i : {2, 3, 4, 5, 6}) EXPECT_EQ(QFileInfo(BagFile("Lib", i)).size(), 0) << i;
  {
    auto z = TqvZipArchive::CreateEx(BagFile("Lib", 1), true);
    EXPECT_EQ(z->EntryNames(), QStringList({"BagIni", "FlexIndex", "FlexRec"}));
    TMemIniFileEx bagIni;
    bagIni.LoadFromBytes(z->ExtractToBytes("BagIni"));
    EXPECT_EQ(bagIni.ReadInteger("FlexRecBag", "RecCount"), 2);
    EXPECT_EQ(bagIni.ReadString("FlexRecBag", "BagClass"), "TTestBag");
    EXPECT_EQ(bagIni.ReadString("FlexRecBag", "LibClass"), "TTestLib");
    TMemoryStream s(z->ExtractToBytes("FlexRec"));
    // The entry inside the zip is itself a compressed chunk, recognised by its magic, so readers
    // have to unpack it a second time.
    EXPECT_TRUE(TAlgoCompress::ChunkIsCompressed(s, TAlgoCompress::kChunkMagic));
  }
  TTestLib lib("Lib", Folder());
  EXPECT_EQ(lib.RecCount(), 3);
  std::map<std::int32_t, QByteArray> seen;
  // Enumeration visits the empty bags too and loads them on its way, which is why the loaded count
  // is 8 afterwards.
  for (TFlexRecEnumerator e = lib.GetEnumerator(); e.MoveNext();)
    seen[lib.FlexRec_Id(e.Current())] = QByteArray(reinterpret_cast<const char*>(e.Current() + kHead));
  EXPECT_EQ(seen, (std::map<std::int32_t, QByteArray>{{-1, "minus one"}, {1, "one"}, {9, "nine"}}));
  EXPECT_EQ(lib.LoadedBagCount(), 8);
  EXPECT_EQ(lib.Get(9), "nine");
  // 17 & 7 = 1, so this looks into a bag that does hold records and must still come back empty.
  EXPECT_EQ(lib.Get(17), "<none>");
}

TEST_F(FlexRec, ReplaceDeleteAndCounts) {
  {
    TTestLib lib("Cnt", Folder(), 2);
    lib.Put(4, "a");
    // A replacement appends the new record and marks the old one deleted, so the live count stays
    // at 1 while the trash grows to 1.
    lib.Put(4, "bb");
    EXPECT_EQ(lib.RecCount(), 1);
    EXPECT_EQ(lib.TrashCount(), 1);
    EXPECT_EQ(lib.Get(4), "bb");
    lib.Put(6, "c");
    EXPECT_TRUE(lib.DelFlexRec(TTestLib::MakeRec(6, {}).constData()));
    EXPECT_FALSE(lib.DelFlexRec(TTestLib::MakeRec(8, {}).constData()));
    EXPECT_EQ(lib.RecCount(), 1);
    EXPECT_EQ(lib.TrashCount(), 2);
    EXPECT_EQ(lib.AlterCount(), 5);  // 3 added, 2 deleted
    // A record changed in place keeps a valid CRC and is written at the next save.
    std::uint8_t* rec = lib.FindRecByXRec(TTestLib::MakeRec(4, {}).constData());
    ASSERT_NE(rec, nullptr);
    // Writes straight into the bag's buffer, so the stored CRC no longer fits until
    // MarkRecBufDirty is called. The pointer belongs to the bag and must not be kept across calls
    // that may unload or rebuild it.
    rec[kHead] = 'B';
    lib.MarkRecBufDirty(rec);
  }
  TTestLib lib("Cnt", Folder(), 2);
  EXPECT_EQ(lib.Get(4), "Bb");
  EXPECT_EQ(lib.Get(6), "<none>");
  EXPECT_EQ(lib.RecCount(), 1);
  EXPECT_EQ(lib.TrashCount(), 2);
  EXPECT_EQ(iniInt(Folder() + "/Cnt.ini", "FlexLib", "TrashCount"), 2);
}

TEST_F(FlexRec, SortedUnsortedAndAppendModeFinds) {
  TTestLib lib("Find", Folder(), 1);
  // A fixed seed makes every run draw the same ids. They lie between -500 and 499 and may repeat,
  // so the map keeps the last value per id, and 501 can never be present.
  QRandomGenerator rng(7);
  std::map<std::int32_t, QByteArray> want;
  for (int i = 0; i < 60; ++i) {
    const std::int32_t id = std::int32_t(rng.bounded(1000)) - 500;
    want[id] = "v" + QByteArray::number(i);
    lib.Put(id, want[id]);
  }
  // The ids came in random order, so outside append mode each Put must have placed its index entry
  // in order.
  EXPECT_TRUE(lib.CurBag()->IndexSorted());
  for (const auto& [id, v] : want) EXPECT_EQ(lib.Get(id), v) << id;
  EXPECT_EQ(lib.Get(501), "<none>");

  // Append mode: unsorted, duplicates appended; a lookup sees the newest record.
  lib.ChangeBatchMode(TFlexBatchMode::fbAppend);
  EXPECT_FALSE(lib.CurBag()->IndexSorted());
  for (int i = 0; i < 30; ++i) {
    const std::int32_t id = std::int32_t(rng.bounded(1000)) - 500;
    want[id] = "w" + QByteArray::number(i);
    lib.Put(id, want[id]);
    EXPECT_EQ(lib.Get(id), want[id]);
  }
  // Append mode can't change directly into another batch mode. It has to go through fbNone, which
  // sorts the index and sorts out the duplicates.
  EXPECT_THROW(lib.ChangeBatchMode(TFlexBatchMode::fbAlter), EVerifyException);
  lib.ChangeBatchMode(TFlexBatchMode::fbNone);
  EXPECT_TRUE(lib.CurBag()->IndexSorted());
  EXPECT_EQ(lib.RecCount(), std::int32_t(want.size()));
  for (const auto& [id, v] : want) EXPECT_EQ(lib.Get(id), v) << id;
  std::int32_t live = 0;
  for (TFlexRecEnumerator e = lib.GetEnumerator(); e.MoveNext();)
    live += lib.XRecIsDeleted(e.Current()) ? 0 : 1;
  EXPECT_EQ(live, std::int32_t(want.size()));  // the stale duplicates are marked deleted
  // 60 puts before and 30 in append mode each left one record behind, live or deleted, and nothing
  // has been compacted yet.
  EXPECT_EQ(lib.RecCount() + lib.TrashCount(), 90);
  try {
    lib.ChangeBatchMode(TFlexBatchMode::fbNone);
    FAIL();
  } catch (const EVerifyException& e) {
    EXPECT_EQ(e.Message(), "Invalid conversion request: fbNone --> fbNone");
  }
  lib.SaveXLib();
  lib.CloseXLib();
  lib.OpenXLib();
  for (const auto& [id, v] : want) EXPECT_EQ(lib.Get(id), v) << id;

  // CopyFrom takes the live records only.
  TTestLib copy("Copy", Folder(), 4);
  copy.CopyFrom(lib);
  EXPECT_EQ(copy.RecCount(), std::int32_t(want.size()));
  EXPECT_EQ(copy.TrashCount(), 0);
  for (const auto& [id, v] : want) EXPECT_EQ(copy.Get(id), v) << id;
}

TEST_F(FlexRec, CompactionRenumbersAndKeepsMemoryInStep) {
  TTestLib lib("Cmp", Folder(), 1);
  for (int i = 0; i < 10; ++i) lib.Put(i, "rec" + QByteArray::number(i));
  // Each round leaves one deleted record behind, 100 in all, enough for the next save to compact
  // the bag.
  for (int k = 0; k < 100; ++k) lib.Put(3, "three v" + QByteArray::number(k));
  EXPECT_EQ(lib.TrashCount(0), 100);
  const std::int64_t before = lib.CurBag()->XRecStream().Size();
  lib.SaveXLib();
  // The file and the bag in memory are both the compacted one.
  EXPECT_EQ(lib.TrashCount(0), 0);
  EXPECT_EQ(lib.TrashCount(), 0);
  EXPECT_LT(lib.CurBag()->XRecStream().Size(), before);
  EXPECT_EQ(lib.CurBag()->BagIni().ReadInteger("FlexRecBag", "TrashCount", -1), 0);
  EXPECT_EQ(lib.CurBag()->BagIni().ReadInteger("FlexRecBag", "IndexSorted", -1), 1);
  EXPECT_EQ(iniInt(Folder() + "/Cmp.ini", "FlexLib", "TrashCount"), 0);
  EXPECT_EQ(lib.Get(3), "three v99");
  std::int32_t pos = 0;
  // The sizes of the visited records must add up to the stream's size, which proves that
  // compaction left neither gaps nor leftover bytes.
  for (TFlexRecEnumerator e = lib.GetEnumerator(); e.MoveNext(); pos += e.CurrentSize())
    EXPECT_FALSE(lib.XRecIsDeleted(e.Current()));
  EXPECT_EQ(pos, lib.CurBag()->XRecStream().Size());
  // Adding after a compaction checks that the bag in memory continues from the compacted stream. A
  // stale position would show up after the reopening below.
  lib.Put(11, "after");
  lib.SaveXLib();
  lib.CloseXLib();
  lib.OpenXLib();
  EXPECT_EQ(lib.Get(3), "three v99");
  EXPECT_EQ(lib.Get(11), "after");
  EXPECT_EQ(lib.RecCount(), 11);
}

TEST_F(FlexRec, CrashBetweenBagAndIniIsRolledBack) {
  {
    TTestLib lib("Tx", Folder(), 2);
    lib.Put(1, "old one");
    lib.Put(2, "old two");
    lib.SaveXLib();
    // Ids 1 and 3 both go to bag 1, so that one file carries a replaced and an added record, and
    // both have to vanish in the rollback.
    lib.Put(1, "new one");
    lib.Put(3, "new three");
    // The bags are written out, then the run "dies" before the ini.
    lib.OnTxWrite = [](const QString& AFile) {
      if (AFile.endsWith(".ini")) throw EInOutError("power cut", 5);
    };
    EXPECT_THROW(lib.SaveXLib(), EInOutError);
    lib.OnTxWrite = nullptr;
    try {
      // After a failed save the library refuses further ones, so that a half-written state can't
      // be committed on top of the pending journal.
      lib.SaveXLib();
      FAIL();
    } catch (const EVerifyException& e) {
      EXPECT_TRUE(e.Message().startsWith("An error occurred during the save operation"));
    }
    // Without this the destructor's close would try to save the new records again.
    lib.SetAutoSave(false);
  }
  // The next start restores pending journals.
  TFileTransactor::RestoreAll(false, false, nullptr);
  TTestLib lib("Tx", Folder(), 2);
  EXPECT_EQ(lib.Get(1), "old one");
  EXPECT_EQ(lib.Get(2), "old two");
  EXPECT_EQ(lib.Get(3), "<none>");
  EXPECT_EQ(lib.RecCount(), 2);
}

TEST_F(FlexRec, DamagedBagsAreRefused) {
  {
    TTestLib lib("Bad", Folder(), 2);
    lib.Put(0, "even");
    // Odd ids all land in bag 1: 1, 3, 5, 7 and 9 with the texts "record 0" to "record 4". Id 0
    // sits alone in bag 0, which stays intact as a control.
    for (int i = 0; i < 5; ++i) lib.Put(2 * i + 1, "record " + QByteArray::number(i));
  }
  const QString file = BagFile("Bad", 1);
  QByteArray ini;
  QByteArray index;
  QByteArray recs;
  {
    auto z = TqvZipArchive::CreateEx(file, true);
    ini = z->ExtractToBytes("BagIni");
    TMemoryStream i;
    z->ExtractToStreamSynLZ("FlexIndex", &i, false);
    index = i.ToBytes();
    TMemoryStream r;
    z->ExtractToStreamSynLZ("FlexRec", &r, false);
    recs = r.ToBytes();
  }
  // Rebuilds the bag file from its three unpacked parts, so each case can damage one part beneath
  // an otherwise valid zip and chunk. Entries are stored without zip compression, which lets the
  // last case find the chunk's magic in the raw file.
  auto writeBag = [&](const QByteArray& AIni, const QByteArray& AIndex, const QByteArray& ARecs) {
    auto z = TqvZipArchive::CreateEx(file, false);
    z->SetStoreEntries(true);
    z->AddFromBytes("BagIni", AIni);
    TMemoryStream i(AIndex);
    z->AddFromStreamSynLZ("FlexIndex", &i, false);
    TMemoryStream r(ARecs);
    z->AddFromStreamSynLZ("FlexRec", &r, false);
  };
  struct TCase {
    const char* Name;
    // Changes copies of the parts before the bag is rebuilt. Null means the parts stay good and
    // the finished file itself is damaged.
    std::function<void(QByteArray& AIni, QByteArray& AIndex, QByteArray& ARecs)> Damage;
  };
  // The record cases hit the first record of the stream: byte 0 is its flag and byte 8 the low
  // byte of its size. With 0x7F in byte 9 the size becomes at least 32512, far beyond five short
  // records. The index ends with the locator of its last entry, so its last four bytes are the
  // ones changed; adding 4 keeps the locator aligned but points it into a record.
  const TCase cases[] = {
      {"record flag", [](QByteArray&, QByteArray&, QByteArray& r) { r[0] = 'Q'; }},
      {"record CRC", [](QByteArray&, QByteArray&, QByteArray& r) { r[kHead + 2] = 'X'; }},
      {"record size not a multiple of 4",
       [](QByteArray&, QByteArray&, QByteArray& r) { r[8] = char(r[8] + 2); }},
      {"record size past the stream", [](QByteArray&, QByteArray&, QByteArray& r) { r[9] = 0x7F; }},
      {"stream cut", [](QByteArray&, QByteArray&, QByteArray& r) { r.chop(4); }},
      {"locator past the stream",
       [](QByteArray&, QByteArray& x, QByteArray&) { std::memset(x.data() + x.size() - 4, 0x7F, 4); }},
      {"locator inside a record",
       [](QByteArray&, QByteArray& x, QByteArray&) { x[x.size() - 4] = char(x[x.size() - 4] + 4); }},
      {"index count beyond its bytes", [](QByteArray&, QByteArray& x, QByteArray&) { x[2] = 0x7F; }},
      {"index and ini disagree",
       [](QByteArray& i, QByteArray&, QByteArray&) { i.replace("RecCount=5", "RecCount=4"); }},
      {"chunk damaged", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Damage) {
      QByteArray i = ini, x = index, r = recs;
      c.Damage(i, x, r);
      writeBag(i, x, r);
    } else {
      writeBag(ini, index, recs);
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
      QByteArray all = f.readAll();
      // The search starts at the entry's name so that it finds the chunk of FlexRec and not the
      // one of FlexIndex, which comes earlier in the file.
      const qsizetype at = all.indexOf("\x5A\x43\x56\x51", all.indexOf("FlexRec"));
      ASSERT_GT(at, 0);
      all[at + 30] = char(all[at + 30] ^ 0x40);
      f.seek(0);
      f.write(all);
    }
    TTestLib lib("Bad", Folder(), 2);
    EXPECT_THROW(lib.Get(1), Exception);
    EXPECT_EQ(lib.LoadedBagCount(), 1);  // the damaged bag stays unloaded
    EXPECT_EQ(lib.Get(0), "even");
  }
  // The same rebuild without damage must load, which shows that the refusals above came from the
  // damage and not from how the bag was rebuilt.
  writeBag(ini, index, recs);
  TTestLib lib("Bad", Folder(), 2);
  EXPECT_EQ(lib.Get(9), "record 4");
}

// Each close takes at most one step, doubling or halving the bag count: 2 to 4, unchanged, then 4
// back to 2. Records must survive being spread anew each time.
TEST_F(FlexRec, SplitAndMergeAtCloseAtMostOnceAMinute) {
  auto fill = [](TTestLib& ALib, int ACount) {
    for (int i = 0; i < ACount; ++i) ALib.Put(i, QByteArray(200, char('a' + i % 26)) + QByteArray::number(i));
  };
  {
    TTestLib lib("Mnt", Folder(), 2);
    lib.SetMidBagSize(100);  // bags of a few KiB are far above it
    fill(lib, 100);
    // A tick count of 0 makes the last maintenance look long past, so the coming close may split
    // or merge.
    TFlexRecLibrary::LastMaintTickCount = 0;
    lib.CloseXLib();
  }
  EXPECT_EQ(TFlexRecLibrary::FlexLibFiles("Mnt", Folder()).size(), 4);
  EXPECT_EQ(iniInt(Folder() + "/Mnt.ini", "FlexLib", "BagCount"), 4);
  EXPECT_EQ(iniInt(Folder() + "/Mnt.ini", "FlexLib", "TrashCount"), 0);
  {
    // The 2 applies only to a new library; an existing one keeps the count from its ini, here 4.
    TTestLib lib("Mnt", Folder(), 2);
    EXPECT_EQ(lib.BagCount(), 4);
    EXPECT_EQ(lib.RecCount(), 100);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(lib.Get(i).endsWith(QByteArray::number(i))) << i;
    lib.SetMidBagSize(100);
    lib.Put(500, "x");
    lib.CloseXLib();  // within a minute of the split: no second split
  }
  EXPECT_EQ(TFlexRecLibrary::FlexLibFiles("Mnt", Folder()).size(), 4);
  {
    TTestLib lib("Mnt", Folder(), 2);
    lib.SetMidBagSize(1 << 20);  // now far too small: halve
    TFlexRecLibrary::LastMaintTickCount = 0;
    lib.CloseXLib();
  }
  EXPECT_EQ(TFlexRecLibrary::FlexLibFiles("Mnt", Folder()).size(), 2);
  {
    TTestLib lib("Mnt", Folder(), 2);
    EXPECT_EQ(lib.RecCount(), 101);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(lib.Get(i).endsWith(QByteArray::number(i))) << i;
    EXPECT_EQ(lib.Get(500), "x");
  }
  {
    TTestLib lib("One", Folder(), 1);
    lib.Put(1, "single");
    TFlexRecLibrary::LastMaintTickCount = 0;
  }  // a single small bag stays as it is
  EXPECT_EQ(TFlexRecLibrary::FlexLibFiles("One", Folder()).size(), 1);
}

TEST_F(FlexRec, ForceExitSavesNothing) {
  {
    TTestLib lib("Force", Folder(), 2);
    lib.Put(1, "kept");
  }
  {
    TTestLib lib("Force", Folder(), 2);
    lib.Put(1, "lost");
    // The tiny bag size and the old tick count make a split due, so the two files found afterwards
    // show that a forced exit skips maintenance as well as saving.
    lib.SetMidBagSize(10);
    TFlexRecLibrary::LastMaintTickCount = 0;
    qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecForceExit;
    lib.CloseXLib();
    // The exit code is global and must be set back, or closes in later tests would save nothing
    // either. The destructor runs after this, but finds the library already closed.
    qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
  }
  EXPECT_EQ(TFlexRecLibrary::FlexLibFiles("Force", Folder()).size(), 2);
  TTestLib lib("Force", Folder(), 2);
  EXPECT_EQ(lib.Get(1), "kept");
}

TEST_F(FlexRec, DeleteEmptyAndExport) {
  TTestLib lib("Del", Folder(), 2);
  lib.Put(1, "one");
  lib.Put(2, "two");
  lib.SaveXLib();
  const QString dump = Folder() + "/dump.txt";
  lib.ExportFlexData(dump, TExportMode::emBoth);
  QFile f(dump);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  // With two bags id 2 is the only record of bag 0 and so starts at position 0; id 1 is listed
  // with bag 1.
  EXPECT_TRUE(text.startsWith("Data of Del\n  --- Bag Id = 0 ---\n--- Flex Index --- \nId: 2, Pos: 0\n"))
      << text.toStdString();
  EXPECT_TRUE(text.contains("--- Flex Record --- \nId: 1\n"));

  // Emptying removes the bag files but leaves the library open and usable, so the Put and close
  // that follow have to create them again.
  lib.EmptyXLib();
  EXPECT_TRUE(lib.IsOpen());
  EXPECT_EQ(lib.RecCount(), 0);
  EXPECT_EQ(lib.Get(1), "<none>");
  EXPECT_TRUE(TFlexRecLibrary::FlexLibFiles("Del", Folder()).isEmpty());
  lib.Put(3, "three");
  lib.CloseXLib();
  EXPECT_TRUE(QFileInfo::exists(Folder() + "/Del.ini"));
  TFlexRecLibrary::DelXLib("Del", Folder());
  EXPECT_FALSE(QFileInfo::exists(Folder() + "/Del.ini"));
  EXPECT_TRUE(TFlexRecLibrary::FlexLibFiles("Del", Folder()).isEmpty());
  TFlexRecLibrary::DelXLib("Del", Folder());  // nothing left: nothing to do
}

TEST_F(FlexRec, InvalidIniAndNamingAreRefused) {
  // PadTo is 8 where the library works with 4, so the constructor itself must raise.
  qvIniFiles::SafeWriteFile(Folder() + "/Ini.ini", "[FlexLib]\nXRecSVer=1\nPadTo=8\nElemSize=8\n");
  try {
    TTestLib lib("Ini", Folder(), 2);
    FAIL();
  } catch (const EVerifyException& e) {
    EXPECT_EQ(e.Message(), "ValidateXIni fail: Invalid PadTo Size ");
  }
  TTestLib lib("Ok", Folder(), 2);
  EXPECT_THROW(lib.SetXLibNaming("Other", Folder(), true), EVerifyException);
  EXPECT_THROW(lib.OpenXLib(), EVerifyException);
  EXPECT_THROW(lib.SetInitBagCnt(3), EVerifyException);
}

TEST_F(FlexRec, TheContentStampMovesWithTheRecordsAndTheirPlaces) {
  // What is derived from the records and their positions (a search's index of names)
  // is kept while the stamp stays: every change of a record or of its place moves it,
  // nothing else does.
  TTestLib lib("Stamp", Folder(), 2);
  for (int id = 0; id < 4; ++id) lib.Put(id, "rec" + QByteArray::number(id));
  // Unmodified bags are let go as soon as another one loads.
  lib.SetMaxLoadedSize(1);
  lib.SaveXLib();
  // The pointer is good only until the next call that may unload the bag, so it is used at once.
  const auto recOf = [&](std::int32_t AId) {
    const QByteArray key = TTestLib::MakeRec(AId, {});
    return lib.FindRecByXRec(key.constData());
  };
  struct TStep {
    const char* What;
    std::function<void()> Do;
    bool Moves;
  };
  // The steps run in order on one library and build on each other: "a save with nothing to write"
  // needs the save above, and the bags can be let go only because "a save" has just left them
  // unmodified.
  const TStep steps[] = {
      {"a find", [&] { lib.Get(1); }, false},
      {"a save with nothing to write", [&] { lib.SaveXLib(); }, false},
      {"an added record", [&] { lib.Put(9, "nine"); }, true},
      {"a save that compacts nothing", [&] { lib.SaveXLib(); }, false},
      {"a record changed in place",
       [&] {
         std::uint8_t* rec = recOf(1);
         rec[kHead] = 'R';
         lib.MarkRecBufDirty(rec);
       },
       true},
      {"a replaced record", [&] { lib.Put(2, "two again"); }, true},
      {"a deleted record", [&] { lib.DelFlexRec(TTestLib::MakeRec(3, {}).constData()); }, true},
      {"a save", [&] { lib.SaveXLib(); }, false},
      {"bags let go and read again",
       [&] {
         for (int round = 0; round < 2; ++round)
           for (int id = 0; id < 4; ++id) lib.Get(id);
         EXPECT_EQ(lib.LoadedBagCount(), 1);
       },
       false},
      {"a save that compacts its trash",
       [&] {
         lib.Put(0, "zero again");
         // The Put has already moved the stamp, so it is taken again here to show that the
         // compacting save moves it by itself. Bag 0 then holds two deleted records, the old
         // versions of 2 and 0, which is above the limit of 1.
         const std::uint64_t before = lib.ContentStamp();
         lib.SetMaxTrash(1);
         lib.SaveXLib();
         EXPECT_NE(lib.ContentStamp(), before);
       },
       true},
      {"a close", [&] { lib.CloseXLib(); }, true},
      {"an open", [&] { lib.OpenXLib(); }, true},
      {"an empty", [&] { lib.EmptyXLib(); }, true},
  };
  for (const TStep& step : steps) {
    const std::uint64_t before = lib.ContentStamp();
    step.Do();
    EXPECT_EQ(lib.ContentStamp() != before, step.Moves) << step.What;
  }
  // Stamps differ between libraries too.
  TTestLib other("Other", Folder(), 2);
  EXPECT_NE(other.ContentStamp(), lib.ContentStamp());
}

TEST_F(FlexRec, LoadedBagsStayWithinTheirBound) {
  const QByteArray text(400, 't');
  {
    TTestLib lib("Big", Folder(), 8);
    for (int id = 0; id < 400; ++id) lib.Put(id, text + QByteArray::number(id));
  }
  TTestLib lib("Big", Folder(), 8);
  // Measured right after opening, while bag 0 is the current and only loaded bag.
  const std::int64_t bagBytes = lib.CurBag()->LoadedSize();  // bag 0: 50 records
  lib.SetMaxLoadedSize(3 * bagBytes);
  // Lookups over every bag keep at most three bags loaded, and all answers right.
  for (int round = 0; round < 2; ++round)
    for (int id = 0; id < 400; ++id) {
      ASSERT_EQ(lib.Get(id), text + QByteArray::number(id)) << id;
      ASSERT_LE(lib.LoadedBagCount(), 3);
    }
  // A modified bag is never let go before it is saved.
  lib.Put(1, "changed");
  // Even ids touch bags 0, 2, 4 and 6 only. Bag 1 with the changed record is never asked for, so
  // its being modified is all that keeps it loaded.
  for (int id = 0; id < 400; id += 2) lib.Get(id);
  EXPECT_EQ(lib.Get(1), "changed");
  EXPECT_TRUE(lib.Modified());
  EXPECT_EQ(lib.RecCount(), 400);
  EXPECT_EQ(lib.TrashCount(), 1);
  // Enumerating under a bound that holds only the current bag still sees every record.
  lib.SetMaxLoadedSize(1);
  int live = 0;
  // The deleted old version of id 1 is visited as well, so it has to be left out of the count.
  for (TFlexRecEnumerator e = lib.GetEnumerator(); e.MoveNext();) live += !lib.XRecIsDeleted(e.Current());
  EXPECT_EQ(live, 400);
  EXPECT_LE(lib.LoadedBagCount(), 2);  // the current bag and the modified one
  lib.SaveXLib();
  EXPECT_EQ(lib.LoadedBagCount(), 1);
  EXPECT_EQ(lib.Get(1), "changed");
  EXPECT_EQ(lib.RecCount(), 400);
  EXPECT_EQ(iniInt(Folder() + "/Big.ini", "FlexLib", "RecCount"), 400);
}

TEST_F(FlexRec, LargeSaveRoundTrips) {
  // Over 4 MiB of bags: packed on several threads, written in one transaction.
  auto text = [](int AId) { return QByteArray(3900, char('a' + AId % 26)) + QByteArray::number(AId); };
  {
    TTestLib lib("Large", Folder(), 8);
    for (int id = 0; id < 1200; ++id) lib.Put(id, text(id));
    lib.SaveXLib();
    // Every third id is replaced, 400 in all and 50 per bag. The close leaves that much trash in
    // place, which the count of 400 below relies on.
    for (int id = 0; id < 1200; id += 3) lib.Put(id, "new " + QByteArray::number(id));
  }
  TTestLib lib("Large", Folder(), 8);
  EXPECT_EQ(lib.RecCount(), 1200);
  EXPECT_EQ(lib.TrashCount(), 400);
  for (int id = 0; id < 1200; ++id)
    ASSERT_EQ(lib.Get(id), id % 3 ? text(id) : "new " + QByteArray::number(id)) << id;
}

TEST_F(FlexRec, LargeSaveWithAFailingPackerKeepsTheOldFiles) {
  // Every bag is compacted while it is packed; one record fails on whichever thread
  // packs its bag: the save raises that failure and the files stay the old ones.
  auto text = [](int AId, char AFill) { return QByteArray(3900, AFill) + QByteArray::number(AId); };
  {
    TTestLib lib("Packer", Folder(), 8);
    for (int id = 0; id < 1200; ++id) lib.Put(id, text(id, 'o'));
    lib.SaveXLib();
    // Replacing every record leaves 150 deleted ones in each bag, enough for the save to compact
    // all eight.
    for (int id = 0; id < 1200; ++id) lib.Put(id, text(id, 'n'));
    lib.FailOnId = 1195;  // a record of bag 3, read by the compaction
    try {
      lib.SaveXLib();
      // ADD_FAILURE and not FAIL, which would return at once and skip the lines that reset the
      // hook and switch automatic saving off.
      ADD_FAILURE() << "the save went through";
    } catch (const EqvException& e) {
      EXPECT_EQ(e.Message(), "record cannot be read");
    }
    lib.FailOnId = TTestLib::kNoFailure;
    lib.SetAutoSave(false);
  }
  TFileTransactor::RestoreAll(false, false, nullptr);
  TTestLib lib("Packer", Folder(), 8);
  EXPECT_EQ(lib.RecCount(), 1200);
  for (int id = 0; id < 1200; ++id) ASSERT_EQ(lib.Get(id), text(id, 'o')) << id;
}

TEST_F(FlexRec, LargeSaveStoppedHalfwayKeepsTheOldFiles) {
  // Bags are still being packed on other threads when the write of the third bag file
  // fails: the save stops, the packers are joined, and the files stay the old ones.
  auto text = [](int AId, char AFill) { return QByteArray(3900, AFill) + QByteArray::number(AId); };
  {
    TTestLib lib("Halfway", Folder(), 8);
    for (int id = 0; id < 1200; ++id) lib.Put(id, text(id, 'o'));
    lib.SaveXLib();
    for (int id = 0; id < 1200; ++id) lib.Put(id, text(id, 'n'));
    int written = 0;
    lib.OnTxWrite = [&](const QString& AFile) {
      // The name is tested first, so only bag files are counted and other files of the transaction
      // don't shift the point of failure.
      if (AFile.endsWith(".xbag") && ++written == 3) throw EInOutError("disk full", 28);
    };
    EXPECT_THROW(lib.SaveXLib(), EInOutError);
    // The hook refers to a local that is destroyed before the library, so it has to be gone before
    // the destructor closes the library.
    lib.OnTxWrite = nullptr;
    lib.SetAutoSave(false);
  }
  TFileTransactor::RestoreAll(false, false, nullptr);
  TTestLib lib("Halfway", Folder(), 8);
  EXPECT_EQ(lib.RecCount(), 1200);
  EXPECT_EQ(lib.TrashCount(), 0);
  for (int id = 0; id < 1200; ++id) ASSERT_EQ(lib.Get(id), text(id, 'o')) << id;
}

// The child side of the kill test: saves round after round of a small library (every
// record takes the round's number), each save right after the one before, until it is
// killed. Runs only when the parent asks for it.
TEST(qvFlexRecKill, Child) {
  const QByteArray folder = qgetenv("TL_FLEX_CHILD_DIR");
  if (folder.isEmpty()) GTEST_SKIP() << "run by FlexRec.KilledQuickSavesComeBackAsTheLastCommittedRound";
  // Takes over the parent's program folder before the library is opened, so that both processes
  // work with the same one.
  qputenv("TESSALOON_HOME", qgetenv("TL_FLEX_CHILD_HOME"));
  TTestLib lib("Kill", QString::fromUtf8(folder), 4);
  for (int round = 1;; ++round) {
    for (std::int32_t id = 0; id < 8; ++id) lib.Put(id, "round " + QByteArray::number(round));
    lib.SaveXLib();
    // A round's number is printed only after its save has returned, so the last number seen is a
    // round that was surely committed. The flush is needed because a killed process loses what is
    // still in its output buffer.
    std::printf("%s%d\n", round == 1 ? "ready\n" : "", round);
    std::fflush(stdout);
  }
}

TEST_F(FlexRec, KilledQuickSavesComeBackAsTheLastCommittedRound) {
  QTemporaryDir tmp;  // the killed child's own temporary files
  for (int delayMs : {3, 29, 71, 143}) {
    SCOPED_TRACE(delayMs);
    QProcessEnvironment env;
    env.insert("TL_FLEX_CHILD_DIR", Folder());
    env.insert("TL_FLEX_CHILD_HOME", qvAppDir::ProgramFolder());
    env.insert("TMPDIR", tmp.path());
    // Each child starts again at round 1 on the files its predecessor left. A result above 0 means
    // that it has completed at least one save, so what is found below comes from this child.
    const int returned = KillChildAfter("qvFlexRecKill.Child", env, delayMs);
    ASSERT_GT(returned, 0);

    TFileTransactor::RestoreAll(false, false, nullptr);
    TTestLib lib("Kill", Folder(), 4);
    // The check must not write: a save at close would change the files the next child starts from.
    lib.SetAutoSave(false);
    // The last save that returned, or the one after it when it was cut short after its
    // decision was recorded; every record of the same round.
    const QByteArray got = lib.Get(0);
    EXPECT_TRUE(got == "round " + QByteArray::number(returned) || got == "round " + QByteArray::number(returned + 1))
        << "last returned " << returned << ", found " << got.toStdString();
    for (std::int32_t id = 1; id < 8; ++id) EXPECT_EQ(lib.Get(id), got) << id;
    EXPECT_EQ(lib.RecCount(-1), 8);
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files).size(), 5) << "the ini and 4 bags, no side files: "
                                                               << QDir(Folder()).entryList(QDir::Files).join(' ').toStdString();
  }
}
