#include "base/qvTypes.h"

#include "base/qvExc.h"

#include <QObject>
#include <QVariant>

#include <cmath>

namespace qvTypes {

namespace {

constexpr int kGuidLen = 38;

int hexValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

}  // namespace

bool TryCreate(const QString& AGuidStr, TGuid& AGuid) {
  // Strict form only: braces, dashes at fixed places, 32 hexadecimal digits.
  if (AGuidStr.size() != kGuidLen || AGuidStr.front() != u'{' || AGuidStr.back() != u'}')
    return false;
  std::uint8_t bytes[16];
  int nibbles = 0;
  for (int i = 1; i < kGuidLen - 1; ++i) {
    const QChar c = AGuidStr[i];
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (c != u'-') return false;
      continue;
    }
    const int v = hexValue(c);
    if (v < 0) return false;
    if (nibbles % 2 == 0)
      bytes[nibbles / 2] = static_cast<std::uint8_t>(v << 4);
    else
      bytes[nibbles / 2] |= static_cast<std::uint8_t>(v);
    ++nibbles;
  }
  // The text is written big-endian field by field, as QUuid::fromRfc4122 expects.
  AGuid = QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(bytes), 16));
  return true;
}

TGuid Create(const QString& AGuidStr) {
  TGuid g;
  if (!TryCreate(AGuidStr, g))
    throw EConvertError(QStringLiteral("'%1' is not a valid GUID value").arg(AGuidStr));
  return g;
}

TGuid NewGuid() {
  return QUuid::createUuid();
}

TGuidStr ToString(const TGuid& AGuid) {
  return AGuid.toString(QUuid::WithBraces).toUpper();
}

bool IsEmpty(const QString& AGuidStr) {
  return AGuidStr.isEmpty() || AGuidStr == QLatin1String("{00000000-0000-0000-0000-000000000000}");
}

QString EnumName(TFitMode AFitMode) {
  switch (AFitMode) {
    case TFitMode::zmFitWindow: return QStringLiteral("zmFitWindow");
    case TFitMode::zmFitImage: return QStringLiteral("zmFitImage");
    case TFitMode::zmFitWidth: return QStringLiteral("zmFitWidth");
    case TFitMode::zmFitHeight: return QStringLiteral("zmFitHeight");
  }
  return qvExc::RaiseUnhandledT<QString>("TFitMode=%d", {static_cast<int>(AFitMode)});
}

namespace {
// A function, not a global: callers may run during static initialisation.
QDate oleEpoch() { return QDate(1899, 12, 30); }
constexpr double kMsPerDay = 86400000.0;
}  // namespace

TDateTime FromQDateTime(const QDateTime& AValue) {
  const qint64 days = oleEpoch().daysTo(AValue.date());
  const double frac = AValue.time().msecsSinceStartOfDay() / kMsPerDay;
  // Before the epoch the fraction still counts forward from midnight: -1.25 is 29 Dec, 06:00.
  return days >= 0 ? days + frac : days - frac;
}

QDateTime ToQDateTime(TDateTime AValue) {
  double whole = std::trunc(AValue);
  double frac = std::fabs(AValue - whole);
  qint64 ms = std::llround(frac * kMsPerDay);
  if (ms >= static_cast<qint64>(kMsPerDay)) {
    ms -= static_cast<qint64>(kMsPerDay);
    whole += AValue < 0 ? -1 : 1;
  }
  return QDateTime(oleEpoch().addDays(static_cast<qint64>(whole)),
                   QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)), Qt::LocalTime);
}

namespace {
// A dynamic property: it lives and dies with the object, and reading it is public API.
constexpr const char* kDestroyingProp = "_qvDestroying";
}  // namespace

void MarkDestroying(QObject* AObject) {
  if (AObject && !IsMarkedDestroying(AObject)) AObject->setProperty(kDestroyingProp, true);
}

bool IsMarkedDestroying(const QObject* AObject) {
  return AObject && AObject->property(kDestroyingProp).toBool();
}

}  // namespace qvTypes
