/*
 * Checks an in-memory ini file from three sides: its text format, its typed values, and its
 * storage in files and streams. The cases fill a TMemIniFileEx by loading text or through the
 * Write calls, then compare the saved bytes or load them into a second object, so that writer and
 * reader are held to the same format. The Modified flag ties the groups together: a change sets
 * it, loading and a successful update clear it, and SafeUpdateFile writes nothing while it is
 * clear. An object with AutoSave on also writes when it is destroyed, which is why some cases
 * close a scope or reset a pointer before they look at the result.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <cstdint>
#include <limits>
#include <thread>

#include "base/qvExc.h"
#include "base/qvIniFiles.h"

namespace {

// A file that cannot be opened gives an empty array, the same as an empty file, so a case that
// cares about the difference has to check that the file exists.
QByteArray ReadAll(const QString& AFileName) {
  QFile f(AFileName);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file is closed when the helper returns, so the code under test sees all the bytes. A failed
// ASSERT here leaves this helper but not the calling test, which runs on with the failure
// recorded.
void WriteAll(const QString& AFileName, const QByteArray& ABytes) {
  QFile f(AFileName);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(ABytes), ABytes.size());
}

// No encoding is passed, so the loader has to detect it. The text ends at its first zero byte,
// because the array is built from a plain C string.
std::unique_ptr<TMemIniFileEx> FromText(const char* AUtf8) {
  auto ini = std::make_unique<TMemIniFileEx>();
  ini->LoadFromBytes(QByteArray(AUtf8));
  return ini;
}

// UTF-16LE bytes with the byte-order mark.
QByteArray U16LE(const QString& AText) {
  QByteArray r("\xFF\xFE", 2);
  // Each UTF-16 code unit gives two bytes, low byte first: U+6587 becomes 87 65. Characters
  // outside the basic plane need no extra care, since their two surrogates pass through the loop
  // one by one.
  for (QChar c : AText) r += char(c.unicode() & 0xFF), r += char(c.unicode() >> 8);
  return r;
}

// A device whose writes always fail, to prove that write errors surface.
class FailDevice : public QIODevice {
 protected:
  qint64 readData(char*, qint64) override { return 0; }
  // -1 is how a QIODevice reports a failed write; returning 0 would claim that nothing was written
  // but no error occurred.
  qint64 writeData(const char*, qint64) override { return -1; }
};

// A buffer that hands its final content out when it is destroyed, to see what an
// owning ini wrote into it before freeing it.
class ReportingBuffer : public QBuffer {
 public:
  // AOut is borrowed and must outlive the buffer, because it is written to in the destructor.
  explicit ReportingBuffer(QByteArray* AOut) : FOut(AOut) {}
  // The QBuffer base is destroyed after this body, so data() still holds the bytes here.
  ~ReportingBuffer() override { *FOut = data(); }

 private:
  QByteArray* FOut;
};

class IniFileTest : public ::testing::Test {
 protected:
  QString Path(const QString& AName) const { return FDir.filePath(AName); }
  // Each test gets its own fixture object and so its own folder, which is deleted with it. File
  // names may therefore repeat between tests, and a folder listing shows just what one test left
  // behind.
  QTemporaryDir FDir{QDir::tempPath() + QStringLiteral("/ini-test-XXXXXX")};
};

}  // namespace

TEST(IniText, EncodingsRoundTripWithTheirByteOrderMarks) {
  // The text is already in the form the writer produces, with CR LF breaks and a blank line after
  // the section, so a save can be compared byte for byte with what was loaded.
  const QString text = QStringLiteral("[Gruß]\r\nName=Ünïcode 文字\r\n\r\n");
  struct Case {
    const char* name;
    QByteArray bytes;
    TIniEncoding detected;
    // The mark expected at the start of the save. It can differ from the input: UTF-8 text loaded
    // without a mark is saved with one.
    QByteArray savedBom;
  };
  // The lengths are given explicitly, and the two arrays take the bytes of each code unit in
  // opposite order: U+00DF is DF 00 in the first and 00 DF in the second.
  QByteArray utf16le = QByteArray("\xFF\xFE", 2), utf16be = QByteArray("\xFE\xFF", 2);
  for (QChar c : text) {
    utf16le += char(c.unicode() & 0xFF), utf16le += char(c.unicode() >> 8);
    utf16be += char(c.unicode() >> 8), utf16be += char(c.unicode() & 0xFF);
  }
  const Case cases[] = {
      {"utf8 bom", QByteArray("\xEF\xBB\xBF") + text.toUtf8(), TIniEncoding::ieUTF8, "\xEF\xBB\xBF"},
      {"no bom is utf8", text.toUtf8(), TIniEncoding::ieUTF8, "\xEF\xBB\xBF"},
      {"utf16le", utf16le, TIniEncoding::ieUTF16LE, QByteArray("\xFF\xFE", 2)},
      {"utf16be", utf16be, TIniEncoding::ieUTF16BE, QByteArray("\xFE\xFF", 2)},
  };
  for (const Case& c : cases) {
    TMemIniFileEx ini;
    ini.LoadFromBytes(c.bytes);
    EXPECT_EQ(ini.Encoding(), c.detected) << c.name;
    // The names are asked for in another case than the text has, so the lookup has to ignore case
    // as well as decode the letters outside ASCII.
    EXPECT_EQ(ini.ReadString(QStringLiteral("gruß"), QStringLiteral("NAME")), QStringLiteral("Ünïcode 文字"))
        << c.name;
    const QByteArray saved = ini.SaveToBytes();
    EXPECT_TRUE(saved.startsWith(c.savedBom)) << c.name;
    // Both UTF-8 cases end in the same bytes, with the mark. The UTF-16 cases must give back their
    // input exactly.
    EXPECT_EQ(saved,
              c.detected == TIniEncoding::ieUTF8 ? QByteArray("\xEF\xBB\xBF") + text.toUtf8() : c.bytes)
        << c.name;
  }
}

TEST(IniText, BytesThatAreNotUtf8AreReadAsWindows1252) {
  TMemIniFileEx ini;
  // E9 opens a three-byte sequence in UTF-8, and the blank after it cannot continue one, so the
  // bytes are not valid UTF-8. 80 tells Windows-1252 from Latin-1: it is the euro sign in the
  // first and a control character in the second.
  ini.LoadFromBytes(QByteArray("[S]\nk=caf\xE9 \x80\n"));
  EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QStringLiteral("k")), QStringLiteral("café €"));
}

TEST(IniText, AGivenEncodingSkipsItsOwnMarkAndIsKept) {
  TMemIniFileEx ini;
  ini.LoadFromBytes(QByteArray("\xEF\xBB\xBF[S]\nk=v\n"), TIniEncoding::ieUTF8);
  // If the mark stayed in the text, the first line would begin with U+FEFF instead of "[" and
  // would not be the plain header "[S]".
  EXPECT_EQ(ini.ReadSections(), QStringList{QStringLiteral("S")});
  // An encoding given to the save wins over the UTF-8 the text was loaded with. U16LE puts the
  // mark in front, so the check covers the mark and the first line together.
  EXPECT_TRUE(ini.SaveToBytes(TIniEncoding::ieUTF16LE).startsWith(U16LE(QStringLiteral("[S]"))));
}

TEST(IniText, NamesCompareWithoutCaseAndKeepTheirFirstSpellingAndOrder) {
  TMemIniFileEx ini;
  ini.WriteString(QStringLiteral("Beta"), QStringLiteral("Zed"), QStringLiteral("1"));
  ini.WriteString(QStringLiteral("Alpha"), QStringLiteral("Key"), QStringLiteral("x"));
  // "BETA" finds the section "Beta", and the new key goes behind "Zed": keys stay in the order
  // they were added and are not sorted.
  ini.WriteString(QStringLiteral("BETA"), QStringLiteral("apple"), QStringLiteral("2"));
  // The value is replaced in place while the line keeps the spelling "Key" from the first write.
  ini.WriteString(QStringLiteral("alpha"), QStringLiteral("KEY"), QStringLiteral("y"));
  // Ignoring case must also work beyond ASCII, for Ä and ä as well as Ö and ö.
  ini.WriteString(QStringLiteral("Ärger"), QStringLiteral("Öl"), QStringLiteral("3"));
  EXPECT_EQ(ini.ReadString(QStringLiteral("ALPHA"), QStringLiteral("key")), QStringLiteral("y"));
  EXPECT_EQ(ini.ReadString(QStringLiteral("ärger"), QStringLiteral("öL")), QStringLiteral("3"));
  EXPECT_EQ(ini.ReadSections(), (QStringList{"Beta", "Alpha", "Ärger"}));
  EXPECT_EQ(ini.ReadSection(QStringLiteral("beta")), (QStringList{"Zed", "apple"}));
  EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("ALPHA")), QStringList{"Key=y"});
  // mid(3) drops the three bytes of the UTF-8 mark.
  EXPECT_EQ(
      QString::fromUtf8(ini.SaveToBytes().mid(3)),
      QStringLiteral("[Beta]\r\nZed=1\r\napple=2\r\n\r\n[Alpha]\r\nKey=y\r\n\r\n[Ärger]\r\nÖl=3\r\n\r\n"));

  // Loading the saved bytes must rebuild the same lines, so saving and loading add or lose
  // nothing.
  TMemIniFileEx exact;
  exact.LoadFromBytes(ini.SaveToBytes());
  EXPECT_EQ(exact.GetStrings(), ini.GetStrings());
}

TEST(IniText, CaseSensitiveIniKeepsSpellingsApart) {
  // The empty name means that no file stands behind the object; the last argument turns exact
  // comparison on for keys and sections alike.
  TMemIniFileEx ini(QString(), TIniEncoding::ieNone, true /*caseSensitive*/);
  ini.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("lower"));
  ini.WriteString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("upper"));
  EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QStringLiteral("k")), QStringLiteral("lower"));
  EXPECT_FALSE(ini.SectionExists(QStringLiteral("s")));
}

