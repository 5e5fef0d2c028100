/*
 * Tests how a frame is created inside a parent widget: InstFrame builds it, puts it in the
 * parent's layout and shows it. One helper frame records the notifications it gets, the other
 * throws from its constructor. In both cases the parent must end with its updates enabled, or it
 * would stay unpainted.
 */
#include "ui/qvBaseFrm.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>

namespace {

class TNotesFrame : public TBaseFrame {
 public:
  using TBaseFrame::TBaseFrame;
  std::vector<std::pair<quintptr, qintptr>> notes;
  void GenNotifyHandler(quintptr ACode, qintptr AParam) override { notes.emplace_back(ACode, AParam); }
};

class TFailingFrame : public TBaseFrame {
 public:
  explicit TFailingFrame(QWidget* AOwner) : TBaseFrame(AOwner) { qvExc::RaiseExc(QStringLiteral("no frame")); }
};

}  // namespace

TEST(qvBaseFrm, InstFrameFillsItsParentAndTakesNotifications) {
  QWidget parent;
  parent.resize(300, 200);
  parent.show();
  TNotesFrame* frame = TBaseFrame::InstFrame<TNotesFrame>(&parent);
  EXPECT_EQ(frame->parentWidget(), &parent);
  ASSERT_NE(parent.layout(), nullptr);
  EXPECT_GE(parent.layout()->indexOf(frame), 0);
  EXPECT_TRUE(frame->isVisible());
  EXPECT_TRUE(parent.updatesEnabled());
  parent.layout()->activate();
  EXPECT_EQ(frame->size(), parent.size());

  // The message is posted, not sent: the handler runs once events are processed, and gets code 100
  // with parameter 7.
  qvGenMsg::PostGenNotify(frame->Handle(), 100, 7);
  QCoreApplication::processEvents();
  ASSERT_EQ(frame->notes.size(), 1u);
  EXPECT_EQ(frame->notes[0], std::make_pair(quintptr(100), qintptr(7)));
  QKeyEvent key(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
  EXPECT_FALSE(frame->IsShortCut(&key));
}

TEST(qvBaseFrm, AFailingFrameLeavesItsParentRedrawing) {
  QWidget parent;
  EXPECT_EQ(MessageOf([&] { TBaseFrame::InstFrame<TFailingFrame>(&parent); }), QStringLiteral("EqvException:no frame"));
  EXPECT_TRUE(parent.updatesEnabled());
}
