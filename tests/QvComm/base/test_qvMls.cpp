/*
 * Checks how qvMls turns a text id into the string shown to the user: an installed library is
 * asked with a chain of languages, and the built-in English table stands in where the library is
 * absent, busy or not wanted. The fixture tests change module-wide state, so SetUp sets the
 * languages and installs FakeTextLib, and TearDown takes it out again. A test then stores texts
 * with Put and reads the language chains the fake recorded. The plain tests need no library: they
 * cover the built-in table, the locale mapping, the code tables and, by scanning the source
 * folders, the language of the program's own literals.
 */
#include "FakeTextLib.h"
#include "base/qvExc.h"
#include "base/qvMls.h"
#include "base/qvVariant.h"
#include "stores/qvAlgoCompress.h"
#include "stores/qvFileTX.h"
#include "stores/qvLzma.h"
#include "system/qvCommUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <functional>
#include <map>
#include <vector>

namespace {

// The language settings and the installed library belong to the module, not to the fixture, so
// whatever a test changes would leak into the next one without TearDown.
class qvMlsLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be read before the next line overwrites it. 1041 differs from both 2052 and 1033, which
    // gives the lookup a third language to fall back to.
    FSavedSystem = qvMls::SystemLcid();
    qvMls::SetSystemLcid(1041);
    FLib = std::make_shared<FakeTextLib>();
    qvMls::SetMlsInst(FLib);  // takes the library's language, 2052
  }
  void TearDown() override {
    // Installing the library also changed the current language, so removing it is not enough: 1033
    // is set again by hand.
    qvMls::SetMlsInst(nullptr);
    qvMls::SetCurrLcid(1033);
    qvMls::SetSystemLcid(FSavedSystem);
  }
  std::shared_ptr<FakeTextLib> FLib;
  std::uint32_t FSavedSystem = 0;
};

// 64607 is 0xFC5F and fits in the 16 id bits of a key, so it is not cut down to some other id.
constexpr int kUnknownId = 64607;  // in no catalogue

}  // namespace

// Texts are added from the last language of the chain to the first, so each new record has to win
// over the one found before it.
TEST_F(qvMlsLookup, FallbackChain) {
  const int id = STR_OperationFailed;
  ASSERT_EQ(qvMls::CurrLcid(), 2052u);

  // Nothing in the installed library: "#id", also for a text the catalogue has.
  EXPECT_EQ(qvMls::UIText(id), QStringLiteral("#") + QString::number(id));
  EXPECT_EQ(qvMls::UIText(kUnknownId), QStringLiteral("#64607"));
  // Order of the request: chosen language, English, system language.
  EXPECT_EQ(FLib->chains.back(), (std::vector<std::uint32_t>{2052, 1033, 1041}));

  FLib->Put(1041, id, QStringLiteral("system"));
  FLib->Put(1041, kUnknownId, QStringLiteral("system-only"));
  EXPECT_EQ(qvMls::UIText(id), QStringLiteral("system"));
  // An id the built-in table does not know can still be served by the library.
  EXPECT_EQ(qvMls::UIText(kUnknownId), QStringLiteral("system-only"));
  FLib->Put(1033, id, QStringLiteral("library English"));
  EXPECT_EQ(qvMls::UIText(id), QStringLiteral("library English"));
  FLib->Put(2052, id, QStringLiteral("chosen"));
  EXPECT_EQ(qvMls::UIText(id), QStringLiteral("chosen"));

  // Asking for English prefers the English record, then the chosen language.
  EXPECT_EQ(qvMls::UIText(id, true), QStringLiteral("library English"));
  EXPECT_EQ(FLib->chains.back(), (std::vector<std::uint32_t>{1033, 2052, 1041}));
  // With the English record gone, the English-first chain moves on to its second entry, 2052.
  FLib->texts.erase(qvMlsDef::CombTextId(1033, id));
  EXPECT_EQ(qvMls::UIText(id, true), QStringLiteral("chosen"));
}

