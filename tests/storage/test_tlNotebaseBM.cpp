/*
 * Checks how TNotebaseBM reads and writes the application ini, builds section names, lists
 * notebase files and completes file names. The ini helpers take either an ini object or null: null
 * goes straight to the file, while a change to an object reaches the file when it is saved. Most
 * expected paths start from the program folder, because no notebase is open to supply another
 * default. The test that does open one publishes it through two global pointers and clears them
 * before its local module is destroyed.
 */
#include "TestUtil.h"
#include "base/qvAppDir.h"
#include "base/qvExc.h"
#include "base/qvIniFiles.h"
#include "base/qvTypes.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "stores/qvCrypto.h"
#include "system/qvCommUtils.h"
#include "system/qvVolume.h"
#include "tlDocbaseTemplate.h"
#include "tlNotebaseBM.h"
#include "tlUtilBM.h"
#include "values/qvStrings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// The notebase module with only what the class operations need: a connection.
class TTestNotebaseBM : public TNotebaseBM {
 public:
  using TNotebaseBM::TNotebaseBM;
  // A test that returns early on a failed ASSERT still closes its connection here. In the normal
  // course the test has disconnected already, so this call also runs with nothing connected.
  ~TTestNotebaseBM() override { DisconnectDocbase(); }
  // Opens the file directly as a database that SetDocbase then owns. AOpenReadOnly is just passed
  // on: the database itself is opened with FLAGS_RW either way.
  void ConnectDocbase(const QString& AFile, bool AOpenReadOnly) override {
    SetDocbase(std::make_unique<TSqlDatabase>(AFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn), AOpenReadOnly);
  }
  // Grants every privilege, so the tests need no login.
  bool CheckPriv(TDocbasePriv, bool) override { return true; }
};

QString home() { return qvAppDir::ProgramFolder(); }

// Creates an empty file, or empties an existing one. A failed ASSERT leaves only this helper, so
// the calling test runs on with the failure recorded.
void touch(const QString& APath) {
  QFile f(APath);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

QStringList lines(const TStringList& AList) {
  QStringList r;
  for (int i = 0; i < AList.Count(); ++i) r << AList[i];
  return r;
}

}  // namespace

TEST(NotebaseIni, AppIniFileIsBesideTheProgram) {
  EXPECT_EQ(TNotebaseBM::AppIniFileName(), home() + QStringLiteral("/tessaloon.ini"));
  // Written with a null ini, so the text is in the file before AppIniFile loads it below. The "ö"
  // makes the comparison depend on the encoding.
  TNotebaseBM::IniWriteString(nullptr, QStringLiteral("General"), QStringLiteral("LastZnb"), QStringLiteral("Wörk"),
                              false);
  const std::unique_ptr<TMemIniFileEx> ini = TNotebaseBM::AppIniFile();
  EXPECT_EQ(ini->ReadString(QStringLiteral("General"), QStringLiteral("LastZnb")), QStringLiteral("Wörk"));
  EXPECT_EQ(ini->Encoding(), TIniEncoding::ieUTF8);
}

