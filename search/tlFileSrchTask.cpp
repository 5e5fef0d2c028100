#include "tlFileSrchTask.h"

#include <QDir>
#include <QFile>
#include <QTextStream>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "base/qvSysUtils.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLite3Req.h"
#include "stores/qvCrypto.h"
#include "system/qvCommUtils.h"
#include "system/qvVolume.h"
#include "tlBackCmd.h"
#include "tlChgJnl.h"
#include "tlCmntTextBase.h"
#include "tlFibNames.h"
#include "tlFileInfoBase.h"
#include "tlFullTextTask.h"
#include "tlKenNodeX.h"
#include "tlMainBgEng.h"
#include "tlSqlRepo.h"
#include "tlUtilBM.h"
#include "values/qvSundayEx.h"
#include "values/qvTextDig.h"
#include "values/qvXData.h"

#include <sys/stat.h>

namespace {

using TFibLock = std::unique_lock<std::timed_mutex>;

/// How long a look-up waits for the worker to let go of the FIBs, and the slices in
/// which it waits (it gives up as soon as the worker starts a long step).
constexpr int kLookupWaitMS = 200;
constexpr int kLookupSliceMS = 5;
/// A search looks for waiting look-ups after this many entries.
constexpr int kYieldEvery = 256;
/// A search's stop check when no result came: after this many entries.
constexpr int kCheckEvery = 16;

TFileEntryRec HeadOf(const std::uint8_t* ARec) {
  TFileEntryRec h;
  std::memcpy(&h, ARec, sizeof h);
  return h;
}

/// APath below AFolder, which may be the root "/".
QString JoinPath(const QString& AFolder, const QString& AName) {
  return AFolder.endsWith(u'/') ? AFolder + AName : AFolder + u'/' + AName;
}

/// The device of a volume: the one recorded, else that of its mount path now.
bool VolumeDevice(const TVolumeInfo& AVol, std::uint64_t& ADev) {
  if (AVol.DevId != 0) {
    ADev = AVol.DevId;
    return true;
  }
  struct stat st {};
  if (::stat(QFile::encodeName(AVol.MountPath).constData(), &st) != 0) return false;
  ADev = std::uint64_t(st.st_dev);
  return true;
}

/// The inode of APath when it lies on the volume of drive ALetter; 0 otherwise (a path
/// that cannot be read, or that leads to another file system).
std::uint64_t RefNoOnDrive(const QString& APath, QChar ALetter) {
  TVolumeInfo vol;
  std::uint64_t dev = 0;
  if (!qvVolume::VolumeOfLetter(ALetter, vol) || !VolumeDevice(vol, dev)) return 0;
  // A link names itself, not its target: the index keeps links as they are.
  struct stat st {};
  if (APath.isEmpty() || ::lstat(QFile::encodeName(APath).constData(), &st) != 0) return 0;
  return std::uint64_t(st.st_dev) == dev ? std::uint64_t(st.st_ino) : 0;
}

/// Lets the main thread's waiting look-ups in between two entries of a search; whether
/// it did. Record and bag pointers taken before are not used again: the look-up may
/// load other bags, and bags not in use may be let go then.
bool LetLookupsIn(TFibState& AState, TFibLock& ALock) {
  if (AState.Waiters.load(std::memory_order_relaxed) == 0) return false;
  AState.Paused.store(true);
  ALock.unlock();
  for (int i = 0; i < 2 * kLookupWaitMS && AState.Waiters.load() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ALock.lock();
  AState.Paused.store(false);
  return true;
}

/// The worker's hold of the FIBs for a task: marked busy before the lock is taken, so
/// that a look-up arriving from then on answers "cannot tell" at once instead of
/// waiting for the lock; a search's walk over the entries lifts the mark (TWalkScope).
class TFibHold {
 public:
  explicit TFibHold(TFibState& AState) : FState(AState), FLock(AState.Lock, std::defer_lock) {
    ++FState.Busy;
    try {
      FLock.lock();
    } catch (...) {
      --FState.Busy;
      throw;
    }
  }
  ~TFibHold() { Release(); }
  TFibHold(const TFibHold&) = delete;
  TFibHold& operator=(const TFibHold&) = delete;

  /// Lets go of the FIBs before the scope ends (before the command's end is reported).
  void Release() {
    if (!FLock.owns_lock()) return;
    --FState.Busy;
    FLock.unlock();
  }
  TFibLock& Lock() { return FLock; }

 private:
  TFibState& FState;
  TFibLock FLock;
};

/// Lifts the busy mark of a hold for a search's walk over the entries, which lets
/// waiting look-ups in between entries.
class TWalkScope {
 public:
  explicit TWalkScope(TFibState& AState) : FState(AState) { --FState.Busy; }
  ~TWalkScope() { ++FState.Busy; }
  TWalkScope(const TWalkScope&) = delete;
  TWalkScope& operator=(const TWalkScope&) = delete;

 private:
  TFibState& FState;
};

/// Closes AFib without saving it: its library is about to be deleted.
void CloseUnsaved(TFileInfoBase& AFib) {
  AFib.SetAutoSave(false);
  AFib.CloseXLib();
}

/// The FIB of drive ALetter for a command over several drives, or null when it cannot be
/// opened (a volume unmounted but still selected until the next sync, a damaged
/// library): that is logged and the command goes on with the next drive. A termination
/// or a silent abort still ends the command.
TFileInfoBase* PrepFibOfDrive(TMainBgEngine& AEngine, QChar ALetter, bool AToPrepForSrch) {
  try {
    return tlFileSrchTask::_PrepFileInfoBase(AEngine, ALetter, AToPrepForSrch);
  } catch (const ETermExecpton&) {
    throw;
  } catch (const EAbort&) {
    throw;
  } catch (const Exception&) {
    logger().Exc(std::current_exception(), QStringLiteral("File-information base of drive %s skipped"),
                 {QString(ALetter)});
    return nullptr;
  }
}

/// The folders of one FIB by inode, built from the parent chain and kept for one
/// command; a chain that does not reach the root (a parent missing from the index, a
/// cycle of reused inodes) gives an empty folder.
class TFolderCache {
 public:
  /// AKept: folders kept from earlier commands while the index stays as it is.
  explicit TFolderCache(TFileInfoBase& AFib, std::unordered_map<std::uint64_t, QString>* AKept = nullptr)
      : FFib(AFib), FPaths(AKept ? *AKept : FOwn) {
    if (TChangeJournal* jnl = AFib.ChgJnl()) {
      FRoot = jnl->RootFRN();
      FMount = jnl->MountPath();
    }
  }

  /// Valid while the cache lives (and its kept folders stay).
  const QString& FolderOf(std::uint64_t AFolderFrn) {
    if (FMount.isEmpty()) return FNone;
    if (AFolderFrn == FRoot) return FMount;
    if (const auto it = FPaths.find(AFolderFrn); it != FPaths.end()) return it->second;
    std::vector<std::pair<std::uint64_t, QString>> chain;
    std::uint64_t cur = AFolderFrn;
    QString base;
    bool reached = false;
    while (int(chain.size()) < TFileInfoBase::kMaxFolderDepth) {
      if (cur == FRoot) {
        base = FMount;
        reached = true;
        break;
      }
      if (const auto it = FPaths.find(cur); it != FPaths.end()) {
        base = it->second;
        reached = !base.isEmpty();
        break;
      }
      if (std::any_of(chain.begin(), chain.end(), [cur](const auto& AStep) { return AStep.first == cur; })) break;
      const std::uint8_t* rec = FFib.FindEntry(cur);
      if (!rec) break;
      const TFileEntryRec h = HeadOf(rec);
      if (h.IsDeleted()) break;
      chain.emplace_back(cur, tlFileInfoBase::FileName(rec));
      cur = h.PrtFRN;
    }
    if (!reached) {
      for (const auto& step : chain) FPaths[step.first] = QString();
      FPaths[AFolderFrn] = QString();
      return FNone;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      base = JoinPath(base, it->second);
      FPaths[it->first] = base;
    }
    return FPaths[AFolderFrn];
  }

 private:
  TFileInfoBase& FFib;
  std::uint64_t FRoot = 0;
  QString FMount;
  const QString FNone;
  std::unordered_map<std::uint64_t, QString> FOwn;
  std::unordered_map<std::uint64_t, QString>& FPaths;
};

/// Adds AFolderFrn and every folder of AFib below it to ASet (then sorted).
void CollectFolder(TRowIdDynArray& ASet, std::uint64_t AFolderFrn, TFileInfoBase& AFib) {
  // One pass gathers the folders; each one's place is then decided by its parent chain,
  // remembered for every folder on the way (the index is in inode order, not in tree
  // order).
  std::unordered_map<std::uint64_t, std::uint64_t> parentOf;
  for (TFlexRecEnumerator e(&AFib); e.MoveNext();) {
    const TFileEntryRec h = HeadOf(e.Current());
    const std::uint64_t frn = h.FileFRN;  // packed: copied before it is bound to a reference
    if (h.IsFolder() && h.IsNotDeleted()) parentOf[frn] = h.PrtFRN;
  }
  const std::uint64_t root = AFib.ChgJnl() ? AFib.ChgJnl()->RootFRN() : 0;
  std::unordered_map<std::uint64_t, bool> below{{AFolderFrn, true}};
  std::vector<std::uint64_t> path;
  for (const auto& [folder, parent] : parentOf) {
    path.clear();
    std::uint64_t cur = folder;
    bool result = false;
    for (;;) {
      if (const auto it = below.find(cur); it != below.end()) {
        result = it->second;
        break;
      }
      const auto up = parentOf.find(cur);
      if (cur == root || up == parentOf.end() || int(path.size()) >= TFileInfoBase::kMaxFolderDepth ||
          std::find(path.begin(), path.end(), cur) != path.end())
        break;
      path.push_back(cur);
      cur = up->second;
    }
    for (const std::uint64_t p : path) below[p] = result;
  }
  for (const auto& [folder, isBelow] : below)
    if (isBelow) ASet.Add(folder);
  ASet.Initialize();
}

/// The excluded folders of AFib's drive: this computer's FC_EXCFOLDERS, one path per
/// line, each with its sub-folders. Whether there are any.
bool CollectExcFolders(TMainBgEngine& AEngine, TFibState& AState, TFileInfoBase& AFib) {
  AState.FExcFolderArr.Clear();
  const TVariant v = AEngine.Notebase().QueryValue(
      QStringLiteral("select FC_EXCFOLDERS from TB_COMPINFO where FN_COMPID = ?"), {}, true, {TUtilBM::CompId()});
  if (v.IsNullOrEmpty()) return false;
  QString text = v.AsString();
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  for (const QString& raw : text.split(u'\n', Qt::SkipEmptyParts)) {
    const QString line = raw.trimmed();
    QChar letter;
    QString path;
    if (line.isEmpty() || !tlFileSrchTask::ResolveSrchPath(line, letter, path) || letter != AFib.DriveLetter())
      continue;
    if (const std::uint64_t frn = RefNoOnDrive(path, letter)) CollectFolder(AState.FExcFolderArr, frn, AFib);
  }
  AState.FExcFolderArr.Initialize();
  return !AState.FExcFolderArr.IsEmpty();
}

/// The folder restriction of a search.
struct TRestriction {
  bool Active = false;
  bool IncSub = false;
  bool IsRoot = false;
  std::uint64_t Folder = 0;
};

/// The entries of AFib that a command's text may let through, in visiting order: those
/// whose names may hold its longest term that must occur, else one of the terms of which
/// one must occur, and the entries with a comment (whose text may hold the terms). False
/// when every entry has to be visited: no such term, or no index of the names.
bool TextCandidates(const TTextMatchEngine& AMatcher, TFibNameIndex& ANames, TFileInfoBase& AFib,
                    const TFileCmntMappingDynArray* ACmnts, std::vector<std::uint32_t>& AEntries) {
  AEntries.clear();
  const auto termAt = [](const TqvList& AList, int AIndex) {
    return static_cast<const TSundayEx*>(AList.GetItem(AIndex))->PattStr();
  };
  if (!AMatcher.IncludeStr().IsEmpty()) {
    QString longest;
    for (int i = 0; i < AMatcher.IncludeStr().Count(); ++i)
      if (termAt(AMatcher.IncludeStr(), i).size() > longest.size())
        longest = termAt(AMatcher.IncludeStr(), i);
    if (!ANames.AddCandidates(longest, AEntries)) return false;
  } else if (!AMatcher.OptionalStr().IsEmpty()) {
    for (int i = 0; i < AMatcher.OptionalStr().Count(); ++i)
      if (!ANames.AddCandidates(termAt(AMatcher.OptionalStr(), i), AEntries)) return false;
  } else {
    return false;
  }
  if (ACmnts) {
    for (const TFileCmntMapping& m : ACmnts->Items) {
      const std::uint8_t* rec = AFib.FindEntry(m.FileRefNo);
      if (!rec) continue;
      TFlexRecBag* bag = AFib.CurBag();
      const std::uint32_t entry = ANames.IndexOf(bag->BagId(), bag->PosOfFlexRec(rec));
      if (entry < ANames.Count()) AEntries.push_back(entry);
    }
  }
  std::sort(AEntries.begin(), AEntries.end());
  AEntries.erase(std::unique(AEntries.begin(), AEntries.end()), AEntries.end());
  return true;
}

/// Appends ANumber in decimal (as QString::number writes it).
void AppendDecimal(QString& AText, std::uint64_t ANumber) {
  char16_t digits[20];
  int n = 0;
  do {
    digits[19 - n++] = char16_t(u'0' + ANumber % 10);
    ANumber /= 10;
  } while (ANumber != 0);
  AText += QStringView(digits + 20 - n, n);
}

/// Whether a part's text is stored as it stands (TXtraData escapes "|" and refuses
/// its escape character).
bool PlainPart(const QString& AValue) {
  return !AValue.contains(u'|') && !AValue.contains(QChar(TXtraData::PipeEscape));
}

/// Searches one FIB (see SearchInFIB).
void SearchOneFib(TMainBgEngine& AEngine, const TBackCommand& ACmd, TFibState& AState, TFibLock& ALock,
                  TFileInfoBase& AFib, TCommentTextBase* ACtb, const TRestriction& ARestr, bool AInFullText) {
  const QString letter(AFib.DriveLetter());
  // The window tells its user when the results come from an index it cannot trust.
  AEngine.SetProgFib(std::uint8_t(AFib.Trust()), AFib.MountPath());
  AEngine.PostCmdProgress(csSectionBegin, 0, QStringLiteral("Drive ") + letter);
  const bool hasExc = CollectExcFolders(AEngine, AState, AFib);
  bool useCmnt = false;
  if (ACtb) {
    AState.FFileCmntArr.Fill(AEngine.Notebase(), AFib.DbGuid());
    useCmnt = !AState.FFileCmntArr.IsEmpty();
  } else {
    AState.FFileCmntArr.Clear();
  }
  const bool hasText = !ACmd.CmdLine.isEmpty();
  const bool hasExt = AState.FEdtExtHash.IsActive();
  const TTextMatchEngine* matcher = AEngine.MatchEngine();
  const QString guid = AFib.DbGuid();
  // The parts of every result as SetXPart leaves them, with the command's id at the
  // end as PostCmdResult would add it: "|N=<guid>/<inode>|G=<guid>|P=<folder>|C=<id>|".
  const bool plainGuid = PlainPart(guid);
  const QString uriHead = QStringLiteral("|N=") + guid + u'/';
  const QString groupPart = AInFullText ? QStringLiteral("G=") + guid + u'|' : QString();
  const QString cmdIdPart = QStringLiteral("C=") + QString::number(AEngine.CurCmd()->CmdId) + u'|';
  // Every result's attribute bits but its node type: the drive letter and the has-label
  // state (not known without comments, else with or without labels).
  TCmdRstRec protoPlain;
  protoPlain.AxDriveLetter(letter);
  TCmdRstRec protoLabel;
  protoLabel.AxDriveLetter(letter);
  if (useCmnt) {
    protoPlain.AxHasLabel(TVariant(false));
    protoLabel.AxHasLabel(TVariant(true));
  }
  // The names and folders kept with the index: a search by name visits only the entries
  // whose names may match (and those with a comment).
  TFibNameIndex& names = AFib.NameIndex();
  const bool named = names.Sync(AFib);
  std::vector<std::uint32_t> candidates;
  const bool filtered =
      hasText && named &&
      TextCandidates(*matcher, names, AFib, useCmnt ? &AState.FFileCmntArr : nullptr, candidates);
  TFolderCache folders(AFib, named ? &names.Folders() : nullptr);
  std::vector<char16_t> buf;
  QString slow;
  int sinceYield = 0;
  int sinceCheck = 0;
  const TWalkScope walk(AState);
  const std::uint8_t* base = nullptr;
  std::int64_t total = 0;
  std::int32_t curBag = -1;
  // A bag is asked of the library again wherever something may have let it go meanwhile.
  const auto prepBag = [&] {
    TFlexRecBag* bag = AFib.PrepBag(curBag, nullptr, nullptr);
    base = bag->XRecStream().Memory();
    total = bag->XRecStream().Size();
  };
  // One entry of the current bag; whether the search stops.
  const auto visit = [&](const std::uint8_t* ARec, const TFileEntryRec& AHead) {
    bool pass = AHead.IsSuitableAttr() && (!hasExt || AState.FEdtExtHash.Exists(AHead.ExtHash)) &&
                (!hasExc || !AState.FExcFolderArr.Exists(AHead.PrtFRN));
    if (pass && ARestr.Active)
      pass = ARestr.IncSub ? ARestr.IsRoot || AState.FInFolderArr.Exists(AHead.PrtFRN)
                           : AHead.PrtFRN == ARestr.Folder;
    bool hasLabel = false;
    if (pass && hasText) {
      const QStringView name = tlFibNames::FoldedName(ARec, AHead, buf, slow);
      const std::int32_t pathId = useCmnt ? AState.FFileCmntArr.Exists(AHead.FileFRN) : 0;
      const std::uint8_t* cmntRec = pathId != 0 ? ACtb->GetTextData(pathId) : nullptr;
      if (cmntRec) {
        pass = tlFullTextTask::MatchInTextRec(AEngine, nullptr, name, cmntRec);
        hasLabel = !TCommentTextBase::LabelText(cmntRec).isEmpty();
      } else {
        pass = matcher->Match(name);
      }
    }
    if (pass) {
      // Everything of the entry is read before the folder is built: that may load
      // other bags of the index.
      auto rst = TCmdRstRec::New(AHead.IsFolder() ? ntFolder : ntFile, tlFileInfoBase::FileName(ARec), -1);
      // The drive letter and the has-label state as the prototypes hold them.
      rst->AttribX = (rst->AttribX & 0xFFu) | (useCmnt && hasLabel ? protoLabel : protoPlain).AttribX;
      const TFibNameIndex::TFolderPart* kept = named ? names.KnownFolder(AHead.PrtFRN) : nullptr;
      if (!kept && named) kept = &names.KeepFolder(AHead.PrtFRN, folders.FolderOf(AHead.PrtFRN));
      const QString& folder = kept ? kept->Path : folders.FolderOf(AHead.PrtFRN);
      if (plainGuid && (kept ? kept->Plain : PlainPart(folder))) {
        QString& x = rst->XData.XData;
        x.reserve(uriHead.size() + 21 + groupPart.size() + folder.size() + 4 + cmdIdPart.size());
        x += uriHead;
        AppendDecimal(x, AHead.FileFRN);
        x += u'|';
        x += groupPart;
        if (!folder.isEmpty()) {
          x += QStringLiteral("P=");
          x += folder;
          x += u'|';
        }
        x += cmdIdPart;
        AEngine.PostCmdResult(std::move(rst), true);
      } else {
        rst->SetXPart(TCmdRstRec::xpNodeUri, guid + u'/' + QString::number(AHead.FileFRN));
        if (AInFullText) rst->SetXPart(TCmdRstRec::xpGroup, guid);
        if (!folder.isEmpty()) rst->SetXPart(TCmdRstRec::xpFolder, folder);
        AEngine.PostCmdResult(std::move(rst));
      }
      prepBag();
    }
    // The stop check after every result (the cap counts results sent) and every few
    // entries (termination is polled only every 100th check anyway).
    if ((pass || ++sinceCheck >= kCheckEvery) && AEngine._ShouldStop()) return true;
    if (sinceCheck >= kCheckEvery) sinceCheck = 0;
    if (++sinceYield >= kYieldEvery) {
      sinceYield = 0;
      if (LetLookupsIn(AState, ALock)) prepBag();
    }
    return false;
  };
  if (filtered) {
    constexpr std::size_t kAhead = 8;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      const std::uint32_t entry = candidates[k];
      // The records lie far apart: the one a few candidates on is asked for early.
      if (k + kAhead < candidates.size() && base && names.BagOf(candidates[k + kAhead]) == curBag &&
          names.PosOf(candidates[k + kAhead]) < total)
        __builtin_prefetch(base + names.PosOf(candidates[k + kAhead]));
      const std::int32_t bagId = names.BagOf(entry);
      if (bagId != curBag) {
        curBag = bagId;
        prepBag();
      }
      const std::int64_t pos = names.PosOf(entry);
      if (pos + TFileInfoBase::kMinRecSize > total) continue;
      const TFileEntryRec h = HeadOf(base + pos);
      if (pos + TFileEntryRec::InstSize(h.NameLen) > total) continue;
      if (visit(base + pos, h)) break;
    }
  } else {
    bool stop = false;
    // The bags one after the other, each walked in its stream.
    for (curBag = 0; curBag < AFib.BagCount() && !stop; ++curBag) {
      // The bag's records back to back; each one's size follows from its name's length
      // (the bag checked every record when it loaded).
      prepBag();
      std::int64_t pos = 0;
      while (pos + TFileInfoBase::kMinRecSize <= total) {
        const std::uint8_t* rec = base + pos;
        const TFileEntryRec h = HeadOf(rec);
        const std::int32_t size = TFileEntryRec::InstSize(h.NameLen);
        if (pos + size > total) break;
        pos += size;
        if (visit(rec, h)) {
          stop = true;
          break;
        }
      }
    }
  }
  AEngine.PostCmdFinished(false, QStringLiteral("Search File in driver ") + letter);
}

/// Whether AFib's index is in step with its volume's journal: built in this run's
/// journal and every record of it applied.
bool IsCurrent(TFileInfoBase& AFib) {
  TChangeJournal* jnl = AFib.ChgJnl();
  TUsnJournalData d;
  if (!AFib.IsOpen() || !jnl || AFib.FailedRefreshes() != 0 || !jnl->QueryStast(d)) return false;
  return AFib.ReadIniUInt64(QStringLiteral("UsnJnlId"), 0) == d.UsnJournalID &&
         AFib.ReadIniInt64(QStringLiteral("NextUsn"), 0) >= d.NextUsn;
}

/// The path of inode AFileRefNo in AFib, confirmed on the disk.
TRefNoLookup LookupInFib(TFileInfoBase& AFib, std::uint64_t AFileRefNo, QString& APath) {
  TChangeJournal* jnl = AFib.ChgJnl();
  TVolumeInfo vol;
  std::uint64_t dev = 0;
  if (!AFib.IsOpen() || !jnl || !qvVolume::VolumeOfLetter(AFib.DriveLetter(), vol) || !VolumeDevice(vol, dev))
    return TRefNoLookup::rnlUnknown;
  QString path;
  if (AFileRefNo == jnl->RootFRN()) {
    path = jnl->MountPath();
  } else {
    const std::uint8_t* rec = AFib.FindEntry(AFileRefNo);
    if (!rec || HeadOf(rec).IsDeleted())
      return IsCurrent(AFib) ? TRefNoLookup::rnlNoSuchFile : TRefNoLookup::rnlUnknown;
    const QString name = tlFileInfoBase::FileName(rec);
    const std::uint64_t parent = HeadOf(rec).PrtFRN;
    TFolderCache folders(AFib);
    const QString folder = folders.FolderOf(parent);
    if (folder.isEmpty()) return TRefNoLookup::rnlUnknown;
    path = JoinPath(folder, name);
  }
  // The index may be behind the disk: only the same inode on the same device counts.
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || std::uint64_t(st.st_ino) != AFileRefNo ||
      std::uint64_t(st.st_dev) != dev)
    return TRefNoLookup::rnlUnknown;
  APath = path;
  return TRefNoLookup::rnlFound;
}

