/*
 * Exercises the string list type and the qvStrings routines through their public calls: sorting
 * and duplicates, name=value lines, attached objects, splitting and joining text, change notices,
 * and files. Table-driven tests build a new list for each row, so rows don't affect one another. L
 * builds the expected lines, and MessageOf turns a thrown exception into "Class:Message" text, so
 * both the type and the wording are checked. The last two tests go through a temporary directory:
 * one compares raw bytes, and the other checks what a guard writes when its scope closes.
 */
#include "base/qvResGuard.h"
#include "values/qvStrings.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

namespace {

// Reads the literals as UTF-8, so lines such as "名" and "é" compare correctly.
QStringList L(std::initializer_list<const char*> AItems) {
  QStringList r;
  for (const char* s : AItems) r += QString::fromUtf8(s);
  return r;
}


}  // namespace

TEST(qvStrings, SortedListsAndDuplicates) {
  struct Case {
    TStringList::TDuplicates dup;
    bool caseSensitive;
    QStringList expected;
    int indexOfB;  // what Add("B") returns after the others
  };
  // The list holds a, b, c before "B" is added. Ignoring case, dupIgnore returns the place of the
  // existing "b" (1), while dupAccept puts "B" in front of it at 1. With case counted, "B" sorts
  // before "a" and lands at 0.
  const Case cases[] = {
      {TStringList::dupIgnore, false, L({"a", "b", "c"}), 1},
      {TStringList::dupAccept, false, L({"a", "B", "b", "c"}), 1},
      {TStringList::dupIgnore, true, L({"B", "a", "b", "c"}), 0},
  };
  for (const Case& c : cases) {
    TStringList list;
    // The settings come before the strings, so each add is already placed and filtered by them.
    list.SetSorted(true);
    list.SetDuplicates(c.dup);
    list.SetCaseSensitive(c.caseSensitive);
    list.AddStrings(L({"c", "a", "b"}));
    EXPECT_EQ(list.Add(QStringLiteral("B")), c.indexOfB);
    EXPECT_EQ(list.ToStringList(), c.expected);
    int at = -1;
    EXPECT_TRUE(list.Find(QStringLiteral("c"), at));
    // "c" sorts last in each row, so its index is 2 or 3 depending on whether "B" was added.
    EXPECT_EQ(at, list.Count() - 1);
    EXPECT_FALSE(list.Find(QStringLiteral("bb"), at));
    EXPECT_EQ(list.IndexOf(QStringLiteral("A")), c.caseSensitive ? -1 : 0);
  }
  TStringList list;
  list.SetSorted(true);
  list.SetDuplicates(TStringList::dupError);
  list.Add(QStringLiteral("x"));
  // The list is not case sensitive unless told so, which makes "X" a duplicate of "x".
  EXPECT_EQ(MessageOf([&] { list.Add(QStringLiteral("X")); }),
            QStringLiteral("EStringListError:String list does not allow duplicates"));
  // A sorted list picks positions itself. Writing by index is refused even here, where "a" would
  // belong at 0.
  EXPECT_THROW(list.Insert(0, QStringLiteral("a")), EStringListError);
  EXPECT_THROW(list.SetStrings(0, QStringLiteral("a")), EStringListError);
  // The refused calls added nothing, so index 1 is just past the single item.
  EXPECT_EQ(MessageOf([&] { (void)list[1]; }), QStringLiteral("EStringListError:List index out of bounds (1)"));

  // Turning sorting on sorts what is there; a plain list keeps the order of adding.
  TStringList plain(L({"b", "a", "b"}));
  EXPECT_EQ(plain.ToStringList(), L({"b", "a", "b"}));
  plain.SetSorted(true);
  // Both "b" lines survive: sorting later reorders the lines but drops no duplicates.
  EXPECT_EQ(plain.ToStringList(), L({"a", "b", "b"}));
}

