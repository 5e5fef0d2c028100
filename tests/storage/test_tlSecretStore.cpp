/*
 * Runs TSpwList and TKeychainSecretStore through remembering, recalling and forgetting a password,
 * and checks two places after the steps: the secrets map of a FakeSecretStore and the SpwList
 * section of the application ini. The ini may hold just a timestamp, so the raw bytes are searched
 * as well as the parsed values. Each SpwList test creates its FakeSecretStore before the first
 * TSpwList call, because those static methods take no store argument. The last test builds the
 * real store against a bus address that leads nowhere.
 */
#include "FakeSecretStore.h"
#include "base/qvIniFiles.h"
#include "base/qvMls.h"
#include "stores/qvCrypto.h"
#include "tlNotebaseBM.h"
#include "tlSecretStore.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>

namespace {

const QString kSec = QStringLiteral("SpwList");

// Returns the entry as raw text, so a test sees the date string itself and not what TSpwList makes
// of it.
QString spw(const QString& AKey) { return TNotebaseBM::IniReadString(nullptr, kSec, AKey, false); }

// Reads from disk, past any parsed view of the ini; the result is empty when the file can't be
// opened.
QByteArray iniBytes() {
  QFile f(TNotebaseBM::AppIniFileName());
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(SpwList, RememberReadForget) {
  FakeSecretStore store;
  const QString file = QStringLiteral("/data/notes/Work.znb");
  ASSERT_TRUE(TSpwList::Remember(file, QStringLiteral("pä ss")).Ok());
  // The keyring holds the password under the file name; the ini only the date.
  EXPECT_EQ(store.secrets.value(QStringLiteral("Work.znb")), QStringLiteral("pä ss"));
  // The format has no fraction of a second, so the parsed time may lie slightly before the real
  // one; the 60 second window absorbs that and a slow run.
  const QDateTime at = QDateTime::fromString(spw(QStringLiteral("Work.znb")), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
  EXPECT_TRUE(at.isValid());
  EXPECT_LE(qAbs(at.secsTo(QDateTime::currentDateTime())), 60);
  // Only the file name is the key: another directory gives the same date.
  EXPECT_EQ(TSpwList::RememberedAt(QStringLiteral("/elsewhere/Work.znb")), at);
  EXPECT_FALSE(TSpwList::RememberedAt(QStringLiteral("Other.znb")).isValid());
  EXPECT_FALSE(iniBytes().contains("pä ss"));
  // The scrambled form must not reach the ini either, hence a second search.
  EXPECT_FALSE(iniBytes().contains(qvCrypto::EncryptUtf8String(QStringLiteral("pä ss"), TVariant::Null()).toUtf8()));

  QString pwd;
  TSecretAnswer answer = TSpwList::Recall(QStringLiteral("Work.znb"), pwd);
  EXPECT_TRUE(answer.Ok());
  EXPECT_TRUE(answer.Message.isEmpty());
  EXPECT_EQ(pwd, QStringLiteral("pä ss"));
  // Another notebase has nothing remembered.
  pwd = QStringLiteral("x");
  // The preset "x" shows that a failed Recall clears the output.
  EXPECT_EQ(TSpwList::Recall(QStringLiteral("Other.znb"), pwd).Status, TSecretStatus::ssNotFound);
  EXPECT_TRUE(pwd.isEmpty());

  EXPECT_TRUE(TSpwList::Forget(file).Ok());
  EXPECT_TRUE(store.secrets.isEmpty());
  EXPECT_FALSE(TNotebaseBM::AppIniFile()->ValueExists(kSec, QStringLiteral("Work.znb")));
  EXPECT_EQ(TSpwList::Recall(file, pwd).Status, TSecretStatus::ssNotFound);
  EXPECT_FALSE(TSpwList::RememberedAt(file).isValid());
  // Forgetting what was never remembered is no failure.
  EXPECT_TRUE(TSpwList::Forget(QStringLiteral("Never.znb")).Ok());
}

TEST(SpwList, NoKeyringRemembersNothing) {
  FakeSecretStore store;
  ASSERT_TRUE(TSpwList::Remember(QStringLiteral("Work.znb"), QStringLiteral("old")).Ok());
  // The failed write must also drop the earlier date. Recall then answers ssNotFound, although the
  // keyring is still unavailable.
  store.Available = false;
  const TSecretAnswer answer = TSpwList::Remember(QStringLiteral("Work.znb"), QStringLiteral("new"));
  EXPECT_EQ(answer.Status, TSecretStatus::ssNoKeyring);
  EXPECT_EQ(answer.Message, qvMls::UIText(STR_NoKeyring));
  EXPECT_FALSE(answer.Message.isEmpty());
  EXPECT_FALSE(TNotebaseBM::AppIniFile()->ValueExists(kSec, QStringLiteral("Work.znb")));
  QString pwd;
  EXPECT_EQ(TSpwList::Recall(QStringLiteral("Work.znb"), pwd).Status, TSecretStatus::ssNotFound);
  EXPECT_TRUE(pwd.isEmpty());
}

TEST(SpwList, ScrambledValueIsNeverReturned) {
  FakeSecretStore store;
  // What older writers kept: the password scrambled into the ini.
  const QString scrambled = qvCrypto::EncryptUtf8String(QStringLiteral("secret"), TVariant::Null());
  TNotebaseBM::IniWriteString(nullptr, kSec, QStringLiteral("Old.znb"), scrambled, false);
  TNotebaseBM::IniWriteString(nullptr, kSec, QStringLiteral("Work.znb"), scrambled, false);
  // Here the keyring does hold the password, so the refusal below can come only from the ini value
  // not being a date.
  store.secrets[QStringLiteral("Work.znb")] = QStringLiteral("secret");
  QString pwd;
  EXPECT_EQ(TSpwList::Recall(QStringLiteral("Old.znb"), pwd).Status, TSecretStatus::ssNotFound);
  EXPECT_EQ(TSpwList::Recall(QStringLiteral("Work.znb"), pwd).Status, TSecretStatus::ssNotFound);
  EXPECT_TRUE(pwd.isEmpty());

  // The next write drops every such value.
  ASSERT_TRUE(TSpwList::Remember(QStringLiteral("New.znb"), QStringLiteral("n")).Ok());
  const std::unique_ptr<TMemIniFileEx> ini = TNotebaseBM::AppIniFile();
  EXPECT_EQ(ini->ReadSection(kSec), QStringList{QStringLiteral("New.znb")});
  EXPECT_FALSE(iniBytes().contains(scrambled.toUtf8()));
}

// Without a session bus there is no keyring: the real store says so at once and keeps
// nothing anywhere else.
TEST(KeychainSecretStore, NoSessionBus) {
  // Set before the store exists, and it stays set for the rest of the process.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessaloon-no-bus");
  TKeychainSecretStore store(QStringLiteral("tessaloon-test"));
  QElapsedTimer timer;
  timer.start();
  const TSecretAnswer stored = store.Store(QStringLiteral("Work.znb"), QStringLiteral("pw"));
  EXPECT_FALSE(stored.Ok());
  EXPECT_FALSE(stored.Message.isEmpty());
  QString pwd;
  EXPECT_FALSE(store.Read(QStringLiteral("Work.znb"), pwd).Ok());
  EXPECT_TRUE(pwd.isEmpty());
  // The limit covers Store and Read together and tells a prompt failure from a long wait.
  EXPECT_LT(timer.elapsed(), 30000);
}
