// Extra-data texts: setting, replacing and removing items, lookups, other delimiters,
// comparison, merging, and values holding the delimiter "|".
#include <gtest/gtest.h>

#include <vector>

#include "base/qvExc.h"
#include "values/qvXData.h"

namespace {

// AData is taken by value, so the in-place edit of SetValue works on a copy and the table row
// keeps its Before text for the trace.
QString Set(QString AData, const QString& AName, const QString& AValue) {
  TXtraData::SetValue(AData, AName, AValue);
  return AData;
}

TEST(XtraData, SetAndGetItems) {
  struct Case {
    QString Before, Name, Value, After;
  };
  // Removing the last item must leave an empty text, not a lone delimiter, and removing a missing
  // item from an empty text adds nothing. In the XRemark row, a search for "Remark=" without the
  // delimiter in front would wrongly overwrite XRemark.
  const std::vector<Case> cases = {
      {"", "RefUri", "x", "|RefUri=x|"},
      {"|RefUri=x|", "RefUri", "y", "|RefUri=y|"},
      {"|RefUri=x|", "RefUri", "", ""},
      {"|RefUri=x|", "ImpStyle", "1", "|RefUri=x|ImpStyle=1|"},
      {"|RefUri=x|ImpStyle=1|", "RefUri", "", "|ImpStyle=1|"},
      {"|a=1|b=2|c=3|", "b", "9", "|a=1|b=9|c=3|"},  // the item keeps its place
      {"a=1", "b", "2", "|a=1|b=2|"},                // enclosed where missing
      {"|XRemark=a|", "Remark", "b", "|XRemark=a|Remark=b|"},
      {"", "a", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.Before + " " + c.Name + "=" + c.Value).toStdString());
    EXPECT_EQ(Set(c.Before, c.Name, c.Value), c.After);
  }
  // XRemark stands first on purpose: a lookup that matched only the end of a name would return
  // "a".
  const QString data = QStringLiteral("|XRemark=a|Remark=b|ImpStyle=1|");
  EXPECT_EQ(TXtraData::GetValue(data, "Remark"), QStringLiteral("b"));
  EXPECT_EQ(TXtraData::GetValue(data, "remark"), QString());  // names are exact
  EXPECT_EQ(TXtraData::GetValue("ImpStyle=1", "ImpStyle"), QStringLiteral("1"));
  EXPECT_EQ(TXtraData::GetValue("  ", "a"), QString());
  EXPECT_EQ(TXtraData::GetValue(";a=1;b=2;", "b", u';'), QStringLiteral("2"));

  TXtraData x;
  // Pairs are applied in order and a repeated name replaces the earlier value in place: a=1, b=2,
  // then a=3 leaves a first with 3.
  x.SetValueEx({"a", "1", "b", "2", "a", "3"});
  EXPECT_EQ(x.XData, QStringLiteral("|a=3|b=2|"));
  QString v;
  EXPECT_TRUE(x.HasItem("b", &v));
  EXPECT_EQ(v, QStringLiteral("2"));
  // HasItem treats an item with an empty value as absent, in line with SetValue, where an empty
  // value removes the item.
  EXPECT_FALSE(TXtraData(QStringLiteral("|a=|b=1|")).HasItem("a"));  // present, empty value
  EXPECT_TRUE(TXtraData().ToVariant().IsEmpty());
  EXPECT_EQ(x.ToVariant().AsString(), x.XData);
}

TEST(XtraData, TextFormsAndComparison) {
  TXtraData x;
  // The delimiter given here describes only the incoming text; the stored form uses pipes.
  // ToString(true) leaves off the outer delimiters and can write another one.
  x.FrString("a=1;b=2", u';');
  EXPECT_EQ(x.XData, QStringLiteral("|a=1|b=2|"));
  EXPECT_EQ(x.ToString(true, u';'), QStringLiteral("a=1;b=2"));
  EXPECT_EQ(x.ToString(), QStringLiteral("|a=1|b=2|"));
  EXPECT_EQ(QString(TXtraData(QStringLiteral(" a=1 "))), QStringLiteral("| a=1 |"));  // untrimmed
  // Blank text clears the data, while text without a name=value item is refused below.
  x.FrString(" \t ");
  EXPECT_TRUE(x.IsEmpty());
  x.FrString("|a=1|");
  EXPECT_THROW(x.FrString("no item"), EVerifyException);
  EXPECT_EQ(x.XData, QStringLiteral("|a=1|"));  // unchanged by the failure

  // Comparison ignores the order of items and the case of names, unlike GetValue, which needs the
  // exact name.
  EXPECT_TRUE(TXtraData(QStringLiteral("|a=1|b=2|")).Equals(TXtraData(QStringLiteral("|B=2|A=1|"))));
  EXPECT_FALSE(TXtraData(QStringLiteral("|a=1|b=2|")).Equals(TXtraData(QStringLiteral("|a=1|"))));
  EXPECT_FALSE(TXtraData(QStringLiteral("|a=1|")).Equals(TXtraData(QStringLiteral("|a=2|"))));
}

