/*
 * Tests named extra properties attached to tabs, header columns and actions, and what is drawn or
 * looked up from them. Each tab or column has its own bag of values, which must travel with it
 * when it is moved or when others are inserted or removed. Painting is checked by grabbing a
 * widget into an image and counting pixels near a colour. Column lookup is checked by number, by
 * name and by empty value.
 */
#include "base/qvExc.h"
#include "ui/qvDynProps.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QStandardItemModel>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

namespace {

TVariant Int(std::int64_t v) { return TVariant(v); }
TVariant Text(const char* v) { return TVariant(v); }

QPixmap Solid(const QColor& AColor) {
  QPixmap pm(16, 16);
  pm.fill(AColor);
  return pm;
}

// Number of pixels close to AColor.
int CountNear(const QImage& AImage, const QColor& AColor) {
  int n = 0;
  for (int y = 0; y < AImage.height(); ++y)
    for (int x = 0; x < AImage.width(); ++x) {
      const QColor c = AImage.pixelColor(x, y);
      // Each channel may be off by up to 39, which lets slightly blended pixels count: red 230
      // matches 255, red 200 does not.
      if (std::abs(c.red() - AColor.red()) < 40 && std::abs(c.green() - AColor.green()) < 40 &&
          std::abs(c.blue() - AColor.blue()) < 40)
        ++n;
    }
  return n;
}

}  // namespace

TEST(qvDynProps, CarrierCreatesItsBagLazily) {
  TDynPropsCarrier carrier;
  EXPECT_FALSE(carrier.DynPropsHasItem());
  EXPECT_TRUE(carrier.GetDVV(QStringLiteral("Never")).IsEmpty());
  EXPECT_FALSE(carrier.DynPropsHasItem());  // reading adds nothing
  carrier.SetDVV(QStringLiteral("fieldname"), Text("FC_EXT"));
  // Names are compared without regard to case, so "FieldName" finds what was stored as
  // "fieldname".
  EXPECT_EQ(carrier.GetDVV(QStringLiteral("FieldName")).AsString(), QStringLiteral("FC_EXT"));
  EXPECT_EQ(carrier.DynProps().Count(), 1);
  EXPECT_TRUE(carrier.DynPropsHasItem());
  // Assigning an empty set of values brings the carrier back to having no item.
  carrier.SetDynProps(TDynVarsEh());
  EXPECT_FALSE(carrier.DynPropsHasItem());
}

