// TSendInputHelper: a queue of simulated keyboard and mouse entries delivered in one go,
// used to drive the program's own widgets (select-all and copy in the file preview, the
// Enter that makes a tree accept a picked file name).
//
// The entries keep the layout of the input records the design was written for (a 32-bit
// type, then the keyboard or the mouse part, 28 bytes), so the builders answer exactly what
// the design's table says. Flush hands the entries, in batches split by delay entries, to a
// sink. The default sink turns them into synthetic Qt key and mouse events for the widget of
// this program that has the focus (mouse buttons: the widget under the simulated pointer);
// nothing reaches other programs. Tests put their own sink and sleep in.
//
// Caps Lock needs no wrapping here: a synthetic key event carries its own text, so the
// lock's state cannot change the case of what is typed, and Flush leaves the lock alone.
//
// Main thread only; a queue belongs to its creator.
#pragma once

#include <QFlags>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>

/// The modifier keys of a shortcut.
enum TSIHShift : std::uint8_t { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssWin = 8 };
Q_DECLARE_FLAGS(TSIHShiftState, TSIHShift)
Q_DECLARE_OPERATORS_FOR_FLAGS(TSIHShiftState)

/// Virtual-key codes of the design's keyboard (any other code is passed as a number).
enum TVirtualKey : std::uint16_t {
  vkLButton = 1, vkRButton = 2, vkMButton = 4, vkBack = 8, vkTab = 9, vkReturn = 13, vkShift = 16,
  vkControl = 17, vkMenu = 18, vkCapital = 20, vkEscape = 27, vkSpace = 32, vkLWin = 91
};

enum class TMouseButton : std::uint8_t { mbLeft, mbRight, mbMiddle };

/// The keyboard part of an entry.
struct TKeybdInput {
  std::uint16_t wVk;
  std::uint16_t wScan;
  std::uint32_t dwFlags;
  std::uint32_t time;  // of a delay entry: the pause in milliseconds
  std::uint32_t dwExtraInfo;
};

/// The mouse part of an entry.
struct TMouseInput {
  std::int32_t dx;
  std::int32_t dy;
  std::uint32_t mouseData;
  std::uint32_t dwFlags;
  std::uint32_t time;
  std::uint32_t dwExtraInfo;
};

/// One entry: a mouse (0), keyboard (1) or delay (3) record.
struct TInput {
  std::uint32_t type = 0;
  union {
    TMouseInput mi{};
    TKeybdInput ki;
  };
  bool operator==(const TInput& AOther) const;
};
static_assert(sizeof(TInput) == 28, "an entry keeps the 28-byte layout of the design");

using TInputArray = QList<TInput>;

namespace qvSendInput {
constexpr std::uint32_t INPUT_MOUSE = 0;
constexpr std::uint32_t INPUT_KEYBOARD = 1;
constexpr std::uint32_t INPUT_DELAY = 3;  // the program's own; never delivered
constexpr std::uint32_t KEYEVENTF_KEYUP = 2;
constexpr std::uint32_t KEYEVENTF_UNICODE = 4;
constexpr std::uint32_t MOUSEEVENTF_MOVE = 0x0001;
constexpr std::uint32_t MOUSEEVENTF_LEFTDOWN = 0x0002;
constexpr std::uint32_t MOUSEEVENTF_LEFTUP = 0x0004;
constexpr std::uint32_t MOUSEEVENTF_RIGHTDOWN = 0x0008;
constexpr std::uint32_t MOUSEEVENTF_RIGHTUP = 0x0010;
constexpr std::uint32_t MOUSEEVENTF_MIDDLEDOWN = 0x0020;
constexpr std::uint32_t MOUSEEVENTF_MIDDLEUP = 0x0040;
constexpr std::uint32_t MOUSEEVENTF_VIRTUALDESK = 0x4000;
constexpr std::uint32_t MOUSEEVENTF_ABSOLUTE = 0x8000;

/// A point as an absolute move's coordinates: each measured from AReference's top-left and
/// normalised to round(65535 / extent * coordinate); 0 where AReference is empty.
QPoint NormalizeAbsolute(QPoint APoint, const QRect& AReference);
/// The point in AReference that an absolute move's coordinates stand for.
QPoint DenormalizeAbsolute(QPoint ANormalized, const QRect& AReference);
}  // namespace qvSendInput

