/*
 * Reads and edits named values inside one delimited text, without ever building a map. Lookups
 * enclose the text in delimiters first, so that each item, the first and last included, can be
 * found as delimiter, name and "=". Values are escaped on the way in by SetValue and unescaped on
 * the way out by GetValue, while MergeValue moves them in stored form through the shared
 * SetStored.
 */
#include "values/qvXData.h"

#include <algorithm>

#include "base/qvExc.h"
#include "base/qvSysUtils.h"

namespace {

QString Enclose(const QString& AText, QChar ADelimiter) {
  QString s = AText;
  if (!s.startsWith(ADelimiter)) s.prepend(ADelimiter);
  if (!s.endsWith(ADelimiter)) s.append(ADelimiter);  // an empty text: the delimiter alone
  return s;
}

QString StripSurround(const QString& AText, QChar ADelimiter) {
  QString s = AText;
  if (s.startsWith(ADelimiter)) s.remove(0, 1);
  if (s.endsWith(ADelimiter)) s.chop(1);
  return s;
}

// SetValue without escaping: ANewValue is already in its stored form.
void SetStored(QString& AXData, const QString& AName, const QString& ANewValue, QChar ADelimiter) {
  // With the text enclosed, the key can start with a delimiter, so looking for "Style" does not
  // hit the end of "ImpStyle".
  QString text = Enclose(AXData, ADelimiter);
  const QString item = ANewValue.isEmpty() ? QString() : AName + u'=' + ANewValue;
  const QString key = ADelimiter + AName + u'=';
  const qsizetype at = text.indexOf(key);
  if (at >= 0) {
    const qsizetype close = text.indexOf(ADelimiter, at + key.size());
    // The delimiter before the item stays and the one after it goes with the item. Setting A to 9
    // in "|A=1|B=2|": at is 0 and close is 4, so "|", "A=9|" and "B=2|" are joined. With an empty
    // value the middle part is left out.
    QString rebuilt = text.left(at + 1);
    if (!item.isEmpty()) rebuilt += item + ADelimiter;
    rebuilt += text.mid(close + 1);
    text = rebuilt;
  } else if (!item.isEmpty()) {
    text += item + ADelimiter;
  }
  // Removing the last item leaves the lone delimiter, which is stored as the empty text so that
  // IsEmpty holds.
  AXData = text.size() == 1 ? QString() : text;
}

}  // namespace

QString TXtraData::EscapeValue(const QString& AValue) {
  QString s = AValue;
  return s.replace(u'|', QChar(PipeEscape));
}

QString TXtraData::UnescapeValue(const QString& AStored) {
  QString s = AStored;
  return s.replace(QChar(PipeEscape), u'|');
}

bool TXtraData::Equals(const TXtraData& XData2) const {
  const auto items = [](const QString& AText) {
    QStringList l = StripSurround(AText, u'|').split(u'|');
    for (QString& s : l) s = s.toLower();
    // Sorting makes the order irrelevant but keeps duplicates, so an item held twice differs from
    // the same item held once.
    std::sort(l.begin(), l.end());
    return l;
  };
  return items(XData) == items(XData2.XData);
}

QString TXtraData::ToString(bool ANoSurround, QChar ADelimiter) const {
  QString s = ANoSurround ? StripSurround(XData, u'|') : XData;
  if (ADelimiter != u'|') s.replace(u'|', ADelimiter);
  return s;
}

void TXtraData::FrString(const QString& AValue, QChar ADelimiter) {
  QString s = AValue;
  if (ADelimiter != u'|') s.replace(ADelimiter, u'|');
  if (s.trimmed().isEmpty()) {
    XData.clear();
    return;
  }
  qvExc::Verify(s.contains(u'='), QStringLiteral("AValue without a '=' "));
  XData = Enclose(s, u'|');
}

TVariant TXtraData::ToVariant() const { return XData.isEmpty() ? TVariant() : TVariant(XData); }

bool TXtraData::HasItem(const QString& ADataName, QString* AVal) const {
  const QString v = GetValue(XData, ADataName);
  if (AVal) *AVal = v;
  return !v.isEmpty();
}

QString TXtraData::GetValue(const QString& AXData, const QString& AName, QChar ADelimiter) {
  qvExc::Assert(!ADelimiter.isNull(), QStringLiteral("ADelimiter is nil"));
  if (AXData.trimmed().isEmpty()) return {};
  const QString text = Enclose(AXData, ADelimiter);
  const QString key = ADelimiter + AName + u'=';
  const qsizetype at = text.indexOf(key);
  if (at < 0) return {};
  const qsizetype from = at + key.size();
  // Enclose has put a delimiter at the end, so the search for the closing one succeeds even for
  // the last item.
  return UnescapeValue(text.mid(from, text.indexOf(ADelimiter, from) - from));
}

void TXtraData::SetValue(QString& AXData, const QString& AName, const QString& ANewValue, QChar ADelimiter) {
  qvExc::Assert(!ADelimiter.isNull(), QStringLiteral("ADelimiter is empty"));
  const QString stored = EscapeValue(ANewValue);
  // The raw value is tested for the escape character, since the stored form may rightly hold it in
  // place of "|". The stored form is tested for the delimiter, so a "|" passes when the delimiter
  // is "|".
  qvExc::Assert(!ANewValue.contains(QChar(PipeEscape)) && !stored.contains(ADelimiter),
                QStringLiteral("ANewValue contains ADelimiter!"));
  SetStored(AXData, AName, stored, ADelimiter);
}

void TXtraData::SetValueEx(const QStringList& APairs) {
  qvExc::Verify(APairs.size() % 2 == 0, QStringLiteral("Parameters must come in pairs, param_cnt=%d"),
                {static_cast<int>(APairs.size())});
  for (qsizetype i = 0; i + 1 < APairs.size(); i += 2) SetValue(XData, APairs[i], APairs[i + 1]);
}

void TXtraData::MergeValue(const TXtraData& ASrc) {
  if (ASrc.XData.isEmpty()) return;
  for (const QString& entry : StripSurround(ASrc.XData, u'|').split(u'|')) {
    // The split is at the first "=", so "a=b=c" gives the name "a" and the value "b=c". Entries
    // without "=" are skipped.
    const qsizetype eq = entry.indexOf(u'=');
    if (eq < 0) continue;
    SetStored(XData, entry.left(eq), entry.mid(eq + 1), u'|');
  }
}