TEST(NotebaseIni, FullIniSec) {
  // Without an open notebase only the notebase's own name fails.
  EXPECT_EQ(TNotebaseBM::FullIniSec(QStringLiteral("X"), QStringLiteral("abc")), QStringLiteral("X\\abc"));
  EXPECT_EQ(MessageOf([] { TNotebaseBM::FullIniSec(QStringLiteral("MRS"), QStringLiteral("%n")); }),
            QStringLiteral("EVerifyException:Please open docbase first!"));
  // An empty sub-name counts as "%n", so it needs an open notebase as well.
  EXPECT_EQ(MessageOf([] { TNotebaseBM::FullIniSec(QStringLiteral("MRS"), QString()); }),
            QStringLiteral("EVerifyException:Please open docbase first!"));

  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("Work.znb"));
  tlDocbaseTemplate::WriteTemplate(file);
  TTestNotebaseBM bm;
  bm.ConnectDocbase(file, false);
  // FullIniSec is static and gets no module passed in, so the open notebase has to be reachable
  // through these globals before the cases run.
  TDocbaseBM::NotebaseBM() = &bm;
  gsvc.SetMainDB(bm.Docbase());
  // The return value is not used. The call follows SetMainDB, and the next line requires the
  // computer GUID to be known by then.
  TUtilBM::CompId();
  ASSERT_FALSE(TUtilBM::CompGuid().isNull());

  struct Case {
    const char* Prt;
    const char* Sub;
    QString Expected;
  };
  // A placeholder works in either letter case, but only as the whole sub-name: "%N" gives
  // Work.znb, whereas "%n%m" is copied unchanged and gives X\%n%m.
  const Case cases[] = {
      {"MRS", "%n", QStringLiteral("MRS\\Work.znb")},
      {"QARecent", "%N", QStringLiteral("QARecent\\Work.znb")},
      {"MRS", "", QStringLiteral("MRS\\Work.znb")},
      {"QuickFile", "%M", QStringLiteral("QuickFile\\") + qvTypes::ToString(TCU::GetMachineGuid())},
      {"QuickFile", "%m", QStringLiteral("QuickFile\\") + qvTypes::ToString(TCU::GetMachineGuid())},
      {"X", "abc", QStringLiteral("X\\abc")},
      {"X", "%n%m", QStringLiteral("X\\%n%m")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TNotebaseBM::FullIniSec(QString::fromLatin1(c.Prt), QString::fromLatin1(c.Sub)), c.Expected)
        << c.Prt << " " << c.Sub;

  // bm is a local object, so both globals must be cleared before it goes out of scope, or later
  // tests would find a dangling notebase.
  bm.DisconnectDocbase();
  gsvc.SetMainDB(nullptr);
  TDocbaseBM::NotebaseBM() = nullptr;
}

TEST(NotebaseIni, ScrambledValues) {
  const QString sec = QStringLiteral("S");
  // Directly into the file and through an ini object alike.
  TNotebaseBM::IniWriteString(nullptr, sec, QStringLiteral("Empty"), QString(), true);
  TNotebaseBM::IniWriteString(nullptr, sec, QStringLiteral("Key"), QStringLiteral("été 1"), true);
  // Loaded after both direct writes, so the object already holds Empty and Key.
  std::unique_ptr<TMemIniFileEx> ini = TNotebaseBM::AppIniFile();
  EXPECT_TRUE(ini->ValueExists(sec, QStringLiteral("Empty")));
  // The "?" default would come back for an absent key, so an empty result shows that the empty
  // text was really stored, and stored without scrambling.
  EXPECT_EQ(ini->ReadString(sec, QStringLiteral("Empty"), QStringLiteral("?")), QString());
  const QString stored = ini->ReadString(sec, QStringLiteral("Key"));
  EXPECT_FALSE(stored.isEmpty());
  EXPECT_NE(stored, QStringLiteral("été 1"));
  // Encrypting the same text again gives the stored value, so the result is repeatable for one
  // text and one key argument.
  EXPECT_EQ(stored, qvCrypto::EncryptUtf8String(QStringLiteral("été 1"), TVariant::Null()));

  EXPECT_EQ(TNotebaseBM::IniReadString(nullptr, sec, QStringLiteral("Empty"), true), QString());
  EXPECT_EQ(TNotebaseBM::IniReadString(nullptr, sec, QStringLiteral("Key"), true), QStringLiteral("été 1"));
  EXPECT_EQ(TNotebaseBM::IniReadString(ini.get(), sec, QStringLiteral("Key"), true), QStringLiteral("été 1"));
  // With the last argument false the stored text comes back as it is, still scrambled.
  EXPECT_EQ(TNotebaseBM::IniReadString(ini.get(), sec, QStringLiteral("Key"), false), stored);
  EXPECT_EQ(TNotebaseBM::IniReadString(nullptr, sec, QStringLiteral("Missing"), true), QString());

  // Into an ini object: the file changes only when the caller saves.
  TNotebaseBM::IniWriteString(ini.get(), sec, QStringLiteral("Plain"), QStringLiteral("a=b"), false);
  EXPECT_EQ(TNotebaseBM::IniReadString(nullptr, sec, QStringLiteral("Plain"), false), QString());
  ini->SafeUpdateFile();
  EXPECT_EQ(TNotebaseBM::IniReadString(nullptr, sec, QStringLiteral("Plain"), false), QStringLiteral("a=b"));

  // Plain was written unscrambled but is read here with unscrambling on, so it is counted and its
  // value is left unchecked. The raw read further down covers it.
  const std::unique_ptr<TStringList> values = TNotebaseBM::IniReadSecValues(nullptr, sec, true);
  ASSERT_EQ(values->Count(), 3);
  EXPECT_EQ(values->Strings(0), QStringLiteral("Empty="));
  EXPECT_EQ(values->Strings(1), QStringLiteral("Key=été 1"));
  EXPECT_EQ(lines(*TNotebaseBM::IniReadSecValues(ini.get(), sec, false)),
            QStringList({QStringLiteral("Empty="), QStringLiteral("Key=") + stored, QStringLiteral("Plain=a=b")}));
  // A section that does not exist gives an empty list, not a null pointer.
  EXPECT_EQ(TNotebaseBM::IniReadSecValues(nullptr, QStringLiteral("None"), true)->Count(), 0);
}

