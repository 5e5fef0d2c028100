/*
 * Works directly on live Qt widgets: it walks child lists and focus chains, flashes colours,
 * drives scroll bars and rewrites tab texts. Most functions keep nothing between calls; what lasts
 * is the name counter, the replaceable delay procedure and one popup filter owned by the
 * application. The palette flash runs through the callback flash, and the tab translations end in
 * SetTabCapHint, which checks the count before it touches a tab. FlashBackground and SetChildFocus
 * process pending events, so other handlers may run before they return.
 */
#include "ui/qvVCLUtils.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QMenu>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <atomic>
#include <cstdint>

#include "base/qvExc.h"
#include "base/qvTypes.h"
#include "system/qvCommUtils.h"
#include "values/qvStrings.h"

// ---------------------------------------------------------------------------
// TControlEnumerator

namespace {

// children() also holds layouts, actions and other plain objects, so they are filtered out here.
// The result is a snapshot in child order.
QList<QWidget*> ChildWidgets(const QWidget* AContainer) {
  QList<QWidget*> result;
  for (QObject* o : AContainer->children())
    if (o->isWidgetType()) result.append(static_cast<QWidget*>(o));
  return result;
}

}  // namespace

void TControlEnumerator::Initialize(QWidget* AContainer, const QMetaObject* AClass) {
  Index = -1;
  Container = AContainer;
  ClassFilter = AClass;
}

// Index counts all child widgets, not just the matching ones. With a label, a button and a label
// filtered by QLabel, the calls stop at 0 and 2, then Index becomes 3 and the result is false. The
// list is read anew on each call, so adding or deleting children inside the loop shifts the
// positions still to come.
bool TControlEnumerator::MoveNext() {
  if (ClassFilter == nullptr || Container == nullptr) return false;
  const QList<QWidget*> children = ChildWidgets(Container);
  while (++Index < children.size())
    if (children[Index]->metaObject()->inherits(ClassFilter)) return true;
  return false;
}

QWidget* TControlEnumerator::Current() const {
  if (Container == nullptr || Index < 0) return nullptr;
  const QList<QWidget*> children = ChildWidgets(Container);
  return Index < children.size() ? children[Index] : nullptr;
}

