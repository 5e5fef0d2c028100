/*
 * Keeps records in numbered bag files: the low bits of a record's id pick its bag, and a bag pairs
 * a growing record stream with an index of locators giving each id's position. PrepBag loads a bag
 * on first use and drops the least recently used unchanged ones above a size limit. Replaced and
 * deleted records stay in the stream until a save compacts the bag. SaveXLib commits changed bags
 * and the library ini in one file transaction; CloseXLib may then double or halve the bags. Naming
 * comes first, then OpenXLib, and record pointers last until their bag grows, is compacted or is
 * dropped.
 */
#include "stores/qvFlexRec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>

#include "base/qvIniFiles.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "stores/qvAlgoCompress.h"
#include "stores/qvFileTX.h"
#include "stores/qvZipArchive.h"
#include "system/qvCommUtils.h"
#include "system/qvSmpSglt.h"

namespace {

const QString kFlexLib = QStringLiteral("FlexLib");
const QString kFlexRecBag = QStringLiteral("FlexRecBag");
const QString kBagIniEntry = QStringLiteral("BagIni");
const QString kIndexEntry = QStringLiteral("FlexIndex");
const QString kRecEntry = QStringLiteral("FlexRec");
const QString kCloseFirst = QStringLiteral("Close the current library first!");

// Bits of the ALoadPart argument; PrepBag passes -1, which has both bits set and so loads index
// and records.
constexpr int kLoadIndex = 4;
constexpr int kLoadRecs = 2;
constexpr std::int64_t kIndexHeadMax = 32;          // element size, kind, count, reserved
constexpr std::int64_t kMaxRecStream = 0x7FFFFFFE;  // positions are 32-bit
constexpr std::int64_t kAppendRoom = 64 << 10;
constexpr std::int64_t kParallelSaveFrom = 4 << 20;  // bytes of bags to pack before threads pay
constexpr std::int32_t kMaxSaveThreads = 8;  // threads packing a save, the writer included

// Goes through memcpy because a locator or record field need not be aligned for a direct 32-bit
// read. The bytes are taken in the machine's own order, as wr32 writes them.
std::int32_t rd32(const std::uint8_t* P) {
  std::int32_t v;
  std::memcpy(&v, P, 4);
  return v;
}
void wr32(std::uint8_t* P, std::int32_t V) { std::memcpy(P, &V, 4); }

/// Tables for eight bytes at a time: row k holds the CRC of a byte followed by k zeros.
using TCrc16Tables = std::array<std::array<std::uint16_t, 256>, 8>;

// Built once, on the first call, and shared from then on. Row 0 is the bytewise table for
// polynomial 0x1021, high bit first: for byte 1, seven shifts bring the bit to the top and the
// eighth turns it into 0x1021.
const TCrc16Tables& crc16Tables() {
  static const TCrc16Tables tables = [] {
    TCrc16Tables t{};
    for (int i = 0; i < 256; ++i) {
      std::uint16_t c = std::uint16_t(i << 8);
      for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? std::uint16_t((c << 1) ^ 0x1021) : std::uint16_t(c << 1);
      t[0][std::size_t(i)] = c;
    }
    // Each row feeds one more zero byte through row 0. For byte 1, row 0 holds 0x1021, so row 1
    // holds 0x2100 ^ t[0][0x10] = 0x2100 ^ 0x1231 = 0x3331.
    for (std::size_t k = 1; k < 8; ++k)
      for (std::size_t i = 0; i < 256; ++i)
        t[k][i] = std::uint16_t((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
    return t;
  }();
  return tables;
}

// Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes AC 02. The
// loop runs at least once, so 0 still takes one byte.
void writeLeb128(TStream& AStream, std::uint64_t AValue) {
  do {
    std::uint8_t b = AValue & 0x7F;
    AValue >>= 7;
    if (AValue) b |= 0x80;
    AStream.WriteBuffer(&b, 1);
  } while (AValue);
}

// Moves P past the bytes it reads, also when it fails. It returns false if the buffer ends before
// a byte without the top bit, or if ten bytes pass without one.
bool readLeb128(const std::uint8_t*& P, const std::uint8_t* AEnd, std::uint64_t& AValue) {
  AValue = 0;
  for (int shift = 0; P < AEnd && shift < 64; shift += 7) {
    const std::uint8_t b = *P++;
    AValue |= std::uint64_t(b & 0x7F) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

QString batchModeName(TFlexBatchMode AMode) {
  switch (AMode) {
    case TFlexBatchMode::fbNone:
      return QStringLiteral("fbNone");
    case TFlexBatchMode::fbAppend:
      return QStringLiteral("fbAppend");
    case TFlexBatchMode::fbAlter:
      return QStringLiteral("fbAlter");
  }
  // A value outside the enum still gets a readable text for the error message: its number.
  return QString::number(int(AMode));
}

QString resolveFolder(const QString& AFolder) {
  return QDir::isAbsolutePath(AFolder) ? QDir::cleanPath(AFolder) : TCU::RelExeDir(AFolder);
}

}  // namespace

// Shared by all libraries of the process, so a split or merge in one also holds back the
// maintenance of the others for a minute.
std::atomic<std::int64_t> TFlexRecLibrary::LastMaintTickCount{0};

// Reads just the leading id of both locators, so two locators of one id are equal whatever their
// positions. It compares instead of subtracting, because the difference of two distant ids, such
// as -2147483648 and 1, does not fit 32 bits.
int TSimpleLocator::CmprByRecId(const void* A, const void* B) {
  const std::int32_t a = rd32(static_cast<const std::uint8_t*>(A));
  const std::int32_t b = rd32(static_cast<const std::uint8_t*>(B));
  return a < b ? -1 : a > b ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Enumerator

TFlexRecEnumerator::TFlexRecEnumerator(TFlexRecLibrary* ALib) : FFlexLib(ALib) {
  qvExc::Assert(ALib != nullptr, QStringLiteral("AXRecContr is nil!"));
  qvExc::Assert(ALib->IsOpen(), QStringLiteral(" Flex Lib Is Closed!"));
  // Loading bag 0 here makes a failure to read it show at construction and not at the first step.
  FFlexRecBag = ALib->PrepBag(0, nullptr, nullptr);
}

// Without a library to ask, MoveNext stays in this one bag and stops at its end.
TFlexRecEnumerator::TFlexRecEnumerator(TFlexRecBag* ABag) : FFlexRecBag(ABag) {
  qvExc::Assert(ABag != nullptr, QStringLiteral("AXRecContr is nil!"));
  FBagId = ABag->BagId();
}

// The place is kept as bag number plus stream offset, not as a pointer, so the walk survives a bag
// being dropped and read again. Deleted records are returned as well; callers such as CopyFrom
// filter them.
bool TFlexRecEnumerator::MoveNext() {
  for (;;) {
    // The bag object may have been let go since the last step: ask the library again.
    if (FFlexLib) FFlexRecBag = FFlexLib->PrepBag(FBagId, nullptr, nullptr);
    // A null here means the end of the stream or a size field that does not fit; either way the
    // walk goes on with the next bag.
    FXRec = FFlexRecBag->FlexRecAt(FNextPos, &FXRecSize);
    if (FXRec) {
      FNextPos += FXRecSize;
      return true;
    }
    if (!FFlexLib || FBagId + 1 >= FFlexLib->BagCount()) return false;
    ++FBagId;
    FNextPos = 0;
  }
}

// ---------------------------------------------------------------------------
// Bag

TFlexRecBag::TFlexRecBag(TFlexRecLibrary* AOwnerLib, std::int32_t ABagId)
    : FLibrary(AOwnerLib),
      FBagId(ABagId),
      FBagIni(std::make_unique<TMemIniFileEx>()),
      FXLocCmpr(AOwnerLib->XLocCmpr()) {}

TFlexRecBag::~TFlexRecBag() = default;

// Brings the bag back to empty, also giving up a pending save. LoadFromFile runs it before reading
// and again after a failure, so a half-read bag is not left behind. An empty index counts as
// sorted.
void TFlexRecBag::ResetTo(TFlexRecLibrary* AOwnerLib, std::int32_t ABagId) {
  FLibrary = AOwnerLib;
  FBagId = ABagId;
  FBagIni = std::make_unique<TMemIniFileEx>();
  FSavedBagIni.reset();
  FCompacted.reset();
  FXRecStream.Clear();
  FIndex.clear();
  FLocCount = 0;
  FIndexSorted = true;
  FXLocCmpr = AOwnerLib->XLocCmpr();
  FFromFile = false;
  ClearAlterCount();
}

QString TFlexRecBag::BagDesc() const { return FLibrary->LibDesc() + u'#' + QString::number(FBagId); }

// With FromIni the count is the one of the last load or accepted save, otherwise the live one. The
// library adds the difference of the two to its own total.
std::int32_t TFlexRecBag::RecCount(bool FromIni) const {
  return FromIni ? FBagIni->ReadInteger(kFlexRecBag, QStringLiteral("RecCount"), 0) : FLocCount;
}

// The trash known at the last load or accepted save, plus the deletions made since.
std::int32_t TFlexRecBag::TrashCount() const {
  return FBagIni->ReadInteger(kFlexRecBag, QStringLiteral("TrashCount"), 0) + FDelRecCnt;
}

// While a save is pending this gives the count that save has written, so SaveXIni describes the
// files and not the bag in memory.
std::int32_t TFlexRecBag::EffRecCount() const {
  return FSavedBagIni ? FSavedBagIni->ReadInteger(kFlexRecBag, QStringLiteral("RecCount"), 0) : FLocCount;
}

std::int32_t TFlexRecBag::EffTrashCount() const {
  return FSavedBagIni ? FSavedBagIni->ReadInteger(kFlexRecBag, QStringLiteral("TrashCount"), 0)
                      : TrashCount();
}

// Returns null unless a whole record fits at APos: first the smallest record must fit, so that its
// size field can be read, then the size it declares. The pointer goes into the stream's memory and
// is lost when the stream grows.
std::uint8_t* TFlexRecBag::FlexRecAt(std::int64_t APos, std::int32_t* ASize) {
  const std::int64_t size = FXRecStream.Size();
  if (APos < 0 || APos + FLibrary->MinRecSize() > size) return nullptr;
  std::uint8_t* rec = FXRecStream.Memory() + APos;
  const std::int32_t recSize = FLibrary->FlexRec_Size(rec);
  // The lower limit also keeps walks moving: a size of 0 would bring NextXRec back to the same
  // record.
  if (recSize < FLibrary->MinRecSize() || APos + recSize > size) return nullptr;
  if (ASize) *ASize = recSize;
  return rec;
}

// The returned pointer goes into FIndex, so it holds until the next insert, removal or sort.
std::uint8_t* TFlexRecBag::FlexLocAt(std::int32_t AIndex) {
  if (AIndex < 0 || AIndex >= FLocCount)
    qvExc::AssertFailed(QStringLiteral("Invalid Index : ") + QString::number(AIndex));
  return FIndex.data() + std::size_t(AIndex) * std::size_t(FLibrary->FlexLocSize());
}

std::int64_t TFlexRecBag::PosOfFlexRec(const std::uint8_t* ARec) const { return ARec - FXRecStream.Memory(); }

// Tells by address alone whether a record belongs to this bag; an empty stream without memory owns
// nothing.
bool TFlexRecBag::OwnsRecPtr(const std::uint8_t* ARec) const {
  const std::uint8_t* base = FXRecStream.Memory();
  return base && ARec >= base && ARec < base + const_cast<TMemoryStream&>(FXRecStream).Size();
}

// Null starts the walk at offset 0, and null comes back at the end. Records are stored back to
// back, so the next one starts where this one's size ends, and deleted ones are included.
std::uint8_t* TFlexRecBag::NextXRec(const std::uint8_t* ARec) {
  if (!ARec) return FlexRecAt(0);
  std::int32_t size = 0;
  const std::int64_t pos = PosOfFlexRec(ARec);
  if (!FlexRecAt(pos, &size)) return nullptr;
  return FlexRecAt(pos + size);
}

// Leaves AIndex untouched on a miss, so callers must look at the result first. Binary search needs
// a sorted index; an unsorted one, or one with fewer than 11 entries, is scanned.
bool TFlexRecBag::FindLoc(const std::uint8_t* APartLoc, std::int32_t& AIndex) const {
  const std::size_t esz = std::size_t(FLibrary->FlexLocSize());
  if (FIndexSorted && FLocCount >= 11) {
    const std::int32_t i = LowerBound(APartLoc);
    if (i < FLocCount && FXLocCmpr(FIndex.data() + std::size_t(i) * esz, APartLoc) == 0) {
      AIndex = i;
      return true;
    }
    return false;
  }
  // From the newest entry down: in append mode the last of equal ids is the live one.
  for (std::int32_t i = FLocCount - 1; i >= 0; --i) {
    if (FXLocCmpr(FIndex.data() + std::size_t(i) * esz, APartLoc) == 0) {
      AIndex = i;
      return true;
    }
  }
  return false;
}

// Gives the first index whose locator is not less than APartLoc, or FLocCount if there is none.
// For ids 10, 20, 30 and a search for 25: mid 1 holds 20, so lo becomes 2; mid 2 holds 30, so hi
// becomes 2, and 2 is returned. The index must be sorted by FXLocCmpr.
std::int32_t TFlexRecBag::LowerBound(const std::uint8_t* APartLoc) const {
  const std::size_t esz = std::size_t(FLibrary->FlexLocSize());
  std::int32_t lo = 0;
  std::int32_t hi = FLocCount;
  while (lo < hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    if (FXLocCmpr(FIndex.data() + std::size_t(mid) * esz, APartLoc) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// AIndex may equal FLocCount, which appends. ALoc must not point into FIndex itself, since the
// insert can move the bytes it reads from.
void TFlexRecBag::InsertLoc(std::int32_t AIndex, const std::uint8_t* ALoc) {
  const std::size_t esz = std::size_t(FLibrary->FlexLocSize());
  FIndex.insert(FIndex.begin() + std::ptrdiff_t(std::size_t(AIndex) * esz), ALoc, ALoc + esz);
  ++FLocCount;
}

// Closes the gap and keeps the order of the rest, so a sorted index stays sorted.
void TFlexRecBag::RemoveLoc(std::int32_t AIndex) {
  const std::size_t esz = std::size_t(FLibrary->FlexLocSize());
  const auto at = FIndex.begin() + std::ptrdiff_t(std::size_t(AIndex) * esz);
  FIndex.erase(at, at + std::ptrdiff_t(esz));
  --FLocCount;
}

// Sorts a list of entry numbers, because locators are byte blocks whose size is known only at run
// time, and then copies them out in that order. With ADedupe, entries (7, pos 0), (3, pos 64), (7,
// pos 128) sort to 3, 7, 7; the record at 0 is marked deleted and the index keeps (3, 64) and (7,
// 128).
void TFlexRecBag::SortIndex(bool ADedupe) {
  const std::size_t esz = std::size_t(FLibrary->FlexLocSize());
  std::vector<std::int32_t> order(static_cast<std::size_t>(FLocCount));
  std::iota(order.begin(), order.end(), 0);
  // Stays valid through the loop below because FIndex is not touched before the swap.
  const std::uint8_t* base = FIndex.data();
  // Equal keys keep their stream order, so the newest record of an id comes last.
  std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
    const int c = FXLocCmpr(base + std::size_t(a) * esz, base + std::size_t(b) * esz);
    if (c != 0) return c < 0;
    return FLibrary->FlexLoc_Pos(base + std::size_t(a) * esz) <
           FLibrary->FlexLoc_Pos(base + std::size_t(b) * esz);
  });
  std::vector<std::uint8_t> sorted;
  sorted.reserve(FIndex.size());
  std::int32_t count = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::uint8_t* loc = base + std::size_t(order[k]) * esz;
    // An entry followed by an equal key is the older one and is dropped, so the last of a run
    // survives however long the run is.
    if (ADedupe && k + 1 < order.size() && FXLocCmpr(loc, base + std::size_t(order[k + 1]) * esz) == 0) {
      std::int32_t size = 0;
      if (std::uint8_t* old = FlexRecAt(FLibrary->FlexLoc_Pos(loc), &size)) {
        FLibrary->MarkDeleted(old, size);
        IncDelCnt();
      }
      continue;
    }
    sorted.insert(sorted.end(), loc, loc + esz);
    ++count;
  }
  FIndex.swap(sorted);
  FLocCount = count;
  FIndexSorted = true;
}

// The three counters record what changed since the last save, and each change also gives the
// library a new content stamp.
void TFlexRecBag::IncNewCnt() {
  ++FNewRecCnt;
  FLibrary->TouchContent();
}

void TFlexRecBag::IncUpdCnt() {
  ++FUpdRecCnt;
  FLibrary->TouchContent();
}

void TFlexRecBag::IncDelCnt() {
  ++FDelRecCnt;
  FLibrary->TouchContent();
}

// The record's bytes stay where they are, so the positions in the other locators remain right; the
// space comes back when SaveToStream compacts the bag.
void TFlexRecBag::DelFlexRec(std::int32_t AIndex) {
  if (AIndex < 0 || AIndex >= FLocCount)
    qvExc::AssertFailed(QStringLiteral("Invalid Index : ") + QString::number(AIndex));
  std::int32_t size = 0;
  // The record has to be marked before RemoveLoc, because its position is known only from the
  // locator.
  if (std::uint8_t* rec = FlexRecAt(FLibrary->FlexLoc_Pos(FlexLocAt(AIndex)), &size))
    FLibrary->MarkDeleted(rec, size);
  IncDelCnt();
  RemoveLoc(AIndex);
}

bool TFlexRecBag::DelFlexRec(const void* APartXRec) {
  // The position 0 is a filler: this locator serves as a search key, and the default comparison
  // reads the id alone.
  const auto loc = FLibrary->GetLocBuf(static_cast<const std::uint8_t*>(APartXRec), 0);
  std::int32_t idx = 0;
  if (!FindLoc(loc.data(), idx)) return false;
  DelFlexRec(idx);
  return true;
}

// To be called after a record was edited in place. Without the new CRC the bag would fail
// CheckContents at its next load. ASize must be the record's full size, since the CRC runs to its
// last byte.
void TFlexRecBag::MarkRecBufDirty(std::uint8_t* ARec, std::int32_t ASize) {
  qvExc::Assert(OwnsRecPtr(ARec), QStringLiteral("Invalid ARecPtr"));
  TFlexRecLibrary::UpdateXRecCrc(ARec, ASize);
  IncUpdCnt();
}

// The existing order means nothing under another comparison, so the index counts as unsorted and
// FindLoc scans it until SortIndex runs.
void TFlexRecBag::SetXLocCmpr(TXLocCmpr ACmpr) {
  if (ACmpr == FXLocCmpr) return;
  FXLocCmpr = ACmpr;
  FIndexSorted = false;
}

// ARec must lie outside this bag, since SetSize may move the stream. Flag and CRC are copied as
// they are, and no change is counted; callers run SortIndex once all records are in.
void TFlexRecBag::AppendRecCopy(const std::uint8_t* ARec, std::int32_t ASize) {
  const std::int64_t pos = FXRecStream.Size();
  FXRecStream.SetSize(pos + ASize);
  std::memcpy(FXRecStream.Memory() + pos, ARec, std::size_t(ASize));
  AppendLoc(FLibrary->GetLocBuf(FXRecStream.Memory() + pos, std::int32_t(pos)).data());
}

// Layout: locator size, a kind byte of 0, the count, four reserved bytes, then the raw locators.
// Three locators of 8 bytes give 1 + 1 + 1 + 4 + 24 = 31 bytes. An empty index ends after the
// count, which LoadIndex relies on.
void TFlexRecBag::SaveIndex(TStream& AStream) const {
  writeLeb128(AStream, std::uint64_t(FLibrary->FlexLocSize()));
  const std::uint8_t kind = 0;
  AStream.WriteBuffer(&kind, 1);
  writeLeb128(AStream, std::uint64_t(FLocCount));
  if (FLocCount == 0) return;
  const std::uint32_t reserved = 0;
  AStream.WriteBuffer(&reserved, 4);
  AStream.WriteBuffer(FIndex.data(), std::int64_t(FIndex.size()));
}

// Reads straight from the stream's memory, so the stream position does not matter. A stream of no
// bytes is taken as an empty index.
void TFlexRecBag::LoadIndex(TStream& AStream) {
  auto* mem = dynamic_cast<TMemoryStream*>(&AStream);
  qvExc::Assert(mem != nullptr, QStringLiteral("index stream"));
  const std::uint8_t* p = mem->Memory();
  const std::uint8_t* end = p + mem->Size();
  FIndex.clear();
  FLocCount = 0;
  if (p == end) return;
  const QString bad = QStringLiteral("Invalid flex bag %s: %s");
  std::uint64_t elemSize = 0;
  std::uint64_t count = 0;
  // The stored locator size must match the library's own, or the entries would be cut at wrong
  // places. As it equals that size, it can also serve as divisor in the count check below.
  qvExc::Verify(readLeb128(p, end, elemSize) && elemSize == std::uint64_t(FLibrary->FlexLocSize()), bad,
                {BagDesc(), QStringLiteral("index element size")});
  qvExc::Verify(p < end && *p == 0, bad, {BagDesc(), QStringLiteral("index element kind")});
  ++p;
  qvExc::Verify(readLeb128(p, end, count), bad, {BagDesc(), QStringLiteral("index count")});
  // SaveIndex writes no reserved bytes for an empty index, so nothing may be asked of what
  // follows. For other counts the check below divides before it multiplies, so a huge count cannot
  // wrap round to a matching product.
  if (count == 0) return;
  // The count must fit the bytes present before anything is allocated for it.
  qvExc::Verify(end - p >= 4 && count <= std::uint64_t(end - p - 4) / elemSize &&
                    count * elemSize == std::uint64_t(end - p - 4),
                bad, {BagDesc(), QStringLiteral("index size")});
  p += 4;
  FIndex.assign(p, end);
  FLocCount = std::int32_t(count);
}

// Walks the record stream first and notes where records start, then tests that each locator points
// to one of those starts. The second part needs both load bits; a load of records alone checks
// only the stream.
void TFlexRecBag::CheckContents(int ALoadPart) {
  // Texts are built only for a failure: this runs over every record of a bag.
  const auto fail = [this](const QString& AReason) {
    qvExc::Verify(false, QStringLiteral("Invalid flex bag %s: %s"), {BagDesc(), AReason});
  };
  const std::int64_t size = FXRecStream.Size();
  std::vector<bool> starts;
  if (ALoadPart & kLoadRecs) {
    if (size % qvFlexRec::kPadTo != 0 || size >= 0x7FFFFFFF) fail(QStringLiteral("record stream size"));
    // One flag for each 4 bytes of the stream: records of 64 and 32 bytes set the flags 0 and 16.
    starts.assign(std::size_t(size / 4), false);
    std::int64_t pos = 0;
    while (pos < size) {
      if (pos + FLibrary->MinRecSize() > size) fail(Format(QStringLiteral("record cut at %d"), {pos}));
      const std::uint8_t* rec = FXRecStream.Memory() + pos;
      std::uint16_t flag;
      std::memcpy(&flag, rec, 2);
      if (flag != qvFlexRec::kRecFlag) fail(Format(QStringLiteral("record flag at %d"), {pos}));
      const std::int32_t recSize = FLibrary->FlexRec_Size(rec);
      // The lower limit makes sure the walk advances, and the last condition keeps the CRC below
      // from reading past the stream.
      if (recSize < FLibrary->MinRecSize() || recSize > FLibrary->MaxRecSize() ||
          recSize % qvFlexRec::kPadTo != 0 || pos + recSize > size)
        fail(Format(QStringLiteral("record size %d at %d"), {recSize, pos}));
      // Called without raising, so that the failure text names the bag and the position.
      if (!TFlexRecLibrary::CheckXRecHeader(rec, recSize, false))
        fail(Format(QStringLiteral("record CRC at %d"), {pos}));
      starts[std::size_t(pos / 4)] = true;
      pos += recSize;
    }
  }
  if ((ALoadPart & kLoadIndex) && (ALoadPart & kLoadRecs)) {
    const std::size_t esz = std::size_t(FLibrary->FlexLocSize());
    for (std::int32_t i = 0; i < FLocCount; ++i) {
      const std::uint8_t* loc = FIndex.data() + std::size_t(i) * esz;
      const std::int32_t pos = FLibrary->FlexLoc_Pos(loc);
      if (pos < 0 || pos >= size || pos % 4 != 0 || !starts[std::size_t(pos / 4)])
        fail(Format(QStringLiteral("locator position %d"), {pos}));
      const std::uint8_t* rec = FXRecStream.Memory() + pos;
      const std::int32_t id = FLibrary->FlexLoc_Id(loc);
      // The record must carry the locator's id, be live, and belong here under the library's
      // current mask: with mask 3, id 10 belongs to bag 2. The mask therefore has to fit the files
      // before an index is loaded.
      if (FLibrary->FlexRec_Id(rec) != id || FLibrary->XRecIsDeleted(rec) ||
          (id & FLibrary->BagIndexMask()) != FBagId)
        fail(Format(QStringLiteral("locator of id %d"), {id}));
      // Neighbours must strictly increase, so a sorted index with the same key twice is refused
      // too.
      if (FIndexSorted && i > 0 && FXLocCmpr(loc - esz, loc) >= 0) fail(QStringLiteral("index order"));
    }
  }
}

// A missing file gives an empty bag unless ToRaiseExc is set. Any failure while reading leaves the
// bag empty and passes the exception on.
void TFlexRecBag::LoadFromFile(std::int32_t ABagId, int ALoadPart, bool ToRaiseExc) {
  ResetTo(FLibrary, ABagId);
  const QString file = FLibrary->BagFileName(ABagId);
  if (!QFileInfo(file).isFile()) {
    if (ToRaiseExc) qvExc::RaiseExc(qvMls::UIText(STR_FileNotExists), {file});
    return;
  }
  // SaveXLib writes a file of no bytes for a slot that was never used; it loads as an empty bag.
  if (QFileInfo(file).size() == 0) return;
  try {
    auto zip = TqvZipArchive::CreateEx(file, true);
    // The ini has to come first: its counts and sizes limit how much the two extractions below may
    // produce.
    FBagIni->LoadFromBytes(zip->ExtractToBytes(kBagIniEntry));
    if (ALoadPart & kLoadIndex) {
      // The index holds RecCount locators behind a head of a few bytes.
      const std::int64_t locs = std::max<std::int64_t>(RecCount(true), 0);
      TMemoryStream idx;
      // For 1000 locators of 8 bytes the limit is 8000 + 32 bytes.
      zip->ExtractToStreamSynLZ(kIndexEntry, &idx, false, locs * FLibrary->FlexLocSize() + kIndexHeadMax);
      LoadIndex(idx);
      // Set before CheckContents so that the order is tested too. Without the key the index counts
      // as unsorted and PrepBag sorts it.
      FIndexSorted = FBagIni->ReadInteger(kFlexRecBag, QStringLiteral("IndexSorted"), 0) != 0;
      qvExc::Assert(FLocCount == RecCount(true), QStringLiteral("The record counts do not match"));
    }
    if (ALoadPart & kLoadRecs) {
      // The record stream is as long as the bag ini says (and below 2 GiB); room for
      // the records added after loading is made at once, so they move nothing.
      const std::int64_t declared =
          FBagIni->ReadInt64(kFlexRecBag, QStringLiteral("OrigRecSize"), kMaxRecStream);
      // A missing or negative size falls back to the largest stream that 32-bit positions allow.
      const std::int64_t bound = declared >= 0 ? std::min(declared, kMaxRecStream) : kMaxRecStream;
      const std::int64_t entry = zip->EntrySize(kRecEntry);
      // Memory is reserved up front only if an entry of this length could unpack to the declared
      // size, so a wrong number in the ini does not cause a huge allocation. For 8 MiB the reserve
      // is 8 MiB + 1 MiB + 64 KiB. When skipped, the extraction still runs under the same limit.
      if (entry > 0 && bound <= TqvZipArchive::kMaxMemEntrySize &&
          bound <= qvAlgoCompress::AlgoLz4().AlgoMaxPlainLen(std::int32_t(std::min<std::int64_t>(entry, 1 << 24))))
        FXRecStream.Reserve(bound + bound / 8 + kAppendRoom);
      zip->ExtractToStreamSynLZ(kRecEntry, &FXRecStream, false, bound);
    }
    CheckContents(ALoadPart);
    // From now on TrimLoadedBags may drop the bag, because its file can bring it back.
    FFromFile = true;
  } catch (...) {
    // A bag let go and read again holds what it held; one that cannot be read any more
    // is empty now.
    ResetTo(FLibrary, ABagId);
    FLibrary->TouchContent();
    throw;
  }
}

// Writes the bag without changing its live state: the new ini and any compacted copy wait in
// FSavedBagIni and FCompacted until AcceptSave takes them or ResetTo drops them. This lets a
// failed file transaction leave the bag as it was.
void TFlexRecBag::SaveToStream(TStream& AStream) {
  qvExc::Verify(!FSavedBagIni, qvMls::UIText(STR_SavePendingExit));
  TFlexRecBag* src = this;
  std::unique_ptr<TFlexRecBag> fresh;
  // Enough trash makes the save write a fresh bag holding just the live records. Their positions
  // change, which is why the copy builds an index of its own.
  if (TrashCount() >= FLibrary->MaxTrash()) {
    fresh = FLibrary->NewFlexRecBag(FBagId);
    std::int32_t copied = 0;
    for (std::uint8_t* rec = NextXRec(nullptr); rec; rec = NextXRec(rec)) {
      if (FLibrary->XRecIsDeleted(rec)) continue;
      fresh->AppendRecCopy(rec, FLibrary->FlexRec_Size(rec));
      ++copied;
    }
    fresh->SortIndex(false);
    // Each live record should have one locator, so the number copied must agree with the index.
    logger().Assert(copied == FLocCount, QStringLiteral(" The index holds %d records, %d were copied "),
                    {FLocCount, copied});
    src = fresh.get();
  }
  auto zip = TqvZipArchive::CreateFromStream(&AStream, BagDesc());
  zip->SetStoreEntries(true);
  // A clone, because FBagIni must keep the old counts: SaveXIni still subtracts them while the
  // save is pending.
  auto ini = FBagIni->Clone();
  if (!ini->ValueExists(kFlexRecBag, QStringLiteral("LibClass")))
    ini->WriteString(kFlexRecBag, QStringLiteral("LibClass"), FLibrary->ClassName());
  if (!ini->ValueExists(kFlexRecBag, QStringLiteral("BagClass")))
    ini->WriteString(kFlexRecBag, QStringLiteral("BagClass"), ClassName());
  ini->WriteInteger(kFlexRecBag, QStringLiteral("IndexSorted"), src->FIndexSorted ? 1 : 0);
  ini->WriteInteger(kFlexRecBag, QStringLiteral("RecCount"), src->FLocCount);
  ini->WriteInteger(kFlexRecBag, QStringLiteral("TrashCount"), fresh ? 0 : TrashCount());
  ini->WriteInt64(kFlexRecBag, QStringLiteral("OrigIndexSize"), std::int64_t(src->FIndex.size()));
  // LoadFromFile uses this value as the limit for unpacking, so it must be the exact size of the
  // stream written below.
  ini->WriteInt64(kFlexRecBag, QStringLiteral("OrigRecSize"), src->FXRecStream.Size());
  zip->AddFromBytes(kBagIniEntry, ini->SaveToBytes());
  auto idx = std::make_unique<TMemoryStream>();
  src->SaveIndex(*idx);
  idx->SetPosition(0);
  // The archive takes this stream over, while the record stream below stays with its bag and must
  // live until Save has run.
  zip->AddFromStreamSynLZ(kIndexEntry, idx.release(), true);
  src->FXRecStream.SetPosition(0);
  zip->AddFromStreamSynLZ(kRecEntry, &src->FXRecStream, false);
  zip->Save();
  // Set only after Save has returned, so a failure before this leaves no save pending.
  FSavedBagIni = std::move(ini);
  FCompacted = std::move(fresh);
}

// Writes directly to the named file without a file transaction, and accepts the save at once
// because nothing else has to succeed with it.
void TFlexRecBag::SaveToFile(const QString& AFileName) {
  TFileStream f(AFileName, TFileMode::fmCreate, TFileAccess::faReadWrite);
  SaveToStream(f);
  AcceptSave();
}

// Must run only once the written bytes are final. It does nothing without a pending save, so
// SaveXLib can call it on each loaded bag.
void TFlexRecBag::AcceptSave() {
  if (!FSavedBagIni) return;
  FBagIni = std::move(FSavedBagIni);
  if (FCompacted) {
    // The bag in memory becomes what the file now holds.
    FIndex.swap(FCompacted->FIndex);
    FLocCount = FCompacted->FLocCount;
    FIndexSorted = FCompacted->FIndexSorted;
    // Replacing the stream's content ends the life of record pointers handed out before the save.
    FXRecStream.Clear();
    FCompacted->FXRecStream.SetPosition(0);
    FXRecStream.LoadFromStream(FCompacted->FXRecStream);
    FCompacted.reset();
    FLibrary->TouchContent();  // the records moved
  }
  ClearAlterCount();
}

// A mode that is neither emIndex nor emRecord prints both parts. The record part walks the stream,
// so it also shows records that no locator points to.
void TFlexRecBag::ExportFlexData(QTextStream& AOut, TExportMode AExportMode) {
  AOut << "  " << Format(QStringLiteral("--- Bag Id = %d ---"), {FBagId}) << "\n";
  if (AExportMode != TExportMode::emRecord) {
    AOut << "--- Flex Index --- \n";
    for (std::int32_t i = 0; i < FLocCount; ++i)
      AOut << FLibrary->FlexLocToString(this, FlexLocAt(i)) << "\n";
  }
  if (AExportMode != TExportMode::emIndex) {
    AOut << "--- Flex Record --- \n";
    for (std::uint8_t* rec = NextXRec(nullptr); rec; rec = NextXRec(rec))
      AOut << FLibrary->FlexRecToString(this, rec) << "\n";
  }
}

// ---------------------------------------------------------------------------
// Library

TFlexRecLibrary::TFlexRecLibrary(std::int32_t AFlexLocSize, TXLocCmpr AXLocCmpr)
    : FFlexLocSize(AFlexLocSize > 0 ? AFlexLocSize : std::int32_t(sizeof(TSimpleLocator))),
      FXLocCmpr(AXLocCmpr ? AXLocCmpr : &TSimpleLocator::CmprByRecId) {}

TFlexRecLibrary::~TFlexRecLibrary() {
  if (IsOpen()) {
    logger().Error(QStringLiteral("%s freed while open: closed without saving"), {LibDesc()});
    FreeAll();
  }
}

// The counter is shared by all libraries, so no two calls give the same stamp, and stamps start at
// 1. Relaxed order is enough because the number alone matters and no other data is published
// through it.
void TFlexRecLibrary::TouchContent() {
  static std::atomic<std::uint64_t> clock{0};
  FContentStamp.store(clock.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Discards bags and inis without saving, pending saves included. The naming stays, so OpenXLib can
// follow directly, as it does in EmptyXLib.
void TFlexRecLibrary::FreeAll() {
  TouchContent();
  FAllBags.clear();
  FCurBag = nullptr;
  FLibIni.reset();
  FSavedLibIni.reset();
  FCurBatchMode = TFlexBatchMode::fbNone;
}

QString TFlexRecLibrary::LibDesc() const { return FLibBaseName.isEmpty() ? ClassName() : FLibBaseName; }

QString TFlexRecLibrary::IniFileName() const {
  return FLibFolder + u'/' + FLibBaseName + QStringLiteral(".ini");
}

// Bag 5 of a library named Data is Data#0005.xbag; FlexLibFiles looks for the same shape.
QString TFlexRecLibrary::BagFileName(std::int32_t ABagId) const {
  return FLibFolder + u'/' + FLibBaseName + Format(QStringLiteral("#%.4d.xbag"), {ABagId});
}

QStringList TFlexRecLibrary::FlexLibFiles(const QString& ALibBaseName, const QString& ALibFolder) {
  const QString folder = resolveFolder(ALibFolder);
  QDir dir(folder);
  const QStringList names =
      dir.entryList({ALibBaseName + QStringLiteral("#????.xbag")}, QDir::Files, QDir::Name);
  QStringList r;
  for (const QString& n : names) r << folder + u'/' + n;
  return r;
}

// Refused while the library is open, since file names are built from these two fields on each use.
// They are assigned last, so a failed check keeps the old naming.
void TFlexRecLibrary::SetXLibNaming(const QString& ALibBaseName, const QString& ALibFolder, bool AutoCreate) {
  qvExc::Verify(!IsOpen(), kCloseFirst);
  qvExc::Assert(!ALibBaseName.isEmpty(), QStringLiteral("ALibBaseName is nil"));
  qvExc::Assert(!ALibFolder.isEmpty(), QStringLiteral("ALibFolder is nil"));
  // The base name becomes part of file and journal names: no path of its own.
  qvExc::Assert(!ALibBaseName.contains(u'/') && !ALibBaseName.contains(u'\\') &&
                    ALibBaseName != QLatin1String("..") && ALibBaseName != QLatin1String("."),
                QStringLiteral("Invalid Path: ") + ALibBaseName);
  const QString folder = resolveFolder(ALibFolder);
  qvExc::Assert(TCU::IsValidFullPath(folder, false), QStringLiteral("Invalid Path: ") + folder);
  if (AutoCreate && !QDir(folder).exists()) QDir().mkpath(folder);
  FLibFolder = folder;
  FLibBaseName = ALibBaseName;
}

// Takes effect only when OpenXLib finds no bag files; otherwise the number of files decides.
void TFlexRecLibrary::SetInitBagCnt(std::int32_t AValue) {
  qvExc::Verify(AValue > 0 && CheckBagCount(AValue, false), qvMls::UIText(STR_InvalidBagCount), {AValue});
  FInitBagCnt = AValue;
}

// Accepts powers of two, as they share no bit with their predecessor: 8 & 7 is 0, while 12 & 11 is
// 8. Zero passes as well, which OpenXLib needs for a library without files; CalcBIM rules it out
// where a mask is built.
bool TFlexRecLibrary::CheckBagCount(std::int64_t ACount, bool ToRaiseExc) {
  const bool ok = ACount >= 0 && (ACount & (ACount - 1)) == 0;
  if (!ok && ToRaiseExc) qvExc::RaiseExc(qvMls::UIText(STR_InvalidBagCount), {ACount});
  return ok;
}

// With 8 bags the mask is 7, so id 21 goes to bag 21 & 7 = 5. This works only for powers of two,
// where the mask is an unbroken run of low bits.
std::int32_t TFlexRecLibrary::CalcBIM(std::int32_t ABagCount) {
  qvExc::Assert(ABagCount > 0, QStringLiteral("Invalid ABagCount: ") + QString::number(ABagCount));
  CheckBagCount(ABagCount, true);
  return ABagCount - 1;
}

// Returns an empty text if all is well, otherwise the reason. An ini without the section is filled
// with this library's values when ToInit is set; a key missing from an existing section reads as
// -1 and is compared like any other value.
QString TFlexRecLibrary::ValidateXIni(bool ToInit) {
  if (FLibIni->SectionExists(kFlexLib)) {
    if (FLibIni->ReadInteger(kFlexLib, QStringLiteral("XRecSVer"), -1) != FlexRec_SchemaVer())
      return qvMls::UIText(STR_InvalidSchemaVersion);
    if (FLibIni->ReadInteger(kFlexLib, QStringLiteral("PadTo"), -1) != qvFlexRec::kPadTo)
      return qvMls::UIText(STR_InvalidPadToSize);
    if (FLibIni->ReadInteger(kFlexLib, QStringLiteral("ElemSize"), -1) != FFlexLocSize)
      return qvMls::UIText(STR_InvalidIndexData);
    return {};
  }
  if (!ToInit) return qvMls::UIText(STR_EmptyIniFile);
  FLibIni->WriteString(kFlexLib, QStringLiteral("LibClass"), ClassName());
  FLibIni->WriteInteger(kFlexLib, QStringLiteral("XRecSVer"), FlexRec_SchemaVer());
  FLibIni->WriteInteger(kFlexLib, QStringLiteral("PadTo"), qvFlexRec::kPadTo);
  FLibIni->WriteInteger(kFlexLib, QStringLiteral("ElemSize"), FFlexLocSize);
  return {};
}

void TFlexRecLibrary::OpenXLib() {
  qvExc::Verify(!IsOpen(), kCloseFirst);
  qvExc::Assert(!FLibBaseName.isEmpty(), QStringLiteral("ALibBaseName is nil"));
  try {
    FLibIni = std::make_unique<TMemIniFileEx>(IniFileName());
    const QString fault = ValidateXIni(true);
    qvExc::Verify(fault.isEmpty(), qvMls::UIText(STR_ValidateXIniFail), {fault});
    // The bag count comes from the files present, not from the ini: four files give four slots and
    // mask 3, and three files fail the open. This is why a save must leave a file for each slot.
    const QStringList files = GetBagFiles();
    CheckBagCount(files.size(), true);
    const std::int32_t slotCount = files.isEmpty() ? FInitBagCnt : std::int32_t(files.size());
    FAllBags.clear();
    TouchContent();
    FAllBags.resize(std::size_t(slotCount));
    FBagIndexMask = CalcBIM(slotCount);
    FCurBatchMode = TFlexBatchMode::fbNone;
    // The other bags wait for their first use; loading this one makes an unreadable bag 0 fail the
    // open.
    PrepBag(0, nullptr, nullptr);
  } catch (...) {
    FreeAll();
    throw;
  }
}

// Each access to a bag goes through here. Id -1 means that the id is taken from a record or
// locator. The bag becomes FCurBag, on which FindInCurBag relies, and loading it may drop other
// bags along with the record pointers into them.
TFlexRecBag* TFlexRecLibrary::PrepBag(std::int32_t ABagId, const void* APartXRec, const void* APartXLoc) {
  std::int32_t id = ABagId;
  if (id == -1) {
    if (APartXRec)
      id = BagIdByXRec(APartXRec);
    else if (APartXLoc)
      id = BagIdByXLoc(APartXLoc);
    else
      qvExc::RaiseUnhandled(qvMls::UIText(STR_ParamInvalid), {"PrepBag", "Can't get bag id"});
  }
  if (id < 0 || id >= BagCount())
    qvExc::AssertFailed(Format(QStringLiteral("Invalid bag_id=%d, LastIndex = %d"), {id, BagCount() - 1}));
  auto& slot = FAllBags[std::size_t(id)];
  const bool load = !slot;
  if (load) {
    auto bag = NewFlexRecBag(id);
    // Without raising, a missing file gives an empty bag. The slot is filled only after loading
    // and sorting, so an exception leaves it empty for another try.
    bag->LoadFromFile(id, -1, false);
    // In append mode new locators go to the end unsorted, so a bag loaded now must count as
    // unsorted as well, like those marked when the mode began.
    if (FCurBatchMode == TFlexBatchMode::fbAppend)
      bag->FIndexSorted = false;
    else if (!bag->FIndexSorted)
      bag->SortIndex(false);
    slot = std::move(bag);
  }
  // Set before trimming, because TrimLoadedBags spares FCurBag; otherwise the bag about to be
  // returned could be the one dropped.
  FCurBag = slot.get();
  FCurBag->FLastUse = ++FUseClock;
  if (load) TrimLoadedBags();
  return FCurBag;
}

// Drops the least recently used bags until the total fits FMaxLoadedSize. It stops early when no
// bag may go, so changed bags can hold the total above the limit.
void TFlexRecLibrary::TrimLoadedBags() {
  std::int64_t loaded = 0;
  for (const auto& bag : FAllBags)
    if (bag) loaded += bag->LoadedSize();
  while (loaded > FMaxLoadedSize) {
    std::unique_ptr<TFlexRecBag>* oldest = nullptr;
    for (auto& bag : FAllBags) {
      // A bag in the sorted state it was read in, unchanged and without a pending save,
      // reads back the same from its file.
      if (!bag || bag.get() == FCurBag || !bag->FFromFile || bag->Modified() || bag->SavePending() ||
          !bag->FIndexSorted)
        continue;
      if (!oldest || bag->FLastUse < (*oldest)->FLastUse) oldest = &bag;
    }
    if (!oldest) break;
    loaded -= (*oldest)->LoadedSize();
    oldest->reset();
  }
}

// The mask also maps negative ids to a valid bag: with mask 7, id -1 goes to bag 7.
std::int32_t TFlexRecLibrary::BagIdByXLoc(const void* APartXLoc) const {
  return FlexLoc_Id(static_cast<const std::uint8_t*>(APartXLoc)) & FBagIndexMask;
}

std::int32_t TFlexRecLibrary::FlexLoc_Id(const std::uint8_t* ALoc) const { return rd32(ALoc); }
std::int32_t TFlexRecLibrary::FlexLoc_Pos(const std::uint8_t* ALoc) const { return rd32(ALoc + 4); }

// The default locator is the id at offset 0 and the stream position at offset 4, which FlexLoc_Id
// and FlexLoc_Pos read back. A larger locator keeps its further bytes as AllocXLoc made them.
void TFlexRecLibrary::GetLocator(std::uint8_t* ALocBuf, const std::uint8_t* ARec, std::int32_t APos) const {
  wr32(ALocBuf, FlexRec_Id(ARec));
  wr32(ALocBuf + 4, APos);
}

std::vector<std::uint8_t> TFlexRecLibrary::GetLocBuf(const std::uint8_t* ARec, std::int32_t APos) const {
  auto buf = AllocXLoc();
  GetLocator(buf.data(), ARec, APos);
  return buf;
}

QString TFlexRecLibrary::FlexLocToString(TFlexRecBag*, const std::uint8_t* ALoc) const {
  return Format(QStringLiteral("Id: %d, Pos: %d"), {FlexLoc_Id(ALoc), FlexLoc_Pos(ALoc)});
}

QString TFlexRecLibrary::FlexRecToString(TFlexRecBag*, const std::uint8_t* ARec) const {
  return Format(QStringLiteral("Id: %d"), {FlexRec_Id(ARec)});
}

// This default and XRecIsDeleted below keep no deletion mark in the record. A class that sets one
// must refresh the CRC afterwards, as the CRC covers all bytes from offset 4 on.
void TFlexRecLibrary::MarkDeleted(std::uint8_t* ARec, std::int32_t ASize) { UpdateXRecCrc(ARec, ASize); }

bool TFlexRecLibrary::XRecIsDeleted(const std::uint8_t*) const { return false; }

// Starts from 0x1D0F, which is also the result for no data. The eight-byte step gives the same
// value as the bytewise loop, so the length decides only the speed.
std::uint16_t TFlexRecLibrary::Crc16(const void* AData, std::size_t ALen) {
  const auto& t = crc16Tables();
  std::uint16_t crc = 0x1D0F;
  const auto* p = static_cast<const std::uint8_t*>(AData);
  // The first byte still has seven to come after it, hence row 7, and the last one uses row 0. The
  // 16-bit CRC so far mixes into the first two bytes and no further.
  for (; ALen >= 8; p += 8, ALen -= 8)
    crc = t[7][p[0] ^ (crc >> 8)] ^ t[6][p[1] ^ (crc & 0xFF)] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^
          t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  for (; ALen > 0; --ALen) crc = std::uint16_t((crc << 8) ^ t[0][((crc >> 8) ^ *p++) & 0xFF]);
  return crc;
}

// Leaves out the four header bytes, since the CRC itself lies at offset 2; the flag before it is
// compared separately. ASize must be at least 4, or the length would wrap.
std::uint16_t TFlexRecLibrary::CalcXRecCrc(const std::uint8_t* ARec, std::int32_t ASize) {
  return Crc16(ARec + 4, std::size_t(ASize - 4));
}

void TFlexRecLibrary::UpdateXRecCrc(std::uint8_t* ARec, std::int32_t ASize) {
  const std::uint16_t crc = CalcXRecCrc(ARec, ASize);
  std::memcpy(ARec + 2, &crc, 2);
}

void TFlexRecLibrary::UpdateXRecHeader(std::uint8_t* ARec, std::int32_t ASize) {
  const std::uint16_t flag = qvFlexRec::kRecFlag;
  std::memcpy(ARec, &flag, 2);
  UpdateXRecCrc(ARec, ASize);
}

// The flag is tested before the CRC, so bytes that are no record are refused without reading ASize
// bytes. With ToRaiseExc a mismatch raises instead of returning false.
bool TFlexRecLibrary::CheckXRecHeader(const std::uint8_t* ARec, std::int32_t ASize, bool ToRaiseExc) {
  TFlexRecHeader h;
  std::memcpy(&h, ARec, sizeof h);
  if (h.RecFlag != qvFlexRec::kRecFlag) {
    if (ToRaiseExc)
      qvExc::RaiseExc(qvMls::UIText(STR_InvalidXHeaderFlag), {int(qvFlexRec::kRecFlag), int(h.RecFlag)});
    return false;
  }
  const std::uint16_t crc = CalcXRecCrc(ARec, ASize);
  if (h.RecCrc != crc) {
    if (ToRaiseExc) qvExc::RaiseExc(qvMls::UIText(STR_InvalidXHeaderCrc), {int(crc), int(h.RecCrc)});
    return false;
  }
  return true;
}

// Appends the record and points the index at it. With a writer, APartXRec needs to supply just
// what names the record and its bag, and the writer fills the bytes. If id 7 exists at 0 and the
// stream ends at 192, the new record goes to 192, the locator changes from 0 to 192, and the old
// record becomes trash.
std::uint8_t* TFlexRecLibrary::AddFlexRec(const void* APartXRec, std::int32_t AXRecSize,
                                          const TFlexRecWriter& AWriter, void* AUserData) {
  qvExc::Assert(APartXRec != nullptr, QStringLiteral("APartXRec is nil!"));
  if (AXRecSize < FMinRecSize || AXRecSize > FMaxRecSize || AXRecSize % qvFlexRec::kPadTo != 0)
    qvExc::Verify(false, QStringLiteral("Invalid record size: %d"), {AXRecSize});
  const std::int32_t id = FlexRec_Id(APartXRec);
  TFlexRecBag* bag = PrepBag(-1, APartXRec, nullptr);
  TMemoryStream& s = bag->FXRecStream;
  const std::int64_t pos = s.Size();
  if (pos + AXRecSize >= 0x7FFFFFFF) qvExc::Verify(false, QStringLiteral("%s is full"), {bag->BagDesc()});
  // Growing may move the stream, so earlier pointers into this bag end here and APartXRec must not
  // be one of them.
  s.SetSize(pos + AXRecSize);
  std::uint8_t* rec = s.Memory() + pos;
  if (AWriter)
    AWriter(rec, AXRecSize, AUserData);
  else
    std::memcpy(rec, APartXRec, std::size_t(AXRecSize));
  // The writer must produce the id that chose the bag and the size that was reserved; otherwise
  // the stream is cut back and neither index nor counters have changed.
  if (FlexRec_Id(rec) != id || FlexRec_Size(rec) != AXRecSize) {
    s.SetSize(pos);
    qvExc::Verify(false, QStringLiteral("Invalid record written: %d"), {id});
  }
  UpdateXRecHeader(rec, AXRecSize);
  bag->IncNewCnt();
  const auto loc = GetLocBuf(rec, std::int32_t(pos));
  // No search for an older record here, which makes bulk adding fast; ChangeBatchMode settles
  // double ids when the mode ends.
  if (FCurBatchMode == TFlexBatchMode::fbAppend) {
    bag->FIndexSorted = false;
    bag->AppendLoc(loc.data());
    return rec;
  }
  std::int32_t idx = 0;
  if (bag->FindLoc(loc.data(), idx)) {
    std::uint8_t* slot = bag->FlexLocAt(idx);
    std::int32_t oldSize = 0;
    if (std::uint8_t* old = bag->FlexRecAt(FlexLoc_Pos(slot), &oldSize)) MarkDeleted(old, oldSize);
    bag->IncDelCnt();
    // Overwriting in place keeps the index order, as the new locator has the same key.
    std::memcpy(slot, loc.data(), loc.size());
  } else if (bag->FIndexSorted) {
    bag->InsertLoc(bag->LowerBound(loc.data()), loc.data());
  } else {
    bag->AppendLoc(loc.data());
  }
  return rec;
}

// Searches FCurBag, so the caller must have run PrepBag for this locator just before.
bool TFlexRecLibrary::FindInCurBag(const std::uint8_t* APartLoc, std::uint8_t*& ALoc, std::int32_t& AIndex) {
  if (!FCurBag->FindLoc(APartLoc, AIndex)) return false;
  ALoc = FCurBag->FlexLocAt(AIndex);
  return true;
}

bool TFlexRecLibrary::FindLocByXRec(const void* APartXRec, std::uint8_t*& ALoc, std::int32_t& AIndex) {
  qvExc::Assert(APartXRec != nullptr, QStringLiteral("APartXLoc is nil!"));
  const auto loc = GetLocBuf(static_cast<const std::uint8_t*>(APartXRec), 0);
  PrepBag(-1, nullptr, loc.data());
  return FindInCurBag(loc.data(), ALoc, AIndex);
}

bool TFlexRecLibrary::FindLocByXLoc(const void* APartXLoc, std::uint8_t*& ALoc, std::int32_t& AIndex) {
  qvExc::Assert(APartXLoc != nullptr, QStringLiteral("part_loc is nil!"));
  PrepBag(-1, nullptr, APartXLoc);
  return FindInCurBag(static_cast<const std::uint8_t*>(APartXLoc), ALoc, AIndex);
}

// Null means not found. A caller that edits the record through this pointer has to call
// MarkRecBufDirty afterwards.
std::uint8_t* TFlexRecLibrary::FindRecByXRec(const void* APartXRec) {
  std::uint8_t* loc = nullptr;
  std::int32_t idx = 0;
  if (!FindLocByXRec(APartXRec, loc, idx)) return nullptr;
  return FCurBag->FlexRecAt(FlexLoc_Pos(loc));
}

std::uint8_t* TFlexRecLibrary::FindRecByXLoc(const void* APartXLoc) {
  std::uint8_t* loc = nullptr;
  std::int32_t idx = 0;
  if (!FindLocByXLoc(APartXLoc, loc, idx)) return nullptr;
  return FCurBag->FlexRecAt(FlexLoc_Pos(loc));
}

bool TFlexRecLibrary::DelFlexRec(const void* APartXRec) {
  std::uint8_t* loc = nullptr;
  std::int32_t idx = 0;
  if (!FindLocByXRec(APartXRec, loc, idx)) return false;
  FCurBag->DelFlexRec(idx);
  return true;
}

// Finds the owning bag by address, trying the current one first. A pointer into a bag that has
// been dropped finds no owner and raises. A size below 1 is read from the record itself.
void TFlexRecLibrary::MarkRecBufDirty(std::uint8_t* ARec, std::int32_t ASize) {
  if (ASize < 1) ASize = FlexRec_Size(ARec);
  TFlexRecBag* bag = FCurBag && FCurBag->OwnsRecPtr(ARec) ? FCurBag : nullptr;
  for (std::size_t i = 0; !bag && i < FAllBags.size(); ++i)
    if (FAllBags[i] && FAllBags[i]->OwnsRecPtr(ARec)) bag = FAllBags[i].get();
  qvExc::Assert(bag != nullptr, QStringLiteral("Invalid ARecPtr"));
  bag->MarkRecBufDirty(ARec, ASize);
}

// Modes change only between fbNone and one of the other two; going from append to alter, or asking
// for fbNone when it is already set, raises.
void TFlexRecLibrary::ChangeBatchMode(TFlexBatchMode AMode) {
  const QString bad = QStringLiteral("Invalid conversion request: %s --> %s");
  switch (AMode) {
    case TFlexBatchMode::fbNone:
      qvExc::Verify(FCurBatchMode != TFlexBatchMode::fbNone, bad,
                    {batchModeName(FCurBatchMode), batchModeName(AMode)});
      if (FCurBatchMode == TFlexBatchMode::fbAppend) {
        // An id added twice in append mode left two locators: the newest record wins.
        for (auto& bag : FAllBags)
          if (bag) bag->SortIndex(true);
      }
      break;
    case TFlexBatchMode::fbAppend:
      qvExc::Verify(FCurBatchMode == TFlexBatchMode::fbNone, bad,
                    {batchModeName(FCurBatchMode), batchModeName(AMode)});
      for (auto& bag : FAllBags)
        if (bag) bag->FIndexSorted = false;
      break;
    case TFlexBatchMode::fbAlter:
      qvExc::Verify(FCurBatchMode == TFlexBatchMode::fbNone, bad,
                    {batchModeName(FCurBatchMode), batchModeName(AMode)});
      break;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("FCurBatchMode=%s"), {batchModeName(AMode)});
  }
  // Assigned last, so a failure while sorting leaves the library in append mode.
  FCurBatchMode = AMode;
}

// Runs in append mode, so this library must be in fbNone when called. ACount limits the records
// visited, not copied: with 10 and three deleted among them, seven arrive. Zero or less takes all.
void TFlexRecLibrary::CopyFrom(TFlexRecLibrary& ASrcLib, std::int32_t ACount) {
  ChangeBatchMode(TFlexBatchMode::fbAppend);
  try {
    TFlexRecEnumerator e = ASrcLib.GetEnumerator();
    std::int32_t visited = 0;
    while ((ACount <= 0 || visited < ACount) && e.MoveNext()) {
      ++visited;
      if (ASrcLib.XRecIsDeleted(e.Current())) continue;
      AddFlexRec(e.Current(), e.CurrentSize());
    }
  } catch (...) {
    // Leaving append mode also on failure sorts the index and settles double ids for the records
    // already copied.
    ChangeBatchMode(TFlexBatchMode::fbNone);
    throw;
  }
  ChangeBatchMode(TFlexBatchMode::fbNone);
}

// For one bag this loads it. For the whole library no bag is loaded: the ini total is corrected by
// what loaded bags have changed, so 100 in the ini and a bag that went from 40 to 43 give 103.
std::int32_t TFlexRecLibrary::RecCount(std::int32_t ABagId) {
  if (ABagId >= 0) return PrepBag(ABagId, nullptr, nullptr)->RecCount();
  std::int64_t total = FLibIni ? FLibIni->ReadInteger(kFlexLib, QStringLiteral("RecCount"), 0) : 0;
  for (auto& bag : FAllBags)
    if (bag) total += bag->RecCount() - bag->RecCount(true);
  return std::int32_t(total);
}

std::int32_t TFlexRecLibrary::TrashCount(std::int32_t ABagId) {
  if (ABagId >= 0) return PrepBag(ABagId, nullptr, nullptr)->TrashCount();
  std::int64_t total = FLibIni ? FLibIni->ReadInteger(kFlexLib, QStringLiteral("TrashCount"), 0) : 0;
  for (auto& bag : FAllBags)
    if (bag)
      total += bag->TrashCount() - bag->FBagIni->ReadInteger(kFlexRecBag, QStringLiteral("TrashCount"), 0);
  return std::int32_t(total);
}

// Bags not in memory have no changes to count, because TrimLoadedBags keeps modified ones.
std::int32_t TFlexRecLibrary::AlterCount() const {
  std::int32_t n = 0;
  for (const auto& bag : FAllBags)
    if (bag) n += bag->AlterCount();
  return n;
}

bool TFlexRecLibrary::Modified() const { return (FLibIni && FLibIni->Modified()) || AlterCount() > 0; }

std::int32_t TFlexRecLibrary::LoadedBagCount() const {
  return std::int32_t(
      std::count_if(FAllBags.begin(), FAllBags.end(), [](const auto& b) { return b != nullptr; }));
}

// Must run after all bags are packed and before AcceptSave, which replaces the old counts
// subtracted here. With 20 trash records in the library ini and a bag whose 5 were compacted away,
// the new total is 20 + 0 - 5 = 15.
void TFlexRecLibrary::SaveXIni(TMemIniFileEx& ANewXIni) {
  std::int64_t recs = FLibIni->ReadInteger(kFlexLib, QStringLiteral("RecCount"), 0);
  std::int64_t trash = FLibIni->ReadInteger(kFlexLib, QStringLiteral("TrashCount"), 0);
  for (auto& bag : FAllBags) {
    if (!bag) continue;
    recs += bag->EffRecCount() - bag->RecCount(true);
    trash += bag->EffTrashCount() - bag->FBagIni->ReadInteger(kFlexRecBag, QStringLiteral("TrashCount"), 0);
  }
  ANewXIni.WriteInteger(kFlexLib, QStringLiteral("BagCount"), BagCount());
  ANewXIni.WriteInteger(kFlexLib, QStringLiteral("RecCount"), std::int32_t(recs));
  ANewXIni.WriteInteger(kFlexLib, QStringLiteral("TrashCount"), std::int32_t(trash));
}

/// Packs the bags of a save into their content streams while the file transaction
/// writes the ones already packed: worker threads take the bags in order, and the
/// writer, before it writes bag i, waits for it (packing a bag nobody took yet itself
/// while it waits). Packing a bag (compaction, chunk compression, the zip) touches only
/// that bag. The destructor lets no worker start another bag and joins them, so no
/// stream is written once the transaction that owns the streams goes.
class TFlexRecLibrary::TBagPacker {
 public:
  TBagPacker(std::vector<TFlexRecBag*> ABags, std::vector<TMemoryStream*> AContents)
      : FBags(std::move(ABags)), FContents(std::move(AContents)), FDone(FBags.size(), 0), FFaults(FBags.size()) {
    std::int64_t bytes = 0;
    for (const TFlexRecBag* bag : FBags) bytes += bag->LoadedSize();
    // The count may be reported as 0, which the clamp turns into no workers. Four hardware threads
    // and ten bags give 3 workers; sixteen threads and two bags give min(16, 8) - 1 = 7, cut to 2.
    // Without workers, the writer packs all bags inside Wait.
    const auto hw = std::int32_t(std::thread::hardware_concurrency());
    // Workers are the threads beyond the writer, up to one a bag: the writer first
    // records the file list, and then packs only what no worker took yet.
    const std::int32_t workers =
        bytes < kParallelSaveFrom ? 0
                                  : std::clamp(std::min(hw, kMaxSaveThreads) - 1, 0, std::int32_t(FBags.size()));
    try {
      for (std::int32_t t = 0; t < workers; ++t) FThreads.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // No more threads to be had: the ones started and the writer pack the rest.
    }
  }
  ~TBagPacker() { Stop(); }
  TBagPacker(const TBagPacker&) = delete;
  TBagPacker& operator=(const TBagPacker&) = delete;

  /// Returns once every bag is packed; raises the first failure.
  void WaitAll() {
    for (std::size_t i = 0; i < FBags.size(); ++i) Wait(i);
  }
  /// Returns once bag AIndex is packed; raises what packing it raised.
  void Wait(std::size_t AIndex) {
    for (;;) {
      {
        std::unique_lock lock(FLock);
        if (FDone[AIndex]) break;
      }
      // Each number is handed out once, so no two threads pack the same bag. It need not be
      // AIndex: while a worker is busy with bag 0, the writer may pack bag 2 and then look again.
      const std::size_t next = FNext.fetch_add(1);
      if (next < FBags.size()) {
        Pack(next);
        continue;
      }
      std::unique_lock lock(FLock);
      // All bags are taken, so the one awaited is being packed by a worker, whose Pack will
      // notify.
      FReady.wait(lock, [&] { return FDone[AIndex] != 0; });
      break;
    }
    // Read without the lock: Pack stores the fault before it sets FDone under FLock, and does not
    // touch it again.
    if (FFaults[AIndex]) std::rethrow_exception(FFaults[AIndex]);
  }

 private:
  // Catches everything, because an exception leaving a worker thread would end the process; Wait
  // raises it again on the writer's thread. The lock is taken only to record the result, so bags
  // are packed in parallel.
  void Pack(std::size_t AIndex) {
    std::exception_ptr fault;
    try {
      FBags[AIndex]->SaveToStream(*FContents[AIndex]);
    } catch (...) {
      fault = std::current_exception();
    }
    std::lock_guard lock(FLock);
    FFaults[AIndex] = fault;
    FDone[AIndex] = 1;
    FReady.notify_all();
  }
  void Work() {
    // The stop flag is read before a number is taken; a bag already begun is finished, and Stop
    // waits for it.
    for (std::size_t i; !FStop.load() && (i = FNext.fetch_add(1)) < FBags.size();) Pack(i);
  }
  void Stop() {
    FStop = true;
    for (std::thread& t : FThreads) t.join();
    FThreads.clear();
  }

  // Has to stay ahead of FDone and FFaults, which take their size from it in the constructor.
  std::vector<TFlexRecBag*> FBags;
  std::vector<TMemoryStream*> FContents;
  std::vector<char> FDone;  // under FLock
  std::vector<std::exception_ptr> FFaults;
  std::atomic<std::size_t> FNext{0};
  std::atomic<bool> FStop{false};
  std::mutex FLock;
  std::condition_variable FReady;
  std::vector<std::thread> FThreads;
};

// Bags are packed while the transaction writes, and they take over their saved state only after
// the commit. If the commit raises, the bags keep their change counts and FSavedLibIni stays set,
// which refuses a further save until FreeAll.
void TFlexRecLibrary::SaveXLib() {
  qvExc::Verify(IsOpen(), QStringLiteral(" Flex Lib Is Closed!"));
  qvExc::Verify(!FSavedLibIni, qvMls::UIText(STR_SavePendingExit));
  if (!Modified()) {
    // Nothing changed: a save only puts back files that are missing.
    bool missingFile = !QFileInfo::exists(IniFileName());
    for (std::int32_t i = 0; i < BagCount() && !missingFile; ++i)
      missingFile = !QFileInfo::exists(BagFileName(i));
    if (!missingFile) return;
  }
  TFileTransactor tx(FLibBaseName, true);
  tx.AxRemark(QStringLiteral("TFlexRecLibrary.SaveXLib: ") + FLibBaseName);
  // The save returns at the transaction's durable point; the old bag files go meanwhile.
  tx.SetDeferSideFileRemoval(true);
  struct TBagFile {
    QString File;
    bool Exists;
    TFlexRecBag* Bag;  // none: a slot never used, written as an empty file
    std::unique_ptr<TMemoryStream> Content = std::make_unique<TMemoryStream>();
  };
  std::vector<TBagFile> files;
  for (std::int32_t i = 0; i < BagCount(); ++i) {
    QString file = BagFileName(i);
    const bool exists = QFileInfo::exists(file);
    TFlexRecBag* bag = FAllBags[std::size_t(i)].get();
    // Takes changed bags and slots whose file is missing. Unused slots get a file too, since
    // OpenXLib derives the number of bags from the number of files.
    if ((bag && (bag->Modified() || !exists)) || (!bag && !exists))
      files.push_back({std::move(file), exists, bag});
  }
  // The transaction takes the (still empty) content streams over; a bag file's user
  // data is 1 + the bag's place in the packer. The packer fills them while the
  // transaction writes: its file writer waits for each bag before it is written.
  std::vector<TFlexRecBag*> bags;
  std::vector<TMemoryStream*> contents;
  for (TBagFile& f : files) {
    // Stays 0 for an empty file, which tells the commit callback that there is nothing to wait
    // for.
    std::intptr_t packed = 0;
    if (f.Bag) {
      bags.push_back(f.Bag);
      contents.push_back(f.Content.get());
      packed = std::intptr_t(bags.size());
    }
    if (f.Exists)
      tx.AddWillUpdate(f.File, f.Content.release(), packed);
    else
      tx.AddWillCreate(f.File, f.Content.release(), packed);
  }
  // The library ini goes last; its counts are written once every bag is packed (a
  // compacted bag has no trash left). The clone marks the save pending from here on.
  constexpr std::intptr_t kLibIniItem = -1;
  FSavedLibIni = FLibIni->Clone();
  if (QFileInfo::exists(IniFileName()))
    tx.AddWillUpdate(IniFileName(), new TMemoryStream(), kLibIniItem);
  else
    tx.AddWillCreate(IniFileName(), new TMemoryStream(), kLibIniItem);
  {
    // Declared after the transaction, so it is gone (its workers joined) before the
    // transaction frees the streams, also when the commit fails.
    TBagPacker packer(std::move(bags), std::move(contents));
    tx.Commit(
        [this, &packer](TFileTransactor&, const QString& AFileName, std::intptr_t AUserData, TStream& AContent) {
          if (AUserData > 0) {
            packer.Wait(std::size_t(AUserData - 1));
          } else if (AUserData == kLibIniItem) {
            // SaveXIni reads the pending counts of the bags, which exist only when packing is
            // over.
            packer.WaitAll();
            SaveXIni(*FSavedLibIni);
            const QByteArray ini = FSavedLibIni->SaveToBytes();
            AContent.SetSize(0);
            AContent.WriteBuffer(ini.constData(), ini.size());
          }
          TxFileWriting(AFileName);
        },
        true, true);
  }
  for (auto& bag : FAllBags)
    if (bag) {
      bag->AcceptSave();
      bag->FFromFile = true;  // the file now holds what the bag holds
    }
  FLibIni = std::move(FSavedLibIni);
  qvExc::Assert(!FSavedLibIni, QStringLiteral("Saving failed!"));
  FLibIni->SetModified(false);
  // The bags just saved are unchanged now, so those that had to stay above the size limit can go.
  TrimLoadedBags();
}

// Saves, lets the bags go, runs maintenance and frees the rest. Without FAutoSave, or on a forced
// exit, changes are dropped. An exception from either step still leaves the library closed.
void TFlexRecLibrary::CloseXLib() {
  if (!IsOpen()) return;
  const bool forceExit = qvSmpSglt::gQuorvExitCode.load() == qvSmpSglt::ecForceExit;
  try {
    if (FAutoSave && !forceExit) SaveXLib();
  } catch (...) {
    FreeAll();
    throw;
  }
  // Maintenance rebuilds the bags from their files, so the ones in memory must go first. FLibIni
  // stays because CommitMaintTx writes it.
  FAllBags.clear();
  FCurBag = nullptr;
  try {
    if (FAutoSave && !forceExit) RunMaintenance();
  } catch (...) {
    FreeAll();
    throw;
  }
  FreeAll();
}

// Splits when the average file is above twice FMidBagSize and merges when it is below half of it.
// A split roughly halves the average and a merge roughly doubles it, so both land between the
// limits and do not provoke each other.
void TFlexRecLibrary::RunMaintenance() {
  const std::int64_t now = TCU::TickCount64();
  // Compared as unsigned, so a clock value behind the stored one gives a huge difference and does
  // not block maintenance.
  if (std::uint64_t(now - LastMaintTickCount.load()) <= 60000) return;
  const QStringList files = GetBagFiles();
  if (files.isEmpty()) return;
  CheckBagCount(files.size(), true);
  std::int64_t sum = 0;
  for (const QString& f : files) sum += QFileInfo(f).size();
  const std::int64_t average = sum / files.size();
  QString what;
  if (average > 2 * FMidBagSize) {
    SplitBags(files);
    what = QStringLiteral("SplitBags");
  } else if (average < FMidBagSize / 2 && files.size() >= 2) {
    MergeBags(files);
    what = QStringLiteral("MergeBags");
  } else {
    return;
  }
  const std::int64_t done = TCU::TickCount64();
  LastMaintTickCount.store(done);
  logger().Info(QStringLiteral("LastMaintTickCount assigned, after %s, %.2f sec used"),
                {what + u' ' + LibDesc(), double(done - now) / 1000.0});
}

// Doubles the bags by looking at one more id bit. With n = 4, bag 1 holds ids 9 and 13: 9 & 4 is
// 0, so it stays in bag 1, and 13 & 4 is not 0, so it moves to bag 5, which equals 13 & 7.
void TFlexRecLibrary::SplitBags(const QStringList& ABagFiles) {
  const auto n = std::int32_t(ABagFiles.size());
  // Bags are bound to the new mask while they are filled, so their checks see 2n bags.
  FAllBags.clear();
  FAllBags.resize(std::size_t(2 * n));
  FBagIndexMask = 2 * n - 1;
  TFileTransactor tx(FLibBaseName, true);
  tx.AxRemark(QStringLiteral("TFlexRecLibrary.SplitBags: ") + FLibBaseName);
  for (std::int32_t i = 0; i < n; ++i) {
    auto old = NewFlexRecBag(i);
    // Loads records only: the old index would be checked against the new mask, and id 13 in bag 1
    // would fail. Raising on a missing file keeps its records from silently vanishing.
    old->LoadFromFile(i, kLoadRecs, true);
    auto low = NewFlexRecBag(i);
    auto high = NewFlexRecBag(i + n);
    for (std::uint8_t* rec = old->NextXRec(nullptr); rec; rec = old->NextXRec(rec)) {
      if (XRecIsDeleted(rec)) continue;
      ((FlexRec_Id(rec) & n) ? high : low)->AppendRecCopy(rec, FlexRec_Size(rec));
    }
    low->SortIndex(false);
    high->SortIndex(false);
    auto lowData = std::make_unique<TMemoryStream>();
    low->SaveToStream(*lowData);
    auto highData = std::make_unique<TMemoryStream>();
    high->SaveToStream(*highData);
    tx.AddWillUpdate(BagFileName(i), lowData.release());
    tx.AddWillCreate(BagFileName(i + n), highData.release());
  }
  // All files change in one transaction, so the file count goes from n to 2n without stopping at a
  // number OpenXLib refuses.
  CommitMaintTx(tx, QStringLiteral("The package split transaction failed!"), 2 * n);
}

// The reverse of SplitBags: with 8 bags, bags 1 and 5 join in bag 1, because 9 & 3 and 13 & 3 are
// both 1. The count is a power of two and at least 2 here, so it halves evenly.
void TFlexRecLibrary::MergeBags(const QStringList& ABagFiles) {
  const auto n = std::int32_t(ABagFiles.size());
  const std::int32_t half = n / 2;
  FAllBags.clear();
  FAllBags.resize(std::size_t(half));
  FBagIndexMask = half - 1;
  TFileTransactor tx(FLibBaseName, true);
  tx.AxRemark(QStringLiteral("TFlexRecLibrary.MergeBags: ") + FLibBaseName);
  for (std::int32_t i = 0; i < half; ++i) {
    auto merged = NewFlexRecBag(i);
    for (std::int32_t part : {i, i + half}) {
      auto old = NewFlexRecBag(part);
      // As in a split, the stored index is left out; bag 5 would not pass the check under the
      // halved mask.
      old->LoadFromFile(part, kLoadRecs, true);
      for (std::uint8_t* rec = old->NextXRec(nullptr); rec; rec = old->NextXRec(rec))
        if (!XRecIsDeleted(rec)) merged->AppendRecCopy(rec, FlexRec_Size(rec));
    }
    // No removal of doubles is needed, as an id can have been in just one of the two bags.
    merged->SortIndex(false);
    auto data = std::make_unique<TMemoryStream>();
    merged->SaveToStream(*data);
    tx.AddWillUpdate(BagFileName(i), data.release());
    tx.AddWillDelete(BagFileName(i + half));
  }
  CommitMaintTx(tx, QStringLiteral("The package merge transaction failed!"), half);
}

// Puts the ini into the same transaction as the bags, so counts and files change together. Trash
// becomes 0 because only live records were copied; RecCount stays right for the same reason.
void TFlexRecLibrary::CommitMaintTx(TFileTransactor& ATx, const QString& AFailDesc, std::int32_t ANewCount) {
  FLibIni->WriteInteger(kFlexLib, QStringLiteral("TrashCount"), 0);
  FLibIni->WriteInteger(kFlexLib, QStringLiteral("BagCount"), ANewCount);
  ATx.AddWillUpdate(IniFileName(), new TMemoryStream(FLibIni->SaveToBytes()));
  try {
    ATx.Commit({}, true, true);
  } catch (...) {
    EqvException::RaiseOuterExc(AFailDesc);
  }
}

// Drops unsaved changes first, then deletes the files and opens an empty library under the same
// name.
void TFlexRecLibrary::EmptyXLib() {
  FreeAll();
  DelXLib(FLibBaseName, FLibFolder);
  OpenXLib();
}

// Works from the name and folder alone, without an open library. If no file is found it returns
// without starting a transaction.
void TFlexRecLibrary::DelXLib(const QString& ALibBaseName, const QString& ALibFolder) {
  qvExc::Assert(!ALibBaseName.isEmpty(), QStringLiteral("ALibBaseName is nil"));
  qvExc::Assert(!ALibFolder.isEmpty(), QStringLiteral("ALibFolder is nil"));
  const QString folder = resolveFolder(ALibFolder);
  QStringList files = FlexLibFiles(ALibBaseName, folder);
  const QString ini = folder + u'/' + ALibBaseName + QStringLiteral(".ini");
  if (QFileInfo::exists(ini)) files.prepend(ini);
  if (files.isEmpty()) return;
  TFileTransactor tx(ALibBaseName, true);
  tx.AxRemark(QStringLiteral("TFlexRecLibrary.DelXLib: ") + ALibBaseName);
  for (const QString& f : files) tx.AddWillDelete(f);
  tx.Commit({}, true, true);
}

// An existing file is overwritten. Bags are loaded one after another, so earlier ones may be
// dropped on the way.
void TFlexRecLibrary::ExportFlexData(const QString& AFileName, TExportMode AExportMode) {
  QFile f(AFileName);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw EInOutError(Format(QStringLiteral("Cannot create file %s"), {AFileName}), 0);
  QTextStream out(&f);
  out << "Data of " << LibDesc() << "\n";
  for (std::int32_t i = 0; i < BagCount(); ++i)
    PrepBag(i, nullptr, nullptr)->ExportFlexData(out, AExportMode);
}

// ---------------------------------------------------------------------------

void qvFlexRec::FlexWriteString(const char16_t* ASource, std::uint8_t* ADest, std::int32_t AN) {
  // Text bytes plus a two-byte terminator, rounded up to a multiple of 4: lengths 0 and 1 take 4
  // bytes, 2 and 3 take 8. ADest must have room for all of it, and the remainder is zeroed so that
  // equal texts give equal bytes and CRCs.
  const std::size_t total = std::size_t((2 * AN + 5) & ~3);
  std::memcpy(ADest, ASource, std::size_t(AN) * 2);
  std::memset(ADest + std::size_t(AN) * 2, 0, total - std::size_t(AN) * 2);
}

// Gives the same bytes as FlexWriteString but copies in a plain loop, which spares short texts the
// two library calls.
void qvFlexRec::FlexWriteSmallString(const char16_t* ASource, std::uint8_t* ADest, std::int32_t AN) {
  const auto* src = reinterpret_cast<const std::uint8_t*>(ASource);
  const std::int32_t bytes = 2 * AN;
  std::int32_t i = 0;
  for (; i < bytes; ++i) ADest[i] = src[i];
  for (const std::int32_t total = (2 * AN + 5) & ~3; i < total; ++i) ADest[i] = 0;
}
