/*
 * Checks a writer of tab-separated text that puts UTF-16 with a leading byte-order mark into a
 * stream or a file. Expected bytes are built from kBom and le(), while TSVString() gives the same
 * text back without the mark. The separator argument of a write call decides what follows the
 * value: a tab, a line end or nothing.
 */
#include "stores/qvTSVParser.h"

#include "stores/qvStreams.h"
#include "values/qvDateTimeHelper.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QTemporaryDir>

namespace {

QString S(const char* AUtf8) { return QString::fromUtf8(AUtf8); }

// QString counts 16-bit units, hence two bytes for each; they come out in the host's byte order,
// which matches kBom on a little-endian machine.
QByteArray le(const QString& AText) {
  return QByteArray(reinterpret_cast<const char*>(AText.utf16()), AText.size() * 2);
}

const QByteArray kBom("\xFF\xFE", 2);

class TSVTest : public InvariantFormatTest {};

}  // namespace

TEST_F(TSVTest, RecordBytesAndText) {
  TMemoryStream* ms = new TMemoryStream();
  TqvTSVWriter w(ms, true);
  w.WriteRecord({1, "a", true});
  EXPECT_EQ(ms->ToBytes(), kBom + le(S("1\ta\tTrue\r\n")));
  EXPECT_EQ(w.TSVString(), S("1\ta\tTrue\r\n"));
  EXPECT_EQ(ms->Position(), ms->Size());  // TSVString leaves the position

  w.Reset();
  EXPECT_EQ(ms->ToBytes(), kBom);
  EXPECT_EQ(w.TSVString(), QString());

  // stNone leaves the text open after "x", so a stray tab or line end from the three empty lists
  // would show.
  w.WriteString(S("x"), stNone);
  w.WriteInts({}, stRecord);
  w.WriteStrs({}, stRecord);
  w.WriteValues({}, stRecord);
  EXPECT_EQ(w.TSVString(), S("x"));
  w.Reset();
  w.WriteInts({5, -7}, stRecord);
  w.WriteStrs({S("日本"), QString()}, stField);
  w.WriteDateTime2(qvDateTimeHelper::EncodeDateTime(QDate(2021, 3, 4), ((5 * 60 + 6) * 60 + 7) * 1000),
                   TDTPart::dtpBoth, stField);
  w.WriteFloat(1e20, stField);
  // As doubles the sum is 0.30000000000000004; the expected 0.3 needs the writer to round to fewer
  // digits.
  w.WriteFloat(0.1 + 0.2, stField);
  w.WriteBool(false, stRecord);
  EXPECT_EQ(w.TSVString(), S("5\t-7\r\n日本\t\t2021-03-04 05:06:07\t1E20\t0.3\tFalse\r\n"));
}

TEST_F(TSVTest, Quoting) {
  TqvTSVWriter w;
  struct Case {
    const char *value, *written;
  };
  // A tab, CR, LF or quote makes a value quoted, and inner quotes are doubled, so a lone quote
  // becomes four.
  const Case cases[] = {
      {"plain", "plain"},          {"", ""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a\tb", "\"a\tb\""},        {"a\rb", "\"a\rb\""},
      {"a\nb", "\"a\nb\""},        {"\"", "\"\"\"\""},
      {"a,b;c", "a,b;c"},
  };
  for (const Case& c : cases) EXPECT_EQ(w.EnQuote(S(c.value)), S(c.written)) << c.value;
}

TEST_F(TSVTest, FloatsFollowTheProcessSettings) {
  FormatSettings().DecimalSeparator = u',';
  TqvTSVWriter w;
  w.WriteFloat(2.5, stField);
  w.WriteFloat(-1234567.125, stNone);
  EXPECT_EQ(w.TSVString(), S("2,5\t-1234567,125"));
}

TEST_F(TSVTest, BomAtTheStreamPositionAndFiles) {
  // A writer over a stream that already holds bytes: its text starts after its own mark.
  TMemoryStream ms(QByteArray("HEAD"));
  ms.Seek(0, TSeekOrigin::soEnd);
  {
    TqvTSVWriter w(&ms, false);
    w.WriteStrs({S("a"), S("b")}, stRecord);
    EXPECT_EQ(w.TSVString(), S("a\tb\r\n"));
  }
  EXPECT_EQ(ms.ToBytes(), QByteArray("HEAD") + kBom + le(S("a\tb\r\n")));  // not freed, not cut

  QTemporaryDir dir;
  const QString file = dir.filePath(S("列表.tsv"));
  {
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older, longer content that must go");
  }
  {
    TqvTSVWriter w(file);
    // The writer has to go out of scope before the file is read back below.
    w.WriteRecord({S("名"), 3});
  }
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), kBom + le(S("名\t3\r\n")));
  EXPECT_THROW(TqvTSVWriter(dir.filePath(S("no/such/folder.tsv"))), EInOutError);
}
