// The names of a file-information base as a file search matches them, kept between
// searches so that a search by name does not fold a million names each time.
//
// Each suitable entry's name is folded as the matcher takes it (FoldedName: blank runs
// folded, case-folded one code point at a time) and stored one byte per UTF-16 unit
// (ASCII as itself, any other unit as 0x80 plus its low seven bits), names back to back
// with a zero between them, in the order a search visits the entries (bag by bag, each
// in its record stream). A term's units map the same way, so every name that holds the
// term holds its bytes: a scan for them finds every such name and a few more (units
// beyond ASCII that share their low bits), which the search then matches in full. The
// index is only a filter: what a search delivers and in which order stays that of the
// walk over every entry.
//
// The index belongs to one FIB and holds while the library's ContentStamp stays; any
// change of the records rebuilds it at the next search. The folders of the entries,
// built from their parent chains, are kept with it on the same terms.
//
// Threads: the engine's worker, while it holds the FIBs.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <unordered_map>
#include <vector>

class TFileInfoBase;
struct TFileEntryRec;

namespace tlFibNames {

/// The entry's name as the matcher takes it (qvTextDig::zvNormalize, not simple: blank
/// runs folded, case-folded one code point at a time), folded into ABuf without a new
/// text; a name with surrogate pairs goes through zvNormalize into ASlow.
QStringView FoldedName(const std::uint8_t* ARec, const TFileEntryRec& AHead, std::vector<char16_t>& ABuf,
                       QString& ASlow);

/// The first place at or after AFrom where the ANeedleLen bytes of ANeedle (at least
/// one) occur in the AHayLen bytes of AHay; AHayLen when they do not.
std::size_t FindBytes(const std::uint8_t* AHay, std::size_t AHayLen, std::size_t AFrom,
                      const std::uint8_t* ANeedle, std::size_t ANeedleLen);

}  // namespace tlFibNames

class TFibNameIndex {
 public:
  /// Rebuilds the index when AFib's records changed since it was built (or it never
  /// was). Whether it can serve: false when the records changed while it was built.
  bool Sync(TFileInfoBase& AFib);

  /// Entries in visiting order.
  std::uint32_t Count() const { return std::uint32_t(FPos.size()); }
  /// The bag and the record position of entry AIndex.
  std::int32_t BagOf(std::uint32_t AIndex) const;
  std::uint32_t PosOf(std::uint32_t AIndex) const { return FPos[AIndex]; }
  /// The entry of the record at APos in bag ABag, or Count() when it is not indexed.
  std::uint32_t IndexOf(std::int32_t ABag, std::int64_t APos) const;

  /// Appends to AEntries, in visiting order, every entry whose folded name may hold the
  /// folded term ATerm (every one that does, and maybe some more). False (nothing
  /// added) when the term cannot be looked for this way (an empty term, or one with a
  /// zero unit).
  bool AddCandidates(QStringView ATerm, std::vector<std::uint32_t>& AEntries) const;

  /// The folders by inode, built by the searches since the index was built.
  std::unordered_map<std::uint64_t, QString>& Folders() { return FFolders; }

  /// A folder as a result's part P takes it; Plain: stored as it stands.
  struct TFolderPart {
    QString Path;
    bool Plain = true;
  };
  /// The folder of inode AFrn kept by KeepFolder, or null (valid until the next
  /// KeepFolder or Sync).
  const TFolderPart* KnownFolder(std::uint64_t AFrn) const;
  const TFolderPart& KeepFolder(std::uint64_t AFrn, const QString& APath);

 private:
  std::uint64_t FStamp = 0;
  bool FValid = false;
  std::vector<std::uint8_t> FText;       // the folded names, each followed by a zero
  std::vector<std::uint32_t> FStart;     // where each entry's name starts in FText, and the end
  std::vector<std::uint32_t> FPos;       // each entry's record position in its bag
  std::vector<std::uint32_t> FBagFirst;  // the first entry of each bag, and the count
  std::unordered_map<std::uint64_t, QString> FFolders;
  // KeepFolder's folders, found through an open-addressed table of inodes (at most half
  // full; a slot's Part is its folder's place + 1, 0 when the slot is free): one look
  // per result, in a table that stays in the cache.
  struct TFolderSlot {
    std::uint64_t Frn = 0;
    std::uint32_t Part = 0;
  };
  std::vector<TFolderSlot> FSlots;
  std::vector<TFolderPart> FParts;
};
