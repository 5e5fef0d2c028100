// Saving translated texts on the common-resource database from the template: update or
// insert per language, and a wording whose format conversions differ is refused.
#include <gtest/gtest.h>

#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "tlComResDB.h"
#include "tlUITextFile.h"
#include "tlUITextStore.h"

namespace {

constexpr int kZh = 2052;

QString Target(TSqlDatabase& ADb, std::int64_t ATmId) {
  return ADb.QueryValue(QStringLiteral("select FC_TEXT from TB_TEXTREPO where FN_LCID=? and FN_TMID=?"), {}, true,
                        {kZh, ATmId})
      .AsString();
}

}  // namespace

TEST(UITextStore, WritesTargetsAndRefusesChangedConversions) {
  auto db = tlComResDB::InitComResDB({}, 1033);
  ASSERT_TRUE(db);
  // The English wording is the caller's: the list reads it with the texts.
  const QString en = QStringLiteral("Saved: %s");
  const std::int64_t withArg = db->QueryValue(QStringLiteral("select min(FN_TMID) from TB_TEXTMETA")).AsInt64();
  ASSERT_GT(withArg, 0);
  const std::int64_t other =
      db->QueryValue(QStringLiteral("select max(FN_TMID) from TB_TEXTMETA where FN_TMID<>?"), {}, true, {withArg})
          .AsInt64();
  db->Execute2(QStringLiteral("delete from TB_TEXTREPO where FN_LCID=?"), {}, {kZh});

  // Inserted first, updated the second time; a mismatching wording is listed, not written.
  EXPECT_TRUE(SaveTargetTexts(*db, kZh, {{withArg, "a", en, "A: %s"}, {other, "b", "", "B\n\\"}}).isEmpty());
  EXPECT_EQ(Target(*db, withArg), "A: %s");
  EXPECT_EQ(Target(*db, other), "B\n\\");
  EXPECT_TRUE(SaveTargetTexts(*db, kZh, {{withArg, "a", en, "A2: %s"}}).isEmpty());
  EXPECT_EQ(Target(*db, withArg), "A2: %s");
  EXPECT_EQ(SaveTargetTexts(*db, kZh, {{withArg, "a", en, "A3: %d"}, {other, "b", "", "B2"}}), QStringList{"a"});
  EXPECT_EQ(Target(*db, withArg), "A2: %s");
  EXPECT_EQ(Target(*db, other), "B2");
  tlComResDB::DoneComResDB(db);
  gsvc.SetComResDB(nullptr);
}

TEST(UITextStore, ImportTakesMatchingTextsOfTheDestinationLanguage) {
  QList<TUITextRow> loaded = {{1, "sBlank", "Open", "Offen"},
                              {2, "sMsg", "Saved: %s", "Gespeichert: %s"},
                              {3, "sKeep", "Close", "Zu"}};
  // Exported with a blank target for sBlank: the file leaves it out.
  TUITextFile file;
  file.Lcid = 1031;
  file.Texts = {{"sBlank", "  "}, {"sMsg", "Gespeichert:\n%s \\ done"}, {"sKeep", "Schliessen"}, {"sGone", "x"}};
  file = TUITextFile::Parse(file.Build());
  QList<TUITextRow> rows = loaded;
  QStringList refused;
  // Another language changes nothing.
  EXPECT_FALSE(ApplyUITextFile(file, 2052, rows, refused));
  EXPECT_EQ(rows[2].ToText, "Zu");
  QList<qsizetype> changed;
  ASSERT_TRUE(ApplyUITextFile(file, 1031, rows, refused, &changed));
  EXPECT_EQ(rows[0].ToText, "Offen");
  EXPECT_EQ(rows[1].ToText, "Gespeichert:\n%s \\ done");
  EXPECT_EQ(rows[2].ToText, "Schliessen");
  EXPECT_EQ(changed, (QList<qsizetype>{1, 2}));
  EXPECT_TRUE(refused.isEmpty());
  // A wording with other conversions stays out and is listed.
  file.Texts = {{"sMsg", "Gespeichert: %d"}};
  ASSERT_TRUE(ApplyUITextFile(file, 1031, rows, refused));
  EXPECT_EQ(rows[1].ToText, "Gespeichert:\n%s \\ done");
  EXPECT_EQ(refused, QStringList{"sMsg"});
}
