// The common-resource database: the embedded template (schema shared with the docbases,
// rows, UI texts, pinyin initials), the first start by locale, the rewrite of another
// version keeping the language and the user's translations, a damaged file kept aside,
// and the view of the current language's texts.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <functional>

#include "TestUtil.h"
#include "base/qvMls.h"
#include "base/qvVariant.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "tlComResDB.h"
#include "tlDocbaseTemplate.h"
#include "tlFileHelper.h"
#include "tlUpGraderBM.h"
#include "ui/qvMlsLib.h"

namespace {

constexpr int kEn = 1033;
constexpr int kZh = 2052;
constexpr int kJa = 1041;

QString Value(TSqlDatabase& ADb, const char* ASql, const TVarRecs& AArgs = {}) {
  return ADb.QueryValue(QString::fromUtf8(ASql), {}, true, AArgs).AsString();
}

qint64 Count(TSqlDatabase& ADb, const char* ASql, const TVarRecs& AArgs = {}) {
  return ADb.QueryValue(QString::fromUtf8(ASql), {}, true, AArgs).AsInt64();
}

void WriteBytes(const QString& AFile, const QByteArray& ABytes) {
  QFile f(AFile);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(ABytes);
}

QByteArray Bytes(const QString& AFile) {
  QFile f(AFile);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString Builtin(int ATmid) { return QString::fromUtf16(qvMls::BuiltinText(ATmid)); }

// Each test runs in a program folder of its own (the test main) and leaves the service
// locator empty.
class ComResDB : public ::testing::Test {
 protected:
  void TearDown() override {
    tlComResDB::DoneComResDB(FDb);
    gsvc.SetComResDB(nullptr);
  }
  static QString File() { return tlComResDB::DefaultFileName(); }
  // Writes the resource's file out, then lets AChange alter it as an older program would
  // have left it.
  static void PrepareOld(const std::function<void(TSqlDatabase&)>& AChange) {
    auto db = tlComResDB::UseEmbededMlsRes(File(), kEn, kEn);
    AChange(*db);
  }
  std::unique_ptr<TSqlDatabase> FDb;
};

TEST_F(ComResDB, FileIsTheInstallationsOwn) {
  EXPECT_EQ(QFileInfo(File()).fileName(), QStringLiteral("TLComResDB.qcr"));
  EXPECT_EQ(QFileInfo(File()).dir().dirName(), QStringLiteral("AppData"));
}

// First start: the file is written and the language follows the user's locale.
TEST_F(ComResDB, FirstStartTakesTheLanguageOfTheLocale) {
  const struct {
    int Locale;
    int Expected;
  } cases[] = {{kZh, kZh}, {kJa, kEn}, {kEn, kEn}, {1028, kEn}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Locale);
    tlComResDB::DoneComResDB(FDb);
    QFile::remove(File());
    FDb = tlComResDB::InitComResDB({}, c.Locale);
    ASSERT_TRUE(QFileInfo(File()).isFile());
    EXPECT_EQ(gsvc.ComResDB(false), FDb.get());
    EXPECT_EQ(FDb->GetConfigValue(QStringLiteral("USR.CurTrans")).toInt(), c.Expected);
    EXPECT_FALSE(QFileInfo::exists(File() + QStringLiteral(".tmp")));
  }
  // Kept as it is on the next start, whatever the locale now.
  tlComResDB::DoneComResDB(FDb);
  EXPECT_EQ(gsvc.ComResDB(false), nullptr);
  FDb = tlComResDB::InitComResDB({}, kZh);
  EXPECT_EQ(FDb->GetConfigValue(QStringLiteral("USR.CurTrans")).toInt(), 1033);
}

// The file keeps a rollback journal, whose removal commits: the connection syncs the
// folder after it (EXTRA), on the first start and on the next.
TEST_F(ComResDB, ACommitSurvivesAPowerCutOnEveryStart) {
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    tlComResDB::DoneComResDB(FDb);
    FDb = tlComResDB::InitComResDB({}, kEn);
    EXPECT_EQ(FDb->QueryValue(QStringLiteral("PRAGMA journal_mode")).AsString(), QStringLiteral("delete"));
    EXPECT_EQ(FDb->QueryValue(QStringLiteral("PRAGMA synchronous")).AsInteger(), 3);
  }
}

