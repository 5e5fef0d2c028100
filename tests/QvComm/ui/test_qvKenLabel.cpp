// The label chip and its group panel, offscreen: sizes and margins, the frame, checking
// (single selection, the check area), the disabled look, the URL rule and the style record.
#include <gtest/gtest.h>

#include <QApplication>
#include <climits>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QTest>

#include "RecordingDesktop.h"
#include "TestUtil.h"
#include "system/qvCommUtils.h"
#include "ui/qvImageList.h"
#include "ui/qvKenLabel.h"
#include "ui/qvLabelGroup.h"

namespace {

// A paint device that records each piece of text drawn on it with the pen colour and
// position, so tests read what a chip shows rather than its pixels.
class TTextRecorder final : public QPaintDevice {
 public:
  // pos is in device coordinates, already mapped by the painter's transform, so items drawn under
  // different translations can be compared.
  struct Item {
    QString text;
    QColor color;
    QPointF pos;
  };
  // AllFeatures tells QPainter that the engine handles every operation itself, so nothing is
  // emulated on its behalf. Only text leaves a trace here. The empty overrides drop shapes and
  // pictures, so a frame, background or check picture adds no item.
  class Engine final : public QPaintEngine {
   public:
    explicit Engine(TTextRecorder* AOwner) : QPaintEngine(AllFeatures), FOwner(AOwner) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    // QPainter reports only what changed and flags it in state(). The pen and transform are
    // therefore kept between calls, because the drawTextItem that needs them may come much later.
    void updateState(const QPaintEngineState& AState) override {
      if (AState.state() & DirtyPen) FPen = AState.pen();
      if (AState.state() & DirtyTransform) FTransform = AState.transform();
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawRects(const QRect*, int) override {}
    void drawRects(const QRectF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawTextItem(const QPointF& APos, const QTextItem& AItem) override {
      FOwner->items.push_back({AItem.text(), FPen.color(), FTransform.map(APos)});
    }
    Type type() const override { return User; }

   private:
    // Not owned: the engine is itself a member of the recorder, so this pointer stays valid for
    // the engine's whole life.
    TTextRecorder* FOwner;
    QPen FPen;
    QTransform FTransform;
  };

  TTextRecorder() : FEngine(this) {}
  // Qt declares this function const yet wants a mutable engine back, hence the cast.
  QPaintEngine* paintEngine() const override { return const_cast<Engine*>(&FEngine); }
  std::vector<Item> items;

 protected:
  // Fixes the device at 400 by 100 pixels, wider than the 220 at which a chip stops growing, and
  // at 96 dpi, through which point sizes turn into pixels.
  int metric(PaintDeviceMetric AMetric) const override {
    switch (AMetric) {
      case PdmWidth: case PdmWidthMM: return 400;
      case PdmHeight: case PdmHeightMM: return 100;
      case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
      case PdmDepth: return 32;
      case PdmNumColors: return INT_MAX;
      case PdmDevicePixelRatio: return 1;
      // Qt divides this metric by the same scale to get the fractional pixel ratio, so the result
      // is exactly 1.
      case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
      default: return 0;
    }
  }

 private:
  Engine FEngine;
};

// render() paints synchronously, and the widget need not be shown. The items come back in drawing
// order, so the last one is the text that ends up on top. They are returned by value because the
// recorder ends with the function.
std::vector<TTextRecorder::Item> TextsOf(QWidget& AWidget) {
  TTextRecorder recorder;
  AWidget.render(&recorder);
  return recorder.items;
}

// A chip whose drawing routine the tests call directly.
class TProbeLabel : public TKenLabel {
 public:
  using TKenLabel::DoDrawCaption;
};

}  // namespace

TEST(KenLabel, InitialState) {
  TKenLabel chip;
  EXPECT_FALSE(chip.isVisible());
  EXPECT_EQ(chip.size(), QSize(139, 21));
  // The right and bottom margins are one larger than the left and top ones, the same shape that
  // MarginRule gets from SetMargin(2).
  EXPECT_EQ(chip.Margins(), QMargins(2, 2, 3, 3));
  EXPECT_EQ(chip.RoundedFrame(), 2);
  // Colours are held with red in the lowest byte: 0x602000 is red 0x00, green 0x20, blue 0x60.
  EXPECT_EQ(chip.FrameColor(), 0x602000u);
  EXPECT_EQ(chip.Font().pointSize(), 11);
  EXPECT_EQ(chip.CheckState(), csUncheckedNormal);
  EXPECT_TRUE(chip.AutoOpenURL());
}

// Setting a caption measures the chip by itself. The empty chip never gets one, so it has to be
// measured by an explicit AdjustBounds.
TEST(KenLabel, EmptyCaptionMeasuresToOneLine) {
  TKenLabel empty, one;
  empty.AdjustBounds();
  one.SetCaption(QStringLiteral("Xg"));
  EXPECT_EQ(empty.height(), one.height());
  // The default margins add up to 2 + 3 = 5. A height above that shows that a line was really
  // reserved, which two equal heights alone would not prove.
  EXPECT_GT(empty.height(), empty.Margins().top() + empty.Margins().bottom());
  TKenLabel amp;  // a lone "&" is an accelerator marker with nothing after it
  amp.SetCaption(QStringLiteral("&"));
  EXPECT_EQ(amp.height(), one.height());
}

TEST(KenLabel, LongCaptionStopsAt220AndEndsInEllipsis) {
  TKenLabel chip;
  const QString text = QStringLiteral("A caption far too long to fit on one label chip of the view");
  chip.SetCaption(text);
  EXPECT_EQ(chip.width(), 220);

  // The caption is drawn in two passes, shadow first, so the tests read back() to get the text
  // proper.
  auto shown = TextsOf(chip);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().text, text);  // no ellipsis asked: clipped as it stands

