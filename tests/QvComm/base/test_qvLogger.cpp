/*
 * Checks the log file writer: the layout of its lines, the level filter, rotation by size,
 * exception reports, and what happens when a line cannot be written. The file cases run a local
 * TqvLogger in an inner scope, because its destruction writes the "Last log" entry, and read the
 * file afterwards. Others use the process-wide logger behind logger(), which InitLogger starts and
 * ends. Lines that miss the file go to a callback set with SetDebugOutput; it is shared by all
 * loggers, so the cases that set it also reset it.
 */
#include "base/qvExc.h"
#include "base/qvLogger.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <vector>

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// Sets the size without writing any text, since rotation depends on the length alone.
void writeFile(const QString& path, qint64 size) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_TRUE(f.resize(size));
}

class LoggerTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString logPath() const { return dir.filePath(QStringLiteral("t.log")); }
};

}  // namespace

TEST_F(LoggerTest, LineLayout) {
  {
    TqvLogger log(TqvLogLevel::llInfo, logPath());
    log.Error(QStringLiteral("value %d of %s"), {42, "x"});
    // Without arguments the text is not treated as a format, so a bare "%" may stand in it.
    log.Warning(QStringLiteral("100% literal"));
  }
  const QByteArray bytes = readAll(logPath());
  ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
  const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
  // Two entries from the test and the one written on destruction; a break after the last would
  // give a fourth, empty line.
  ASSERT_EQ(lines.size(), 3);
  // The routine name is the class that gtest generates from the fixture and test names, so
  // renaming this test means changing the pattern.
  const QRegularExpression err(
      QStringLiteral(R"(^\d+\$\d\d:\d\d:\d\d\.\d\d\d ERR@LoggerTest_LineLayout_Test::TestBody,\d+> value 42 of x$)"));
  EXPECT_TRUE(err.match(lines[0]).hasMatch()) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral("> 100% literal"))) << lines[1].toStdString();
  EXPECT_TRUE(lines[1].contains(QStringLiteral(" WRN@")));
  // The run ends without a line break; the next run's separator supplies it.
  EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d+\$[\d:.]+ INF@TqvLogger.Destroy> Last log$)"))
                  .match(lines[2]).hasMatch())
      << lines[2].toStdString();
}

TEST_F(LoggerTest, AppendsWithSeparatorAndNeverASecondByteOrderMark) {
  { TqvLogger log(TqvLogLevel::llInfo, logPath()); }
  { TqvLogger log(TqvLogLevel::llInfo, logPath()); }
  const QByteArray bytes = readAll(logPath());
  EXPECT_EQ(bytes.count("\xEF\xBB\xBF"), 1);
  // The separator starts with the line break that the first run left out after its last entry.
  EXPECT_TRUE(bytes.contains("Last log\r\n    ========================    \r\n\r\n"));
}

TEST_F(LoggerTest, RotatesOnlyAboveOneMebibyte) {
  const QString copy1 = dir.filePath(QStringLiteral("t.1.log"));
  const QString copy2 = dir.filePath(QStringLiteral("t.2.log"));

  // 1048576 is exactly 1024 * 1024 and still fits; the logger appends to the file, which is why it
  // is larger afterwards.
  writeFile(logPath(), 1048576);
  { TqvLogger log(TqvLogLevel::llWarning, logPath()); }
  EXPECT_FALSE(QFile::exists(copy1));
  EXPECT_GT(QFileInfo(logPath()).size(), 1048576);

  // One byte more and the old file is moved to t.1.log at full size, while a new one starts with
  // its own byte-order mark.
  writeFile(logPath(), 1048577);
  { TqvLogger log(TqvLogLevel::llWarning, logPath()); }
  EXPECT_EQ(QFileInfo(copy1).size(), 1048577);
  EXPECT_TRUE(readAll(logPath()).startsWith("\xEF\xBB\xBF"));

  writeFile(logPath(), 1048577);
  { TqvLogger log(TqvLogLevel::llWarning, logPath()); }
  EXPECT_EQ(QFileInfo(copy1).size(), 1048577);
  // The second rotation must not overwrite the first copy, so both are there now.
  EXPECT_EQ(QFileInfo(copy2).size(), 1048577);
}

