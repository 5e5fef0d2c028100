// A bag file of a file-information base as a refresh may find it on disk (damaged,
// tampered with, of an older program): the base opens it on a scratch folder declared as
// its volume, looks every stored entry up by its inode, walks its parents (a damaged
// index may make them a cycle), and applies journal records to it: a rename that keeps
// the name's size (refilled in place), one that does not, and a delete. Every entry
// handed out fits its size and carries the inode it was asked for.
// Input: U8 flags (bit 1: the rest is the whole bag file), then the bag ini and the index
// as chunks and the record stream (rebuilt with valid checksums), or the bag file.
#include <QDir>
#include <QFile>
#include <cstring>
#include <set>
#include <vector>

#include "FakeVolumes.h"
#include "FuzzFlexLib.h"
#include "base/qvIniFiles.h"
#include "tlChgJnl.h"
#include "tlFileInfoBase.h"


namespace {

constexpr std::size_t kMaxEntries = 64;
constexpr QChar kLetter = u'F';

/// The scratch folder as the only volume, letter F.
void InstallVolume() {
  static FakeVolumes* volumes = [] {
    auto* v = new FakeVolumes;
    v->Add(tlFuzz::ScratchFolder(), kLetter, 77);
    return v;
  }();
  (void)volumes;
}

QString Folder() { return TFileInfoBase::FIB_Folder(); }

/// Writes the library's ini (one bag) and its bag file.
void Place(TFileInfoBase& AFib, const QByteArray& ABag) {
  QDir(Folder()).removeRecursively();
  QDir().mkpath(Folder());
  {
    TMemIniFileEx ini(AFib.IniFileName());
    tlFuzz::WriteOneBagLibIni(ini, QStringLiteral("TFileInfoBase"), TFileInfoBase::kSchemaVer, std::int32_t(sizeof(TEntryOffset)));
    ini.WriteString(QStringLiteral("FileIB"), QStringLiteral("Drive"), QString(kLetter));
    ini.UpdateFile();
  }
  QFile f(AFib.BagFileName(0));
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(ABag) != ABag.size())
    tlFuzz::Fail("cannot write the bag file");
}

TFileEntryRec Head(const std::uint8_t* ARec) {
  TFileEntryRec h;
  std::memcpy(&h, ARec, sizeof h);
  return h;
}

void CheckEntry(TFileInfoBase& AFib, const std::uint8_t* ARec, std::uint64_t AFrn) {
  if (!ARec) return;
  const TFileEntryRec h = Head(ARec);
  tlFuzz::Check(h.FileFRN == AFrn, "file entry: the record of another inode");
  tlFuzz::Check(AFib.FlexRec_Size(ARec) == TFileEntryRec::InstSize(h.NameLen), "file entry: size");
  tlFuzz::Check(tlFileInfoBase::FileName(ARec).size() == h.NameLen, "file entry: name of another length");
  (void)tlFileInfoBase::LowerFileName(ARec);
}

TUsnRecord Rename(std::uint64_t AFrn, std::uint64_t APrt, const QString& AName) {
  TUsnRecord r;
  r.Reason = USN_REASON_RENAME_NEW_NAME;
  r.FileReferenceNumber = AFrn;
  r.ParentFileReferenceNumber = APrt;
  r.FileName = AName;
  return r;
}