class TSendInputHelper {
 public:
  // Builders: each answers a new array; with neither press nor release asked, an empty one.
  static TInputArray GetKeyboardInput(std::uint16_t AVirtualKey, std::uint16_t AScanCode, std::uint32_t ATime,
                                      std::uint32_t AFlags);
  /// Key down (flags 0) and/or key up (flags 2).
  static TInputArray GetVirtualKey(std::uint16_t AVirtualKey, bool APress, bool ARelease);
  /// Virtual key 0, the character as scan code, flags 4 down and 6 up.
  static TInputArray GetUnicodeChar(QChar AChar, bool APress, bool ARelease);
  /// Characters 1 to 126 through the US keyboard layout (with the modifiers the layout
  /// needs, e.g. Shift for upper case), others as Unicode characters.
  static TInputArray GetChar(QChar AChar, bool APress, bool ARelease);
  /// The modifiers in the order Ctrl, Alt, Win, Shift, each down and/or up.
  static TInputArray GetShift(TSIHShiftState AShift, bool APress, bool ARelease);
  /// Modifiers down, the character down and up, modifiers up.
  static TInputArray GetShortCut(TSIHShiftState AShift, QChar AChar);
  /// Modifiers down, the key down and up, modifiers up.
  static TInputArray GetShortCut(TSIHShiftState AShift, TVirtualKey AKey);
  /// Every character down and up in turn; then Enter down and up when asked for and the
  /// text gave any entries.
  static TInputArray GetText(const QString& AText, bool AAppendReturn);
  static TInputArray GetMouseInput(std::int32_t AX, std::int32_t AY, std::uint32_t ATime, std::uint32_t AFlags,
                                   std::uint32_t AMouseData);
  /// Button down and/or up at 0,0.
  static TInputArray GetMouseClick(TMouseButton AButton, bool APress, bool ARelease);
  /// One move entry (flags 1).
  static TInputArray GetRelativeMouseMove(int ADX, int ADY);
  /// One absolute move to the point AX, AY normalised over the virtual desktop (flags
  /// 0xC001) or the primary screen (flags 0x8001); see NormalizeAbsolute.
  static TInputArray GetAbsoluteMouseMove(int AX, int AY, bool ADesktopCoordinates);
  /// The arrays joined in order.
  static TInputArray MergeInputs(std::initializer_list<TInputArray> AInputs);

  // The queue: each Add appends what the matching builder answers.
  void AddKeyboardInput(std::uint16_t AVirtualKey, std::uint16_t AScanCode, std::uint32_t ATime,
                        std::uint32_t AFlags);
  void AddVirtualKey(std::uint16_t AVirtualKey, bool APress = true, bool ARelease = true);
  void AddChar(QChar AChar, bool APress = true, bool ARelease = true);
  void AddShift(TSIHShiftState AShift, bool APress, bool ARelease);
  void AddShortCut(TSIHShiftState AShift, QChar AChar);
  void AddShortCut(TSIHShiftState AShift, TVirtualKey AKey);
  void AddText(const QString& AText, bool AAppendReturn);
  void AddMouseClick(TMouseButton AButton, bool APress = true, bool ARelease = true);
  void AddRelativeMouseMove(int ADX, int ADY);
  void AddAbsoluteMouseMove(int AX, int AY, bool ADesktopCoordinates);
  /// A pause of AMilliseconds between the entries before and after it.
  void AddDelay(std::uint32_t AMilliseconds);
  /// A copy of the queue.
  TInputArray GetInputArray() const { return FInputs; }
  /// Delivers the queue in batches (a delay entry ends a batch and pauses) and empties it;
  /// an empty queue does nothing. The queue is emptied also when delivery fails, and then
  /// every modifier key the delivered entries pressed is released before the failure
  /// goes on.
  void Flush();

  /// Whether the key is down now, as the platform tells (modifier keys and mouse buttons;
  /// false for others). Under a platform that cannot be asked (offscreen), Qt answers
  /// with the modifiers of the last key press it saw, synthetic ones included.
  static bool IsVirtualKeyPressed(std::uint16_t AVirtualKey);
  /// A temporary queue with the character, flushed.
  static void SendChar(QChar AChar, bool APress = true, bool ARelease = true);
  /// A temporary queue with the shortcut, flushed.
  static void SendShortCut(TSIHShiftState AShift, QChar AChar);

  // Seams. Null restores the default; each returns the previous one.
  /// Receives each batch (default: DeliverToFocus).
  using TSink = std::function<void(const TInputArray& ABatch)>;
  static TSink SetSink(TSink ASink);
  /// Pauses for a delay entry (default: TCU::Delay).
  using TSleep = std::function<void(int AMilliseconds)>;
  static TSleep SetSleep(TSleep ASleep);
  /// The default sink: synthetic Qt events for this program's focused widget.
  static void DeliverToFocus(const TInputArray& ABatch);

 private:
  TInputArray FInputs;
};
