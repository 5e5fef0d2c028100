// Temporary: what the dialog needs of the notebase module's class operations until
// storage/tlNotebaseBM lands. Replaced by the real unit at the merge.
#pragma once

#include "base/qvAppDir.h"
#include "base/qvExc.h"
#include "base/qvIniFiles.h"
#include "system/qvCommUtils.h"
#include "tlDBMaintBM.h"
#include "tlFileHelper.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <memory>

// Contains is built on Read, so an implementation supplies three operations and "present" means
// the same as "readable".
class ISecretStore {
 public:
  virtual ~ISecretStore() = default;
  // On false nothing was kept and AWhyNot holds the reason; on success the in-memory store leaves
  // AWhyNot as it was.
  virtual bool Store(const QString& AKey, const QString& ASecret, QString& AWhyNot) = 0;
  virtual bool Read(const QString& AKey, QString& ASecret) = 0;
  virtual void Remove(const QString& AKey) = 0;
  bool Contains(const QString& AKey) {
    QString s;
    return Read(AKey, s);
  }
};

class TMemSecretStore final : public ISecretStore {
 public:
  bool Store(const QString& AKey, const QString& ASecret, QString& AWhyNot) override {
    // The switch affects Store alone: with it off, secrets kept earlier can still be read and
    // removed.
    if (!available) {
      AWhyNot = QStringLiteral("no keyring");
      return false;
    }
    secrets[AKey] = ASecret;
    return true;
  }
  bool Read(const QString& AKey, QString& ASecret) override {
    // A missing key leaves ASecret untouched, so the caller must look at the result before using
    // it.
    if (!secrets.contains(AKey)) return false;
    ASecret = secrets[AKey];
    return true;
  }
  void Remove(const QString& AKey) override { secrets.remove(AKey); }
  QHash<QString, QString> secrets;
  bool available = true;
};

struct TNotebaseBM {
  static QString AppIniFileName() { return qvAppDir::ProgramFolder() + QStringLiteral("/") + qvAppDir::ProgramName() + QStringLiteral(".ini"); }
  static std::unique_ptr<TMemIniFileEx> AppIniFile() {
    return std::make_unique<TMemIniFileEx>(AppIniFileName(), TIniEncoding::ieUTF8);
  }
  // A relative "Work" becomes the kind's default folder, "/", "Work" and the kind's extension; an
  // absolute path keeps its folder. An extension already there in another letter case is not added
  // twice.
  static QString NormQvFilename(const QString& AFileName, TTLFileType AKind) {
    QString f = AFileName;
    if (QDir::isRelativePath(f)) f = TTLFileTypeHelper::DefaultFolder(AKind) + u'/' + f;
    if (!f.endsWith(TTLFileTypeHelper::Ext(AKind), Qt::CaseInsensitive)) f += TTLFileTypeHelper::Ext(AKind);
    return f;
  }
  static QString DefDocbaseName(bool AForNotebase) {
    const TTLFileType k = AForNotebase ? kfNoteBase : kfKenBase;
    return TCU::GetUniqueFileName(TTLFileTypeHelper::DefaultFolder(k) +
                                      (AForNotebase ? QStringLiteral("/MyNotebase%s") : QStringLiteral("/MyKenbase%s")) +
                                      TTLFileTypeHelper::Ext(k),
                                  false);
  }
  static void ReadZnbList(QStringList& AList) {
    AList.clear();
    const auto ini = AppIniFile();
    for (const QString& line : ini->ReadSectionValues(QStringLiteral("NoteBase"))) {
      // For "a=Work" the value starts after the "=", giving "Work". Without "=" indexOf gives -1,
      // so mid(0) keeps the whole line.
      const QString v = line.mid(line.indexOf(u'=') + 1);
      // Skipped before NormQvFilename, which would turn an empty value into the folder plus a bare
      // extension.
      if (v.isEmpty()) continue;
      const QString f = NormQvFilename(v, kfNoteBase);
      // Entries whose file is gone are dropped. Names differing only in case count as one, so ini
      // entries keep their place ahead of the folder's files added below.
      if (QFileInfo(f).isFile() && !AList.contains(f, Qt::CaseInsensitive)) AList << f;
    }
    QStringList more;
    TCU::AddFileList(more, qvAppDir::ProgramFolder(), QStringLiteral("*.znb"), 1000);
    for (const QString& f : more)
      if (!AList.contains(f, Qt::CaseInsensitive)) AList << f;
  }
  static ISecretStore& SecretStore() {
    // One store for the whole process, made at the first call; its secrets end with the program.
    static TMemSecretStore store;
    return store;
  }
};

inline void ShimRestoreFromFullPackage(TDBMaintBM&, const QString&, const QString&) {
  qvExc::RaiseUnsupported(QStringLiteral("RestoreFromFullPackage"));
}
