#include "values/qvSundayEx.h"

#include "base/qvExc.h"

#include <cstring>
#include <limits>

TSundayEx::TSundayEx(const QString& APatt) : FPattStr(APatt) {
  qvExc::Assert(APatt.size() < std::numeric_limits<std::int32_t>::max(), QStringLiteral("Pattern too long"));
  FPattLen = static_cast<std::int32_t>(APatt.size());
  FPattLenPlus = FPattLen + 1;
  const char16_t* p = reinterpret_cast<const char16_t*>(FPattStr.constData());
  // From the last character to the first: the first time a character is met is its
  // rightmost position, and later (further left) occurrences leave it.
  for (std::int32_t i = FPattLen; i >= 1; --i) {
    const char16_t c = p[i - 1];
    const std::int32_t shift = FPattLenPlus - i;
    TSlot& s = FMainTable[c & kSlotMask];
    if (s.List < 0) {
      if (s.Shift == 0) {
        s.Ch = c;
        s.Shift = shift;
      } else if (s.Ch != c) {
        // A second character in this slot: the slot becomes a list, first owner first.
        std::vector<TEntry> list;
        list.reserve(16);
        list.push_back({s.Ch, s.Shift});
        list.push_back({c, shift});
        s.List = static_cast<std::int32_t>(FLists.size());
        FLists.push_back(std::move(list));
      }
      continue;
    }
    std::vector<TEntry>& list = FLists[static_cast<std::size_t>(s.List)];
    bool known = false;
    for (const TEntry& e : list)
      if (e.Ch == c) {
        known = true;
        break;
      }
    if (!known) list.push_back({c, shift});
  }
}

std::int32_t TSundayEx::RightmostPos(char16_t ACh) const {
  return FPattLenPlus - ShiftOf(ACh);
}

bool TSundayEx::FindIn(const char16_t* AStr, qsizetype ALen) const {
  const qsizetype n = FPattLen;
  if (n == 0) return true;
  if (ALen < n) return false;
  const char16_t* patt = reinterpret_cast<const char16_t*>(FPattStr.constData());
  const char16_t first = patt[0];
  const char16_t last = patt[n - 1];
  const std::size_t midBytes = static_cast<std::size_t>(n > 2 ? n - 2 : 0) * sizeof(char16_t);
  const qsizetype lastStart = ALen - n;
  qsizetype w = 0;
  for (;;) {
    // The order of the comparison does not change the answer: the ends first, which
    // settles most windows in one or two reads.
    if (AStr[w] == first && AStr[w + n - 1] == last &&
        (midBytes == 0 || std::memcmp(AStr + w + 1, patt + 1, midBytes) == 0))
      return true;
    if (w == lastStart) return false;  // no character follows the window
    w += ShiftOf(AStr[w + n]);
    if (w > lastStart) return false;
  }
}
