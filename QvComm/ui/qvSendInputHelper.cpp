/*
 * Builds arrays of synthetic keyboard and mouse entries from characters, keys, shortcuts and
 * pointer moves, queues them in a helper and plays them on Flush. Flush cuts the queue at its
 * delay entries, hands each run to the sink and pauses in between. Without a sink of the caller's,
 * the entries become Qt events for the focused widget or the widget under a simulated pointer. The
 * sink, the sleep function and the simulated modifiers, buttons and pointer position are shared by
 * all helpers of the process and outlast a flush.
 */
#include "ui/qvSendInputHelper.h"

#include "system/qvCommUtils.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QWidget>

#include <cmath>
#include <cstring>

using namespace qvSendInput;

// Maps a position within the rectangle to the 0 to 65535 scale of absolute mouse entries: in a
// width of 1920 starting at 0, x = 480 gives 16383.75, rounded to 16384.
QPoint qvSendInput::NormalizeAbsolute(QPoint APoint, const QRect& AReference) {
  auto normalize = [](int ACoord, int AOrigin, int AExtent) {
    // An empty rectangle, as when there is no screen, gives 0 instead of a division by zero.
    return AExtent <= 0 ? 0 : int(std::lround(65535.0 / AExtent * (double(ACoord) - AOrigin)));
  };
  return {normalize(APoint.x(), AReference.left(), AReference.width()),
          normalize(APoint.y(), AReference.top(), AReference.height())};
}

// The way back: 16384 in a width of 1920 gives 480.007 and so 480 again. Both directions need the
// same rectangle, or the pointer lands elsewhere.
QPoint qvSendInput::DenormalizeAbsolute(QPoint ANormalized, const QRect& AReference) {
  return AReference.topLeft() + QPoint(int(std::lround(double(ANormalized.x()) * AReference.width() / 65535.0)),
                                       int(std::lround(double(ANormalized.y()) * AReference.height() / 65535.0)));
}

bool TInput::operator==(const TInput& AOther) const {
  // The bytes of mi are compared whatever the type, not field by field.
  return type == AOther.type && std::memcmp(&mi, &AOther.mi, sizeof(mi)) == 0;
}

