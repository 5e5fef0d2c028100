// File kinds: tags, names with versions and their parsing, kind relations, default folders.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "TestUtil.h"
#include "base/qvAppDir.h"
#include "base/qvVariant.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "tlDocbaseTemplate.h"
#include "tlFileHelper.h"

using H = TTLFileTypeHelper;

TEST(FileHelper, ValueOfTags) {
  // Tags match in any letter case. "dum" is unknown here although ParseFileName gives kfDummy1 for
  // "x.dum", so a tag lookup and a file name can differ for the same letters.
  const std::pair<const char*, TTLFileType> cases[] = {
      {"zkp", kfKFullPkg}, {"xyz", kfUnknown}, {"UNK", kfUnknown}, {"dum", kfUnknown}, {"DUM", kfUnknown},
      {"Exe", kfTessal},   {"bat", kfExitCmd}, {"app", kfAppData}, {"", kfUnknown},    {"FIB", kfFIBase},
  };
  for (const auto& [tag, kind] : cases) EXPECT_EQ(H::ValueOf(QString::fromLatin1(tag)), kind) << tag;
}

TEST(FileHelper, ParseFileNameCases) {
  // Versions are whole numbers of hundredths: V10.22 is 1022 and V2.00 is 200.
  struct TCase {
    QString Name;
    TTLFileType Kind;
    const char* Base;
    int Ver, BaseVer;
  };
  // In the first case the folder is dropped, the upper-case extension is accepted, and 10.22 and
  // 10.20 become 1022 and 1020. An unreadable version such as "Vx" or "(V)" gives 0 and keeps the
  // kind, but a missing "(V" in a .kpp name, or a bare Notes.nbk, makes the whole name unknown.
  const TCase cases[] = {
      {"/rel/Notes_V10.22(V10.20).KPP", kfKDiffPkg, "Notes", 1022, 1020},
      {H::FileName(kfNBackup, "Notes"), kfNBackup, "Notes", 0, 0},
      {"Notes.nbk", kfUnknown, "", 0, 0},
      {"My_Vault_V2.00.zkp", kfKFullPkg, "My_Vault", 200, 0},
      {"Notes_Vx.zkp", kfKFullPkg, "Notes", 0, 0},
      {"Notes_V10.22(V).kpp", kfKDiffPkg, "Notes", 1022, 0},
      {"Notes_V10.22.kpp", kfUnknown, "", 0, 0},  // no "(V"
      {"/data/a.b.znb", kfNoteBase, "a.b", 0, 0},
      {"Notes.txt", kfUnknown, "", 0, 0},
      {"Notes", kfUnknown, "", 0, 0},
      {"x.dum", kfDummy1, "x", 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name.toStdString());
    // Preset so that a rejected name is seen to clear the base and not just leave it alone.
    QString base = QStringLiteral("stale");
    int ver = 0, baseVer = 0;
    EXPECT_EQ(H::ParseFileName(c.Name, base, ver, baseVer), c.Kind);
    EXPECT_EQ(base, QString::fromUtf8(c.Base));
    EXPECT_EQ(ver, c.Ver);
    EXPECT_EQ(baseVer, c.BaseVer);
  }
}