TEST(NotebaseIni, ReadZnbList) {
  // No notebase is open: the default notebase folder is the program folder.
  ASSERT_EQ(gsvc.MainDB(nullptr, false), nullptr);
  const QString work = home() + QStringLiteral("/Work.znb");
  touch(work);
  touch(home() + QStringLiteral("/A.znb"));
  touch(home() + QStringLiteral("/B.ZNB"));
  touch(home() + QStringLiteral("/notes.txt"));
  ASSERT_TRUE(QDir(home()).mkpath(QStringLiteral("sub")));
  touch(home() + QStringLiteral("/sub/C.znb"));
  QTemporaryDir elsewhere;
  const QString far = elsewhere.filePath(QStringLiteral("Far.znb"));
  touch(far);

  TStringList list;
  // No ini yet: only the program folder's files.
  TNotebaseBM::ReadZnbList(list);
  // Work.znb, A.znb and B.ZNB: the extension matches in either case, notes.txt has another one,
  // and sub/C.znb is in a subfolder, which is not searched.
  EXPECT_EQ(list.Count(), 3);

  {
    std::unique_ptr<TMemIniFileEx> ini = TNotebaseBM::AppIniFile();
    const QString sec = QStringLiteral("NoteBase");
    ini->WriteString(sec, QStringLiteral("ZNB0"), QStringLiteral("Work"));
    ini->WriteString(sec, QStringLiteral("ZNB1"), QStringLiteral("Missing"));
    // The same file as ZNB0, once as a bare name and once as a full path; it must be listed once.
    // ZNB1 names no existing file and ZNB3 is empty, so neither yields an entry.
    ini->WriteString(sec, QStringLiteral("ZNB2"), work);
    ini->WriteString(sec, QStringLiteral("ZNB3"), QString());
    // Cuts the four characters of ".znb", which the reader has to add again. The key "Other" shows
    // that entries need not be called ZNB plus a number.
    ini->WriteString(sec, QStringLiteral("Other"), far.left(far.size() - 4));
    ini->UpdateFile();
  }
  // Left in the list on purpose: the result of four entries below is right only if ReadZnbList
  // clears the list first.
  list.AddStrings(QStringList{QStringLiteral("stale")});
  TNotebaseBM::ReadZnbList(list);
  const QStringList got = lines(list);
  ASSERT_EQ(got.size(), 4) << got.join(u'|').toStdString();
  EXPECT_EQ(got[0], work);
  EXPECT_EQ(got[1], far);
  EXPECT_EQ(QStringList(got.mid(2)).size(), 2);
  // The ini entries come first, in ini order. The test leaves the order of the remaining folder
  // files open, so these two are looked up by content.
  EXPECT_TRUE(got.contains(home() + QStringLiteral("/A.znb")));
  EXPECT_TRUE(got.contains(home() + QStringLiteral("/B.ZNB")));
}

