// The colours the editors store and offer: 32-bit values 0x00BBGGRR (blue, green, red
// from the high byte of the low three down), system colours above 0xFFFFFF (0xFF000000
// plus the system colour's number) and clNone (0x1FFFFFFF) for no colour. Every editor
// turns them into QColor and back only through here. Any thread.
#pragma once

#include "ui/qvKenLabel.h"

#include <QColor>

class QPalette;

namespace tlColorCodec {

/// The window-text system colour ("automatic" text colour).
inline constexpr TColor clWindowText = 0xFF000008;

/// The stored value of a colour; an invalid or fully transparent colour is clNone.
TColor FromQColor(const QColor& AColor);
/// The colour to draw: system colours from APalette (the application's when null),
/// clNone transparent.
QColor ToQColor(TColor AColor, const QPalette* APalette = nullptr);
inline bool IsNone(TColor AColor) { return AColor == clNone; }

}  // namespace tlColorCodec
