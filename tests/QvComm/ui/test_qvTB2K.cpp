// Run-time menu and toolbar items: adding, finding by bag values, checked items.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QToolBar>

#include "TestUtil.h"
#include "ui/qvTB2K.h"

namespace {

// Gives the captions in menu order, with a "|" before a separator's own text, so a separator
// without a caption comes out as a bare "|".
QStringList Captions(QWidget* AParent) {
  QStringList r;
  for (QAction* a : AParent->actions()) r << (a->isSeparator() ? QStringLiteral("|") + a->text() : a->text());
  return r;
}

}  // namespace

TEST(qvTB2K, AddsItemsAtTheIndexAsked) {
  QMenu menu;
  // The pictures are set before any item is added: image index 1 below then picks the second of
  // the two, while -1 leaves the icon null.
  qvTB2K::SetImages(&menu, {QPixmap(16, 16), QPixmap(16, 16)});
  QStringList clicked;
  const TNotifyEvent onClick = [&](QObject* ASender) { clicked << qobject_cast<QAction*>(ASender)->text(); };
  qvTB2K::AddNewItem(&menu, QStringLiteral("b"), QStringLiteral("hint b"), 1, onClick, false, -1);
  // Index 0 puts "a" ahead of the existing "b", whereas -1 appends, which gives the order a, b,
  // sub.
  TDynPropsAction* a = qvTB2K::AddNewItem(&menu, QStringLiteral("a"), {}, -1, {}, false, 0);
  TDynPropsAction* sub = qvTB2K::AddNewItem(&menu, QStringLiteral("sub"), {}, -1, {}, true, -1);
  // The separator's caption loses its "&" and trailing dots, so "&Save..." is expected back as
  // "Save".
  qvTB2K::AddSepItem(&menu, QStringLiteral("&Save..."));
  qvTB2K::AddSepItem(&menu);
  EXPECT_EQ(Captions(&menu), (QStringList{"a", "b", "sub", "|Save", "|"}));
  // The menu holds five items here, so 6 lies beyond even the position after the last one.
  EXPECT_THROW(qvTB2K::AddNewItem(&menu, nullptr, false, 6), EAssertionFailed);

  auto* b = static_cast<TDynPropsAction*>(menu.actions()[1]);
  EXPECT_EQ(b->toolTip(), QStringLiteral("hint b"));
  EXPECT_EQ(b->ImageIndex(), 1);
  EXPECT_FALSE(b->icon().isNull());
  EXPECT_TRUE(a->icon().isNull());
  b->trigger();
  EXPECT_EQ(clicked, QStringList{"b"});

  // A submenu item carries a menu that takes its parent's pictures and goes with the item.
  QPointer<QMenu> subMenu = sub->menu();
  ASSERT_TRUE(subMenu);
  EXPECT_EQ(qvTB2K::Images(subMenu).size(), 2);
  EXPECT_EQ(a->menu(), nullptr);
  delete sub;
  // No event loop runs in this test, so deferred deletions are carried out by hand before the
  // pointer is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(subMenu.isNull());
}

TEST(qvTB2K, ItemsFollowTheirAction) {
  QToolBar bar;
  QAction action(QStringLiteral("Bold"));
  action.setCheckable(true);
  int triggered = 0;
  QObject::connect(&action, &QAction::triggered, [&] { ++triggered; });
  TDynPropsAction* item = qvTB2K::AddNewItem(&bar, &action, false, -1);
  EXPECT_EQ(item->text(), QStringLiteral("Bold"));
  action.setEnabled(false);
  EXPECT_FALSE(item->isEnabled());
  action.setEnabled(true);
  // Triggering the item must reach the action exactly once; a second toggle would leave the action
  // unchecked again.
  item->trigger();
  EXPECT_EQ(triggered, 1);
  EXPECT_TRUE(action.isChecked());
  EXPECT_TRUE(item->isChecked());
  action.setChecked(false);
  EXPECT_FALSE(item->isChecked());
}

TEST(qvTB2K, FindsItemsByBagValues) {
  QMenu menu;
  menu.addAction(QStringLiteral("plain"));  // no bag at all
  TDynPropsAction* bagless = qvTB2K::AddNewItem(&menu, QStringLiteral("bagless"), {}, -1, {}, false, -1);
  TDynPropsAction* one = qvTB2K::AddNewItem(&menu, QStringLiteral("one"), {}, -1, {}, false, -1);
  TDynPropsAction* two = qvTB2K::AddNewItem(&menu, QStringLiteral("two"), {}, -1, {}, false, -1);
  one->SetDVV(QStringLiteral("CmdOrd"), 1);
  two->SetDVV(QStringLiteral("CmdOrd"), 2);

  TDynPropsAction* found = nullptr;
  // The name matches regardless of case, and nullopt accepts any value, so the first tagged item
  // in menu order is found.
  EXPECT_TRUE(qvTB2K::FindChildByDynVar(&menu, QStringLiteral("cmdord"), std::nullopt, &found));
  EXPECT_EQ(found, one);
  EXPECT_TRUE(qvTB2K::FindChildByDynVar(&menu, QStringLiteral("CmdOrd"), TVariant(2), &found));
  EXPECT_EQ(found, two);
  found = bagless;
  EXPECT_FALSE(qvTB2K::FindChildByDynVar(&menu, QStringLiteral("CmdOrd"), TVariant(3), &found));
  EXPECT_EQ(found, bagless);                     // not written when nothing matches
  EXPECT_EQ(bagless->DynPropsIfAny(), nullptr);  // looking did not create a bag

  // The refresh pattern: remove every tagged item, then add anew.
  while (qvTB2K::FindChildByDynVar(&menu, QStringLiteral("CmdOrd"), std::nullopt, &found)) delete found;
  // Deleting a QAction also removes it from its menu, so the loop above finds "one", then "two",
  // then nothing, and the untagged items stay.
  EXPECT_EQ(Captions(&menu), (QStringList{"plain", "bagless"}));
}

TEST(qvTB2K, CheckedItems) {
  QMenu menu;
  QAction* plain = menu.addAction(QStringLiteral("plain"));
  TDynPropsAction* small = qvTB2K::AddNewItem(&menu, QStringLiteral("small"), {}, -1, {}, false, -1);
  TDynPropsAction* big = qvTB2K::AddNewItem(&menu, QStringLiteral("big"), {}, -1, {}, false, -1);
  // Qt ignores setChecked on an action that is not checkable.
  for (QAction* a : menu.actions()) a->setCheckable(true);
  small->SetDVV(QStringLiteral("Size"), 9);
  big->SetDVV(QStringLiteral("Size"), 13);

  // Starting from a non-null pointer shows that a failed GetCheckedDVV resets it to null, unlike
  // FindChildByDynVar, which leaves it alone.
  QAction* item = plain;
  EXPECT_FALSE(qvTB2K::FindCheckedChild(&menu));
  EXPECT_TRUE(qvTB2K::GetCheckedDVV(&menu, QStringLiteral("Size"), &item).IsEmpty());
  EXPECT_EQ(item, nullptr);

  plain->setChecked(true);
  big->setChecked(true);
  EXPECT_TRUE(qvTB2K::FindCheckedChild(&menu, {}, &item));
  EXPECT_EQ(item, plain);
  // "plain" is checked and comes first but has no Size, so naming the value skips it and reaches
  // "big".
  EXPECT_TRUE(qvTB2K::FindCheckedChild(&menu, QStringLiteral("Size"), &item));
  EXPECT_EQ(item, big);
  EXPECT_EQ(qvTB2K::GetCheckedDVV(&menu, QStringLiteral("Size")).AsInteger(), 13);
}
