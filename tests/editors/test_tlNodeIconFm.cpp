// The node icon picker, offscreen: the starting selection, OK only with a selection, the
// index written back on OK or a double click and left alone on Cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "tlNodeIconFm.h"

namespace {

TEST(NodeIconFormTest, StartsOnTheIndexInTheListAndOnNothingBeyondIt) {
  const int count = static_cast<int>(TNodeIconForm::CommonIcons().size());
  ASSERT_GT(count, 3);
  struct Case {
    int index;
    int selected;
  };
  for (const Case& c : {Case{2, 2}, Case{count, -1}, Case{-1, -1}, Case{255, -1}}) {
    SCOPED_TRACE(c.index);
    int index = c.index;
    std::unique_ptr<TNodeIconForm> form(TQuorvForm::Create<TNodeIconForm>(nullptr, &index));
    EXPECT_EQ(form->lvIcons->count(), count);
    EXPECT_EQ(form->SelectedIndex(), c.selected);
    EXPECT_EQ(form->btnOK->isEnabled(), c.selected >= 0);
    // OK without a selection does nothing.
    form->btnOK->click();
    EXPECT_EQ(form->result(), c.selected >= 0 ? mrOk : 0);
    EXPECT_EQ(index, c.index);
  }
  int index = 1;
  std::unique_ptr<TNodeIconForm> form(TQuorvForm::Create<TNodeIconForm>(nullptr, &index));
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Select Node Icon"));
  EXPECT_EQ(form->lvIcons->item(3)->toolTip(), QStringLiteral("3"));
  EXPECT_TRUE(form->lvIcons->item(3)->text().isEmpty());
  EXPECT_EQ(form->lvIcons->iconSize(), QSize(32, 32));
}

// Answers the picker with AAnswer once it is the modal window (looked for again until it is).
void AnswerWhenShown(const std::function<void(TNodeIconForm&)>& AAnswer) {
  QTimer::singleShot(20, [AAnswer] {
    auto* form = qobject_cast<TNodeIconForm*>(QApplication::activeModalWidget());
    if (!form || !form->isVisible()) return AnswerWhenShown(AAnswer);
    AAnswer(*form);
    // A picker the answer left open fails the test instead of holding it.
    QTimer::singleShot(2000, form, [form] {
      ADD_FAILURE() << "the picker stayed open";
      form->done(mrAbort);
    });
  });
}

// Runs the picker modally and lets AAnswer act on it once it shows.
bool Pick(int& AIndex, const std::function<void(TNodeIconForm&)>& AAnswer) {
  AnswerWhenShown(AAnswer);
  return TNodeIconForm::PickIcon(nullptr, AIndex);
}

TEST(NodeIconFormTest, OkAndDoubleClickReturnTheChoiceAndCancelKeepsTheIndex) {
  int index = TNodeIconForm::CommonIcons().size() + 5;  // nothing selected at first
  EXPECT_FALSE(Pick(index, [](TNodeIconForm& F) {
    F.lvIcons->setCurrentRow(4);
    F.btnCancel->click();
  }));
  EXPECT_EQ(index, TNodeIconForm::CommonIcons().size() + 5);

  EXPECT_TRUE(Pick(index, [](TNodeIconForm& F) {
    EXPECT_FALSE(F.btnOK->isEnabled());
    F.lvIcons->setCurrentRow(4);
    EXPECT_TRUE(F.btnOK->isEnabled());
    F.btnOK->click();
  }));
  EXPECT_EQ(index, 4);

  EXPECT_TRUE(Pick(index, [](TNodeIconForm& F) {
    QListWidgetItem* item = F.lvIcons->item(6);
    F.lvIcons->doItemsLayout();  // an icon view places its items later on its own
    F.lvIcons->scrollToItem(item);
    const QPoint at = F.lvIcons->visualItemRect(item).center();
    // A double click as a mouse gives it: the first click, then the double one.
    QTest::mouseClick(F.lvIcons->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(F.lvIcons->viewport(), Qt::LeftButton, {}, at);
  }));
  EXPECT_EQ(index, 6);
}

}  // namespace
