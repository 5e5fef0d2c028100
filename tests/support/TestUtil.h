// Small helpers shared by the tests.
#pragma once

#include "base/qvExc.h"
#include "base/qvSysUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QString>
#include <QStringList>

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
