// Durability checks: a test runs one save path in a child of its own program with the
// trace shim preloaded (tests/shim/tlSyncTrace.cpp), reads back the order of the calls
// that decide what survives a power cut, and checks the rules every save path keeps:
//
//   content before name   a file is synced after its last write before it is renamed
//                         over another file, and before anything relies on it once it
//                         was renamed or linked to a new name;
//   name before reliance  a new name (rename, link, mkdir, a file created in place) is
//                         synced in its folder before anything relies on it: before any
//                         file or folder is removed (a source, a backup, a record), and
//                         before rows are written to a database's log or journal.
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
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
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
    if (auto mark = reinterpret_cast<void (*)(const char*)>(::dlsym(RTLD_DEFAULT, "tl_trace_mark"))) mark(AText);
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

/// What breaks the two rules, one line each (empty when the trace keeps them).
inline QStringList DurabilityViolations(const std::vector<TSyncEvent>& AEvents) {
  QStringList out;
  QMap<QString, QString> dirty;    // written since its last sync -> where
  QMap<QString, QString> unsynced; // renamed to a new name before its content was synced
  QMap<QString, QString> pending;  // a name not yet synced in its folder -> what made it
  QMap<QString, QString> created;  // made in place and not written yet: an empty file's
                                   // name (a lock) is nothing to rely on
  const auto folderOf = [](const QString& APath) { return QFileInfo(APath).path(); };
  const auto relied = [&](const QString& AWhat) {
    for (auto it = unsynced.cbegin(); it != unsynced.cend(); ++it)
      out << QStringLiteral("%1 was not synced before %2").arg(it.value(), AWhat);
    for (auto it = pending.cbegin(); it != pending.cend(); ++it)
      out << QStringLiteral("%1 was not synced in its folder before %2").arg(it.value(), AWhat);
    unsynced.clear();
    pending.clear();
  };
  for (std::size_t i = 0; i < AEvents.size(); ++i) {
    const TSyncEvent& e = AEvents[i];
    const QString at = QStringLiteral("#%1 ").arg(i);
    if (e.Kind == QLatin1String("W")) {
      if (IsDbSideFile(e.Path) && !e.Path.endsWith(QLatin1String("-shm")))
        relied(QStringLiteral("rows were written to ") + e.Path);
      dirty.insert(e.Path, at + e.Path);
      if (created.contains(e.Path)) pending.insert(e.Path, created.take(e.Path));
    } else if (e.Kind == QLatin1String("S")) {
      dirty.remove(e.Path);
      unsynced.remove(e.Path);
    } else if (e.Kind == QLatin1String("SF")) {
      dirty.clear();
      unsynced.clear();
      pending.clear();
      created.clear();
    } else if (e.Kind == QLatin1String("SD")) {
      for (auto it = pending.begin(); it != pending.end();)
        it = folderOf(it.key()) == e.Path ? pending.erase(it) : std::next(it);
      for (auto it = created.begin(); it != created.end();)
        it = folderOf(it.key()) == e.Path ? created.erase(it) : std::next(it);
    } else if (e.Kind == QLatin1String("R") || e.Kind == QLatin1String("RO") || e.Kind == QLatin1String("L")) {
      const QString what = at + e.Kind + QStringLiteral(" ") + e.Path + QStringLiteral(" -> ") + e.To;
      if (dirty.contains(e.Path) || unsynced.contains(e.Path)) {
        // Over another file, a power cut could leave neither the old content nor the new.
        if (e.Kind == QLatin1String("RO"))
          out << QStringLiteral("%1 was renamed over %2 before its content was synced")
                     .arg(dirty.value(e.Path, unsynced.value(e.Path)), e.To);
        else
          unsynced.insert(e.To, what);
      }
      if (e.Kind != QLatin1String("L")) {
        dirty.remove(e.Path);
        unsynced.remove(e.Path);
        pending.remove(e.Path);
        created.remove(e.Path);
      }
      pending.insert(e.To, what);
    } else if (e.Kind == QLatin1String("C")) {
      if (!IsDbSideFile(e.Path)) created.insert(e.Path, at + e.Kind + QStringLiteral(" ") + e.Path);
    } else if (e.Kind == QLatin1String("M")) {
      pending.insert(e.Path, at + e.Kind + QStringLiteral(" ") + e.Path);
    } else if (e.Kind == QLatin1String("U") || e.Kind == QLatin1String("UD")) {
      dirty.remove(e.Path);
      unsynced.remove(e.Path);
      created.remove(e.Path);
      // Taking back a name of its own that was never relied on needs nothing first.
      if (pending.remove(e.Path) > 0 || IsDbSideFile(e.Path)) {
        if (e.Path.endsWith(QLatin1String("-journal"))) relied(QStringLiteral("the commit removing ") + e.Path);
        continue;
      }
      relied(QStringLiteral("the removal of ") + e.Path);
    }
  }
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
  child.waitForFinished(240000);
  run.Output = QString::fromLocal8Bit(child.readAll());
  run.Finished = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
  run.Events = ReadSyncTrace(trace);
  return run;
}

/// The trace as text, for a failure message.
inline std::string TraceText(const std::vector<TSyncEvent>& AEvents) {
  QStringList lines;
  for (std::size_t i = 0; i < AEvents.size(); ++i) {
    const TSyncEvent& e = AEvents[i];
    lines << QStringLiteral("#%1 %2 %3%4").arg(i).arg(e.Kind, e.Path, e.To.isEmpty() ? QString() : " -> " + e.To);
  }
  return lines.join(u'\n').toStdString();
}
