/*
 * Checks the TSH text helpers by comparing results with fixed expectations, largely in tables of
 * rows. Text positions count from 1 with 0 for a miss, while indexes into lists count from 0 with
 * -1 for a miss. Number formats come either from a settings object passed by pointer or from the
 * global FormatSettings(), which one test changes and puts back. Paired operations, such as
 * escaping and unescaping or encoding and decoding an owner, are tested in both directions, and
 * characters made of two code units recur because cutting or miscounting them is the easiest
 * mistake.
 */
#include "base/qvExc.h"
#include "base/qvVariant.h"
#include "values/qvUniStr.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

namespace {

// Used where a literal holds characters outside ASCII; plain ones go through QStringLiteral or
// QLatin1String.
QString S(const char* AUtf8) {
  return QString::fromUtf8(AUtf8);
}

// U+10428 DESERET SMALL LETTER LONG I: one character, two code units; upper case U+10400.
const QString kPair = QString::fromUcs4(U"\U00010428");
const QString kPairUpper = QString::fromUcs4(U"\U00010400");


}  // namespace

TEST(qvUniStr, CaseMappingKeepsTheLength) {
  struct Case {
    QString text, upper, lower;
  };
  // Letters are mapped one at a time. If "Straße ﬁne" became "STRASSE FINE", "NE" would be found
  // at 11 and not at 9, and the position would be wrong in the original text. For the same reason
  // the last sigma becomes a plain "σ". In the last row half a surrogate pair stands alone: it
  // passes through unchanged, and the letter after it is still mapped.
  const Case cases[] = {
      {S("Straße"), S("STRAßE"), S("straße")},  // no "SS": the length must stay
      {S("ﬁne"), S("ﬁNE"), S("ﬁne")},          // the ligature has no one-letter upper case
      {S("ΣΑΣ ärger"), S("ΣΑΣ ÄRGER"), S("σασ ärger")},
      {S("x") + kPair + S("y"), S("X") + kPairUpper + S("Y"), S("x") + kPair + S("y")},
      {QString(QChar(0xD801)) + S("a"), QString(QChar(0xD801)) + S("A"), QString(QChar(0xD801)) + S("a")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TSH::UpperCase(c.text), c.upper) << c.text.toStdString();
    EXPECT_EQ(TSH::LowerCase(c.text), c.lower) << c.text.toStdString();
    EXPECT_EQ(TSH::UpperCase(c.text).size(), c.text.size());
  }
  // Positions found ignoring case hold in the original text.
  EXPECT_EQ(TSH::PosText(S("NE"), S("Straße ﬁne")), 9);
  // Positions count code units: "x" is 1 and the pair starts at 2.
  EXPECT_EQ(TSH::PosText(kPairUpper + S("Y"), S("x") + kPair + S("y")), 2);
  EXPECT_TRUE(TSH::SameText(S("Ärger"), S("äRGER")));
  // An equal beginning is not enough; the lengths must agree.
  EXPECT_FALSE(TSH::SameText(S("a"), S("ab")));
}