  chip.SetTextEllipsis(teEndEllipsis);
  shown = TextsOf(chip);
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(shown.back().text.endsWith(QChar(0x2026))) << shown.back().text.toStdString();
  // The text must lose more characters than the one the ellipsis adds.
  EXPECT_LT(shown.back().text.size(), text.size());
}

// A margin m gives m on the left and top and m + 1 on the right and bottom. Negative values count
// as 0, so -5 yields 0, 0, 1, 1.
TEST(KenLabel, MarginRule) {
  TKenLabel chip;
  chip.SetMargin(2);
  EXPECT_EQ(chip.Margins(), QMargins(2, 2, 3, 3));
  chip.SetMargin(-5);
  EXPECT_EQ(chip.Margins(), QMargins(0, 0, 1, 1));
  EXPECT_EQ(chip.Margin(), 0);
  // Taken at margin 0, where the vertical margins are 0 + 1 = 1. At margin 4 they are 4 + 5 = 9,
  // hence the difference of 8.
  const int h = chip.height();
  chip.SetMargin(4);
  EXPECT_EQ(chip.height(), h + 8);
}

TEST(KenLabel, RoundedFrameRuleAndCutCorner) {
  TKenLabel chip;
  // Sizing is switched off to hold the height at 21, because both the limit on the rounding and
  // the pixel positions below depend on it.
  chip.SetAutoSize(false);
  chip.resize(139, 21);
  chip.SetRoundedFrame(10);  // not below 21 div 2
  EXPECT_EQ(chip.RoundedFrame(), 2);
  chip.SetRoundedFrame(9);
  EXPECT_EQ(chip.RoundedFrame(), 9);
  // A refused value leaves the previous one in place. It is not clamped, unlike a negative margin.
  chip.SetRoundedFrame(-1);
  EXPECT_EQ(chip.RoundedFrame(), 9);

  chip.SetRoundedFrame(5);
  chip.SetColor(0x00FFFF);       // yellow
  chip.SetFrameColor(0xFF0000);  // blue
  const QImage image = chip.grab().toImage();
  const QColor yellow(255, 255, 0), blue(0, 0, 255);
  // The corner pixel lies outside the cut, so it carries neither the fill nor the frame colour.
  EXPECT_NE(image.pixelColor(0, 0), yellow);
  EXPECT_NE(image.pixelColor(0, 0), blue);
  EXPECT_NE(image.pixelColor(138, 20), yellow);
  EXPECT_EQ(image.pixelColor(0, 10), blue);
  // With a rounding of 5 the cut runs from (5, 0) to (0, 5), so its points satisfy x + y = 5. The
  // point (2, 3) does, while (0, 0) falls outside.
  EXPECT_EQ(image.pixelColor(5, 0), blue);
  EXPECT_EQ(image.pixelColor(2, 3), blue);  // on the cut
  EXPECT_EQ(image.pixelColor(3, 10), yellow);
}

// With a rounding of 0 the frame runs into the corners. It is one pixel thick: (0, 0) is frame and
// (1, 1) is already fill.
TEST(KenLabel, SquareFrameFillsTheCorners) {
  TKenLabel chip;
  chip.SetAutoSize(false);
  chip.resize(60, 21);
  chip.SetRoundedFrame(0);
  chip.SetColor(0x00FFFF);
  chip.SetFrameColor(0xFF0000);
  const QImage image = chip.grab().toImage();
  EXPECT_EQ(image.pixelColor(0, 0), QColor(0, 0, 255));
  EXPECT_EQ(image.pixelColor(59, 20), QColor(0, 0, 255));
  EXPECT_EQ(image.pixelColor(1, 1), QColor(255, 255, 0));
}

// Checking one chip of a single-selection group unchecks the others, except those in a disabled
// state. The chips find the group through their Qt parent, which also deletes them when it goes
// out of scope.
TEST(KenLabel, SingleSelectionGroup) {
  TLabelGroup group;
  group.SingleSel = true;
  auto* a = new TKenLabel(&group);
  auto* b = new TKenLabel(&group);
  auto* fixed = new TKenLabel(&group);
  fixed->SetCheckState(csCheckedDisabled);
  a->SetCheckState(csCheckedNormal);
  EXPECT_EQ(fixed->CheckState(), csCheckedDisabled);
  b->SetCheckState(csCheckedPressed);
  EXPECT_EQ(a->CheckState(), csUncheckedNormal);
  EXPECT_EQ(b->CheckState(), csCheckedPressed);
  EXPECT_EQ(fixed->CheckState(), csCheckedDisabled);
  a->SetCheckState(csCheckedNormal);
  // Only the checked half of the state changes: b was checked and pressed, so it becomes unchecked
  // and pressed, not unchecked and normal.
  EXPECT_EQ(b->CheckState(), csUncheckedPressed);

  group.SingleSel = false;
  // a is still checked from above, and with single selection off it must stay so when b is checked
  // too.
  b->SetCheckState(csCheckedNormal);
  EXPECT_EQ(a->CheckState(), csCheckedNormal);
  TLabelGroup* parent = nullptr;
  EXPECT_TRUE(a->ParentIsGroup(&parent));
  EXPECT_EQ(parent, &group);
}

TEST(KenLabel, ClickOnCheckPictureTogglesBeforeTheHandler) {
  TKenLabel chip;
  chip.SetCaption(QStringLiteral("Physics"));
  chip.SetCheckStateImages(qvKenLabel::CheckStateImages());
  chip.SetCheckImageIndex(0);
  chip.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chip));
  QList<TCheckState> seen;
  // The handler stores the state it finds at the moment of the signal. Had the toggle come after
  // the signal, seen would hold csUncheckedNormal.
  QObject::connect(&chip, &TCustomKenLabel::clicked, [&] { seen << chip.CheckState(); });

  const QRect area = chip.CheckArea();
  ASSERT_TRUE(area.isValid());
  // QRect::right() is left + width - 1, which accounts for the extra 1: the picture ends exactly
  // where the right margin begins.
  EXPECT_EQ(area.right(), chip.width() - chip.Margins().right() - 1);
  QTest::mouseClick(&chip, Qt::LeftButton, {}, area.center());
  EXPECT_EQ(seen, QList<TCheckState>{csCheckedNormal});
  QTest::mouseClick(&chip, Qt::LeftButton, {}, QPoint(3, chip.height() / 2));  // on the caption
  EXPECT_EQ(chip.CheckState(), csCheckedNormal);
  QTest::mouseClick(&chip, Qt::LeftButton, {}, area.center());
  EXPECT_EQ(chip.CheckState(), csUncheckedNormal);

  // The widget itself is still enabled here. It is the disabled check state alone that makes the
  // click leave the state unchanged.
  chip.SetCheckState(csUncheckedDisabled);
  QTest::mouseClick(&chip, Qt::LeftButton, {}, area.center());
  EXPECT_EQ(chip.CheckState(), csUncheckedDisabled);
}