// Messages and captions the common library builds take their patterns from the
// selected language: each row's translated pattern must reach what the code shows.
TEST_F(qvMlsLookup, LibraryMessagesUseTheSelectedLanguage) {
  // Returns the message of the exception the call raises. The fixed text for a call that raises
  // nothing matches no expected value, so such a row fails instead of passing unnoticed.
  const auto messageOf = [](const std::function<void()>& ACall) {
    try {
      ACall();
    } catch (const Exception& e) {
      return e.Message();
    }
    return QStringLiteral("(nothing raised)");
  };
  // Shown is a function and not a ready string because it may run only after the row's pattern is
  // in the library; a string built here would still hold the text from before.
  const struct {
    int Id;
    QString Pattern;
    std::function<QString()> Shown;
    QString Expected;
  } rows[] = {
      {STR_LzmaDataError, QStringLiteral(u"LZMA 数据错误。"),
       [] { return qvLzma::ErrorText(qvLzma::SZ_ERROR_DATA); }, QStringLiteral(u"LZMA 数据错误。")},
      {STR_ExtFileFilter, QStringLiteral(u"%s 文件(*.%s)|*.%s"),
       [] { return TCU::FilterOfExt(QStringLiteral("notes.TXT")); }, QStringLiteral(u"TXT 文件(*.txt)|*.txt")},
      {STR_InvalidOperCodeName, QStringLiteral(u"无效的操作名: %s"),
       [&] { return messageOf([] { qvFileTX::ToOperCode(QStringLiteral("Bogus")); }); },
       QStringLiteral(u"无效的操作名: Bogus")},
      {STR_InvalidMagicNumber, QStringLiteral(u"魔数无效 %d/%d"),
       [&] {
         // The stream holds twenty zero bytes, so the magic number read from it is 0, the figure
         // after the slash in the expected message.
         return messageOf([] {
           TMemoryStream out;
           qvAlgoCompress::AlgoLz4().ChunkUnCompress(new TMemoryStream(QByteArray(20, '\0')), &out,
                                                     TAlgoCompress::kChunkMagic, true, false);
         });
       },
       QStringLiteral(u"魔数无效 1364607834/0")},
      {STR_OSErrorUnknown, QStringLiteral(u"系统调用失败"),
       [&] { return messageOf([] { qvExc::RaiseOsErrorCode(0); }); }, QStringLiteral(u"系统调用失败")},
  };
  for (const auto& row : rows) {
    // Stored under 2052, the first language of the chain, so the pattern wins over any fallback.
    FLib->Put(2052, row.Id, row.Pattern);
    EXPECT_EQ(row.Shown().toStdString(), row.Expected.toStdString()) << row.Id;
  }
}

// 2052 repeats the chosen language, 1033 repeats English and 0 names no language. In these three
// cases the chain must stay at two entries, without a duplicate or a zero.
TEST_F(qvMlsLookup, SystemLanguageAskedOnlyWhenItIsAThirdOne) {
  for (std::uint32_t system : {2052u, 1033u, 0u}) {
    qvMls::SetSystemLcid(system);
    qvMls::UIText(STR_OperationFailed);
    EXPECT_EQ(FLib->chains.back(), (std::vector<std::uint32_t>{2052, 1033})) << system;
  }
}

// With 1033 as the current language a plain lookup skips the library, even though it holds an
// English record for this id.
TEST_F(qvMlsLookup, EnglishSelectedUsesTheBuiltInTexts) {
  FLib->Put(1033, STR_OperationFailed, QStringLiteral("library English"));
  qvMls::SetCurrLcid(1033);
  EXPECT_EQ(qvMls::UIText(STR_OperationFailed), QStringLiteral("Operation Failed"));
  // The fake records a chain for each request, so an empty list proves it was not asked at all.
  EXPECT_TRUE(FLib->chains.empty());
  EXPECT_EQ(qvMls::UIText(kUnknownId), QStringLiteral("#64607"));
  // Explicitly asking for English still reads the library.
  EXPECT_EQ(qvMls::UIText(STR_OperationFailed, true), QStringLiteral("library English"));
}

// A busy library differs from one that lacks the text: here a catalogue id gives its built-in
// English, while in FallbackChain the same id gave "#id".
TEST_F(qvMlsLookup, BusyLibraryGivesTheBuiltInEnglish) {
  FLib->Put(2052, STR_OperationFailed, QStringLiteral("chosen"));
  FLib->busy = true;
  EXPECT_EQ(qvMls::UIText(STR_OperationFailed), QStringLiteral("Operation Failed"));
  EXPECT_EQ(qvMls::UIText(kUnknownId), QStringLiteral("#64607"));
}

