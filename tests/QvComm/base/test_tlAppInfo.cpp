/*
 * Pins the product's version record and its text forms to literals, reads version texts back to
 * numbers, and shows that the product name follows the installed text library.
 */
#include "FakeTextLib.h"
#include "base/tlAppInfo.h"

#include <gtest/gtest.h>

#include <vector>

TEST(tlAppInfo, TheProductRecordHoldsThisBuild) {
  const TTessaloon& a = gAppInfo();
  EXPECT_EQ(a.Version, 1022);
  EXPECT_EQ(a.BuildNum, 23);
  EXPECT_EQ(a.MatchingNBT, 20220202);
  EXPECT_EQ(a.MatchingKBT, 20220202);
  EXPECT_EQ(a.MatchingComResDB, 20220707);
  EXPECT_EQ(a.MatchingMlsLib, 20220707);
  EXPECT_FALSE(a.ProdGuid.isNull());
  EXPECT_EQ(a.AppNameL(false), QStringLiteral("Zorvik Tessaloon"));
  EXPECT_EQ(a.AppNameL(true), QStringLiteral("Zorvik Tessaloon V10.22"));
  EXPECT_EQ(a.LongVerStrExe(), QStringLiteral("V10.22.20220707.23"));
  // 905 is split into 9 and a two-digit 05, followed by the date and the build number.
  EXPECT_EQ(TTessaloon::LongVerStr(905, 7, QDate(2021, 1, 2)), QStringLiteral("V9.05.20210102.7"));
  EXPECT_EQ(a.ExeFullName(),
            QStringLiteral("Zorvik Tessaloon V10.22.20220707.23, Product of Zorvik, Release Date: 2022-07-07"));
}

TEST(tlAppInfo, VerStrToVerReadsVersionTexts) {
  // The first character is skipped whatever it is, and the digits of the first two parts are
  // joined: "V10.2" gives 102, while "10.22" loses its 1 and gives 22.
  const std::vector<std::pair<QString, int>> cases = {
      {QStringLiteral("V10.22"), 1022}, {QStringLiteral("V9.05"), 905},  {QStringLiteral("V10.2"), 102},
      {QStringLiteral("v10.22"), 1022}, {QStringLiteral("10.22"), 22},   {QStringLiteral("Va.bc"), 0},
      {QString(), 0},                   {QStringLiteral("V10.22.20220707.23"), 1022},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(TTessaloon::VerStrToVer(text), value) << text.toStdString();
}

TEST(tlAppInfo, TheProductNameIsAUIText) {
  InstalledTextLib texts;
  texts.lib->Put(2052, STR_ProductName, QStringLiteral("卓维知识库"));
  EXPECT_EQ(gAppInfo().AppNameL(false), QStringLiteral("卓维知识库"));
  EXPECT_EQ(gAppInfo().AppNameL(true), QStringLiteral("卓维知识库 V10.22"));
}
