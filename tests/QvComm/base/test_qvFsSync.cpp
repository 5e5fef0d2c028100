// Durable names: folders made with their parents synced, a save file committed with its
// folder synced, and a folder sync that fails. The calls run in a child traced by the
// trace shim (SyncTrace.h), which can also make one folder's sync fail.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <cstdio>

#include "SyncTrace.h"
#include "base/qvExc.h"
#include "base/qvFsSync.h"

// The child of the checks below, in the folder TL_FSYNC_DIR: folders made and a file
// saved in the innermost one; it reports what it did and what raised.
TEST(qvFsSync, TracedChild) {
  const QString root = qEnvironmentVariable("TL_FSYNC_DIR");
  if (!TracedChild() || root.isEmpty()) GTEST_SKIP() << "run by the checks below";
  TTraceArm arm;
  try {
    std::printf("made %d\n", int(qvFsSync::MakePath(root + QStringLiteral("/a/b/c"))));
    QSaveFile out(root + QStringLiteral("/a/b/c/saved.txt"));
    const bool saved = out.open(QIODevice::WriteOnly) && out.write("x", 1) == 1 && qvFsSync::Commit(out);
    std::printf("saved %d\n", int(saved));
  } catch (const EInOutError& e) {
    std::printf("raised %s\n", qPrintable(e.Message()));
  }
}

namespace {

TTracedRun RunChild(const QString& ARoot, const QString& AFailSync = {}) {
  QProcessEnvironment env;
  env.insert(QStringLiteral("TL_FSYNC_DIR"), ARoot);
  if (!AFailSync.isEmpty()) env.insert(QStringLiteral("TL_TRACE_FAIL_SYNC"), AFailSync);
  return RunTraced(QStringLiteral("qvFsSync.TracedChild"), {ARoot}, env);
}

}  // namespace

TEST(qvFsSyncDurability, NewFoldersAndASavedFileAreOnTheDiskWhenTheCallsReturn) {
  QTemporaryDir dir;
  const TTracedRun run = RunChild(dir.path());
  ASSERT_TRUE(run.Finished) << run.Output.toStdString();
  EXPECT_TRUE(run.Output.contains("made 1\nsaved 1\n")) << run.Output.toStdString();
  // Each new folder is synced in its parent, the first one in the folder that was there.
  for (const char* made : {"/a", "/a/b", "/a/b/c"}) {
    const QString folder = dir.path() + QLatin1String(made);
    const int at = FindEvent(run.Events, "M", folder);
    ASSERT_GE(at, 0) << made << "\n" << TraceText(run.Events);
    EXPECT_GT(FindEvent(run.Events, "SD", QFileInfo(folder).path(), at), at) << made << "\n"
                                                                             << TraceText(run.Events);
  }
  EXPECT_EQ(DurabilityViolations(run.Events).join(u'\n').toStdString(), "") << TraceText(run.Events);
  // A file in the way is no folder.
  QFile file(dir.filePath(QStringLiteral("f")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  EXPECT_FALSE(qvFsSync::MakePath(dir.filePath(QStringLiteral("f/g"))));
  EXPECT_TRUE(qvFsSync::MakePath(dir.filePath(QStringLiteral("a"))));
}

TEST(qvFsSyncDurability, AFolderThatCannotBeSyncedRaises) {
  // The saved file's new name may not survive a power cut: the caller hears of it.
  QTemporaryDir dir;
  const QString folder = dir.path() + QStringLiteral("/a/b/c");
  const TTracedRun run = RunChild(dir.path(), folder);
  ASSERT_TRUE(run.Finished) << run.Output.toStdString();
  EXPECT_TRUE(run.Output.contains("made 1\nraised Cannot sync the folder \"" + folder + "\""))
      << run.Output.toStdString();
}