TEST_F(LoggerTest, LevelMatrix) {
  struct Case {
    TqvLogLevel level;
    // excInfo is for an exception logged at llInfo, which is filtered like an Info line.
    bool error, warning, info, excInfo;
  };
  const Case cases[] = {
      {TqvLogLevel::llError, true, false, false, false},
      {TqvLogLevel::llWarning, true, true, false, false},
      {TqvLogLevel::llInfo, true, true, true, true},
  };
  for (const Case& c : cases) {
    // The logger appends, so without the removal a line from an earlier level would be found
    // again.
    QFile::remove(logPath());
    {
      TqvLogger log(c.level, logPath());
      log.Error(QStringLiteral("e-line"));
      log.Warning(QStringLiteral("w-line"));
      log.Info(QStringLiteral("i-line"));
      log.Exc(std::make_exception_ptr(EqvException(QStringLiteral("x-line"))), QString(), {},
              TqvLogLevel::llInfo);
      log.Log(QStringLiteral("l-line"), TqvLogLevel::llInfo);
      EXPECT_TRUE(log.Assert(true, QStringLiteral("a-true")));
      // Assert hands its condition back, so it can be used inside an if, and writes just when the
      // condition is false, even at llError.
      EXPECT_FALSE(log.Assert(false, QStringLiteral("a-false")));
    }
    const QByteArray s = readAll(logPath());
    const int idx = static_cast<int>(c.level);
    EXPECT_EQ(s.contains("e-line"), c.error) << idx;
    EXPECT_EQ(s.contains("w-line"), c.warning) << idx;
    EXPECT_EQ(s.contains("i-line"), c.info) << idx;
    EXPECT_EQ(s.contains("x-line"), c.excInfo) << idx;
    EXPECT_TRUE(s.contains("l-line")) << idx;  // Log writes whatever the level
    EXPECT_FALSE(s.contains("a-true")) << idx;
    EXPECT_TRUE(s.contains("a-false")) << idx;
  }
}

TEST_F(LoggerTest, NoneIsStoredAsWarningAndInitLoggerKeepsAnExistingLevel) {
  TqvLogger log(TqvLogLevel::llNone, logPath());
  EXPECT_EQ(log.LogLevel(), TqvLogLevel::llWarning);
  logger().SetLogLevel(TqvLogLevel::llError);
  TqvLogger::InitLogger(true, TqvLogLevel::llInfo);
  // The level given to InitLogger is ignored when a logger exists, so a level set earlier is not
  // undone by a later start call.
  EXPECT_EQ(logger().LogLevel(), TqvLogLevel::llError);
  EXPECT_EQ(qvLogger::EnumName(TqvLogLevel::llInfo), QStringLiteral("llInfo"));
}

TEST_F(LoggerTest, NestedExceptionReport) {
  std::exception_ptr caught;
  try {
    try {
      try {
        throw EqvException(QStringLiteral("innermost"));
      } catch (...) {
        // RaiseOuterExc is called inside the catch block so that the exception being handled
        // becomes the inner one of the new exception.
        EqvException::RaiseOuterExc(QStringLiteral("middle %d"), {2});
      }
    } catch (...) {
      EqvException::RaiseOuterExc(QStringLiteral("outer"));
    }
  } catch (...) {
    caught = std::current_exception();
  }
  const QString report = qvLogger::GetAllExcMsg(caught);
  EXPECT_TRUE(report.startsWith(QStringLiteral("  Exc_Class: EqvException\r\n  Exc_Msg: outer\r\n  Stk_Trc: ")));
  // Three exceptions are joined by two separators, running from the outermost to the innermost.
  EXPECT_EQ(report.count(QStringLiteral("  -----Nested Exception-----")), 2);
  EXPECT_LT(report.indexOf(QStringLiteral("middle 2")), report.indexOf(QStringLiteral("innermost")));
  EXPECT_FALSE(report.endsWith(QStringLiteral("\r\n")));

  {
    TqvLogger log(TqvLogLevel::llWarning, logPath());
    log.Exc(caught, QString(), {});
    // With a text of its own the entry begins with a line break and puts the formatted text ahead
    // of the report; without one the report follows the "> " directly.
    log.Exc(caught, QStringLiteral("while %s"), {"saving"});
  }
  const QString s = QString::fromUtf8(readAll(logPath()));
  EXPECT_TRUE(s.contains(QStringLiteral(">   Exc_Class: EqvException")));
  EXPECT_TRUE(s.contains(QStringLiteral("> \r\n  CallerData: while saving\r\n  Exc_Class: ")));
}

