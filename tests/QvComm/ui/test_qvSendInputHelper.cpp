/*
 * Checks how key and mouse entries are built, queued and delivered. Builder results are turned
 * into short strings and compared with the expected ones. A queue is then flushed into a replaced
 * sink and sleep function, which shows how delays split it into batches without real waiting.
 * Other tests let the default sink type into a focused line edit. The sink and sleep function are
 * shared by the whole class, so a test that replaces them has to put the previous ones back.
 */
#include "ui/qvSendInputHelper.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>
#include <stdexcept>

using namespace qvSendInput;

namespace {

/// An entry written as "d16", "u65", "D0:97" (Unicode down), "U0:97", "m1:2/0x8001", "w100".
QString Show(const TInput& AEntry) {
  switch (AEntry.type) {
    case INPUT_KEYBOARD: {
      const bool up = AEntry.ki.dwFlags & KEYEVENTF_KEYUP;
      // A Unicode entry carries its character in the scan code and leaves the virtual key at 0,
      // hence "D0:20013" for U+4E2D.
      if (AEntry.ki.dwFlags & KEYEVENTF_UNICODE)
        return QStringLiteral("%1%2:%3").arg(QChar(up ? u'U' : u'D')).arg(AEntry.ki.wVk).arg(AEntry.ki.wScan);
      return QStringLiteral("%1%2").arg(QChar(up ? u'u' : u'd')).arg(AEntry.ki.wVk);
    }
    case INPUT_MOUSE:
      return QStringLiteral("m%1:%2/0x%3").arg(AEntry.mi.dx).arg(AEntry.mi.dy).arg(AEntry.mi.dwFlags, 0, 16);
    // A delay sits in the queue like an input entry and keeps its milliseconds in the keyboard
    // part's time field.
    case INPUT_DELAY:
      return QStringLiteral("w%1").arg(AEntry.ki.time);
    default:
      return QStringLiteral("?");
  }
}

QString Show(const TInputArray& AEntries) {
  QStringList out;
  for (const TInput& e : AEntries) out << Show(e);
  return out.join(u' ');
}

/// Puts a recording sink and a fake clock in for the test's life.
struct RecordingSink {
  // Both lambdas hold this object's address, so it must stay where it was made and outlive their
  // use; the destructor takes them out again.
  RecordingSink() {
    prevSink = TSendInputHelper::SetSink([this](const TInputArray& ABatch) {
      batches << Show(ABatch);
      times << now;
    });
    // Sleeping only moves the clock forward, so pauses can be checked to the millisecond and cost
    // no time.
    prevSleep = TSendInputHelper::SetSleep([this](int AMs) { now += AMs; });
  }
  ~RecordingSink() {
    TSendInputHelper::SetSink(prevSink);
    TSendInputHelper::SetSleep(prevSleep);
  }
  QStringList batches;
  // The clock at each batch's arrival, with the same index as in batches.
  QList<int> times;
  int now = 1000;
  TSendInputHelper::TSink prevSink;
  TSendInputHelper::TSleep prevSleep;
};

/// Shows the window active with AEdit focused, so that the default sink types into it.
::testing::AssertionResult ShowFocused(QWidget& AWindow, QLineEdit* AEdit) {
  AWindow.show();
  // Activation comes first: QApplication::focusWidget() reports a widget only once its window is
  // active.
  QApplication::setActiveWindow(&AWindow);
  if (!QTest::qWaitForWindowActive(&AWindow)) return ::testing::AssertionFailure() << "the window is not active";
  AEdit->setFocus();
  if (QApplication::focusWidget() != AEdit) return ::testing::AssertionFailure() << "the edit has no focus";
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(qvSendInputHelper, BuildersFollowTheUsLayoutAndTheModifierOrder) {
  using H = TSendInputHelper;
  struct Case {
    TInputArray got;
    const char* want;
  };
  // Modifiers go down as Ctrl 17, Alt 18, Win 91, Shift 16 and come up in that same order, not
  // reversed. A control character is its letter less 64, so 3 gives 67, the C key.
  const Case cases[] = {
      {H::GetChar(u'A', true, true), "d16 d65 u65 u16"},  // upper case with Shift
      {H::GetChar(u'a', true, true), "d65 u65"},          // lower case without
      {H::GetChar(u'?', true, true), "d16 d191 u191 u16"},
      {H::GetChar(u'7', true, false), "d55"},
      {H::GetChar(u'\x03', true, true), "d17 d67 u67 u17"},  // a control character: Ctrl and the letter
      {H::GetChar(u'\n', true, true), "d17 d13 u13 u17"},
      {H::GetChar(u'A', false, true), "u65"},  // a release alone leaves the modifiers alone
      {H::GetChar(u'a', false, false), ""},
      {H::GetChar(QChar(0x4E2D), true, true), "D0:20013 U0:20013"},  // beyond 126: Unicode
      {H::GetChar(QChar(0), true, true), "D0:0 U0:0"},
      {H::GetShortCut(ssCtrl, u'a'), "d17 d65 u65 u17"},
      {H::GetShortCut(ssShift | ssWin | ssAlt | ssCtrl, vkReturn), "d17 d18 d91 d16 d13 u13 u17 u18 u91 u16"},
      {H::GetShift(ssShift | ssCtrl, true, true), "d17 u17 d16 u16"},
      {H::GetText(QString(), true), ""},  // empty text with Enter gives nothing
      {H::GetText(QStringLiteral("aB"), true), "d65 u65 d16 d66 u66 u16 d13 u13"},
      {H::GetVirtualKey(vkEscape, false, false), ""},
      {H::GetMouseClick(TMouseButton::mbLeft, true, true), "m0:0/0x2 m0:0/0x4"},
      {H::GetMouseClick(TMouseButton::mbRight, true, true), "m0:0/0x8 m0:0/0x10"},
      {H::GetMouseClick(TMouseButton::mbMiddle, false, true), "m0:0/0x40"},
      {H::GetRelativeMouseMove(-3, 4), "m-3:4/0x1"},
      {H::MergeInputs({H::GetVirtualKey(9, true, false), {}, H::GetVirtualKey(9, false, true)}), "d9 u9"},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(c.got), QString::fromLatin1(c.want)) << c.want;

  // The arguments are neighbouring integers that are easy to swap, so each gets a different value
  // and is looked up in its own field.
  const TInputArray k = H::GetKeyboardInput(65, 30, 77, KEYEVENTF_KEYUP);
  ASSERT_EQ(k.size(), 1);
  EXPECT_EQ(k[0].type, INPUT_KEYBOARD);
  EXPECT_EQ(k[0].ki.wScan, 30);
  EXPECT_EQ(k[0].ki.time, 77u);
  EXPECT_EQ(k[0].ki.dwExtraInfo, 0u);
  const TInputArray m = H::GetMouseInput(5, 6, 7, 1, 120);
  EXPECT_EQ(m[0].mi.mouseData, 120u);
  EXPECT_EQ(m[0].mi.time, 7u);
}

TEST(qvSendInputHelper, AbsoluteMovesAreNormalisedTo65535) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect primary = screen->geometry(), desk = screen->virtualGeometry();
  const TInputArray onScreen = TSendInputHelper::GetAbsoluteMouseMove(100, 50, false);
  // 0x8000 marks the position as absolute and 0x0001 as a move. The whole desktop adds 0x4000,
  // giving 0xC001 below.
  EXPECT_EQ(onScreen[0].mi.dwFlags, 0x8001u);
  // The expected value follows the screen the test runs on: at 1920 pixels wide, x = 100 gives
  // 3413.28, rounded to 3413.
  EXPECT_EQ(onScreen[0].mi.dx, std::lround(65535.0 / primary.width() * 100));
  EXPECT_EQ(onScreen[0].mi.dy, std::lround(65535.0 / primary.height() * 50));
  const TInputArray onDesk = TSendInputHelper::GetAbsoluteMouseMove(desk.width(), 0, true);
  EXPECT_EQ(onDesk[0].mi.dwFlags, 0xC001u);
  EXPECT_EQ(onDesk[0].mi.dx, 65535);
  EXPECT_EQ(onDesk[0].mi.dy, 0);
}

TEST(qvSendInputHelper, AbsoluteMovesCountFromTheReferencesTopLeft) {
  // A virtual desktop whose top-left is left of and above the primary screen's.
  const QRect desk(-1920, -200, 3840, 1280);
  struct Case {
    QPoint global, normalized;
  };
  for (const Case& c : {Case{{-1920, -200}, {0, 0}}, Case{{1920, 1080}, {65535, 65535}},
                        Case{{0, 0}, {32768, 10240}}, Case{{-1, 1079}, {32750, 65484}}}) {
    EXPECT_EQ(NormalizeAbsolute(c.global, desk), c.normalized) << c.global.x() << "," << c.global.y();
    // The way back is exact because one pixel spans about 17 units across and 51 down, far more
    // than the rounding.
    EXPECT_EQ(DenormalizeAbsolute(c.normalized, desk), c.global) << c.global.x() << "," << c.global.y();
  }
  EXPECT_EQ(NormalizeAbsolute({5, 5}, QRect()), QPoint(0, 0));  // no screen: nothing to move over
}

TEST(qvSendInputHelper, AFailedDeliveryLeavesNoModifierHeld) {
  QWidget window;
  auto* edit = new QLineEdit(&window);
  ASSERT_TRUE(ShowFocused(window, edit));

  // Ctrl goes down in the first batch; the second fails after Shift went down too.
  QStringList seen;
  const auto prevSink = TSendInputHelper::SetSink([&](const TInputArray& ABatch) {
    seen << Show(ABatch);
    if (seen.size() == 2) {
      // The second batch starts with Shift down and A down. Delivering just these two leaves both
      // Ctrl and Shift held when the exception comes.
      TSendInputHelper::DeliverToFocus(ABatch.first(2));
      throw std::runtime_error("delivery failed");
    }
    TSendInputHelper::DeliverToFocus(ABatch);
  });
  const auto prevSleep = TSendInputHelper::SetSleep([](int) {});
  TSendInputHelper h;
  h.AddShift(ssCtrl, true, false);
  // The delay splits the queue, so Ctrl is delivered before the batch that fails.
  h.AddDelay(10);
  h.AddChar(u'A');
  h.AddShift(ssCtrl, false, true);
  EXPECT_THROW(h.Flush(), std::runtime_error);
  TSendInputHelper::SetSink(prevSink);
  TSendInputHelper::SetSleep(prevSleep);
  // The queue is emptied on failure too, so a later Flush can't send the rest of it.
  EXPECT_TRUE(h.GetInputArray().isEmpty());
  ASSERT_GE(seen.size(), 2);
  // Joining the remaining batches accepts the releases in one batch or in two.
  EXPECT_EQ(seen.mid(2).join(u' '), QStringLiteral("u17 u16"));  // every modifier pressed, released

  // Later synthetic keys type again instead of acting as Ctrl shortcuts.
  TSendInputHelper::SendChar(u'x');
  // With Ctrl still held, the x would be the cut shortcut and the edit would stay empty.
  EXPECT_EQ(edit->text(), QStringLiteral("x"));
}

TEST(qvSendInputHelper, FlushSendsBatchesSplitByDelays) {
  RecordingSink rec;
  TSendInputHelper h;
  h.Flush();  // an empty queue sends nothing
  EXPECT_TRUE(rec.batches.isEmpty());

  h.AddVirtualKey(65);
  h.AddDelay(100);
  h.AddVirtualKey(66);
  EXPECT_EQ(Show(h.GetInputArray()), QStringLiteral("d65 u65 w100 d66 u66"));
  h.Flush();
  EXPECT_EQ(rec.batches, QStringList({QStringLiteral("d65 u65"), QStringLiteral("d66 u66")}));
  // The first batch goes out at once, the second after the 100 ms delay.
  EXPECT_EQ(rec.times, QList<int>({1000, 1100}));
  EXPECT_TRUE(h.GetInputArray().isEmpty());

  // Delays at the ends pause without sending an empty batch.
  rec.batches.clear();
  h.AddDelay(5);
  h.AddChar(u'x');
  h.AddDelay(7);
  h.Flush();
  EXPECT_EQ(rec.batches, QStringList({QStringLiteral("d88 u88")}));
  // 1100 from before, plus 5 and 7: the delay after the last key is waited out as well.
  EXPECT_EQ(rec.now, 1112);

  // The class operations make, flush and free a queue of their own.
  rec.batches.clear();
  TSendInputHelper::SendShortCut(ssCtrl, u'c');
  // Without a key release only the Q stays down; the Shift pressed for the capital is still let
  // go.
  TSendInputHelper::SendChar(u'Q', true, false);
  EXPECT_EQ(rec.batches, QStringList({QStringLiteral("d17 d67 u67 u17"), QStringLiteral("d16 d81 u16")}));
}

TEST(qvSendInputHelper, TheDefaultSinkTypesIntoTheFocusedWidget) {
  QWidget window;
  auto* lay = new QVBoxLayout(&window);
  auto* edit = new QLineEdit(&window);
  auto* other = new QLineEdit(&window);
  lay->addWidget(edit);
  lay->addWidget(other);
  ASSERT_TRUE(ShowFocused(window, edit));

  TSendInputHelper h;
  h.AddText(QStringLiteral("Ab?"), false);
  h.AddChar(QChar(0x4E2D));
  h.Flush();
  EXPECT_EQ(edit->text(), QStringLiteral("Ab?") + QChar(0x4E2D));
  // The second edit shows that the keys go to the focused widget alone.
  EXPECT_TRUE(other->text().isEmpty());

  TSendInputHelper::SendShortCut(ssCtrl, u'a');  // selects, types nothing
  EXPECT_EQ(edit->selectedText(), edit->text());
  EXPECT_EQ(edit->text(), QStringLiteral("Ab?") + QChar(0x4E2D));
  EXPECT_FALSE(TSendInputHelper::IsVirtualKeyPressed(vkLButton));
}