TEST_F(ComResDB, TemplateFileSettingsAndRows) {
  FDb = tlComResDB::InitComResDB({}, kEn);
  TSqlDatabase& db = *FDb;
  EXPECT_EQ(Value(db, "pragma journal_mode").toLower(), QStringLiteral("delete"));
  EXPECT_EQ(Count(db, "pragma page_size"), 4096);
  EXPECT_EQ(Value(db, "pragma encoding"), QStringLiteral("UTF-8"));
  EXPECT_EQ(Count(db, "pragma user_version"), 0);
  EXPECT_EQ(db.GetSchemaVer(), 20220707);
  EXPECT_EQ(db.DbType(), 9);
  EXPECT_EQ(TUpGraderBM::CheckDBSchema(File(), {kfComRes}, false, umNoUpgrade), scrNoError);

  // Settings.
  const struct {
    int Id;
    const char* Name;
    const char* Value;
  } conf[] = {{-23, "SV.ComRes", "20220707"}, {-22, "SV.KBT", "20220202"}, {-21, "SV.NBT", "20220202"},
              {-20, "SYS.RelAltVer", "1020"}, {-7, "SYS.DBSV", "20220707"},   {-4, "SYS.Enc", "61166"}};
  for (const auto& c : conf)
    EXPECT_EQ(Value(db, "select FC_VALUE from TB_SYSCONF where FN_CFGITMID=? and FC_NAME=?", {c.Id, c.Name}),
              QString::fromUtf8(c.Value))
        << c.Name;
  EXPECT_EQ(Count(db, "select count(*) from TB_SYSCONF where FN_CFGITMID=-19 and FC_VALUE is null"), 1);
  const QStringList svc = Value(db, "select FC_VALUE from TB_SYSCONF where FC_NAME='SYS.SearchSvc'")
                              .split(QStringLiteral("\r\n"));
  ASSERT_EQ(svc.size(), 4);
  EXPECT_TRUE(svc[0].endsWith(QStringLiteral("/s?wd=%s")));
  EXPECT_TRUE(svc[1].endsWith(QStringLiteral("/search?q=%s")));
  EXPECT_TRUE(svc[2].endsWith(QStringLiteral("/search?q=%s")));
  EXPECT_TRUE(svc[3].endsWith(QStringLiteral("/web?query=%s")));
  // The table incremental packages make is created from the setting's text.
  TSqlDatabase scratch(QStringLiteral(":memory:"), qvSqlite3Api::FLAGS_CREATE, TDbOrigin::dboOwn);
  scratch.ExecScript(Value(db, "select FC_VALUE from TB_SYSCONF where FC_NAME='SYS.TB_TODEL'"));
  EXPECT_EQ(Count(scratch, "select count(*) from pragma_table_info('TB_TODEL')"), 6);

  // Summary row and languages.
  EXPECT_EQ(Value(db, "select FC_NAME||'/'||FN_VERSION||'/'||FC_AUTHOR||'/'||FB_READONLY||'/'||FN_ESTHRESHOD "
                      "from TB_DBSMRY where FN_DBSID=1"),
            QStringLiteral("Common Resource/1022/Zorvik/0/131072"));
  EXPECT_EQ(Value(db, "select group_concat(FN_LCID||':'||FN_CHARSET, ' ') from "
                      "(select * from TB_TRANSLATION order by FN_LCID)"),
            QStringLiteral("1025:178 1028:136 1031:0 1033:0 1036:0 1041:128 1049:204 1055:162 2052:134 "
                           "2067:0 2070:0 3082:0"));
  EXPECT_EQ(Value(db, "select FC_ENLANGNAME from TB_TRANSLATION where FN_LCID=2052"),
            QStringLiteral("Chinese (Simplified)"));

  // The UI texts: the whole catalogue, in English, under full names unit_name.
  const auto texts = qvMls::BuiltinTexts();
  EXPECT_EQ(Count(db, "select count(*) from TB_TEXTMETA"), static_cast<qint64>(texts.size()));
  EXPECT_EQ(Count(db, "select count(*) from TB_TEXTREPO where FN_LCID=1033"), static_cast<qint64>(texts.size()));
  EXPECT_EQ(Count(db, "select count(*) from TB_TEXTREPO where FN_LCID<>1033"), 0);
  for (const TBuiltinText& t : texts) {
    ASSERT_EQ(Value(db, "select FC_TEXT from TB_TEXTREPO where FN_LCID=1033 and FN_TMID=?", {t.Id}),
              QString::fromUtf16(t.Text))
        << t.Id;
  }
  EXPECT_EQ(Value(db, "select FC_FULLNAME from TB_TEXTMETA where FN_TMID=?", {int(STR_ProductName)}),
            QStringLiteral("qvExc_STR_ProductName"));
  EXPECT_EQ(Value(db, "select FC_ENTEXT from TB_TEXTMETA where FN_TMID=?", {int(STR_AlreadyRunning)}),
            Builtin(STR_AlreadyRunning));

  // Sequences.
  EXPECT_EQ(Value(db, "select group_concat(name||'='||seq, ' ') from (select * from sqlite_sequence "
                      "where name in ('TB_SYSCONF','TB_BLOB','TB_TEXTMETA','TB_DBSMRY') order by name)"),
            QStringLiteral("TB_BLOB=5 TB_DBSMRY=1 TB_SYSCONF=52 TB_TEXTMETA=65535"));
  // Writing the language out is the one change since the template was made.
  EXPECT_EQ(Count(db, "select seq - (select count(*) from TB_ALTVER) from sqlite_sequence where name='TB_ALTVER'"),
            10000);
  EXPECT_EQ(Count(db, "select seq from sqlite_sequence where name='TB_TEXTREPO'"),
            static_cast<qint64>(texts.size()));
}