TEST(IniText, ParsingFollowsTheLineFormat) {
  // Comments, blank lines and lines before the first section are dropped; blanks
  // around names, "=" and values are trimmed; a repeated section continues the first
  // one; a repeated key reads as its first line; any line break style works.
  auto holder =
      FromText("stray=1\n; comment\n[ A ]\n k1 = v 1 \r\nplain line\r\n\n[B]\rk=b\r[a]\nK1=second\nk2=\n");
  TMemIniFileEx& ini = *holder;
  EXPECT_EQ(ini.ReadSections(), (QStringList{"A", "B"}));
  // The blanks around the value go, the one inside it stays. The later "K1=second" belongs to the
  // same section, since "[a]" continues "[ A ]", but the first line wins the lookup.
  EXPECT_EQ(ini.ReadString(QStringLiteral("a"), QStringLiteral("k1")), QStringLiteral("v 1"));
  // Section B is broken into lines by lone carriage returns.
  EXPECT_EQ(ini.ReadString(QStringLiteral("B"), QStringLiteral("K")), QStringLiteral("b"));
  EXPECT_TRUE(ini.ValueExists(QStringLiteral("A"), QStringLiteral("k2")));
  EXPECT_FALSE(ini.ValueExists(QStringLiteral("A"), QStringLiteral("plain line")));
  // Both spellings of the repeated key are listed, while "plain line" is missing because it has no
  // "=". ReadSectionValues below returns the lines themselves and so keeps it.
  EXPECT_EQ(ini.ReadSection(QStringLiteral("A")), (QStringList{"k1", "K1", "k2"}));
  EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("A")),
            (QStringList{"k1=v 1", "plain line", "K1=second", "k2="}));
  // Loading does not count as a change, even where the text was not in the form a save would give
  // it.
  EXPECT_FALSE(ini.Modified());

  // Names match without case, so asking for "K1" removes "k1=v 1", the first match, and uncovers
  // "K1=second".
  ini.DeleteKey(QStringLiteral("a"), QStringLiteral("K1"));  // the first of the two goes
  EXPECT_EQ(ini.ReadString(QStringLiteral("A"), QStringLiteral("k1")), QStringLiteral("second"));
  EXPECT_TRUE(ini.Modified());
}