TEST(qvStrings, NameValueLines) {
  // Name lookup has to work with and without sorting. The order differs between the two passes, so
  // positions are asked for and not written as fixed numbers.
  for (const bool sorted : {false, true}) {
    TStringList list;
    list.AddStrings(L({"Zeta=1", "alpha=a=b", "plain", "=empty name"}));
    list.SetSorted(sorted);
    // Only the first "=" separates, so the value keeps the second one; the name is matched
    // ignoring case.
    EXPECT_EQ(list.Values(QStringLiteral("ALPHA")), QStringLiteral("a=b"));
    // A line without "=" has no name. Values gives the same empty result as for a missing name,
    // and only IndexOfName tells them apart.
    EXPECT_EQ(list.Values(QStringLiteral("plain")), QString());
    EXPECT_EQ(list.IndexOfName(QStringLiteral("plain")), -1);
    const int z = list.IndexOfName(QStringLiteral("zeta"));
    // A fatal check, because z is used as an index right after.
    ASSERT_GE(z, 0);
    EXPECT_EQ(list.Names(z), QStringLiteral("Zeta"));
    EXPECT_EQ(list.ValueFromIndex(z), QStringLiteral("1"));
    EXPECT_EQ(list.Names(list.IndexOf(QStringLiteral("plain"))), QString());

    list.SetValues(QStringLiteral("zeta"), QStringLiteral("2"));  // keeps the stored name
    EXPECT_EQ(list.Values(QStringLiteral("Zeta")), QStringLiteral("2"));
    EXPECT_GE(list.IndexOf(QStringLiteral("Zeta=2")), 0);
    list.SetValues(QStringLiteral("new"), QStringLiteral("n"));
    EXPECT_EQ(list.Values(QStringLiteral("new")), QStringLiteral("n"));
    list.SetValues(QStringLiteral("alpha"), QString());  // an empty value deletes the line
    EXPECT_EQ(list.IndexOfName(QStringLiteral("alpha")), -1);
    list.SetValues(QStringLiteral("absent"), QString());
    // Four lines at the start, plus "new", minus "alpha"; clearing the absent name changed
    // nothing.
    EXPECT_EQ(list.Count(), 4);
    // Starts at a value no call here returns, so a position left unwritten would show.
    int at = 9;
    EXPECT_TRUE(qvStrings::ContainName(list, QStringLiteral("NEW"), &at));
    EXPECT_EQ(at, list.IndexOfName(QStringLiteral("new")));
    EXPECT_FALSE(qvStrings::ContainName(list, QStringLiteral("alpha"), &at));
    EXPECT_EQ(at, -1);
  }
}

TEST(qvStrings, AttachedObjectsAndTags) {
  // A QPointer turns null when its object is destroyed, which shows exactly when the list deletes
  // something.
  QPointer<QObject> a = new QObject, b = new QObject, c = new QObject;
  {
    TStringList list(true /*ownsObjects*/);
    list.AddObject(QStringLiteral("a"), a);
    list.AddObject(QStringLiteral("b"), b);
    list.AddObject(QStringLiteral("c"), c);
    // The number needs more than 32 bits, so a shortened tag would be noticed.
    list.AddTag(QStringLiteral("tag"), 0x1234567890LL);
    EXPECT_EQ(list.IndexOfObject(b), 1);
    EXPECT_EQ(list.Tags(3), 0x1234567890LL);
    list.Delete(0);
    EXPECT_TRUE(a.isNull());
    // Ownership is decided when an item is removed, not when it is added: b came in while the list
    // owned its objects, yet it survives.
    list.SetOwnsObjects(false);
    list.Delete(0);  // no longer owned: b stays
    EXPECT_FALSE(b.isNull());
    list.SetOwnsObjects(true);
    TStringList copy;
    // The copy shares the pointer to c but does not take over ownership; otherwise both lists
    // would delete c at the end of this block.
    copy.Assign(list);
    EXPECT_EQ(copy.Objects(0), c.data());
    EXPECT_FALSE(copy.OwnsObjects());
  }  // the owning list deletes c on destruction
  EXPECT_TRUE(c.isNull());
  // No list owns b any more, so the test has to free it.
  delete b.data();
}