// The tables shared with the docbases are defined exactly as there, with the same
// indexes and triggers.
TEST_F(ComResDB, SharedTablesAreThoseOfTheDocbases) {
  FDb = tlComResDB::InitComResDB({}, kEn);
  const QString nbt = QDir(QFileInfo(File()).path()).filePath(QStringLiteral("nbt.znb"));
  tlDocbaseTemplate::WriteTemplate(nbt);
  FDb->AttachDatabase(nbt, QStringLiteral("nbt"));
  const char* kSql =
      "select group_concat(type||' '||name||' '||sql, char(10)) from (select * from %s.sqlite_master "
      "where tbl_name in ('TB_SYSCONF','TB_BLOB','TB_DBSMRY','TB_GARBAGE','TB_ALTVER','TB_TEMP') "
      "and sql is not null order by type, name)";
  const QString mine = FDb->QueryValue(QString::fromUtf8(kSql), {QStringLiteral("main")}).AsString();
  EXPECT_EQ(mine, FDb->QueryValue(QString::fromUtf8(kSql), {QStringLiteral("nbt")}).AsString());
  EXPECT_TRUE(mine.contains(QStringLiteral("TR_SYSCONF_UPT")));
  EXPECT_TRUE(mine.contains(QStringLiteral("UI_DBSMRY_VERGUID")));
  FDb->DetachDatabase(QStringLiteral("nbt"));
}

TEST_F(ComResDB, Init3500HoldsThePinyinInitials) {
  FDb = tlComResDB::InitComResDB({}, kEn);
  TSqlDatabase& db = *FDb;
  EXPECT_EQ(Count(db, "select count(*) from TB_INIT3500"), 3500);
  EXPECT_EQ(Count(db, "select count(*) from TB_INIT3500 where FN_CHARCODE between 19968 and 40863 "
                      "and FN_INITIAL between 97 and 122"),
            3500);
  const struct {
    char32_t Char;
    char Initial;
  } cases[] = {{U'一', 'y'}, {U'中', 'z'}, {U'阿', 'a'}, {U'爱', 'a'}, {U'饿', 'e'}, {U'我', 'w'}};
  for (const auto& c : cases)
    EXPECT_EQ(Count(db, "select FN_INITIAL from TB_INIT3500 where FN_CHARCODE=?", {static_cast<int>(c.Char)}),
              c.Initial)
        << static_cast<int>(c.Char);
}

