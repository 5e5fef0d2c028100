// Runs one test of this program in a child process with the rights of an ordinary user,
// for what a user meets who may not write a file or a folder: tests run as root here,
// and root writes into a folder of mode 0555 all the same. When the tests already run
// as an ordinary user the child keeps that user.
//
// The parent prepares a folder (OpenForChild, then narrows what the test is about) and
// calls RunChild with the test's name; the child test starts with
// `if (!tlUnprivileged::EnterChild()) GTEST_SKIP();` and fails as any test does.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <grp.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace tlUnprivileged {

/// The user and group the child takes when the tests run as root ("nobody").
inline constexpr uid_t kUid = 65534;
inline constexpr gid_t kGid = 65534;

/// Makes AFolder and its content reachable for the child (folders 0777, files 0666);
/// the caller narrows what a test needs narrowed afterwards.
inline void OpenForChild(const QString& AFolder) {
  ::chmod(QFile::encodeName(AFolder).constData(), 0777);
  for (const QFileInfo& fi : QDir(AFolder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
    if (fi.isDir())
      OpenForChild(fi.absoluteFilePath());
    else
      ::chmod(QFile::encodeName(fi.absoluteFilePath()).constData(), 0666);
  }
}

/// In the child started by RunChild: gives up root (when it has it) and takes the
/// program folder the parent prepared; true. In any other run: false.
inline bool EnterChild() {
  const QByteArray home = qgetenv("TL_UNPRIV_HOME");
  if (home.isEmpty()) return false;
  if (::geteuid() == 0) {
    // The folders main() made for this process are handed over, so that it can remove
    // them at its end.
    for (const char* var : {"TESSALOON_HOME", "XDG_RUNTIME_DIR"}) {
      const QByteArray dir = qgetenv(var);
      if (!dir.isEmpty() && ::chown(dir.constData(), kUid, kGid) != 0) return false;
    }
    if (::setgroups(0, nullptr) != 0 || ::setgid(kGid) != 0 || ::setuid(kUid) != 0) return false;
    // The leak checker inspects the process at its end, which needs it dumpable again.
    ::prctl(PR_SET_DUMPABLE, 1);
  }
  qputenv("TESSALOON_HOME", home);
  return true;
}

/// Runs the test ATest ("Suite.Name") of this program in a child whose program folder
/// is AHome (OpenForChild first); AEnv adds variables. Returns the child's exit code
/// (0 when its test passed) and its output in AOutput.
inline int RunChild(const QString& ATest, const QString& AHome, const QStringList& AEnv, QString& AOutput) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("TL_UNPRIV_HOME"), AHome);
  for (const QString& kv : AEnv) env.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + ATest});
  if (!child.waitForStarted() || !child.waitForFinished(300000)) {
    child.kill();
    child.waitForFinished();
    AOutput = QStringLiteral("the child did not run to its end");
    return -1;
  }
  AOutput = QString::fromLocal8Bit(child.readAll());
  if (child.exitStatus() != QProcess::NormalExit) return -1;
  // A skipped child ran nothing: that is no pass.
  if (AOutput.contains(QStringLiteral("[  SKIPPED ]"))) return -2;
  return child.exitCode();
}

/// A program folder for the child, holding the folder "ro" that the child may not write.
class TReadOnlyFolder {
 public:
  TReadOnlyFolder() {
    OpenForChild(FHome.path());
    QDir().mkpath(Folder());
  }
  /// Writable again, so that the folder can be removed.
  ~TReadOnlyFolder() { ::chmod(QFile::encodeName(Folder()).constData(), 0755); }
  QString Folder() const { return FHome.filePath(QStringLiteral("ro")); }
  /// Makes the files of Folder readable (0644, owned by the tests' user) and Folder itself
  /// read-only (0555), then runs the child test ATest as RunChild does.
  int Run(const QString& ATest, const QStringList& AEnv, QString& AOutput) {
    for (const QFileInfo& fi : QDir(Folder()).entryInfoList(QDir::Files))
      ::chmod(QFile::encodeName(fi.absoluteFilePath()).constData(), 0644);
    ::chmod(QFile::encodeName(Folder()).constData(), 0555);
    return RunChild(ATest, FHome.path(), AEnv, AOutput);
  }

 private:
  QTemporaryDir FHome;
};

}  // namespace tlUnprivileged
