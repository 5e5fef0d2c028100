#include "FakeVolumes.h"
#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "Unprivileged.h"
#include "base/qvExc.h"
#include "base/qvResGuard.h"
#include "base/qvSysUtils.h"
#include "system/qvCommUtils.h"
#include "system/qvSmpSglt.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QUuid>

#include <cerrno>

#include <fcntl.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SyncTrace.h"

namespace {

// Creates an empty file, and empties one that exists already, since WriteOnly truncates. A failed
// ASSERT leaves this helper only, not the test.
void touch(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

// Eight hex digits of a fresh UUID keep a name apart from files that earlier runs may have left in
// the shared temporary folder.
QString unique() { return QUuid::createUuid().toString(QUuid::WithoutBraces).left(8); }

// Gives each test an empty folder that goes with the fixture. The exit code is process-wide, so it
// is put back after each test; otherwise the test that sets a forced exit would make later polls
// report termination.
class qvCommUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  void TearDown() override { qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning; }
  QString p(const QString& rel) const { return dir.path() + u'/' + rel; }
  QTemporaryDir dir;
};

}  // namespace

TEST(qvCommUtils, PathAndFileNameHelpers) {
  struct Case {
    QString got, expected;
  };
  // A path of 5000 characters is past what the function accepts, and the expected result is an
  // empty text rather than a shortened path.
  const QString longName(5000, u'x');
  // A relative second path is resolved against the first, and an absolute one ignores it:
  // "/x/../y" gives "/y". In a file name each forbidden character becomes one underscore, so the
  // eight between x and y turn into eight.
  const std::vector<Case> cases = {
      {TCU::GetAbsolutePathEx(QStringLiteral("/a/b"), QStringLiteral("../c")), QStringLiteral("/a/c")},
      {TCU::GetAbsolutePathEx(QStringLiteral("/a/b"), QStringLiteral("./c/./d")), QStringLiteral("/a/b/c/d")},
      {TCU::GetAbsolutePathEx(QStringLiteral("/a/b"), QStringLiteral("/x/../y")), QStringLiteral("/y")},
      {TCU::GetAbsolutePathEx(QStringLiteral("/a/b/"), QString()), QStringLiteral("/a/b")},
      {TCU::GetAbsolutePathEx(QStringLiteral("/a"), longName), QString()},
      {TCU::AdjustForFileName(QStringLiteral("a:b?c")), QStringLiteral("a_b_c")},
      {TCU::AdjustForFileName(QStringLiteral("x\t\"*/<>\\|y.txt")), QStringLiteral("x________y.txt")},
      {TCU::GetExtWoDot(QStringLiteral("a.PDF"), true), QStringLiteral("pdf")},
      {TCU::GetExtWoDot(QStringLiteral("a.PDF"), false), QStringLiteral("PDF")},
      {TCU::GetExtWoDot(QStringLiteral("/d.x/file"), false), QString()},
      {TCU::FilterOfExt(QStringLiteral("x.Pdf")), QStringLiteral("PDF File(*.pdf)|*.pdf")},
      {TCU::FilterOfExt(QStringLiteral("x")), QString()},
      {TCU::QtFileFilter(QStringLiteral("Text|*.txt;*.log|All Files(*.*)|*.*")),
       QStringLiteral("Text (*.txt *.log);;All Files(*.*) (*)")},
      {QString(TCU::GetPathDrive(QStringLiteral("d:\\x"))), QStringLiteral("D")},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
  // A network path and a path of this system have no drive letter, which is reported as the null
  // character.
  EXPECT_EQ(TCU::GetPathDrive(QStringLiteral("\\\\srv\\share\\x")), QChar(0));
  EXPECT_EQ(TCU::GetPathDrive(QStringLiteral("/home/x")), QChar(0));
  // The wanted extension includes its dot and is compared without regard to letter case. A name
  // without an extension does not match an empty text either.
  EXPECT_TRUE(TCU::FileExtIs(QStringLiteral("a.PDF"), QStringLiteral(".pdf")));
  EXPECT_FALSE(TCU::FileExtIs(QStringLiteral("a.pdf"), QStringLiteral("pdf")));
  EXPECT_FALSE(TCU::FileExtIs(QStringLiteral("a"), QString()));
  // The last argument asks whether the path has to exist; without it only the form counts, so a
  // missing absolute path is valid and a relative one is not.
  EXPECT_TRUE(TCU::IsValidFullPath(QStringLiteral("/no/such/file"), false));
  EXPECT_FALSE(TCU::IsValidFullPath(QStringLiteral("/no/such/file"), true));
  EXPECT_FALSE(TCU::IsValidFullPath(QStringLiteral("relative/file"), false));
  EXPECT_FALSE(TCU::IsValidFullPath(QString(), false));
}

TEST_F(qvCommUtilsTest, UniqueNamesAndExistence) {
  // "%s" marks the place of the counter. The first try puts nothing there, the next ones " (1)", "
  // (2)" and so on, until the name is free.
  const QString pattern = p(QStringLiteral("a%s.txt"));
  EXPECT_EQ(TCU::GetUniqueFileName(pattern, false), p(QStringLiteral("a.txt")));
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("a.txt")));  // a folder does not count for files
  EXPECT_EQ(TCU::GetUniqueFileName(pattern, false), p(QStringLiteral("a.txt")));
  EXPECT_EQ(TCU::GetUniqueFileName(pattern, true), p(QStringLiteral("a (1).txt")));
  touch(p(QStringLiteral("b.txt")));
  touch(p(QStringLiteral("b (1).txt")));
  EXPECT_EQ(TCU::GetUniqueFileName(p(QStringLiteral("b%s.txt")), false), p(QStringLiteral("b (2).txt")));
  // The place is in the file's own name: a "%s" in a folder's name stays as it is.
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("50%s off")));
  touch(p(QStringLiteral("50%s off/c.txt")));
  EXPECT_EQ(TCU::GetUniqueFileName(p(QStringLiteral("50%s off/c%s.txt")), false), p(QStringLiteral("50%s off/c (1).txt")));
  // So does one in the part of the name before the program's place ("<typed name>%s.part").
  touch(p(QStringLiteral("50%s off/d%s.part")));
  // The last "%s" is the counter's place and the one before it is ordinary text. The first
  // candidate "d%s.part" exists, so the counter gives "d%s (1).part".
  EXPECT_EQ(TCU::GetUniqueFileName(p(QStringLiteral("50%s off/d%s%s.part")), false),
            p(QStringLiteral("50%s off/d%s (1).part")));

  // The variable works both ways: empty on entry it accepts a file or a folder and receives which
  // one was found, while a value on entry restricts the search to that kind.
  std::optional<bool> isFolder;
  EXPECT_TRUE(TCU::PathExists(p(QStringLiteral("a.txt")), isFolder));
  EXPECT_EQ(isFolder, std::optional<bool>(true));
  // Without the reset the value left by the last call would ask for a folder, and the file b.txt
  // would not be found.
  isFolder.reset();
  EXPECT_TRUE(TCU::PathExists(p(QStringLiteral("b.txt")), isFolder));
  EXPECT_EQ(isFolder, std::optional<bool>(false));
  EXPECT_FALSE(TCU::PathExists(p(QStringLiteral("a.txt")), isFolder));  // asked for a file
  isFolder.reset();
  EXPECT_FALSE(TCU::PathExists(p(QStringLiteral("none")), isFolder));
  EXPECT_FALSE(isFolder.has_value());
}

