// Object, widget, focus and tab helpers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include "RecordingPresenter.h"
#include "base/qvExc.h"
#include "bus/qvModule.h"
#include "ui/qvDynProps.h"
#include "ui/qvVCLUtils.h"

namespace {

using namespace qvVCLUtils;

// First in the file and the only test that names objects, so the counter is at 0 here.
TEST(VCLUtilsTest, SetUniqueNameCountsAcrossTheProcess) {
  QWidget owner;
  QPlainTextEdit first(&owner);
  QPlainTextEdit second;  // another owner, the same counter
  // Its name loses the leading T, as the names of the Qt classes lose their Q.
  TqvTabBar tabs;
  SetUniqueName(&first);
  SetUniqueName(&second);
  SetUniqueName(&tabs);
  const QString n1 = first.objectName();
  ASSERT_TRUE(n1.startsWith(QStringLiteral("PlainTextEdit_"))) << n1.toStdString();
  // "PlainTextEdit_" has 14 characters, so the number starts at index 14.
  const qulonglong k = n1.mid(14).toULongLong();
  EXPECT_EQ(k, 1u);
  EXPECT_EQ(second.objectName(), QStringLiteral("PlainTextEdit_%1").arg(k + 1));
  // The counter is shared by all classes too: the tab bar gets 3, not a 1 of its own.
  EXPECT_EQ(tabs.objectName(), QStringLiteral("qvTabBar_%1").arg(k + 2));
}

TEST(VCLUtilsTest, ObjectHelpers) {
  QPushButton button;
  EXPECT_EQ(FullMN(&button, QStringLiteral("Click")), QStringLiteral("QPushButton.Click"));
  EXPECT_EQ(FullMN(nullptr, QStringLiteral("Click")), QStringLiteral("nil.Click"));
  EXPECT_TRUE(IsNil(nullptr));
  EXPECT_TRUE(IsNotNil(&button));
  EXPECT_EQ(AsPtr(&button), static_cast<void*>(&button));

  // A QPointer turns null when its object is deleted, which shows below that the guard freed it.
  QPointer<QObject> guarded = new QObject;
  QObject* back = nullptr;
  {
    TqvGuard g;
    // Hands the object to the guard and also returns it through the last argument. The guard
    // deletes it at the end of this block.
    GuardBy(guarded.data(), g, back);
    EXPECT_EQ(back, guarded.data());
  }
  EXPECT_TRUE(guarded.isNull());
}

// Records, in its own destructor, whether it (and its owner, when given) is being destroyed.
class TDestroyProbe : public QObject {
 public:
  // The flags belong to the test and are taken by reference or pointer, because they are read
  // after the probe is gone.
  TDestroyProbe(bool& ASelf, QObject* AOwner = nullptr, bool* AOwnerSeen = nullptr)
      : QObject(AOwner), FSelf(ASelf), FOwner(AOwner), FOwnerSeen(AOwnerSeen) {}
  ~TDestroyProbe() override {
    FSelf = IsDestroying(this);
    if (FOwnerSeen) *FOwnerSeen = IsDestroying(FOwner);
  }

 private:
  bool& FSelf;
  QObject* FOwner;
  bool* FOwnerSeen;
};

class TProbeModule : public TQuorvModule {
 public:
  explicit TProbeModule(bool& ASelf) : FSelf(ASelf) {}
  // Runs before the destructor of the base class, so it sees a mark only if one was set before the
  // deletion began.
  ~TProbeModule() override { FSelf = IsDestroying(this); }