/// The inode look-up of the storage layer over the engine's open FIBs. Main thread.
class TFibLookupSvc final : public IFileInfoBaseSvc {
 public:
  void DelFibFile(TSqlDatabase& ADatabase, bool AIneffectiveOnly) override {
    TMainBgEngine* engine = TMainBgEngine::Instance();
    if (!engine) {
      TFileInfoBase::DelFibFile(ADatabase, AIneffectiveOnly);
      return;
    }
    // The engine keeps the FIB of a drive no longer enrolled until its next command,
    // which would save it again: it is closed unsaved and dropped first, under the lock.
    // A search paused between entries still uses its FIB: the lock is taken again once
    // it goes on. The worker never waits for the main thread while it holds the lock.
    TFibState& st = engine->Fibs();
    TFibLock lock(st.Lock);
    while (st.Paused.load()) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock.lock();
    }
    const QStringList names = TFileInfoBase::FibGarbage(ADatabase, AIneffectiveOnly);
    for (auto it = st.FFibList.begin(); it != st.FFibList.end();) {
      if (!names.contains((*it)->LibBaseName())) {
        ++it;
        continue;
      }
      CloseUnsaved(**it);
      it = st.FFibList.erase(it);
    }
    const QString folder = TFileInfoBase::FIB_Folder();
    for (const QString& name : names) TFlexRecLibrary::DelXLib(name, folder);
  }
  QString FileNameByRefNo(QChar ADrvLet, std::uint64_t AFileRefNo) override {
    QString path;
    return LookupRefNo(ADrvLet, AFileRefNo, path) == TRefNoLookup::rnlFound ? path : QString();
  }
  TRefNoLookup LookupRefNo(QChar ADrvLet, std::uint64_t AFileRefNo, QString& APath) override {
    APath.clear();
    TMainBgEngine* engine = TMainBgEngine::Instance();
    if (!engine) return TRefNoLookup::rnlUnknown;
    TFibState& st = engine->Fibs();
    // While the worker is in a long step (an index opened, refreshed or saved, folders
    // collected, ...) the look-up cannot tell: waiting for it would stall the main thread
    // for as long as the step takes. Otherwise it waits briefly: a search lets it in
    // between entries.
    if (st.Busy.load() != 0) return TRefNoLookup::rnlUnknown;
    ++st.Waiters;
    TFibLock lock(st.Lock, std::defer_lock);
    bool got = false;
    for (int waited = 0; !got && waited < kLookupWaitMS && st.Busy.load() == 0; waited += kLookupSliceMS)
      got = lock.try_lock_for(std::chrono::milliseconds(kLookupSliceMS));
    --st.Waiters;
    if (!got) return TRefNoLookup::rnlUnknown;
    for (const auto& fib : st.FFibList)
      if (TFileInfoBase::PredByDrive(fib.get(), ADrvLet)) return LookupInFib(*fib, AFileRefNo, APath);
    return TRefNoLookup::rnlUnknown;
  }
};

