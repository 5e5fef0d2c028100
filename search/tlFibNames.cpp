/*
 * Keeps the names of a file library's suitable entries as one byte text, so that a search can scan
 * them all at once instead of walking the records. Sync must run first: it walks the bags, folds
 * each name and stores one byte per unit, together with tables leading from a place in the text to
 * an entry and from an entry to its bag and position. AddCandidates scans that text. Because two
 * units can share a byte, its answers are only candidates, to be checked against the real names. A
 * hash table of folder paths lives beside the names and is emptied whenever they are rebuilt.
 */
#include "tlFibNames.h"

#include <algorithm>
#include <cstring>

#include "tlFileInfoBase.h"
#include "values/qvTextDig.h"
#include "values/qvXData.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

/// Whether zvNormalize folds AChar into a blank run.
bool IsNormWhite(char16_t AChar) {
  // 133 has to be listed: Unicode classes it as a control character, so the category test below
  // would miss it.
  if ((AChar >= 9 && AChar <= 13) || AChar == 32 || AChar == 133 || AChar == 160) return true;
  if (AChar < 0x80) return false;
  const QChar::Category cat = QChar::category(char32_t(AChar));
  return cat == QChar::Separator_Space || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph;
}

/// The byte a folded UTF-16 unit is stored as; never 0 for a unit other than 0.
std::uint8_t ByteOf(char16_t AUnit) {
  // Lossy above ASCII: U+00E9 and U+0169 both become 0xE9. Equal units still give equal bytes, so
  // a real match is kept and only false ones are added.
  return AUnit < 0x80 ? std::uint8_t(AUnit) : std::uint8_t(0x80 | (AUnit & 0x7F));
}

}  // namespace

