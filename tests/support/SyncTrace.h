// Durability checks: a test runs one save path in a child of its own program with the
// trace shim preloaded (tests/shim/tlSyncTrace.cpp), reads back the order of the calls
// that decide what survives a power cut, and checks the rules every save path keeps:
//
//   content before name   a file is synced after its last write before it is renamed
//                         over another file, and before anything relies on it once it
//                         was renamed or linked to a new name;
//   name before reliance  a new name that is kept (rename, link, mkdir, a file created in
//                         place) is synced in its folder before anything relies on it:
//                         before a file or folder goes that was there before or was made
//                         to last (a source, a backup, a record), and before rows are
//                         written to a database's log or journal that may name it.
//
// The child is the same test with TL_TRACE_FILE set (TracedChild()); it arms the shim
// around the save path with TTraceArm.
#pragma once

#include <dlfcn.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <vector>

/// One traced call: Kind is C (created), W (written), S (file synced), SD (folder
/// synced), SF (the whole file system synced), R (renamed to a free name, To set), RO
/// (renamed over an entry), L (linked, To set), U (file removed), UD (folder removed),
/// M (folder made) or X (a mark of the test).
struct TSyncEvent {
  QString Kind, Path, To;
};

/// True in the child that a durability test started.
inline bool TracedChild() { return qEnvironmentVariableIsSet("TL_TRACE_FILE"); }

/// Arms the preloaded shim for its lifetime (nothing without the shim).
class TTraceArm {
 public:
  TTraceArm() { Arm(1); }
  ~TTraceArm() { Arm(0); }
  TTraceArm(const TTraceArm&) = delete;
  TTraceArm& operator=(const TTraceArm&) = delete;
  /// A mark in the trace, for the test to find a point of its own.
  static void Mark(const char* AText) {
    if (auto mark = reinterpret_cast<void (*)(const char*)>(::dlsym(RTLD_DEFAULT, "tl_trace_mark")))
      mark(AText);
  }

 private:
  static void Arm(int AOn) {
    if (auto arm = reinterpret_cast<void (*)(int)>(::dlsym(RTLD_DEFAULT, "tl_trace_arm"))) arm(AOn);
  }
};

inline std::vector<TSyncEvent> ReadSyncTrace(const QString& AFile) {
  std::vector<TSyncEvent> events;
  QFile f(AFile);
  if (!f.open(QIODevice::ReadOnly)) return events;
  for (const QByteArray& raw : f.readAll().split('\n')) {
    if (raw.isEmpty()) continue;
    const QString line = QFile::decodeName(raw);
    const qsizetype blank = line.indexOf(u' ');
    TSyncEvent e;
    e.Kind = line.left(blank);
    const QString rest = line.mid(blank + 1);
    const qsizetype tab = rest.indexOf(u'\t');
    e.Path = tab < 0 ? rest : rest.left(tab);
    if (tab >= 0) e.To = rest.mid(tab + 1);
    events.push_back(e);
  }
  return events;
}

/// The log, journal and lock files a database engine keeps beside a database: it syncs
/// them as it needs, and their own names are never relied on.
inline bool IsDbSideFile(const QString& APath) {
  return APath.endsWith(QLatin1String("-wal")) || APath.endsWith(QLatin1String("-journal")) ||
         APath.endsWith(QLatin1String("-shm"));
}

/// The body folder of a database whose log or journal APath is: "<base>.zxs".
inline QString BodyFolderOfLog(const QString& APath) {
  QString db = APath;
  for (const char* suffix : {"-wal", "-journal"})
    if (db.endsWith(QLatin1String(suffix))) db.chop(int(std::strlen(suffix)));
  const QFileInfo fi(db);
  return fi.path() + u'/' + fi.completeBaseName() + QStringLiteral(".zxs");
}