TEST(qvDynProps, TabWidthIgnoresTheFirstAccelerator) {
  // The first "&" that has a character after it is dropped, and later ones stay. In "&&Word" that
  // leaves one "&", and the "&" ending "End&" is kept.
  const struct {
    const char* caption;
    const char* measured;
  } cases[] = {
      {"&File", "File"}, {"&&Word", "&Word"}, {"A&B&C", "AB&C"}, {"End&", "End&"}, {"Plain", "Plain"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qvDynProps::StripFirstAccel(QString::fromUtf8(c.caption)), QString::fromUtf8(c.measured)) << c.caption;

  TqvTabBar bar;
  // Without expanding or eliding, a tab's width comes from its caption and can be compared between
  // tabs.
  bar.setExpanding(false);
  bar.setElideMode(Qt::ElideNone);
  bar.addTab(QStringLiteral("&File"));
  bar.addTab(QStringLiteral("File"));
  bar.addTab(QStringLiteral("&&File"));
  bar.addTab(QStringLiteral("&File"));
  bar.removeTab(3);
  bar.resize(bar.sizeHint());
  EXPECT_EQ(bar.tabRect(0).width(), bar.tabRect(1).width());
  // "&&File" is measured as "&File", one character more than "File".
  EXPECT_GT(bar.tabRect(2).width(), bar.tabRect(1).width());
}

TEST(qvDynProps, TabCaptionColourFollowsFontColor) {
  TqvTabBar bar;
  bar.setDrawBase(false);
  bar.addTab(QStringLiteral("MMMMMMMM"));
  bar.addTab(QStringLiteral("MMMMMMMM"));
  bar.TabProps(1).SetDVV(QStringLiteral("FontColor"), Int(0x0000FF));  // red, as 0x00BBGGRR
  bar.moveTab(1, 0);  // the bag follows its tab
  bar.resize(bar.sizeHint());
  // Grabbing paints the bar, and the tab colours are read after that. The same order is used again
  // once the variable has been deleted.
  const QImage image = bar.grab().toImage();
  EXPECT_EQ(bar.tabTextColor(0), QColor(255, 0, 0));
  EXPECT_FALSE(bar.tabTextColor(1).isValid());
  const QRect red = bar.tabRect(0);
  EXPECT_GT(CountNear(image.copy(red), QColor(255, 0, 0)), 10);
  EXPECT_EQ(CountNear(image.copy(bar.tabRect(1)), QColor(255, 0, 0)), 0);

  // Deleting the variable gives the strip's colour back.
  bar.TabProps(0).DynProps().Delete(QStringLiteral("FontColor"));
  const QImage again = bar.grab().toImage();
  EXPECT_FALSE(bar.tabTextColor(0).isValid());
  EXPECT_EQ(CountNear(again.copy(red), QColor(255, 0, 0)), 0);
}

TEST(qvDynProps, DisabledItemDrawsTheNextPicture) {
  // Pure red and pure green are far apart in two channels, so no pixel can count for both.
  const QList<QPixmap> images{Solid(Qt::red), Solid(Qt::green)};
  const struct {
    bool enabled;
    bool useDisabledIcon;
    QColor shown;  // the colour drawn in full, or invalid: neither picture in full colour
  } cases[] = {
      {true, false, QColor(255, 0, 0)},
      {true, true, QColor(255, 0, 0)},
      {false, true, QColor(0, 255, 0)},
      {false, false, QColor()},
  };
  for (const auto& c : cases) {
    QToolBar bar;
    TDynPropsAction action(&bar);
    action.SetImage(images, 0);
    action.SetUseDisabledIcon(c.useDisabledIcon);
    action.setEnabled(c.enabled);
    bar.addAction(&action);
    bar.resize(bar.sizeHint());
    // The tool bar makes the button for the action itself; this is the way to get at it.
    auto* button = qobject_cast<QToolButton*>(bar.widgetForAction(&action));
    ASSERT_NE(button, nullptr);
    const QImage image = button->grab().toImage();
    const int red = CountNear(image, QColor(255, 0, 0));
    const int green = CountNear(image, QColor(0, 255, 0));
    if (c.shown == QColor(255, 0, 0)) {
      // The picture has 256 pixels, so 50 leaves room for scaling or a frame while still ruling
      // out stray matches.
      EXPECT_GT(red, 50);
      EXPECT_EQ(green, 0);
    } else if (c.shown == QColor(0, 255, 0)) {
      EXPECT_GT(green, 50);
      EXPECT_EQ(red, 0);
    } else {
      EXPECT_EQ(red, 0);  // greyed
      EXPECT_EQ(green, 0);
    }
  }
}

TEST(qvDynProps, GetFieldColumnByOrdinalOrFieldName) {
  QStandardItemModel model(0, 4);
  QTreeView tree;
  auto* header = new TqvHeaderView(Qt::Horizontal, &tree);
  tree.setHeader(header);
  tree.setModel(&model);
  // Column 1 gets no field name on purpose, and columns 2 and 3 share one, to show which of them a
  // lookup picks.
  header->ColumnProps(0).SetDVV(QStringLiteral("FieldName"), Text("FC_TITLE"));
  header->ColumnProps(2).SetDVV(QStringLiteral("FieldName"), Text("FC_EXT"));
  header->ColumnProps(3).SetDVV(QStringLiteral("FieldName"), Text("FC_EXT"));

  EXPECT_EQ(header->GetFieldColumn(Int(2)), 2);
  EXPECT_EQ(header->GetFieldColumn(TVariant(false)), 0);
  // Text is matched without regard to case, and the first of the two equal names wins.
  EXPECT_EQ(header->GetFieldColumn(Text("fc_ext")), 2);
  EXPECT_EQ(header->GetFieldColumn(Text("FC_NONE")), -1);
  EXPECT_EQ(header->GetFieldColumn(TVariant()), 1);  // the first column without a field name
  EXPECT_EQ(header->GetFieldColumn(TVariant::Null()), 1);
  // Valid ordinals are 0 to 3. A number out of range throws, while an unknown name gives -1.
  EXPECT_THROW(header->GetFieldColumn(Int(4)), EqvException);

  // Bags follow their columns when a column is inserted in front of them.
  model.insertColumn(0);
  EXPECT_EQ(header->GetFieldColumn(Text("FC_TITLE")), 1);
  // Removes the new column and FC_TITLE. What is left is the unnamed column at 0 and the two
  // FC_EXT columns at 1 and 2.
  model.removeColumns(0, 2);
  EXPECT_EQ(header->GetFieldColumn(Text("FC_EXT")), 1);
  EXPECT_EQ(header->GetFieldColumn(Text("FC_TITLE")), -1);
}