TEST(qvCommUtils, TemporaryFilesArePrivateAndCreatedExclusively) {
  const QString folder = TCU::TempFolder();
  struct stat st {};
  // lstat() looks at the entry itself, so a link standing in the folder's place would fail the
  // directory check even if it led to a proper folder.
  ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Exactly 0700, so neither the group nor other users can list or enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  QString guarded;
  {
    TqvGuard g;
    guarded = TCU::GetTempFile(QStringLiteral("page.htm"), &g);
    EXPECT_EQ(QFileInfo(guarded).absolutePath(), folder);
    // Only the extension of the given name is kept; the rest is a fixed prefix with one to eight
    // digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^tmp_zv\\d{1,8}\\.htm$")).match(QFileInfo(guarded).fileName()).hasMatch())
        << guarded.toStdString();
    EXPECT_TRUE(QFileInfo(guarded).isFile());
    const QString plain = TCU::GetTempFile(QString(), &g);
    EXPECT_TRUE(plain.endsWith(QStringLiteral(".tmp")));
  }
  // The guard owned the file, and the end of its block has removed it.
  EXPECT_FALSE(QFileInfo::exists(guarded));

  const QString base = QStringLiteral("report-") + unique();
  const QString first = TCU::GetExtTempFile(QStringLiteral("/some/where/") + base + QStringLiteral(".pdf"));
  // The folder part of the first name was dropped, so both calls want the same file. The first
  // already exists on disk, and the second gets the counter behind the "_zv" mark.
  const QString second = TCU::GetExtTempFile(base + QStringLiteral(".pdf"));
  EXPECT_EQ(first, folder + u'/' + base + QStringLiteral("_zv.pdf"));
  EXPECT_EQ(second, folder + u'/' + base + QStringLiteral("_zv (1).pdf"));
  const QString percent = TCU::GetExtTempFile(QStringLiteral("100%") + base + QStringLiteral(".txt"));
  EXPECT_EQ(percent, folder + QStringLiteral("/100%") + base + QStringLiteral("_zv.txt"));
  const QString adjusted = TCU::GetExtTempFile(QStringLiteral("a:b?") + base);
  EXPECT_EQ(adjusted, folder + QStringLiteral("/a_b_") + base + QStringLiteral("_zv"));
  const QString noName = TCU::GetExtTempFile();
  // The counter is optional in the pattern because a file with the plain name may already be in
  // the shared folder.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("/tmp_zv( \\(\\d+\\))?\\.tmp$")).match(noName).hasMatch());
  for (const QString& f : {first, second, percent, adjusted, noName}) {
    EXPECT_TRUE(QFileInfo(f).isFile());
    QFile::remove(f);
  }
}

// A name from stored data names its temporary file by its last element only: no folder
// of this system or of another, no hidden or parent-folder name.
TEST(qvCommUtils, StoredNamesAreReducedToAPlainBaseName) {
  const QString folder = TCU::TempFolder();
  // A backslash separates folders here too, although it is an ordinary character in names of this
  // system. Leading dots and blanks are cut, so " . .x5.bin" becomes "x5.bin". Where nothing is
  // left, as with "dir/..", the empty entry in temp stands for a made-up name.
  const struct {
    QString stored, base, temp;
  } cases[] = {
      {"../../x1.bin", "x1.bin", "x1_zv.bin"},
      {"..\\..\\x2.bin", "x2.bin", "x2_zv.bin"},
      {"C:\\Docs\\x3.doc", "x3.doc", "x3_zv.doc"},
      {".hidden4.bin", "hidden4.bin", "hidden4_zv.bin"},
      {" . .x5.bin", "x5.bin", "x5_zv.bin"},
      {"dir/..", "", ""},
      {"plain6.txt", "plain6.txt", "plain6_zv.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.toStdString());
    EXPECT_EQ(TCU::StoredBaseName(c.stored), c.base);
    const QString temp = TCU::GetExtTempFile(c.stored);
    EXPECT_EQ(QFileInfo(temp).absolutePath(), folder);
    if (!c.temp.isEmpty()) EXPECT_EQ(QFileInfo(temp).fileName(), c.temp);
    else EXPECT_TRUE(QFileInfo(temp).fileName().startsWith(QStringLiteral("tmp_zv")));
    QFile::remove(temp);
  }
}

// At the program's end the temporary files go, but one that another process still holds
// open is left; other files of the folder are not touched.
TEST(qvCommUtils, TemporaryFilesAreRemovedAtTheEndUnlessOpenElsewhere) {
  const QString folder = TCU::TempFolder();
  const QString made = TCU::GetExtTempFile(QStringLiteral("body.docx"));
  const QString plain = TCU::GetTempFile();
  const QString held = TCU::GetExtTempFile(QStringLiteral("held.bin"));
  const QString other = folder + QStringLiteral("/notes.txt");
  touch(other);
  QProcess holder;
  // The shell receives the path as $0 and opens it as descriptor 3. The second exec replaces the
  // shell with sleep, which inherits the descriptor, so killing this one process really closes the
  // file.
  holder.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec 3<\"$0\"; echo ready; exec sleep 30"), held});
  // The word "ready" comes after the file was opened; removing earlier could find it not yet held.
  ASSERT_TRUE(holder.waitForReadyRead(10000));
  // At least two, because the shared folder may contain temporary files from elsewhere.
  EXPECT_GE(TCU::RemoveTempFilesAtEnd(), 2);
  EXPECT_FALSE(QFileInfo::exists(made));
  EXPECT_FALSE(QFileInfo::exists(plain));
  EXPECT_TRUE(QFileInfo::exists(held));
  EXPECT_TRUE(QFileInfo::exists(other));
  holder.kill();
  holder.waitForFinished(5000);
  // With the holder gone, a second call takes the file that the first one left, so a skipped file
  // is not lost to later attempts.
  EXPECT_GE(TCU::RemoveTempFilesAtEnd(), 1);
  EXPECT_FALSE(QFileInfo::exists(held));
  QFile::remove(other);
}