// A program update: the file of another version is replaced by the new copy, which keeps
// the user's language and translations but takes the new wording of shipped texts.
TEST_F(ComResDB, AnotherVersionKeepsLanguageAndUserTranslations) {
  for (const char* version : {"20210101", "20991231"}) {
    SCOPED_TRACE(version);
    tlComResDB::DoneComResDB(FDb);
    PrepareOld([&](TSqlDatabase& db) {
      db.SetConfigValue(QStringLiteral("SYS.DBSV"), QString::fromLatin1(version));
      db.SetConfigValue(QStringLiteral("USR.CurTrans"), kJa);
      // The old file had the text under another id: texts are matched by full name.
      db.Execute2(QStringLiteral("update TB_TEXTMETA set FN_TMID=99001 where FN_TMID=?"), {}, {int(STR_Cancel)});
      db.Execute2(QStringLiteral("update TB_TEXTREPO set FN_TMID=99001 where FN_TMID=?"), {}, {int(STR_Cancel)});
      db.Execute2(QStringLiteral("insert into TB_TEXTREPO (FN_LCID, FN_TMID, FC_TEXT) values (1041, 99001, ?)"),
                  {}, {QStringLiteral("キャンセル")});
      // An old English wording, and a text the new copy no longer has.
      db.Execute2(QStringLiteral("update TB_TEXTREPO set FC_TEXT='Old wording' where FN_LCID=1033 and FN_TMID=?"),
                  {}, {int(STR_ProductName)});
      db.Execute2(QStringLiteral("insert into TB_TEXTMETA (FN_TMID, FC_FULLNAME) values (99002, 'gone_STR_X')"));
      db.Execute2(QStringLiteral("insert into TB_TEXTREPO (FN_LCID, FN_TMID, FC_TEXT) values (1041, 99002, 'x')"));
      // The translator of Japanese, and a language the user added.
      db.Execute2(QStringLiteral("update TB_TRANSLATION set FC_AUTHOR='Taro' where FN_LCID=1041"));
      db.Execute2(QStringLiteral("insert into TB_TRANSLATION (FN_LCID, FC_LANGNAME, FC_ENLANGNAME, FN_CHARSET) "
                                 "values (1040, 'Italiano', 'Italian', 0)"));
      db.Execute2(QStringLiteral("insert into TB_TEXTREPO (FN_LCID, FN_TMID, FC_TEXT) values (1040, ?, 'Annulla')"),
                  {}, {int(STR_Cancel)});
      db.Execute2(QStringLiteral("update TB_TEXTREPO set FN_TMID=99001 where FN_LCID=1040"));
    });
    ASSERT_EQ(TUpGraderBM::CheckDBSchema(File(), {kfComRes}, false, umNoUpgrade),
              QByteArray(version) < "20220707" ? scrLowVer : scrHighVer);

    FDb = tlComResDB::InitComResDB({}, kZh);
    TSqlDatabase& db = *FDb;
    EXPECT_EQ(db.GetSchemaVer(), 20220707);
    EXPECT_EQ(db.GetConfigValue(QStringLiteral("USR.CurTrans")).toInt(), kJa);
    EXPECT_EQ(Value(db, "select FC_TEXT from TB_TEXTREPO where FN_LCID=1041 and FN_TMID=?", {int(STR_Cancel)}),
              QStringLiteral("キャンセル"));
    EXPECT_EQ(Value(db, "select FC_TEXT from TB_TEXTREPO where FN_LCID=1040 and FN_TMID=?", {int(STR_Cancel)}),
              QStringLiteral("Annulla"));
    EXPECT_EQ(Count(db, "select count(*) from TB_TEXTREPO where FN_TMID>=99000"), 0);
    EXPECT_EQ(Value(db, "select FC_TEXT from TB_TEXTREPO where FN_LCID=1033 and FN_TMID=?", {int(STR_ProductName)}),
              Builtin(STR_ProductName));
    EXPECT_EQ(Value(db, "select FC_AUTHOR from TB_TRANSLATION where FN_LCID=1041"), QStringLiteral("Taro"));
    EXPECT_EQ(Value(db, "select FC_ENLANGNAME from TB_TRANSLATION where FN_LCID=1040"), QStringLiteral("Italian"));
    // The current language's view shows the kept Japanese text.
    EXPECT_EQ(Value(db, "select FC_TEXT from VW_CURRTEXT where FN_TMID=?", {int(STR_Cancel)}),
              QStringLiteral("キャンセル"));
    EXPECT_FALSE(QFileInfo::exists(File() + QStringLiteral(".bak")));
    EXPECT_FALSE(QFileInfo::exists(File() + QStringLiteral(".tmp")));
  }
}