namespace qvVCLUtils {

// ---------------------------------------------------------------------------
// Objects

namespace {

std::atomic<std::uint64_t> gUniqueNameCounter{0};

// A function-local static is built on first use, so it is ready even for a call made during static
// initialization. It must never hold an empty function, because the flash calls it untested.
TDelayProc& DelayProc() {
  static TDelayProc proc = [](int AMs) { TCU::Delay(AMs); };
  return proc;
}

}  // namespace

QString FullMN(const QObject* AObject, const QString& AMethodName) {
  const QString cls =
      AObject ? QString::fromLatin1(AObject->metaObject()->className()) : QStringLiteral("nil");
  return cls + u'.' + AMethodName;
}

bool IsDestroying(const QObject* AComponent) {
  return qvTypes::IsMarkedDestroying(AComponent);
}

void SetUniqueName(QObject* AControl) {
  // fetch_add returns the value before the addition, hence the + 1. A QLabel that draws 7 is named
  // "Label_7".
  const std::uint64_t n = gUniqueNameCounter.fetch_add(1) + 1;
  const QString cls = QString::fromLatin1(AControl->metaObject()->className());
  AControl->setObjectName(cls.mid(1) + u'_' + QString::number(n));
}

// ---------------------------------------------------------------------------
// Widgets and focus

bool IsAscendantOf(const QWidget* AControl, const QWidget* AChild) {
  if (AControl == nullptr || AChild == nullptr) return false;
  // The walk starts at the parent, so a widget is not its own ascendant. It also crosses window
  // borders: a dialog's parent counts, unlike with QWidget::isAncestorOf.
  for (const QWidget* p = AChild->parentWidget(); p; p = p->parentWidget())
    if (p == AControl) return true;
  return false;
}

int CaptionWidth(const QWidget* AControl) {
  // The property is invalid only when the widget has no "text" at all. An existing but empty text
  // counts and gives width 0, without falling back to the title.
  const QVariant text = AControl->property("text");
  const QString caption = text.isValid() ? text.toString() : AControl->windowTitle();
  return AControl->fontMetrics().horizontalAdvance(caption);
}

void Seriate(const QList<QWidget*>& AControls, int ASpacing) {
  for (qsizetype i = 1; i < AControls.size(); ++i) {
    // prev has already been moved, so the positions add up: with the first at x 10, widths 50 and
    // 80 and spacing 5, the second goes to 65 and the third to 150.
    const QWidget* prev = AControls[i - 1];
    AControls[i]->move(prev->x() + prev->width() + ASpacing, AControls[i]->y());
  }
}

TDelayProc SetDelayProc(TDelayProc AProc) {
  TDelayProc previous = std::move(DelayProc());
  // The move above leaves the stored function unspecified, so it is assigned again at once in
  // either case.
  DelayProc() = AProc ? std::move(AProc) : TDelayProc([](int AMs) { TCU::Delay(AMs); });
  return previous;
}

void FlashBackground(QWidget* AControl, const std::function<void(bool ARed)>& AShowRed, bool ABeep) {
  if (ABeep) qvExc::WarningBeep();
  // repaint draws immediately instead of queueing, so the colour is there before the wait begins.
  // Events are processed in every phase, and AControl must stay alive through all three.
  const auto showFor200 = [&](bool ARed) {
    AShowRed(ARed);
    AControl->repaint();
    QCoreApplication::processEvents();
    DelayProc()(200);
  };
  showFor200(true);
  showFor200(false);
  showFor200(true);
  AShowRed(false);
  AControl->update();
}

void FlashBackground(QWidget* AEdit, bool ABeep) {
  const QPalette own = AEdit->palette();
  // Read before the flash, because setting the red palette turns this attribute on.
  const bool ownSet = AEdit->testAttribute(Qt::WA_SetPalette);
  QPalette red = own;
  red.setColor(QPalette::Base, QColor(0xFF, 0, 0));
  FlashBackground(AEdit, [&](bool ARed) { AEdit->setPalette(ARed ? red : own); }, ABeep);
  // Restoring an inherited palette: reset it so that the edit follows its parent again.
  if (ownSet)
    AEdit->setPalette(own);
  else
    AEdit->setPalette(QPalette());
}

namespace {

bool CanFocus(const QWidget* AControl) {
  return AControl->isEnabled() && AControl->isVisible() && AControl->focusPolicy() != Qt::NoFocus;
}

bool FocusInside(const QWidget* AContainer) {
  const QWidget* f = QApplication::focusWidget();
  return f && (f == AContainer || IsAscendantOf(AContainer, f));
}

}  // namespace

// The result is the real state, not the attempt: in a window that is not active, setFocus only
// takes effect later and this returns false.
bool TrySetFocus(QWidget* AControl) {
  if (AControl == nullptr) return false;
  if (CanFocus(AControl)) AControl->setFocus(Qt::OtherFocusReason);
  return AControl->hasFocus();
}

bool SetChildFocus(QWidget* AContainer) {
  if (FocusInside(AContainer)) return true;
  // The focus chain is a ring through the whole window, so widgets outside AContainer turn up and
  // are skipped, and coming back to AContainer ends the search.
  for (QWidget* w = AContainer->nextInFocusChain(); w && w != AContainer; w = w->nextInFocusChain()) {
    if (!IsAscendantOf(AContainer, w)) continue;
    // Qt::StrongFocus includes the tab bit and passes; Qt::ClickFocus does not.
    if ((w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || !CanFocus(w)) continue;
    w->setFocus(Qt::TabFocusReason);
    break;
  }
  // Handlers that run here may move the focus again, so the answer is taken afterwards.
  QCoreApplication::processEvents();
  return FocusInside(AContainer);
}

bool TakesEnterItself(const QWidget* AWidget) {
  return qobject_cast<const QTextEdit*>(AWidget) || qobject_cast<const QPlainTextEdit*>(AWidget) ||
         qobject_cast<const QAbstractButton*>(AWidget);
}

void FocusNextInside(QWidget* AFrom, const QWidget* AContainer) {
  if (!AFrom) return;
  QWidget* next = AFrom->nextInFocusChain();
  // Passes over widgets that refuse tab focus, are disabled or hidden, or lie outside AContainer;
  // AContainer itself is accepted. Coming round to AFrom means there is no other candidate, and
  // the focus stays put.
  while (next && next != AFrom &&
         ((next->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || !CanFocus(next) ||
          (next != AContainer && !AContainer->isAncestorOf(next)))) {
    next = next->nextInFocusChain();
  }
  if (next && next != AFrom) next->setFocus(Qt::TabFocusReason);
}

bool ContainFocus(const QWidget* AControl) {
  const QWidget* f = QApplication::focusWidget();
  return f && f->hasFocus() && (f == AControl || IsAscendantOf(AControl, f));
}

// Locks are not counted: one call with false resumes updates however many calls with true came
// before.
void LockWndRedraw(QWidget* AControl, bool ALock) {
  if (ALock) {
    AControl->setUpdatesEnabled(false);
    return;
  }
  AControl->setUpdatesEnabled(true);
  AControl->update();  // the widget's whole area, its children included
}

void PopupFromCursorPos(QMenu* AMenu) { AMenu->popup(QCursor::pos()); }

bool PlatformRedrawsPopups(const QString& APlatform) {
  return APlatform != QLatin1String("vnc") && APlatform != QLatin1String("linuxfb");
}

namespace {

// QWidget::destroy is protected; a pointer to it named through a derived class may be
// called on any widget.
struct TWindowDropper : QWidget {
  // Both arguments true release the widget's own window and those of its children; Qt creates them
  // again at the next show.
  static void Drop(QWidget* AWidget) { (AWidget->*(&TWindowDropper::destroy))(true, true); }
};

// Installed on the application, it sees the events of every object in the main thread. It only
// observes: the base class result lets each event go on.
class TPopupRecycler final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    // Native window objects receive Hide events too, so the widget check has to come before the
    // cast.
    if (AEvent->type() == QEvent::Hide && AWatched->isWidgetType()) {
      auto* w = static_cast<QWidget*>(AWatched);
      if (w->isWindow() && w->windowType() == Qt::Popup) {
        // After the hide has run its course: a popup shown again at once keeps its window.
        QTimer::singleShot(0, w, [w] {
          // w is also the timer's context object, so this is dropped if the popup is deleted
          // first.
          if (!w->isVisible()) TWindowDropper::Drop(w);
        });
      }
    }
    return QObject::eventFilter(AWatched, AEvent);
  }
};

}  // namespace

void KeepPopupsDrawn() {
  auto* app = QCoreApplication::instance();
  if (!app || PlatformRedrawsPopups(QGuiApplication::platformName())) return;
  static const QString kName = QStringLiteral("qvPopupRecycler");
  // The named child marks the filter as installed; a second one would drop each window twice.
  if (app->findChild<QObject*>(kName, Qt::FindDirectChildrenOnly)) return;
  auto* recycler = new TPopupRecycler(app);
  recycler->setObjectName(kName);
  app->installEventFilter(recycler);
}

void HandleMouseWheel(QWidget* AControl, Qt::KeyboardModifiers AShift, int AWheelDelta,
                      const QPoint& AMousePos, bool& AHandled) {
  Q_UNUSED(AMousePos);
  const bool horizontal = AShift.testFlag(Qt::ShiftModifier);
  QAbstractSlider* bar = nullptr;
  // A scroll area supplies the bar for the wanted direction, while a slider is used only if its
  // own orientation matches.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(AControl))
    bar = horizontal ? area->horizontalScrollBar() : area->verticalScrollBar();
  else if (auto* slider = qobject_cast<QAbstractSlider*>(AControl);
           slider && (slider->orientation() == Qt::Horizontal) == horizontal)
    bar = slider;
  if (bar) {
    // Only the sign of the delta counts: with three scroll lines, -120 and -240 both give three
    // steps forward.
    const auto action =
        AWheelDelta < 0 ? QAbstractSlider::SliderSingleStepAdd : QAbstractSlider::SliderSingleStepSub;
    for (int i = 0, n = QApplication::wheelScrollLines(); i < n; ++i) bar->triggerAction(action);
    bar->triggerAction(QAbstractSlider::SliderNoAction);
  }
  // Set even when no bar was found or it already stands at its end.
  AHandled = true;
}

// ---------------------------------------------------------------------------
// Tab strips and tab widgets

void GoToNextTab(QTabBar* ATabs) {
  const int n = ATabs->count();
  if (n == 0) return;  // nothing to activate (and no modulo by zero)
  // With three tabs, index 2 gives 3 % 3 = 0. No current tab (-1) also gives 0.
  ATabs->setCurrentIndex((ATabs->currentIndex() + 1) % n);
}

namespace {

void VerifyTextCount(const QStringList& ATextArr, int ATabCount) {
  qvExc::Verify(ATextArr.size() == ATabCount,
                QStringLiteral("Length of ATextArr is not equal to Tabs count"));
}

QStringList Translated(QStringList ATexts, const QStringList& AIdTextPairs) {
  TStringList list(ATexts);
  qvStrings::TransStrings(list, AIdTextPairs, true /*AMustMatch*/, true /*ACheckUnused*/);
  QStringList result;
  for (int i = 0; i < list.Count(); ++i) result.append(list[i]);
  return result;
}

}  // namespace

void SetTabCapHint(QTabBar* ATabs, const QStringList& ATextArr, bool ACaption) {
  VerifyTextCount(ATextArr, ATabs->count());
  // One repaint for the whole list.
  const bool updates = ATabs->updatesEnabled();
  ATabs->setUpdatesEnabled(false);
  for (int i = 0; i < ATabs->count(); ++i) {
    if (ACaption)
      ATabs->setTabText(i, ATextArr[i]);
    else
      ATabs->setTabToolTip(i, ATextArr[i]);
  }
  ATabs->setUpdatesEnabled(updates);
}

void SetTabCapHint(QTabWidget* APages, const QStringList& ATextArr, bool ACaption) {
  VerifyTextCount(ATextArr, APages->count());
  for (int i = 0; i < APages->count(); ++i) {
    if (ACaption)
      APages->setTabText(i, ATextArr[i]);
    else
      APages->setTabToolTip(i, ATextArr[i]);
  }
}

void TransTabCapHint(QTabBar* ATabs, const QStringList& AIdTextPairs, bool ACaption) {
  QStringList texts;
  // All texts are gathered first, because the translation needs the whole list: taken tab by tab,
  // the pairs meant for the other tabs would count as unused.
  for (int i = 0; i < ATabs->count(); ++i) texts.append(ACaption ? ATabs->tabText(i) : ATabs->tabToolTip(i));
  SetTabCapHint(ATabs, Translated(texts, AIdTextPairs), ACaption);
}

void TransTabCapHint(QTabWidget* APages, const QStringList& AIdTextPairs, bool ACaption) {
  QStringList texts;
  for (int i = 0; i < APages->count(); ++i)
    texts.append(ACaption ? APages->tabText(i) : APages->tabToolTip(i));
  SetTabCapHint(APages, Translated(texts, AIdTextPairs), ACaption);
}

int RealTabHeight(const QTabWidget* APages) {
  const QTabBar* bar = APages->tabBar();
  // A fixed height shows as equal, non-zero limits: setFixedHeight(28) gives 28, while a minimum
  // of 28 alone still gives 20.
  const bool fixed = bar->minimumHeight() > 0 && bar->minimumHeight() == bar->maximumHeight();
  return fixed ? bar->maximumHeight() : 20;
}

void HideAllTabs(QTabWidget* APages) {
  const int current = APages->currentIndex();
  APages->tabBar()->hide();
  APages->setCurrentIndex(current);
  // This outlasts the hiding: a bar shown again later takes no focus until its policy is changed.
  APages->tabBar()->setFocusPolicy(Qt::NoFocus);
}

void SetColor2(QTabWidget* APages, const QColor& AColor) {
  QPalette p = APages->palette();
  p.setColor(QPalette::Window, AColor);
  APages->setPalette(p);
  // Without it a child widget does not fill its background with the palette's Window colour.
  APages->setAutoFillBackground(true);
}

}  // namespace qvVCLUtils
