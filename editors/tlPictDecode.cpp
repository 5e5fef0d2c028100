#include "tlPictDecode.h"

#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "system/qvCommUtils.h"

#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace tlPictDecode {

namespace {

// Raises the decoders' allocation limit for one read, never lowers it, and gives the
// old one back.
class TLimitFor {
 public:
  explicit TLimitFor(std::int64_t ABytes) : FOld(QImageReader::allocationLimit()) {
    const std::int64_t mib = (ABytes >> 20) + 1;
    if (FOld != 0 && mib > FOld) QImageReader::setAllocationLimit(int(std::min<std::int64_t>(mib, INT32_MAX)));
  }
  ~TLimitFor() { QImageReader::setAllocationLimit(FOld); }
  TLimitFor(const TLimitFor&) = delete;
  TLimitFor& operator=(const TLimitFor&) = delete;

 private:
  int FOld;
};

}  // namespace

std::int64_t DecodedBytes(QSize ASize) {
  if (ASize.width() <= 0 || ASize.height() <= 0) return 0;
  return std::int64_t(ASize.width()) * ASize.height() * 4;
}

QSize HeaderSize(const QString& AFile) {
  QImageReader reader(AFile);
  reader.setDecideFormatFromContent(true);
  const QSize size = reader.size();
  return size.width() > 0 && size.height() > 0 ? size : QSize();
}

QSize BoundedSize(QSize ANatural, QSize ATarget, std::int64_t AMaxBytes) {
  if (ANatural.width() <= 0 || ANatural.height() <= 0) return QSize();
  QSize size = ATarget.width() > 0 && ATarget.height() > 0 ? ATarget : ANatural;
  if (size.width() > ANatural.width() || size.height() > ANatural.height())
    size = size.boundedTo(ANatural).expandedTo(QSize(1, 1));
  const std::int64_t bytes = DecodedBytes(size);
  if (AMaxBytes > 0 && bytes > AMaxBytes) {
    const double f = std::sqrt(double(AMaxBytes) / double(bytes));
    size = QSize(std::max(1, int(std::floor(size.width() * f))), std::max(1, int(std::floor(size.height() * f))));
    // A side kept at 1 pixel leaves the other to fit the bound alone.
    if (DecodedBytes(size) > AMaxBytes) {
      if (size.height() == 1) size.setWidth(std::max<std::int64_t>(1, AMaxBytes / 4));
      else size.setHeight(std::max<std::int64_t>(1, AMaxBytes / 4));
    }
  }
  return size;
}

bool Decode(const QString& AFile, QSize ASize, std::int64_t AMaxBytes, QImage& AOut, QString& AError) {
  AOut = QImage();
  QImageReader reader(AFile);
  reader.setDecideFormatFromContent(true);
  const QSize natural = reader.size();
  const bool known = natural.width() > 0 && natural.height() > 0;
  QSize size;
  if (known) {
    size = BoundedSize(natural, ASize.isValid() ? ASize : natural, AMaxBytes);
    if (size != natural) reader.setScaledSize(size);
  }
  // A decoder that reads at the asked size allocates only that; one that cannot holds
  // the whole picture first (Qt scales after it), which must fit the bound too.
  const bool scalesWhileReading = reader.supportsOption(QImageIOHandler::ScaledSize);
  const std::int64_t needed = known ? DecodedBytes(scalesWhileReading ? size : natural) : 0;
  if (needed > AMaxBytes && AMaxBytes > 0) {
    AError = Format(qvMls::UIText(STR_IMG_TooLarge),
                    {QStringLiteral("%1 x %2").arg(natural.width()).arg(natural.height()), TCU::GetSizeDesc(AMaxBytes)});
    return false;
  }
  bool ok;
  {
    TLimitFor limit(needed);
    ok = reader.read(&AOut);
  }
  if (!ok || AOut.isNull()) {
    AError = reader.errorString();
    AOut = QImage();
    return false;
  }
  return true;
}

}  // namespace tlPictDecode
