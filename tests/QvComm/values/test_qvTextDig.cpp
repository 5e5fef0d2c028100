#include "values/qvTextDig.h"

#include "stores/qvStreams.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <utility>
#include <vector>

using namespace qvTextDig;

namespace {

QString S(const char* AUtf8) { return QString::fromUtf8(AUtf8); }

using Terms = std::vector<std::pair<int, QString>>;

Terms parse(const QString& ACmd, bool ASimple = false) {
  Terms t;
  ParseSearchCommand(ACmd, ASimple, [&](int k, const QString& s) { t.emplace_back(k, s); });
  return t;
}

}  // namespace

TEST(qvTextDig, ParseSearchCommand) {
  struct Case {
    const char* cmd;
    Terms terms;
  };
  const Case cases[] = {
      {"apple -pear |plum |fig +kiwi",
       {{0, "apple"}, {1, "pear"}, {2, "plum"}, {2, "fig"}, {0, "kiwi"}}},
      {"-a", {{1, "a"}}},
      {"a-", {{0, "a"}}},
      {"-", {}},
      {"", {}},
      {"  \t ", {}},
      {"a--b", {{0, "a-b"}}},
      {"a+＋b", {{0, "a+b"}}},           // a plus sign, then a full-width one
      {"a＋+b", {{0, "a＋b"}}},          // the first of the pair stays
      {"x++", {{0, "x+"}}},
      {"+x+ +y", {{0, "x"}, {0, ""}, {0, "y"}}},
      {"a｜｜b －c ｜d", {{0, "a｜b"}, {1, "c"}, {2, "d"}}},
      {"a|-b", {{0, "a"}, {1, "b"}}},     // different operators are no pair
      {"Red Apple", {{0, "red apple"}}},  // blanks do not separate terms
      {"--x", {{0, "-x"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(S(c.cmd)), c.terms) << c.cmd;

  EXPECT_EQ(parse(S("A  B")), (Terms{{0, "a b"}}));
  EXPECT_EQ(parse(S("A  B"), true), (Terms{{0, "a  b"}}));
}

TEST(qvTextDig, NormaliseAndQuote) {
  EXPECT_EQ(zvNormalize(S(" A "), false), S(" a "));
  EXPECT_EQ(zvNormalize(S("\t\r\nX\u00A0\u3000Y\u2028"), false), S(" x y "));
  EXPECT_EQ(zvNormalize(S("A \t B"), true), S("a \t b"));
  // One code point at a time: the length stays where full case mapping would change it.
  const QString odd = S("İSTANBUL Straße ΣΑΣ \U00010400");
  EXPECT_EQ(zvNormalize(odd, true).size(), odd.size());
  EXPECT_EQ(zvNormalize(S("ÄÖÜ ΣΑΣ \U00010400"), true), S("äöü σασ \U00010428"));

  EXPECT_EQ(QuoteSrchDirChar(S("C:\\a-b")), S("C:\\a--b"));
  EXPECT_EQ(QuoteSrchDirChar(S("+-|＋－｜")), S("++--||＋＋－－｜｜"));
  // A quoted text comes back as exactly one term.
  const QString dir = S("/home/a-b/x+y|z");
  EXPECT_EQ(parse(QuoteSrchDirChar(dir), true), (Terms{{0, dir}}));

  struct Case {
    TVariant value;
    const char* part;
  };
  const Case cases[] = {
      {1024, "+1024B"},          {0, "+ "},
      {-5, "+ "},                {std::int64_t(5000000000), "+5000000000B"},
      {S("x-y"), "+x--y"},       {TVariant::Null(), "+ "},
      {TVariant(), "+ "},        {S("  \t "), "+ "},
      {S(" a b\r\n"), "+a b"},   {2.5, "+2.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(GenSrchCmdPart(c.value), S(c.part)) << c.part;
}

TEST(qvTextDig, MatchEngineRules) {
  TTextMatchEngine e;
  struct Case {
    const char* cmd;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"a -b", "a c", true},   {"a -b", "a b", false},    {"|x |y", "y", true},
      {"|x |y", "z", false},   {"", "anything", true},    {"+x+ +y", "x and y", true},
      {"+x+ +y", "x", false},  {"a |x |y", "x y", false}, {"a |x |y", "a y", true},
      {"-q", "", true},        {"Red  Apple", "a red apple", true},
  };
  for (const Case& c : cases) {
    e.ParseCommand(S(c.cmd), false);
    EXPECT_EQ(e.Match(zvNormalize(S(c.text), false)), c.match) << c.cmd << " / " << c.text;
  }
  // Empty terms are dropped.
  e.ParseCommand(S("+x+ +y"), false);
  EXPECT_EQ(e.IncludeStr().Count(), 2);
  e.ParseCommand(S("-"), false);
  EXPECT_TRUE(e.IncludeStr().IsEmpty() && e.ExcludeStr().IsEmpty() && e.OptionalStr().IsEmpty());

  // Terms split between two texts, and across a set.
  e.ParseCommand(S("alpha beta -gamma |x |y"), false);
  const QStringView t1 = u"... alpha beta", t2 = u"y ...";
  EXPECT_TRUE(e.MatchInTwoStrings(t1.utf16(), t2.utf16(), t1.size(), t2.size()));
  EXPECT_FALSE(e.MatchInTwoStrings(t1.utf16(), t1.utf16(), t1.size(), t1.size()));
  e.ParseCommand(S("a +b -c"), true);
  EXPECT_TRUE(e.MatchInMultiStrings({u"xa", u"b", u"zz"}));
  EXPECT_FALSE(e.MatchInMultiStrings({u"xa", u"b", u"c"}));
  // Views need no terminator: only their length counts.
  const QString ab = S("ab");
  EXPECT_FALSE(e.MatchInMultiStrings({QStringView(ab).first(1)}));
  EXPECT_TRUE(MessageOf([&] { e.MatchInMultiStrings({}); })
                  .startsWith(S("EAssertionFailed:Specify the texts to search for")));
}

TEST(qvTextDig, IsTextStream) {
  struct Case {
    QByteArray bytes;
    const char* ext;
    bool text;
  };
  const QByteArray pdf10("%PDF-1.4\n1", 10);
  const Case cases[] = {
      {pdf10, ".pdf", false},
      {pdf10, ".txt", true},
      {pdf10, "  ..PdF ", false},  // trimmed, dots dropped, any letter case
      {pdf10.left(9), ".pdf", true},  // fewer than 10 bytes: the magic is not looked at
      {pdf10, "", true},
      {QByteArray("a\0\0b", 4), ".txt", false},
      {QByteArray("h\0i\0", 4), ".txt", true},
      {QByteArray("\x89PNG\r\n\x1A\n....", 12), "png", false},
      {QByteArray("\x89PNG\r\n\x1A\n....", 12), "pn", true},  // ";PN;" is in no list
      {QByteArray("MZ........"), ".dll", false},
      {QByteArray("<!DOCTYPE html>"), ".htm", false},
      {QByteArray("<HTML>......"), ".html", true},  // the magic is exact
      {QByteArray(2000, 'x') + QByteArray(2, '\0'), ".txt", true},  // zeros after 1,024 bytes
  };
  for (const Case& c : cases) {
    TMemoryStream s(c.bytes);
    EXPECT_EQ(IsTextStream(s, S(c.ext)), c.text) << c.bytes.left(12).toStdString() << " " << c.ext;
  }
  TMemoryStream s(QByteArray(3000, 'x'));
  IsTextStream(s, {});
  EXPECT_EQ(s.Position(), 1024);

  QTemporaryDir dir;
  const QString pdf = dir.filePath(S("文档.pdf")), txt = dir.filePath(S("a.txt"));
  QFile f(pdf);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(pdf10);
  f.close();
  QFile::copy(pdf, txt);
  EXPECT_FALSE(IsTextFile(pdf));
  EXPECT_TRUE(IsTextFile(txt));
  EXPECT_FALSE(IsTextFile(dir.filePath(S("missing.txt"))));
  EXPECT_FALSE(IsTextFile(dir.path()));
  QFile::link(txt, dir.filePath(S("link.pdf")));  // links are followed; the link's name counts
  EXPECT_FALSE(IsTextFile(dir.filePath(S("link.pdf"))));
  QFile::link(dir.filePath(S("gone")), dir.filePath(S("dangling.txt")));
  EXPECT_FALSE(IsTextFile(dir.filePath(S("dangling.txt"))));
}

TEST(qvTextDig, DistanceAndRatio) {
  struct Case {
    const char *a, *b;
    int d;
  };
  const Case cases[] = {
      {"kitten", "sitting", 3}, {"ab", "ba", 1},   {"cbc", "bcb", 1}, {"", "", 0},
      {"abc", "", 3},           {"", "abc", 3},    {"abc", "abc", 0}, {"abcdef", "abXdef", 1},
      {"flaw", "lawn", 2},      {"ca", "abc", 3},  {"abcd", "acbd", 1}, {"日本語", "日語", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DLDistance(S(c.a), S(c.b)), c.d) << c.a << " / " << c.b;
    EXPECT_EQ(DLDistance(S(c.b), S(c.a)), c.d) << c.b << " / " << c.a;
  }
  EXPECT_DOUBLE_EQ(StringSimilarityRatio(S("kitten"), S("sitting"), false), 1.0 - 3.0 / 7.0);
  EXPECT_DOUBLE_EQ(StringSimilarityRatio(S("AB"), S("ab"), false), 0.0);
  EXPECT_DOUBLE_EQ(StringSimilarityRatio(S("AB"), S("ab"), true), 1.0);
  EXPECT_DOUBLE_EQ(StringSimilarityRatio(S("Ä"), S("ä"), true), 0.0);  // only A to Z fold
  EXPECT_DOUBLE_EQ(StringSimilarityRatio(S(""), S(""), false), 1.0);
}

TEST(qvTextDig, TermsAndTextsMatchWhateverTheirCase) {
  // Each spelling of a word that differs only in case finds the others, both ways.
  const struct {
    const char* term;
    const char* text;
    bool match;
  } cases[] = {
      {"σίσυφος", "ΣΊΣΥΦΟΣ ο βασιλιάς", true},  // final sigma, small and capital sigma
      {"ΣΊΣΥΦΟΣ", "ο σίσυφος", true},
      {"σισυφοσ", "σίσυφος", false},  // accents are kept
      {"straße", "STRAẞE", true},     // capital sharp s
      {"STRAẞE", "die straße", true},
      {"strasse", "straße", false},    // sharp s is not widened
      {"istanbul", "İSTANBUL", true},  // Turkish dotted capital I
      {"İstanbul", "istanbul", true},
      {"ılık", "ILIK", true},  // Turkish dotless small i
      {"ILIK", "ılık su", true},
      {"kelvin", "\u212Aelvin", true},     // the Kelvin sign is a K
      {"ǆ", "Ǆ ǅ", true},                  // three cases of one letter
      {"\U00010428", "\U00010400", true},  // outside the basic plane
  };
  TTextMatchEngine e;
  for (const auto& c : cases) {
    e.ParseCommand(S(c.term), false);
    EXPECT_EQ(e.Match(zvNormalize(S(c.text), false)), c.match) << c.term << " / " << c.text;
  }
  // Folding keeps the length, one unit per unit.
  const QString odd = S("ΣΊΣΥΦΟΣ İ ẞ ς \U00010400");
  EXPECT_EQ(FoldCase(odd).size(), odd.size());
  EXPECT_EQ(FoldCase(S("ΣΑΣ ς İ ı ẞ")), S("σασ σ i i ß"));
}
