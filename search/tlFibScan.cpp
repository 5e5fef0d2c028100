// The scan of a file-information base (TFileInfoBase::ScanVolume): one walk that brings
// the index in line with its volume and, when a journal is being started, gives the
// journal its watches and its map of names on the way.
//
// A folder's modification time changes whenever a name in it is made, removed or
// renamed, and its change time whenever that or anything else about the folder changes
// (a restore that sets an old modification time sets the change time to now). So a
// folder whose two times are older than the start of the last scan holds the names the
// index holds for it, and only the other folders are read: their listing is compared
// with the index's entries of that folder. The index's entries are sorted once by
// parent, so that a folder's known content is one range. An entry that left a folder
// read is deleted at the end, unless a folder read meanwhile took it in (a move): a
// folder's whole tree goes with it.
//
// Each folder gets its watch before it is looked at, so a change after that look is
// in the journal, and one before it in the listing (or in the folder's times for the
// next scan).
#include "tlFileInfoBase.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "base/qvSysUtils.h"
#include "system/qvCommUtils.h"
#include "tlVolJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::int32_t kTermPollInterval = 50;

/// An entry of the index as the scan found it when it began.
struct TSeedEntry {
  std::uint64_t Parent;
  std::uint64_t Ino;
  std::int32_t Bag;
  std::int32_t Pos;
  bool IsDir;
  bool Seen;  // met again in its folder's listing
};

/// A folder still to visit.
struct TTodo {
  QByteArray Path;
  std::uint64_t Ino;
  bool Read;  // new to the index: its content is read whatever its times say
};

/// One name of a folder read from the disk.
struct TDirEntry {
  QByteArray Name;
  std::uint64_t Ino;
  bool IsDir;
};

std::int64_t NsOf(const timespec& ATime) { return std::int64_t(ATime.tv_sec) * 1000000000 + ATime.tv_nsec; }

TFileEntryRec HeadOf(const std::uint8_t* ARec) {
  TFileEntryRec h;
  std::memcpy(&h, ARec, sizeof h);
  return h;
}

/// The name of a stored entry, in place (entries start on 4-byte boundaries).
QStringView NameOf(const std::uint8_t* ARec) {
  return QStringView(reinterpret_cast<const QChar*>(ARec + sizeof(TFileEntryRec)), qsizetype(HeadOf(ARec).NameLen));
}

QByteArray JoinPath(const QByteArray& AFolder, const QByteArray& AName) {
  return AFolder.endsWith('/') ? AFolder + AName : AFolder + '/' + AName;
}

/// Reads the names of folder APath into AOut: inodes from readdir, an fstatat only for
/// folders and unknown types. Folders of another device (nested mounts) and folders
/// already met (binds inside the volume) are left out. False when it cannot be read.
bool ReadFolder(const QByteArray& APath, std::uint64_t ADev, std::vector<TDirEntry>& AOut,
                std::unordered_set<std::uint64_t>& AMet) {
  AOut.clear();
  const int fd = ::open(APath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    if (err != ENOENT)
      logger().Warning(QStringLiteral("Folder cannot be read, its content is left out: %s (%s)"),
                       {QFile::decodeName(APath), qvExc::OsErrorMessage(err)});
    return false;
  }
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0)
        logger().Warning(QStringLiteral("Folder cannot be read, its content is left out: %s (%s)"),
                         {QFile::decodeName(APath), qvExc::OsErrorMessage(errno)});
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    TDirEntry d{QByteArray(e->d_name), e->d_ino, e->d_type == DT_DIR};
    if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) {
      struct stat cs {};
      if (::fstatat(::dirfd(dir), e->d_name, &cs, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
      if (std::uint64_t(cs.st_dev) != ADev) continue;
      d.IsDir = S_ISDIR(cs.st_mode);
      d.Ino = cs.st_ino;
      if (d.IsDir && !AMet.insert(d.Ino).second) {
        logger().Info(QStringLiteral("Folder already met in this walk (a bind mount), left out: %s"),
                      {QFile::decodeName(JoinPath(APath, d.Name))});
        continue;
      }
    }
    AOut.push_back(std::move(d));
  }
  ::closedir(dir);
  return true;
}

}  // namespace