TEST(IniText, LineBreaksAndEqualSignsCannotForgeLines) {
  TMemIniFileEx ini;
  const QString s = QStringLiteral("S"), k = QStringLiteral("k");
  // Written as it is, this value would come back as a section [Other] with a key x.
  EXPECT_THROW(ini.WriteString(s, k, QStringLiteral("v\r\n[Other]\r\nx=1")), EqvException);
  // A line is split at its first "=", so the key "a=b" with the value "v" would read back as the
  // key "a" with the value "b=v".
  EXPECT_THROW(ini.WriteString(s, QStringLiteral("a=b"), QStringLiteral("v")), EqvException);
  EXPECT_THROW(ini.WriteString(QStringLiteral("S]\n[T"), k, QStringLiteral("v")), EqvException);
  // The refusal comes before anything is stored: not even the empty section S is left behind.
  EXPECT_TRUE(ini.ReadSections().isEmpty());
  EXPECT_FALSE(ini.Modified());
  // After the first "=" the characters "=", "[", "]" and ";" have no special meaning, so this
  // value needs no refusal.
  ini.WriteString(s, k, QStringLiteral("a=b [c] ;d"));
  TMemIniFileEx back;
  back.LoadFromBytes(ini.SaveToBytes());
  EXPECT_EQ(back.ReadString(s, k), QStringLiteral("a=b [c] ;d"));
}

TEST(IniText, WhatAWriterAcceptsReadsBackUnchanged) {
  // Each case: section, key, value; written, saved, loaded and read back. The
  // accepted ones come back exactly; the refused ones change nothing.
  struct Case {
    // The texts are char16_t so that a case can hold a lone surrogate, which UTF-8 could not
    // carry.
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
    bool accepted;
  };
  // The refused cases are those a line cannot carry. A key starting with ";" would read as a
  // comment, and "[a" with the value "b]" would give "[a=b]", a section header; "[a" is refused
  // with the value "b" too. Outer blanks of keys and section names would be trimmed on loading,
  // and a lone surrogate has no valid encoding. Values with outer blanks or quotes are accepted
  // and must survive although loading trims plain values.
  const Case cases[] = {
      {u"S", u"k", u"  leading", true},
      {u"S", u"k", u"trailing\t ", true},
      {u"S", u"k", u" ", true},
      {u"S", u"k", u"", true},
      {u"S", u"k", u"\"quoted\"", true},
      {u"S", u"k", u"\"\"", true},
      {u"S", u"k", u"\"", true},
      {u"S", u"k", u"\"half", true},
      {u"S", u"k", u" \"both\" ", true},
      {u"S", u"k", u"b]", true},
      {u"S", u"k", u";not a comment", true},
      {u"S", u"k", u"\u3000ideographic blank\u3000", true},
      {u"S", u"k", u"a=b=c", true},
      {u"S", u"a b", u"v", true},
      {u"S", u"k;", u"v", true},
      {u"S", u"k[", u"v", true},
      {u"S", u"", u"v", true},
      {u"[S", u"k", u"v", true},
      {u"S]", u"k", u"v", true},
      {u"S", u";k", u"v", false},
      {u"S", u"[a", u"b]", false},
      {u"S", u"[a", u"b", false},
      {u"S", u" k", u"v", false},
      {u"S", u"k\t", u"v", false},
      {u" S", u"k", u"v", false},
      {u"S ", u"k", u"v", false},
      {u"S", u"k", u"\xD800 lone surrogate", false},
  };
  for (const Case& c : cases) {
    const QString sec = QString::fromUtf16(c.section), key = QString::fromUtf16(c.key),
                  value = QString::fromUtf16(c.value);
    const QString label = sec + u'|' + key + u'|' + value;
    TMemIniFileEx ini;
    // The sections before and after the tested one show that its line neither ends early nor
    // swallows what follows.
    ini.WriteString(QStringLiteral("Before"), QStringLiteral("x"), QStringLiteral("1"));
    // The write above set the flag; it is cleared so that the check after a refusal sees the
    // refused call alone.
    ini.SetModified(false);
    if (!c.accepted) {
      EXPECT_THROW(ini.WriteString(sec, key, value), EqvException) << label.toStdString();
      EXPECT_FALSE(ini.Modified()) << label.toStdString();
      EXPECT_EQ(ini.ReadSections(), QStringList{QStringLiteral("Before")}) << label.toStdString();
      continue;
    }
    ini.WriteString(sec, key, value);
    ini.WriteString(QStringLiteral("After"), QStringLiteral("y"), QStringLiteral("2"));
    // Both encodings run because the lines must survive whatever bytes carry them.
    for (const TIniEncoding enc : {TIniEncoding::ieUTF8, TIniEncoding::ieUTF16LE}) {
      TMemIniFileEx back;
      back.LoadFromBytes(ini.SaveToBytes(enc));
      EXPECT_EQ(back.ReadSections(), (QStringList{QStringLiteral("Before"), sec, QStringLiteral("After")}))
          << label.toStdString();
      // The odd default tells a lost key from an empty value, which is one of the accepted cases.
      EXPECT_EQ(back.ReadString(sec, key, QStringLiteral("<absent>")), value) << label.toStdString();
      EXPECT_EQ(back.ReadString(QStringLiteral("After"), QStringLiteral("y")), QStringLiteral("2"));
    }
    // The same lines must also survive when handed over as strings, without passing through bytes.
    TMemIniFileEx lines;
    lines.SetStrings(ini.GetStrings());
    EXPECT_EQ(lines.ReadString(sec, key, QStringLiteral("<absent>")), value) << label.toStdString();
  }
}