// With a picture list and a valid index set, the chip has a check picture to draw, but
// csMixedNormal, value 4, has no entry for it. The drawing routine is called directly so that the
// exception reaches MessageOf without passing through Qt's event handling.
TEST(KenLabel, CheckPictureStateOutsideTheTableFails) {
  TProbeLabel chip;
  chip.SetCheckStateImages(qvKenLabel::CheckStateImages());
  chip.SetCheckImageIndex(0);
  chip.SetCheckState(csMixedNormal);
  QPixmap device(50, 20);
  QPainter painter(&device);
  QRect r(0, 0, 50, 20);
  EXPECT_EQ(MessageOf([&] { chip.DoDrawCaption(painter, r, int(Qt::AlignLeft), false); }),
            QStringLiteral("EqvException:Unhandled conditional branch appeared: FCheckState is 4"));
}

// The engraved look comes from drawing the caption twice: first in the highlight colour, then in
// grey on top. Item 0 is thus the shadow and item 1 the text.
TEST(KenLabel, DisabledChipDrawsTheEngravedShadow) {
  TKenLabel chip;
  chip.SetCaption(QStringLiteral("Ab"));
  chip.setEnabled(false);
  const auto shown = TextsOf(chip);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].color, qvKenLabel::ToQColor(clBtnHighlight));
  EXPECT_EQ(shown[1].color, qvKenLabel::ToQColor(clGrayText));
  // The shadow lies one pixel to the right of the text and one below it.
  EXPECT_EQ(shown[0].pos - shown[1].pos, QPointF(1, 1));

  chip.setEnabled(true);  // without a shadow both passes draw alike
  const auto normal = TextsOf(chip);
  ASSERT_EQ(normal.size(), 2u);
  EXPECT_EQ(normal[0].pos, normal[1].pos);
  EXPECT_EQ(normal[1].color, QColor(0, 0, 0));
}