void Run(const QByteArray& ABag) {
  InstallVolume();
  TFileInfoBase fib(kLetter, 77, QStringLiteral("{00000000-0000-0000-0000-000000000077}"));
  fib.SetAutoSave(false);
  Place(fib, ABag);
  tlFuzz::Refusable([&] {
    fib.OpenXLib();
    std::set<std::uint64_t> frns;
    for (TFlexRecEnumerator e = fib.GetEnumerator(); e.MoveNext() && frns.size() < kMaxEntries;) {
      tlFuzz::Check(fib.FlexRec_Size(e.Current()) == e.CurrentSize(), "file entry: enumerated size");
      frns.insert(std::uint64_t(Head(e.Current()).FileFRN));
      (void)fib.FlexRecToString(e.CurrentBag(), e.Current());
    }
    for (const std::uint64_t frn : frns) {
      tlFuzz::Refusable([&] {
        const std::uint8_t* rec = fib.FindEntry(frn);
        CheckEntry(fib, rec, frn);
        const std::uint64_t prt = rec ? Head(rec).PrtFRN : 0;
        (void)fib.IsInFolder(prt, frn, 0xFFFFFFFFFFFFull);
        (void)fib.IsInRecycleBin(prt, frn);
        // In place when the name keeps its size, else a new record.
        const QString name = rec ? tlFileInfoBase::FileName(rec) : QString();
        fib.NewJnlLogProc(Rename(frn, prt + 1, name.isEmpty() ? QStringLiteral("n") : QString(name.size(), u'r')));
        CheckEntry(fib, fib.FindEntry(frn), frn);
        fib.NewJnlLogProc(Rename(frn, prt, QStringLiteral("a longer name than before.txt")));
        CheckEntry(fib, fib.FindEntry(frn), frn);
        TUsnRecord del = Rename(frn, prt, QString());
        del.Reason = USN_REASON_FILE_DELETE;
        fib.NewJnlLogProc(del);
        tlFuzz::Check(fib.FindEntry(frn) == nullptr, "file entry: deleted entry found");
      });
    }
  });
  // Closed without saving.
  fib.CloseXLib();
}

/// Bags the base writes itself: names of every size class, refilled, replaced and
/// deleted entries, inodes past 32 bits in one bag.
std::vector<std::pair<QString, QByteArray>> SeedBags() {
  InstallVolume();
  std::vector<std::pair<QString, QByteArray>> bags;
  const auto make = [&](const QString& AName, const std::function<void(TFileInfoBase&)>& AFill) {
    QDir(Folder()).removeRecursively();
    TFileInfoBase fib(kLetter, 77, QStringLiteral("{00000000-0000-0000-0000-000000000077}"));
    fib.SetAutoSave(false);
    fib.SetInitBagCnt(1);  // every record in the one bag a seed carries
    fib.OpenXLib();
    AFill(fib);
    fib.SaveXLib();
    bags.emplace_back(AName, tlFuzz::FileBytes(fib.BagFileName(0)));
    fib.CloseXLib();
  };
  const auto add = [](TFileInfoBase& AFib, std::uint64_t AFrn, std::uint64_t APrt, const QString& AName,
                      std::uint32_t AAttr = 0) {
    TUsnRecord r = Rename(AFrn, APrt, AName);
    r.FileAttributes = AAttr;
    AFib.AddOrUpdateEntry(r);
  };
  make(QStringLiteral("entries"), [&](TFileInfoBase& F) {
    add(F, 10, 2, QStringLiteral("docs"), 0x10);
    add(F, 11, 10, QStringLiteral("Plan.TXT"));
    add(F, 12, 10, QStringLiteral(".hidden"), 0x2);
    add(F, 13, 11, QString(520, u'x'));
    add(F, 0x100000000ull + 10, 10, QStringLiteral("high"));
  });
  make(QStringLiteral("altered"), [&](TFileInfoBase& F) {
    add(F, 20, 2, QStringLiteral("abcd"));
    add(F, 20, 3, QStringLiteral("wxyz"));             // in place
    add(F, 21, 20, QStringLiteral("short"));
    add(F, 21, 20, QStringLiteral("a longer name"));   // replaced
    add(F, 22, 21, QStringLiteral("gone"));
    F.DeleteEntry(22);
  });
  make(QStringLiteral("cycle"), [&](TFileInfoBase& F) {
    add(F, 30, 31, QStringLiteral("a"), 0x10);
    add(F, 31, 30, QStringLiteral("b"), 0x10);
  });
  return bags;
}

}  // namespace

TL_FUZZ_SEEDS(ASeeds) {
  for (const auto& [name, bytes] : SeedBags()) {
    ASeeds.Add(name, tlFuzz::TFuzzInputWriter().U8(0).Bytes() + tlFuzz::BagPartsInput(name, bytes));
    ASeeds.Add(name + QStringLiteral("-file"), tlFuzz::TFuzzInputWriter().U8(2).Rest(bytes).Bytes());
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  tlFuzz::TFuzzInput in(AData, ASize);
  const std::uint8_t flags = in.U8();
  const QByteArray bag =
      tlFuzz::BagFromInput(in, flags & 2, TFileInfoBase::kMinRecSize, [](const std::uint8_t* ARec) {
        return std::int64_t(TFileEntryRec::InstSize(Head(ARec).NameLen));
      });
  Run(bag);
  return 0;
}
