// Small routines on single texts, gathered in the record TSH so that callers write
// TSH::Split and the like. Texts are UTF-16; positions are 1-based and count code
// units unless a routine says it counts characters (a surrogate pair as one).
// "Ignoring letter case" compares the texts mapped to upper case one code point at a
// time, which keeps every position valid in the original text.
// All routines are stateless and may be used from any thread; those that read the
// process-wide format settings must not race with a change of them.
#pragma once

#include "base/qvSysUtils.h"
#include "base/qvTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>

/// Flags of TSH::Replace.
enum TReplaceFlag : unsigned {
  rfReplaceAll = 1,
  rfIgnoreCase = 2,
};

struct TSH {
  // --- case mapping -------------------------------------------------------
  /// Upper and lower case mapped one code point at a time; the length never changes
  /// (a code point whose mapping would need another number of code units stays).
  static QString UpperCase(const QString& AText);
  static QString LowerCase(const QString& AText);
  /// Equal ignoring letter case.
  static bool SameText(const QString& A, const QString& B);
  /// Leading and trailing spaces and control characters removed.
  static QString Trim(const QString& AText);

  // --- tests and conversions ----------------------------------------------
  static bool IsNotEmpty(const QString& AText, bool ATrimFirst = false);
  /// Exactly 38 characters: braces, dashes at 10, 15, 20 and 25, hexadecimal digits elsewhere.
  static bool IsGuid(const QString& AText);
  /// The empty GUID for "" and the all-zero text; otherwise the parsed GUID (EConvertError when malformed).
  static TGuid ToGuid(const QString& AText);
  /// "True"/"False" with AUseBoolStrs, otherwise "-1"/"0".
  static QString FrBool(bool AValue, bool AUseBoolStrs);
  /// A currency value (a 64-bit integer scaled by 10,000) as text: up to four decimals,
  /// no trailing zeros, no thousands separators; the process-wide settings when none are given.
  static QString FrCurr(std::int64_t AScaled, const TFormatSettings* ASettings = nullptr);
  /// APrefix followed by the address in upper-case hexadecimal at full pointer width.
  static QString FrPtr(const void* APointer, QChar APrefix = u'$');
  /// Reads AText whole as an integer: an optional sign, then decimal digits, or
  /// hexadecimal digits after "$" or "0x"; false on anything else or on overflow. With
  /// AHexWraps, unsigned hexadecimal may spell all 64 bits (two's complement).
  static bool TryStrToInt64(const QString& AText, std::int64_t& AValue, bool AHexWraps = false);
  /// The text form of a typed value; an interface (code 14) raises the unhandled-branch error.
  static QString FrVarRec(const TVarRec& AValue);
  static QString FrUTF8(const QByteArray& AUtf8);
  static QByteArray ToUTF8(const QString& AText);
  /// ALength code units from ABuffer; -1 reads up to the first zero code unit.
  static QString FrBuffer(const char16_t* ABuffer, qsizetype ALength);
  /// Text of UTF-16LE bytes (an odd last byte is ignored).
  static QString FrBytes(const QByteArray& ABytes);
  /// The text without the process-wide thousands separators, read as an integer
  /// (decimal, or hexadecimal after "$" or "0x"); ADefault when that fails.
  static std::int64_t ToIntDefTS(const QString& AText, std::int64_t ADefault);
  /// Reads a number with the settings' decimal separator (no thousands separators).
  static bool TryToFloat(const QString& AText, double& AValue,
                         const TFormatSettings* ASettings = nullptr);
  /// Size of the text in bytes: 2 × its length.
  static qsizetype LengthB(const QString& AText) { return AText.size() * 2; }
  /// AText between two AQuote characters, each AQuote inside doubled.
  static QString QuotedStr(const QString& AText, QChar AQuote = u'\'');
  /// The program's Format with the given or the process-wide settings.
  static QString Format(const QString& APattern, const TVarRecs& AArgs,
                        const TFormatSettings* ASettings = nullptr);
  static const QString& IfThen(bool ACondition, const QString& AWhenTrue, const QString& AWhenFalse) {
    return ACondition ? AWhenTrue : AWhenFalse;
  }
  /// The first non-empty text; empty when all are empty.
  static QString IfEmpty(std::initializer_list<QString> ATexts);

  /// Reads a text of APart's layout (OdbcFmtSettings): dtpDate as a date, dtpTime and
  /// dtpTimeMS as a time, the others as a date and time with seconds and milliseconds
  /// optional. Malformed text raises EConvertError; a part out of range EqvException.
  static TDateTime ToDateTime2(const QString& AText, TDTPart APart);
  /// The same without raising on bad text; dtpBothWoSec and parts out of range raise EqvException.
  static bool TryToDateTime2(const QString& AText, TDTPart APart, TDateTime& AValue);