TEST(qvUniStr, TestsAndConversions) {
  const QString guid = QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  EXPECT_TRUE(TSH::IsGuid(guid));
  EXPECT_TRUE(TSH::IsGuid(guid.toLower()));
  // Cuts off the braces, which are required.
  EXPECT_FALSE(TSH::IsGuid(guid.mid(1, 36)));
  EXPECT_FALSE(TSH::IsGuid(QString(guid).replace(u'F', u'G')));
  // Index 9 is the first hyphen, after the brace and eight digits.
  EXPECT_FALSE(TSH::IsGuid(QString(guid).replace(9, 1, u'+')));
  // Empty text is accepted and gives a null id; malformed text throws, as the "{nope}" check
  // shows.
  EXPECT_TRUE(TSH::ToGuid(QString()).isNull());
  EXPECT_TRUE(TSH::ToGuid(QStringLiteral("{00000000-0000-0000-0000-000000000000}")).isNull());
  EXPECT_EQ(qvTypes::ToString(TSH::ToGuid(guid)), guid);
  EXPECT_THROW(TSH::ToGuid(QStringLiteral("{nope}")), EConvertError);

  EXPECT_FALSE(TSH::IsNotEmpty(QString()));
  // Blanks count as content unless the second argument is true.
  EXPECT_TRUE(TSH::IsNotEmpty(QStringLiteral(" \t\r\n")));
  EXPECT_FALSE(TSH::IsNotEmpty(QStringLiteral(" \t\r\n"), true));
  EXPECT_TRUE(TSH::IsNotEmpty(QStringLiteral(" x "), true));

  // The second argument chooses words or numbers; as a number, true is -1 and not 1.
  EXPECT_EQ(TSH::FrBool(true, true), QStringLiteral("True"));
  EXPECT_EQ(TSH::FrBool(false, true), QStringLiteral("False"));
  EXPECT_EQ(TSH::FrBool(true, false), QStringLiteral("-1"));
  EXPECT_EQ(TSH::FrBool(false, false), QStringLiteral("0"));

  // Swaps the two separators and is handed over by pointer, so these calls don't depend on the
  // global settings.
  TFormatSettings comma = TFormatSettings::Invariant();
  comma.DecimalSeparator = u',';
  comma.ThousandSeparator = u'.';
  struct CurrCase {
    // The amount times 10,000: 125000 is 12.5 and -1 is -0.0001.
    std::int64_t scaled;
    const char* text;
  };
  // Trailing zeros are dropped and no thousand separators are written. INT64_MIN has no positive
  // counterpart in 64 bits, so code that simply negates the value before printing would fail on
  // that row.
  for (const CurrCase& c : {CurrCase{125000, "12,5"}, CurrCase{30000, "3"}, CurrCase{-1, "-0,0001"},
                            CurrCase{INT64_MIN, "-922337203685477,5808"}, CurrCase{0, "0"}})
    EXPECT_EQ(TSH::FrCurr(c.scaled, &comma), QLatin1String(c.text));

  // Addresses keep their full width.
  const void* p = reinterpret_cast<const void*>(std::uintptr_t{0xABCDEF0123456789ull});
  // The digits are padded with zeros to 16, so null has the same width as any other address here.
  EXPECT_EQ(TSH::FrPtr(p), QStringLiteral("$ABCDEF0123456789"));
  EXPECT_EQ(TSH::FrPtr(nullptr, u'#'), QStringLiteral("#0000000000000000"));

  const QString mixed = S("aé") + kPair;
  EXPECT_EQ(TSH::FrUTF8(TSH::ToUTF8(mixed)), mixed);
  // A pair is encoded as one character of four bytes; encoding its halves separately would take
  // six.
  EXPECT_EQ(TSH::ToUTF8(kPair).size(), 4);
  const char16_t buf[] = {u'a', u'b', 0, u'c'};
  // A length of -1 reads up to the terminating zero, whereas a given length keeps the zero as part
  // of the text.
  EXPECT_EQ(TSH::FrBuffer(buf, -1), QStringLiteral("ab"));
  EXPECT_EQ(TSH::FrBuffer(buf, 4), QStringView(buf, 4).toString());
  EXPECT_EQ(TSH::FrBytes(QByteArray("a\0b\0c", 5)), QStringLiteral("ab"));
  EXPECT_EQ(TSH::FrBytes(QByteArray()), QString());
  // Counts the bytes of the UTF-16 form: four code units make 8, although the same text takes 7
  // bytes in UTF-8.
  EXPECT_EQ(TSH::LengthB(mixed), 8);

  // ToIntDefTS takes no settings argument, so the separator is changed globally. The checks up to
  // the restoring line are non-fatal: a fatal one would leave the test early and pass the changed
  // separator on to later tests.
  const TFormatSettings saved = FormatSettings();
  FormatSettings().ThousandSeparator = u'.';
  struct IntCase {
    const char* text;
    std::int64_t value;
  };
  // -7 is the fallback, and no valid row has that value. It comes back for trailing letters, for
  // empty text and for a number too large for 64 bits; the largest 64-bit value still converts.
  for (const IntCase& c : {IntCase{"1.234.567", 1234567}, IntCase{"-42", -42}, IntCase{"$1F", 31},
                           IntCase{"0x10", 16}, IntCase{"12a", -7}, IntCase{"", -7},
                           IntCase{"99999999999999999999", -7}, IntCase{"9223372036854775807", INT64_MAX}})
    EXPECT_EQ(TSH::ToIntDefTS(QLatin1String(c.text), -7), c.value) << c.text;
  FormatSettings() = saved;

  struct FloatCase {
    const char* text;
    bool ok;
    double value;
  };
  // Outer blanks and an exponent are accepted, and digits before the decimal separator may be
  // missing. A thousand separator is refused, so "1.5" fails here and is not read as 15. "e5" has
  // no digits before its exponent and fails.
  for (const FloatCase& c : {FloatCase{"1,5", true, 1.5}, FloatCase{" -2,25e2 ", true, -225},
                             FloatCase{"1.5", false, 0}, FloatCase{"1.000,5", false, 0},
                             FloatCase{",5", true, 0.5}, FloatCase{"e5", false, 0}, FloatCase{"", false, 0}}) {
    double v = 0;
    EXPECT_EQ(TSH::TryToFloat(QLatin1String(c.text), v, &comma), c.ok) << c.text;
    // The value is compared only after a success; what v holds after a failure is left open.
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }

  EXPECT_EQ(TSH::QuotedStr(QStringLiteral("it's")), QStringLiteral("'it''s'"));
  // Only the chosen quote character is doubled inside the text.
  EXPECT_EQ(TSH::QuotedStr(QStringLiteral("a\"b"), u'"'), QStringLiteral("\"a\"\"b\""));
  EXPECT_EQ(TSH::IfEmpty({QString(), QStringLiteral("b"), QStringLiteral("c")}), QStringLiteral("b"));
  EXPECT_EQ(TSH::IfEmpty({QString(), QString()}), QString());
  // 1.25 is exactly representable, so this is a true tie, and it is expected to round up to 1,3
  // and not to the even digit 2.
  EXPECT_EQ(TSH::Format(QStringLiteral("%s=%.1f"), {QStringLiteral("x"), 1.25}, &comma), QStringLiteral("x=1,3"));
}