// Translations that cannot be carried over are not lost: the old file stays as ".bak".
TEST_F(ComResDB, OldFileWhoseTextsCannotBeReadIsKeptAsBak) {
  PrepareOld([](TSqlDatabase& db) {
    db.SetConfigValue(QStringLiteral("SYS.DBSV"), QStringLiteral("20210101"));
    db.SetConfigValue(QStringLiteral("USR.CurTrans"), kJa);
    db.Execute2(QStringLiteral("drop table TB_TEXTREPO"));
  });
  const QByteArray old = Bytes(File());
  FDb = tlComResDB::InitComResDB({}, kEn);
  EXPECT_EQ(FDb->GetSchemaVer(), 20220707);
  EXPECT_EQ(FDb->GetConfigValue(QStringLiteral("USR.CurTrans")).toInt(), kJa);
  EXPECT_EQ(Bytes(File() + QStringLiteral(".bak")), old);
}

// A file that is not a common-resource database is replaced and kept aside.
TEST_F(ComResDB, InvalidFileIsReplacedAndKeptAsBak) {
  const QString nb = QDir(QFileInfo(File()).path()).filePath(QStringLiteral("nb.znb"));
  QDir().mkpath(QFileInfo(File()).path());
  tlDocbaseTemplate::WriteTemplate(nb);
  const QByteArray garbage("this is not a database, only garbage bytes", 42);
  const QByteArray cases[] = {garbage, Bytes(nb), QByteArray()};
  for (const QString& f : QDir(QFileInfo(File()).path()).entryList({QStringLiteral("*.bak*")}))
    TCU::DelFileOrFolder(QFileInfo(File()).path() + u'/' + f, false, false);
  for (const QByteArray& bytes : cases) {
    tlComResDB::DoneComResDB(FDb);
    WriteBytes(File(), bytes);
    FDb = tlComResDB::InitComResDB({}, kJa);
    EXPECT_EQ(FDb->GetSchemaVer(), 20220707);
    EXPECT_EQ(FDb->GetConfigValue(QStringLiteral("USR.CurTrans")).toInt(), kEn);
    EXPECT_EQ(Bytes(File() + QStringLiteral(".bak")), bytes);
  }
  // The earlier ones are kept under numbered names.
  EXPECT_EQ(Bytes(File() + QStringLiteral(".bak (1)")), garbage);
  EXPECT_EQ(Bytes(File() + QStringLiteral(".bak (2)")), Bytes(nb));
}

// Nothing old is deleted on the way to a new copy: whatever stands at ".bak" moves to a
// numbered name, a file that cannot be renamed aside stays where it is (and the start
// fails), and the new copy replaces the old file only by being renamed over it.
TEST_F(ComResDB, TheOldFileIsNeverDeleted) {
  const QString folder = QFileInfo(File()).path();
  QDir().mkpath(folder);
  const QString bak = File() + QStringLiteral(".bak");
  const QByteArray garbage("not a database");
  struct TCase {
    const char* Name;
    std::function<void()> Prepare;
  };
  const TCase cases[] = {
      {"invalid", [&] { WriteBytes(File(), garbage); }},
      {"another version whose texts cannot be read",
       [&] {
         PrepareOld([](TSqlDatabase& db) {
           db.SetConfigValue(QStringLiteral("SYS.DBSV"), QStringLiteral("20210101"));
           db.Execute2(QStringLiteral("drop table TB_TEXTREPO"));
         });
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    tlComResDB::DoneComResDB(FDb);
    for (const QString& f : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
      TCU::DelFileOrFolder(folder + u'/' + f, false, false);
    c.Prepare();
    const QByteArray before = Bytes(File());
    // A folder stands at ".bak": it cannot take the file, and is not deleted for it.
    ASSERT_TRUE(QDir().mkpath(bak));
    WriteBytes(bak + QStringLiteral("/kept.txt"), "kept");
    FDb = tlComResDB::InitComResDB({}, kEn);
    EXPECT_EQ(FDb->GetSchemaVer(), 20220707);
    EXPECT_EQ(Bytes(bak), before);
    EXPECT_EQ(Bytes(bak + QStringLiteral(" (1)/kept.txt")), "kept");
  }

  // A file that cannot be renamed aside (an earlier ".bak" cannot move to a numbered
  // name: too long a name) stays, and so does that ".bak".
  tlComResDB::DoneComResDB(FDb);
  const QString file = folder + u'/' + QString(247, u'a') + QStringLiteral(".qcr");
  WriteBytes(file, garbage);
  WriteBytes(file + QStringLiteral(".bak"), "earlier");
  EXPECT_THROW(FDb = tlComResDB::InitComResDB(file, kEn), EInOutError);
  EXPECT_EQ(Bytes(file), garbage);
  EXPECT_EQ(Bytes(file + QStringLiteral(".bak")), "earlier");
  EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".tmp")));

  // A folder in the file's place is never deleted to make room.
  QFile::remove(File());
  ASSERT_TRUE(QDir().mkpath(File()));
  WriteBytes(File() + QStringLiteral("/mine.txt"), "mine");
  EXPECT_THROW(FDb = tlComResDB::InitComResDB({}, kEn), EInOutError);
  EXPECT_EQ(Bytes(File() + QStringLiteral("/mine.txt")), "mine");
  EXPECT_FALSE(QFileInfo::exists(File() + QStringLiteral(".tmp")));
  EXPECT_TRUE(QDir(File()).removeRecursively());
}