namespace tlFibNames {

// Returns the name with case and blank runs folded. The view points into ABuf or ASlow, so it
// holds only until either is changed, as by the next call with the same buffers.
QStringView FoldedName(const std::uint8_t* ARec, const TFileEntryRec& AHead, std::vector<char16_t>& ABuf,
                       QString& ASlow) {
  const std::uint8_t* p = ARec + sizeof(TFileEntryRec);
  const std::size_t len = AHead.NameLen;
  ABuf.resize(len);
  std::memcpy(ABuf.data(), p, 2 * len);
  // Most names have no control character and at most one blank (so no blank run to
  // fold): their ASCII letters are lower-cased in one branch-free pass, and any other
  // character, if there is one, in a second pass.
  char16_t all = 0;
  std::size_t ctl = 0;
  std::size_t blanks = 0;
  for (std::size_t i = 0; i < len; ++i) {
    const char16_t c = ABuf[i];
    all |= c;
    ctl += c < 0x20;
    blanks += c == 0x20;
    // The subtraction wraps in 16 bits, so one comparison tests both ends of A to Z: '0' gives 48
    // - 65 = 65519, which is not below 26.
    ABuf[i] = char16_t(c + (char16_t(c - u'A') < 26 ? 32 : 0));
  }
  if (ctl == 0 && blanks <= 1) {
    bool plain = true;
    if (all >= 0x80) {
      for (std::size_t i = 0; i < len && plain; ++i) {
        const char16_t c = ABuf[i];
        if (c < 0x80) continue;
        plain = !QChar::isSurrogate(c) && !IsNormWhite(c);
        const char32_t m = qvTextDig::FoldCase(char32_t(c));
        // A fold that needs two units is not applied, so the name keeps its length and can be
        // changed in place.
        if (plain && !QChar::requiresSurrogates(m)) ABuf[i] = char16_t(m);
      }
    }
    if (plain) return QStringView(ABuf.data(), qsizetype(len));
  }
  // The passes above may have changed the buffer, so the name is copied again before the general
  // loop. There "A  B", with two blanks, becomes "a b".
  std::memcpy(ABuf.data(), p, 2 * len);
  std::size_t n = 0;
  bool inRun = false;
  for (std::size_t i = 0; i < len; ++i) {
    const char16_t c = ABuf[i];
    if (c < 0x80 ? (c >= 9 && c <= 13) || c == 32 : IsNormWhite(c)) {
      if (!inRun) ABuf[n++] = u' ';
      inRun = true;
      continue;
    }
    inRun = false;
    if (c < 0x80) {
      ABuf[n++] = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
    } else if (QChar::isSurrogate(c)) {
      // Half of a pair cannot be folded alone, so the whole name is normalised afresh and the
      // units gathered so far are dropped.
      ASlow = qvTextDig::zvNormalize(tlFileInfoBase::FileName(ARec), false);
      return ASlow;
    } else {
      const char32_t m = qvTextDig::FoldCase(char32_t(c));
      ABuf[n++] = QChar::requiresSurrogates(m) ? c : char16_t(m);
    }
  }
  return QStringView(ABuf.data(), qsizetype(n));
}

// Returns the first place at or after AFrom where the needle starts, or AHayLen when there is
// none, which is also the answer for an empty needle.
std::size_t FindBytes(const std::uint8_t* AHay, std::size_t AHayLen, std::size_t AFrom,
                      const std::uint8_t* ANeedle, std::size_t ANeedleLen) {
  if (ANeedleLen == 0 || AFrom > AHayLen || AHayLen - AFrom < ANeedleLen) return AHayLen;
  const std::uint8_t first = ANeedle[0];
  const std::uint8_t last = ANeedle[ANeedleLen - 1];
  const std::size_t end = AHayLen - ANeedleLen + 1;  // the places a match may start at
  std::size_t i = AFrom;
  const auto matchesAt = [&](std::size_t AAt) {
    return AHay[AAt + ANeedleLen - 1] == last &&
           std::memcmp(AHay + AAt + 1, ANeedle + 1, ANeedleLen - 1) == 0;
  };
#if defined(__SSE2__)
  // Sixteen places at a time: those where both the first and the last byte agree are
  // compared in full.
  const __m128i vFirst = _mm_set1_epi8(char(first));
  const __m128i vLast = _mm_set1_epi8(char(last));
  // Both loads stay inside the text: with 100 bytes and a needle of 5, end is 96, the last block
  // starts at 80 and its second load covers bytes 84 to 99. Places left over go to the loop below.
  for (; i + 16 <= end; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AHay + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AHay + i + ANeedleLen - 1));
    unsigned mask =
        unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, vFirst), _mm_cmpeq_epi8(b, vLast))));
    while (mask != 0) {
      const std::size_t at = i + std::size_t(__builtin_ctz(mask));
      if (std::memcmp(AHay + at + 1, ANeedle + 1, ANeedleLen - 1) == 0) return at;
      // Clears the lowest set bit, so places are tried in ascending order and the first match is
      // the one returned.
      mask &= mask - 1;
    }
  }
#endif
  while (i < end) {
    const void* hit = std::memchr(AHay + i, first, end - i);
    if (!hit) return AHayLen;
    const std::size_t at = std::size_t(static_cast<const std::uint8_t*>(hit) - AHay);
    if (matchesAt(at)) return at;
    i = at + 1;
  }
  return AHayLen;
}

}  // namespace tlFibNames