TEST(qvUniStr, SearchingAndComparing) {
  int pos = -1;
  EXPECT_TRUE(TSH::ContainsStr(QStringLiteral("abcabc"), QStringLiteral("ca"), &pos));
  EXPECT_EQ(pos, 3);
  EXPECT_FALSE(TSH::ContainsStr(QStringLiteral("abc"), QStringLiteral("B"), &pos));
  // A miss overwrites the position with 0, so the 3 from the search before does not linger.
  EXPECT_EQ(pos, 0);
  // An empty search text counts as not found.
  EXPECT_FALSE(TSH::ContainsStr(QStringLiteral("abc"), QString(), &pos));
  EXPECT_TRUE(TSH::ContainsText(QStringLiteral("abc"), QStringLiteral("B"), &pos));
  EXPECT_EQ(pos, 2);
  // The search starts at position 2, but the result still counts from the beginning of the text.
  // Starting at 5 leaves one character, too few for a match.
  EXPECT_EQ(TSH::PosText(QStringLiteral("AB"), QStringLiteral("abxab"), 2), 4);
  EXPECT_EQ(TSH::PosText(QStringLiteral("AB"), QStringLiteral("abxab"), 5), 0);
  EXPECT_EQ(TSH::PosStrLast(QStringLiteral("ab"), QStringLiteral("abxab")), 4);
  EXPECT_EQ(TSH::PosStrLast(QStringLiteral("AB"), QStringLiteral("abxab")), 0);

  int idx = 7;
  const QList<QChar> chars{u'x', u'b', u'a'};
  EXPECT_TRUE(TSH::ContainsChars(QStringLiteral("zab"), chars, &idx));
  EXPECT_EQ(idx, 2);  // "a" comes first in the text
  EXPECT_FALSE(TSH::ContainsChars(QStringLiteral("zzz"), chars, &idx));
  EXPECT_EQ(idx, -1);
  EXPECT_TRUE(TSH::CharInArray(chars, u'b', &idx));
  EXPECT_EQ(idx, 1);

  EXPECT_TRUE(TSH::SurroundByStr(QStringLiteral("[x]"), QStringLiteral("["), QStringLiteral("]")));
  // With one mark given, the same mark is expected at both ends.
  EXPECT_TRUE(TSH::SurroundByStr(QStringLiteral("|x|"), QStringLiteral("|")));
  EXPECT_FALSE(TSH::SurroundByStr(QStringLiteral("Ax"), QStringLiteral("a"), QStringLiteral("x")));

  // "One" and "one" differ only in case, so the exact search has to pass the first and return 2,
  // while the search ignoring case stops at 0.
  const QStringList values{QStringLiteral("One"), QStringLiteral("two"), QStringLiteral("one")};
  EXPECT_EQ(TSH::IndexStr(QStringLiteral("one"), values), 2);
  EXPECT_EQ(TSH::IndexText(QStringLiteral("ONE"), values), 0);
  // The fallback 9 replaces the -1 of a miss.
  EXPECT_EQ(TSH::IndexStrDef(QStringLiteral("TWO"), values, 9), 9);
  EXPECT_EQ(TSH::IndexTextDef(QStringLiteral("TWO"), values, 9), 1);
  // The third argument turns on matching without regard to case.
  EXPECT_TRUE(TSH::IsOneOf(QStringLiteral("TWO"), values, true, &idx));
  EXPECT_EQ(idx, 1);
  EXPECT_FALSE(TSH::IsOneOf(QStringLiteral("TWO"), values, false, &idx));
  EXPECT_EQ(idx, -1);
}