TEST(IniText, DataSetExchangesAreUnsupported) {
  TMemIniFileEx ini;
  // Never dereferenced: both refuse before touching the data set.
  alignas(std::max_align_t) char storage[1];
  auto& ds = *reinterpret_cast<TDataSet*>(storage);
  try {
    ini.CopyFrom(ds, QStringLiteral("S"));
  } catch (const EqvException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Unsupported or unimplemented features: TMemIniFileEx.CopyFrom"));
  }
  try {
    ini.AssignTo(ds, QStringLiteral("S"));
  } catch (const EqvException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Unsupported or unimplemented features: TMemIniFileEx.AssignTo"));
  }
}

TEST(IniValues, IntegersAndBooleans) {
  struct Case {
    const char* text;
    std::int32_t integer;  // ReadInteger with default 77
    bool boolean;          // ReadBool with default true
  };
  // Hex text is taken as a 32-bit pattern, so 0xFFFFFFFF is -1, while 0x100000000 needs 33 bits
  // and gives the default. Decimal text must fit the signed range: 2147483647 reads, 2147483648
  // gives 77. The boolean is false just for the texts that read as zero; text that is no number
  // gives the default, true.
  const Case cases[] = {
      {"42", 42, true},
      {"-7", -7, true},
      {"0", 0, false},
      {"0x1F", 31, true},
      {"0XfF", 255, true},
      {"0xFFFFFFFF", -1, true},
      {"$10", 16, true},
      {"0x0", 0, false},
      {"2147483647", 2147483647, true},
      {"-2147483648", std::numeric_limits<std::int32_t>::min(), true},
      {"2147483648", 77, true},
      {"0x100000000", 77, true},
      {"abc", 77, true},
      {"true", 77, true},
      {"", 77, true},
      {"0x", 77, true},
      {"12abc", 77, true},
  };
  for (const Case& c : cases) {
    TMemIniFileEx ini;
    ini.WriteString(QStringLiteral("S"), QStringLiteral("k"), QString::fromUtf8(c.text));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("S"), QStringLiteral("k"), 77), c.integer) << c.text;
    EXPECT_EQ(ini.ReadBool(QStringLiteral("S"), QStringLiteral("k"), true), c.boolean) << c.text;
  }
  TMemIniFileEx ini;
  EXPECT_EQ(ini.ReadInteger(QStringLiteral("S"), QStringLiteral("absent"), 5), 5);
  ini.WriteBool(QStringLiteral("S"), QStringLiteral("t"), true);
  ini.WriteBool(QStringLiteral("S"), QStringLiteral("f"), false);
  ini.WriteInteger(QStringLiteral("S"), QStringLiteral("i"), -12);
  // Booleans are stored as 1 and 0, so they can be read as integers too.
  EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("S")), (QStringList{"t=1", "f=0", "i=-12"}));
}

