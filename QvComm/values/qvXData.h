// TXtraData: the extra-data text that nodes, blobs and search results carry beside
// their columns (TB_KENNODE.FC_XDATA, TB_BLOB.FC_XDATA): named values, each item
// "name=value", the items separated and enclosed by a delimiter, by default "|":
//   |RefUri={G}/12|ImpStyle=1|        (the empty text when there is no item)
// Item names are matched exactly, with case; an item's value is never empty.
//
// "|" inside a value: disk paths may contain it. SetValue stores each "|" of a value
// as U+FDD0 and GetValue turns U+FDD0 back into "|". U+FDD0 is a Unicode
// noncharacter, reserved for a program's internal use, so no typed text or path
// carries it and every value without "|" is stored unchanged. A value that itself
// holds U+FDD0 would not survive the round trip and is refused like a value holding
// the delimiter (EAssertionFailed).
//
// A value type: any thread.
#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

#include "base/qvVariant.h"

struct TXtraData {
  /// What a "|" inside a value is stored as.
  static constexpr char16_t PipeEscape = u'\xFDD0';

  QString XData;

  TXtraData() = default;
  /// FrString with the default delimiter.
  TXtraData(const QString& AValue) { FrString(AValue, u'|'); }  // NOLINT(google-explicit-constructor)
  operator QString() const { return XData; }                    // NOLINT(google-explicit-constructor)

  /// Same items regardless of order and letter case (names and values alike).
  bool Equals(const TXtraData& XData2) const;
  /// XData; with ANoSurround one leading and one trailing delimiter removed; with
  /// ADelimiter not "|", every "|" replaced by ADelimiter.
  QString ToString(bool ANoSurround = false, QChar ADelimiter = u'|') const;
  /// Sets XData from a text whose items are separated by ADelimiter: blank gives the
  /// empty text; a text without "=" raises EVerifyException "AValue without a '=' ";
  /// otherwise the text (untrimmed) enclosed in "|" where missing.
  void FrString(const QString& AValue, QChar ADelimiter = u'|');
  /// An Empty variant for the empty text, else the text.
  TVariant ToVariant() const;
  bool IsEmpty() const { return XData.isEmpty(); }
  bool IsNotEmpty() const { return !XData.isEmpty(); }
  /// True when the item has a non-empty value, copied to AVal when given.
  bool HasItem(const QString& ADataName, QString* AVal = nullptr) const;
  void Clear() { XData.clear(); }

  /// The value of item AName in AXData; the empty text when absent. A zero delimiter
  /// is an EAssertionFailed "ADelimiter is nil".
  static QString GetValue(const QString& AXData, const QString& AName, QChar ADelimiter = u'|');
  /// Sets, replaces (in place) or, with an empty value, removes item AName. A zero
  /// delimiter ("ADelimiter is empty") or a value holding a non-"|" delimiter or U+FDD0
  /// ("ANewValue contains ADelimiter!") is an EAssertionFailed and changes nothing.
  static void SetValue(QString& AXData, const QString& AName, const QString& ANewValue,
                       QChar ADelimiter = u'|');
  /// Name, value, name, value ...; an odd count raises EVerifyException
  /// "Parameters must come in pairs, param_cnt=%d" and changes nothing.
  void SetValueEx(const QStringList& APairs);
  /// Sets every item of ASrc, in order, into this data; an item with an empty value
  /// removes that item here. Values are copied as stored, escapes included.
  void MergeValue(const TXtraData& ASrc);

  /// The text with "|" in a value replaced by the escape, and back.
  static QString EscapeValue(const QString& AValue);
  static QString UnescapeValue(const QString& AStored);

  bool operator==(const TXtraData& AOther) const = default;
};