// Each result is computed while the table is built, so a failing row reports only the expected
// text. The Ensure functions compare ignoring case and leave text alone that already has the mark:
// "Abc" keeps its "A" when the prefix is "a". Surrounding an empty text gives one mark and not
// two.
TEST(qvUniStr, Editing) {
  struct Case {
    QString got, expected;
  };
  // With dots requested, the limit includes them: 5 leaves "ab...", and a limit of 2 still gives
  // all three dots. Limits count characters, so four pairs and "x" cut to 4 keep one pair plus the
  // dots. Replacing goes left to right without overlap, so "aaa" becomes "ba". ExtFrom treats 0 as
  // the start and gives nothing past the end. Without the separator, ExtBefore returns the whole
  // text and ExtAfter nothing; ExtBetween needs both marks.
  const Case cases[] = {
      {TSH::EnsurePrefix(QStringLiteral("Abc"), QStringLiteral("a")), QStringLiteral("Abc")},
      {TSH::EnsurePrefix(QStringLiteral("bc"), QStringLiteral("a")), QStringLiteral("abc")},
      {TSH::EnsureNoPrefix(QStringLiteral("Abc"), QStringLiteral("a")), QStringLiteral("bc")},
      {TSH::EnsureSuffix(QStringLiteral("C:\\X"), QStringLiteral("\\")), QStringLiteral("C:\\X\\")},
      {TSH::EnsureNoSuffix(QStringLiteral("file.TXT"), QStringLiteral(".txt")), QStringLiteral("file")},
      {TSH::EnsureSurround(QStringLiteral("a;b"), QStringLiteral(";")), QStringLiteral(";a;b;")},
      {TSH::EnsureSurround(QString(), QStringLiteral(";")), QStringLiteral(";")},
      {TSH::EnsureNoSurround(QStringLiteral("[x]"), QStringLiteral("["), QStringLiteral("]")), QStringLiteral("x")},
      {TSH::Replace(QStringLiteral("aXbxc"), QStringLiteral("x"), QStringLiteral("-")), QStringLiteral("aXb-c")},
      {TSH::Replace(QStringLiteral("aXbxc"), QStringLiteral("x"), QStringLiteral("-"), rfIgnoreCase),
       QStringLiteral("a-bxc")},
      {TSH::Replace(QStringLiteral("aXbxc"), QStringLiteral("x"), QStringLiteral("--"), rfIgnoreCase | rfReplaceAll),
       QStringLiteral("a--b--c")},
      {TSH::Replace(QStringLiteral("aaa"), QStringLiteral("aa"), QStringLiteral("b"), rfReplaceAll), QStringLiteral("ba")},
      {TSH::ExtLeft(QStringLiteral("abcdef"), 5, true), QStringLiteral("ab...")},
      {TSH::ExtLeft(QStringLiteral("abc"), 5, true), QStringLiteral("abc")},
      {TSH::ExtLeft(QStringLiteral("abcdef"), 2, true), QStringLiteral("...")},
      {TSH::ExtLeft(QStringLiteral("abcdef"), 2), QStringLiteral("ab")},
      {TSH::ExtRight(QStringLiteral("abcdef"), 5, true), QStringLiteral("...ef")},
      {TSH::ExtRight(QStringLiteral("abcdef"), 2), QStringLiteral("ef")},
      // A surrogate pair is one character and is never cut in half.
      {TSH::ExtLeft(S("a") + kPair + S("b"), 2), S("a") + kPair},
      {TSH::ExtLeft(kPair + kPair + kPair + kPair + S("x"), 4, true), kPair + S("...")},
      {TSH::ExtRight(S("a") + kPair + S("b"), 2), kPair + S("b")},
      {TSH::ExtRight(S("a") + kPair, 1), kPair},
      {TSH::ExtLeft(kPair + kPair, 2, true), kPair + kPair},
      {TSH::ExtFrom(kPair + S("bc"), 2), S("bc")},
      {TSH::ExtFrom(QStringLiteral("abc"), 0), QStringLiteral("abc")},
      {TSH::ExtFrom(QStringLiteral("abc"), 9), QString()},
      {TSH::ExtBefore(QStringLiteral("key=Value=2"), QStringLiteral("=")), QStringLiteral("key")},
      {TSH::ExtBefore(QStringLiteral("abc"), QStringLiteral("=")), QStringLiteral("abc")},
      {TSH::ExtAfter(QStringLiteral("Name: X"), QStringLiteral("name: ")), QStringLiteral("X")},
      {TSH::ExtAfter(QStringLiteral("abc"), QStringLiteral("=")), QString()},
      {TSH::ExtBetween(QStringLiteral("[b]x[/b]"), QStringLiteral("[B]"), QStringLiteral("[/B]")), QStringLiteral("x")},
      {TSH::ExtBetween(QStringLiteral("[b]x"), QStringLiteral("[B]"), QStringLiteral("[/B]")), QString()},
      {TSH::ExtBetween(QStringLiteral("a|mid|z"), QStringLiteral("|")), QStringLiteral("mid")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.expected.toStdString();

  struct DelCase {
    const char* text;
    // The index counts from 1. The DeleteLast rows share this struct and leave the index at 0,
    // unused.
    int index, count;
    const char* expected;
  };
  // A count beyond the end is cut down, so deleting 9 from position 3 of "abc" leaves "ab". An
  // index of 0 or one past the end changes nothing.
  for (const DelCase& c : {DelCase{"abcdef", 2, 3, "aef"}, DelCase{"abc", 3, 9, "ab"}, DelCase{"abc", 0, 1, "abc"},
                           DelCase{"abc", 4, 1, "abc"}, DelCase{"abc", 1, 0, "abc"}}) {
    QString s = QLatin1String(c.text);
    TSH::Delete(s, c.index, c.count);
    EXPECT_EQ(s, QLatin1String(c.expected)) << c.text << c.index;
  }
  for (const DelCase& c : {DelCase{"abcdef", 0, 2, "abcd"}, DelCase{"abc", 0, 3, ""}, DelCase{"abc", 0, 7, ""},
                           DelCase{"abc", 0, 0, "abc"}}) {
    QString s = QLatin1String(c.text);
    TSH::DeleteLast(s, c.count);
    EXPECT_EQ(s, QLatin1String(c.expected)) << c.text << c.count;
  }
}

TEST(qvUniStr, EscapePairsRoundTrip) {
  struct Case {
    QString text, escaped;
    // The two lists correspond by position: the character at i is written as the escape character
    // followed by the code at i.
    const QList<QChar>& chars;
    const QList<QChar>& codes;
  };
  // The escape character has to be escaped too. In the second row a backslash followed by the
  // letter r becomes two backslashes and r; with a single backslash it would read back as a
  // carriage return.
  const Case cases[] = {
      {QStringLiteral("a\\b\r\n"), QStringLiteral("a\\\\b\\r\\n"), qvUniStr::kLineChars, qvUniStr::kLineCodes},
      {QStringLiteral("\\r"), QStringLiteral("\\\\r"), qvUniStr::kLineChars, qvUniStr::kLineCodes},
      {QStringLiteral("\\\\\n\n"), QStringLiteral("\\\\\\\\\\n\\n"), qvUniStr::kLineChars, qvUniStr::kLineCodes},
      {S("short|long ") + kPair, S("short\\llong ") + kPair, qvUniStr::kHintChars, qvUniStr::kHintCodes},
      {QString(), QString(), qvUniStr::kHintChars, qvUniStr::kHintCodes},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TSH::EscapeStr(c.text, u'\\', c.chars, c.codes), c.escaped);
    // The lists change places here: codes first, then the characters they stand for.
    EXPECT_EQ(TSH::UnEscapeStr(c.escaped, u'\\', c.codes, c.chars), c.text);
  }
  // An unknown code and a final escape character stay as they are.
  EXPECT_EQ(TSH::UnEscapeStr(QStringLiteral("a\\qb\\"), u'\\', qvUniStr::kLineCodes, qvUniStr::kLineChars),
            QStringLiteral("a\\qb\\"));
  // Lists of different length are refused even though "x" contains none of the listed characters.
  EXPECT_THROW(TSH::EscapeStr(QStringLiteral("x"), u'\\', {u'a', u'b'}, {u'a'}), EVerifyException);
}

TEST(qvUniStr, SimpleText) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A single "&" before a letter or digit is dropped, and "(&A)" goes as a whole. "&&" stays as
  // two characters, and an "&" at the end or before "!" stays too. A final colon or three final
  // dots are removed, also in their full-width forms, but two dots are kept.
  const Case cases[] = {
      {"&Open...", "Open"},        {"Save As(&A):", "Save As"}, {"Fish && Chips", "Fish && Chips"},
      {"&&Edit", "&&Edit"},        {"(&F)", ""},                {"A&", "A&"},
      {"名称：", "名称"},          {"保存。。。", "保存"},      {":", ""},
      {"..", ".."},                {"...", ""},                 {"a && &b", "a && b"},
      {"Say &!", "Say &!"},        {"X(&1)Y", "XY"},
  };
  for (const Case& c : cases) EXPECT_EQ(TSH::SimpleText(S(c.text)), S(c.expected)) << c.text;
}

