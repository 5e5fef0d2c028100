// Typed values: one element of an argument array (formatting routines,
// generic-message parameters, list constructors), a type code 0..17 and its payload.
// A TVarRec owns copies of its texts; references (pointers, objects, interfaces)
// are held at full pointer width and never turned into integers.
#pragma once

#include "base/qvTypes.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <concepts>
#include <cstdint>
#include <memory>
#include <type_traits>

class TVariant;
class IInterface;

struct TVarRec {
  enum TVType : std::uint8_t {
    vtInteger = 0,
    vtBoolean = 1,
    vtChar = 2,
    vtExtended = 3,
    vtString = 4,
    vtPointer = 5,
    vtPChar = 6,
    vtObject = 7,
    vtClass = 8,
    vtWideChar = 9,
    vtPWideChar = 10,
    vtAnsiString = 11,
    vtCurrency = 12,
    vtVariant = 13,
    vtInterface = 14,
    vtWideString = 15,
    vtInt64 = 16,
    vtUnicodeString = 17,
  };

  TVType VType = vtInteger;
  std::int64_t VInt = 0;          // 0, 1 (0/1), 2, 9 (code unit), 12 (scaled by 10,000), 16
  double VFloat = 0;              // 3
  QString VText;                  // 10, 15, 17
  QByteArray VAnsi;               // 4, 6, 11 (8-bit text)
  const void* VPointer = nullptr; // 5, 8, 14
  QObject* VObject = nullptr;     // 7
  std::shared_ptr<const TVariant> VVariant;  // 13
  std::shared_ptr<IInterface> VIntf;         // 14, when the interface is an owned, shared object

  TVarRec() = default;

  template <std::integral T>
  TVarRec(T v) {  // NOLINT(google-explicit-constructor): argument arrays are written inline
    if constexpr (std::is_same_v<T, bool>) {
      VType = vtBoolean;
      VInt = v ? 1 : 0;
    } else if constexpr (std::is_same_v<T, char>) {
      VType = vtChar;
      VInt = static_cast<unsigned char>(v);
    } else if constexpr (std::is_same_v<T, char16_t>) {
      VType = vtWideChar;
      VInt = v;
    } else if constexpr (std::is_signed_v<T> && sizeof(T) <= 4) {
      VType = vtInteger;
      VInt = v;
    } else if constexpr (std::is_unsigned_v<T> && sizeof(T) < 4) {
      VType = vtInteger;
      VInt = v;
    } else {
      VType = vtInt64;
      VInt = static_cast<std::int64_t>(v);
    }
  }
  template <std::floating_point T>
  TVarRec(T v) : VType(vtExtended), VFloat(static_cast<double>(v)) {}  // NOLINT
  TVarRec(QChar c) : VType(vtWideChar), VInt(c.unicode()) {}            // NOLINT
  TVarRec(const QString& s) : VType(vtUnicodeString), VText(s) {}       // NOLINT
  TVarRec(QString&& s) : VType(vtUnicodeString), VText(std::move(s)) {} // NOLINT
  TVarRec(const char* s) : VType(vtUnicodeString), VText(QString::fromUtf8(s)) {}  // NOLINT
  TVarRec(const char16_t* s) : VType(vtUnicodeString), VText(QString::fromUtf16(s)) {}  // NOLINT
  TVarRec(QLatin1String s) : VType(vtUnicodeString), VText(s) {}        // NOLINT
  TVarRec(QStringView s) : VType(vtUnicodeString), VText(s.toString()) {}  // NOLINT
  TVarRec(const QByteArray& s) : VType(vtAnsiString), VAnsi(s) {}       // NOLINT
  TVarRec(QObject* o) : VType(vtObject), VObject(o) {}                  // NOLINT
  TVarRec(const void* p) : VType(vtPointer), VPointer(p) {}             // NOLINT
  TVarRec(std::nullptr_t) : VType(vtPointer) {}                         // NOLINT
  TVarRec(const TVariant& v);                                           // NOLINT
  TVarRec(std::shared_ptr<IInterface> i) : VType(vtInterface), VPointer(i.get()), VIntf(std::move(i)) {}  // NOLINT

  /// A currency value: 64-bit integer scaled by 10,000.
  static TVarRec Currency(std::int64_t scaled) {
    TVarRec r;
    r.VType = vtCurrency;
    r.VInt = scaled;
    return r;
  }
  /// A class reference (a type's meta object).
  static TVarRec Class(const void* metaClass) {
    TVarRec r;
    r.VType = vtClass;
    r.VPointer = metaClass;
    return r;
  }
  /// An interface reference.
  static TVarRec Interface(const void* intf) {
    TVarRec r;
    r.VType = vtInterface;
    r.VPointer = intf;
    return r;
  }
  /// An 8-bit text of the given kind (4 short string, 6 zero-terminated, 11 ANSI string).
  static TVarRec Ansi(const QByteArray& s, TVType kind = vtAnsiString) {
    TVarRec r(s);
    r.VType = kind;
    return r;
  }
  /// A wide text of the given kind (10 zero-terminated, 15 wide string, 17 Unicode string).
  static TVarRec Wide(const QString& s, TVType kind) {
    TVarRec r(s);
    r.VType = kind;
    return r;
  }

  bool IsText() const {
    switch (VType) {
      case vtString: case vtPChar: case vtAnsiString:
      case vtPWideChar: case vtWideString: case vtUnicodeString:
        return true;
      default:
        return false;
    }
  }
};

/// Strict readers of one typed value: a code that is not accepted raises
/// EConvertError "Cant Convert from VType=%d to %s".
namespace qvVarRecHelper {

/// Code 1.
bool AsBoolean(const TVarRec& AValue);
/// Codes 2 (taken by its byte value, no code-page conversion) and 9.
QChar AsChar(const TVarRec& AValue);
/// Codes 4, 6, 10, 11, 15, 17 (8-bit kinds read as UTF-8).
QString AsString(const TVarRec& AValue);
/// Code 7 (nullptr when the argument holds none).
QObject* AsObject(const TVarRec& AValue);

}  // namespace qvVarRecHelper
