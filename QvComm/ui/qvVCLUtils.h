// Small operations on objects, widgets, tab strips, tab widgets and menus that the
// forms of every subsystem share: names for logs, unique object names for widgets
// created at run time, focus handling, update suspension around bulk changes, the red
// flash of invalid input, tab captions and hints from arrays or translation pairs,
// wheel scrolling, and an enumerator over a container's child widgets.
// Tab strips are QTabBar (TqvTabBar among them); page controls are QTabWidget.
// Main thread only, like the widgets they work on; SetUniqueName's counter may be
// used from any thread.
#pragma once

#include <QColor>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <functional>

#include "base/qvResGuard.h"

class QMenu;
class QMetaObject;
class QObject;
class QTabBar;
class QTabWidget;
class QWidget;

/// Enumerates the direct child widgets of a container that are of one class or a
/// descendant of it, in the container's child order:
///   TControlEnumerator e; e.Initialize(panel, &QLabel::staticMetaObject);
///   while (e.MoveNext()) use(e.Current());
struct TControlEnumerator {
  int Index = -1;
  const QMetaObject* ClassFilter = nullptr;
  QWidget* Container = nullptr;

  void Initialize(QWidget* AContainer, const QMetaObject* AClass);
  /// Advances to the next child of the class; false when there is none (at once
  /// without a class filter or a container).
  bool MoveNext();
  /// The child at Index (null before the first MoveNext or after the last).
  QWidget* Current() const;
};

namespace qvVCLUtils {

// Objects.
/// The object's class name, "." and the method name ("nil" for no object).
QString FullMN(const QObject* AObject, const QString& AMethodName);
/// Hands AObject to AGuard, which deletes it when it ends.
template <class T>
void GuardMe(T* AObject, TqvGuard& AGuard) {
  AGuard.GuardObj(AObject);
}
/// The same, and AObject back through AResult.
template <class T>
void GuardBy(T* AObject, TqvGuard& AGuard, T*& AResult) {
  AResult = AGuard.GuardObj(AObject);
}
inline bool IsNil(const void* AObject) { return AObject == nullptr; }
inline bool IsNotNil(const void* AObject) { return AObject != nullptr; }
template <class T>
void* AsPtr(T* AObject) {
  return const_cast<void*>(static_cast<const void*>(AObject));
}
/// True while the object is being destroyed: from the start of the destructor of the
/// program's base class it derives from (modules, forms, frames), and through every
/// destructor of an object freed by a deferred delete or a scope guard
/// (qvTypes::MarkDestroying).
bool IsDestroying(const QObject* AComponent);
/// Names the object with its class name without the first letter, "_" and the next
/// value of a process-wide counter (the first object named in a process gets 1).
void SetUniqueName(QObject* AControl);

// Widgets and focus.
/// True when AControl is the parent, grandparent or further ancestor of AChild (not
/// AChild itself).
bool IsAscendantOf(const QWidget* AControl, const QWidget* AChild);
/// The width in pixels of the widget's text (its "text" property, else its window
/// title) in the widget's font.
int CaptionWidth(const QWidget* AControl);
/// Places the widgets in a row: from the second on, each one's left is the previous
/// one's left + its width + ASpacing; the first stays.
void Seriate(const QList<QWidget*>& AControls, int ASpacing);
/// Optionally plays the warning sound, then shows the edit's background red, its own
/// colour, red again, 200 ms each with pending events processed, and restores it.
void FlashBackground(QWidget* AEdit, bool ABeep);
/// The same flash for a widget that paints its own background: AShowRed(true) shows it
/// red, AShowRed(false) its own colour; it ends with its own colour. AControl is
/// repainted after each change.
void FlashBackground(QWidget* AControl, const std::function<void(bool ARed)>& AShowRed, bool ABeep);
/// How FlashBackground waits between colours (default: TCU::Delay); tests replace it.
/// Null restores the default; returns the previous one.
using TDelayProc = std::function<void(int AMilliseconds)>;
TDelayProc SetDelayProc(TDelayProc AProc);
/// Focuses the widget when it can take the focus; whether it has the focus afterwards.
bool TrySetFocus(QWidget* AControl);
/// True at once when the focus lies inside AContainer; otherwise focuses the first
/// widget of AContainer's tab order that takes the focus by tab, processes pending
/// events and returns whether the focus now lies inside AContainer.
bool SetChildFocus(QWidget* AContainer);
/// True when a widget has the focus and it is AControl or lies inside it.
bool ContainFocus(const QWidget* AControl);
/// Whether Enter belongs to the widget itself (multi-line editors, buttons), so an
/// Enter-as-Tab rule leaves it alone.
bool TakesEnterItself(const QWidget* AWidget);
/// Focuses the control after AFrom in the tab order that lies inside AContainer and takes
/// the focus by tab (wrapping), within AContainer's window; nothing when there is none.
void FocusNextInside(QWidget* AFrom, const QWidget* AContainer);
/// ALock true suspends the widget's updates; false resumes them and repaints it with
/// all its children.
void LockWndRedraw(QWidget* AControl, bool ALock);
/// Opens the menu at the mouse position.
void PopupFromCursorPos(QMenu* AMenu);
/// Whether the platform plugin APlatform draws a popup shown again (a menu, a drop-down
/// list, a completer's list): Qt gives a popup a new platform window each time it
/// shows, and the framebuffer plugins ("vnc", "linuxfb") draw only the first one, so a
/// popup shown a second time is there (it takes the next click) but never drawn.
bool PlatformRedrawsPopups(const QString& APlatform);
/// Where the platform does not redraw popups, makes every popup of the application
/// start afresh once it has hidden (its window and its backing store made again at the
/// next show), so that each showing is drawn. Once per application; nothing elsewhere.
void KeepPopupsDrawn();
/// Turns a wheel turn into scroll steps for AControl (a scroll area or a slider):
/// horizontal with Shift held, else vertical; one line down (right) for a negative
/// delta, up (left) otherwise, as many times as QApplication::wheelScrollLines(),
/// followed by one end-of-scroll action (QAbstractSlider::SliderNoAction, which moves
/// nothing). Sets AHandled.
void HandleMouseWheel(QWidget* AControl, Qt::KeyboardModifiers AShift, int AWheelDelta,
                      const QPoint& AMousePos, bool& AHandled);

// Tab strips and tab widgets.
/// Activates the tab after the current one, wrapping from the last to the first; a
/// strip without tabs is left alone.
void GoToNextTab(QTabBar* ATabs);
/// One text per tab (EVerifyException "Length of ATextArr is not equal to Tabs count"
/// otherwise, before any tab changes): tab i gets text i as caption (ACaption) or hint.
void SetTabCapHint(QTabBar* ATabs, const QStringList& ATextArr, bool ACaption);
void SetTabCapHint(QTabWidget* APages, const QStringList& ATextArr, bool ACaption);
/// Translates the current captions (or hints) with qvStrings::TransStrings (every text
/// must match a pair and every pair be used) and applies them.
void TransTabCapHint(QTabBar* ATabs, const QStringList& AIdTextPairs, bool ACaption);
void TransTabCapHint(QTabWidget* APages, const QStringList& AIdTextPairs, bool ACaption);
/// The tab height set on the tab widget's bar (a fixed height), 20 when automatic.
int RealTabHeight(const QTabWidget* APages);
/// Hides the tab bar so that pages are switched by code only: the current page stays
/// and the bar takes no focus.
void HideAllTabs(QTabWidget* APages);
/// Sets the tab widget's background colour.
void SetColor2(QTabWidget* APages, const QColor& AColor);

}  // namespace qvVCLUtils