TEST(IniValues, SixtyFourBitValues) {
  TMemIniFileEx ini;
  const QString s = QStringLiteral("S");
  // The largest value, 2^64 - 1, would turn into -1 if it passed through a signed type on its way
  // to text.
  ini.WriteUInt64(s, QStringLiteral("max"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(ini.ReadString(s, QStringLiteral("max")), QStringLiteral("18446744073709551615"));
  EXPECT_EQ(ini.ReadUInt64(s, QStringLiteral("max")), std::numeric_limits<std::uint64_t>::max());
  ini.WriteInt64(s, QStringLiteral("min"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(ini.ReadInt64(s, QStringLiteral("min")), std::numeric_limits<std::int64_t>::min());

  struct Good {
    const char* text;
    std::int64_t i64;
  };
  // As with 32 bits, hex is a bit pattern: sixteen F digits read as -1. 9000000000 shows that
  // decimal text is not cut to 32 bits.
  for (const Good& g : {Good{"-1", -1}, Good{"9000000000", 9000000000}, Good{"0xFFFFFFFFFFFFFFFF", -1},
                        Good{"0x7FFFFFFFFFFFFFFF", std::numeric_limits<std::int64_t>::max()}}) {
    ini.WriteString(s, QStringLiteral("k"), QString::fromUtf8(g.text));
    EXPECT_EQ(ini.ReadInt64(s, QStringLiteral("k")), g.i64) << g.text;
  }
  // Absent keys and empty values give the default; other text raises.
  ini.WriteString(s, QStringLiteral("empty"), QString());
  EXPECT_EQ(ini.ReadInt64(s, QStringLiteral("empty"), -5), -5);
  EXPECT_EQ(ini.ReadUInt64(s, QStringLiteral("absent"), 5u), 5u);
  // 9223372036854775808 is 2^63, one above the signed maximum, and the hex number needs 65 bits.
  // Unlike ReadInteger, the 64-bit readers raise on such text instead of hiding it behind the
  // default.
  for (const char* bad : {"abc", "9223372036854775808", "1e3", "0x10000000000000000"}) {
    ini.WriteString(s, QStringLiteral("k"), QString::fromUtf8(bad));
    EXPECT_THROW(ini.ReadInt64(s, QStringLiteral("k")), EConvertError) << bad;
  }
  // The unsigned reader takes no sign, and 18446744073709551616 is 2^64, one too many.
  for (const char* bad : {"-1", "18446744073709551616", "x"}) {
    ini.WriteString(s, QStringLiteral("k"), QString::fromUtf8(bad));
    EXPECT_THROW(ini.ReadUInt64(s, QStringLiteral("k")), EConvertError) << bad;
  }
}

TEST(IniValues, StreamValuesAreHexText) {
  TMemIniFileEx ini;
  const QString s = QStringLiteral("Bin");
  // The length is given because the first byte is zero and would end a C string at once.
  const QByteArray bytes("\x00\x01\xAB\xFF\x7F", 5);
  QBuffer src;
  src.setData(QByteArray("skip") + bytes);
  src.open(QIODevice::ReadOnly);
  src.seek(4);  // from the current position on
  ini.WriteBinaryStream(s, QStringLiteral("blob"), src);
  // Each byte becomes two upper-case hex digits, and the four bytes of "skip" before the start
  // position are left out.
  EXPECT_EQ(ini.ReadString(s, QStringLiteral("blob")), QStringLiteral("0001ABFF7F"));

  QBuffer dst;
  dst.open(QIODevice::ReadWrite);
  dst.write("head");
  // The result is the number of bytes written, five for ten digits.
  EXPECT_EQ(ini.ReadBinaryStream(s, QStringLiteral("blob"), dst), 5);
  // The bytes are put at the current position, after "head", and the position is set back to their
  // start so that the caller can read them at once.
  EXPECT_EQ(dst.pos(), 4);
  EXPECT_EQ(dst.data(), QByteArray("head") + bytes);
  EXPECT_EQ(ini.ReadBinaryStream(s, QStringLiteral("absent"), dst), 0);

  // The first text has an odd number of digits, the second a character that is no hex digit.
  for (const char* bad : {"ABC", "0G"}) {
    ini.WriteString(s, QStringLiteral("bad"), QString::fromUtf8(bad));
    EXPECT_THROW(ini.ReadBinaryStream(s, QStringLiteral("bad"), dst), EConvertError) << bad;
  }
}

TEST(IniValues, AccumIntegerCounts) {
  TMemIniFileEx ini;
  const QString s = QStringLiteral("General"), k = QStringLiteral("RestoreCnt");
  // An absent key counts as 0. The call returns the new sum and stores it as well, as the next
  // line shows.
  EXPECT_EQ(ini.AccumInteger(s, k, 3), 3);
  EXPECT_EQ(ini.ReadString(s, k), QStringLiteral("3"));
  EXPECT_EQ(ini.AccumInteger(s, QStringLiteral("RESTORECNT"), 3), 6);
  EXPECT_EQ(ini.AccumInteger(s, k, -10), -4);
  ini.WriteInteger(s, k, std::numeric_limits<std::int32_t>::max());
  // The sum would leave the 32-bit range, so the call raises before storing and the old maximum
  // stays in place.
  EXPECT_THROW(ini.AccumInteger(s, k, 1), EqvException);
  EXPECT_EQ(ini.ReadInteger(s, k), std::numeric_limits<std::int32_t>::max());
}

TEST(IniValues, EraseAndDelete) {
  auto holder = FromText("[A]\na=1\nb=2\n[B]\nc=3\n[C]\n");
  TMemIniFileEx& ini = *holder;
  // Removing what is not there is no change, so it must not cause a file to be rewritten later.
  ini.EraseSection(QStringLiteral("missing"));
  ini.DeleteKey(QStringLiteral("A"), QStringLiteral("missing"));
  EXPECT_FALSE(ini.Modified());
  ini.EraseSection(QStringLiteral("a"));
  EXPECT_TRUE(ini.Modified());
  EXPECT_EQ(ini.ReadSections(), (QStringList{"B", "C"}));
  EXPECT_FALSE(ini.ValueExists(QStringLiteral("A"), QStringLiteral("a")));
  // Section C has no lines at all, yet it exists from its header alone.
  EXPECT_TRUE(ini.SectionExists(QStringLiteral("c")));
  EXPECT_EQ(ini.ReadString(QStringLiteral("B"), QStringLiteral("c")), QStringLiteral("3"));
  ini.WriteString(QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("new"));
  // A section written again after it was erased is a new one and goes to the end, not to its old
  // place.
  EXPECT_EQ(ini.ReadSections(), (QStringList{"B", "C", "A"}));
}

TEST_F(IniFileTest, FileRoundTripAndSafeUpdateWritesOnlyChanges) {
  const QString file = Path(QStringLiteral("app.ini"));
  {
    TMemIniFileEx missing(file);
    EXPECT_TRUE(missing.ReadSections().isEmpty());
    // The return value tells whether a file was written. A missing file reads as empty, and with
    // nothing changed it is not created.
    EXPECT_FALSE(missing.SafeUpdateFile());
    EXPECT_FALSE(QFileInfo::exists(file));
    // 2^63 is 9223372036854775808, just above the signed range, so it has to stay unsigned all the
    // way into the file.
    missing.WriteUInt64(QStringLiteral("General"), QStringLiteral("Big"), 1ULL << 63);
    EXPECT_TRUE(missing.SafeUpdateFile());
    EXPECT_FALSE(missing.Modified());
  }
  EXPECT_TRUE(ReadAll(file).startsWith("\xEF\xBB\xBF[General]\r\nBig=9223372036854775808\r\n"));

  // The inode and the time stamp together show a write of either kind: replacing the file gives a
  // new inode, and writing into it moves the time.
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &before), 0);
  ::usleep(20000);  // so that a rewrite would show in the time stamp
  {
    TMemIniFileEx readOnly(file);
    EXPECT_EQ(readOnly.ReadUInt64(QStringLiteral("general"), QStringLiteral("big")), 1ULL << 63);
    EXPECT_FALSE(readOnly.SafeUpdateFile());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    readOnly.WriteString(QStringLiteral("X"), QStringLiteral("y"), QStringLiteral("z"));
    readOnly.LoadFromStream(f);  // loading replaces the change and clears Modified
    EXPECT_FALSE(readOnly.ValueExists(QStringLiteral("X"), QStringLiteral("y")));
    EXPECT_FALSE(readOnly.SafeUpdateFile());
  }
  struct stat after {};
  ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(IniFileTest, AnUpdateKeepsTheFilesEncodingAndAutoSaveWrites) {
  const QString file = Path(QStringLiteral("u16.ini"));
  // The input has bare line feeds and no final break, so the save below must differ from it in
  // layout but not in encoding.
  WriteAll(file, U16LE(QStringLiteral("[S]\nk=v")));
  {
    TMemIniFileEx ini(file);
    // No update is called in this scope; the write happens when the object is destroyed at its
    // end.
    ini.SetAutoSave(true);
    EXPECT_EQ(ini.Encoding(), TIniEncoding::ieUTF16LE);
    ini.WriteString(QStringLiteral("s"), QStringLiteral("K"), QStringLiteral("w"));
  }
  const QByteArray bytes = ReadAll(file);
  // The mark and the encoding come from the loaded file, and the line keeps the spelling "k"
  // although the write said "K".
  EXPECT_EQ(bytes, U16LE(QStringLiteral("[S]\r\nk=w\r\n\r\n")));
  EXPECT_EQ(qvIniFiles::IniReadString(file, QStringLiteral("S"), QStringLiteral("k")), QStringLiteral("w"));
}

TEST_F(IniFileTest, OneCallRoutines) {
  const QString file = Path(QStringLiteral("one.ini"));
  // The file does not exist yet: the readers give false and an empty text, and nothing raises.
  EXPECT_FALSE(qvIniFiles::IniReadBool(file, QStringLiteral("S"), QStringLiteral("b")));
  EXPECT_EQ(qvIniFiles::IniReadString(file, QStringLiteral("S"), QStringLiteral("s")), QString());
  qvIniFiles::IniWriteBool(file, QStringLiteral("S"), QStringLiteral("b"), true);
  // The section "s" is the existing "S", while the key "S" is separate from it: section names and
  // key names do not clash. The bytes below show that the earlier b=1 survives, so a one-call
  // write loads the file before it saves.
  qvIniFiles::IniWriteString(file, QStringLiteral("s"), QStringLiteral("S"), QStringLiteral("text"));
  EXPECT_TRUE(qvIniFiles::IniReadBool(file, QStringLiteral("s"), QStringLiteral("B")));
  EXPECT_EQ(qvIniFiles::IniReadString(file, QStringLiteral("S"), QStringLiteral("s")),
            QStringLiteral("text"));
  EXPECT_EQ(ReadAll(file), QByteArray("\xEF\xBB\xBF[S]\r\nb=1\r\nS=text\r\n\r\n"));
  // The folders on the way are not created, and the failure reaches the caller instead of being
  // dropped.
  EXPECT_THROW(qvIniFiles::IniWriteString(Path(QStringLiteral("no/such/dir.ini")), QStringLiteral("S"),
                                          QStringLiteral("k"), QStringLiteral("v")),
               EInOutError);
}

TEST_F(IniFileTest, AFailedWriteLeavesTheOldFileIntact) {
  const QString file = Path(QStringLiteral("keep.ini"));
  const QByteArray old("\xEF\xBB\xBF[Old]\r\nk=v\r\n\r\n");
  WriteAll(file, old);
  TMemIniFileEx ini(file);
  // 4096 characters are well over the limit of 1024 bytes set below, so the save cannot succeed.
  ini.WriteString(QStringLiteral("Old"), QStringLiteral("big"), QString(4096, u'x'));

  // A file size limit makes the new file's write fail the way a full disk would,
  // also for a user that folder permissions do not stop.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Just the soft limit is lowered. Raising it again up to the untouched hard limit needs no
  // privilege, so it can be restored afterwards.
  small.rlim_cur = 1024;
  // By default SIGXFSZ ends the process. With the signal ignored, the write that passes the limit
  // returns an error instead.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The outcome is noted here and asserted after the limit is gone, because the limit holds for
  // the whole process and could also hit test output sent to a file.
  bool raised = false;
  try {
    ini.SafeUpdateFile();
  } catch (const EInOutError&) {
    raised = true;
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The handler comes back after the limit is lifted; in the other order a long write in between
  // could end the process.
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_TRUE(raised);
  EXPECT_TRUE(ini.Modified());
  EXPECT_EQ(ReadAll(file), old);
  // The listing also proves that no half-written temporary file stays behind.
  EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.ini")});
  ini.UpdateFile();  // the same object saves once the cause is gone
  EXPECT_EQ(qvIniFiles::IniReadString(file, QStringLiteral("old"), QStringLiteral("BIG")),
            QString(4096, u'x'));
}

TEST_F(IniFileTest, AReadOnlyFolderRefusesTheSaveAndKeepsTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "folder permissions do not stop root";
  const QString sub = Path(QStringLiteral("ro"));
  ASSERT_TRUE(QDir().mkpath(sub));
  const QString file = sub + QStringLiteral("/keep.ini");
  const QByteArray old("[Old]\nk=v\n");
  WriteAll(file, old);
  // The file itself stays writable, but without write permission on the folder no new file can be
  // created next to it to replace it.
  ASSERT_TRUE(QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  TMemIniFileEx ini(file);
  ini.WriteString(QStringLiteral("Old"), QStringLiteral("k"), QStringLiteral("new"));
  EXPECT_THROW(ini.UpdateFile(), EInOutError);
  // The permission is given back so that the temporary folder can be emptied and deleted at the
  // end of the test.
  QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  EXPECT_TRUE(ini.Modified());
  EXPECT_EQ(ReadAll(file), old);
}

TEST(IniStream, AnOwnedStreamGetsTheAutoSaveBeforeItIsFreed) {
  QByteArray finalContent;
  {
    auto buffer = std::make_unique<ReportingBuffer>(&finalContent);
    // The old content is longer than the new text, so a save that did not cut the buffer would
    // leave a tail behind.
    buffer->setData(QByteArray("[S]\nk=old value that is longer than the new text\n; trailing junk\n"));
    buffer->open(QIODevice::ReadWrite);
    buffer->seek(5);  // loading starts at position 0 all the same
    // Ownership of the buffer moves into the ini. What it held at the end can then be seen just
    // through finalContent, once both are gone.
    auto ini = TMemIniFileEx::CreateOwnsStream(std::move(buffer));
    EXPECT_TRUE(ini->OwnsStream());
    EXPECT_EQ(ini->ReadString(QStringLiteral("S"), QStringLiteral("k")),
              QStringLiteral("old value that is longer than the new text"));
    ini->SetAutoSave(true);
    ini->WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("new"));
  }
  EXPECT_EQ(finalContent, QByteArray("\xEF\xBB\xBF[S]\r\nk=new\r\n\r\n"));
}

TEST(IniStream, AFileStreamIsRewrittenWholeAndCut) {
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/ini-test-XXXXXX"));
  const QString path = dir.filePath(QStringLiteral("journal.ftx.ini"));
  WriteAll(path, QByteArray("[General]\r\nFinishedStep=Started\r\nRemark=a long remark to be dropped\r\n"));
  auto file = std::make_unique<QFile>(path);
  ASSERT_TRUE(file->open(QIODevice::ReadWrite));
  auto ini = TMemIniFileEx::CreateOwnsStream(std::move(file), TIniEncoding::ieUTF8);
  ini->EraseSection(QStringLiteral("general"));
  ini->WriteString(QStringLiteral("General"), QStringLiteral("FinishedStep"), QStringLiteral("FileListOK"));
  // The file is still open in the ini when it is read below through a second handle, so the update
  // has to push its bytes out of the QFile buffer.
  ini->UpdateFile();
  EXPECT_EQ(ReadAll(path), QByteArray("\xEF\xBB\xBF[General]\r\nFinishedStep=FileListOK\r\n\r\n"));
  ini->WriteString(QStringLiteral("General"), QStringLiteral("FinishedStep"), QStringLiteral("X"));
  ini.reset();  // no AutoSave: destruction writes nothing
  EXPECT_EQ(ReadAll(path), QByteArray("\xEF\xBB\xBF[General]\r\nFinishedStep=FileListOK\r\n\r\n"));
}

TEST(IniStream, WriteErrorsSurfaceAndKeepModified) {
  FailDevice dev;
  ASSERT_TRUE(dev.open(QIODevice::ReadWrite));
  // The stream is passed as a plain pointer and stays owned by the test; dev is declared first and
  // so outlives the ini.
  TMemIniFileEx ini(&dev);
  ini.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
  EXPECT_THROW(ini.UpdateFile(), EInOutError);
  EXPECT_TRUE(ini.Modified());
  EXPECT_THROW(ini.SaveToStream(dev), EInOutError);
  EXPECT_TRUE(ini.Modified());

  // This buffer was never opened, so it cannot be read.
  QBuffer closed;
  EXPECT_THROW(ini.LoadFromStream(closed), EInOutError);
  EXPECT_FALSE(ini.Modified());  // cleared also when reading fails
  // The failed load leaves the old lines in place, so with the flag now clear the object holds k=v
  // without counting it as a change.
  EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QStringLiteral("k")), QStringLiteral("v"));
}

TEST_F(IniFileTest, ACloneIsDetachedFromTheFile) {
  const QString file = Path(QStringLiteral("orig.ini"));
  const QByteArray old = U16LE(QStringLiteral("[A]\nk=v"));
  WriteAll(file, old);
  TMemIniFileEx ini(file);
  auto clone = ini.Clone();
  EXPECT_TRUE(clone->FileName().isEmpty());
  EXPECT_FALSE(clone->Modified());
  // The clone takes over the encoding along with the lines, though not the file name.
  EXPECT_EQ(clone->Encoding(), TIniEncoding::ieUTF16LE);
  clone->WriteString(QStringLiteral("a"), QStringLiteral("K"), QStringLiteral("changed"));
  clone->SetAutoSave(true);
  // With neither file nor stream there is no place to save to. That is reported as EqvException,
  // not as the EInOutError of a failed write.
  EXPECT_THROW(clone->UpdateFile(), EqvException);
  // The lines are copied, not shared: the change in the clone does not show in the original, whose
  // Modified flag stays clear too.
  EXPECT_EQ(ini.ReadString(QStringLiteral("A"), QStringLiteral("k")), QStringLiteral("v"));
  EXPECT_FALSE(ini.SafeUpdateFile());
  clone.reset();  // its AutoSave has nowhere to go: logged, not thrown
  EXPECT_EQ(ReadAll(file), old);

  const QString copy = Path(QStringLiteral("copy.ini"));
  ini.SaveToFile(copy, TIniEncoding::ieUTF8);
  EXPECT_EQ(ReadAll(copy), QByteArray("\xEF\xBB\xBF[A]\r\nk=v\r\n\r\n"));
  // The encoding given to SaveToFile holds for that one copy; later updates of the original file
  // stay in UTF-16.
  EXPECT_EQ(ini.Encoding(), TIniEncoding::ieUTF16LE);
}

TEST_F(IniFileTest, AReplacedFileKeepsItsModeAndItsLink) {
  const QString real = Path(QStringLiteral("real.ini"));
  const QString link = Path(QStringLiteral("link.ini"));
  WriteAll(real, QByteArray("[S]\nk=v\n"));
  // 0640 is set explicitly so that the check does not depend on the mode a new file would get.
  ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
  ASSERT_TRUE(QFile::link(real, link));
  // The save goes through the link to the file it points to. Replacing the name itself would turn
  // the link into a plain file and leave real.ini with the old value.
  qvIniFiles::IniWriteString(link, QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("w"));
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(qvIniFiles::IniReadString(real, QStringLiteral("S"), QStringLiteral("k")), QStringLiteral("w"));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
  // The mask removes the file type and leaves the permission bits with setuid, setgid and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The two entries are the file and its link; a leftover temporary file would make three.
  EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files | QDir::System).size(), 2);
}