TFibLookupSvc& LookupSvc() {
  static TFibLookupSvc svc;
  return svc;
}

}  // namespace

// ---- Filters ----

void TExtHashArray::Initialize() {
  std::sort(ExtHashArr.begin(), ExtHashArr.end());
  ExtHashArr.erase(std::unique(ExtHashArr.begin(), ExtHashArr.end()), ExtHashArr.end());
}

std::uint16_t TExtHashArray::HashOfItem(const QString& AItem) {
  QString ext = AItem.trimmed();
  if (ext.startsWith(u'.')) ext.remove(0, 1);
  if (ext.isEmpty()) return 0;
  // The entries hold the hash of the lower-case extension without its dot: an item
  // typed "PDF" or ".pdf" is brought to that form.
  const QString lower = qvTextDig::zvNormalize(ext, true);
  return qvCrypto::Hash16(lower.utf16(), std::int64_t(lower.size()) * 2);
}

void TExtHashArray::FillExt(const QString& AExtList, TSqlDatabase& ANoteBase) {
  Clear();
  for (const QString& raw : AExtList.split(u';')) {
    const QString item = raw.trimmed();
    if (item.isEmpty()) continue;
    FActive = true;
    if (item.size() >= 2 && item.startsWith(u'<') && item.endsWith(u'>')) {
      // A group token is bound as a value, never put into the statement's text.
      for (TSQLRower r : ANoteBase.GetRowSet(tlUtilBM::SqlRepo(QStringLiteral("ExtHashOfGroup")), {}, {item}))
        if (!r.FieldNull(0)) ExtHashArr.push_back(std::uint16_t(r.FVI(0)));
      continue;
    }
    if (const std::uint16_t h = HashOfItem(item)) ExtHashArr.push_back(h);
  }
  Initialize();
}