TEST(FileHelper, NamesRoundTripForEveryKind) {
  // kfComRes is left out because its file name is fixed and ignores the base, so the base could
  // not be read back.
  const TTLFileType kinds[] = {kfNoteBase, kfNBackup, kfKenBase, kfKBackup, kfKFullPkg, kfKDiffPkg,
                               kfExtStg,   kfLang,    kfTessal,  kfExitCmd, kfAppData,  kfFIBase};
  // These bases contain the marks that names are built with, "_V", "@" and "(V", as well as format
  // specifiers, so the parser must split at the mark FileName added and not at the first one it
  // meets.
  const QString bases[] = {"Notes", "My_Vault_V2", "a@b", "x(V1)", "名字 mit Leer", "%s%d.1"};
  const int vers[] = {0, 5, 1020, 99999};
  // 12 kinds, 6 bases and 4 by 4 versions make 1152 names.
  for (TTLFileType k : kinds)
    for (const QString& b : bases)
      for (int v : vers)
        for (int w : vers) {
          const QString name = H::FileName(k, b, v, w);
          SCOPED_TRACE(name.toStdString());
          QString base;
          int pv = 0, pw = 0;
          ASSERT_EQ(H::ParseFileName(name, base, pv, pw), k);
          EXPECT_EQ(base, b);
          // A version passed for another kind is not written into the name, so it reads back as 0.
          // Only a difference package also carries the version it is based on.
          EXPECT_EQ(pv, k == kfKFullPkg || k == kfKDiffPkg ? v : 0);
          EXPECT_EQ(pw, k == kfKDiffPkg ? w : 0);
        }
}

TEST(FileHelper, FileNamesKeepTheirFormWhateverTheLocale) {
  // The settings are global, so a copy is kept and put back below. The checks between are EXPECT,
  // which does not leave the test before that.
  const TFormatSettings saved = FormatSettings();
  FormatSettings().DecimalSeparator = u',';
  EXPECT_EQ(H::FileName(kfKFullPkg, "Notes", 1020), "Notes_V10.20.zkp");
  EXPECT_EQ(H::FileName(kfKDiffPkg, "Notes", 1022, 1020), "Notes_V10.22(V10.20).kpp");
  // The given version is the base in brackets, and the star stands for the difference package's
  // own version, so the pattern finds the packages that build on 10.20.
  EXPECT_EQ(H::DiffPkgPatt(kfKFullPkg, "Notes", 1020), "Notes_V*(V10.20).kpp");
  FormatSettings() = saved;
  EXPECT_EQ(H::FileName(kfComRes, "Anything"), "TLComResDB.qcr");
  // A percent sign in the base is kept as text and not taken for a format specifier.
  EXPECT_EQ(H::FileName(kfKenBase, "100%s"), "100%s.zkb");
  // The time stamp changes from run to run, so only its shape is checked: eight digits, an
  // underscore, six digits.
  EXPECT_TRUE(
      QRegularExpression("^Notes@\\d{8}_\\d{6}\\.kbk$").match(H::FileName(kfKBackup, "Notes")).hasMatch());
}

TEST(FileHelper, CaptionsFiltersAndRelations) {
  EXPECT_EQ(H::Filter(kfNoteBase), "Zorvik Notebase (*.znb)");
  EXPECT_EQ(H::Caption(kfAppData), "AppData");
  EXPECT_EQ(H::Caption(kfTessal), "Zorvik Tessaloon");
  // MessageOf gives the exception's class and text in one string. A kind without a caption is
  // reported by its number.
  EXPECT_EQ(MessageOf([] { H::Caption(kfDummy1); }),
            "EqvException:Unhandled conditional branch appeared: TTLFileTypeHelper.Name: 3");
  EXPECT_EQ(MessageOf([] { H::Caption(static_cast<TTLFileType>(11)); }),
            "EqvException:Unhandled conditional branch appeared: TTLFileTypeHelper.Name: 11");
  EXPECT_EQ(MessageOf([] { H::DiffPkgPatt(kfNoteBase, "N", 1); }),
            "EqvException:Unhandled conditional branch appeared: DiffPkgPatt: Zorvik Notebase");

  // The two package kinds are each other's peer; other kinds, such as a notebase, raise.
  EXPECT_EQ(H::PeerFile(kfKFullPkg), kfKDiffPkg);
  EXPECT_EQ(H::PeerFile(kfKDiffPkg), kfKFullPkg);
  EXPECT_EQ(H::OriginalFile(kfNBackup), kfNoteBase);
  for (TTLFileType k : {kfKBackup, kfKFullPkg, kfKDiffPkg}) EXPECT_EQ(H::OriginalFile(k), kfKenBase);
  EXPECT_EQ(H::MatchingDBSV(kfNoteBase), 20220202);
  EXPECT_EQ(H::MatchingDBSV(kfKenBase), 20220202);
  EXPECT_EQ(H::MatchingDBSV(kfComRes), 20220707);
  EXPECT_EQ(MessageOf([] { H::PeerFile(kfNoteBase); }),
            "EqvException:Unhandled conditional branch appeared: PeerFile: Zorvik Notebase");
  // kfDummy2 has no caption, so the message falls back on the number 6 and does not fail a second
  // time while being built.
  EXPECT_EQ(MessageOf([] { H::OriginalFile(kfDummy2); }),
            "EqvException:Unhandled conditional branch appeared: OriginalFile: 6");
  EXPECT_EQ(MessageOf([] { H::MatchingDBSV(kfKFullPkg); }),
            "EqvException:Unhandled conditional branch appeared: MatchingDBSV: Ken Package");
}