bool TFibNameIndex::Sync(TFileInfoBase& AFib) {
  const std::uint64_t stamp = AFib.ContentStamp();
  // An unchanged stamp repeats the earlier verdict, even a failed one, so a library too large to
  // index is not read again at each search. A stamp of 0 is never taken as unchanged.
  if (stamp == FStamp && FStamp != 0) return FValid;
  FValid = false;
  FText.clear();
  FStart.clear();
  FPos.clear();
  FBagFirst.clear();
  FFolders.clear();
  FSlots.clear();
  FParts.clear();
  // Room for every name at once: growing by doubling would copy and fault in the text
  // several times over.
  std::size_t entries = 0;
  std::size_t units = 0;
  for (std::int32_t bagId = 0; bagId < AFib.BagCount(); ++bagId) {
    TFlexRecBag* bag = AFib.PrepBag(bagId, nullptr, nullptr);
    const std::uint8_t* base = bag->XRecStream().Memory();
    const std::int64_t total = bag->XRecStream().Size();
    for (std::int64_t pos = 0; pos + TFileInfoBase::kMinRecSize <= total;) {
      TFileEntryRec h;
      std::memcpy(&h, base + pos, sizeof h);
      pos += TFileEntryRec::InstSize(h.NameLen);
      if (!h.IsSuitableAttr()) continue;
      ++entries;
      units += h.NameLen + 1u;
    }
  }
  FText.reserve(std::min<std::size_t>(units, UINT32_MAX));
  FStart.reserve(entries + 1);
  FPos.reserve(entries);
  std::vector<char16_t> buf;
  QString slow;
  bool fits = true;
  for (std::int32_t bagId = 0; bagId < AFib.BagCount() && fits; ++bagId) {
    FBagFirst.push_back(std::uint32_t(FPos.size()));
    TFlexRecBag* bag = AFib.PrepBag(bagId, nullptr, nullptr);
    const std::uint8_t* base = bag->XRecStream().Memory();
    const std::int64_t total = bag->XRecStream().Size();
    std::int64_t pos = 0;
    // The records back to back, as a search walks them: each one's size follows from
    // its name's length (the bag checked every record when it loaded).
    while (pos + TFileInfoBase::kMinRecSize <= total) {
      const std::uint8_t* rec = base + pos;
      TFileEntryRec h;
      std::memcpy(&h, rec, sizeof h);
      const std::int32_t size = TFileEntryRec::InstSize(h.NameLen);
      if (pos + size > total) break;
      if (h.IsSuitableAttr()) {
        const QStringView name = tlFibNames::FoldedName(rec, h, buf, slow);
        // Positions and text offsets are kept in 32 bits. When one would not fit, the whole index
        // is given up, since a partial one would silently miss names.
        if (pos > std::int64_t(UINT32_MAX) || FText.size() + std::size_t(name.size()) + 1 > UINT32_MAX) {
          fits = false;
          break;
        }
        FStart.push_back(std::uint32_t(FText.size()));
        FPos.push_back(std::uint32_t(pos));
        const std::size_t at = FText.size();
        FText.resize(at + std::size_t(name.size()) + 1);
        std::uint8_t* out = FText.data() + at;
        for (const QChar c : name) *out++ = ByteOf(c.unicode());
        *out = 0;
      }
      pos += size;
    }
  }
  // Closing values for both tables, so that the last bag and the last entry also find their end at
  // index + 1.
  FBagFirst.push_back(std::uint32_t(FPos.size()));
  FStart.push_back(std::uint32_t(FText.size()));
  // A bag that could not be read again while the names were read changes the stamp:
  // the next search reads them anew.
  FStamp = stamp;
  FValid = fits && AFib.ContentStamp() == stamp;
  return FValid;
}

namespace {

// AMask must be a power of two less one, which holds because the table starts at 1024 slots and
// doubles.
std::size_t SlotOf(std::uint64_t AFrn, std::size_t AMask) {
  return std::size_t((AFrn * 0x9E3779B97F4A7C15ull) >> 20) & AMask;
}

}  // namespace

const TFibNameIndex::TFolderPart* TFibNameIndex::KnownFolder(std::uint64_t AFrn) const {
  if (FSlots.empty()) return nullptr;
  const std::size_t mask = FSlots.size() - 1;
  // Walks on from the key's slot until the key or an empty slot turns up. It ends because
  // KeepFolder leaves at least half of the slots empty.
  for (std::size_t i = SlotOf(AFrn, mask);; i = (i + 1) & mask) {
    const TFolderSlot& s = FSlots[i];
    if (s.Part == 0) return nullptr;
    if (s.Frn == AFrn) return &FParts[s.Part - 1];
  }
}

