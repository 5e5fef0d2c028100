/*
 * Turns typed values, raw addresses, objects and byte buffers into TVariant values, and swaps a
 * blank value for a default. Most of the work goes to TVariant's own factories; what is decided
 * here is which factory fits each type tag and which input is refused. No state is kept between
 * calls. Input with no variant form raises an exception rather than giving an Empty variant.
 */
#include "values/qvVarHelper.h"

#include "base/qvExc.h"

#include <climits>

TVariant TVH::IfNullEmptyBlank(const TVariant& AValue, const TVariant& ADefault) {
  if (AValue.IsNullOrEmpty()) return ADefault;
  // Arrays and references have no text; they are never blank.
  if (AValue.IsArray() || AValue.VarType() == varUnknown || AValue.VarType() == varObject ||
      AValue.VarType() == varPointer)
    return AValue;
  const QString text = AValue.AsString();
  // One code unit above the space is enough to return AValue whole, with its blanks untrimmed: "
  // x" comes back as " x", while a tab and two spaces give ADefault. A no-break space (U+00A0)
  // counts as text.
  for (const QChar c : text)
    if (c.unicode() > u' ') return AValue;
  return ADefault;
}

TVariant TVH::FrPointer(const void* APointer) {
  return TVariant::Pointer(APointer);
}

TVariant TVH::FrObject(QObject* AObject) {
  return TVariant::Object(AObject);
}

TVariant TVH::FrVarRec(const TVarRec& AValue) {
  switch (AValue.VType) {
    case TVarRec::vtInteger: return TVariant(static_cast<std::int32_t>(AValue.VInt));
    case TVarRec::vtBoolean: return TVariant(AValue.VInt != 0);
    case TVarRec::vtChar:
    case TVarRec::vtWideChar: return TVariant(qvVarRecHelper::AsChar(AValue));
    case TVarRec::vtExtended: return TVariant(AValue.VFloat);
    case TVarRec::vtString: return TVariant(QString::fromUtf8(AValue.VAnsi));
    case TVarRec::vtPointer: return FrPointer(AValue.VPointer);
    case TVarRec::vtObject: return FrObject(AValue.VObject);
    case TVarRec::vtPChar:
    case TVarRec::vtAnsiString: return TVariant::Ansi(QString::fromUtf8(AValue.VAnsi));
    case TVarRec::vtPWideChar:
    case TVarRec::vtWideString: return TVariant::Ole(AValue.VText);
    case TVarRec::vtCurrency: return TVariant::Currency(AValue.VInt);
    // A null variant pointer gives an Empty variant instead of being dereferenced.
    case TVarRec::vtVariant: return AValue.VVariant ? *AValue.VVariant : TVariant();
    case TVarRec::vtInterface:
      // An interface given only by its address stays an unowned typed reference.
      return AValue.VIntf ? TVariant(AValue.VIntf) : FrPointer(AValue.VPointer);
    case TVarRec::vtInt64: return TVariant(static_cast<std::int64_t>(AValue.VInt));
    case TVarRec::vtUnicodeString: return TVariant(AValue.VText);
    default:
      qvExc::RaiseExc(QStringLiteral("TVH.FrVarRec: a TVarRec of type %d cannot be converted to a Variant"),
                      {static_cast<int>(AValue.VType)});
  }
}

TVariant TVH::FrBuffer(const void* AData, qsizetype ASize) {
  // Checked before the QByteArray is built, since that constructor takes a negative size as a
  // request to measure a zero-terminated text. INT_MAX keeps the high bound, ASize - 1, within
  // int. A null address is accepted when ASize is 0.
  if (ASize < 0 || ASize > INT_MAX || (ASize > 0 && AData == nullptr))
    throw EVariantArrayError(QStringLiteral("Error creating variant or safe array"));
  return TVariant::Bytes(QByteArray(static_cast<const char*>(AData), ASize));
}

TVariant TVH::FrBuffer(const QByteArray& AData) {
  return FrBuffer(AData.constData(), AData.size());
}

TVariant TVH::ArrCreate(const std::vector<int>& ABounds, TVarType AVarType) {
  return TVariant::ArrCreate(ABounds, AVarType);
}

TVariant TVH::ArrOf(const std::vector<TVariant>& AValues) {
  return TVariant::ArrOf(AValues);
}

void TVH::ArrReDim(TVariant& AArray, int AHighBound) {
  AArray.ArrReDim(AHighBound);
}
