// The one main() of every test executable: offscreen Qt (or the platform named by
// TL_TEST_PLATFORM), a fresh program folder that is removed afterwards, and the
// QApplication on main()'s stack.
#include "RecordingPresenter.h"
#include "base/qvExcBoundary.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

extern "C" {
// Sanitizer settings live here so that every way of running a test gets them.
const char* __asan_default_options() { return "detect_leaks=1:abort_on_error=0:strict_init_order=1"; }
const char* __lsan_default_options() { return "suppressions=" TL_LSAN_SUPPRESSIONS; }
const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
// The race build (scripts/test --tsan): every report is listed, and fails the test at its
// exit; what the suppressions leave out, and why, is in the file. A few tests fork a child
// that must fail to start a thread: the sanitizer lets it try (die_after_fork=0).
const char* __tsan_default_options() {
  return "suppressions=" TL_TSAN_SUPPRESSIONS
         ":second_deadlock_stack=1:history_size=7:halt_on_error=0:die_after_fork=0";
}
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);

  QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessaloon-test-XXXXXX"));
  if (!home.isValid()) return 2;
  QTemporaryDir runtime(QDir::tempPath() + QStringLiteral("/tessaloon-rt-XXXXXX"));
  QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner);
  qputenv("TESSALOON_HOME", home.path().toUtf8());
  // A test that must see a real platform's behaviour runs itself again with this set.
  const QByteArray platform = qgetenv("TL_TEST_PLATFORM");
  qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
  qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  // Temporary files of this process alone: the start's clean-up of what a crashed run left
  // in the temporary folder must not meet the files of tests running beside it. Others
  // may pass through it but not list it: a test's child that gives up root reaches the
  // folders its parent made there.
  QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/tessaloon-tmp-XXXXXX"));
  if (!temp.isValid()) return 2;
  QFile::setPermissions(temp.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                         QFileDevice::ExeGroup | QFileDevice::ExeOther);
  qputenv("TMPDIR", QFile::encodeName(temp.path()));
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

  TqvApplication app(argc, argv);
  // No test may ever block on a modal box: unless a test installs its own, boxes are
  // answered OK and recorded here.
  RecordingPresenter presenter;
  return RUN_ALL_TESTS();
}