// A shadow to the upper left with size 3 would start at (7, 7), outside the rectangle. The
// rectangle is also an output: the call writes the measured area back into it. TextDontPrint
// limits the call to measuring.
TEST(KenLabel, ShadowNeverLeavesTheTopLeft) {
  QPixmap device(100, 40);
  QPainter painter(&device);
  QRect r(10, 10, 80, 20);
  qvKenLabel::DrawShadowText(painter, QStringLiteral("x"), spLeftTop, Qt::gray, 3,
                             int(Qt::AlignLeft) | int(Qt::TextDontPrint), r);
  EXPECT_EQ(r.topLeft(), QPoint(10, 10));  // the text moved right and down instead
  QRect plain(10, 10, 80, 20);
  qvKenLabel::DrawShadowText(painter, QStringLiteral("x"), spLeftTop, Qt::gray, 0,
                             int(Qt::AlignLeft) | int(Qt::TextDontPrint), plain);
  // The measured area covers text and shadow together, so a shadow of 3 adds 3 to the width and 3
  // to the height.
  EXPECT_EQ(r.size(), plain.size() + QSize(3, 3));
}

// A chip that resizes itself holds the edge its alignment names: a right-aligned one grows to the
// left, one with the default alignment to the right.
TEST(KenLabel, RightAlignedChipKeepsItsRightEdge) {
  QWidget host;
  host.resize(600, 100);
  auto* chip = new TKenLabel(&host);
  chip->SetAlignment(Qt::AlignRight);
  chip->SetCaption(QStringLiteral("a"));
  chip->move(300, 10);
  // Read after the move, since the edge to be kept is the one at the chip's final place.
  const int right = chip->geometry().right();
  const int width = chip->width();
  chip->SetCaption(QStringLiteral("a much longer caption"));
  EXPECT_GT(chip->width(), width);
  EXPECT_EQ(chip->geometry().right(), right);

  auto* left = new TKenLabel(&host);
  left->SetCaption(QStringLiteral("a"));
  left->move(100, 40);
  left->SetCaption(QStringLiteral("a much longer caption"));
  EXPECT_EQ(left->x(), 100);
}