// Threads that read, change and save one file under its lock lose none of each other's
// updates; the lock is taken again by its own thread without waiting.
TEST_F(IniFileTest, WritersUnderTheFileLockLoseNoUpdate) {
  const QString file = Path("shared.ini");
  auto bump = [&](const QString& AKey) {
    for (int i = 0; i < 50; ++i) {
      // The lock has to cover the load as well as the save. Otherwise both threads could load the
      // same state, and the later save would write back the other's old count.
      const auto ini = TMemIniFileEx::CreateLocked(file);
      ini->WriteInteger(QStringLiteral("S"), AKey, ini->ReadInteger(QStringLiteral("S"), AKey, 0) + 1);
      // The second lock goes first at the end of each round, since locals are destroyed in reverse
      // order.
      const TIniFileLock again(file);  // the same thread: no wait
      ini->UpdateFile();
    }
  };
  // The threads count in different keys of one section, so a lost update shows as a count below 50
  // even though neither touches the other's key.
  std::thread a(bump, QStringLiteral("a"));
  std::thread b(bump, QStringLiteral("b"));
  a.join();
  b.join();
  TMemIniFileEx ini(file);
  EXPECT_EQ(ini.ReadInteger(QStringLiteral("S"), QStringLiteral("a"), 0), 50);
  EXPECT_EQ(ini.ReadInteger(QStringLiteral("S"), QStringLiteral("b"), 0), 50);
}
