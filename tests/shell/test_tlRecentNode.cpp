// The recent-node list with a fixed clock: touching, pruning to 14 days of 32 items, the
// cut titles, and its section of the application ini (round trip, damaged values).
#include "TestNotebaseBM.h"
#include "base/qvIniFiles.h"
#include "stores/qvCrypto.h"
#include "tlDocbaseTemplate.h"
#include "tlRecentNode.h"
#include "values/qvDateTimeHelper.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

// Each test drives the recent-node list through a clock that returns the fixture's now, so
// assigning now moves time and decides which items are newest, oldest or on the same day. SetUp
// writes a notebase file from the template and connects it before any test runs, because the ini
// section is named after the connected file. Lists built in memory are checked by index, newest
// first, while the static Ex calls are checked through the keys and values they leave in the
// application ini.
class RecentNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nbFile = dir.filePath(QStringLiteral("Work.znb"));
    tlDocbaseTemplate::WriteTemplate(nbFile);
    nb.ConnectDocbase(nbFile, false);
    FPrevClock = TRecentNode::SetClock([this] { return now; });
  }
  // The installed clock captures this fixture, so it must be replaced before the fixture is
  // destroyed.
  void TearDown() override { TRecentNode::SetClock(FPrevClock); }

  /// Noon plus AMinute minutes of day ADay (from 2024-03-01).
  static TDateTime At(int ADay, int AMinute = 0) {
    // The time is passed as milliseconds since midnight: At(0, 1) gives 721 * 60000 = 43260000,
    // which is 12:01 on 2024-03-01.
    return qvDateTimeHelper::EncodeDateTime(QDate(2024, 3, 1).addDays(ADay), (12 * 60 + AMinute) * 60000);
  }
  static QStringList Uris(const TRecentAccNodeList& AList) {
    QStringList uris;
    for (int i = 0; i < AList.Count(); ++i) uris << AList.Item(i)->NodeUri;
    return uris;
  }
  static QString Uri(int AId) { return QStringLiteral("{3C5E8F0A-91D2-4B7E-A6F4-2D8B1C0E7A53}/%1").arg(AId); }
  QStringList IniKeys() const {
    // A new ini object for each call reads the file as it stands now, not an earlier copy.
    return TMemIniFileEx(TNotebaseBM::AppIniFileName()).ReadSection(TRecentAccNodeList::IniSection());
  }

  // Declared before nb, so the folder is removed only after nb has been destroyed.
  QTemporaryDir dir;
  QString nbFile;
  TTestNotebaseBM nb;
  TDateTime now = At(0);

 private:
  TRecentNode::TClock FPrevClock;
};

TEST_F(RecentNodeTest, TheSameNodeTwiceKeepsOneItemWithTheLaterDateAndTitlesAreCut) {
  const QString forty = QStringLiteral("0123456789012345678901234567890123456789");
  // 29 characters plus three dots make 32, the full length of a cut title.
  const QString cut = forty.left(29) + QStringLiteral("...");
  TRecentAccNodeList list;
  list.AddRecentAccNode(Uri(1), forty);
  now = At(0, 1);
  list.AddRecentAccNode(Uri(2), QStringLiteral("Two"));
  EXPECT_EQ(list.Item(1)->Title, cut);
  // Touched again, with a new long title: one item, newest, the title cut again.
  now = At(0, 2);
  list.AddRecentAccNode(Uri(1), forty + QStringLiteral("!"));
  ASSERT_EQ(Uris(list), (QStringList{Uri(1), Uri(2)}));
  EXPECT_EQ(list.Item(0)->AccessDate, At(0, 2));
  EXPECT_EQ(list.Item(0)->Title, cut);
  list.DelRecentAccNode(Uri(1));
  // Uri(9) was never added; deleting an unknown node leaves the list as it is.
  list.DelRecentAccNode(Uri(9));
  EXPECT_EQ(Uris(list), QStringList{Uri(2)});
}

TEST_F(RecentNodeTest, AtMostFourteenDaysAndThirtyTwoItemsADayStay) {
  TRecentAccNodeList list;
  for (int day = 0; day < TRecentAccNodeList::kMaxDays; ++day) {
    now = At(day);
    list.AddRecentAccNode(Uri(day), QStringLiteral("day"));
  }
  ASSERT_EQ(list.Count(), 14);
  // A fifteenth day drops the oldest day.
  now = At(14);
  list.AddRecentAccNode(Uri(14), QStringLiteral("day"));
  ASSERT_EQ(list.Count(), 14);
  EXPECT_EQ(list.Item(0)->NodeUri, Uri(14));
  // Day 0 is gone, so the last of the 14 items is the one from day 1.
  EXPECT_EQ(list.Item(13)->NodeUri, Uri(1));
  // The 33rd item of a day drops that day's oldest; the other days keep theirs.
  for (int i = 1; i <= TRecentAccNodeList::kMaxItemsPerDay; ++i) {
    now = At(14, i);
    list.AddRecentAccNode(Uri(100 + i), QStringLiteral("same day"));
  }
  // Day 14 holds its noon item plus 32 more, 33 in all, and loses one; days 1 to 13 keep one each,
  // which gives 45.
  ASSERT_EQ(list.Count(), 32 + 13);
  QString gone = Uri(14);
  EXPECT_FALSE(list.Contains(&TRecentNode::PredByNodeUri, &gone));
  EXPECT_EQ(list.Item(0)->NodeUri, Uri(132));
  EXPECT_EQ(list.Item(31)->NodeUri, Uri(101));
  EXPECT_EQ(list.Item(32)->NodeUri, Uri(13));
}

