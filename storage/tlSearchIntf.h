// What the storage layer calls of search and file indexing: the file-information
// bases (one index of files per volume of this computer) and the quick file finder.
// The search library implements these and registers them while it lives; storage never
// includes a search header. Registration and calls: main thread only.
#pragma once

#include <QChar>
#include <QString>
#include <cstdint>

class TSqlDatabase;

/// Sent (and waited for) to the window that shows a file, so that it lets go of it
/// before the file is opened elsewhere: a generic message with "FileName" (the full path).
/// The quick file finder's preview answers it by switching to the file's basic facts.
constexpr std::uint32_t AM_UnLockFile = 0x825A;

/// What a look-up of a file by inode can say. Only rnlNoSuchFile is a definite "gone":
/// an index that is not built yet, is behind the disk or is busy answers rnlUnknown.
enum class TRefNoLookup { rnlFound, rnlNoSuchFile, rnlUnknown };

/// The file-information bases of this computer, as storage needs them.
class IFileInfoBaseSvc {
 public:
  virtual ~IFileInfoBaseSvc() = default;
  /// Deletes from disk the libraries of this computer's file-information bases listed in
  /// the notebase ADatabase (with AIneffectiveOnly only those no longer enrolled). No
  /// database row changes.
  virtual void DelFibFile(TSqlDatabase& ADatabase, bool AIneffectiveOnly) = 0;
  /// The full path that the index of the volume in letter slot ADrvLet holds for the file
  /// with inode AFileRefNo; empty when the index does not know it.
  virtual QString FileNameByRefNo(QChar ADrvLet, std::uint64_t AFileRefNo) = 0;
  /// The same look-up telling its answers apart: rnlFound with APath set; rnlNoSuchFile
  /// only when the index is current and holds no such inode; rnlUnknown otherwise. This
  /// default cannot vouch for the index being current, so a missing inode is rnlUnknown.
  virtual TRefNoLookup LookupRefNo(QChar ADrvLet, std::uint64_t AFileRefNo, QString& APath) {
    APath = FileNameByRefNo(ADrvLet, AFileRefNo);
    return APath.isEmpty() ? TRefNoLookup::rnlUnknown : TRefNoLookup::rnlFound;
  }
};

namespace tlSearchIntf {

namespace detail {
inline IFileInfoBaseSvc*& FibSlot() {
  static IFileInfoBaseSvc* p = nullptr;
  return p;
}
}  // namespace detail

/// The registered file-information bases; null while search has registered none.
inline IFileInfoBaseSvc* FileInfoBase() { return detail::FibSlot(); }
/// Registration by the implementing class (null when it goes away).
inline void SetFileInfoBase(IFileInfoBaseSvc* ASvc) { detail::FibSlot() = ASvc; }

}  // namespace tlSearchIntf