namespace {

// These lie above the low byte, so a modifier and a virtual key fit into one number.
constexpr std::uint16_t kShiftBit = 0x100, kCtrlBit = 0x200, kAltBit = 0x400;

/// The US layout's printable keys: the character, its key, whether Shift makes it.
struct TUsKey {
  char16_t Char;
  std::uint16_t Vk;
  bool Shift;
};
// Read in both directions: UsKeyScan looks for the character, QtKeyOf for the key together with
// Shift. Letters and unshifted digits are missing because both compute them.
constexpr TUsKey kUsSymbols[] = {
    {u' ', 0x20, false}, {u')', 0x30, true},  {u'!', 0x31, true},  {u'@', 0x32, true},  {u'#', 0x33, true},
    {u'$', 0x34, true},  {u'%', 0x35, true},  {u'^', 0x36, true},  {u'&', 0x37, true},  {u'*', 0x38, true},
    {u'(', 0x39, true},  {u';', 0xBA, false}, {u':', 0xBA, true},  {u'=', 0xBB, false}, {u'+', 0xBB, true},
    {u',', 0xBC, false}, {u'<', 0xBC, true},  {u'-', 0xBD, false}, {u'_', 0xBD, true},  {u'.', 0xBE, false},
    {u'>', 0xBE, true},  {u'/', 0xBF, false}, {u'?', 0xBF, true},  {u'`', 0xC0, false}, {u'~', 0xC0, true},
    {u'[', 0xDB, false}, {u'{', 0xDB, true},  {u'\\', 0xDC, false}, {u'|', 0xDC, true}, {u']', 0xDD, false},
    {u'}', 0xDD, true},  {u'\'', 0xDE, false}, {u'"', 0xDE, true}};

/// The US layout's key for a character from 1 to 126: the virtual key in the low byte,
/// the modifiers in the high byte (0x100 Shift, 0x200 Ctrl, 0x400 Alt).
std::uint16_t UsKeyScan(char16_t AChar) {
  // 'a' gives 0x41 and 'A' 0x141; from the table, '!' gives 0x131.
  if (AChar >= u'a' && AChar <= u'z') return std::uint16_t(0x41 + (AChar - u'a'));
  if (AChar >= u'A' && AChar <= u'Z') return std::uint16_t(kShiftBit | (0x41 + (AChar - u'A')));
  if (AChar >= u'0' && AChar <= u'9') return std::uint16_t(0x30 + (AChar - u'0'));
  for (const TUsKey& k : kUsSymbols)
    if (k.Char == AChar) return std::uint16_t((k.Shift ? kShiftBit : 0) | k.Vk);
  // Control characters with a key or combination of their own; these have to be caught before the
  // general rule below, which would turn 13 into Ctrl+M.
  switch (AChar) {
    case 8: return vkBack;
    case 9: return vkTab;
    case 10: return kCtrlBit | vkReturn;
    case 13: return vkReturn;
    case 27: return vkEscape;
    case 28: return kCtrlBit | 0xDC;
    case 29: return kCtrlBit | 0xDD;
    case 30: return kCtrlBit | kShiftBit | 0x36;
    case 31: return kCtrlBit | kShiftBit | 0xBD;
    default: break;
  }
  // 1 to 26 but the ones above: Ctrl and the letter.
  return std::uint16_t(kCtrlBit | (0x40 + AChar));
}

TInput KeyEntry(std::uint16_t AVk, std::uint16_t AScan, std::uint32_t AFlags, std::uint32_t ATime = 0) {
  TInput e;
  e.type = INPUT_KEYBOARD;
  e.ki = TKeybdInput{AVk, AScan, AFlags, ATime, 0};
  return e;
}

TInput MouseEntry(std::int32_t AX, std::int32_t AY, std::uint32_t AFlags, std::uint32_t ATime = 0,
                  std::uint32_t AData = 0) {
  TInput e;
  e.type = INPUT_MOUSE;
  // The data comes before the flags in the structure but after them in this function's parameters.
  e.mi = TMouseInput{AX, AY, AData, AFlags, ATime, 0};
  return e;
}

// The whole desktop or the primary screen alone. GetAbsoluteMouseMove and DeliverMouse both take
// their rectangle from here, which keeps their conversions inverse to each other.
QRect ReferenceRect(bool ADesktop) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  return ADesktop ? screen->virtualGeometry() : screen->geometry();
}

// Empty until SetSink is called; Flush then uses DeliverToFocus.
TSendInputHelper::TSink& Sink() {
  static TSendInputHelper::TSink sink;
  return sink;
}

// Empty until SetSleep is called; Flush then waits with TCU::Delay.
TSendInputHelper::TSleep& Sleep() {
  static TSendInputHelper::TSleep sleep;
  return sleep;
}

// ---- The default sink's state: the modifiers it holds down and its pointer.
struct TSynthState {
  Qt::KeyboardModifiers Mods;
  Qt::MouseButtons Buttons;
  QPoint Pos;
};
TSynthState& Synth() {
  static TSynthState state;
  return state;
}

/// The member of a shortcut's modifier set that a virtual key is (none for other keys).
TSIHShiftState ShiftOf(std::uint16_t AVk) {
  switch (AVk) {
    case vkShift: return ssShift;
    case vkControl: return ssCtrl;
    case vkMenu: return ssAlt;
    case vkLWin: return ssWin;
    default: return {};
  }
}

Qt::KeyboardModifier ModifierOf(std::uint16_t AVk) {
  switch (AVk) {
    case vkShift: return Qt::ShiftModifier;
    case vkControl: return Qt::ControlModifier;
    case vkMenu: return Qt::AltModifier;
    case vkLWin: return Qt::MetaModifier;
    default: return Qt::NoModifier;
  }
}