TEST_F(qvMlsLookup, InstallAndRemove) {
  // Passing true demands a provider: it returns the installed one here and raises EVerifyException
  // once none is left.
  EXPECT_EQ(qvMls::MlsInst(true), FLib);
  // A translated caption reaches the message boxes and checks.
  FLib->Put(2052, STR_VerifyFailed, QStringLiteral("translated"));
  try {
    qvExc::Verify(false);
    // Reached only if Verify let the false condition pass.
    ADD_FAILURE();
  } catch (const EVerifyException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("translated"));
  }
  qvMls::SetMlsInst(nullptr);
  EXPECT_EQ(qvMls::MlsInst(), nullptr);
  EXPECT_THROW(qvMls::MlsInst(true), EVerifyException);
  // Without a provider every language gets the built-in texts.
  EXPECT_EQ(qvMls::UIText(STR_VerifyFailed), QStringLiteral("Verify Failed!"));
  // The one remaining owner is the fixture's own pointer.
  EXPECT_EQ(FLib.use_count(), 1);  // released by the module
}

TEST(qvMls, BuiltInTableIntegrity) {
  const auto texts = qvMls::BuiltinTexts();
  // An assertion, because the loop below would prove nothing on an empty table.
  ASSERT_GT(texts.size(), 100u);
  QSet<QString> names;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const TBuiltinText& e = texts[i];
    // Adds the entry's name to any failure inside the loop, where the values alone would not tell
    // which row is wrong.
    SCOPED_TRACE(e.Name);
    EXPECT_GE(e.Id, 1);
    EXPECT_LE(e.Id, 0xFFFF);  // the key keeps only 16 bits of the id
    if (i > 0) {
      EXPECT_LT(texts[i - 1].Id, e.Id);  // sorted, so ids are unique
    }
    EXPECT_FALSE(names.contains(QString::fromLatin1(e.Name)));
    names.insert(QString::fromLatin1(e.Name));
    EXPECT_FALSE(QString::fromUtf16(e.Text).isEmpty());
    // A built-in text must also be short enough to be stored as one library record.
    EXPECT_TRUE(qvMlsDef::TextFitsRec(QString::fromUtf16(e.Text).size()));
    // Compares addresses, not characters: the lookup has to return the table's own string for that
    // id.
    EXPECT_EQ(qvMls::BuiltinText(e.Id), e.Text);
  }
  // Escapes, non-ASCII and trailing blanks come through exactly.
  EXPECT_EQ(QString::fromUtf16(qvMls::BuiltinText(STR_PromptCheckLog)),
            QStringLiteral("Original Message: \r\n\r\n    %s\r\n\r\nPlease check the log file "
                           "for detail."));
  EXPECT_EQ(QString::fromUtf16(qvMls::BuiltinText(STR_UFKnowledgeTypeList)),
            QString::fromUtf8("Know—what;Know—why;Know—how;Know—who"));
  EXPECT_EQ(QString::fromUtf16(qvMls::BuiltinText(STR_NodeCopied)),
            QStringLiteral("Node Copied: %d "));
  // 0 lies below the lowest valid id, and an id without an entry gives null.
  EXPECT_EQ(qvMls::BuiltinText(0), nullptr);
}

