// Keeps secrets in memory, so tests never reach the desktop's keyring. Installs itself
// while alive; with Available false it answers as a desktop without a keyring, with
// RefuseStore true it refuses to keep a secret (reading and removing still work).
#pragma once

#include "tlSecretStore.h"

#include <QMap>

class FakeSecretStore final : public ISecretStore {
 public:
  FakeSecretStore() : FPrevious(tlSecretStore::SetStore(this)) {}
  ~FakeSecretStore() override { tlSecretStore::SetStore(FPrevious); }

  TSecretAnswer Store(const QString& AName, const QString& ASecret) override {
    if (!Available) return TSecretAnswer::Of(TSecretStatus::ssNoKeyring);
    if (RefuseStore) return TSecretAnswer::Of(TSecretStatus::ssDenied);
    secrets[AName] = ASecret;
    return TSecretAnswer::Of(TSecretStatus::ssOk);
  }
  TSecretAnswer Read(const QString& AName, QString& ASecret) override {
    ASecret.clear();
    if (!Available) return TSecretAnswer::Of(TSecretStatus::ssNoKeyring);
    if (!secrets.contains(AName)) return TSecretAnswer::Of(TSecretStatus::ssNotFound);
    ASecret = secrets.value(AName);
    return TSecretAnswer::Of(TSecretStatus::ssOk);
  }
  TSecretAnswer Remove(const QString& AName) override {
    if (!Available) return TSecretAnswer::Of(TSecretStatus::ssNoKeyring);
    secrets.remove(AName);
    return TSecretAnswer::Of(TSecretStatus::ssOk);
  }

  bool Available = true;
  bool RefuseStore = false;
  QMap<QString, QString> secrets;

 private:
  ISecretStore* FPrevious;
};
