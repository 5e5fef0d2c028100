// The ".uitext" file (escapes, blank texts, refused files), the conversion check on
// translated message patterns, and the rule for proposing similar texts.
#include <gtest/gtest.h>

#include "FakeTextLib.h"
#include "base/qvExc.h"
#include "tlUITextFile.h"

TEST(UITextFile, TextsAndAuthorSurviveBuildAndParse) {
  TUITextFile out;
  out.Lcid = 2052;
  // Only the remark and the texts are escaped: the author's backslash is written as it is.
  out.Author = QStringLiteral("Mira \\ Zorvik");
  out.AuthMail = QStringLiteral("mira@zorvik.example");
  out.Remark = QStringLiteral("first line\r\nC:\\notes\\");
  out.Texts = {{QStringLiteral("sSave"), QStringLiteral("Two\nlines \\ and \\n kept")},
               {QStringLiteral("sBlank"), QStringLiteral("  \t")},
               {QStringLiteral("sLead"), QStringLiteral("  padded  ")}};
  const QByteArray bytes = out.Build();
  EXPECT_TRUE(bytes.contains("\nFC_AUTHOR=Mira \\ Zorvik\r\n")) << bytes.constData();
  EXPECT_TRUE(bytes.contains("\nFC_REMARK=first line\\r\\nC:\\\\notes\\\\\r\n")) << bytes.constData();
  const TUITextFile in = TUITextFile::Parse(bytes);
  EXPECT_EQ(in.Lcid, 2052);
  EXPECT_EQ(in.Author, out.Author);
  EXPECT_EQ(in.AuthMail, out.AuthMail);
  EXPECT_EQ(in.Remark, out.Remark);
  // The blank text is left out; the others come back unchanged.
  ASSERT_EQ(in.Texts.size(), 2);
  EXPECT_EQ(in.Texts[0], out.Texts[0]);
  EXPECT_EQ(in.Texts[1], out.Texts[2]);
}

TEST(UITextFile, RefusesOtherAndOversizeFiles) {
  // The refusals are worded in the selected language.
  const InstalledTextLib texts;
  texts.lib->Put(2052, STR_UT_NotUITextFile, QStringLiteral("not ours"));
  texts.lib->Put(2052, STR_UT_FileTooLarge, QStringLiteral("too large"));
  QByteArray big = "[General]\nDataName=TessalUIText\n[UIText]\na=";
  big.append(QByteArray(TUITextFile::MaxFileSize, 'x'));
  const std::pair<QByteArray, const char*> refused[] = {
      {"[General]\nDataName=Other\n[UIText]\na=b\n", "not ours"},
      {QByteArray(), "not ours"},
      {big, "too large"},
  };
  for (const auto& [bytes, message] : refused) {
    try {
      TUITextFile::Parse(bytes);
      ADD_FAILURE() << "read: " << bytes.left(40).constData();
    } catch (const EqvException& e) {
      EXPECT_EQ(e.Message(), QString::fromUtf8(message));
    }
  }
  // Unknown names are skipped; a missing language reads as 0.
  const TUITextFile f = TUITextFile::Parse("[General]\nDataName=TessalUIText\nOdd=1\n[Other]\nx=y\n");
  EXPECT_EQ(f.Lcid, 0);
  EXPECT_TRUE(f.Texts.isEmpty());
}

TEST(UITextFile, TranslationsKeepTheConversionsOfTheEnglishText) {
  struct Case {
    const char* English;
    const char* Target;
    bool Same;
  };
  const Case cases[] = {
      {"Data Exported: %s", "Exportiert: %s", true},
      {"%d of %s", "%d von %s", true},
      {"%d of %s", "%s von %d", false},
      {"%d items", "%s Elemente", false},
      {"%d items", "Elemente", false},
      {"100%% done", "fertig", true},
      {"%0:s and %1:s", "%0:s und %1:s", true},
      {"%0:s and %1:s", "%1:s und %0:s", false},
      {"%-8.2f", "%-8.2F", true},
      {"no args", "%s", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SameConversions(QString::fromUtf8(c.English), QString::fromUtf8(c.Target)), c.Same)
        << c.English << " / " << c.Target;
}

TEST(UITextFile, SimilarTextsNeedARatioAboveOneHalf) {
  double ratio = -1;
  EXPECT_FALSE(IsSimilarText(QStringLiteral("abcd"), QStringLiteral("abef"), &ratio));
  EXPECT_DOUBLE_EQ(ratio, 0.5);
  EXPECT_TRUE(IsSimilarText(QStringLiteral("Open File"), QStringLiteral("open file..."), &ratio));
  EXPECT_GT(ratio, 0.5);
  // An empty source wording has no similar texts.
  EXPECT_FALSE(IsSimilarText(QString(), QStringLiteral("abc")));
}