TEST(qvStrings, LineBrokenText) {
  struct Case {
    const char* text;
    QStringList lines;
  };
  // A break ends a line and does not separate two: "a\r\n" is one line, "a\n\n" is "a" and an
  // empty line. "\r\n" counts as one break, and a lone "\r" also breaks.
  const Case cases[] = {
      {"", {}},
      {"a", L({"a"})},
      {"a\r\n", L({"a"})},
      {"a\r\nb\nc\rd", L({"a", "b", "c", "d"})},
      {"a\n\n", L({"a", ""})},
      {"\n", L({""})},
      {"名\r\n\r\n字", L({"名", "", "字"})},
  };
  for (const Case& c : cases) {
    TStringList list;
    list.SetText(QString::fromUtf8(c.text));
    EXPECT_EQ(list.ToStringList(), c.lines) << c.text;
    TStringList again;
    // Text() puts a break after the last line too, so a final empty line survives: "a" and ""
    // become "a\n\n", which reads back as two lines.
    again.SetText(list.Text());
    EXPECT_EQ(again.ToStringList(), c.lines) << c.text;
  }
  TStringList list(L({"a", "b"}));
  EXPECT_EQ(list.Text(), QStringLiteral("a\nb\n"));
  list.SetLineBreak(QStringLiteral("\r\n"));
  EXPECT_EQ(list.Text(), QStringLiteral("a\r\nb\r\n"));
}

TEST(qvStrings, DelimitedText) {
  struct Case {
    const char* text;
    QChar delimiter;
    bool strict;
    QChar quote;
    QStringList items;
  };
  const QChar none;
  // In strict mode only the delimiter separates, and blanks are kept. Otherwise blanks separate as
  // well, so " a b ,c" gives three items. Inside quotes a doubled quote means one, and an unclosed
  // quote runs to the end. A final delimiter adds an empty last item.
  const Case cases[] = {
      {"", u';', true, none, {}},
      {"a;b", u';', true, none, L({"a", "b"})},
      {"a;", u';', true, none, L({"a", ""})},
      {";a", u';', true, none, L({"", "a"})},
      {" a b ;c", u';', true, none, L({" a b ", "c"})},
      {"\"a;b\";c", u';', true, none, L({"\"a", "b\"", "c"})},
      {" a b ,c", u',', false, u'"', L({"a", "b", "c"})},
      {"\"x, y\",\"say \"\"hi\"\"\",", u',', false, u'"', L({"x, y", "say \"hi\"", ""})},
      {"\"open", u',', false, u'"', L({"open"})},
  };
  for (const Case& c : cases) {
    TStringList list;
    list.SetDelimiter(c.delimiter);
    list.SetStrictDelimiter(c.strict);
    list.SetQuoteChar(c.quote);
    list.SetDelimitedText(QString::fromUtf8(c.text));
    EXPECT_EQ(list.ToStringList(), c.items) << c.text;
    if (!c.items.isEmpty()) {
      // Whatever was read is written so that it reads back the same.
      TStringList again;
      again.SetDelimiter(c.delimiter);
      again.SetStrictDelimiter(c.strict);
      again.SetQuoteChar(c.quote);
      again.SetDelimitedText(list.DelimitedText());
      EXPECT_EQ(again.ToStringList(), c.items) << c.text;
    }
  }
  TStringList list;
  qvStrings::DelimitedBy(list, QStringLiteral("*.txt|*.TXT|"), u'|');
  EXPECT_TRUE(list.QuoteChar().isNull());
  EXPECT_EQ(list.ToStringList(), L({"*.txt", "*.TXT", ""}));
  EXPECT_EQ(list.DelimitedText(), QStringLiteral("*.txt|*.TXT|"));
}

