/*
 * Reads a typed value back strictly: each reader accepts a fixed set of type codes, converts
 * nothing between kinds, and hands any other code to one shared routine that raises EConvertError.
 */
#include "base/qvVarRecHelper.h"

#include "base/qvExc.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "base/qvVariant.h"

// Holds its own constant copy of v, which copies of this TVarRec then share.
TVarRec::TVarRec(const TVariant& v) : VType(vtVariant), VVariant(std::make_shared<const TVariant>(v)) {}

namespace qvVarRecHelper {

namespace {

// Never returns, which is why the default branches below need no return value.
[[noreturn]] void cantConvert(const TVarRec& AValue, const char* ATarget) {
  throw EConvertError(Format(qvMls::UIText(STR_CantConvertVType),
                             {static_cast<int>(AValue.VType), QString::fromLatin1(ATarget)}));
}

}  // namespace

bool AsBoolean(const TVarRec& AValue) {
  if (AValue.VType != TVarRec::vtBoolean) cantConvert(AValue, "Boolean");
  return AValue.VInt != 0;
}

QChar AsChar(const TVarRec& AValue) {
  switch (AValue.VType) {
    // The mask keeps only the byte, so the result lies between U+0000 and U+00FF.
    case TVarRec::vtChar: return QChar(static_cast<char16_t>(AValue.VInt & 0xFF));
    case TVarRec::vtWideChar: return QChar(static_cast<char16_t>(AValue.VInt));
    default: cantConvert(AValue, "Char");
  }
}

QString AsString(const TVarRec& AValue) {
  switch (AValue.VType) {
    case TVarRec::vtString:
    case TVarRec::vtPChar:
    case TVarRec::vtAnsiString: return QString::fromUtf8(AValue.VAnsi);
    case TVarRec::vtPWideChar:
    case TVarRec::vtWideString:
    case TVarRec::vtUnicodeString: return AValue.VText;
    default: cantConvert(AValue, "String");
  }
}

QObject* AsObject(const TVarRec& AValue) {
  if (AValue.VType != TVarRec::vtObject) cantConvert(AValue, "TObject");
  return AValue.VObject;
}

}  // namespace qvVarRecHelper