TEST(qvUniStr, SeparatedItemLists) {
  struct AddCase {
    const char* list;
    const char* item;
    bool atEnd;
    const char* expected;
  };
  // Separators at both ends are stripped before the item is joined on, so ";a;b;" with "c" gives
  // "a;b;c" and ";" counts as an empty list. An empty item changes nothing, so those outer
  // separators stay.
  for (const AddCase& c : {AddCase{";a;b;", "c", true, "a;b;c"}, AddCase{"", "c", true, "c"},
                           AddCase{";a;b;", "", true, ";a;b;"}, AddCase{"a;b", "c", false, "c;a;b"},
                           AddCase{";", "c", true, "c"}}) {
    QString list = QLatin1String(c.list);
    TSH::AddSepItem(list, QStringLiteral(";"), QLatin1String(c.item), c.atEnd);
    EXPECT_EQ(list, QLatin1String(c.expected)) << c.list << " + " << c.item;
    // The second form returns the new list and has to agree with the one that edits in place.
    EXPECT_EQ(TSH::AddSepItem2(QLatin1String(c.list), QStringLiteral(";"), QLatin1String(c.item), c.atEnd),
              QLatin1String(c.expected));
  }

  struct ContainsCase {
    const char* list;
    const char* item;
    bool expected;
  };
  // Whole items are compared, ignoring case: "b" is not found inside "bc".
  for (const ContainsCase& c : {ContainsCase{"a;bc", "b", false}, ContainsCase{"a;BC", "bc", true},
                                ContainsCase{";a;", "A", true}, ContainsCase{"", "a", false}})
    EXPECT_EQ(TSH::ContainsSepItem(QLatin1String(c.list), QStringLiteral(";"), QLatin1String(c.item)), c.expected)
        << c.list << " / " << c.item;

  struct DeleteCase {
    const char* list;
    const char* item;
    const char* expected;
  };
  // Each matching item goes, even when neighbours share a separator as in "a;a;b". Unlike
  // ContainsSepItem, the comparison is exact, so "A" survives deleting "a". Deleting the empty
  // item clears the outer separators.
  for (const DeleteCase& c : {DeleteCase{"a;b;a", "a", "b"}, DeleteCase{"a;a;b", "a", "b"},
                              DeleteCase{"a;a;a", "a", ""}, DeleteCase{"A;b", "a", "A;b"},
                              DeleteCase{"ab;b", "b", "ab"}, DeleteCase{";b;", "", "b"},
                              DeleteCase{"x||y||x", "x", "y"}}) {
    QString list = QLatin1String(c.list);
    // Rows containing "|" use the two-character separator "||".
    TSH::DeleteSepItem(list, QString::fromLatin1(c.list).contains(u'|') ? QStringLiteral("||") : QStringLiteral(";"),
                       QLatin1String(c.item));
    EXPECT_EQ(list, QLatin1String(c.expected)) << c.list << " - " << c.item;
  }

  struct EqualCase {
    const char* a;
    const char* b;
    bool expected;
  };
  // Order and case don't matter but the number of copies does: "a;a;b" and "a;b;b" have equal
  // length and the same distinct items, yet differ.
  for (const EqualCase& c : {EqualCase{"a;b;b", "B;a;b", true}, EqualCase{"a;b", "a;b;b", false},
                             EqualCase{"", "", true}, EqualCase{"a;a;b", "a;b;b", false}})
    EXPECT_EQ(TSH::SepItemEqual(QLatin1String(c.a), QLatin1String(c.b), QStringLiteral(";")), c.expected)
        << c.a << " vs " << c.b;
}