TEST(qvStrings, ListRoutines) {
  TStringList list;
  int changes = 0;
  list.OnChange = [&] { ++changes; };
  EXPECT_EQ(qvStrings::AddEx(list, QStringLiteral("%s=%d"), {QStringLiteral("n"), 5}), 0);
  EXPECT_EQ(changes, 1);
  list.AddStrings(L({"", "  \t", "x", ""}));
  EXPECT_EQ(changes, 2);  // one bracket, one notice
  // One line from AddEx and four from AddStrings make five, so the last index is 4.
  EXPECT_EQ(qvStrings::LastIndex(list), 4);

  // Overwrites lines from the top, index by index; the three lines beyond the two given stay.
  qvStrings::UpdateStrings(list, L({"n=6", "y"}));
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(list.ToStringList(), L({"n=6", "y", "  \t", "x", ""}));
  EXPECT_THROW(qvStrings::UpdateStrings(list, L({"1", "2", "3", "4", "5", "6"})), EStringListError);
  // The update bracket is closed even though the call threw; a count left above zero would leave
  // the list in its updating state.
  EXPECT_EQ(list.UpdateCount(), 0);

  EXPECT_EQ(list.ToStringList(), L({"1", "2", "3", "4", "5"}));  // the lines before the failure stay
  // Gives "a", "", " \t" and "b". The first Pack removes only the empty line, the second also the
  // one made of blanks.
  list.SetText(QStringLiteral("a\n\n \t\nb\n"));
  qvStrings::Pack(list);
  EXPECT_EQ(list.ToStringList(), L({"a", " \t", "b"}));
  qvStrings::Pack(list, true /*blankToo*/);
  EXPECT_EQ(list.ToStringList(), L({"a", "b"}));

  int at = -1;
  EXPECT_TRUE(qvStrings::Contains(list, QStringLiteral("B"), &at));
  EXPECT_EQ(at, 1);
  EXPECT_FALSE(qvStrings::Contains(list, QStringLiteral("c")));
  list.Add(QStringLiteral("A"));
  EXPECT_TRUE(qvStrings::DeleteStr(list, QStringLiteral("a")));
  EXPECT_EQ(list.ToStringList(), L({"b", "A"}));
  EXPECT_FALSE(qvStrings::DeleteStr(list, QStringLiteral("zz")));
}

TEST(qvStrings, TransStrings) {
  struct Case {
    QStringList lines;
    // A flat list of code, text, code, text, so its length must be even.
    QStringList pairs;
    bool mustMatch, checkUnused;
    QStringList expected;  // the lines after the call
    const char* error;     // the failure, or null
  };
  // Duplicate codes and an odd count are found before any line changes. A missing match stops
  // midway: "1" is already "a" when "9" fails, and "2" is untouched. The unused check comes after
  // the replacing, and names y although z stands first in the pairs. The second row shows that
  // codes match ignoring case.
  const Case cases[] = {
      {L({"2", "1"}), L({"1", "Open", "2", "Save"}), true, true, L({"Save", "Open"}), nullptr},
      {L({"b", "X"}), L({"A", "first", "B", "second"}), false, false, L({"second", "X"}), nullptr},
      {L({"1"}), L({"1", "a", "1", "b"}), true, true, L({"1"}), "EVerifyException:Duplicate code: 1"},
      {L({"1"}), L({"1", "a", "x"}), true, true, L({"1"}), "EVerifyException:IdTextPairs should have even elements"},
      {L({"1", "9", "2"}), L({"1", "a", "2", "b"}), true, false, L({"a", "9", "2"}),
       "EVerifyException:Code 9 has no match"},
      {L({"1"}), L({"z", "a", "y", "b", "1", "c"}), true, true, L({"c"}), "EVerifyException:Code y is not used"},
  };
  for (const Case& c : cases) {
    TStringList list(c.lines);
    int changes = 0;
    list.OnChange = [&] { ++changes; };
    const QString error = MessageOf([&] { qvStrings::TransStrings(list, c.pairs, c.mustMatch, c.checkUnused); });
    EXPECT_EQ(error, c.error ? QString::fromUtf8(c.error) : QString()) << c.lines.join(u',').toStdString();
    EXPECT_EQ(list.ToStringList(), c.expected);
    EXPECT_LE(changes, 1);
    EXPECT_EQ(list.UpdateCount(), 0);
  }
}

