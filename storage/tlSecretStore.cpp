/*
 * Turns requests about remembered passwords into a keyring job plus a matching change or check in
 * the application ini. TSpwList reduces the path to a key, asks whichever store gStore selects and
 * then updates the ini; Recall goes the other way round and asks the store only when the ini holds
 * a date. The keyring store builds a job on the stack, lets RunJob wait for it and has AnswerOf
 * turn the job's error into a status.
 */
#include "tlSecretStore.h"

#include "base/qvAppDir.h"
#include "base/qvIniFiles.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "tlNotebaseBM.h"

#include <qt6keychain/keychain.h>

#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>

#include <atomic>
#include <optional>

namespace {

const QString kDateFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

// Several library errors share one status: a missing backend and an unimplemented one both become
// ssNoKeyring, which makes Remember drop the old date. Only the default case passes on the
// library's text, as ssFailed is the one status whose message uses it.
TSecretAnswer AnswerOf(const QKeychain::Job& AJob) {
  switch (AJob.error()) {
    case QKeychain::NoError:
      return TSecretAnswer::Of(TSecretStatus::ssOk);
    case QKeychain::EntryNotFound:
      return TSecretAnswer::Of(TSecretStatus::ssNotFound);
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
      return TSecretAnswer::Of(TSecretStatus::ssNoKeyring);
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
      return TSecretAnswer::Of(TSecretStatus::ssDenied);
    default:
      return TSecretAnswer::Of(TSecretStatus::ssFailed, AJob.errorString());
  }
}

// Runs the job to its end; the keyring may ask the user to unlock it meanwhile.
void RunJob(QKeychain::Job& AJob) {
  // The job is a local variable of the caller, which still reads its result after the loop;
  // automatic deletion would destroy an object on the stack.
  AJob.setAutoDelete(false);
  // Never the library's fallback into a plain settings file.
  AJob.setInsecureFallback(false);
  QEventLoop loop;
  // Connected before the start, so that the end of the job finds a loop to quit.
  QObject::connect(&AJob, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  AJob.start();
  // Clicks and keys wait until the loop ends, so the user cannot start a second action in the
  // middle of this one; timers and other events still run.
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

ISecretStore& DefaultStore() {
  static TKeychainSecretStore store(qvAppDir::ProgramName());
  return store;
}

// Null selects DefaultStore, which is built only when first needed.
std::atomic<ISecretStore*> gStore{nullptr};

// Notebases with the same file name in different folders share one key, and a moved file keeps its
// key.
QString KeyOf(const QString& AZnbFile) { return QFileInfo(AZnbFile).fileName(); }

bool IsDateValue(const QString& AValue) { return QDateTime::fromString(AValue, kDateFormat).isValid(); }

// Writes AKey's date (an empty one removes the key, none leaves it as it is) and drops
// every value that is not a date: passwords that older writers scrambled into the section.
void UpdateSpwSection(const QString& AKey, const std::optional<QString>& ADate) {
  std::unique_ptr<TMemIniFileEx> ini = TNotebaseBM::AppIniFile();
  const QString sec = TSpwList::SectionName();
  // The sweep covers AKey too, so a value there that is no date goes even when ADate is none.
  for (const QString& name : ini->ReadSection(sec))
    if (!IsDateValue(ini->ReadString(sec, name))) ini->DeleteKey(sec, name);
  if (ADate && ADate->isEmpty())
    ini->DeleteKey(sec, AKey);
  else if (ADate)
    ini->WriteString(sec, AKey, *ADate);
  ini->SafeUpdateFile();
}

}  // namespace

TSecretAnswer TSecretAnswer::Of(TSecretStatus AStatus, const QString& ADetail) {
  TSecretAnswer answer;
  answer.Status = AStatus;
  switch (AStatus) {
    case TSecretStatus::ssOk:
    case TSecretStatus::ssNotFound:
      break;
    case TSecretStatus::ssNoKeyring:
      answer.Message = qvMls::UIText(STR_NoKeyring);
      break;
    case TSecretStatus::ssDenied:
      answer.Message = qvMls::UIText(STR_KeyringDenied);
      break;
    case TSecretStatus::ssFailed:
      answer.Message = Format(qvMls::UIText(STR_KeyringFailed), {ADetail});
      break;
  }
  return answer;
}

TKeychainSecretStore::TKeychainSecretStore(QString AService) : FService(std::move(AService)) {}

TSecretAnswer TKeychainSecretStore::Store(const QString& AName, const QString& ASecret) {
  QKeychain::WritePasswordJob job(FService);
  job.setKey(AName);
  job.setTextData(ASecret);
  RunJob(job);
  return AnswerOf(job);
}

TSecretAnswer TKeychainSecretStore::Read(const QString& AName, QString& ASecret) {
  // Cleared before the job runs, so a failed read leaves no earlier secret in the caller's
  // variable.
  ASecret.clear();
  QKeychain::ReadPasswordJob job(FService);
  job.setKey(AName);
  RunJob(job);
  TSecretAnswer answer = AnswerOf(job);
  if (answer.Ok()) ASecret = job.textData();
  return answer;
}

TSecretAnswer TKeychainSecretStore::Remove(const QString& AName) {
  QKeychain::DeletePasswordJob job(FService);
  job.setKey(AName);
  RunJob(job);
  TSecretAnswer answer = AnswerOf(job);
  return answer.Status == TSecretStatus::ssNotFound ? TSecretAnswer::Of(TSecretStatus::ssOk) : answer;
}

ISecretStore& tlSecretStore::Store() {
  // Loaded once, so the null test and the dereference see the same pointer.
  ISecretStore* store = gStore.load();
  return store != nullptr ? *store : DefaultStore();
}

ISecretStore* tlSecretStore::SetStore(ISecretStore* AStore) { return gStore.exchange(AStore); }

TSecretAnswer TSpwList::Remember(const QString& AZnbFile, const QString& APassword) {
  const QString key = KeyOf(AZnbFile);
  TSecretAnswer answer = tlSecretStore::Store().Store(key, APassword);
  // Without a keyring nothing is remembered: an earlier remembered password goes too.
  // Other failures leave what was remembered before.
  std::optional<QString> date;
  if (answer.Ok())
    date = QDateTime::currentDateTime().toString(kDateFormat);
  else if (answer.Status == TSecretStatus::ssNoKeyring)
    date = QString();
  UpdateSpwSection(key, date);
  return answer;
}

TSecretAnswer TSpwList::Recall(const QString& AZnbFile, QString& APassword) {
  APassword.clear();
  const QString key = KeyOf(AZnbFile);
  // The ini is checked first, so a notebase without a date never makes the keyring ask for an
  // unlock.
  if (!IsDateValue(TNotebaseBM::IniReadString(nullptr, SectionName(), key, false)))
    return TSecretAnswer::Of(TSecretStatus::ssNotFound);
  return tlSecretStore::Store().Read(key, APassword);
}

QDateTime TSpwList::RememberedAt(const QString& AZnbFile) {
  return QDateTime::fromString(TNotebaseBM::IniReadString(nullptr, SectionName(), KeyOf(AZnbFile), false),
                               kDateFormat);
}

TSecretAnswer TSpwList::Forget(const QString& AZnbFile) {
  const QString key = KeyOf(AZnbFile);
  TSecretAnswer answer = tlSecretStore::Store().Remove(key);
  // The date goes whatever the store answered, so a later Recall gives ssNotFound even after a
  // denied removal.
  UpdateSpwSection(key, QString());
  return answer;
}