TEST_F(RecentNodeTest, TheIniSectionHoldsTheListAndIsEmptyAfterTheLastDelete) {
  EXPECT_EQ(TRecentAccNodeList::IniSection(), QStringLiteral("QARecent\\Work.znb"));
  TRecentAccNodeList::AddRecentAccNodeEx(Uri(1), QStringLiteral("One"));
  now = At(1);
  TRecentAccNodeList::AddRecentAccNodeEx(Uri(2), QStringLiteral("Two"));
  EXPECT_EQ(IniKeys(), (QStringList{QStringLiteral("QAI1"), QStringLiteral("QAI2")}));
  const QString value = TMemIniFileEx(TNotebaseBM::AppIniFileName())
                            .ReadString(TRecentAccNodeList::IniSection(), QStringLiteral("QAI1"));
  // QAI1 holds the newest item: address, title and access time, joined by character 31 and then
  // enciphered.
  EXPECT_EQ(qvCrypto::DecryptUtf8String(value, TVariant::Null()),
            Uri(2) + QChar(31) + QStringLiteral("Two") + QChar(31) + QStringLiteral("2024-03-02 12:00:00.000"));
  TRecentAccNodeList list;
  list.LoadFromAppIni();
  ASSERT_EQ(Uris(list), (QStringList{Uri(2), Uri(1)}));
  EXPECT_EQ(list.Item(1)->AccessDate, At(0));
  EXPECT_EQ(list.Item(1)->Title, QStringLiteral("One"));

  TRecentAccNodeList::DelRecentAccNodeEx(Uri(2));
  // Uri(1) was stored as QAI2 and moves up to QAI1, so numbering stays without gaps after a
  // delete.
  EXPECT_EQ(IniKeys(), QStringList{QStringLiteral("QAI1")});
  TRecentAccNodeList::DelRecentAccNodeEx(Uri(1));
  EXPECT_TRUE(IniKeys().isEmpty());
}

TEST_F(RecentNodeTest, ControlCharactersInATitleDoNotLoseTheItem) {
  // The field separator, a line break or a tab in a title would break the stored value.
  TRecentAccNodeList::AddRecentAccNodeEx(Uri(1), QStringLiteral("a\x1F" "b\nc\td"));
  TRecentAccNodeList list;
  list.LoadFromAppIni();
  ASSERT_EQ(Uris(list), QStringList{Uri(1)});
  // Each of the three control characters becomes one space.
  EXPECT_EQ(list.Item(0)->Title, QStringLiteral("a b c d"));
}

TEST_F(RecentNodeTest, DamagedValuesAreSkippedAndTheRestLoads) {
  const QChar sep(31);
  const auto scrambled = [](const QString& AText) { return qvCrypto::EncryptUtf8String(AText, TVariant::Null()); };
  {
    TMemIniFileEx ini(TNotebaseBM::AppIniFileName(), TIniEncoding::ieUTF8);
    const QString section = TRecentAccNodeList::IniSection();
    // Only the first and last values are whole. The others have two fields, an impossible date,
    // four fields, unenciphered text and no text.
    const QString values[] = {
        scrambled(Uri(1) + sep + QStringLiteral("Old") + sep + QStringLiteral("2024-03-01 08:00:00.000")),
        scrambled(Uri(2) + sep + QStringLiteral("two parts")),
        scrambled(Uri(3) + sep + QStringLiteral("bad time") + sep + QStringLiteral("2024-13-45 99:00:00.000")),
        scrambled(Uri(4) + sep + QStringLiteral("four") + sep + QStringLiteral("parts") + sep + QStringLiteral("x")),
        QStringLiteral("!!! not scrambled"),
        QString(),
        scrambled(Uri(7) + sep + QStringLiteral("New") + sep + QStringLiteral("2024-03-02 09:30:00.250")),
    };
    for (int i = 0; i < static_cast<int>(std::size(values)); ++i)
      ini.WriteString(section, QStringLiteral("QAI%1").arg(i + 1), values[i]);
    // Writes the values to disk, where the list loaded below looks for them.
    ini.UpdateFile();
  }
  TRecentAccNodeList list;
  list.LoadFromAppIni();
  // Order follows the access dates, not the key numbers: QAI7 is from 2 March and QAI1 from 1
  // March.
  EXPECT_EQ(Uris(list), (QStringList{Uri(7), Uri(1)}));
  // A change writes back only what loaded, renumbered.
  TRecentAccNodeList::DelRecentAccNodeEx(Uri(1));
  // Uri(7) moves from QAI7 to QAI1, and the damaged keys disappear with the rewrite.
  EXPECT_EQ(IniKeys(), QStringList{QStringLiteral("QAI1")});
}

}  // namespace