bool TExtHashArray::Exists(std::uint16_t AHash) const {
  return std::binary_search(ExtHashArr.begin(), ExtHashArr.end(), AHash);
}

bool TExtHashArray::Exists(const QString& AFileName) const {
  return Exists(tlFileInfoBase::ExtHashOf(AFileName, false));
}

void TRowIdDynArray::Initialize() {
  std::sort(RefNoArr.begin(), RefNoArr.end());
  RefNoArr.erase(std::unique(RefNoArr.begin(), RefNoArr.end()), RefNoArr.end());
}

bool TRowIdDynArray::Exists(std::uint64_t ARefNo) const {
  return std::binary_search(RefNoArr.begin(), RefNoArr.end(), ARefNo);
}

void TRowIdDynArray::SaveToFile(const QString& AFileName) const {
  QFile f(AFileName);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw EInOutError(Format(QStringLiteral("Cannot create file %s"), {AFileName}), 0);
  QTextStream out(&f);
  for (const std::uint64_t n : RefNoArr) out << n << '\n';
}

void TFileCmntMappingDynArray::Fill(TSqlDatabase& ANoteBase, const QString& AFibGuid) {
  Clear();
  for (TSQLRower r : ANoteBase.GetRowSet(tlUtilBM::SqlRepo(QStringLiteral("SQL_FibCmntList")), {}, {AFibGuid}))
    if (!r.FieldNull(0) && !r.FieldNull(1)) Items.push_back({std::uint64_t(r.FVI(0)), std::int32_t(r.FVI(1))});
  // Inodes compare unsigned here; the statement orders them as SQLite's signed integers.
  std::sort(Items.begin(), Items.end(),
            [](const TFileCmntMapping& A, const TFileCmntMapping& B) { return A.FileRefNo < B.FileRefNo; });
}