TEST(XtraData, MergeValue) {
  TXtraData x(QStringLiteral("|a=1|b=2|c=3|"));
  // Traced: "b=" removes b, d is new and goes to the end, and a takes 0 but keeps its place,
  // giving a, c, d.
  x.MergeValue(TXtraData(QStringLiteral("|b=|d=4|a=0|")));
  EXPECT_EQ(x.XData, QStringLiteral("|a=0|c=3|d=4|"));
  TXtraData path;
  TXtraData::SetValue(path.XData, "AnchFile", "/home/u/x|y");
  x.MergeValue(path);
  EXPECT_EQ(TXtraData::GetValue(x.XData, "AnchFile"), QStringLiteral("/home/u/x|y"));
}

TEST(XtraData, ValuesHoldingThePipeRoundTrip) {
  // The pipes stand alone, doubled, and at either end, where they would touch the item's own
  // delimiters.
  const std::vector<QString> values = {"|", "a|b", "||", "/home/u/Notes | 2024/a.txt", "|lead", "trail|"};
  for (const QString& value : values) {
    SCOPED_TRACE(value.toStdString());
    TXtraData x(QStringLiteral("|ImpStyle=1|"));
    TXtraData::SetValue(x.XData, "AnchFile", value);
    // Adding an item after the difficult value makes SetValue work through text that already holds
    // it. An unescaped pipe would raise the count of three pieces below.
    TXtraData::SetValue(x.XData, "Remark", "r");
    // The stored text keeps its item structure: three items, balanced delimiters.
    EXPECT_EQ(x.ToString(true).split(u'|').size(), 3);
    EXPECT_EQ(TXtraData::GetValue(x.XData, "AnchFile"), value);
    EXPECT_EQ(TXtraData::GetValue(x.XData, "Remark"), QStringLiteral("r"));
    // Through its text form and back, as the column stores it.
    EXPECT_EQ(TXtraData::GetValue(TXtraData(x.ToString()).XData, "AnchFile"), value);
  }
  // Values without "|" are stored exactly as given.
  EXPECT_EQ(Set({}, "RefUri", "{G}/12"), QStringLiteral("|RefUri={G}/12|"));
}

TEST(XtraData, AssertionsChangeNothing) {
  QString data = QStringLiteral("|a=1|");
  const auto messageOf = [&](auto AFunc) {
    try {
      AFunc();
    } catch (const Exception& e) {
      return e.Message();
    }
    return QStringLiteral("<none>");
  };
  EXPECT_TRUE(messageOf([&] {
                // Only the pipe can be held inside a value. With another delimiter, a value
                // containing that delimiter is refused.
                TXtraData::SetValue(data, "a", "x;y", u';');
              }).startsWith("ANewValue contains ADelimiter! ("));
  EXPECT_TRUE(messageOf([&] {
                // The escape character itself is refused as input, with the same opening words as
                // a delimiter in the value.
                TXtraData::SetValue(data, "a", QString(QChar(TXtraData::PipeEscape)));
              }).startsWith("ANewValue contains ADelimiter!"));
  EXPECT_TRUE(
      messageOf([&] { TXtraData::SetValue(data, "a", "x", QChar()); }).startsWith("ADelimiter is empty"));
  EXPECT_TRUE(messageOf([&] { TXtraData::GetValue(data, "a", QChar()); }).startsWith("ADelimiter is nil"));
  EXPECT_THROW(TXtraData::SetValue(data, "a", "x", QChar()), EAssertionFailed);
  // The lambdas capture data by reference, so this one check shows that none of the refused calls
  // left a partial edit.
  EXPECT_EQ(data, QStringLiteral("|a=1|"));

  TXtraData x(data);
  // The count is checked before the first pair is applied: "a", "2" is complete, yet a keeps its
  // value 1.
  EXPECT_EQ(messageOf([&] { x.SetValueEx({"a", "2", "b"}); }), QString::fromUtf8("Parameters must come in pairs, param_cnt=3"));
  EXPECT_EQ(x.XData, QStringLiteral("|a=1|"));
}

}  // namespace