bool TFileInfoBase::ScanVolume(const tlVolJournal::TStartSink* ASink, bool ACold, std::int64_t AStampNs,
                               std::int64_t& AChanged) {
  const QByteArray mount = QFile::encodeName(MountPath());
  struct stat rs {};
  if (::stat(mount.constData(), &rs) != 0)
    qvExc::RaiseOsErrorCode(errno, Format(QStringLiteral("Open Volumn failed, Driver %s:\\ "), {QString(FDriveLetter)}));
  const std::uint64_t dev = rs.st_dev;
  const std::int64_t since = AStampNs - kScanSlackNs;
  FBadNames = 0;
  TTermCheck term;
  term.SetAll(kTermPollInterval);

  // What the index holds, by folder.
  std::vector<TSeedEntry> seed;
  if (!ACold) {
    seed.reserve(std::size_t(std::max<std::int64_t>(RecCount(), 0)));
    ForEachLiveHead([&](std::int32_t ABag, std::int64_t APos, const TFileEntryRec& AHead) {
      const std::uint64_t parent = AHead.PrtFRN, ino = AHead.FileFRN;  // the head is packed
      seed.push_back({parent, ino, ABag, std::int32_t(APos), AHead.IsFolder(), false});
    });
    std::sort(seed.begin(), seed.end(), [](const TSeedEntry& A, const TSeedEntry& B) {
      return A.Parent != B.Parent ? A.Parent < B.Parent : A.Ino < B.Ino;
    });
  }
  const auto rangeOf = [&seed](std::uint64_t AFolder) {
    const auto b = std::lower_bound(seed.begin(), seed.end(), AFolder,
                                    [](const TSeedEntry& E, std::uint64_t F) { return E.Parent < F; });
    auto e = b;
    while (e != seed.end() && e->Parent == AFolder) ++e;
    return std::make_pair(b, e);
  };
  const auto recAt = [this](const TSeedEntry& AEntry) {
    return PrepBag(AEntry.Bag, nullptr, nullptr)->XRecStream().Memory() + AEntry.Pos;
  };

  TUsnRecord rec;
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QStringEncoder toUtf8(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
  QByteArray nameBuf;
  std::vector<TDirEntry> listing;
  std::vector<std::size_t> gone;  // seed entries that left a folder read
  std::vector<std::size_t> reused;  // seed folders whose inode a file of that folder took
  std::unordered_set<std::uint64_t> met{std::uint64_t(rs.st_ino)};
  std::unordered_set<std::uint64_t> readFolders;
  std::vector<TTodo> todo{{mount, std::uint64_t(rs.st_ino), false}};
  while (!todo.empty()) {
    const TTodo t = std::move(todo.back());
    todo.pop_back();
    if (ASink) ASink->Folder(t.Path, t.Ino);
    struct stat st {};
    // Gone or replaced since its parent was looked at: the parent's change is in the
    // journal, and in its times for the next scan.
    if (::lstat(t.Path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || std::uint64_t(st.st_dev) != dev ||
        std::uint64_t(st.st_ino) != t.Ino)
      continue;
    const bool read = ACold || t.Read || NsOf(st.st_ctim) >= since || NsOf(st.st_mtim) >= since;
    const auto [first, last] = ACold ? std::make_pair(seed.end(), seed.end()) : rangeOf(t.Ino);
    if (!read) {
      for (auto it = first; it != last; ++it) {
        const std::uint8_t* r = recAt(*it);
        if (ASink || it->IsDir) {
          const QStringView name = NameOf(r);
          nameBuf.resize(toUtf8.requiredSpace(name.size()));
          nameBuf.truncate(toUtf8.appendToBuffer(nameBuf.data(), name) - nameBuf.constData());
        }
        if (ASink) ASink->Entry(t.Ino, nameBuf, it->Ino, it->IsDir);
        if (it->IsDir && !FTrashFolders.count(it->Ino) && met.insert(it->Ino).second)
          todo.push_back({JoinPath(t.Path, nameBuf), it->Ino, false});
        if (term.CheckTerminated()) return false;
      }
      continue;
    }
    if (!ReadFolder(t.Path, dev, listing, met)) continue;  // what the index holds of it stays
    readFolders.insert(t.Ino);
    for (const TDirEntry& d : listing) {
      if (ASink) ASink->Entry(t.Ino, d.Name, d.Ino, d.IsDir);
      rec.FileName.resize(utf8.requiredSpace(d.Name.size()));
      rec.FileName.truncate(utf8.appendToBuffer(rec.FileName.data(), d.Name) - rec.FileName.constData());
      bool known = false;
      bool inSeed = false;
      if (!ACold) {
        const auto f = std::lower_bound(first, last, d.Ino, [](const TSeedEntry& E, std::uint64_t I) { return E.Ino < I; });
        if (f != last && f->Ino == d.Ino) {
          inSeed = true;
          // A second name of the same inode in this folder (a hard link) changes nothing.
          known = f->Seen || (f->IsDir == d.IsDir && NameOf(recAt(*f)) == QStringView(rec.FileName));
          // A folder's inode reused by a file: what the folder held is stale.
          if (f->IsDir && !d.IsDir && !f->Seen) reused.push_back(std::size_t(f - seed.begin()));
          f->Seen = true;
        }
      }
      if (!known) {
        rec.FileReferenceNumber = d.Ino;
        rec.ParentFileReferenceNumber = t.Ino;
        rec.FileAttributes = tlVolJournal::AttributesOf(d.Name, d.IsDir);
        const std::int64_t bad = FBadNames;
        AddOrUpdateEntry(rec);
        if (FBadNames == bad) ++AChanged;
      }
      if (d.IsDir && !FTrashFolders.count(d.Ino)) todo.push_back({JoinPath(t.Path, d.Name), d.Ino, !inSeed});
      if (term.CheckTerminated()) return false;
    }
    for (auto it = first; it != last; ++it)
      if (!it->Seen) gone.push_back(std::size_t(it - seed.begin()));
  }

  // What left its folder and did not turn up in another one goes, with its tree. An
  // inode met again as a folder that was read moved there (its content was compared
  // there); one met as anything else was reused, and the old content is stale.
  const auto drop = [&](const TSeedEntry& AEntry, bool AItself, const auto& ASelf) -> void {
    if (AItself) {
      const std::uint8_t* r = FindEntry(AEntry.Ino);
      if (r && HeadOf(r).PrtFRN == AEntry.Parent) {
        if (DeleteEntry(AEntry.Ino)) ++AChanged;
      } else if (!AEntry.IsDir || (r && HeadOf(r).IsFolder() && readFolders.count(AEntry.Ino))) {
        return;
      }
    }
    if (!AEntry.IsDir) return;
    const auto [b, end] = rangeOf(AEntry.Ino);
    for (auto it = b; it != end; ++it) ASelf(*it, true, ASelf);
  };
  for (const std::size_t g : gone) drop(seed[g], true, drop);
  for (const std::size_t r : reused) drop(seed[r], false, drop);
  if (FBadNames > 0)
    logger().Warning(QStringLiteral("%s:\\ %d names that are not UTF-8 were left out of the index"),
                     {QString(FDriveLetter), FBadNames});
  return true;
}