TEST_F(ComResDB, UnwritableFileRaises) {
  const QString blocked = QDir(QFileInfo(File()).path()).filePath(QStringLiteral("blocked"));
  QDir().mkpath(QFileInfo(File()).path());
  WriteBytes(blocked, "a file where a folder should be");
  EXPECT_THROW(FDb = tlComResDB::InitComResDB(blocked + QStringLiteral("/TLComResDB.qcr"), kEn), Exception);
  EXPECT_EQ(gsvc.ComResDB(false), nullptr);
}

// VW_CURRTEXT: the texts of the language in "USR.CurTrans", a referring text with the
// translation of the text it names, texts without a translation left out.
TEST_F(ComResDB, CurrentTextView) {
  FDb = tlComResDB::InitComResDB({}, kEn);
  TSqlDatabase& db = *FDb;
  db.ExecScript(QStringLiteral(
      "delete from TB_TEXTREPO; delete from TB_TEXTMETA;"
      "insert into TB_TEXTMETA (FN_TMID, FC_FULLNAME, FC_REFNAME, FC_REMARK) values"
      " (1, 'u_A', null, 'ra'), (2, 'u_B', null, null), (3, 'u_C', 'u_A', null), (4, 'u_D', 'u_Missing', null),"
      " (5, 'u_E', '', null);"
      "insert into TB_TEXTREPO (FN_LCID, FN_TMID, FC_TEXT) values"
      " (1033, 1, 'A'), (1033, 2, 'B'), (1033, 4, 'D'), (1033, 5, 'E'), (2052, 1, '甲'), (2052, 3, '丙');"));
  const char* kRows =
      "select group_concat(FN_TMID||':'||FC_FULLNAME||':'||FC_TEXT||':'||FN_REALTMID||':'||ifnull(FC_REMARK,''), ' ') "
      "from (select * from VW_CURRTEXT order by FN_TMID)";
  db.SetConfigValue(QStringLiteral("USR.CurTrans"), kZh);
  EXPECT_EQ(Value(db, kRows), QStringLiteral("1:u_A:甲:1:ra 3:u_C:甲:1:"));
  db.SetConfigValue(QStringLiteral("USR.CurTrans"), kEn);
  EXPECT_EQ(Value(db, kRows), QStringLiteral("1:u_A:A:1:ra 2:u_B:B:2: 3:u_C:A:1: 5:u_E:E:5:"));
  db.SetConfigValue(QStringLiteral("USR.CurTrans"), kJa);
  EXPECT_EQ(Count(db, "select count(*) from VW_CURRTEXT"), 0);
}

// The UI-text library installed before a rewrite follows the new file's language.
TEST_F(ComResDB, InstalledLibraryReadsTheLanguage) {
  FDb = tlComResDB::InitComResDB({}, kEn);
  FDb->SetConfigValue(QStringLiteral("USR.CurTrans"), kZh);
  auto lib = std::make_shared<TMlsTextLibrary>(TMlsTextLibrary::TBuildOnly{});
  qvMls::SetMlsInst(lib);
  tlComResDB::DoneComResDB(FDb);
  FDb = tlComResDB::InitComResDB({}, kEn);
  EXPECT_EQ(lib->GetLCID(), static_cast<std::uint32_t>(kZh));
  EXPECT_EQ(lib->GetCharSet(), 134);
  EXPECT_EQ(qvMls::CurrLcid(), static_cast<std::uint32_t>(kZh));
  qvMls::SetMlsInst(nullptr);
  qvMls::SetCurrLcid(kEn);
}

}  // namespace