TEST_F(LoggerTest, ObjWritesFullWidthAddressAndScanMMNeedsCallerData) {
  {
    TqvLogger log(TqvLogLevel::llInfo, logPath());
    int probe = 0;
    log.Obj(&probe, QStringLiteral("probe"), QStringLiteral("at %d"), {7});
    // No caller text, so nothing is written; that is why the count below is 1 and not 2.
    log.ScanMM(QString(), {});
    log.ScanMM(QStringLiteral("check %s"), {"heap"});
  }
  const QString s = QString::fromUtf8(readAll(logPath()));
  // The address is padded with zeros to 16 digits, the full width of a 64-bit pointer.
  EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(> Object\(0x[0-9A-F]{16}\): probe\r\n CallerData: at 7)"))
                  .match(s).hasMatch());
  EXPECT_EQ(s.count(QStringLiteral("ScanMM: ")), 1);
  EXPECT_TRUE(s.contains(QStringLiteral("ScanMM: check heap")));
}

TEST_F(LoggerTest, ALineThatCannotGetTheLockIsLostToDebugOutput) {
  QStringList lost;
  // The callback holds a reference to a local list and must be removed before that list goes out
  // of scope.
  TqvLogger::SetDebugOutput([&](const QString& s) { lost << s; });
  {
    TqvLogger log(TqvLogLevel::llInfo, logPath());
    std::timed_mutex& m = log.Monitor();
    m.lock();
    // The lock is held by this thread, so the entry has to come from another one. join returns
    // while the lock is still held, which shows that the writer gives up after a time instead of
    // blocking for good.
    std::thread t([&] { log.Error(QStringLiteral("blocked entry")); });
    t.join();
    m.unlock();
    log.Error(QStringLiteral("later entry"));
  }
  TqvLogger::SetDebugOutput(nullptr);
  const QByteArray s = readAll(logPath());
  EXPECT_FALSE(s.contains("blocked entry"));
  EXPECT_TRUE(s.contains("later entry"));
  // One message names the failure, the other carries the lost line.
  ASSERT_EQ(lost.size(), 2);
  EXPECT_EQ(lost[0], QStringLiteral("TqvLogger.inner_write, TMonitor.Enter fail"));
  EXPECT_TRUE(lost[1].startsWith(QStringLiteral("log lost: ")));
  EXPECT_TRUE(lost[1].contains(QStringLiteral("blocked entry")));
}

TEST_F(LoggerTest, AnUnopenableFileDoesNotStopTheProgram) {
  QStringList out;
  TqvLogger::SetDebugOutput([&](const QString& s) { out << s; });
  {
    // The logger does not create the missing folders; it reports the failure once and stays
    // usable, with no file behind it.
    TqvLogger log(TqvLogLevel::llWarning, dir.filePath(QStringLiteral("missing/folder/t.log")));
    EXPECT_FALSE(log.IsFileOpen());
    log.Error(QStringLiteral("still fine"));
  }
  TqvLogger::SetDebugOutput(nullptr);
  ASSERT_FALSE(out.isEmpty());
  EXPECT_TRUE(out[0].startsWith(QStringLiteral("Logger init failed, log file: ")));
}