TEST(qvUniStr, Splitting) {
  struct Case {
    QString text, sep;
    QStringList pieces;
  };
  // Empty text gives no pieces, while a separator at either end adds an empty piece there.
  // Separators are taken from the left, so in "b:::c" the first two colons split and the third
  // stays with "c".
  const Case cases[] = {
      {QString(), QStringLiteral(";"), {}},
      {QStringLiteral("x"), QStringLiteral(";"), {QStringLiteral("x")}},
      {QStringLiteral("x;"), QStringLiteral(";"), {QStringLiteral("x"), QString()}},
      {QStringLiteral(";x"), QStringLiteral(";"), {QString(), QStringLiteral("x")}},
      {QStringLiteral("a,,b"), QStringLiteral(","), {QStringLiteral("a"), QString(), QStringLiteral("b")}},
      {QStringLiteral("a::b:::c"), QStringLiteral("::"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral(":c")}},
      {kPair + S(";") + kPair + S("b"), QStringLiteral(";"), {kPair, kPair + S("b")}},
  };
  for (const Case& c : cases) EXPECT_EQ(TSH::Split(c.text, c.sep), c.pieces) << c.text.toStdString();

  EXPECT_EQ(TSH::SplitIntoStrArr(QString(), u','), QStringList());
  // Quotes have no special meaning here, so the comma between them splits as well.
  EXPECT_EQ(TSH::SplitIntoStrArr(QStringLiteral("\"a,b\","), u','),
            (QStringList{QStringLiteral("\"a"), QStringLiteral("b\""), QString()}));

  // Both start with old text so that the failed split below can be seen to clear them.
  QString left = QStringLiteral("old"), right = QStringLiteral("old");
  // Splits at the first separator; later ones stay in the right part.
  EXPECT_TRUE(TSH::SplitIntoStr2(QStringLiteral("k=v=w"), QStringLiteral("="), left, right));
  EXPECT_EQ(left, QStringLiteral("k"));
  EXPECT_EQ(right, QStringLiteral("v=w"));
  EXPECT_FALSE(TSH::SplitIntoStr2(QStringLiteral("kv"), QStringLiteral("="), left, right));
  EXPECT_TRUE(left.isEmpty() && right.isEmpty());
}