 private:
  bool& FSelf;
};

TEST(VCLUtilsTest, IsDestroyingHoldsInTheDestructorsOfEveryClass) {
  bool self = false;
  auto* later = new TDestroyProbe(self);
  EXPECT_FALSE(IsDestroying(later));
  later->deleteLater();
  // No event loop runs here, so the posted deletion is delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(self);  // a deferred delete: the subclass destructor already sees it

  self = false;
  {
    TqvGuard g;
    g.GuardObj(new TDestroyProbe(self));
  }
  EXPECT_TRUE(self);  // released by a scope guard

  // A module deleted directly: its base destructor marks it first thing, so what it
  // frees afterwards (its children) sees its owner being destroyed.
  bool moduleSelf = true, childSelf = true, ownerSeen = false;
  // The flags start with the opposite of what is expected below, so the checks also prove that the
  // destructors wrote them.
  auto* module = new TProbeModule(moduleSelf);
  new TDestroyProbe(childSelf, module, &ownerSeen);
  // The order is what counts: the subclass destructor finds no mark, the base destructor then sets
  // it, and the children are deleted last. The child therefore sees its owner marked, but not
  // itself, since it is deleted directly as well.
  delete module;
  EXPECT_TRUE(ownerSeen);
  EXPECT_FALSE(moduleSelf);  // a plain delete reaches the subclass before any mark
  EXPECT_FALSE(childSelf);

  moduleSelf = false;
  (new TProbeModule(moduleSelf))->deleteLater();
  // With a deferred deletion the mark is set before any destructor runs, so the same subclass now
  // sees it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(moduleSelf);
  EXPECT_FALSE(IsDestroying(nullptr));
}

TEST(VCLUtilsTest, AscendantsAndRows) {
  QWidget top;
  QWidget mid(&top);
  QWidget leaf(&mid);
  // A widget does not count as its own ascendant.
  EXPECT_FALSE(IsAscendantOf(&top, &top));
  EXPECT_TRUE(IsAscendantOf(&top, &leaf));
  EXPECT_TRUE(IsAscendantOf(&mid, &leaf));
  EXPECT_FALSE(IsAscendantOf(&leaf, &top));

  QWidget a(&top), b(&top), c(&top);
  for (QWidget* w : {&a, &b, &c}) w->setGeometry(0, 7, 100, 20);
  a.move(10, 7);
  // The first widget stays where it is and each next one follows after the width and the gap: 10 +
  // 100 + 5 = 115, then 115 + 100 + 5 = 220. The vertical position is kept.
  Seriate({&a, &b, &c}, 5);
  EXPECT_EQ(a.x(), 10);
  EXPECT_EQ(b.x(), 115);
  EXPECT_EQ(c.x(), 220);
  EXPECT_EQ(c.y(), 7);
  Seriate({}, 5);  // nothing to place

  QPushButton caption(QStringLiteral("Wide caption"));
  // Only the text is measured, without the button's margins.
  EXPECT_EQ(CaptionWidth(&caption), caption.fontMetrics().horizontalAdvance(QStringLiteral("Wide caption")));
}

TEST(VCLUtilsTest, FlashBackgroundShowsRedOwnRedAndRestores) {
  RecordingPresenter presenter;
  QLineEdit edit;
  const QColor own = edit.palette().color(QPalette::Base);
  QList<QColor> seen;
  // Replaces the waiting, so the test takes no real time and can read the colour during each
  // pause. The previous procedure is put back before the results are checked, so a failure can't
  // leave this one behind.
  const TDelayProc previous = SetDelayProc([&](int AMs) {
    EXPECT_EQ(AMs, 200);
    seen.append(edit.palette().color(QPalette::Base));
  });
  FlashBackground(&edit, true);
  SetDelayProc(previous);

  // Three pauses see red, the own colour and red again. The own colour returns for good after the
  // third.
  EXPECT_EQ(seen, (QList<QColor>{QColor(Qt::red), own, QColor(Qt::red)}));
  EXPECT_EQ(edit.palette().color(QPalette::Base), own);
  EXPECT_FALSE(edit.testAttribute(Qt::WA_SetPalette));  // follows its parent again
  EXPECT_EQ(presenter.beeps, std::vector<unsigned>{MB_ICONWARNING});
}

TEST(VCLUtilsTest, FocusHelpers) {
  QWidget window;
  auto* outside = new QLineEdit(&window);
  auto* panel = new QWidget(&window);
  auto* label = new QLabel(QStringLiteral("x"), panel);
  auto* inner1 = new QLineEdit(panel);
  auto* inner2 = new QLineEdit(panel);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(outside);
  layout->addWidget(panel);
  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->addWidget(label);
  panelLayout->addWidget(inner1);
  panelLayout->addWidget(inner2);
  window.show();
  QApplication::setActiveWindow(&window);
  // Widgets get the keyboard focus only in an active window, so the rest would mean nothing
  // without this.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  EXPECT_TRUE(TrySetFocus(outside));
  EXPECT_FALSE(ContainFocus(panel));
  // The label is the panel's first child but takes no focus, so it goes to inner1.
  EXPECT_TRUE(SetChildFocus(panel));
  EXPECT_EQ(QApplication::focusWidget(), inner1);
  EXPECT_TRUE(ContainFocus(panel));
  EXPECT_TRUE(ContainFocus(inner1));

  // The next control inside the panel, skipping the label and wrapping inside it.
  FocusNextInside(inner1, panel);
  EXPECT_EQ(QApplication::focusWidget(), inner2);
  FocusNextInside(inner2, panel);
  EXPECT_EQ(QApplication::focusWidget(), inner1);
  // Both new widgets are created after the window was shown and are never shown themselves. They
  // stay hidden children of the panel and are no targets for the focus further down.
  EXPECT_TRUE(TakesEnterItself(new QPlainTextEdit(panel)));
  EXPECT_TRUE(TakesEnterItself(new QPushButton(panel)));
  EXPECT_FALSE(TakesEnterItself(inner1));

  // With inner2 disabled, inner1 is the only control left in the panel that can have the focus.
  inner2->setEnabled(false);
  EXPECT_FALSE(TrySetFocus(inner2));
  EXPECT_FALSE(TrySetFocus(label));  // takes no focus
  FocusNextInside(inner1, panel);  // nothing else to go to
  EXPECT_EQ(QApplication::focusWidget(), inner1);
}

TEST(VCLUtilsTest, LockWndRedrawAndPopup) {
  QWidget w;
  LockWndRedraw(&w, true);
  EXPECT_FALSE(w.updatesEnabled());
  LockWndRedraw(&w, false);
  EXPECT_TRUE(w.updatesEnabled());

  QMenu menu;
  menu.addAction(QStringLiteral("Item"));
  PopupFromCursorPos(&menu);
  // The call returns while the menu is still open, so the test has to close it.
  EXPECT_TRUE(menu.isVisible());
  menu.close();
}

TEST(VCLUtilsTest, MouseWheelScrollsLinesThenEnds) {
  const int oldLines = QApplication::wheelScrollLines();
  // This setting belongs to the whole application, so the old value is put back at the end.
  QApplication::setWheelScrollLines(3);

  struct Case {
    Qt::KeyboardModifiers shift;
    int delta;
    bool horizontal;
    int expected;
  };
  // One wheel notch is 120, which makes three lines of one step each. A negative delta goes
  // forward, 50 + 3 = 53, and a positive one back, 50 - 3 = 47. Shift turns the same movement to
  // the horizontal bar.
  for (const Case c : {Case{Qt::NoModifier, -120, false, 53}, Case{Qt::NoModifier, 120, false, 47},
                       Case{Qt::ShiftModifier, -120, true, 53}}) {
    QScrollArea area;
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QScrollBar* bar = c.horizontal ? area.horizontalScrollBar() : area.verticalScrollBar();
    QScrollBar* other = c.horizontal ? area.verticalScrollBar() : area.horizontalScrollBar();
    for (QScrollBar* b : {bar, other}) {
      // The area has no content that would give its bars a range. Starting at 50 leaves room in
      // both directions.
      b->setRange(0, 100);
      b->setSingleStep(1);
      b->setValue(50);
    }
    QList<int> actions;
    QObject::connect(bar, &QAbstractSlider::actionTriggered, [&](int a) { actions.append(a); });
    bool handled = false;
    HandleMouseWheel(&area, c.shift, c.delta, QPoint(), handled);
    EXPECT_TRUE(handled);
    const int step =
        c.delta < 0 ? QAbstractSlider::SliderSingleStepAdd : QAbstractSlider::SliderSingleStepSub;
    // The lines arrive as single steps, not as one jump, and a closing SliderNoAction marks the
    // end of the scrolling.
    EXPECT_EQ(actions, (QList<int>{step, step, step, QAbstractSlider::SliderNoAction}));
    EXPECT_EQ(bar->value(), c.expected);
    EXPECT_EQ(other->value(), 50);
  }
  QApplication::setWheelScrollLines(oldLines);
}

TEST(VCLUtilsTest, GoToNextTabWrapsAndLeavesAnEmptyStripAlone) {
  TqvTabBar empty;
  GoToNextTab(&empty);
  EXPECT_EQ(empty.currentIndex(), -1);

  QTabBar tabs;
  for (const char* t : {"A", "B", "C"}) tabs.addTab(QString::fromLatin1(t));
  tabs.setCurrentIndex(1);
  GoToNextTab(&tabs);
  EXPECT_EQ(tabs.currentIndex(), 2);
  GoToNextTab(&tabs);
  // After the last tab, index 2, comes index 0 again.
  EXPECT_EQ(tabs.currentIndex(), 0);

  QTabBar one;
  one.addTab(QStringLiteral("Only"));
  GoToNextTab(&one);
  EXPECT_EQ(one.currentIndex(), 0);
}

TEST(VCLUtilsTest, TabCaptionsAndHints) {
  TqvTabBar tabs;
  tabs.addTab(QStringLiteral("One"));
  tabs.addTab(QStringLiteral("Two"));
  // One text for two tabs is refused before any caption changes.
  EXPECT_THROW(SetTabCapHint(&tabs, {QStringLiteral("Only one")}, true), EVerifyException);
  EXPECT_EQ(tabs.tabText(0), QStringLiteral("One"));

  // The last argument chooses the target: true sets the captions, false the tooltips.
  SetTabCapHint(&tabs, {QStringLiteral("Hint 1"), QStringLiteral("Hint 2")}, false);
  EXPECT_EQ(tabs.tabToolTip(1), QStringLiteral("Hint 2"));
  EXPECT_EQ(tabs.tabText(1), QStringLiteral("Two"));
  EXPECT_TRUE(tabs.updatesEnabled());

  // Non-ASCII translations are applied as they come.
  TransTabCapHint(&tabs,
                  {QStringLiteral("One"), QStringLiteral("一"), QStringLiteral("Two"), QStringLiteral("二")},
                  true);
  // The list holds pairs of an original and its translation, and a tab finds its own by its
  // present caption.
  EXPECT_EQ(tabs.tabText(0), QStringLiteral("一"));
  EXPECT_EQ(tabs.tabText(1), QStringLiteral("二"));

  QTabWidget pages;
  pages.addTab(new QWidget, QStringLiteral("General"));
  pages.addTab(new QWidget, QStringLiteral("Files"));
  EXPECT_THROW(SetTabCapHint(&pages, {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")}, true),
               EVerifyException);
  SetTabCapHint(&pages, {QStringLiteral("G"), QStringLiteral("F")}, true);
  EXPECT_EQ(pages.tabText(1), QStringLiteral("F"));
  // A caption without a pair fails the translation.
  EXPECT_THROW(TransTabCapHint(&pages, {QStringLiteral("G"), QStringLiteral("Allgemein")}, true),
               EVerifyException);
  // The captions are "G" and "F" since the call above, so these are the originals to look up, not
  // "General" and "Files".
  TransTabCapHint(
      &pages,
      {QStringLiteral("G"), QStringLiteral("Allgemein"), QStringLiteral("F"), QStringLiteral("Dateien")},
      true);
  EXPECT_EQ(pages.tabText(0), QStringLiteral("Allgemein"));
}

TEST(VCLUtilsTest, PageControlHelpers) {
  QTabWidget pages;
  pages.addTab(new QWidget, QStringLiteral("A"));
  pages.addTab(new QWidget, QStringLiteral("B"));
  EXPECT_EQ(RealTabHeight(&pages), 20);
  // The fixed 28 differs from the 20 reported before, which shows that the height is now taken
  // from the tab bar.
  pages.tabBar()->setFixedHeight(28);
  EXPECT_EQ(RealTabHeight(&pages), 28);

  pages.setCurrentIndex(1);
  // A widget in a window that isn't shown is never visible, so without this the check after
  // HideAllTabs would prove nothing.
  pages.show();
  HideAllTabs(&pages);
  EXPECT_FALSE(pages.tabBar()->isVisible());
  EXPECT_EQ(pages.tabBar()->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(pages.currentIndex(), 1);
  pages.setCurrentIndex(0);  // switched by code
  EXPECT_EQ(pages.currentIndex(), 0);

  SetColor2(&pages, QColor(Qt::yellow));
  EXPECT_EQ(pages.palette().color(QPalette::Window), QColor(Qt::yellow));
}

TEST(VCLUtilsTest, ControlEnumeratorYieldsChildrenOfTheClassInOrder) {
  QWidget panel;
  auto* chip1 = new QLabel(&panel);
  auto* button = new QPushButton(&panel);
  auto* chip2 = new QLabel(&panel);
  auto* grandchild = new QLabel(button);  // not a direct child
  Q_UNUSED(grandchild);

  TControlEnumerator e;
  e.Initialize(&panel, &QLabel::staticMetaObject);
  QList<QWidget*> found;
  while (e.MoveNext()) found.append(e.Current());
  EXPECT_EQ(found, (QList<QWidget*>{chip1, chip2}));
  // Once MoveNext has returned false there is no current widget.
  EXPECT_EQ(e.Current(), nullptr);

  // Initialize starts a new pass on the same enumerator. Now chip1, button and chip2 match, while
  // the label inside the button is still left out.
  e.Initialize(&panel, &QWidget::staticMetaObject);  // descendants of the class count
  int all = 0;
  while (e.MoveNext()) ++all;
  EXPECT_EQ(all, 3);

  // Without a class nothing matches, and the first MoveNext already ends the pass.
  e.Initialize(&panel, nullptr);
  EXPECT_FALSE(e.MoveNext());
}

}  // namespace