// Only the names the program makes go: the lock, swap and link files another program
// keeps beside a file it received (their names contain "_zv" too) stay, as do folders.
TEST(qvCommUtils, OnlyTheProgramsOwnTemporaryNamesAreRemoved) {
  const QString folder = TCU::TempFolder();
  // The accepted forms are "tmp_zv" with digits, with or without an extension, and a name ending
  // in "_zv", perhaps with a counter, before its extension. A further "-wal" or "-journal" does
  // not take a name out of the first form.
  const QStringList own{
      QStringLiteral("tmp_zv123.docx"), QStringLiteral("tmp_zv9"), QStringLiteral("tmp_zv77.db-wal"),
      QStringLiteral("report_zv.docx"), QStringLiteral("report_zv (2).docx"), QStringLiteral("htaccess_zv"),
      QStringLiteral("Ken_V10.20_zv.qvz"),
      // a database copy onto one of those names cut short, with its journal
      QStringLiteral("tmp_zv124.zkb.tmp_zv9876"), QStringLiteral("tmp_zv124.zkb.tmp_zv9876-journal")};
  const QStringList foreign{QStringLiteral(".~lock.report_zv.docx#"), QStringLiteral(".report_zv.docx.swp"),
                            QStringLiteral("report_zv.docx.swp"), QStringLiteral("notes.txt")};
  for (const QString& n : own + foreign) touch(folder + u'/' + n);
  // A lock link of another program, pointing nowhere, and a folder of such a name.
  const QString link = folder + QStringLiteral("/.#report_zv.docx");
  ASSERT_EQ(::symlink("user@host.1234:1700000000", QFile::encodeName(link).constData()), 0);
  // This link has a name of the program's own form, so what keeps it is its being a link and not
  // its name.
  const QString linkOwnName = folder + QStringLiteral("/linked_zv.docx");
  ASSERT_EQ(::symlink("/etc/hostname", QFile::encodeName(linkOwnName).constData()), 0);
  ASSERT_TRUE(QDir().mkdir(folder + QStringLiteral("/sub_zv")));

  // The count is exact here, so a temporary file that another test leaves in the shared folder
  // would break this check.
  EXPECT_EQ(TCU::RemoveTempFilesAtEnd(), own.size());
  for (const QString& n : own) EXPECT_FALSE(QFileInfo::exists(folder + u'/' + n)) << n.toStdString();
  for (const QString& n : foreign) EXPECT_TRUE(QFileInfo::exists(folder + u'/' + n)) << n.toStdString();
  // Asking for existence would follow the link and report false, since its target does not exist;
  // isSymLink() looks at the entry itself.
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_TRUE(QFileInfo(linkOwnName).isSymLink());
  EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/sub_zv")).isDir());
  for (const QString& n : foreign) QFile::remove(folder + u'/' + n);
  QFile::remove(link);
  QFile::remove(linkOwnName);
  QDir().rmdir(folder + QStringLiteral("/sub_zv"));
}

TEST_F(qvCommUtilsTest, FileSizesAreSixtyFourBit) {
  const QString big = p(QStringLiteral("big.bin"));
  {
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 5 * 2^30 is 5368709120, more than 32 bits can hold; a size cut to 32 bits would read as
    // 1073741824.
    ASSERT_TRUE(f.resize(5LL << 30));  // sparse: no disk space is used
  }
  EXPECT_EQ(TCU::GetFileSize(big), 5LL << 30);
  try {
    TCU::GetFileSize(p(QStringLiteral("none")));
    FAIL() << "no failure";
  } catch (const EVerifyException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("The file or folder does not exist: ") + p(QStringLiteral("none")));
  }
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(big).constData(), &st), 0);
  // The reference number is the inode number, and 0 means that there is no such path.
  EXPECT_EQ(TCU::GetFileRefNo(big), std::uint64_t(st.st_ino));
  EXPECT_NE(TCU::GetFileRefNo(dir.path()), 0u);
  EXPECT_EQ(TCU::GetFileRefNo(p(QStringLiteral("none"))), 0u);
  EXPECT_TRUE(TCU::FileCanRead(big));
  EXPECT_FALSE(TCU::FileCanRead(dir.path()));
}

TEST(qvCommUtils, SizeDescriptions) {
  // The settings belong to the whole process. They are set to their defaults so that the
  // separators in the expected texts are known, and are put back at the end for the other tests.
  const TFormatSettings saved = FormatSettings();
  FormatSettings() = TFormatSettings();
  // The value is divided by 1024 for each unit: 1536000000 / 1073741824 is 1.43. 2047 KB is
  // already shown in megabytes, where 1.999 rounds to 2.00. Terabytes are the largest unit, so 5 *
  // 2^50 bytes become 5,120.00.
  const std::vector<std::pair<std::int64_t, QString>> cases = {
      {512, QStringLiteral("0.50KB")},
      {1048576, QStringLiteral("1.00MB")},
      {1536000000, QStringLiteral("1.43GB")},
      {1LL << 40, QStringLiteral("1.00TB")},
      {5LL << 50, QStringLiteral("5,120.00TB")},
      {2047LL * 1024, QStringLiteral("2.00MB")},
  };
  for (const auto& [size, text] : cases) EXPECT_EQ(TCU::GetSizeDesc(size), text) << size;
  FormatSettings() = saved;
}

TEST_F(qvCommUtilsTest, DeletionRefusesUnsafePathsAndNeverFollowsLinks) {
  RecordingPresenter boxes;
  // An empty path, a relative one, and forms of the root are refused; "/tmp/.." counts as the root
  // once it is resolved.
  for (const QString& bad : {QString(), QStringLiteral("relative"), QStringLiteral("/"), QStringLiteral("/tmp/.."),
                             QStringLiteral("//")})
    EXPECT_FALSE(TCU::DelFileOrFolder(bad, false, false)) << bad.toStdString();

  ASSERT_TRUE(QDir().mkpath(p(QStringLiteral("tree/sub"))));
  ASSERT_TRUE(QDir().mkpath(p(QStringLiteral("outside"))));
  touch(p(QStringLiteral("outside/keep.txt")));
  touch(p(QStringLiteral("tree/sub/x.txt")));
  ASSERT_TRUE(QFile::link(p(QStringLiteral("outside")), p(QStringLiteral("tree/link"))));

  // The answers are prepared before the call that will ask. The last argument of the call turns
  // the question on.
  boxes.answers.push_back(IDNO);
  EXPECT_FALSE(TCU::DelFileOrFolder(p(QStringLiteral("tree/")), false, true));
  EXPECT_TRUE(QFileInfo::exists(p(QStringLiteral("tree"))));
  // One box in all: the refused paths above were turned down without a question.
  EXPECT_EQ(boxes.boxes.size(), 1u);

  EXPECT_TRUE(TCU::DelFileOrFolder(p(QStringLiteral("tree/")), false, false));
  EXPECT_FALSE(QFileInfo::exists(p(QStringLiteral("tree"))));
  // The link inside the tree went with it, but the folder it led to and its content are still
  // there.
  EXPECT_TRUE(QFileInfo::exists(p(QStringLiteral("outside/keep.txt"))));

  // From here a request for the trash is only recorded, so keep.txt still exists afterwards and
  // can be deleted for real below.
  RecordingDesktop desktop;
  EXPECT_TRUE(TCU::DelFileOrFolder(p(QStringLiteral("outside/keep.txt")), true, false));
  EXPECT_EQ(desktop.calls, QStringList{QStringLiteral("trash ") + p(QStringLiteral("outside/keep.txt"))});
  EXPECT_FALSE(TCU::DelFileOrFolder(p(QStringLiteral("none")), true, false));

  EXPECT_TRUE(TCU::DeleteFile(p(QStringLiteral("outside/keep.txt"))));
  EXPECT_FALSE(TCU::DeleteFile(p(QStringLiteral("outside/keep.txt"))));
}