TEST(qvUniStr, OwnerText) {
  EXPECT_EQ(TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), 12), QStringLiteral("TB_KENNODE.12"));
  EXPECT_EQ(TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), 12, QStringLiteral("FN_DIGEST")),
            QStringLiteral("TB_KENNODE.12.FN_DIGEST"));
  EXPECT_EQ(TSH::EncodeOwnerStr(QStringLiteral("TB_A"), -5), QStringLiteral("TB_A.-5"));

  struct Case {
    const char* owner;
    const char* table;
    TRowId id;
    const char* field;
  };
  // The field is optional, and a final dot without a field means the same as no dot. The last row
  // uses the lowest 32-bit id, whose minus sign belongs to the number.
  for (const Case& c : {Case{"TB_A.5.", "TB_A", 5, ""}, Case{"TB_KENNODE.12.FN_DIGEST", "TB_KENNODE", 12, "FN_DIGEST"},
                        Case{"TB_A.-2147483648", "TB_A", INT32_MIN, ""}}) {
    QString table, field;
    TRowId id = 0;
    TSH::DecodeOwnerStr(QLatin1String(c.owner), table, id, field);
    EXPECT_EQ(table, QLatin1String(c.table));
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(field, QLatin1String(c.field));
  }
  QString table, field;
  TRowId id = 0;
  // One part or four parts break the form itself and raise EVerifyException with the text quoted.
  // With the right number of parts but an unusable id, the number conversion fails with
  // EConvertError.
  EXPECT_EQ(MessageOf([&] { TSH::DecodeOwnerStr(QStringLiteral("TB_A"), table, id, field); }),
            QStringLiteral("EVerifyException:Invalid Blob Owner: TB_A"));
  EXPECT_EQ(MessageOf([&] { TSH::DecodeOwnerStr(QStringLiteral("a.b.c.d"), table, id, field); }),
            QStringLiteral("EVerifyException:Invalid Blob Owner: a.b.c.d"));
  EXPECT_THROW(TSH::DecodeOwnerStr(QStringLiteral("TB_A.x"), table, id, field), EConvertError);
  // One more than the largest 32-bit value.
  EXPECT_THROW(TSH::DecodeOwnerStr(QStringLiteral("TB_A.2147483648"), table, id, field), EConvertError);
}

