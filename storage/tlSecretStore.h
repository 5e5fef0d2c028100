// Remembered secrets: the open passwords of notebases that the user asked the open dialog
// to remember. A secret lives only in the desktop's keyring (the Secret Service, through
// QtKeychain, never with a plain-text fallback); the application ini keeps, in section
// "SpwList" under the notebase's file name without folder, only the date it was
// remembered. Without a keyring nothing is remembered and the caller gets an answer it
// can show. Nothing about a secret is logged.
//
// The store in use is process-wide (tlSecretStore::Store); tests install an in-memory
// one. Main thread only: the keyring is asked through a local event loop.
#pragma once

#include <QDateTime>
#include <QString>

enum class TSecretStatus { ssOk, ssNotFound, ssNoKeyring, ssDenied, ssFailed };

/// The outcome of a store operation: a status and, for a failure, a text to show.
struct TSecretAnswer {
  TSecretStatus Status = TSecretStatus::ssOk;
  QString Message;  // empty for ssOk and ssNotFound
  bool Ok() const { return Status == TSecretStatus::ssOk; }
  /// The answer for AStatus with its UI text (ADetail fills a failure's text).
  static TSecretAnswer Of(TSecretStatus AStatus, const QString& ADetail = {});
};

/// Secrets by name.
class ISecretStore {
 public:
  virtual ~ISecretStore() = default;
  /// Keeps ASecret under AName, replacing what was there.
  virtual TSecretAnswer Store(const QString& AName, const QString& ASecret) = 0;
  /// The secret under AName into ASecret (cleared unless ssOk).
  virtual TSecretAnswer Read(const QString& AName, QString& ASecret) = 0;
  /// Removes the secret under AName; an absent one is ssOk.
  virtual TSecretAnswer Remove(const QString& AName) = 0;
};

/// The desktop keyring under the service name AService.
class TKeychainSecretStore final : public ISecretStore {
 public:
  explicit TKeychainSecretStore(QString AService);
  TSecretAnswer Store(const QString& AName, const QString& ASecret) override;
  TSecretAnswer Read(const QString& AName, QString& ASecret) override;
  TSecretAnswer Remove(const QString& AName) override;

 private:
  QString FService;
};

namespace tlSecretStore {

/// The store in use: the keyring under the program's name unless another was installed.
ISecretStore& Store();
/// Installs AStore (not owned; null restores the keyring); returns the previous one.
ISecretStore* SetStore(ISecretStore* AStore);

}  // namespace tlSecretStore

/// Remembered open passwords of notebases ("SpwList" of the application ini).
struct TSpwList {
  static QString SectionName() { return QStringLiteral("SpwList"); }
  /// Keeps APassword for the notebase AZnbFile (any path; its file name is the key) and
  /// writes today's date into the ini. Not ssOk: nothing remembered, nor the date.
  static TSecretAnswer Remember(const QString& AZnbFile, const QString& APassword);
  /// The remembered password of AZnbFile: ssNotFound unless the ini holds a date for it
  /// and the store the password. A value of another form (a password scrambled into the
  /// ini by older writers) is never read; the next Remember or Forget removes it.
  static TSecretAnswer Recall(const QString& AZnbFile, QString& APassword);
  /// When AZnbFile's password was remembered (local time, from the ini); invalid when no
  /// date is kept for it. The keyring is not asked.
  static QDateTime RememberedAt(const QString& AZnbFile);
  /// Forgets AZnbFile's password, in the store and in the ini.
  static TSecretAnswer Forget(const QString& AZnbFile);
};
