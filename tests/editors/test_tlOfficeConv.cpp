// The office converter's run of the suite: stood in for by small shell scripts that do what
// the suite does (write the HTML file into the folder it is told, fail with a message, or
// hang with a helper process), and the real suite when this machine has it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <csignal>

#include "TestUtil.h"
#include "tlEdtrBM.h"
#include "tlOfficeConv.h"

namespace {

class OfficeConvTest : public ::testing::Test {
 protected:
  // An executable script AName in the test folder.
  QString Script(const QString& AName, const QByteArray& ABody) {
    const QString path = dir.filePath(AName);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + ABody);
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
  }
  QString Source() {
    const QString path = dir.filePath(QStringLiteral("-letter.doc"));  // a name like an option
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("doc");
    return path;
  }
  static bool Alive(qint64 APid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(APid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    // A zombie no reaper collected has ended as well.
    const QByteArray s = stat.readAll();
    return !s.mid(s.lastIndexOf(')') + 2, 1).startsWith('Z');
  }

  QTemporaryDir dir;
  QTemporaryDir work;
};

}  // namespace

TEST_F(OfficeConvTest, TheSuiteConvertsInItsOwnProfileIntoTheFolderItIsGiven) {
  // Writes the arguments, then "<base>.html" into the folder after --outdir, as the suite does.
  const QString soffice = Script(QStringLiteral("soffice"), R"(
out=""; prev=""
for a in "$@"; do [ "$prev" = "--outdir" ] && out="$a"; prev="$a"; last="$a"; done
printf '%s\n' "$@" > "$out/../args"
base=$(basename "$last"); base=${base%.*}
printf '<html><body><p>converted</p></body></html>' > "$out/$base.html"
)");
  const QString html = tlOfficeConv::SofficeConvert(soffice, Source(), work.path(), 10000);
  EXPECT_EQ(html, work.path() + QStringLiteral("/html/-letter.html"));
  QFile args(work.path() + QStringLiteral("/args"));
  ASSERT_TRUE(args.open(QIODevice::ReadOnly));
  const QStringList a = QString::fromUtf8(args.readAll()).split(u'\n', Qt::SkipEmptyParts);
  ASSERT_FALSE(a.isEmpty());
  EXPECT_EQ(a.first(),
            QStringLiteral("-env:UserInstallation=file://") + work.path() + QStringLiteral("/profile"));
  EXPECT_TRUE(a.contains(QStringLiteral("--headless")));
  EXPECT_EQ(a.last(), dir.filePath(QStringLiteral("-letter.doc")));  // absolute, never an option

  // Found on the search path when nothing is installed for the test.
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(dir.path()));
  const tlOfficeConv::TConvertFunc found = tlOfficeConv::Converter();
  qputenv("PATH", path);
  ASSERT_TRUE(static_cast<bool>(found));
  QTemporaryDir again;
  EXPECT_EQ(found(Source(), again.path(), 10000), again.path() + QStringLiteral("/html/-letter.html"));
}

TEST_F(OfficeConvTest, AFailureOrATimeOutEndsWithItsReasonAndNoProcessLeft) {
  const QString failing =
      Script(QStringLiteral("failing"), "echo 'Error: source file could not be loaded'\nexit 1\n");
  EXPECT_EQ(MessageOf([&] { tlOfficeConv::SofficeConvert(failing, Source(), work.path(), 10000); }),
            QStringLiteral("EqvException:The office converter could not convert the file ") +
                dir.filePath(QStringLiteral("-letter.doc")) +
                QStringLiteral(": Error: source file could not be loaded"));
  const QString silent = Script(QStringLiteral("silent"), "exit 0\n");
  EXPECT_EQ(MessageOf([&] { tlOfficeConv::SofficeConvert(silent, Source(), work.path(), 10000); }),
            QStringLiteral("EqvException:The office converter could not convert the file ") +
                dir.filePath(QStringLiteral("-letter.doc")) + QStringLiteral(": "));

  // Hangs, with a helper of its own, until it is killed.
  const QString pidFile = dir.filePath(QStringLiteral("helper.pid"));
  const QString hanging = Script(QStringLiteral("hanging"),
                                 "sleep 600 &\necho $! > '" + QFile::encodeName(pidFile) + "'\nwait\n");
  EXPECT_EQ(MessageOf([&] { tlOfficeConv::SofficeConvert(hanging, Source(), work.path(), 300); }),
            QStringLiteral("EqvException:The office converter did not convert the file ") +
                dir.filePath(QStringLiteral("-letter.doc")) + QStringLiteral(" within 1 seconds"));
  QFile f(pidFile);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const qint64 helper = f.readAll().trimmed().toLongLong();
  ASSERT_GT(helper, 0);
  for (int i = 0; i < 100 && Alive(helper); ++i) QThread::msleep(20);
  EXPECT_FALSE(Alive(helper));
}

TEST_F(OfficeConvTest, TheInstalledSuiteConvertsAnRtfFile) {
  if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
    GTEST_SKIP() << "no office suite on this machine";
  tlOfficeConv::SetConverter(std::nullopt);
  TEditorBM::InitEditorBM(true);
  QTextEdit convert;
  EditorBM()->SetConvertorEditor(&convert, nullptr);
  const QString rtf = dir.filePath(QStringLiteral("note.rtf"));
  QFile f(rtf);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("{\\rtf1\\ansi Hello {\\b office} world\\par}");
  f.close();
  EditorBM()->LoadIntoRichView(rtf);
  EXPECT_TRUE(convert.document()->toPlainText().contains(QStringLiteral("Hello office world")));
  TEditorBM::InitEditorBM(false);
}