// The worker that keeps the volume letters saves them into the application ini: it waits
// while the main thread has the file loaded for a change, so neither save loses the
// other's update.
TEST(NotebaseFiles, TheApplicationIniHasOneLockForEveryWriter) {
  IVolumeProvider* const installed = qvVolume::SetProvider(nullptr);  // the system's volumes
  std::atomic<bool> saved{false};
  // Declared outside the block because the join must come after the ini object is gone. Joining
  // inside would wait forever, since the worker waits for that object.
  std::thread worker;
  {
    const std::unique_ptr<TMemIniFileEx> ini = TNotebaseBM::AppIniFile();
    ini->WriteString(QStringLiteral("General"), QStringLiteral("Mine"), QStringLiteral("1"));
    worker = std::thread([&] {
      qvVolume::Provider().Volumes();
      saved = true;
    });
    // Gives the worker time to reach the lock; it must still be waiting there when the flag is
    // read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(saved.load());
    ini->SafeUpdateFile();
  }
  worker.join();
  EXPECT_TRUE(saved.load());
  // Read after the worker has saved too, so the value is found only if that save kept the main
  // thread's change.
  EXPECT_EQ(qvIniFiles::IniReadString(TNotebaseBM::AppIniFileName(), QStringLiteral("General"), QStringLiteral("Mine")),
            QStringLiteral("1"));
  qvVolume::SetProvider(installed);
}

TEST(NotebaseFiles, DefDocbaseName) {
  ASSERT_EQ(gsvc.MainDB(nullptr, false), nullptr);
  // Only a name is returned and no file is made, so the test creates each file itself to push the
  // next call on to (1) and then (2).
  EXPECT_EQ(TNotebaseBM::DefDocbaseName(true), home() + QStringLiteral("/MyNotebase.znb"));
  touch(home() + QStringLiteral("/MyNotebase.znb"));
  EXPECT_EQ(TNotebaseBM::DefDocbaseName(true), home() + QStringLiteral("/MyNotebase (1).znb"));
  touch(home() + QStringLiteral("/MyNotebase (1).znb"));
  EXPECT_EQ(TNotebaseBM::DefDocbaseName(true), home() + QStringLiteral("/MyNotebase (2).znb"));
  EXPECT_EQ(TNotebaseBM::DefDocbaseName(false), home() + QStringLiteral("/MyKenbase.zkb"));

  // A "%s" in the default folder's own name is a plain character there.
  QTemporaryDir parent;
  const QByteArray savedHome = qgetenv("TESSALOON_HOME");
  const QString odd = parent.filePath(QStringLiteral("50%s off"));
  // The program folder follows this variable at the next call, so the old value is kept and put
  // back at the end.
  qputenv("TESSALOON_HOME", odd.toUtf8());
  EXPECT_EQ(TNotebaseBM::DefDocbaseName(true), odd + QStringLiteral("/MyNotebase.znb"));
  // The test never creates this folder itself, so opening the file depends on the folder having
  // been made during the calls above.
  touch(odd + QStringLiteral("/MyNotebase.znb"));
  EXPECT_EQ(TNotebaseBM::DefDocbaseName(true), odd + QStringLiteral("/MyNotebase (1).znb"));
  qputenv("TESSALOON_HOME", savedHome);
}

TEST(NotebaseFiles, NormQvFilename) {
  ASSERT_EQ(gsvc.MainDB(nullptr, false), nullptr);
  struct Case {
    QString Name;
    TTLFileType Kind;
    QString Expected;
  };
  // A relative name goes under the default folder. The extension is added unless the right one is
  // there in either case: X.ZNB stays, while X.zkb gets a second extension and becomes X.zkb.znb.
  const Case cases[] = {
      {QStringLiteral("Work"), kfNoteBase, home() + QStringLiteral("/Work.znb")},
      {QStringLiteral("/data/X.ZNB"), kfNoteBase, QStringLiteral("/data/X.ZNB")},
      {QStringLiteral("/data/X.zkb"), kfNoteBase, QStringLiteral("/data/X.zkb.znb")},
      {QStringLiteral("sub/Physics"), kfKenBase, home() + QStringLiteral("/sub/Physics.zkb")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TNotebaseBM::NormQvFilename(c.Name, c.Kind), c.Expected) << c.Name.toStdString();
  EXPECT_TRUE(MessageOf([] { TNotebaseBM::NormQvFilename(QString(), kfNoteBase); })
                  .startsWith(QStringLiteral("EAssertionFailed:AFileName is nil (")));
}