std::int32_t TFileCmntMappingDynArray::Exists(std::uint64_t ARefNo) const {
  const auto it = std::lower_bound(Items.begin(), Items.end(), ARefNo,
                                   [](const TFileCmntMapping& A, std::uint64_t B) { return A.FileRefNo < B; });
  return it != Items.end() && it->FileRefNo == ARefNo ? it->PathId : 0;
}

TFibState::TFibState() = default;

TFibState::~TFibState() {
  // The FIBs save and close themselves; one that fails is logged and the rest go on.
  for (auto& fib : FFibList) {
    try {
      fib.reset();
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("Free file-information base"), {});
    }
  }
}

namespace tlFileSrchTask {

void RegisterTasks() {
  TMainBgEngine::RegisterTask(bctRebuildFIB, RefreshFileInfoBase);
  TMainBgEngine::RegisterTask(bctRefreshFIB, RefreshFileInfoBase);
  TMainBgEngine::RegisterTask(bctFileSearch,
                              [](TMainBgEngine& AEngine, TBackCommand& ACmd) { SearchInFIB(AEngine, ACmd, true); });
  TMainBgEngine::RegisterTask(bctDebugCommand, ExecDebugCmd);
  tlSearchIntf::SetFileInfoBase(&LookupSvc());
}

void UnregisterTasks() {
  for (const TBackCmdType t : {bctRebuildFIB, bctRefreshFIB, bctFileSearch, bctDebugCommand})
    TMainBgEngine::RegisterTask(t, {});
  if (tlSearchIntf::FileInfoBase() == &LookupSvc()) tlSearchIntf::SetFileInfoBase(nullptr);
}

bool ResolveSrchPath(const QString& APath, QChar& ALetter, QString& AAbsPath) {
  QString path = APath;
  if (path.startsWith(QStringLiteral("\\\\?\\"))) path.remove(0, 4);
  if (path.size() >= 2 && path[1] == u':' && path[0].unicode() < 0x80 && path[0].isLetter()) {
    // "X:", "X:\", "X:\docs": the folder below the mount path of that letter slot.
    TVolumeInfo vol;
    if (!qvVolume::VolumeOfLetter(path[0], vol)) return false;
    QString rest = path.mid(2);
    rest.replace(u'\\', u'/');
    if (!rest.isEmpty() && !rest.startsWith(u'/')) return false;
    path = vol.MountPath + rest;
  }
  if (!QDir::isAbsolutePath(path)) return false;
  // The volume is looked for once more: a ".." or a mount below the slot's may lead
  // onto another volume.
  const QString abs = QDir::cleanPath(path);
  TVolumeInfo vol;
  if (!qvVolume::VolumeOfPath(abs, vol) || vol.Letter.isNull()) return false;
  ALetter = vol.Letter.toUpper();
  AAbsPath = abs;
  return true;
}

TFileInfoBase* _PrepFileInfoBase(TMainBgEngine& AEngine, QChar ALetter, bool AToPrepForSrch) {
  TFibState& st = AEngine.Fibs();
  TFileInfoBase* fib = nullptr;
  for (const auto& f : st.FFibList)
    if (TFileInfoBase::PredByDrive(f.get(), ALetter)) fib = f.get();
  if (!fib) {
    auto made = std::make_unique<TFileInfoBase>(ALetter, &AEngine.Notebase());
    made->OpenXLib();
    fib = made.get();
    st.FFibList.push_back(std::move(made));
  }
  if (AToPrepForSrch) fib->PrepForSrch();
  return fib;
}

std::uint64_t PrepValidFolderList(TMainBgEngine& AEngine, const TBackCommand& ACmd, QChar& ALetter, bool& AIsRoot) {
  TFibState& st = AEngine.Fibs();
  st.FInFolderArr.Clear();
  AIsRoot = false;
  QString path;
  if (!ResolveSrchPath(ACmd.InThisPath, ALetter, path)) return 0;
  // A drive that this computer does not index has no FIB to search.
  if (!TUtilBM::SelectedFIB(AEngine.Notebase()).contains(ALetter)) return 0;
  TVolumeInfo vol;
  if (!qvVolume::VolumeOfLetter(ALetter, vol)) return 0;
  // A volume whose FIB no command has opened yet gets it opened now.
  TFileInfoBase* fib = _PrepFileInfoBase(AEngine, ALetter, false);
  const std::uint64_t frn = RefNoOnDrive(path, ALetter);
  if (frn == 0) return 0;
  AIsRoot = path == QDir::cleanPath(vol.MountPath);
  if (AIsRoot || !ACmd.IncSubFolder) return frn;
  CollectFolder(st.FInFolderArr, frn, *fib);
  return frn;
}

void SearchInFIB(TMainBgEngine& AEngine, TBackCommand& ACmd, bool AWholeCmd) {
  if (AWholeCmd) AEngine.PostCmdProgress(csTotalBegin, 0, QStringLiteral("Search File... "));
  TFibState& st = AEngine.Fibs();
  TFibHold hold(st);
  TRestriction restr;
  restr.Active = !ACmd.InThisPath.isEmpty();
  restr.IncSub = ACmd.IncSubFolder;
  if (restr.Active) {
    QChar letter;
    restr.Folder = PrepValidFolderList(AEngine, ACmd, letter, restr.IsRoot);
    if (restr.Folder == 0) {
      // Nothing to search; the command still ends, so that its window hears of it.
      logger().Info(QStringLiteral("File search: the folder '%s' is on no indexed drive or cannot be read"),
                    {ACmd.InThisPath});
      hold.Release();
      if (AWholeCmd) AEngine.PostCmdFinished(true, QString());
      return;
    }
  }
  TCommentTextBase* ctb = ACmd.CmdLine.isEmpty() ? nullptr : AEngine.PrepCmntTextBase(DBID_CmntPath, true);
  if (!ACmd.ExtList.isEmpty()) st.FEdtExtHash.FillExt(ACmd.ExtList, AEngine.Notebase());
  const QString selected = TUtilBM::SelectedFIB(AEngine.Notebase());
  // A full-text search of one FIB names it by GUID: a drive of another computer with the
  // same letter is not this computer's.
  const bool oneFib = !AWholeCmd && ACmd.NodeScope == nsSpecFIB && ACmd.SpecNode.DBID != DBID_AllDrives;
  for (const QChar letter : AEngine.WorkDrives()) {
    if (!selected.contains(letter.toUpper())) continue;
    TFileInfoBase* fib = PrepFibOfDrive(AEngine, letter, true);
    if (!fib) continue;
    if (oneFib && fib->DbGuid().compare(ACmd.SpecNode.DbidStr(), Qt::CaseInsensitive) != 0) continue;
    SearchOneFib(AEngine, ACmd, st, hold.Lock(), *fib, ctb, restr, !AWholeCmd);
    if (gBgStopCode.load() != 0) break;
  }
  if (!restr.Active && gBgStopCode.load() == 0 && ctb) ctb->UpdateSyncedCmntMAV();
  hold.Release();
  if (AWholeCmd) AEngine.PostCmdFinished(true, QString());
}

void RefreshFileInfoBase(TMainBgEngine& AEngine, TBackCommand& ACmd) {
  const QString drives = AEngine.WorkDrives();
  AEngine.PostCmdProgress(csTotalBegin, 0, drives);
  TFibState& st = AEngine.Fibs();
  TFibHold hold(st);
  if (ACmd.CmdType == bctRebuildFIB) {
    for (auto& fib : st.FFibList) {
      const QString base = fib->LibBaseName();
      const QString folder = fib->LibFolder();
      CloseUnsaved(*fib);
      TFlexRecLibrary::DelXLib(base, folder);
    }
    st.FFibList.clear();
    TFileInfoBase::DelFibFile(AEngine.Notebase(), false);
  }
  const QString selected = TUtilBM::SelectedFIB(AEngine.Notebase());
  for (const QChar letter : drives) {
    // A refresh asked for before the drive was deselected finds no FIB to refresh.
    if (!selected.contains(letter.toUpper())) {
      logger().Info(QStringLiteral("Refresh FIB: drive %s is not indexed on this computer"), {QString(letter)});
      continue;
    }
    TFileInfoBase* fib = PrepFibOfDrive(AEngine, letter, false);
    if (!fib) continue;
    AEngine.SetProgFib(0, fib->MountPath());
    AEngine.PostCmdProgress(csSectionBegin, 0, QString(letter));
    std::int64_t count = 0;
    if (!fib->RefreshEntry(count)) {
      gBgStopCode.store(kBgStopCanceled);
      break;
    }
    const std::int32_t n = std::int32_t(std::clamp<std::int64_t>(count, 0, INT32_MAX));
    gBgRstCount.store(std::int32_t(std::min<std::int64_t>(std::int64_t(gBgRstCount.load()) + n, INT32_MAX)));
    AEngine.SetProgFib(std::uint8_t(fib->Trust()), fib->MountPath());
    AEngine.PostCmdProgress(csSectionEnd, n, QString(letter));
  }
  hold.Release();
  AEngine.PostCmdFinished(true, drives);
}

void ExecDebugCmd(TMainBgEngine& AEngine, TBackCommand&) {
  AEngine.PostCmdProgress(csTotalBegin, 0, QStringLiteral("task for tests"));
  const QString folder = TCU::RelExeDir(QStringLiteral("AppData/Debug"));
  QDir().mkpath(folder);
  TFibState& st = AEngine.Fibs();
  {
    const TFibHold hold(st);
    for (const auto& fib : st.FFibList)
      fib->ExportFlexData(folder + u'/' + fib->LibBaseName() + QStringLiteral(".txt"), TExportMode::emBoth);
  }
  AEngine.PostCmdFinished(true, QString());
}

void DropDeselectedFibs(TMainBgEngine& AEngine, const QString& ASelected) {
  TFibState& st = AEngine.Fibs();
  const TFibHold hold(st);
  for (auto it = st.FFibList.begin(); it != st.FFibList.end();) {
    if (ASelected.contains((*it)->DriveLetter())) {
      ++it;
      continue;
    }
    try {
      (*it)->SaveXLib();
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("Save %s"), {(*it)->ToString()});
    }
    it = st.FFibList.erase(it);
  }
}

void ReleaseFibs(TMainBgEngine& AEngine) {
  TFibState& st = AEngine.Fibs();
  const TFibHold hold(st);
  for (const auto& fib : st.FFibList) {
    try {
      if (fib->IsOpen()) fib->SaveXLib();
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("Save %s"), {fib->ToString()});
    }
  }
  st.FEdtExtHash.Clear();
  st.FExcFolderArr.Clear();
  st.FInFolderArr.Clear();
  st.FFileCmntArr.Clear();
}

}  // namespace tlFileSrchTask