TEST_F(LoggerTest, AFormatMismatchRaisesBeforeWriting) {
  {
    TqvLogger log(TqvLogLevel::llInfo, logPath());
    // The mismatch reaches the caller as an exception, since the text is formatted before any part
    // of the line is written.
    EXPECT_THROW(log.Error(QStringLiteral("%d"), {"text"}), EConvertError);
  }
  EXPECT_FALSE(readAll(logPath()).contains(" ERR@"));
}

TEST(LoggerRoutineName, FromCompilerSignatures) {
  EXPECT_EQ(qvLogger::RoutineName("void TqvLogger::Destroy()"), QStringLiteral("TqvLogger::Destroy"));
  // The return type, the parameters and the trailing const go, while the comma and blank inside
  // the template arguments must not be taken for the end of the name.
  EXPECT_EQ(qvLogger::RoutineName("virtual bool Ns::C<int, char>::run(int) const"),
            QStringLiteral("Ns::C<int, char>::run"));
  EXPECT_EQ(qvLogger::RoutineName("int main()"), QStringLiteral("main"));
}

TEST_F(LoggerTest, NothingIsWrittenAfterTheRunEndEntry) {
  TqvLogger::InitLogger(true, TqvLogLevel::llInfo);
  // The name is taken while the run is on, since the file is read after its logger has ended.
  const QString file = logger().LogFileName();
  logger().Error(QStringLiteral("during the run"));
  TqvLogger::InitLogger(false);
  const QByteArray ended = readAll(file);
  ASSERT_TRUE(ended.endsWith("@TqvLogger.Destroy> Last log"));

  // An object freed at process exit logs late: standard error gets it, the file does not.
  QStringList out;
  TqvLogger::SetDebugOutput([&](const QString& s) { out << s; });
  logger().Error(QStringLiteral("freed at exit %d"), {1});
  logger().Warning(QStringLiteral("second late line"));
  TqvLogger::SetDebugOutput(nullptr);
  // The bytes must be the same as before the late calls, so "Last log" remains the end of the
  // file.
  EXPECT_EQ(readAll(file), ended);
  ASSERT_EQ(out.size(), 2);
  EXPECT_TRUE(out[0].startsWith(QStringLiteral("late log: "))) << out[0].toStdString();
  EXPECT_TRUE(out[0].endsWith(QStringLiteral("> freed at exit 1"))) << out[0].toStdString();

  // An explicit start begins a new run in the same file.
  TqvLogger::InitLogger(true);
  logger().Error(QStringLiteral("next run"));
  EXPECT_TRUE(readAll(file).contains("next run"));
  TqvLogger::InitLogger(false);
}

TEST_F(LoggerTest, ShutdownWaitsForItsWritersAndNeverFreesTheLoggerUnderThem) {
  // Writers on other threads log through logger() while the run ends and starts again:
  // none may use a freed logger, and the run-end entry stays the last line of each run.
  TqvLogger::SetDebugOutput([](const QString&) {});
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&stop, t] {
      for (int n = 0; !stop.load(); ++n) {
        // Each thread sends one entry in 64 at a count of its own. The rest stay below llWarning,
        // which keeps the file small while logger() is still used without pause.
        if (n % 64 == t)
          logger().Error(QStringLiteral("writer %d"), {t});
        else
          logger().Info(QStringLiteral("below the level"));
      }
    });
  for (int round = 0; round < 200; ++round) {
    TqvLogger::InitLogger(true, TqvLogLevel::llWarning);
    const QString file = logger().LogFileName();
    TqvLogger::InitLogger(false);
    // The file is read in every 20th round, ten times in all, to keep the loop fast.
    if (round % 20 == 0) {
      ASSERT_TRUE(readAll(file).endsWith("@TqvLogger.Destroy> Last log")) << round;
    }
  }
  stop = true;
  // The writers are joined before the callback is removed, as they may still send late lines to
  // it.
  for (auto& w : writers) w.join();
  TqvLogger::SetDebugOutput(nullptr);
}