/// The Qt key and the text of a virtual key with the modifiers held.
void QtKeyOf(std::uint16_t AVk, Qt::KeyboardModifiers AMods, int& AKey, QString& AText) {
  const bool shift = AMods & Qt::ShiftModifier;
  AText.clear();
  AKey = Qt::Key_unknown;
  QChar ch;
  // Shift changes the text of a letter but not its Qt key.
  if (AVk >= 0x41 && AVk <= 0x5A) {
    AKey = Qt::Key_A + (AVk - 0x41);
    ch = QChar(char16_t((shift ? u'A' : u'a') + (AVk - 0x41)));
  } else if (AVk >= 0x30 && AVk <= 0x39 && !shift) {
    AKey = Qt::Key_0 + (AVk - 0x30);
    ch = QChar(char16_t(u'0' + (AVk - 0x30)));
  } else if (AVk >= 0x70 && AVk <= 0x7B) {
    AKey = Qt::Key_F1 + (AVk - 0x70);
  } else {
    for (const TUsKey& k : kUsSymbols)
      if (k.Vk == AVk && k.Shift == shift) {
        ch = QChar(k.Char);
        AKey = k.Char;  // Qt's keys of printable ASCII characters are their codes
        break;
      }
    // Runs after the table search and sets keys the table does not hold; an unlisted key keeps
    // what the search found.
    switch (AVk) {
      case vkBack: AKey = Qt::Key_Backspace; ch = QChar(u'\b'); break;
      case vkTab: AKey = shift ? Qt::Key_Backtab : Qt::Key_Tab; ch = QChar(u'\t'); break;
      case vkReturn: AKey = Qt::Key_Return; ch = QChar(u'\r'); break;
      case vkEscape: AKey = Qt::Key_Escape; ch = QChar(char16_t(27)); break;
      case vkShift: AKey = Qt::Key_Shift; break;
      case vkControl: AKey = Qt::Key_Control; break;
      case vkMenu: AKey = Qt::Key_Alt; break;
      case vkLWin: AKey = Qt::Key_Meta; break;
      case vkCapital: AKey = Qt::Key_CapsLock; break;
      case 0x21: AKey = Qt::Key_PageUp; break;
      case 0x22: AKey = Qt::Key_PageDown; break;
      case 0x23: AKey = Qt::Key_End; break;
      case 0x24: AKey = Qt::Key_Home; break;
      case 0x25: AKey = Qt::Key_Left; break;
      case 0x26: AKey = Qt::Key_Up; break;
      case 0x27: AKey = Qt::Key_Right; break;
      case 0x28: AKey = Qt::Key_Down; break;
      case 0x2D: AKey = Qt::Key_Insert; break;
      case 0x2E: AKey = Qt::Key_Delete; break;
      default: break;
    }
  }
  // With Ctrl, Alt or the Windows key held a key types nothing: it is a shortcut.
  if (!ch.isNull() && !(AMods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) AText = QString(ch);
}

// Turns one entry into a key event for the focused widget. The modifier state is updated before
// the focus is checked, so it stays right even while no widget has the focus.
void DeliverKey(const TKeybdInput& AKey) {
  TSynthState& s = Synth();
  const bool up = AKey.dwFlags & KEYEVENTF_KEYUP;
  int key = Qt::Key_unknown;
  QString text;
  // A character entry carries its code in wScan and no virtual key. The text is the character
  // itself, the key its upper case form, and the held modifiers stay as they are.
  if (AKey.dwFlags & KEYEVENTF_UNICODE) {
    const QChar ch(char16_t(AKey.wScan));
    text = QString(ch);
    key = ch.toUpper().unicode();
  } else {
    const Qt::KeyboardModifier mod = ModifierOf(AKey.wVk);
    // A modifier's own press already counts it held; its release no longer does.
    if (mod != Qt::NoModifier) s.Mods.setFlag(mod, !up);
    QtKeyOf(AKey.wVk, s.Mods, key, text);
  }
  QWidget* target = QApplication::focusWidget();
  if (!target) return;
  QKeyEvent ev(up ? QEvent::KeyRelease : QEvent::KeyPress, key, s.Mods, text);
  // Delivered directly, not posted: the widget has handled the key before the next entry is looked
  // at.
  QCoreApplication::sendEvent(target, &ev);
}

// One entry may both move and press. The move is applied first, so the button events go to the
// widget at the new position.
void DeliverMouse(const TMouseInput& AMouse) {
  TSynthState& s = Synth();
  if (AMouse.dwFlags & MOUSEEVENTF_MOVE) {
    if (AMouse.dwFlags & MOUSEEVENTF_ABSOLUTE) {
      // The entry's own flag tells which rectangle its coordinates were scaled to.
      s.Pos = DenormalizeAbsolute({AMouse.dx, AMouse.dy}, ReferenceRect(AMouse.dwFlags & MOUSEEVENTF_VIRTUALDESK));
    } else {
      s.Pos += QPoint(AMouse.dx, AMouse.dy);
    }
  }
  struct TButtonFlags {
    std::uint32_t Down, Up;
    Qt::MouseButton Button;
  };
  constexpr TButtonFlags buttons[] = {{MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, Qt::LeftButton},
                                      {MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, Qt::RightButton},
                                      {MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP, Qt::MiddleButton}};
  // Looked up once for the whole entry. A handler may delete the widget during an event; the
  // pointer then becomes null and the remaining events are skipped.
  QPointer<QWidget> target = QApplication::widgetAt(s.Pos);
  auto send = [&](QEvent::Type AType, Qt::MouseButton AButton) {
    if (!target) return;
    const QPointF local = target->mapFromGlobal(QPointF(s.Pos));
    QMouseEvent ev(AType, local, QPointF(s.Pos), AButton, s.Buttons, s.Mods);
    QCoreApplication::sendEvent(target, &ev);
  };
  if (AMouse.dwFlags & MOUSEEVENTF_MOVE) send(QEvent::MouseMove, Qt::NoButton);
  for (const TButtonFlags& b : buttons) {
    if (AMouse.dwFlags & b.Down) {
      // The state changes before the event is sent: as Qt has it, a press already lists its button
      // among those held and a release no longer does.
      s.Buttons |= b.Button;
      send(QEvent::MouseButtonPress, b.Button);
    }
    if (AMouse.dwFlags & b.Up) {
      s.Buttons &= ~b.Button;
      send(QEvent::MouseButtonRelease, b.Button);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Builders

TInputArray TSendInputHelper::GetKeyboardInput(std::uint16_t AVirtualKey, std::uint16_t AScanCode,
                                               std::uint32_t ATime, std::uint32_t AFlags) {
  return {KeyEntry(AVirtualKey, AScanCode, AFlags, ATime)};
}

// With both flags the key goes down and up; with neither the result is empty.
TInputArray TSendInputHelper::GetVirtualKey(std::uint16_t AVirtualKey, bool APress, bool ARelease) {
  TInputArray r;
  if (APress) r << KeyEntry(AVirtualKey, 0, 0);
  if (ARelease) r << KeyEntry(AVirtualKey, 0, KEYEVENTF_KEYUP);
  return r;
}

// The character goes in place of the scan code, with no virtual key, so no keyboard layout is
// involved.
TInputArray TSendInputHelper::GetUnicodeChar(QChar AChar, bool APress, bool ARelease) {
  // The extra information of the system's current message has no counterpart: 0.
  TInputArray r;
  if (APress) r << KeyEntry(0, AChar.unicode(), KEYEVENTF_UNICODE);
  if (ARelease) r << KeyEntry(0, AChar.unicode(), KEYEVENTF_UNICODE | KEYEVENTF_KEYUP);
  return r;
}

// Types a character through its US key with the modifiers it needs: 'A' gives Shift down, 0x41
// down, 0x41 up, Shift up.
TInputArray TSendInputHelper::GetChar(QChar AChar, bool APress, bool ARelease) {
  if (!APress && !ARelease) return {};
  const char16_t c = AChar.unicode();
  // Characters without a US key here are sent by their code instead.
  if (c == 0 || c >= 127) return GetUnicodeChar(AChar, APress, ARelease);
  const std::uint16_t scan = UsKeyScan(c);
  TSIHShiftState shift;
  if (scan & kShiftBit) shift |= ssShift;
  if (scan & kCtrlBit) shift |= ssCtrl;
  if (scan & kAltBit) shift |= ssAlt;
  TInputArray r;
  if (APress) r << GetShift(shift, true, false);
  r << GetVirtualKey(scan & 0xFF, APress, ARelease);
  // The modifiers go with the press and are let go right after it, even when the key itself stays
  // down. A call for the release alone therefore gives just the key's release.
  if (APress) r << GetShift(shift, false, true);
  return r;
}

// The order is Ctrl, Alt, Win, Shift for presses and releases alike. With both flags each modifier
// goes down and up before the next; to hold them around a key, call it once for the presses and
// once for the releases.
TInputArray TSendInputHelper::GetShift(TSIHShiftState AShift, bool APress, bool ARelease) {
  TInputArray r;
  if (AShift & ssCtrl) r << GetVirtualKey(vkControl, APress, ARelease);
  if (AShift & ssAlt) r << GetVirtualKey(vkMenu, APress, ARelease);
  if (AShift & ssWin) r << GetVirtualKey(vkLWin, APress, ARelease);
  if (AShift & ssShift) r << GetVirtualKey(vkShift, APress, ARelease);
  return r;
}

// The character brings its own modifiers inside the outer ones: ssCtrl with 'A' presses Ctrl,
// Shift and the key. Pass 'a' for a plain Ctrl+A.
TInputArray TSendInputHelper::GetShortCut(TSIHShiftState AShift, QChar AChar) {
  return MergeInputs({GetShift(AShift, true, false), GetChar(AChar, true, true), GetShift(AShift, false, true)});
}

// Takes the key as given, so no modifiers are added beyond those in AShift.
TInputArray TSendInputHelper::GetShortCut(TSIHShiftState AShift, TVirtualKey AKey) {
  return MergeInputs(
      {GetShift(AShift, true, false), GetVirtualKey(AKey, true, true), GetShift(AShift, false, true)});
}

TInputArray TSendInputHelper::GetText(const QString& AText, bool AAppendReturn) {
  TInputArray r;
  // A carriage return in the text becomes Return, a line feed Ctrl+Return, as UsKeyScan maps them.
  // The two halves of a surrogate pair are sent as separate entries.
  for (QChar c : AText) r << GetChar(c, true, true);
  // An empty text sends nothing, not even the Return.
  if (AAppendReturn && !r.isEmpty()) r << GetVirtualKey(vkReturn, true, true);
  return r;
}

TInputArray TSendInputHelper::GetMouseInput(std::int32_t AX, std::int32_t AY, std::uint32_t ATime,
                                            std::uint32_t AFlags, std::uint32_t AMouseData) {
  return {MouseEntry(AX, AY, AFlags, ATime, AMouseData)};
}

// The entries have no move flag, so the zero coordinates mean nothing and the click happens where
// the pointer is. A button other than right or middle counts as left.
TInputArray TSendInputHelper::GetMouseClick(TMouseButton AButton, bool APress, bool ARelease) {
  std::uint32_t down = MOUSEEVENTF_LEFTDOWN, up = MOUSEEVENTF_LEFTUP;
  if (AButton == TMouseButton::mbRight) {
    down = MOUSEEVENTF_RIGHTDOWN;
    up = MOUSEEVENTF_RIGHTUP;
  } else if (AButton == TMouseButton::mbMiddle) {
    down = MOUSEEVENTF_MIDDLEDOWN;
    up = MOUSEEVENTF_MIDDLEUP;
  }
  TInputArray r;
  if (APress) r << MouseEntry(0, 0, down);
  if (ARelease) r << MouseEntry(0, 0, up);
  return r;
}

TInputArray TSendInputHelper::GetRelativeMouseMove(int ADX, int ADY) {
  return {MouseEntry(ADX, ADY, MOUSEEVENTF_MOVE)};
}

TInputArray TSendInputHelper::GetAbsoluteMouseMove(int AX, int AY, bool ADesktopCoordinates) {
  const QRect ref = ReferenceRect(ADesktopCoordinates);
  // The flag must agree with the rectangle used for the scaling, since the receiver picks its own
  // rectangle by it.
  const std::uint32_t flags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | (ADesktopCoordinates ? MOUSEEVENTF_VIRTUALDESK : 0);
  const QPoint n = NormalizeAbsolute({AX, AY}, ref);
  return {MouseEntry(n.x(), n.y(), flags)};
}

TInputArray TSendInputHelper::MergeInputs(std::initializer_list<TInputArray> AInputs) {
  TInputArray r;
  for (const TInputArray& a : AInputs) r << a;
  return r;
}

// ---------------------------------------------------------------------------
// The queue

void TSendInputHelper::AddKeyboardInput(std::uint16_t AVirtualKey, std::uint16_t AScanCode, std::uint32_t ATime,
                                        std::uint32_t AFlags) {
  FInputs << GetKeyboardInput(AVirtualKey, AScanCode, ATime, AFlags);
}
void TSendInputHelper::AddVirtualKey(std::uint16_t AVirtualKey, bool APress, bool ARelease) {
  FInputs << GetVirtualKey(AVirtualKey, APress, ARelease);
}
void TSendInputHelper::AddChar(QChar AChar, bool APress, bool ARelease) { FInputs << GetChar(AChar, APress, ARelease); }
void TSendInputHelper::AddShift(TSIHShiftState AShift, bool APress, bool ARelease) {
  FInputs << GetShift(AShift, APress, ARelease);
}
void TSendInputHelper::AddShortCut(TSIHShiftState AShift, QChar AChar) { FInputs << GetShortCut(AShift, AChar); }
void TSendInputHelper::AddShortCut(TSIHShiftState AShift, TVirtualKey AKey) { FInputs << GetShortCut(AShift, AKey); }
void TSendInputHelper::AddText(const QString& AText, bool AAppendReturn) { FInputs << GetText(AText, AAppendReturn); }
void TSendInputHelper::AddMouseClick(TMouseButton AButton, bool APress, bool ARelease) {
  FInputs << GetMouseClick(AButton, APress, ARelease);
}
void TSendInputHelper::AddRelativeMouseMove(int ADX, int ADY) { FInputs << GetRelativeMouseMove(ADX, ADY); }
void TSendInputHelper::AddAbsoluteMouseMove(int AX, int AY, bool ADesktopCoordinates) {
  FInputs << GetAbsoluteMouseMove(AX, AY, ADesktopCoordinates);
}

// A marker in the queue, its length kept in the time field. Flush turns it into a pause and does
// not pass it to the sink.
void TSendInputHelper::AddDelay(std::uint32_t AMilliseconds) {
  TInput e;
  e.type = INPUT_DELAY;
  e.ki.time = AMilliseconds;
  FInputs << e;
}

// Plays the queue in order. For a key, a delay of 50 and another key, the sink gets the first, the
// pause follows, then the sink gets the second.
void TSendInputHelper::Flush() {
  if (FInputs.isEmpty()) return;
  // The queue is emptied before anything is delivered: entries added by a handler meanwhile wait
  // for the next flush, and after a failure the rest is not played again.
  const TInputArray inputs = std::exchange(FInputs, {});
  // A copy, so replacing the sink during a pause does not affect this flush.
  const TSink sink = Sink() ? Sink() : TSink(&DeliverToFocus);
  // The modifier keys pressed by the entries handed to the sink. When a delivery or a pause
  // fails, their releases may never arrive, and a modifier left down (the state is the
  // process's) would turn every later synthetic key into a shortcut: each gets a release
  // of its own then. The failure that ends the flush is the one reported.
  TSIHShiftState pressed;
  // Runs on leaving the function unless dismissed at the end. It reads the set at that moment, and
  // it swallows exceptions because one leaving it while another is under way would end the
  // program.
  auto releaseModifiers = qScopeGuard([&] {
    for (const TInput& up : GetShift(pressed, false, true)) {
      try {
        sink({up});
      } catch (...) {
      }
    }
  });
  auto deliver = [&](const TInputArray& ABatch) {
    // Noted before the sink is called, since it may fail after having handled part of the batch.
    // Releases do not take a modifier out of the set again.
    for (const TInput& e : ABatch)
      if (e.type == INPUT_KEYBOARD && !(e.ki.dwFlags & KEYEVENTF_KEYUP)) pressed |= ShiftOf(e.ki.wVk);
    sink(ABatch);
  };
  TInputArray batch;
  for (const TInput& e : inputs) {
    if (e.type != INPUT_DELAY) {
      batch << e;
      continue;
    }
    // What was gathered before the delay has to go out before the pause. Delays in a row find the
    // batch empty and merely add up.
    if (!batch.isEmpty()) deliver(std::exchange(batch, {}));
    if (Sleep())
      Sleep()(int(e.ki.time));
    else
      TCU::Delay(int(e.ki.time));
  }
  if (!batch.isEmpty()) deliver(batch);
  releaseModifiers.dismiss();  // delivered whole: the queue's own releases did their work
}

// Asks Qt for the state, not the simulated one of the default sink. Apart from the three mouse
// buttons, only keys that ModifierOf knows can be reported as pressed.
bool TSendInputHelper::IsVirtualKeyPressed(std::uint16_t AVirtualKey) {
  switch (AVirtualKey) {
    case vkLButton: return QGuiApplication::mouseButtons() & Qt::LeftButton;
    case vkRButton: return QGuiApplication::mouseButtons() & Qt::RightButton;
    case vkMButton: return QGuiApplication::mouseButtons() & Qt::MiddleButton;
    default: break;
  }
  const Qt::KeyboardModifier mod = ModifierOf(AVirtualKey);
  return mod != Qt::NoModifier && (QGuiApplication::queryKeyboardModifiers() & mod);
}

// Uses a helper of its own, so entries waiting in another one are neither sent nor changed.
void TSendInputHelper::SendChar(QChar AChar, bool APress, bool ARelease) {
  TSendInputHelper h;
  h.AddChar(AChar, APress, ARelease);
  h.Flush();
}

void TSendInputHelper::SendShortCut(TSIHShiftState AShift, QChar AChar) {
  TSendInputHelper h;
  h.AddShortCut(AShift, AChar);
  h.Flush();
}

// Returns the previous sink so that the caller can put it back; an empty one restores the default
// delivery.
TSendInputHelper::TSink TSendInputHelper::SetSink(TSink ASink) { return std::exchange(Sink(), std::move(ASink)); }

TSendInputHelper::TSleep TSendInputHelper::SetSleep(TSleep ASleep) {
  return std::exchange(Sleep(), std::move(ASleep));
}

// The sink used when none is set. It handles the entries one by one, each seeing the modifiers and
// pointer position left by those before it; entries of other types are passed over.
void TSendInputHelper::DeliverToFocus(const TInputArray& ABatch) {
  for (const TInput& e : ABatch) {
    if (e.type == INPUT_KEYBOARD)
      DeliverKey(e.ki);
    else if (e.type == INPUT_MOUSE)
      DeliverMouse(e.mi);
  }
}
