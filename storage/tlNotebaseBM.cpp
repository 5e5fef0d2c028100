#include "tlNotebaseBM.h"

#include "base/qvAppDir.h"
#include "base/qvExc.h"
#include "base/qvIniFiles.h"
#include "base/qvMls.h"
#include "db/qvSQLite3.h"
#include "stores/qvCrypto.h"
#include "system/qvCommUtils.h"
#include "tlFileHelper.h"
#include "tlUtilBM.h"
#include "values/qvStrings.h"
#include "values/qvUniStr.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kNoteBaseSec = QStringLiteral("NoteBase");

// The scrambler's default key (a Null key).
QString Scramble(const QString& AValue) {
  return AValue.isEmpty() ? AValue : qvCrypto::EncryptUtf8String(AValue, TVariant::Null());
}
QString Unscramble(const QString& AValue) {
  return AValue.isEmpty() ? AValue : qvCrypto::DecryptUtf8String(AValue, TVariant::Null());
}

// The loaded file when no ini object is given.
const TMemIniFileEx& IniOrFile(const TMemIniFileEx* AIniFile, std::unique_ptr<TMemIniFileEx>& AHolder) {
  if (AIniFile != nullptr) return *AIniFile;
  AHolder = TNotebaseBM::AppIniFile();
  return *AHolder;
}

}  // namespace

QString TNotebaseBM::AppIniFileName() {
  return qvAppDir::ProgramFolder() + u'/' + qvAppDir::ProgramName() + QStringLiteral(".ini");
}

std::unique_ptr<TMemIniFileEx> TNotebaseBM::AppIniFile() {
  return std::make_unique<TMemIniFileEx>(AppIniFileName(), TIniEncoding::ieUTF8);
}

QString TNotebaseBM::FullIniSec(const QString& APrtSec, const QString& ASubSec) {
  QString sub;
  if (ASubSec.isEmpty() || ASubSec.compare(QStringLiteral("%n"), Qt::CaseInsensitive) == 0) {
    const TDocbaseBM* notebase = NotebaseBM();
    qvExc::Verify(notebase != nullptr && notebase->Docbase() != nullptr, qvMls::UIText(STR_OpenDocbaseFirst));
    sub = QFileInfo(notebase->Docbase()->FileName()).fileName();
  } else if (ASubSec.compare(QStringLiteral("%m"), Qt::CaseInsensitive) == 0) {
    sub = TUtilBM::CompGuidStr();
  } else {
    sub = ASubSec;
  }
  return APrtSec + u'\\' + sub;
}

QString TNotebaseBM::IniReadString(const TMemIniFileEx* AIniFile, const QString& ASecName, const QString& AKeyName,
                                   bool DeBase64) {
  const QString value = AIniFile != nullptr ? AIniFile->ReadString(ASecName, AKeyName)
                                            : qvIniFiles::IniReadString(AppIniFileName(), ASecName, AKeyName);
  return DeBase64 ? Unscramble(value) : value;
}

void TNotebaseBM::IniWriteString(TMemIniFileEx* AIniFile, const QString& ASecName, const QString& AKeyName,
                                 const QString& AValue, bool EnBase64) {
  const QString value = EnBase64 ? Scramble(AValue) : AValue;
  if (AIniFile != nullptr) {
    AIniFile->WriteString(ASecName, AKeyName, value);
    return;
  }
  // A new file is written as UTF-8, an existing one keeps its encoding.
  std::unique_ptr<TMemIniFileEx> ini = AppIniFile();
  ini->WriteString(ASecName, AKeyName, value);
  ini->UpdateFile();
}

std::unique_ptr<TStringList> TNotebaseBM::IniReadSecValues(const TMemIniFileEx* AIniFile, const QString& ASecName,
                                                           bool DeBase64) {
  std::unique_ptr<TMemIniFileEx> holder;
  const TMemIniFileEx& ini = IniOrFile(AIniFile, holder);
  auto list = std::make_unique<TStringList>();
  for (const QString& line : ini.ReadSectionValues(ASecName)) {
    const int eq = line.indexOf(u'=');
    if (!DeBase64 || eq < 0) {
      list->Add(line);
      continue;
    }
    list->Add(line.left(eq + 1) + Unscramble(line.mid(eq + 1)));
  }
  return list;
}

void TNotebaseBM::ReadZnbList(TStringList& AZnbList) {
  AZnbList.Clear();
  auto addExisting = [&AZnbList](const QString& AFile) {
    if (QFileInfo(AFile).isFile() && !qvStrings::Contains(AZnbList, AFile)) AZnbList.Add(AFile);
  };
  const std::unique_ptr<TMemIniFileEx> ini = AppIniFile();
  for (const QString& line : ini->ReadSectionValues(kNoteBaseSec)) {
    const int eq = line.indexOf(u'=');
    const QString file = eq < 0 ? QString() : line.mid(eq + 1);
    if (!file.isEmpty()) addExisting(NormQvFilename(file, kfNoteBase));
  }
  const QDir programDir(qvAppDir::ProgramFolder());
  const QStringList found = programDir.entryList({QStringLiteral("*") + TTLFileTypeHelper::Ext(kfNoteBase)},
                                                 QDir::Files | QDir::Hidden, QDir::Unsorted);
  for (const QString& name : found) addExisting(programDir.filePath(name));
}

QString TNotebaseBM::DefDocbaseName(bool AForNotebase) {
  const TTLFileType kind = AForNotebase ? kfNoteBase : kfKenBase;
  const QString base = AForNotebase ? QStringLiteral("/MyNotebase") : QStringLiteral("/MyKenbase");
  return TCU::GetUniqueFileName(TTLFileTypeHelper::DefaultFolder(kind) + base + QStringLiteral("%s") +
                                    TTLFileTypeHelper::Ext(kind),
                                false);
}

QString TNotebaseBM::NormQvFilename(const QString& AFileName, TTLFileType AFileType) {
  qvExc::Assert(!AFileName.isEmpty(), QStringLiteral("AFileName is nil"));
  QString name = AFileName;
  if (QDir::isRelativePath(name)) name = TSH::EnsureSuffix(TTLFileTypeHelper::DefaultFolder(AFileType), QStringLiteral("/")) + name;
  return TSH::EnsureSuffix(name, TTLFileTypeHelper::Ext(AFileType));
}
