/*
 * Checks a library of translated texts: how it is installed from the program's resource into a
 * data folder, how a text is looked up across languages, and when a stored library is kept or
 * written anew. The fixture gives each test a temporary home folder and an in-memory settings
 * database, which must be registered before a library is built because building one reads the
 * language from it. Some tests install the library globally and look texts up through UIText,
 * others take it from PrepMlsLib and query it directly. Opening it again from the same folder
 * shows what was really saved.
 */
#include "base/qvExc.h"
#include "base/qvIniFiles.h"
#include "base/qvMls.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "db/qvSqlite3Api.h"
#include "ui/qvMlsLib.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// These are Windows language ids: 1033 is English (United States), 2052 Chinese (Simplified) and
// 1041 Japanese. Three different ones let a test tell the current language, the English text and
// the system language apart.
constexpr std::uint32_t kEn = 1033;
constexpr std::uint32_t kZh = 2052;
constexpr std::uint32_t kJa = 1041;  // the system language of these tests

// Each test installs into a program folder of its own and leaves no provider behind.
class MlsLib : public ::testing::Test {
 protected:
  // The old home and system language are saved before they are replaced, so that TearDown can put
  // them back. The two tables stay empty: a library finds no language chosen there.
  void SetUp() override {
    ASSERT_TRUE(FHome.isValid());
    FSavedHome = qgetenv("TESSALOON_HOME");
    qputenv("TESSALOON_HOME", FHome.path().toUtf8());
    FSavedSystem = qvMls::SystemLcid();
    qvMls::SetSystemLcid(kJa);
    // The library reads the selected language from the common-resource database.
    FComResDB.Execute2(QStringLiteral("create table TB_SYSCONF(FC_NAME text, FC_VALUE text)"));
    FComResDB.Execute2(QStringLiteral("create table TB_TRANSLATION(FN_LCID integer, FN_CHARSET integer, "
                                      "FC_ENLANGNAME text, FC_RVALANGNAME text)"));
    gsvc.SetComResDB(&FComResDB);
  }
  // Runs before the members are destroyed, so the global pointers to the database and the library
  // are dropped while FComResDB and the temporary folder still exist.
  void TearDown() override {
    gsvc.SetComResDB(nullptr);
    qvMls::SetMlsInst(nullptr);
    qvMls::SetCurrLcid(kEn);
    qvMls::SetSystemLcid(FSavedSystem);
    qputenv("TESSALOON_HOME", FSavedHome);
  }
  static QString Builtin(int ATmid) { return QString::fromUtf16(qvMls::BuiltinText(ATmid)); }
  // Yields null when no library is installed or the provider is of another type, so callers check
  // it first. The result shares ownership and keeps the library alive.
  static std::shared_ptr<TMlsTextLibrary> Installed() {
    return std::dynamic_pointer_cast<TMlsTextLibrary>(qvMls::MlsInst(true));
  }
  QString AppData() const { return FHome.path() + QStringLiteral("/AppData"); }

  QTemporaryDir FHome;
  TSqlDatabase FComResDB{QStringLiteral(":memory:"), qvSqlite3Api::FLAGS_CREATE, TDbOrigin::dboOwn};
  QByteArray FSavedHome;
  std::uint32_t FSavedSystem = 0;
};

