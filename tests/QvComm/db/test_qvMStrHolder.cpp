// The statement-repository container: headers, comments, blank lines, line ends,
// duplicate and missing names, line access and formatting.
#include <gtest/gtest.h>

#include <QBuffer>

#include "base/qvExc.h"
#include "db/qvMStrHolder.h"

namespace {

// The UTF-8 byte order mark. Put in front of the first test's text, it must not become part of any
// name or line.
const QByteArray kBom("\xEF\xBB\xBF");

TMStrHolder Load(const QByteArray& AText) {
  TMStrHolder h;
  h.LoadFromBytes(AText);
  return h;
}

// The caller names E and F is deduced. An exception of another type is not caught and fails the
// test; when nothing is thrown, the marker text comes back, so the comparison with the expected
// message fails.
template <class E, class F>
QString MessageOf(F AFunc) {
  try {
    AFunc();
  } catch (const E& e) {
    return e.Message();
  }
  return QStringLiteral("<no exception>");
}

TEST(MStrHolder, ParsesSectionsCommentsAndLineEnds) {
  const TMStrHolder h = Load(kBom +
                             "select 'before any header'\r\n"
                             "|Name:First\r\n"
                             "-- a comment\r\n"
                             "   \t-- an indented comment\r\n"
                             "\r\n"
                             "select a, -- keeps its trailing comment\n"
                             "   \t \r\n"
                             "  from t\r"
                             "\t\n"
                             "|NAME:  Second Name  \r\n"
                             "  where x = '\xE4\xB8\xAD'  \r\n");
  // The select in front of the first header belongs to no section and is dropped.
  EXPECT_EQ(h.Names(), (QStringList{"First", "Second Name"}));
  // Text joins the kept lines with CR LF whatever ended them in the input. A lone CR ends a line
  // too, so the tab after "from t" is a blank line of its own and is dropped.
  EXPECT_EQ(h.Text("first"), QStringLiteral("select a, -- keeps its trailing comment\r\n  from t\r\n"));
  // Lines stay untrimmed; a header in other case with blanks names the trimmed section.
  EXPECT_EQ(h.Lines("SECOND name"), QStringList{QString::fromUtf8("  where x = '\xE4\xB8\xAD'  ")});
  EXPECT_EQ(h.Line("First", 0), QStringLiteral("select a, -- keeps its trailing comment"));
  EXPECT_EQ(h.Line("First", 1), QStringLiteral("  from t"));
  EXPECT_TRUE(h.Contains("FIRST"));
  EXPECT_FALSE(h.Contains("Third"));
}

TEST(MStrHolder, EmptySectionAndUtf16) {
  QByteArray u16("\xFF\xFE", 2);
  // Low byte first, then a zero: "|" becomes 7C 00. This gives correct UTF-16LE only for
  // characters below 256.
  for (QChar c : QStringLiteral("|Name:A\r\nx\r\n|Name:B\r\n")) u16 += char(c.unicode()), u16 += '\0';
  const TMStrHolder h = Load(u16);
  EXPECT_EQ(h.Text("a"), QStringLiteral("x\r\n"));
  // A section without lines gives empty text, whereas an unknown name throws.
  EXPECT_EQ(h.Text("b"), QString());
}

TEST(MStrHolder, Failures) {
  // Names are compared trimmed and without regard to case, so "Dup" and " DUP " collide.
  EXPECT_EQ(MessageOf<EStringListError>([] { Load("|Name:Dup\nx\n|name: DUP \ny\n"); }),
            QStringLiteral("String list does not allow duplicates"));
  // A failed load leaves nothing of the earlier content.
  TMStrHolder h = Load("|Name:Old\nx\n");
  EXPECT_THROW(h.LoadFromBytes("|Name:a\n|Name:A\n"), EStringListError);
  EXPECT_FALSE(h.Contains("Old"));

  h.LoadFromBytes("|Name:One\nselect 1\n");
  EXPECT_EQ(MessageOf<EqvException>([&] { h.Text("Missing"); }),
            QStringLiteral("No item found with name \"Missing\""));
  // One line means that 0 is the sole valid index.
  EXPECT_EQ(MessageOf<EStringListError>([&] { h.Line("One", 1); }),
            QStringLiteral("List index out of bounds (1)"));
  EXPECT_THROW(h.Line("One", -1), EStringListError);
}

TEST(MStrHolder, FormatAndStream) {
  QByteArray bytes("|Name:F\nselect %d, '%s', 100%% from t\n");
  QBuffer buf(&bytes);
  ASSERT_TRUE(buf.open(QIODevice::ReadOnly));
  TMStrHolder h;
  h.LoadFromStream(buf);
  // %d takes 7, %s takes x and %% becomes a single percent sign. With one argument for two
  // placeholders, the next call throws.
  EXPECT_EQ(h.Format("f", {7, QStringLiteral("x")}), QStringLiteral("select 7, 'x', 100% from t\r\n"));
  EXPECT_THROW(h.Format("f", {7}), EConvertError);
  EXPECT_THROW(h.LoadFromRes(QStringLiteral("NoSuchResource")), EInOutError);
}

}  // namespace