// A folder already known keeps its first path and APath is ignored. The reference must not be used
// after Sync rebuilds the index, which clears the parts.
const TFibNameIndex::TFolderPart& TFibNameIndex::KeepFolder(std::uint64_t AFrn, const QString& APath) {
  if (const TFolderPart* known = KnownFolder(AFrn)) return *known;
  // With 1024 slots, the 513th folder makes 2 * 513 = 1026 and doubles the table. Each key is then
  // placed anew, since its slot depends on the mask.
  if (2 * (FParts.size() + 1) > FSlots.size()) {
    std::vector<TFolderSlot> old(std::max<std::size_t>(1024, 2 * FSlots.size()));
    old.swap(FSlots);
    const std::size_t mask = FSlots.size() - 1;
    for (const TFolderSlot& s : old) {
      if (s.Part == 0) continue;
      std::size_t i = SlotOf(s.Frn, mask);
      while (FSlots[i].Part != 0) i = (i + 1) & mask;
      FSlots[i] = s;
    }
  }
  const std::size_t mask = FSlots.size() - 1;
  std::size_t i = SlotOf(AFrn, mask);
  while (FSlots[i].Part != 0) i = (i + 1) & mask;
  FParts.push_back({APath, !APath.contains(u'|') && !APath.contains(QChar(TXtraData::PipeEscape))});
  // Part is the index in FParts plus one, leaving 0 to mark an empty slot.
  FSlots[i] = {AFrn, std::uint32_t(FParts.size())};
  return FParts.back();
}

std::int32_t TFibNameIndex::BagOf(std::uint32_t AIndex) const {
  // Finds the last bag that starts at or before AIndex, which passes over empty bags: with starts
  // 0, 3, 3, 5, entry 3 belongs to bag 2. AIndex must be a valid entry, as 5 would give 3, which
  // is no bag.
  const auto it = std::upper_bound(FBagFirst.begin(), FBagFirst.end(), AIndex);
  return std::int32_t(it - FBagFirst.begin()) - 1;
}

// Returns Count() when no indexed entry starts at APos, which includes records that Sync left out
// as unsuitable. The binary search relies on positions ascending within a bag.
std::uint32_t TFibNameIndex::IndexOf(std::int32_t ABag, std::int64_t APos) const {
  if (ABag < 0 || std::size_t(ABag) + 1 >= FBagFirst.size() || APos < 0) return Count();
  const auto first = FPos.begin() + FBagFirst[std::size_t(ABag)];
  const auto last = FPos.begin() + FBagFirst[std::size_t(ABag) + 1];
  const auto it = std::lower_bound(first, last, std::uint32_t(APos));
  // Comparing with the full APos also rejects a position beyond 32 bits that the cast above cut
  // down to a stored one.
  return it != last && *it == APos ? std::uint32_t(it - FPos.begin()) : Count();
}

// False means the index cannot answer and the names must be searched another way; true with
// nothing added means no name matches. ATerm must be folded as the names are. Entries are appended
// in ascending order, each once per call.
bool TFibNameIndex::AddCandidates(QStringView ATerm, std::vector<std::uint32_t>& AEntries) const {
  if (!FValid || ATerm.isEmpty()) return false;
  std::vector<std::uint8_t> needle;
  needle.reserve(std::size_t(ATerm.size()));
  for (const QChar c : ATerm) {
    if (c.unicode() == 0) return false;
    needle.push_back(ByteOf(c.unicode()));
  }
  const std::uint8_t* text = FText.data();
  const std::size_t size = FText.size();
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = tlFibNames::FindBytes(text, size, from, needle.data(), needle.size());
    if (at >= size) break;
    // The entry that holds the place; the scan goes on after its name.
    const auto it = std::upper_bound(FStart.begin(), FStart.end(), std::uint32_t(at));
    const std::uint32_t entry = std::uint32_t(it - FStart.begin()) - 1;
    AEntries.push_back(entry);
    // For "ab" and "abc" the starts are 0, 3, 7. The term "b" hits at 1, entry 0, then goes on
    // from 3, hits at 4, entry 1, and ends at 7.
    from = FStart[entry + 1];
  }
  return true;
}