TEST_F(MlsLib, InstalledFromTheResourceAndLookedUp) {
  qvMlsLib::InitMlsLib();
  EXPECT_TRUE(QFileInfo::exists(AppData() + QStringLiteral("/QvMlsTextLib.ini")));
  EXPECT_TRUE(QFileInfo::exists(AppData() + QStringLiteral("/QvMlsTextLib#0000.xbag")));
  auto lib = Installed();
  ASSERT_TRUE(lib);
  EXPECT_EQ(lib->MlsLibVer(), 20220707);
  EXPECT_EQ(lib->BagCount(), 1);
  // Every catalogue text is in the library in English.
  std::int32_t n = 0;
  for (const TBuiltinText& t : qvMls::BuiltinTexts()) {
    // Language and text id are combined into a single key, so each translation of a text is a
    // record of its own.
    const auto rec = lib->GetTextData(qvMlsDef::CombTextId(kEn, t.Id));
    ASSERT_TRUE(rec) << t.Name;
    EXPECT_EQ(rec->Text, QString::fromUtf16(t.Text));
    ++n;
  }
  // Equal counts show that a fresh library holds the catalogue and nothing else.
  EXPECT_EQ(lib->RecCount(), n);

  // Ids outside the catalogue carry texts only the library has.
  lib->AddText(kZh, STR_ProductName, QStringLiteral("卓维知识库"));
  lib->AddText(kEn, 64000, QStringLiteral("English of the library"));
  lib->AddText(kJa, 64001, QStringLiteral("システム"));
  // With Chinese current, the lookups below end in different places: the Chinese text, English on
  // request, English for want of Chinese, the system language, and at last the id itself written
  // as text.
  qvMls::SetCurrLcid(kZh);
  EXPECT_EQ(qvMls::UIText(STR_ProductName), QStringLiteral("卓维知识库"));
  EXPECT_EQ(qvMls::UIText(STR_ProductName, true), Builtin(STR_ProductName));  // English asked for
  EXPECT_EQ(qvMls::UIText(STR_VerifyFailed), Builtin(STR_VerifyFailed));  // the pair: 1033
  EXPECT_EQ(qvMls::UIText(64000), QStringLiteral("English of the library"));
  EXPECT_EQ(qvMls::UIText(64001), QStringLiteral("システム"));  // the system language
  EXPECT_EQ(qvMls::UIText(64607), QStringLiteral("#64607"));

  // Saved with the library: a second start finds the translation and keeps it.
  lib.reset();
  // The global reference has to go as well as lib, because the library is closed and saved when
  // its last owner lets go. PrepMlsLib then reads it from the files.
  qvMls::SetMlsInst(nullptr);
  const auto again = qvMlsLib::PrepMlsLib();
  const auto rec = again->GetTextData(qvMlsDef::CombTextId(kZh, STR_ProductName));
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->Text, QStringLiteral("卓维知识库"));
}

// When the installed library answers but has no such text, the built-in English is not used in its
// place. That differs from a library that is locked, where the built-in text does appear.
TEST_F(MlsLib, TextMissingFromTheLibraryShowsAsItsId) {
  // A library without the English texts (nothing written from the resource).
  auto lib = std::make_shared<TMlsTextLibrary>(QStringLiteral("Only2052"), AppData(), true);
  lib->OpenXLib();
  lib->AddText(kZh, STR_ProductName, QStringLiteral("卓维"));
  qvMls::SetMlsInst(lib);
  qvMls::SetCurrLcid(kZh);
  EXPECT_EQ(qvMls::UIText(STR_ProductName), QStringLiteral("卓维"));
  EXPECT_EQ(qvMls::UIText(STR_VerifyFailed), QStringLiteral("#") + QString::number(STR_VerifyFailed));
  EXPECT_EQ(qvMls::UIText(64999), QStringLiteral("#64999"));
}

// The stored version decides: if it differs or is gone, the library is rewritten, which drops the
// added Chinese text and restores the changed English one. With 20220707 both edits survive. Each
// round starts from the current library that the round before left in the same folder.
TEST_F(MlsLib, RewrittenWhenItsVersionDiffers) {
  struct Case {
    std::int32_t Ver;  // 0: key removed
    bool Kept;
  };
  for (const Case c : {Case{20200101, false}, Case{0, false}, Case{20220707, true}}) {
    SCOPED_TRACE(c.Ver);
    {
      const auto lib = qvMlsLib::PrepMlsLib();
      lib->AddText(kZh, STR_ProductName, QStringLiteral("the user's own"));
      lib->AddText(kEn, STR_VerifyFailed, QStringLiteral("changed"));
      if (c.Ver)
        lib->SetMlsLibVer(c.Ver);
      else
        lib->LibIni()->DeleteKey(QStringLiteral("QvMlsTextLib"), QStringLiteral("MlsLibVer"));
    }  // closed and saved
    const auto lib = qvMlsLib::PrepMlsLib();
    EXPECT_EQ(lib->MlsLibVer(), 20220707);
    const auto own = lib->GetTextData(qvMlsDef::CombTextId(kZh, STR_ProductName));
    const auto en = lib->GetTextData(qvMlsDef::CombTextId(kEn, STR_VerifyFailed));
    ASSERT_TRUE(en);
    EXPECT_EQ(own.has_value(), c.Kept);
    EXPECT_EQ(en->Text, c.Kept ? QStringLiteral("changed") : Builtin(STR_VerifyFailed));
  }
}

TEST_F(MlsLib, DamagedLibraryIsWrittenAnew) {
  // The returned pointer is a temporary, so the library is saved and closed at the end of this
  // statement, before its file is cut in half below.
  qvMlsLib::PrepMlsLib()->AddText(kZh, STR_ProductName, QStringLiteral("lost"));
  {
    QFile bag(AppData() + QStringLiteral("/QvMlsTextLib#0000.xbag"));
    ASSERT_TRUE(bag.open(QIODevice::ReadWrite));
    ASSERT_TRUE(bag.resize(bag.size() / 2));
  }
  const auto lib = qvMlsLib::PrepMlsLib();
  EXPECT_EQ(lib->MlsLibVer(), 20220707);
  EXPECT_FALSE(lib->GetTextData(qvMlsDef::CombTextId(kZh, STR_ProductName)));
  // The English texts come back from the resource, while the added Chinese one existed only in the
  // damaged file.
  EXPECT_TRUE(lib->GetTextData(qvMlsDef::CombTextId(kEn, STR_ProductName)));
}