TEST(KenLabel, FreedCheckListLeavesNoCheckPicture) {
  TKenLabel chip;
  // Created without a parent, so the test can delete it while the chip still refers to it.
  auto* list = new TqvImageList(13, 13);
  list->Add(QPixmap(13, 13));
  chip.SetCheckStateImages(list);
  chip.SetCheckImageIndex(0);
  EXPECT_TRUE(chip.HasValidCheckImage());
  const int w = chip.width();
  delete list;
  // The chip notices the deletion at once, without an event loop. Only the new width is compared
  // after events have been processed.
  EXPECT_FALSE(chip.HasValidCheckImage());
  EXPECT_FALSE(chip.CheckArea().isValid());
  QCoreApplication::processEvents();  // measured again without it
  EXPECT_LT(chip.width(), w);
}

// Five addresses are clicked in turn and only the https and mailto ones may reach the desktop, in
// that order. File URLs, plain paths and script URLs are dropped without a call.
TEST(KenLabel, ClickOpensOnlyWebAndMailAddresses) {
  RecordingDesktop desktop;
  TKenLabel chip;
  chip.SetCaption(QStringLiteral("Link"));
  chip.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chip));
  for (const QString& url : {QStringLiteral("file:///bin/sh"), QStringLiteral("/usr/bin/xterm"),
                             QStringLiteral("javascript:alert(1)"), QStringLiteral("https://example.org/a"),
                             QStringLiteral("mailto:me@example.org")}) {
    chip.SetURL(url);
    QTest::mouseClick(&chip, Qt::LeftButton, {}, QPoint(4, 4));
  }
  EXPECT_EQ(desktop.calls,
            (QStringList{QStringLiteral("url https://example.org/a"), QStringLiteral("url mailto:me@example.org")}));
  // The mailto address is still set, so the count staying at 2 is due to the switch alone.
  chip.SetAutoOpenURL(false);
  QTest::mouseClick(&chip, Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_EQ(desktop.calls.size(), 2);
}

TEST(KenLabel, LabelFormatToChipAndBack) {
  TLabelFormat fmt;
  fmt.FrameColor = 0x112233;
  fmt.BgColor = 0x445566;
  fmt.FontSize = 14;
  fmt.FontColor = 0x0000FF;
  // 5 is 1 + 4. The bit of value 2 stays clear, and italic is checked to be off below.
  fmt.SetFontStyleVal(5);  // bold, underline
  fmt.HasShadow = true;
  fmt.ImageIndex = 3;
  TKenLabel chip;
  // The flag gives the direction: true writes the record to the chip, false reads the chip into
  // the record.
  fmt.TransFmtData(true, &chip);
  EXPECT_EQ(chip.ShadowSize(), 1);
  EXPECT_TRUE(chip.Font().bold());
  EXPECT_TRUE(chip.Font().underline());
  EXPECT_FALSE(chip.Font().italic());
  EXPECT_EQ(chip.Color(), 0x445566u);
  TLabelFormat back;
  // back starts with default values, so its equality with fmt shows that the values made the trip
  // through the chip. The image index 3 survives although the chip has no image list.
  back.TransFmtData(false, &chip);
  EXPECT_EQ(back, fmt);
  back.SetDefault();
  EXPECT_EQ(back, TLabelFormat());
  EXPECT_EQ(back.FrameColor, 0x602000u);
  EXPECT_EQ(back.ImageIndex, -1);
}

TEST(KenLabel, Colours) {
  EXPECT_EQ(qvKenLabel::ToQColor(0x0000FF), QColor(255, 0, 0));
  EXPECT_EQ(qvKenLabel::ToQColor(0xFF0000), QColor(0, 0, 255));
  QPalette pal;
  pal.setColor(QPalette::Light, QColor(1, 2, 3));
  // System colours are looked up in the palette passed in; this one maps to its Light role.
  EXPECT_EQ(qvKenLabel::ToQColor(clBtnHighlight, &pal), QColor(1, 2, 3));
  EXPECT_EQ(qvKenLabel::ToQColor(clNone).alpha(), 0);
}