namespace {
QByteArray ReadBytes(const QString& AFileName) {
  QFile f(AFileName);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// Returns void because ASSERT_TRUE needs it; a failed open leaves only this function. The file
// closes on return, so the bytes are there for the next reader.
void WriteBytes(const QString& AFileName, const QByteArray& ABytes) {
  QFile f(AFileName);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(ABytes);
}
}  // namespace

TEST(qvStrings, FilesAreReadByTheirMarkAndWrittenAsUtf8WithAMark) {
  QTemporaryDir dir;
  const QString f = dir.filePath(QStringLiteral("lines.txt"));
  struct Case {
    QByteArray bytes;
    QStringList lines;
  };
  // The UTF-16 rows give their length because they contain zero bytes, where a plain literal would
  // end. The literals are split after the mark because a hex escape would otherwise swallow
  // following letters such as "caf".
  const Case cases[] = {
      {QByteArray("\xFF\xFE" "a\0\r\0\n\0\xE9\0", 10), L({"a", "é"})},
      {QByteArray("\xFE\xFF\0a\0\n\0b", 8), L({"a", "b"})},
      {QByteArray("\xEF\xBB\xBF" "caf\xC3\xA9\r\n"), L({"café"})},
      {QByteArray("caf\xE9\nx"), L({"café", "x"})},  // not UTF-8: Windows-1252
      {QByteArray(), QStringList()},
  };
  for (const Case& c : cases) {
    WriteBytes(f, c.bytes);
    TStringList list;
    list.Add(QStringLiteral("replaced"));
    list.LoadFromFile(f);
    EXPECT_EQ(list.ToStringList(), c.lines) << c.bytes.toHex().toStdString();
  }
  TStringList list(L({"x", "ü"}));
  list.SaveToFile(f);
  EXPECT_EQ(ReadBytes(f), QByteArray("\xEF\xBB\xBF" "x\n\xC3\xBC\n"));
  TStringList missing;
  EXPECT_THROW(missing.LoadFromFile(dir.filePath(QStringLiteral("none.txt"))), EInOutError);
}

TEST(qvStrings, TheGuardsStringListIsSavedToItsDestinationWhenTheGuardEnds) {
  QTemporaryDir dir;
  const QString src = dir.filePath(QStringLiteral("src.txt")), dest = dir.filePath(QStringLiteral("dest.txt"));
  WriteBytes(src, QByteArray("one\ntwo\n"));
  {
    // The inner scope matters: saving happens when g is destroyed, so dest can be checked only
    // after the closing brace.
    TqvGuard g;
    TAutoSavableSL* list = g.NewStrList(QString(), dest);
    list->Add(QStringLiteral("written"));
    EXPECT_FALSE(QFile::exists(dest));
  }
  EXPECT_EQ(ReadBytes(dest), QByteArray("\xEF\xBB\xBF" "written\n"));
  {
    TqvGuard g;
    TAutoSavableSL* list = g.NewStrList(src);
    EXPECT_EQ(list->ToStringList(), L({"one", "two"}));
    list->Add(QStringLiteral("three"));
  }
  EXPECT_EQ(ReadBytes(src), QByteArray("one\ntwo\n"));  // no destination: the source stays
  {
    TqvGuard g;
    // A failed load leaves nothing registered in the guard, so its end has nothing to write over
    // dest.
    EXPECT_THROW(g.NewStrList(dir.filePath(QStringLiteral("none.txt")), dest), EInOutError);
    EXPECT_EQ(g.Count(), 0);
  }
  EXPECT_EQ(ReadBytes(dest), QByteArray("\xEF\xBB\xBF" "written\n"));  // not emptied by the failed load
}