/// What breaks the rules, one line each (empty when the trace keeps them). A name counts
/// when what it holds is still there when the trace ends, under it or under a name it
/// was renamed to (scratch names that went again do not; a staging folder whose files
/// are moved on does). Something relies on the names when a file or folder goes that was
/// there before or was made to last (its folder synced), and when rows are written to a
/// database's log or journal while names in its body folder are pending; and when the
/// trace ends, nothing that counts is left pending.
inline QStringList DurabilityViolations(const std::vector<TSyncEvent>& AEvents) {
  const auto isRename = [](const TSyncEvent& e) {
    return e.Kind == QLatin1String("R") || e.Kind == QLatin1String("RO");
  };
  const auto isLog = [](const QString& APath) {
    return APath.endsWith(QLatin1String("-wal")) || APath.endsWith(QLatin1String("-journal"));
  };
  const auto folderOf = [](const QString& APath) { return QFileInfo(APath).path(); };
  // Backwards: after each event, the names whose content reaches the end of the trace.
  std::vector<QSet<QString>> keptAfter(AEvents.size() + 1);
  {
    // The names made in the trace that are there at its end, then back through the
    // renames that brought their content there.
    QSet<QString> there;
    for (const TSyncEvent& e : AEvents) {
      if (e.Kind == QLatin1String("C") || e.Kind == QLatin1String("M")) there.insert(e.Path);
      if (isRename(e) || e.Kind == QLatin1String("L")) there.insert(e.To);
      if (isRename(e) || e.Kind == QLatin1String("U") || e.Kind == QLatin1String("UD")) there.remove(e.Path);
    }
    QSet<QString> kept = there;
    keptAfter[AEvents.size()] = kept;
    for (std::size_t i = AEvents.size(); i > 0; --i) {
      const TSyncEvent& e = AEvents[i - 1];
      keptAfter[i] = kept;
      if (isRename(e)) {
        const bool carried = kept.remove(e.To);
        if (carried) kept.insert(e.Path);
      } else if (e.Kind == QLatin1String("U") || e.Kind == QLatin1String("UD") ||
                 e.Kind == QLatin1String("C") || e.Kind == QLatin1String("M")) {
        kept.remove(e.Path);
      }
    }
  }
  QStringList out;
  QMap<QString, QString> dirty;     // written since its last sync -> where
  QMap<QString, QString> unsynced;  // renamed to a new name before its content was synced
  QMap<QString, QString> pending;   // a name not yet synced in its folder -> what made it
  QMap<QString, QString> created;   // made in place and not written yet: an empty file's
                                    // name (a lock) is nothing to rely on
  QSet<QString> made, lasting;      // names made in the trace; of those, synced in their folder
  const auto relied = [&](std::size_t AAt, const QString& AWhat, const QString& AInside) {
    const QSet<QString>& kept = keptAfter[AAt];
    const auto concerned = [&](const QString& APath) {
      if (!AInside.isEmpty() && APath != AInside && !APath.startsWith(AInside + u'/')) return false;
      if (kept.contains(APath)) return true;
      // A folder counts while something that counts lies in it.
      for (const QString& k : kept)
        if (k.startsWith(APath + u'/')) return true;
      return false;
    };
    for (auto* map : {&unsynced, &pending}) {
      for (auto it = map->begin(); it != map->end();) {
        if (!concerned(it.key())) {
          ++it;
          continue;
        }
        out << (map == &unsynced ? QStringLiteral("%1 was not synced before %2")
                                 : QStringLiteral("%1 was not synced in its folder before %2"))
                   .arg(it.value(), AWhat);
        it = map->erase(it);
      }
    }
  };
  const auto madeName = [&](const QString& APath, const QString& AWhat) {
    pending.insert(APath, AWhat);
    made.insert(APath);
    lasting.remove(APath);
  };
  for (std::size_t i = 0; i < AEvents.size(); ++i) {
    const TSyncEvent& e = AEvents[i];
    const QString at = QStringLiteral("#%1 ").arg(i);
    if (e.Kind == QLatin1String("W")) {
      if (isLog(e.Path)) relied(i, QStringLiteral("rows were written to ") + e.Path, BodyFolderOfLog(e.Path));
      dirty.insert(e.Path, at + e.Path);
      if (created.contains(e.Path)) madeName(e.Path, created.take(e.Path));
    } else if (e.Kind == QLatin1String("S")) {
      dirty.remove(e.Path);
      unsynced.remove(e.Path);
    } else if (e.Kind == QLatin1String("SF")) {
      dirty.clear();
      unsynced.clear();
      for (const QString& p : pending.keys()) lasting.insert(p);
      pending.clear();
      created.clear();
    } else if (e.Kind == QLatin1String("SD")) {
      for (auto it = pending.begin(); it != pending.end();) {
        if (folderOf(it.key()) != e.Path) {
          ++it;
          continue;
        }
        lasting.insert(it.key());
        it = pending.erase(it);
      }
      for (auto it = created.begin(); it != created.end();)
        it = folderOf(it.key()) == e.Path ? created.erase(it) : std::next(it);
    } else if (isRename(e) || e.Kind == QLatin1String("L")) {
      const QString what = at + e.Kind + QStringLiteral(" ") + e.Path + QStringLiteral(" -> ") + e.To;
      if (dirty.contains(e.Path) || unsynced.contains(e.Path)) {
        // Over another file, a power cut could leave neither the old content nor the new.
        if (e.Kind == QLatin1String("RO"))
          out << QStringLiteral("%1 was renamed over %2 before its content was synced")
                     .arg(dirty.value(e.Path, unsynced.value(e.Path)), e.To);
        else
          unsynced.insert(e.To, what);
      }
      if (isRename(e)) {
        dirty.remove(e.Path);
        unsynced.remove(e.Path);
        pending.remove(e.Path);
        created.remove(e.Path);
      }
      madeName(e.To, what);
    } else if (e.Kind == QLatin1String("C")) {
      if (!IsDbSideFile(e.Path)) created.insert(e.Path, at + e.Kind + QStringLiteral(" ") + e.Path);
    } else if (e.Kind == QLatin1String("M")) {
      madeName(e.Path, at + e.Kind + QStringLiteral(" ") + e.Path);
    } else if (e.Kind == QLatin1String("U") || e.Kind == QLatin1String("UD")) {
      dirty.remove(e.Path);
      unsynced.remove(e.Path);
      created.remove(e.Path);
      pending.remove(e.Path);
      // A scratch name of this trace (made, never synced to last) takes nothing with it;
      // a file that was there before, or was made to last, may be the one copy of what
      // the pending names now hold.
      const bool scratch = made.contains(e.Path) && !lasting.contains(e.Path);
      if (e.Path.endsWith(QLatin1String("-journal")))
        relied(i, QStringLiteral("the commit removing ") + e.Path, BodyFolderOfLog(e.Path));
      else if (!scratch && !IsDbSideFile(e.Path))
        relied(i, QStringLiteral("the removal of ") + e.Path, {});
    }
  }
  relied(AEvents.size(), QStringLiteral("the end of the save"), {});
  return out;
}