TEST(qvCommUtils, PathPrefixesCompareWholeComponentsAndLetterCase) {
  // A prefix has to end at a folder boundary, so "/data" does not contain "/data2". Both sides are
  // resolved first, which turns "/data/../etc" into "/etc". The root contains any absolute path
  // here, and an empty prefix contains nothing.
  const struct {
    const char* Prefix;
    const char* Path;
    bool Inside;
  } cases[] = {
      {"/data", "/data", true},         {"/data", "/data/x/y", true},  {"/data/", "/data/x", true},
      {"/data", "/data2", false},       {"/data", "/data-x/y", false}, {"/Data", "/data/x", false},
      {"/data/x", "/data", false},      {"/", "/etc", true},           {"", "/data", false},
      {"/data/../etc", "/etc/x", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TCU::IsPathPrefix(QString::fromLatin1(c.Prefix), QString::fromLatin1(c.Path)), c.Inside)
        << c.Prefix << " " << c.Path;
}

TEST_F(qvCommUtilsTest, RenameWithoutReplaceNeverOverwrites) {
  touch(p(QStringLiteral("a.txt")));
  touch(p(QStringLiteral("A.txt")));
  // The result is 0 or the system's error number. The two names differ only in case and are two
  // files here, so without permission to replace the rename has to stop and leave the source.
  EXPECT_EQ(TCU::RenamePath(p(QStringLiteral("a.txt")), p(QStringLiteral("A.txt")), false), EEXIST);
  EXPECT_TRUE(QFileInfo::exists(p(QStringLiteral("a.txt"))));
  EXPECT_EQ(TCU::RenamePath(p(QStringLiteral("a.txt")), p(QStringLiteral("b.txt")), false), 0);
  EXPECT_TRUE(QFileInfo::exists(p(QStringLiteral("b.txt"))));
  EXPECT_EQ(TCU::RenamePath(p(QStringLiteral("b.txt")), p(QStringLiteral("A.txt")), true), 0);
  EXPECT_FALSE(QFileInfo::exists(p(QStringLiteral("b.txt"))));
  EXPECT_EQ(TCU::RenamePath(p(QStringLiteral("none")), p(QStringLiteral("x")), false), ENOENT);
}

TEST_F(qvCommUtilsTest, CopyPathCopiesTreesWithLinksModesAndTimes) {
  ASSERT_TRUE(QDir().mkpath(p(QStringLiteral("src/sub"))));
  {
    QFile f(p(QStringLiteral("src/sub/run.sh")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
  }
  // 0750 is not a mode that a newly created file usually gets, so finding it on the copy shows
  // that it was carried over.
  ASSERT_EQ(::chmod(QFile::encodeName(p(QStringLiteral("src/sub/run.sh"))).constData(), 0750), 0);
  const QDateTime old = QDateTime::fromSecsSinceEpoch(1'000'000'000);
  {
    QFile f(p(QStringLiteral("src/sub/run.sh")));
    // Opened for reading and writing because WriteOnly alone would empty the file. The time is set
    // after the content was written, since writing sets a new one.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
  }
  ASSERT_TRUE(QFile::link(QStringLiteral("sub/run.sh"), p(QStringLiteral("src/link"))));
  // The target folder exists already with an older copy of the file: it is replaced.
  ASSERT_TRUE(QDir().mkpath(p(QStringLiteral("dst/sub"))));
  touch(p(QStringLiteral("dst/sub/run.sh")));
  TCU::CopyPath(p(QStringLiteral("src")), p(QStringLiteral("dst")));
  QFile copy(p(QStringLiteral("dst/sub/run.sh")));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), QByteArrayLiteral("#!/bin/sh\n"));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(copy.fileName()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(QFileInfo(copy.fileName()).lastModified(), old);
  // The link's text is relative and copied as it is, so the copy leads to the copied script and
  // not back into the source.
  EXPECT_EQ(QFileInfo(p(QStringLiteral("dst/link"))).symLinkTarget(), p(QStringLiteral("dst/sub/run.sh")));
  // A folder is never copied into its own tree.
  EXPECT_THROW(TCU::CopyPath(p(QStringLiteral("src")), p(QStringLiteral("src/sub/again"))), EqvException);
  EXPECT_FALSE(QFileInfo::exists(p(QStringLiteral("src/sub/again"))));
  // This path does not begin with the source's path, but the link leads into it. Comparing the
  // texts alone would miss that, and the copy would descend into its own output.
  ASSERT_TRUE(QFile::link(p(QStringLiteral("src/sub")), p(QStringLiteral("toSub"))));
  EXPECT_THROW(TCU::CopyPath(p(QStringLiteral("src")), p(QStringLiteral("toSub/again"))), EqvException);
  EXPECT_FALSE(QFileInfo::exists(p(QStringLiteral("src/sub/again"))));
}

TEST_F(qvCommUtilsTest, CopyPathGivesNewFoldersTheSourcesModeAndTimesAndKeepsNamesAsBytes) {
  // A private folder, a shared one inside it, and names that are no UTF-8 text.
  const QByteArray src = QFile::encodeName(p(QStringLiteral("src")));
  const QByteArray dst = QFile::encodeName(p(QStringLiteral("dst")));
  ASSERT_EQ(::mkdir(src.constData(), 0700), 0);
  // The byte 0xFF cannot occur in UTF-8, so a name that passes through QString would not come back
  // the same. The names are therefore built as bytes and used with system calls.
  ASSERT_EQ(::mkdir((src + "/sh\xff").constData(), 0755), 0);
  for (const QByteArray& name :
       {QByteArray("/x\xfe.txt"), QByteArray("/x\xff.txt"), QByteArray("/sh\xff/in.txt")}) {
    const int fd = ::open((src + name).constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Each file contains its own name. The two names ending in 0xFE and 0xFF would look alike
    // after decoding to text, and a mix-up would show in the content.
    ASSERT_EQ(::write(fd, name.constData(), std::size_t(name.size())), name.size());
    ::close(fd);
  }
  const struct timespec times[2] = {{1'000'000'000, 0}, {1'100'000'000, 0}};
  // The times come after the files because creating an entry changes the modification time of its
  // folder. The same order binds the copy, which has to stamp a folder after filling it. The
  // second element of the array is the modification time.
  ASSERT_EQ(::utimensat(AT_FDCWD, (src + "/sh\xff").constData(), times, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, src.constData(), times, 0), 0);
  // The returned list names the entries that were skipped, so an empty one means a complete copy.
  EXPECT_TRUE(TCU::CopyPath(p(QStringLiteral("src")), p(QStringLiteral("dst"))).isEmpty());
  for (const QByteArray& folder : {QByteArray(), QByteArray("/sh\xff")}) {
    struct stat from {
    }, to{};
    ASSERT_EQ(::stat((src + folder).constData(), &from), 0);
    ASSERT_EQ(::stat((dst + folder).constData(), &to), 0) << folder.toStdString();
    // Compared with the source's actual mode rather than with 0755, because the process's umask
    // may have removed bits when the folder was made.
    EXPECT_EQ(to.st_mode & 07777, from.st_mode & 07777) << folder.toStdString();
    EXPECT_EQ(to.st_mtim.tv_sec, 1'100'000'000) << folder.toStdString();
  }
  for (const QByteArray& name :
       {QByteArray("/x\xfe.txt"), QByteArray("/x\xff.txt"), QByteArray("/sh\xff/in.txt")}) {
    QFile f;
    const int fd = ::open((dst + name).constData(), O_RDONLY);
    ASSERT_GE(fd, 0) << name.toStdString();
    // The file is opened by descriptor, as its name cannot be given to QFile as text;
    // AutoCloseHandle makes QFile close the descriptor.
    ASSERT_TRUE(f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    EXPECT_EQ(f.readAll(), name);
  }
}

TEST_F(qvCommUtilsTest, CopyPathReplacesLinksInTheWayAndNeverWritesThroughThem) {
  auto write = [](const QString& APath, const QByteArray& AData) {
    QFile f(APath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << APath.toStdString();
    f.write(AData);
  };
  auto read = [](const QString& APath) {
    QFile f(APath);
    // A file that cannot be opened gives a marker, so a missing file is not mistaken for an empty
    // one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArrayLiteral("<none>");
  };
  auto isLink = [](const QString& APath) {
    struct stat st {};
    return ::lstat(QFile::encodeName(APath).constData(), &st) == 0 && S_ISLNK(st.st_mode);
  };
  ASSERT_TRUE(QDir().mkpath(p(QStringLiteral("src/tree/sub"))));
  ASSERT_TRUE(QDir().mkpath(p(QStringLiteral("dst/tree"))));
  ASSERT_TRUE(QDir().mkpath(p(QStringLiteral("outside"))));
  write(p(QStringLiteral("src/f.txt")), "new");
  write(p(QStringLiteral("src/tree/sub/x.txt")), "x");
  write(p(QStringLiteral("outside.txt")), "keep");
  // A live link, a link that leads nowhere (the file would appear outside), and a link
  // to a folder where a folder is copied.
  ASSERT_TRUE(QFile::link(p(QStringLiteral("outside.txt")), p(QStringLiteral("dst/live.txt"))));
  // Writing through this link would create outside/new.txt, which the check for an empty outside
  // folder would reveal.
  ASSERT_TRUE(QFile::link(p(QStringLiteral("outside/new.txt")), p(QStringLiteral("dst/dangling.txt"))));
  ASSERT_TRUE(QFile::link(p(QStringLiteral("outside")), p(QStringLiteral("dst/tree/sub"))));
  for (const char* name : {"dst/live.txt", "dst/dangling.txt"}) {
    const QString target = p(QString::fromLatin1(name));
    EXPECT_TRUE(TCU::CopyPath(p(QStringLiteral("src/f.txt")), target).isEmpty());
    // The target must have become a file of its own; reading the right content is not enough, as
    // that would also work through a link.
    EXPECT_FALSE(isLink(target)) << name;
    EXPECT_EQ(read(target), "new") << name;
  }
  TCU::CopyPath(p(QStringLiteral("src/tree")), p(QStringLiteral("dst/tree")));
  // The link to a folder was replaced by a real folder, so x.txt landed under dst and not in the
  // folder outside.
  EXPECT_FALSE(isLink(p(QStringLiteral("dst/tree/sub"))));
  EXPECT_EQ(read(p(QStringLiteral("dst/tree/sub/x.txt"))), "x");
  EXPECT_EQ(read(p(QStringLiteral("outside.txt"))), "keep");
  EXPECT_TRUE(QDir(p(QStringLiteral("outside"))).isEmpty());
  // No temporary entry is left beside the copies.
  EXPECT_EQ(QDir(p(QStringLiteral("dst"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            (QStringList{QStringLiteral("dangling.txt"), QStringLiteral("live.txt"), QStringLiteral("tree")}));
}

TEST_F(qvCommUtilsTest, CopyPathPutsALinkInPlaceWithoutRemovingTheOldEntryFirst) {
  ASSERT_TRUE(QDir().mkpath(p(QStringLiteral("dst"))));
  touch(p(QStringLiteral("dst/link")));
  ASSERT_TRUE(QFile::link(QStringLiteral("elsewhere"), p(QStringLiteral("src"))));
  // The name must never be missing: a watch on the folder sees no deletion of it.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The watch starts after the old file was made and before the copy. Only deletions are watched:
  // a rename over an existing name is not reported as one, but a removal followed by a new link
  // is.
  ASSERT_GE(::inotify_add_watch(fd, QFile::encodeName(p(QStringLiteral("dst"))).constData(), IN_DELETE), 0);
  TCU::CopyPath(p(QStringLiteral("src")), p(QStringLiteral("dst/link")));
  alignas(inotify_event) char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  // The descriptor does not block, so a read without a waiting event fails at once; a positive
  // count would mean that the old name had been removed.
  EXPECT_LT(n, 0) << "an entry of the folder was deleted";
  EXPECT_EQ(QFileInfo(p(QStringLiteral("dst/link"))).symLinkTarget(), p(QStringLiteral("dst/elsewhere")));
}

TEST_F(qvCommUtilsTest, CopyPathReportsThePipesItSkipped) {
  ASSERT_TRUE(QDir().mkpath(p(QStringLiteral("src/sub"))));
  touch(p(QStringLiteral("src/sub/x.txt")));
  // Opening a pipe for reading waits for a writer, so a copy that treated it as a file could hang.
  // It is to be left out and its source path reported, while the file beside it is copied.
  ASSERT_EQ(::mkfifo(QFile::encodeName(p(QStringLiteral("src/sub/pipe"))).constData(), 0600), 0);
  EXPECT_EQ(TCU::CopyPath(p(QStringLiteral("src")), p(QStringLiteral("dst"))),
            QStringList{p(QStringLiteral("src/sub/pipe"))});
  EXPECT_TRUE(QFileInfo::exists(p(QStringLiteral("dst/sub/x.txt"))));
  EXPECT_FALSE(QFileInfo::exists(p(QStringLiteral("dst/sub/pipe"))));
}

TEST_F(qvCommUtilsTest, CopyPathSkipsALinkOverTheFileItLeadsTo) {
  ASSERT_TRUE(QDir().mkpath(p(QStringLiteral("src"))));
  ASSERT_TRUE(QDir().mkpath(p(QStringLiteral("dst"))));
  {
    QFile f(p(QStringLiteral("dst/f.txt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep");
  }
  ASSERT_TRUE(QFile::link(p(QStringLiteral("dst/f.txt")), p(QStringLiteral("src/f.txt"))));
  // The link alone and the folder holding it: a link to itself would take the content.
  for (const char* from : {"src/f.txt", "src"}) {
    // Cutting the first three characters replaces "src" with "dst": "src/f.txt" becomes
    // "dst/f.txt", and "src" alone becomes "dst".
    const QString to = p(QStringLiteral("dst") + QString::fromLatin1(from).mid(3));
    EXPECT_EQ(TCU::CopyPath(p(QString::fromLatin1(from)), to), QStringList{p(QStringLiteral("src/f.txt"))}) << from;
    QFile f(p(QStringLiteral("dst/f.txt")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << from;
    EXPECT_EQ(f.readAll(), "keep") << from;
  }
}

// A folder that cannot be read is no empty folder: the copy raises (a move then keeps its
// source). Root reads every folder, so the copy runs as an ordinary user.
TEST_F(qvCommUtilsTest, CopyPathRaisesOnAnUnreadableFolder) {
  const QString src = p(QStringLiteral("src")), dst = p(QStringLiteral("dst"));
  ASSERT_TRUE(QDir().mkpath(src + QStringLiteral("/locked")));
  touch(src + QStringLiteral("/a.txt"));
  touch(src + QStringLiteral("/locked/x.txt"));
  tlUnprivileged::OpenForChild(dir.path());
  const QByteArray locked = QFile::encodeName(src + QStringLiteral("/locked"));
  // The mode is taken away only after the file inside was made, because nothing can be created in
  // the folder afterwards.
  ASSERT_EQ(::chmod(locked.constData(), 0), 0);
  QString out;
  // Runs the test below by name in a process of its own. The paths travel in the environment, and
  // the child's result comes back as its exit code.
  const int rc = tlUnprivileged::RunChild(QStringLiteral("qvCommUtilsUnreadable.Child"), dir.path(),
                                          {QStringLiteral("TL_COPY_SRC=") + src, QStringLiteral("TL_COPY_DST=") + dst},
                                          out);
  ::chmod(locked.constData(), 0700);
  EXPECT_EQ(rc, 0) << out.toStdString();
  // The copy has no rollback: a.txt arrived before the error. The unreadable folder, however, must
  // not appear as an empty one that looks like a complete copy.
  EXPECT_TRUE(QFileInfo::exists(dst + QStringLiteral("/a.txt")));
  EXPECT_FALSE(QFileInfo::exists(dst + QStringLiteral("/locked")));
}

TEST(qvCommUtilsUnreadable, Child) {
  // In an ordinary run there is no parent that set up the paths, so the test skips itself rather
  // than fail.
  if (!tlUnprivileged::EnterChild()) GTEST_SKIP() << "run by CopyPathRaisesOnAnUnreadableFolder";
  EXPECT_THROW(TCU::CopyPath(qEnvironmentVariable("TL_COPY_SRC"), qEnvironmentVariable("TL_COPY_DST")), EOSError);
}

TEST_F(qvCommUtilsTest, StoredDataStartsAProgramOnlyWhenTheUserConfirms) {
  // What the desktop would run: by mode, by content, by type.
  const auto make = [&](const char* AName, const QByteArray& AContent, bool AExec) {
    const QString f = p(QString::fromLatin1(AName));
    QFile file(f);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(AContent);
    file.close();
    if (AExec) file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return f;
  };
  struct Case {
    QString path;
    bool launchable;
  };
  // A file counts as a program by its first bytes (ELF, "#!", "MZ"), by its execute permission or
  // by its extension in any letter case; one sign is enough. The ELF literal is split in two
  // because E is a hex digit and would otherwise be read as part of the escape. The order matters:
  // the script is taken by its index below.
  const Case cases[] = {
      {make("tool", QByteArray("\x7F" "ELF\x02\x01", 6), false), true},
      {make("script", "#!/bin/sh\necho hi\n", false), true},
      {make("prog.dat", "MZ\x90\x00", false), true},
      {make("marked.txt", "plain", true), true},
      {make("x.desktop", "[Desktop Entry]\n", false), true},
      {make("setup.EXE", "", false), true},
      {make("Run.Bat", "", false), true},
      {make("pkg.msi", "", false), true},
      {make("app.jar", "PK", false), true},
      {make("go.py", "print(1)", false), true},
      {make("doc.pdf", "%PDF-1.4", false), false},
      {make("plain.txt", "just text", false), false},
  };
  for (const Case& c : cases) EXPECT_EQ(qvDesktopSvc::IsLaunchable(c.path), c.launchable) << c.path.toStdString();
  // Folders normally have execute bits too, so the permission may count only for files.
  EXPECT_FALSE(qvDesktopSvc::IsLaunchable(dir.path()));

  RecordingDesktop desktop;
  RecordingPresenter boxes;
  const QString script = cases[1].path;
  const QString args = QStringLiteral("--flag \"x y\"");
  boxes.answers = {IDNO};
  TCU::ShellExecPath(script, args);
  EXPECT_TRUE(desktop.calls.isEmpty());  // declined: nothing starts
  ASSERT_EQ(boxes.boxes.size(), 1u);
  // The question begins with the full path, so the user sees what would be started.
  EXPECT_TRUE(boxes.boxes[0].text.startsWith(script)) << boxes.boxes[0].text.toStdString();
  boxes.answers = {IDYES};
  TCU::ShellExecPath(script, args);
  // The parameter text was split into words with the quotes grouping "x y"; the recorder shows
  // each parameter in its own brackets.
  EXPECT_EQ(desktop.calls, QStringList{QStringLiteral("start ") + script + QStringLiteral(" [--flag][x y]")});
  // A program the user configured in the options starts without a question.
  desktop.calls.clear();
  TCU::ShellExecPath(script, args, true, true, TCU::TExecOrigin::eoUserOptions);
  EXPECT_EQ(desktop.calls, QStringList{QStringLiteral("start ") + script + QStringLiteral(" [--flag][x y]")});
  // Still two, one for each of the two calls that asked; the call with the user-options origin
  // added none.
  EXPECT_EQ(boxes.boxes.size(), 2u);
}

TEST_F(qvCommUtilsTest, AddFileListTakesOnlyMatchingFilesUpToTheLimit) {
  for (const char* n : {"a.txt", "b.txt", "c.txt", "d.log"}) touch(p(QString::fromLatin1(n)));
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("e.txt")));
  QStringList list{QStringLiteral("kept")};
  // The files are appended, so the list ends at 1 + 3 entries. The folder e.txt matches the
  // pattern but does not count.
  EXPECT_EQ(TCU::AddFileList(list, dir.path(), QStringLiteral("*.txt"), 10), 3);
  EXPECT_EQ(list.size(), 4);
  EXPECT_TRUE(list.contains(p(QStringLiteral("b.txt"))));
  QStringList two;
  EXPECT_EQ(TCU::AddFileList(two, dir.path(), QStringLiteral("*.txt"), 2), 2);
}

TEST_F(qvCommUtilsTest, ShellActionsGoThroughTheDesktopServices) {
  RecordingDesktop desktop;
  RecordingPresenter boxes;
  const QString file = p(QStringLiteral("doc.pdf"));
  touch(file);
  TCU::ShellExecPath(file);
  TCU::ShellExecPath(file, QStringLiteral("\"a b\" $HOME;c"));  // a document takes no parameters
  TCU::ShellExecPath(dir.path());
  TCU::ShellExecPath(file, QString(), false);
  // With this origin even a document is started together with its parameters. "$HOME;c" arrives
  // unchanged as one parameter, so no shell has interpreted it.
  TCU::ShellExecPath(file, QStringLiteral("\"a b\" $HOME;c"), true, true, TCU::TExecOrigin::eoUserOptions);
  EXPECT_EQ(desktop.calls, (QStringList{QStringLiteral("open ") + file, QStringLiteral("open ") + file,
                                        QStringLiteral("show ") + dir.path(), QStringLiteral("show ") + file,
                                        QStringLiteral("start ") + file + QStringLiteral(" [a b][$HOME;c]")}));
  desktop.calls.clear();

  // A failure without an error code stands for a missing association and raises EVerifyException.
  // Once the desktop gives a code and a text, that text has to arrive as an EqvException of
  // another class.
  desktop.succeed = false;
  EXPECT_THROW(TCU::ShellExecPath(file), EVerifyException);  // no program associated
  desktop.failure = {EACCES, QStringLiteral("refused")};
  try {
    TCU::ShellExecPath(file);
    FAIL() << "no failure";
  } catch (const EVerifyException&) {
    FAIL() << "wrong class";
  } catch (const EqvException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("refused"));
  }
  EXPECT_NO_THROW(TCU::ShellExecPath(file, QString(), true, false /*raiseOnError*/));
  desktop.succeed = true;

  desktop.calls.clear();
  TCU::TryShowFileInfo(file);
  EXPECT_EQ(desktop.calls, QStringList{QStringLiteral("properties ") + file});
  // A path of blanks counts as no path and gives the beep exception, while a path that does not
  // exist gives a message.
  EXPECT_THROW(TCU::TryShowFileInfo(QStringLiteral("  ")), EBeepException);
  EXPECT_THROW(TCU::TryShowFileInfo(p(QStringLiteral("none"))), EVerifyException);
  EXPECT_TRUE(TCU::TryOpenURL(QStringLiteral("https://example.org/a?b=c")));
  EXPECT_THROW(TCU::TryOpenURL(QString()), EBeepException);

  desktop.chosen = QStringLiteral("/x/y.txt");
  QString chosen = QStringLiteral("old");
  EXPECT_TRUE(TCU::SelSingleFile(chosen, QStringLiteral("Text|*.txt"), QStringLiteral("/start"), QStringLiteral("n")));
  EXPECT_EQ(chosen, QStringLiteral("/x/y.txt"));
  // The recorded filter is already in Qt's form, and an entry for all files was added to the
  // single one given.
  EXPECT_EQ(desktop.calls.last(), QStringLiteral("selectfile Text (*.txt);;All Files(*.*) (*)|/start|n"));
  desktop.chosen.clear();
  EXPECT_FALSE(TCU::SelectFolder(chosen, QStringLiteral("/s"), QStringLiteral("Pick"), true, QStringLiteral("Go")));
  // A cancelled choice clears the variable, so a caller cannot go on with its old value after
  // false.
  EXPECT_TRUE(chosen.isEmpty());
  EXPECT_EQ(desktop.calls.last(), QStringLiteral("selectfolder /s|Pick|files|Go"));
}

TEST(qvCommUtils, MailAddressAndSubjectCannotAddHeaders) {
  RecordingDesktop desktop;
  RecordingPresenter boxes;
  const QString subject = QStringLiteral("Hi & bye\r\nBcc: spy@x.org");
  TCU::TrySendEmail(subject, QStringLiteral("a?cc=spy@x.org"));
  ASSERT_EQ(desktop.calls.size(), 1);
  // The first four characters are the recorder's own word in front of the address.
  const QString url = desktop.calls[0].mid(4);
  EXPECT_TRUE(url.startsWith(QStringLiteral("mailto:a%3Fcc%3Dspy@x.org?subject="))) << url.toStdString();
  // A single question mark shows that the one in the mail address was encoded as %3F, so its "cc"
  // cannot begin a query of its own.
  EXPECT_EQ(url.count(u'?'), 1);
  EXPECT_FALSE(url.contains(u'&') || url.contains(u'\r') || url.contains(u'\n'));
  // Decoding gives back the whole subject with its line break, so the characters were encoded and
  // not dropped.
  EXPECT_EQ(QUrlQuery(QUrl(url)).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), subject);

  try {
    TCU::TrySendEmail(subject, QStringLiteral("not an address"));
    FAIL() << "no failure";
  } catch (const EVerifyException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Emai address is invalid"));
  }
  EXPECT_THROW(TCU::TrySendEmail(subject, QString()), EBeepException);
  desktop.succeed = false;
  EXPECT_NO_THROW(TCU::TrySendEmail(subject, QStringLiteral("me@example.org")));
  // A mail program that does not start leads to a warning beep instead of an exception.
  EXPECT_EQ(boxes.beeps, std::vector<unsigned>{MB_ICONWARNING});
}

TEST_F(qvCommUtilsTest, MachineGuidIsDerivedStoredOrCreatedButNeverTheSystemId) {
  const QString settings = p(QStringLiteral("MachineId.ini"));
  const QString idFile = p(QStringLiteral("machine-id"));
  {
    QFile f(idFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("0123456789abcdef0123456789abcdef\n");
  }
  const TGuid derived = TCU::GetMachineGuid(settings, idFile);
  EXPECT_FALSE(derived.isNull());
  // Asking again gives the same value although nothing was stored, so it is computed from the id
  // file each time.
  EXPECT_EQ(TCU::GetMachineGuid(settings, idFile), derived);
  EXPECT_NE(derived.toString(QUuid::Id128), QStringLiteral("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(QFileInfo::exists(settings));  // nothing written

  {
    QFile f(settings);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[General]\nQuorvMachineGuid=not a guid\n");
  }
  EXPECT_EQ(TCU::GetMachineGuid(settings, idFile), derived);  // unusable override: logged, skipped

  {
    QFile f(settings);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[General]\nQuorvMachineGuid=6B29FC40-CA47-1067-B31D-00DD010662DA\n");
  }
  // A readable value in the settings goes before the one derived from the id file, and it is
  // accepted without braces.
  EXPECT_EQ(TCU::GetMachineGuid(settings, idFile), qvTypes::Create(QStringLiteral("{6B29FC40-CA47-1067-B31D-00DD010662DA}")));

  const QString fresh = p(QStringLiteral("fresh.ini"));
  const TGuid created = TCU::GetMachineGuid(fresh, p(QStringLiteral("no-machine-id")));
  EXPECT_FALSE(created.isNull());
  // With neither a setting nor an id file the value is made up; the second call can only match
  // because the first one stored it in the settings.
  EXPECT_EQ(TCU::GetMachineGuid(fresh, p(QStringLiteral("no-machine-id"))), created);
}

TEST_F(qvCommUtilsTest, VolumeFactsComeFromTheVolumeLayer) {
  FakeVolumes volumes;
  ASSERT_TRUE(QDir().mkpath(p(QStringLiteral("inner/deep"))));
  // The top bit of this number is set, so the signed result below is negative, -2147439667, with
  // the same 32 bits.
  volumes.Add(dir.path(), u'D', 0x8000ABCDu);
  volumes.Add(p(QStringLiteral("inner")), u'E', 42u);
  EXPECT_EQ(TCU::GetVolumeSerialNumber(u'd'), std::int32_t(0x8000ABCDu));
  EXPECT_EQ(TCU::GetVolumeSerialNumber(u'E'), 42);
  // An unknown letter raises when its serial number is asked for, but the question about the
  // journal just answers false.
  EXPECT_THROW(TCU::GetVolumeSerialNumber(u'Q'), EConvertError);
  EXPECT_TRUE(TCU::IsJournalSupport(u'D'));
  EXPECT_FALSE(TCU::IsJournalSupport(u'Q'));
  TVolumeInfo v;
  ASSERT_TRUE(qvVolume::VolumeOfPath(p(QStringLiteral("inner/deep/file.txt")), v));
  EXPECT_EQ(v.Letter, QChar(u'E'));  // the longest mount prefix wins
  // "innerx" begins with the same letters as the mount "inner" but lies beside it, so the volume
  // of the outer folder is found.
  ASSERT_TRUE(qvVolume::VolumeOfPath(p(QStringLiteral("innerx")), v));
  EXPECT_EQ(v.Letter, QChar(u'D'));
  EXPECT_FALSE(qvVolume::VolumeOfPath(QStringLiteral("/proc/self"), v));
}

TEST_F(qvCommUtilsTest, ThrottleAndTerminationPoll) {
  // A positive stamp is a request. The first poll at 1000 turns it into -1000, the negated start
  // time; at 1099 only 99 have passed, at 1100 the wait of 100 is over and the stamp becomes 0.
  // Zero means that nothing is pending, however late it is.
  std::int64_t stamp = 1;
  EXPECT_FALSE(TCU::NeedToDo(stamp, 0, 1000));
  EXPECT_EQ(stamp, -1000);
  EXPECT_FALSE(TCU::NeedToDo(stamp, 0, 1099));
  EXPECT_TRUE(TCU::NeedToDo(stamp, 0, 1100));
  EXPECT_EQ(stamp, 0);
  EXPECT_FALSE(TCU::NeedToDo(stamp, 0, 5000));
  EXPECT_GT(TCU::TickCount64(), 0);

  TTermCheck tc;
  // The exit code is looked at on each 50th call only, so 49 polls answer false although the exit
  // is already set, and the 50th reports it.
  tc.SetAll(50);
  qvSmpSglt::SetExitCode(qvSmpSglt::ecForceExit);
  for (int i = 1; i < 50; ++i) ASSERT_FALSE(tc.CheckTerminated()) << i;
  EXPECT_TRUE(tc.CheckTerminated());
  EXPECT_TRUE(tc.Terminated);
  EXPECT_EQ(tc.Counter, 50);
  // The forced exit is still set: a wait of 0 answers true and a longer one false.
  EXPECT_TRUE(TCU::Delay(0, true));
  EXPECT_FALSE(TCU::Delay(1, true));
  tc.SetAll(0);
  // An interval of 0 is refused with an exception and does not mean a check on each call.
  EXPECT_THROW(tc.CheckTerminated(), EVerifyException);
}

TEST(qvCommUtils, ValueHelpers) {
  std::uint32_t w = 0xFFFFFFFFu;
  // Works on four bits starting at bit 4. Clearing them gives 0xFFFFFF0F; of the value 0x1A only
  // the low four bits, 0xA, are then written, giving 0xFFFFFFAF, and the neighbouring bits stay.
  TCU::SetBinBits(w, 4, 4, 0);
  EXPECT_EQ(w, 0xFFFFFF0Fu);
  TCU::SetBinBits(w, 4, 4, 0x1A);  // only the low count bits of the value
  EXPECT_EQ(w, 0xFFFFFFAFu);
  EXPECT_EQ(TCU::GetBinMask(4, 4, true), 0xF0u);
  EXPECT_EQ(TCU::GetBinMask(4, 4, false), 0xFFFFFF0Fu);
  // The full width is a case of its own, because shifting a 32-bit value by 32 is undefined in
  // C++.
  EXPECT_EQ(TCU::GetBinMask(0, 32, true), 0xFFFFFFFFu);

  std::int32_t a = 1, b = 2;
  TCU::SwapVals(a, b);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(TCU::Inc2(a, 5), 7);

  const TVarRecs items = {1, QStringLiteral("two"), 3};
  // The callback ends the loop through its last parameter, and the result is the index of the item
  // where it stopped; -1 means that the loop ran to its end.
  EXPECT_EQ(TCU::ForEach(items, nullptr, [](const TVarRec& e, void*, bool& stop) { stop = e.VText == QStringLiteral("two"); }), 1);
  int seen = 0;
  EXPECT_EQ(TCU::ForEach(items, &seen, [](const TVarRec&, void* d, bool&) { ++*static_cast<int*>(d); }), -1);
  EXPECT_EQ(seen, 3);

  QFont f;
  // 0x1A is 16 + 8 + 2. The 16 has no style and is dropped, so the way back gives 8 + 2 = 10.
  TCU::IntToFontStyles(0x1A, f);  // italic and strike-out; bit 4 is ignored
  EXPECT_FALSE(f.bold());
  EXPECT_TRUE(f.italic());
  EXPECT_TRUE(f.strikeOut());
  EXPECT_EQ(TCU::FontStylesToInt(f), 10);
}

TEST(qvCommUtils, CaptionsAndHints) {
  QLabel label;
  QPushButton button;
  QLabel buddy;
  QObject plain;
  // The list alternates an object and its text. The flag chooses between the caption (true) and
  // the tooltip (false).
  TCU::SetCompCapHint({&label, QStringLiteral("Caption"), &button, QStringLiteral("Press")}, true);
  EXPECT_EQ(label.text(), QStringLiteral("Caption"));
  EXPECT_EQ(button.text(), QStringLiteral("Press"));
  TCU::SetCompCapHint(&button, QStringLiteral("Hint"), false);
  EXPECT_EQ(button.toolTip(), QStringLiteral("Hint"));
  // An object without a caption of its own can name a label in this property, and the text goes
  // there. The variant has to hold exactly a QObject pointer, hence the explicit type.
  plain.setProperty("ControlLabel", QVariant::fromValue<QObject*>(&buddy));
  TCU::SetCompCapHint(&plain, QStringLiteral("Via label"), true);
  EXPECT_EQ(buddy.text(), QStringLiteral("Via label"));
  QObject bare;
  try {
    TCU::SetCompCapHint(&bare, QStringLiteral("x"), true);
    FAIL() << "no failure";
  } catch (const EqvException& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("SetCompCapHint(QObject)"))) << e.Message().toStdString();
  }
}

// The child of the durability check below: a folder copied, and a file copied over
// another one, traced.
TEST_F(qvCommUtilsTest, TracedCopies) {
  if (!TracedChild()) GTEST_SKIP() << "run by the durability check";
  qputenv("TL_TRACE_ROOT", QFile::encodeName(dir.path()));
  ASSERT_TRUE(QDir().mkpath(p(QStringLiteral("src/sub"))));
  ASSERT_TRUE(QDir().mkpath(p(QStringLiteral("out"))));
  for (const char* f : {"src/a.txt", "src/sub/b.txt", "out/over.txt"}) {
    QFile file(p(QString::fromLatin1(f)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(f);
  }
  // Armed after the folders and files were prepared, so the trace is about the two copies and not
  // about the preparation.
  TTraceArm arm;
  TCU::CopyPath(p(QStringLiteral("src")), p(QStringLiteral("out/copy")));
  TCU::CopyFileOver(p(QStringLiteral("src/a.txt")), p(QStringLiteral("out/over.txt")));
}

TEST(qvCommUtilsDurability, ACopyIsOnTheDiskWithItsNamesWhenItReturns) {
  const TTracedRun run = RunTraced(QStringLiteral("qvCommUtilsTest.TracedCopies"), {});
  ASSERT_TRUE(run.Finished) << run.Output.toStdString();
  // An empty trace would have no violations either, so the check below means something only if
  // events were recorded.
  ASSERT_FALSE(run.Events.empty());
  // The violations are joined into one text and compared with an empty one, so a failure prints
  // what was wrong together with the trace.
  EXPECT_EQ(DurabilityViolations(run.Events).join(u'\n').toStdString(), "") << TraceText(run.Events);
}