TEST(FileHelper, DefaultFoldersWithoutAMainDatabase) {
  // The program folder applies only while no main database is set, so a test that left one behind
  // would spoil the paths below.
  ASSERT_EQ(gsvc.MainDB(nullptr, false), nullptr);
  const QString home = qvAppDir::ProgramFolder();
  const std::pair<TTLFileType, QString> cases[] = {
      {kfNoteBase, home},
      {kfNBackup, home + "/Backup"},
      {kfKFullPkg, home + "/KBRel"},
      {kfComRes, home + "/AppData"},
      {kfLang, home + "/Lang"},
      {kfExitCmd, home + "/ExitCmd"},
  };
  for (const auto& [kind, folder] : cases) {
    EXPECT_EQ(H::DefaultFolder(kind), folder);
    // The folder must exist once DefaultFolder has returned, so callers can write there at once.
    EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
  }
  EXPECT_EQ(H::DefaultFullName(kfComRes, "x"), home + "/AppData/TLComResDB.qcr");
  // The listing before and after shows that an empty answer for kfExtStg creates no folder either.
  const QStringList before = QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  EXPECT_EQ(H::DefaultFolder(kfExtStg), QString());
  EXPECT_EQ(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
  EXPECT_EQ(
      MessageOf([] { H::DefaultFolder(kfFIBase); }),
      "EqvException:Unhandled conditional branch appeared: TTLFileTypeHelper.DefaultFolder: File Info Base");
}

TEST(FileHelper, DefaultFoldersFollowTheMainDatabase) {
  QTemporaryDir dir;
  const QString file = dir.filePath("notes.znb");
  tlDocbaseTemplate::WriteTemplate(file);
  TSqlDatabase db(file, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  gsvc.SetMainDB(&db);
  // With no folder configured, the place of the database file itself is used.
  EXPECT_EQ(H::DefaultFolder(kfKenBase), dir.path());
  EXPECT_EQ(H::DefaultFolder(kfKBackup), dir.path() + "/Backup");
  db.SetConfigValue("USR.UserDataDir", dir.filePath("data"));
  // A value of blanks counts as not set, so backups go to the Backup folder below the user data
  // folder.
  db.SetConfigValue("USR.BackupDir", QStringLiteral("  "));
  EXPECT_EQ(H::DefaultFullName(kfKFullPkg, "K", 1020), dir.filePath("data/KBRel/K_V10.20.zkp"));
  EXPECT_EQ(H::DefaultFolder(kfNBackup), dir.filePath("data/Backup"));
  db.SetConfigValue("USR.BackupDir", dir.filePath("bk"));
  // A configured backup folder wins and is used as it stands, with no "Backup" added.
  EXPECT_EQ(H::DefaultFolder(kfNBackup), dir.filePath("bk"));
  EXPECT_TRUE(QFileInfo(dir.filePath("bk")).isDir());
  // The database is a local object, so the global pointer must be cleared before it goes out of
  // scope.
  gsvc.SetMainDB(nullptr);
}
