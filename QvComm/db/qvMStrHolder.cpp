/*
 * Cuts one text into named line lists and serves reads on them. Bytes are decoded, split into
 * lines and gathered under the last header seen, in local containers that are moved into the
 * members at the very end, so a load that raises leaves nothing half filled. Text, Line and Format
 * all fetch their section through Lines, so an unknown name fails in the same way in each.
 */
#include "db/qvMStrHolder.h"

#include <QFile>
#include <QIODevice>
#include <QStringDecoder>

#include "base/qvExc.h"
#include "base/qvSysUtils.h"

namespace {

QString DecodeText(const QByteArray& ABytes) {
  if (ABytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(ABytes.mid(3));
  if (ABytes.startsWith("\xFF\xFE")) {
    QStringDecoder dec(QStringDecoder::Utf16LE);
    return dec(ABytes.mid(2));
  }
  if (ABytes.startsWith("\xFE\xFF")) {
    QStringDecoder dec(QStringDecoder::Utf16BE);
    return dec(ABytes.mid(2));
  }
  return QString::fromUtf8(ABytes);
}

// Splits at CR LF, lone LF and lone CR.
QStringList SplitLines(const QString& AText) {
  QStringList lines;
  qsizetype start = 0;
  const qsizetype n = AText.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = AText.at(i);
    if (c != u'\r' && c != u'\n') continue;
    lines << AText.mid(start, i - start);
    // CR LF counts as one line end: in "a\r\nb" the CR at index 1 closes "a", the LF is stepped
    // over and the next line starts at 3. Without this step an empty line would follow.
    if (c == u'\r' && i + 1 < n && AText.at(i + 1) == u'\n') ++i;
    start = i + 1;
  }
  // Text after the last line end is a line too, while "a\n" gives just "a".
  if (start < n) lines << AText.mid(start);
  return lines;
}

bool IsComment(const QString& ALine) {
  qsizetype i = 0;
  while (i < ALine.size() && ALine.at(i).isSpace()) ++i;
  return ALine.mid(i, 2) == u"--";
}

}  // namespace

void TMStrHolder::LoadFromBytes(const QByteArray& ABytes) {
  FNames.clear();
  FSections.clear();
  QStringList names;
  QHash<QString, QStringList> sections;
  const QString header = QStringLiteral("|Name:");
  QStringList* current = nullptr;
  for (const QString& line : SplitLines(DecodeText(ABytes))) {
    if (line.startsWith(header, Qt::CaseInsensitive)) {
      const QString name = line.mid(header.size()).trimmed();
      const QString key = name.toLower();
      // The lower-case key makes "Get" and "GET" the same name.
      if (sections.contains(key))
        throw EStringListError(QStringLiteral("String list does not allow duplicates"));
      names << name;
      // The pointer stays good while lines are appended, because the hash is only added to here,
      // where the pointer is set anew.
      current = &sections[key];
      continue;
    }
    // A line of blanks only counts as empty.
    if (line.trimmed().isEmpty() || IsComment(line) || !current) continue;
    current->append(line);
  }
  FNames = std::move(names);
  FSections = std::move(sections);
}

void TMStrHolder::LoadFromStream(QIODevice& AStream) { LoadFromBytes(AStream.readAll()); }

void TMStrHolder::LoadFromRes(const QString& AResName) {
  QFile res(QStringLiteral(":/") + AResName);
  if (!res.open(QIODevice::ReadOnly))
    throw EInOutError(::Format(QStringLiteral("Resource %s not found"), {AResName}), 2);
  LoadFromStream(res);
}

bool TMStrHolder::Contains(const QString& AName) const { return FSections.contains(AName.toLower()); }

const QStringList& TMStrHolder::Lines(const QString& AName) const {
  const auto it = FSections.constFind(AName.toLower());
  if (it == FSections.constEnd()) qvExc::RaiseExc(QStringLiteral("No item found with name \"%s\""), {AName});
  return it.value();
}

QString TMStrHolder::Text(const QString& AName) const {
  QString text;
  for (const QString& line : Lines(AName)) text += line + QStringLiteral("\r\n");
  return text;
}

QString TMStrHolder::Line(const QString& AName, int ALineNo) const {
  const QStringList& lines = Lines(AName);
  if (ALineNo < 0 || ALineNo >= lines.size())
    throw EStringListError(::Format(QStringLiteral("List index out of bounds (%d)"), {ALineNo}));
  return lines.at(ALineNo);
}

QString TMStrHolder::Format(const QString& AName, const TVarRecs& AArgs) const {
  return ::Format(Text(AName), AArgs);
}