  // --- searching and comparing --------------------------------------------
  /// Whether ASub occurs in AText (case-sensitive); AOutPos gets the 1-based position or 0.
  static bool ContainsStr(const QString& AText, const QString& ASub, int* AOutPos = nullptr);
  /// The same ignoring letter case.
  static bool ContainsText(const QString& AText, const QString& ASub, int* AOutPos = nullptr);
  /// Whether a character of AText is in AChars; AOutIndex gets the AChars index that
  /// matched the earliest character of AText, or -1.
  static bool ContainsChars(const QString& AText, const QList<QChar>& AChars, int* AOutIndex = nullptr);
  static bool CharInArray(const QList<QChar>& AChars, QChar ACh, int* AOutIndex = nullptr);
  /// 1-based position of ASub in AText at or after AOffset, ignoring letter case; 0 when absent.
  static int PosText(const QString& ASub, const QString& AText, int AOffset = 1);
  /// 1-based position of the last occurrence of ASub (case-sensitive); 0 when absent.
  static int PosStrLast(const QString& ASub, const QString& AText);
  /// AText starts with APrefix and ends with ASuffix (APrefix when ASuffix is empty), case-sensitive.
  static bool SurroundByStr(const QString& AText, const QString& APrefix, const QString& ASuffix = {});
  static int IndexStr(const QString& AText, const QStringList& AValues);
  static int IndexStrDef(const QString& AText, const QStringList& AValues, int ADefault);
  static int IndexText(const QString& AText, const QStringList& AValues);
  static int IndexTextDef(const QString& AText, const QStringList& AValues, int ADefault);
  static bool IsOneOf(const QString& AText, const QStringList& AValues, bool AIgnoreCase,
                      int* AOutIndex = nullptr);

  // --- editing (prefixes and suffixes are matched ignoring letter case) ----
  static QString EnsurePrefix(const QString& AText, const QString& APrefix);
  static QString EnsureNoPrefix(const QString& AText, const QString& APrefix);
  static QString EnsureSuffix(const QString& AText, const QString& ASuffix);
  static QString EnsureNoSuffix(const QString& AText, const QString& ASuffix);
  static QString EnsureSurround(const QString& AText, const QString& APrefix, const QString& ASuffix = {});
  static QString EnsureNoSurround(const QString& AText, const QString& APrefix, const QString& ASuffix = {});
  /// Removes ACount code units at the 1-based AIndex (clipped to the text).
  static void Delete(QString& AText, int AIndex, int ACount);
  /// Removes the last ACount code units.
  static void DeleteLast(QString& AText, int ACount);
  /// Replaces the first or (rfReplaceAll) every occurrence of AOld.
  static QString Replace(const QString& AText, const QString& AOld, const QString& ANew, unsigned AFlags = 0);
  /// The first / last AN characters (a surrogate pair is one); with AEllipsis and a longer
  /// text, AN - 3 of them and "..." ("..." alone when AN is below 3).
  static QString ExtLeft(const QString& AText, int AN, bool AEllipsis = false);
  static QString ExtRight(const QString& AText, int AN, bool AEllipsis = false);
  /// The characters from the 1-based character position AFrom to the end.
  static QString ExtFrom(const QString& AText, int AFrom);
  static QString ExtBefore(const QString& AText, const QString& AMarker);
  static QString ExtAfter(const QString& AText, const QString& AMarker);
  static QString ExtBetween(const QString& AText, const QString& AStartMarker, const QString& AEndMarker = {});
  /// Each character of AText found in AChars (at k) becomes AEsc followed by ACodes[k].
  static QString EscapeStr(const QString& AText, QChar AEsc, const QList<QChar>& AChars,
                           const QList<QChar>& ACodes);
  /// The reverse: AEsc followed by ACodes[k] becomes AChars[k]; anything else stays.
  static QString UnEscapeStr(const QString& AText, QChar AEsc, const QList<QChar>& ACodes,
                             const QList<QChar>& AChars);
  /// The caption without a trailing colon, a trailing ellipsis and its accelerator mark.
  static QString SimpleText(const QString& AText);

  // --- item lists and splitting -------------------------------------------
  static void AddSepItem(QString& AList, const QString& ASep, const QString& AItem, bool AAtEnd = true);
  static QString AddSepItem2(const QString& AList, const QString& ASep, const QString& AItem, bool AAtEnd = true);
  /// Whole-item match ignoring letter case.
  static bool ContainsSepItem(const QString& AList, const QString& ASep, const QString& AItem);
  /// Removes every item equal to AItem (exact case); the result is in normal form.
  static void DeleteSepItem(QString& AList, const QString& ASep, const QString& AItem);
  /// The same items in any order (repetitions counted), ignoring letter case.
  static bool SepItemEqual(const QString& AList1, const QString& AList2, const QString& ASep);
  /// The pieces between occurrences of ASep; "" gives no piece, a trailing ASep a last empty piece.
  static QStringList Split(const QString& AText, const QString& ASep);
  /// Clears both; when ASep occurs, the parts before and after its first occurrence and true.
  static bool SplitIntoStr2(const QString& AText, const QString& ASep, QString& AOutLeft, QString& AOutRight);
  /// The pieces between occurrences of ADelimiter, without quoting.
  static QStringList SplitIntoStrArr(const QString& AText, QChar ADelimiter);
  /// The owner text of a stored blob: "table.id" or "table.id.field".
  static QString EncodeOwnerStr(const QString& ATable, TRowId AId, const QString& AField = {});
  /// The reverse; EVerifyException for a text without 2 or 3 parts, EConvertError for a bad id.
  static void DecodeOwnerStr(const QString& AOwner, QString& AOutTable, TRowId& AOutId, QString& AOutField);
};

namespace qvUniStr {
/// The escape pair of multi-line texts kept in ini files: backslash, CR, LF as "\\", "\r", "\n".
inline const QList<QChar> kLineChars{u'\\', u'\r', u'\n'};
inline const QList<QChar> kLineCodes{u'\\', u'r', u'n'};
/// The escape pair of hint texts, in which "|" separates the short from the long hint.
inline const QList<QChar> kHintChars{u'|'};
inline const QList<QChar> kHintCodes{u'l'};
}  // namespace qvUniStr