TEST(TSH, FrVarRecTextForms) {
  QObject obj;
  // Runs parallel to expected, index by index. The object gives its class name, and the variant
  // gives the text of the value it holds.
  const TVarRec cases[] = {42, true, 'A', 1.5, QByteArray("ansi"), QStringLiteral("wide"),
                           std::int64_t{9000000000}, TVariant(7), static_cast<QObject*>(&obj)};
  const char* expected[] = {"42", "True", "A", "1.5", "ansi", "wide", "9000000000", "7", "QObject"};
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(TSH::FrVarRec(cases[i]), QString::fromUtf8(expected[i])) << i;
  // A pointer is written like FrPtr does, with "$" and 16 digits.
  EXPECT_EQ(TSH::FrVarRec(TVarRec(reinterpret_cast<const void*>(std::uintptr_t{0xAB}))),
            QStringLiteral("$00000000000000AB"));
  // Written out with try and catch because the message is compared as well; ADD_FAILURE is reached
  // only when nothing was thrown.
  try {
    TSH::FrVarRec(TVarRec::Interface(nullptr));
    ADD_FAILURE();
  } catch (const EqvException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Unhandled conditional branch appeared: "
                                          "TSH.FrVarRec: a TVarRec of type 14 cannot be converted to a string"));
  }
}