TEST_F(MlsLib, TextOf2041UnitsFitsAndOf2042IsRefused) {
  const auto lib = qvMlsLib::PrepMlsLib();
  const std::int32_t before = lib->RecCount();
  // The character takes one UTF-16 unit, so the string is exactly 2041 units long.
  const QString longest(2041, QChar(u'字'));
  lib->AddText(kZh, 64100, longest);
  EXPECT_THROW(lib->AddText(kZh, 64101, longest + u'x'), EVerifyException);
  // The longer text is refused whole, not shortened, so only one record was added.
  EXPECT_EQ(lib->RecCount(), before + 1);
  lib->SaveXLib();
  lib->CloseXLib();
  // Closing and reopening makes the check below read the text from the file and not from memory.
  lib->OpenXLib();
  const auto rec = lib->GetTextData(qvMlsDef::CombTextId(kZh, 64100));
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->Text, longest);
  EXPECT_FALSE(lib->GetTextData(qvMlsDef::CombTextId(kZh, 64101)));
}

TEST_F(MlsLib, LookupWhileAnotherThreadHoldsTheLockGivesEnglish) {
  qvMlsLib::InitMlsLib();
  const auto lib = Installed();
  lib->AddText(kZh, STR_ProductName, QStringLiteral("卓维"));
  qvMls::SetCurrLcid(kZh);

  // Two flags drive the handshake: held tells the test that the library's lock is taken, done
  // tells the holder to release it. The predicates make a notification sent before the wait
  // harmless.
  std::mutex m;
  std::condition_variable cv;
  bool held = false;
  bool done = false;
  std::thread holder([&] {
    EXPECT_TRUE(lib->Monitor().TryEnter(-1));
    std::unique_lock<std::mutex> lock(m);
    held = true;
    cv.notify_all();
    // Waiting releases m but not the library's lock, so the test can set done while the library
    // stays locked.
    cv.wait(lock, [&] { return done; });
    lib->Monitor().Exit();
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return held; });
  }
  QString text;
  const std::uint32_t chain[] = {kZh};
  // The lookup reports Busy and does not wait for the lock. EXPECT is used because leaving the
  // test here would destroy a joinable thread, which ends the process.
  EXPECT_EQ(lib->FindText(chain, STR_ProductName, text), TMlsFindResult::Busy);
  EXPECT_EQ(qvMls::UIText(STR_ProductName), Builtin(STR_ProductName));
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_all();
  holder.join();
  // Once the holder has left, the same call finds the Chinese text again.
  EXPECT_EQ(qvMls::UIText(STR_ProductName), QStringLiteral("卓维"));
}

TEST_F(MlsLib, LanguageSettingsFromTheCommonResourceDatabase) {
  TSqlDatabase db(QStringLiteral(":memory:"), qvSqlite3Api::FLAGS_CREATE, TDbOrigin::dboOwn);
  db.Execute2(QStringLiteral("create table TB_SYSCONF(FC_NAME text, FC_VALUE text)"));
  db.Execute2(QStringLiteral("create table TB_TRANSLATION(FN_LCID integer, FN_CHARSET integer, "
                             "FC_ENLANGNAME text, FC_RVALANGNAME text)"));
  db.Execute2(QStringLiteral("insert into TB_SYSCONF values('USR.CurTrans','2052')"));
  db.Execute2(QStringLiteral("insert into TB_TRANSLATION values(2052,134,'Chinese (Simplified)',null)"));
  gsvc.SetComResDB(&db);
  TMlsTextLibrary lib(QStringLiteral("Lang"), AppData(), true);
  // The global pointer is needed only while the library is built: the getters below answer after
  // it is cleared. Clearing it also sets up the failing case at the end.
  gsvc.SetComResDB(nullptr);
  EXPECT_EQ(lib.GetLCID(), kZh);
  EXPECT_EQ(lib.GetCharSet(), 134);
  // The row has null in FC_RVALANGNAME, so the English name stands in for it.
  EXPECT_EQ(lib.GetRvaLangName(), QStringLiteral("Chinese (Simplified)"));

  // Without a common-resource database the library cannot know its language.
  try {
    TMlsTextLibrary none(QStringLiteral("None"), AppData(), true);
    ADD_FAILURE();
  } catch (const EVerifyException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("FComResDB is nil!"));
  }
}

}  // namespace
