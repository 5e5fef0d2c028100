/*
 * Packs a QColor into the stored colour value, with clNone for nothing to draw, and leaves the way
 * back to qvKenLabel.
 */
#include "tlColorCodec.h"

namespace tlColorCodec {

TColor FromQColor(const QColor& AColor) {
  if (!AColor.isValid() || AColor.alpha() == 0) return clNone;
  // Red takes the lowest byte: pure red gives 0x0000FF, pure blue 0xFF0000. Partial transparency
  // is lost.
  const QColor rgb = AColor.toRgb();
  return static_cast<TColor>(rgb.red()) | (static_cast<TColor>(rgb.green()) << 8) |
         (static_cast<TColor>(rgb.blue()) << 16);
}

QColor ToQColor(TColor AColor, const QPalette* APalette) { return qvKenLabel::ToQColor(AColor, APalette); }

}  // namespace tlColorCodec
