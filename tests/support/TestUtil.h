// Small helpers shared by the tests.
#pragma once

#include "base/qvExc.h"
#include "base/qvSysUtils.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <thread>

/// Sets an environment variable for the life of the object.
class TEnvVar {
 public:
  TEnvVar(const char* AName, const QString& AValue)
      : FName(AName), FOld(qgetenv(AName)), FHad(qEnvironmentVariableIsSet(AName)) {
    qputenv(AName, AValue.toUtf8());
  }
  ~TEnvVar() {
    if (FHad)
      qputenv(FName, FOld);
    else
      qunsetenv(FName);
  }
  TEnvVar(const TEnvVar&) = delete;
  TEnvVar& operator=(const TEnvVar&) = delete;

 private:
  const char* FName;
  QByteArray FOld;
  bool FHad;
};

/// "Class:message" of the exception AFunc raises, or the empty text when it raises none.
template <class F>
QString MessageOf(F&& AFunc) {
  try {
    AFunc();
  } catch (const Exception& e) {
    return e.ClassName() + u':' + e.Message();
  }
  return {};
}

/// A fixture whose tests read and write text with the fixed C-locale settings and give the
/// process its own settings back afterwards.
class InvariantFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSaved = FormatSettings();
    FormatSettings() = TFormatSettings::Invariant();
  }
  void TearDown() override { FormatSettings() = FSaved; }

 private:
  TFormatSettings FSaved;
};

/// Every path below AFolder (hidden ones too), relative to it, sorted.
inline QStringList FolderTree(const QString& AFolder) {
  QStringList r;
  QDirIterator it(AFolder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) r << QDir(AFolder).relativeFilePath(it.next());
  r.sort();
  return r;
}

/// Processes the main thread's events until APred holds (for what other threads do, such
/// as file-system events arriving); false after ATimeoutMS.
inline bool PumpUntil(const std::function<bool()>& APred, int ATimeoutMS = 15000) {
  QElapsedTimer t;
  t.start();
  while (!APred()) {
    if (t.elapsed() > ATimeoutMS) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
