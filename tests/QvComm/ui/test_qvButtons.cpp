/*
 * Checks how three button classes take picture, caption, group and down state from an action. Each
 * test links a button with SetAction, then changes the action and looks at what the button shows.
 * Pictures are solid colours from one list, so a single pixel tells which one was drawn. A
 * picture's disabled form is the one that follows it in the list.
 */
#include "ui/qvButtons.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

QPixmap Solid(int AHue) {
  QPixmap pm(16, 16);
  pm.fill(QColor::fromHsv(AHue, 255, 255));
  return pm;
}

// Hues are 20 degrees apart, so the 14 pictures of the longest list here end at 260 and all
// differ.
QList<QPixmap> Images(int ACount) {
  QList<QPixmap> l;
  for (int i = 0; i < ACount; ++i) l << Solid(i * 20);
  return l;
}

QColor Centre(const QPixmap& APixmap) { return APixmap.toImage().pixelColor(APixmap.width() / 2, APixmap.height() / 2); }

}  // namespace

TEST(qvButtons, SpeedButtonTakesThePicturePairOfItsAction) {
  const QList<QPixmap> images = Images(8);
  // With 8 pictures, index 6 has a successor and gives a pair. Index 7 is the last and stays
  // single, as does index 6 when the disabled picture is not asked for.
  const struct {
    int index;
    bool useDisabled;
    int glyphs;
  } cases[] = {{6, true, 2}, {7, true, 1}, {6, false, 1}};
  for (const auto& c : cases) {
    TqvAction action;
    action.SetImage(images, c.index);
    action.SetUseDisabledIcon(c.useDisabled);
    TqvSpeedButton button;
    button.SetAction(&action);
    EXPECT_EQ(button.NumGlyphs(), c.glyphs) << c.index;
    EXPECT_EQ(button.Glyph().width(), 16 * c.glyphs);
    EXPECT_EQ(Centre(button.icon().pixmap(QSize(16, 16))), Centre(images[c.index]));
    if (c.glyphs == 2) {
      // Disabled, the button shows the next picture in full colour.
      action.setEnabled(false);
      EXPECT_FALSE(button.isEnabled());
      EXPECT_EQ(Centre(button.icon().pixmap(QSize(16, 16), QIcon::Disabled)), Centre(images[7]));
    }
  }

  QAction plain;
  plain.setIcon(QIcon(images[2]));
  TqvSpeedButton button;
  button.SetAction(&plain);
  EXPECT_EQ(button.NumGlyphs(), 1);
  QPixmap glyph;
  // A plain QAction has an icon but no picture list: the count is 1 and the glyph is left null.
  EXPECT_EQ(qvButtons::CopyActionImage2(&plain, glyph), 1);
  EXPECT_TRUE(glyph.isNull());
}

TEST(qvButtons, GlyphOnlyButtonsStayWithoutCaption) {
  TqvAction action;
  action.setText(QStringLiteral("&Search"));
  TqvSpeedButton speed;
  speed.SetGlyphOnly(true);
  speed.SetAction(&action);
  TqvArrowButton arrow;
  arrow.SetGlyphOnly(true);
  arrow.SetAction(&action);
  TqvButton push;
  push.SetGlyphOnly(true);
  push.SetAction(&action);
  // Each switch makes the action report a change, and a button that copied the text again at that
  // point would get its caption back.
  action.setEnabled(false);
  action.setEnabled(true);
  EXPECT_TRUE(speed.text().isEmpty());
  EXPECT_TRUE(arrow.text().isEmpty());
  EXPECT_TRUE(push.text().isEmpty());
  TqvButton captioned;
  captioned.SetAction(&action);
  EXPECT_EQ(captioned.text(), QStringLiteral("&Search"));
}

TEST(qvButtons, ArrowButtonGlyphAndActionLinks) {
  const QList<QPixmap> images = Images(4);
  TqvAction action;
  action.SetImage(images, 1);
  TqvArrowButton arrow;
  arrow.SetAction(&action);
  EXPECT_EQ(arrow.NumGlyphs(), 1);
  EXPECT_TRUE(arrow.Glyph().isNull());  // not redrawn without the disabled picture
  action.SetUseDisabledIcon(true);
  EXPECT_EQ(arrow.NumGlyphs(), 2);

  // The down state follows the action only in a group whose buttons may all be up.
  action.setCheckable(true);
  for (bool allowAllUp : {false, true}) {
    TqvArrowButton b;
    b.SetGroupIndex(1);
    b.SetAllowAllUp(allowAllUp);
    // The action is unchecked before linking, so a down button can only come from the later
    // change.
    action.setChecked(false);
    b.SetAction(&action);
    action.setChecked(true);
    EXPECT_EQ(b.Down(), allowAllUp);
  }
  // The group index follows while it matches the action's.
  TqvArrowButton g;
  g.SetAction(&action);
  action.SetGroupIndex(3);
  EXPECT_EQ(g.GroupIndex(), 3);
  // The button's 5 no longer equals the action's 3, so the step to 4 passes it by.
  g.SetGroupIndex(5);
  action.SetGroupIndex(4);
  EXPECT_EQ(g.GroupIndex(), 5);
}

TEST(qvButtons, PushButtonDisabledImageIndex) {
  const QList<QPixmap> images = Images(14);
  TqvAction action;
  action.SetImage(images, 12);
  TqvButton button;
  button.SetImages(images);
  button.SetAction(&action);
  EXPECT_EQ(button.DisabledImageIndex(), 13);
  action.setEnabled(false);
  EXPECT_EQ(Centre(button.icon().pixmap(QSize(16, 16), QIcon::Disabled)), Centre(images[13]));

  TqvButton kept;
  kept.SetDisabledImageIndex(5);
  // With the defaults check on, an index set beforehand wins over the 13 the action would give.
  kept.SetAction(&action, true /*ACheckDefaults*/);
  EXPECT_EQ(kept.DisabledImageIndex(), 5);

  TqvAction noPicture;
  TqvButton zero;
  zero.SetAction(&noPicture);
  EXPECT_EQ(zero.DisabledImageIndex(), 0);
}
