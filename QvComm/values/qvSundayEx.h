// TSundayEx: finds one pattern in UTF-16 text with the Sunday quick-search algorithm.
// The pattern is preprocessed once into a shift table of 1,024 slots keyed by the low
// 10 bits of a code unit; code units that share a slot go to a short overflow list.
// Each slot keeps the code unit that owns it and the shift it gives, so a lookup reads
// one slot and no pattern memory. Positions are 32-bit: patterns of any length that a
// QString can hold work.
//
// A built matcher is only read by FindIn, which allocates nothing; one thread at a time
// builds it, after which readers may share it.
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <vector>

class TSundayEx {
 public:
  explicit TSundayEx(const QString& APatt);
  TSundayEx(const TSundayEx&) = delete;
  TSundayEx& operator=(const TSundayEx&) = delete;

  const QString& PattStr() const { return FPattStr; }
  std::int32_t PattLen() const { return FPattLen; }

  /// Whether the pattern occurs in the ALen code units at AStr (exact code-unit
  /// comparison). An empty pattern occurs in every text.
  bool FindIn(const char16_t* AStr, qsizetype ALen) const;
  bool FindIn(QStringView AText) const { return FindIn(AText.utf16(), AText.size()); }

  /// The rightmost 1-based position of ACh in the pattern, 0 when it does not occur
  /// (the shift table's answer; for tests and tools).
  std::int32_t RightmostPos(char16_t ACh) const;

 private:
  static constexpr int kSlots = 1024;
  static constexpr char16_t kSlotMask = 0x3FF;

  /// One slot: empty (Shift 0 and no list), one owner code unit with the shift a text
  /// character equal to it gives, or (List >= 0) an overflow list of such pairs.
  struct TSlot {
    char16_t Ch = 0;
    std::int32_t Shift = 0;  // 0: no owner; else FPattLenPlus - rightmost position
    std::int32_t List = -1;  // index into FLists
  };
  struct TEntry {
    char16_t Ch;
    std::int32_t Shift;
  };

  std::int32_t ShiftOf(char16_t c) const {
    const TSlot& s = FMainTable[c & kSlotMask];
    if (s.List < 0) return (s.Shift != 0 && s.Ch == c) ? s.Shift : FPattLenPlus;
    for (const TEntry& e : FLists[static_cast<std::size_t>(s.List)])
      if (e.Ch == c) return e.Shift;
    return FPattLenPlus;
  }

  QString FPattStr;
  std::int32_t FPattLen = 0;
  std::int32_t FPattLenPlus = 1;
  std::array<TSlot, kSlots> FMainTable{};
  std::vector<std::vector<TEntry>> FLists;
};
