// Row identities: text forms and their parser, comparison and hashing, completion
// of a disk-file identity through the volume layer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

#include "FakeVolumes.h"
#include "base/qvExc.h"
#include "base/qvHash.h"
#include "tlUniRowId.h"

namespace {

// Braced upper case is the form ToString writes, so expected texts can be built from it directly.
const QString G = QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
const QString kZero = QStringLiteral("{00000000-0000-0000-0000-000000000000}");
// Built from G, so it must stay below it: globals in one source file are initialised in the order
// they are written.
const TGuid GG = qvTypes::Create(G);

TEST(UniRowId, ParsesTextForms) {
  struct Case {
    QString Text;
    TGuid Dbid;
    std::int64_t RowId;
    QString Extra;
  };
  // The first # starts the extra text and everything after it is kept as it is, so "12#a#b" gives
  // row 12 and extra "a#b", and slashes in a path are not taken as separators. An absent GUID is
  // read as zero, an absent row id as 0.
  const std::vector<Case> cases = {
      {"", {}, 0, ""},
      {G, GG, 0, ""},
      {G + "/123", GG, 123, ""},
      {G + "/-95", GG, -95, ""},
      {G + "/12#a#b", GG, 12, "a#b"},
      {G + "/7/8/9", GG, 7, ""},  // further parts are ignored
      {"#x", {}, 0, "x"},
      {kZero + "/5", {}, 5, ""},
      {"/5", {}, 5, ""},
      {G + "/9223372036854775807", GG, INT64_MAX, ""},
      {G + "/-9223372036854775808", GG, INT64_MIN, ""},
      {G + "/0#/home/u/a|b#c.txt", GG, 0, "/home/u/a|b#c.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text.toStdString());
    const TUniRowId id(c.Text);
    EXPECT_EQ(id.DBID, c.Dbid);
    EXPECT_EQ(id.RowId, c.RowId);
    EXPECT_EQ(id.Extra, c.Extra);
  }
  // A slash promises a row id, so it can't be empty, have spaces around it or exceed the 64-bit
  // range; 9223372036854775808 is one too many. The left(37) cuts off the closing brace, and that
  // is the error there, since lower case itself is accepted.
  for (const QString& bad :
       {G + "/", G + "/x", G + "/ 5", G + "/5 ", G + "/9223372036854775808", QStringLiteral("{6F9619FF}/1"),
        G.toLower().left(37) + "/1", QStringLiteral("abc")}) {
    SCOPED_TRACE(bad.toStdString());
    EXPECT_THROW(TUniRowId{bad}, EConvertError);
  }
}

TEST(UniRowId, WritesTextForms) {
  struct Case {
    TUniRowId Id;
    // The texts of ToString(false), ToString(true) and ToSmpStr().
    QString Full, FullWithExtra, Short;
  };
  // The short form drops "/0" only when there is no extra text, and becomes empty when the GUID is
  // zero as well. With a zero GUID and row 5 it must write the zeros out.
  const std::vector<Case> cases = {
      {TUniRowId::ValueOf(GG, 7, "x"), G + "/7", G + "/7#x", G + "/7#x"},
      {TUniRowId::ValueOf(GG, 0, "x"), G + "/0", G + "/0#x", G + "/0#x"},
      {TUniRowId::ValueOf(GG, 0), G + "/0", G + "/0", G},
      {TUniRowId::ValueOf(GG, -95), G + "/-95", G + "/-95", G + "/-95"},
      {TUniRowId::Empty(), kZero + "/0", kZero + "/0", ""},
      {TUniRowId::ValueOf(TGuid(), 5), kZero + "/5", kZero + "/5", kZero + "/5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.FullWithExtra.toStdString());
    EXPECT_EQ(c.Id.ToString(false), c.Full);
    EXPECT_EQ(c.Id.ToString(true), c.FullWithExtra);
    EXPECT_EQ(c.Id.ToSmpStr(), c.Short);
    // Both forms read back to an equal identity with the same extra text.
    EXPECT_TRUE(TUniRowId(c.Id.ToString(true)).Equals(c.Id, true));
    EXPECT_TRUE(TUniRowId(c.Id.ToSmpStr()).Equals(c.Id, true));
  }
  EXPECT_EQ(TUniRowId::UriStr(G, 3, {}), G + "/3");
  EXPECT_EQ(TUniRowId::UriStr(kZero, 0, {}), QString());
  // An empty GUID text means the zero GUID, while any other text that is not a GUID throws, as
  // checked below.
  EXPECT_EQ(TUniRowId::ValueOf(QString(), 1).DBID, TGuid());
  EXPECT_EQ(TUniRowId::ValueOf(G.toLower(), 1).DBID, GG);
  EXPECT_THROW(TUniRowId::ValueOf(QStringLiteral("nope"), 1), EConvertError);
  EXPECT_THROW(TUniRowId::UriStr(QStringLiteral("{nope}"), 1), EConvertError);
}

TEST(UniRowId, PredicatesAndSetters) {
  TUniRowId id = TUniRowId::ValueOf(GG, 7, "x");
  const TUniRowId other = TUniRowId::ValueOf(GG, 7, "y");
  EXPECT_TRUE(id.Equals(other, false));
  EXPECT_FALSE(id.Equals(other, true));
  // Compare ignores the extra text, so 0 means the same GUID and row, not equality in the sense of
  // Equals(other, true).
  EXPECT_EQ(TUniRowId::Compare(&id, &other), 0);
  EXPECT_FALSE(id.Equals(TUniRowId::ValueOf(GG, 7, "X"), true));  // extra compared with case
  EXPECT_TRUE(id.DbidEquals(GG));
  EXPECT_TRUE(id.DbidEquals(G));
  // The text overload compares exactly, so lower case fails here although ValueOf accepts it.
  EXPECT_FALSE(id.DbidEquals(G.toLower()));

  // Needs a row id other than 0, and with true an extra text as well.
  EXPECT_FALSE(TUniRowId::ValueOf(GG, 0).IsFullId(false));
  EXPECT_TRUE(TUniRowId::ValueOf(GG, 5).IsFullId(false));
  EXPECT_FALSE(TUniRowId::ValueOf(GG, 5).IsFullId(true));
  EXPECT_TRUE(TUniRowId::ValueOf(TGuid(), 0, "x").IsEmpty(false));
  EXPECT_FALSE(TUniRowId::ValueOf(TGuid(), 0, "x").IsEmpty(true));
  EXPECT_TRUE(TUniRowId::ValueOf(TGuid(), 0, "x").IsNotEmpty(true));

  // With false the extra text survives, so IsEmpty(false) holds while IsEmpty(true) does not yet.
  id.Clear(false);
  EXPECT_TRUE(id.IsEmpty(false));
  EXPECT_EQ(id.Extra, QStringLiteral("x"));
  id.Clear(true);
  EXPECT_TRUE(id.IsEmpty(true));
  id.SetError();
  EXPECT_TRUE(id.IsError());
  // These GUIDs are fixed values; comparing their text catches an accidental change.
  EXPECT_EQ(id.DbidStr(), QStringLiteral("{2A49E9F7-DE05-4F2E-A1F8-EBB7A0703F47}"));
  EXPECT_EQ(qvTypes::ToString(DBID_CmntPath), QStringLiteral("{7AAEA57E-3497-413D-868A-B4CE663467D7}"));
  EXPECT_EQ(qvTypes::ToString(DBID_ResultGroup), QStringLiteral("{AEF0849C-3AC2-464B-98AA-BA2AD9402953}"));

  const TVariant arr = TUniRowId::ValueOf(GG, -3, "e").AsVarArr(true);
  EXPECT_EQ(arr.ArrGet(0).AsString(), G);
  EXPECT_EQ(arr.ArrGet(1).AsInt64(), -3);
  EXPECT_EQ(arr.ArrGet(2).AsString(), QStringLiteral("e"));
  // The bound counts from 0, so 1 means two elements: GUID and row id, without the extra text.
  EXPECT_EQ(TUniRowId::ValueOf(GG, -3, "e").AsVarArr(false).ArrHighBound(1), 1);

  const TUniRowId h = TUniRowId::ValueOf(GG, 7, "x");
  // The hash is taken from the text form. Identities equal under Equals with the same flag
  // therefore hash alike.
  EXPECT_EQ(h.GetHashCode(true), qvHash::Hash32(G + "/7#x"));
  EXPECT_EQ(h.GetHashCode(false), qvHash::Hash32(G + "/7"));
}

TEST(UniRowId, CompareOrdersStoredGuidBytes) {
  // Data1, Data2 and Data3 are little-endian in the stored layout: their lowest byte
  // decides first, so {00000002-...} sorts after {01000000-...}, the reverse of the text.
  const auto id = [](const char* AGuid, std::int64_t ARow) {
    return TUniRowId::ValueOf(qvTypes::Create(QString::fromLatin1(AGuid)), ARow);
  };
  // {01000000-...} is stored as 00 00 00 01 and {00000002-...} as 02 00 00 00, so the first sorts
  // lower. The last two groups are stored as written, so FF00 is compared as FF, 00. The three
  // entries with equal GUIDs differ in the row id, which is compared signed: -5, -1, 1.
  std::vector<TUniRowId> ids = {
      id("{01000000-0000-0000-0000-000000000000}", 0),  id("{00000002-0000-0000-0000-000000000000}", 0),
      id("{00000000-0100-0000-0000-000000000000}", 0),  id("{00000000-0002-0000-0000-000000000000}", 0),
      id("{00000000-0000-0001-0000-000000000000}", 0),  id("{00000000-0000-0000-FF00-000000000000}", 0),
      id("{00000000-0000-0000-0000-000000000001}", -1), id("{00000000-0000-0000-0000-000000000001}", 1),
      id("{00000000-0000-0000-0000-000000000001}", -5),
  };
  std::sort(ids.begin(), ids.end(),
            [](const TUniRowId& l, const TUniRowId& r) { return TUniRowId::Compare(&l, &r) < 0; });
  QStringList order;
  for (const TUniRowId& i : ids) order << i.ToString(false);
  EXPECT_EQ(order, (QStringList{
                       "{00000000-0000-0000-0000-000000000001}/-5",
                       "{00000000-0000-0000-0000-000000000001}/-1",
                       "{00000000-0000-0000-0000-000000000001}/1",
                       "{00000000-0000-0000-FF00-000000000000}/0",
                       "{00000000-0000-0001-0000-000000000000}/0",
                       "{00000000-0100-0000-0000-000000000000}/0",
                       "{00000000-0002-0000-0000-000000000000}/0",
                       "{01000000-0000-0000-0000-000000000000}/0",
                       "{00000002-0000-0000-0000-000000000000}/0",
                   }));
}

TEST(UniRowId, ComplByFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("a|b.txt"));
  {
    // The inner block closes the file before its inode is read.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  struct stat st {};
  // The inode number is the row id expected further down.
  ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);

  FakeVolumes volumes;
  // Puts the directory on drive D, the only letter the resolver below answers with a GUID.
  volumes.Add(dir.path(), u'D', 0x1234);
  const TGuid fib = qvTypes::NewGuid();
  // The resolver is shared by all identities, so the former one is kept for restoring. The lambda
  // refers to the local fib and must not stay installed after the test.
  const auto previous =
      TUniRowId::SetFibResolver([&](QChar ADrive) { return ADrive == u'D' ? fib : TGuid(); });

  TUniRowId id;
  id.ComplByFile(file);
  EXPECT_EQ(id.DBID, fib);
  EXPECT_EQ(id.RowId, static_cast<std::int64_t>(st.st_ino));
  EXPECT_EQ(id.Extra, file);
  // The path contains slashes and a bar, yet must survive the text form unchanged.
  EXPECT_TRUE(TUniRowId(id.ToSmpStr()).Equals(id, true));

  // A given GUID and row id are kept; only the path is taken.
  TUniRowId given = TUniRowId::ValueOf(GG, 42);
  // A directory is accepted as well as a file.
  given.ComplByFile(dir.path());
  EXPECT_EQ(given.DBID, GG);
  EXPECT_EQ(given.RowId, 42);
  EXPECT_EQ(given.Extra, dir.path());

  // A volume without a file-information base leaves the GUID empty and the row id 0.
  TUniRowId::SetFibResolver([](QChar) { return TGuid(); });
  // The inode would be available here too, but without a GUID the row id stays 0.
  TUniRowId none;
  none.ComplByFile(file);
  EXPECT_TRUE(none.IsEmpty(false));
  EXPECT_EQ(none.Extra, file);

  // The path must be absolute and must exist; an empty one is refused like the others.
  for (const QString& bad :
       {QStringLiteral("relative/path"), dir.filePath(QStringLiteral("missing")), QString()}) {
    TUniRowId b;
    EXPECT_THROW(b.ComplByFile(bad), EVerifyException);
  }
  try {
    TUniRowId b;
    b.ComplByFile(QStringLiteral("rel"));
  } catch (const EVerifyException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Invalid filename - rel"));
  }
  // Ends the use of the test's own resolver, so later tests find the former one in place.
  TUniRowId::SetFibResolver(previous);
}

}  // namespace
