/*
 * Turns a set of translated texts into the bytes of an ini file and back, and decides whether a
 * translation fits its English text. Build and Parse mirror each other: what one escapes the other
 * unescapes, so a wording with line breaks fits on one ini line. The conversion and similarity
 * checks at the end know nothing of the file format and keep no state.
 */
#include "tlUITextFile.h"

#include <QRegularExpression>

#include "base/qvExc.h"
#include "base/qvIniFiles.h"
#include "base/qvMls.h"
#include "values/qvTextDig.h"
#include "values/qvUniStr.h"

using qvMls::UIText;

namespace {

const QString kGeneral = QStringLiteral("General");
const QString kUIText = QStringLiteral("UIText");

}  // namespace

QString TUITextFile::Escape(const QString& AText) {
  return TSH::EscapeStr(AText, u'\\', qvUniStr::kLineChars, qvUniStr::kLineCodes);
}

QString TUITextFile::UnEscape(const QString& AText) {
  return TSH::UnEscapeStr(AText, u'\\', qvUniStr::kLineCodes, qvUniStr::kLineChars);
}

QByteArray TUITextFile::Build() const {
  TMemIniFileEx ini;
  ini.WriteString(kGeneral, QStringLiteral("DataName"), DataName);
  ini.WriteInteger(kGeneral, QStringLiteral("FN_LCID"), Lcid);
  // Of the translator's details only the remark is escaped (the format says so).
  ini.WriteString(kGeneral, QStringLiteral("FC_AUTHOR"), Author);
  ini.WriteString(kGeneral, QStringLiteral("FC_AUTHMAIL"), AuthMail);
  ini.WriteString(kGeneral, QStringLiteral("FC_AUTHWEB"), AuthWeb);
  ini.WriteString(kGeneral, QStringLiteral("FC_REMARK"), Escape(Remark));
  for (const auto& [name, text] : Texts)
    if (!text.trimmed().isEmpty()) ini.WriteString(kUIText, name, Escape(text));
  return ini.SaveToBytes(TIniEncoding::ieUTF8);
}

TUITextFile TUITextFile::Parse(const QByteArray& ABytes) {
  // The size is checked before the ini reader sees the bytes; a file of exactly MaxFileSize still
  // passes.
  if (ABytes.size() > MaxFileSize) throw EqvException(UIText(STR_UT_FileTooLarge));
  TMemIniFileEx ini;
  ini.LoadFromBytes(ABytes);
  if (ini.ReadString(kGeneral, QStringLiteral("DataName")) != DataName)
    throw EqvException(UIText(STR_UT_NotUITextFile));
  TUITextFile file;
  file.Lcid = ini.ReadInteger(kGeneral, QStringLiteral("FN_LCID"), 0);
  file.Author = ini.ReadString(kGeneral, QStringLiteral("FC_AUTHOR"));
  file.AuthMail = ini.ReadString(kGeneral, QStringLiteral("FC_AUTHMAIL"));
  file.AuthWeb = ini.ReadString(kGeneral, QStringLiteral("FC_AUTHWEB"));
  file.Remark = UnEscape(ini.ReadString(kGeneral, QStringLiteral("FC_REMARK")));
  for (const QString& name : ini.ReadSection(kUIText))
    file.Texts.append({name, UnEscape(ini.ReadString(kUIText, name))});
  return file;
}

// For example "%0:s has %-8.2f%%" gives "0:s" and "f": width, precision and the minus sign are
// matched but dropped.
QList<QString> FormatConversions(const QString& APattern) {
  // "%" [index ":"] ["-"] [width] ["." precision] type; "%%" is a literal percent.
  static const QRegularExpression re(QStringLiteral(R"(%(%|(\d*:)?-?(\d+|\*)?(\.(\d+|\*))?([A-Za-z])))"));
  QList<QString> result;
  for (auto it = re.globalMatch(APattern); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    // The literal percent is matched as a pair, so the "s" of "%%s" is not taken for a type
    // letter.
    if (m.captured(1) == u"%") continue;
    result.append(m.captured(2) + m.captured(6).toLower());
  }
  return result;
}

bool SameConversions(const QString& AEnglish, const QString& ATarget) {
  // Lists are compared in order: "%0:s %1:d" and "%1:d %0:s" differ, while "%5d" and "%D" agree.
  return FormatConversions(AEnglish) == FormatConversions(ATarget);
}

bool IsSimilarText(const QString& ASource, const QString& ACandidate, double* ARatio) {
  const double ratio = qvTextDig::StringSimilarityRatio(ASource, ACandidate, true);
  // The ratio is handed out for a rejected candidate too.
  if (ARatio) *ARatio = ratio;
  return ratio > 0.5;
}