/// The index of the first event of AKind whose path (or target, for R and L) is APath,
/// from AFrom on; -1 when there is none. "R" finds renames over an entry too.
inline int FindEvent(const std::vector<TSyncEvent>& AEvents, const QString& AKind, const QString& APath,
                     int AFrom = 0) {
  for (int i = AFrom; i < int(AEvents.size()); ++i) {
    const TSyncEvent& e = AEvents[std::size_t(i)];
    const bool kind = e.Kind == AKind || (AKind == QLatin1String("R") && e.Kind == QLatin1String("RO"));
    if (kind && (e.Path == APath || e.To == APath)) return i;
  }
  return -1;
}

struct TTracedRun {
  bool Finished = false;  // ended on its own with status 0
  QString Output;
  std::vector<TSyncEvent> Events;
};

/// Runs the test AFilter of this program in a child with the trace shim preloaded,
/// recording below ARoots; AEnv adds to the child's environment.
inline TTracedRun RunTraced(const QString& AFilter, const QStringList& ARoots,
                            const QProcessEnvironment& AEnv = QProcessEnvironment()) {
  TTracedRun run;
  QTemporaryDir dir;
  const QString trace = dir.filePath(QStringLiteral("trace.txt"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const QString& key : AEnv.keys()) env.insert(key, AEnv.value(key));
  env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TL_SYNC_TRACE_SHIM));
  env.insert(QStringLiteral("ASAN_OPTIONS"),
             env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
  env.insert(QStringLiteral("TL_TRACE_FILE"), trace);
  env.insert(QStringLiteral("TL_TRACE_ROOT"), ARoots.join(u':'));
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + AFilter});
  const bool ended = child.waitForFinished(240000);
  if (!ended) {
    child.kill();
    child.waitForFinished();
  }
  run.Output = QString::fromLocal8Bit(child.readAll());
  run.Finished = ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
  run.Events = ReadSyncTrace(trace);
  return run;
}

/// The trace as text, for a failure message.
inline std::string TraceText(const std::vector<TSyncEvent>& AEvents) {
  QStringList lines;
  for (std::size_t i = 0; i < AEvents.size(); ++i) {
    const TSyncEvent& e = AEvents[i];
    lines << QStringLiteral("#%1 %2 %3%4")
                 .arg(i)
                 .arg(e.Kind, e.Path, e.To.isEmpty() ? QString() : " -> " + e.To);
  }
  return lines.join(u'\n').toStdString();
}