// Several countries share one code per language, but Chinese is split: CN and SG give 2052, TW and
// HK give 1028. A language outside the table gives 0.
TEST(qvMls, LocaleToLcid) {
  struct Case {
    const char* locale;
    std::uint32_t lcid;
  };
  const Case cases[] = {
      {"en_US", 1033}, {"en_GB", 1033}, {"zh_CN", 2052}, {"zh_SG", 2052}, {"zh_TW", 1028},
      {"zh_HK", 1028}, {"de_AT", 1031}, {"nl_NL", 2067}, {"pt_BR", 2070}, {"es_MX", 3082},
      {"ar_EG", 1025}, {"ja_JP", 1041}, {"ru_RU", 1049}, {"tr_TR", 1055}, {"fr_CA", 1036},
      {"ko_KR", 0},    {"C", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qvMls::LocaleToLcid(QLocale(QString::fromLatin1(c.locale))), c.lcid) << c.locale;
  // The non-zero codes in the cases above are twelve different ones, as many as the table has
  // rows.
  EXPECT_EQ(qvMls::LcidTable().size(), 12u);
  // Going from code to locale and back must return the same code, so no row may map to a locale
  // that another row claims.
  for (const TLcidLocale& e : qvMls::LcidTable())
    EXPECT_EQ(qvMls::LocaleToLcid(qvMls::LcidToLocale(e.Lcid)), e.Lcid) << e.EnLangName;
  EXPECT_EQ(qvMls::LcidToLocale(9999), QLocale::c());
}

TEST(qvMls, CodeTables) {
  // The id 1 occurs twice on purpose: Find returns the first match, Yes, and does not reach
  // Unknown.
  const TIidRes iids[] = {{1, STR_Yes}, {0, STR_No}, {1, STR_Unknown}};
  EXPECT_EQ(qvMls::Find(iids, 1), QStringLiteral("Yes"));
  EXPECT_EQ(qvMls::Find(iids, 0), QStringLiteral("No"));
  try {
    qvMls::Find(iids, 7);
    ADD_FAILURE();
  } catch (const EqvException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Unhandled conditional branch appeared: AId=7"));
  }

  const TSidRes sids[] = {{QStringLiteral("a"), STR_Open},
                          {QStringLiteral("b"), STR_Locate},
                          {QStringLiteral("c"), STR_CopyTitle}};
  QStringList calls;
  const auto record = [&](const TVariant& AIndex, const TVariant& AId, const QString& AText) {
    calls << QStringLiteral("%1:%2:%3").arg(AIndex.AsInteger()).arg(AId.AsString(), AText);
  };
  // The two flags leave out the first and the last entry. The index passed on still counts from
  // the start of the whole table, so "b" arrives as 1.
  qvMls::Iter(sids, record, true, true);
  EXPECT_EQ(calls, QStringList{QStringLiteral("1:b:Locate")});
  calls.clear();
  qvMls::Iter(sids, record);
  EXPECT_EQ(calls.size(), 3);
  calls.clear();
  // The single entry is both first and last. Leaving it out twice must give no calls rather than a
  // range whose end lies before its start.
  qvMls::Iter(std::span(sids, 1), record, true, true);  // empty range
  EXPECT_TRUE(calls.isEmpty());
  EXPECT_EQ(qvMls::ToIdTextPairs(sids),
            (QStringList{"a", "Open", "b", "Locate", "c", "Copy Title"}));
}

// The texts the program raises and logs itself (assertions, checks, internal errors) are
// English, the interface's own language: a Chinese one showed as boxes in a message box.
// Only the catalogue holds texts of other languages. Comments are not texts.
TEST(qvMls, TheProgramsOwnTextsAreEnglish) {
  const QString root = QDir(QStringLiteral(TL_TEST_DATA_DIR "/../..")).absolutePath();
  // Matches a quoted literal within one line. A backslash takes the next character with it, so an
  // escaped quote does not end the match.
  static const QRegularExpression literal(QStringLiteral(R"("(?:[^"\\\n]|\\.)*")"));
  // Covers CJK punctuation, kana, ideographs and full-width forms. A dash such as U+2014 lies
  // outside both ranges and is accepted.
  static const QRegularExpression foreign(QStringLiteral("[\\x{3000}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
  QStringList found;
  // The tests folder is not in the list, so the Chinese patterns in this file are not reported.
  for (const char* folder : {"QvComm", "storage", "editors", "search", "admin", "shell"}) {
    QDirIterator it(root + u'/' + QString::fromLatin1(folder), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile f(it.next());
      ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
      int line = 0;
      bool inBlockComment = false;
      for (const QByteArray& raw : f.readAll().split('\n')) {
        ++line;
        QString code = QString::fromUtf8(raw).trimmed();
        // Works on whole lines: a block comment is noticed where a line begins with its opening
        // mark, and the line holding the closing mark is skipped too. A comment closed on its own
        // line leaves the flag false.
        if (inBlockComment || code.startsWith(QStringLiteral("/*"))) {
          inBlockComment = !code.contains(QStringLiteral("*/"));
          continue;
        }
        if (code.startsWith(QStringLiteral("//"))) continue;
        // Only quoted text is examined, so an unquoted remark after the code on the same line does
        // not count.
        for (auto m = literal.globalMatch(code); m.hasNext();)
          if (m.next().captured().contains(foreign)) found << QStringLiteral("%1:%2").arg(f.fileName()).arg(line);
      }
    }
  }
  EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}