TEST(KenLabel, CheckPicturesAreDrawnOnce) {
  TqvImageList* images = qvKenLabel::CheckStateImages();
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(images->Count(), 4);
  // The list is made once and shared: a second call returns the same pointer.
  EXPECT_EQ(qvKenLabel::CheckStateImages(), images);
  EXPECT_NE(images->Images()[0].toImage(), images->Images()[1].toImage());
}

TEST(LabelGroup, CollapsesToItsHeader) {
  TLabelGroup group;
  group.resize(200, 120);
  group.SetCaption(QStringLiteral("Science"));
  group.SetCollapsed(true);
  EXPECT_EQ(group.height(), group.HeaderHeight());
  group.SetCollapsed(false);
  // Collapsing remembers the full height, so expanding brings back 120 and not some measured size.
  EXPECT_EQ(group.height(), 120);
  EXPECT_EQ(group.Caption(), QStringLiteral("Science"));
}

namespace {

// A parent that paints itself red: what a chip leaves unpainted shows red.
class TRedBack final : public QWidget {
 protected:
  // The temporary painter ends with the statement, before paintEvent returns, as Qt requires.
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::red); }
};

}  // namespace

// Four colours and the red parent tell apart who painted a pixel, and whether in the normal or the
// hot state. The parent is grabbed instead of the chip, because only then does what lies beneath
// the chip show.
TEST(KenLabel, TransparencyInTheNormalAndTheHotState) {
  TRedBack back;
  back.resize(200, 60);
  auto* chip = new TKenLabel(&back);
  chip->SetAutoSize(false);
  chip->setGeometry(30, 20, 139, 21);  // away from where the pointer rests
  chip->SetRoundedFrame(5);
  chip->SetColor(0x00FFFF);       // yellow
  chip->SetFrameColor(0xFF0000);  // blue
  chip->SetHotTrack(true);
  chip->SetHotTrackOptions(
      {true /*Enabled*/, 0x00FF00 /*green*/, true /*FrameVisible*/, 0xFF00FF /*magenta*/});
  chip->show();
  back.show();
  back.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&back));
  const QColor red(255, 0, 0), yellow(255, 255, 0), blue(0, 0, 255), green(0, 255, 0), magenta(255, 0, 255);
  const QPoint inside(20, 10), frame(0, 10), corner(0, 0);  // in the chip
  // Takes a point in the chip and grabs the parent afresh on each call. The chip sits at (30, 20),
  // so the point (20, 10) is read at (50, 30).
  auto pixel = [&](QPoint APos) { return back.grab().toImage().pixelColor(chip->mapToParent(APos)); };
  ASSERT_FALSE(chip->MouseOver());

  // Created opaque: every pixel is the chip's, the cut corners too.
  EXPECT_TRUE(chip->testAttribute(Qt::WA_OpaquePaintEvent));
  EXPECT_EQ(pixel(inside), yellow);
  EXPECT_NE(pixel(corner), red);
  chip->SetTransparent(true);
  // The attribute promises Qt that the widget paints all its pixels, so Qt may skip the parent
  // beneath it. A transparent chip must clear it for the red to show through.
  EXPECT_FALSE(chip->testAttribute(Qt::WA_OpaquePaintEvent));
  EXPECT_EQ(pixel(inside), red);
  EXPECT_EQ(pixel(corner), red);
  EXPECT_EQ(pixel(frame), blue);

  // Hot: the chamfered hot frame, filled only when the chip is not transparent.
  const QPointF at(inside);
  // The enter event is sent by hand, so the hot state does not depend on where the real pointer
  // is.
  QEnterEvent enter(at, at, chip->mapToGlobal(at));
  QApplication::sendEvent(chip, &enter);
  ASSERT_TRUE(chip->MouseOver());
  EXPECT_EQ(pixel(frame), magenta);
  EXPECT_EQ(pixel(inside), red);
  chip->SetTransparent(false);
  EXPECT_TRUE(chip->testAttribute(Qt::WA_OpaquePaintEvent));
  // The chip is still hot, so the hot fill appears without another enter event.
  EXPECT_EQ(pixel(inside), green);
  EXPECT_NE(pixel(corner), red);
}
