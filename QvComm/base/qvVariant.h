// TVariant: the program's tagged value (column values, named variables, message
// parameters, list items). It keeps Empty (never assigned) and Null (a database
// NULL) apart and holds numbers, currency, dates, texts, byte arrays, arrays of
// values and references to objects. References are typed: an owned, shared
// object (IInterface) or a watched QObject that reads as gone once destroyed;
// an address is never stored as an integer.
//
// Conversions follow the classic variant rules, with one process-wide choice:
// converting Null or Empty gives the target type's empty value (0, empty text,
// false, an empty byte array) instead of raising; every reader of nullable
// columns relies on it. A conversion that cannot be made raises
// EVariantTypeCastError. Text is read and written with the process format settings
// (FormatSettings()); Boolean text is "True"/"False"; True is -1 as a number.
//
// Comparison (Compare, ==, !=), the one rule for containers and sorted lists:
//  - Empty equals only Empty, Null equals only Null; against anything else the
//    result is vrNotEqual (neither less nor greater).
//  - Numbers (Boolean, the integer kinds, Single, Double, Currency, Date) compare
//    by value: integers exactly, otherwise as doubles; a Boolean counts as -1 or 0
//    against another kind, and False < True between two Booleans; a NaN is
//    vrNotEqual to everything.
//  - Two texts compare ordinally, code unit by code unit, case-sensitive.
//  - A number against a text compares the number's text (AsString) with the text,
//    ordinally; it never raises.
//  - Arrays are equal when their element type, bounds and elements are equal,
//    otherwise vrNotEqual. References are equal when they refer to the same object
//    (two gone QObjects are equal), otherwise vrNotEqual. Any other mix of kinds
//    is vrNotEqual.
//
// A TVariant is a value: copies are independent (arrays are shared until one copy
// changes). Not synchronised: one thread at a time per object.
#pragma once

#include "base/qvExc.h"
#include "base/qvTypes.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

/// Value type codes, numbered as the design's variant type codes.
enum TVarType : std::uint16_t {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varSingle = 0x0004,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,
  varOleStr = 0x0008,
  varBoolean = 0x000B,
  varVariant = 0x000C,  // element type of an array of variants
  varUnknown = 0x000D,  // an owned, shared object (IInterface)
  varShortInt = 0x0010,
  varByte = 0x0011,
  varWord = 0x0012,
  varLongWord = 0x0013,
  varInt64 = 0x0014,
  varUInt64 = 0x0015,
  varString = 0x0100,   // 8-bit (ANSI) text, held as QString
  varUString = 0x0102,
  varObject = 0x0110,   // our own: an unowned QObject, watched
  varPointer = 0x0111,  // our own: an unowned untyped address
  varTypeMask = 0x0FFF,
  varArray = 0x2000,
};

/// Result of comparing two values; the numbers are the design's.
enum TVariantRelationship : std::uint8_t {
  vrEqual = 0,
  vrLessThan = 1,
  vrGreaterThan = 2,
  vrNotEqual = 3,
};

/// Base of objects that a TVariant may own (shared, freed with the last holder).
/// Derive from it and read it back with TVariant::AsIntf<T>().
class IInterface {
 public:
  virtual ~IInterface() = default;
};
using TIntfRef = std::shared_ptr<IInterface>;

/// An array operation failed: bad bounds, an index out of bounds, not an array.
class EVariantArrayError : public EConvertError {
 public:
  using EConvertError::EConvertError;
  QString ClassName() const override { return QStringLiteral("EVariantArrayError"); }
};

/// A value could not be converted to the asked type.
class EVariantTypeCastError : public EConvertError {
 public:
  using EConvertError::EConvertError;
  QString ClassName() const override { return QStringLiteral("EVariantTypeCastError"); }
};

/// Bounds of one dimension of a variant array.
struct TVarArrayBound {
  int LowBound = 0;
  int HighBound = -1;
  int Count() const { return HighBound - LowBound + 1; }
  bool operator==(const TVarArrayBound&) const = default;
};

class TVariant;
struct TVarArray;

class TVariant {
 public:
  TVariant() = default;  // Empty
  TVariant(const TVariant&) = default;
  TVariant(TVariant&&) noexcept = default;
  TVariant& operator=(const TVariant&) = default;
  TVariant& operator=(TVariant&&) noexcept = default;
  ~TVariant() = default;

  /// Integers take the kind of their C++ type (int varInteger, qint64 varInt64,
  /// uint8_t varByte ...); bool is varBoolean. Characters are not integers here.
  template <std::integral T>
    requires(!std::is_same_v<T, char> && !std::is_same_v<T, char16_t> &&
             !std::is_same_v<T, char32_t> && !std::is_same_v<T, wchar_t> &&
             !std::is_same_v<T, char8_t>)
  TVariant(T v) {  // NOLINT(google-explicit-constructor): values are written inline
    if constexpr (std::is_same_v<T, bool>) {
      FType = varBoolean;
      FData = std::int64_t(v ? 1 : 0);
    } else if constexpr (std::is_signed_v<T>) {
      FType = sizeof(T) == 1 ? varShortInt : sizeof(T) == 2 ? varSmallint : sizeof(T) == 4 ? varInteger : varInt64;
      FData = static_cast<std::int64_t>(v);
    } else if constexpr (sizeof(T) == 8) {
      FType = varUInt64;
      FData = static_cast<std::uint64_t>(v);
    } else {
      FType = sizeof(T) == 1 ? varByte : sizeof(T) == 2 ? varWord : varLongWord;
      FData = static_cast<std::int64_t>(v);
    }
  }
  TVariant(double v) : FType(varDouble), FData(v) {}                         // NOLINT
  TVariant(float v) : FType(varSingle), FData(static_cast<double>(v)) {}     // NOLINT
  TVariant(const QString& s) : FType(varUString), FData(s) {}                // NOLINT
  TVariant(QString&& s) : FType(varUString), FData(std::move(s)) {}          // NOLINT
  TVariant(const char* s) : FType(varUString), FData(QString::fromUtf8(s)) {}          // NOLINT
  TVariant(const char16_t* s) : FType(varUString), FData(QString::fromUtf16(s)) {}     // NOLINT
  TVariant(QLatin1String s) : FType(varUString), FData(QString(s)) {}        // NOLINT
  TVariant(QChar c) : FType(varUString), FData(QString(c)) {}                // NOLINT
  /// An owned, shared object (varUnknown); a null reference gives Empty.
  template <std::derived_from<IInterface> T>
  TVariant(std::shared_ptr<T> AIntf) {  // NOLINT
    if (AIntf) {
      FType = varUnknown;
      FData = TIntfRef(std::move(AIntf));
    }
  }

  static TVariant Null();
  /// A currency value from its 64-bit integer scaled by 10,000.
  static TVariant Currency(std::int64_t AScaled);
  /// A currency value from a number, rounded to 4 decimals.
  static TVariant CurrencyOf(double AValue);
  static TVariant DateTime(TDateTime AValue);
  /// 8-bit text (varString) and wide text (varOleStr); both hold a QString.
  static TVariant Ansi(const QString& AText);
  static TVariant Ole(const QString& AText);
  /// A byte array: an array of varByte with bounds 0 .. size - 1.
  static TVariant Bytes(const QByteArray& ABytes);
  /// An unowned QObject reference; reads as gone (nullptr) once the object is destroyed.
  static TVariant Object(QObject* AObject);
  /// An unowned untyped address (the caller keeps it alive).
  static TVariant Pointer(const void* APointer);

  // Kind.
  /// The type code; arrays give varArray | element type.
  TVarType VarType() const;
  bool IsEmpty() const { return FType == varEmpty; }
  bool IsNull() const { return FType == varNull; }
  bool IsNullOrEmpty() const { return FType == varEmpty || FType == varNull; }
  bool IsArray() const { return FType == varArray; }
  bool IsText() const { return FType == varUString || FType == varString || FType == varOleStr; }
  /// Boolean, integer, float, currency or date.
  bool IsNumeric() const;
  /// Boolean or an integer kind.
  bool IsOrdinal() const;
  /// Clears to Empty.
  void Clear() { *this = TVariant(); }

  // Conversions (Null and Empty give the empty value; impossible ones raise).
  std::int32_t AsInteger() const;
  std::int64_t AsInt64() const;
  double AsDouble() const;
  bool AsBoolean() const;
  QString AsString() const;
  TDateTime AsDateTime() const;
  /// The currency's 64-bit integer scaled by 10,000.
  std::int64_t AsCurrency() const;
  /// The bytes of a byte array (a varByte array, any bounds); text is not accepted.
  QByteArray AsBytes() const;
  /// The owned object as T, or null when it is another class; Null/Empty give null.
  template <class T = IInterface>
  std::shared_ptr<T> AsIntf() const {
    return std::dynamic_pointer_cast<T>(intfRef());
  }
  /// The QObject referred to (nullptr once it is destroyed, or for Null/Empty).
  QObject* AsObject() const;
  template <class T>
  T* AsObject() const {
    return qobject_cast<T*>(AsObject());
  }
  /// The address held by Pointer() (nullptr for Null/Empty).
  const void* AsPointer() const;

  // Arrays. Dimensions are numbered from 1; elements are read as TVariant.
  /// A new array: ABounds holds low and high bound for each dimension.
  static TVariant ArrCreate(const std::vector<int>& ABounds, TVarType AElemType);
  /// A one-dimensional array of variants with bounds 0 .. count - 1.
  static TVariant ArrOf(const std::vector<TVariant>& AValues);
  int ArrDimCount() const;
  int ArrLowBound(int ADim = 1) const;
  int ArrHighBound(int ADim = 1) const;
  /// Element count of all dimensions together.
  int ArrCount() const;
  /// The element type (varVariant for arrays of variants).
  TVarType ArrElemType() const;
  TVariant ArrGet(std::initializer_list<int> AIndices) const;
  TVariant ArrGet(int AIndex) const { return ArrGet({AIndex}); }
  /// Stores AValue converted to the element type.
  void ArrPut(std::initializer_list<int> AIndices, const TVariant& AValue);
  void ArrPut(int AIndex, const TVariant& AValue) { ArrPut({AIndex}, AValue); }
  /// Changes the high bound of the last dimension, keeping the elements that remain.
  void ArrReDim(int AHighBound);

  // Comparison (the rule is at the top of this file).
  static TVariantRelationship Compare(const TVariant& A, const TVariant& B);
  bool operator==(const TVariant& AOther) const { return Compare(*this, AOther) == vrEqual; }
  bool operator!=(const TVariant& AOther) const { return !(*this == AOther); }

  /// This value converted to another kind (the same conversions as the As... routines).
  TVariant AsType(TVarType AType) const;
  /// The name of a type code ("Integer", "UnicodeString", "Array of Byte" ...).
  static QString TypeName(TVarType AType);

  // Qt boundary. Empty is an invalid QVariant, Null a QVariant holding nullptr;
  // currency leaves as double, dates as local QDateTime, one-dimensional
  // arrays of variants as QVariantList, byte arrays as QByteArray.
  QVariant ToQVariant() const;
  static TVariant FromQVariant(const QVariant& AValue);

 private:
  using TData = std::variant<std::monostate, std::int64_t, std::uint64_t, double, QString,
                             std::shared_ptr<TVarArray>, TIntfRef, QPointer<QObject>, const void*>;
  TVarType FType = varEmpty;
  TData FData;

  TIntfRef intfRef() const;
  TVarArray& mutableArray();
  const TVarArray& array() const;
  [[noreturn]] void castError(TVarType ATarget) const;
};

/// Storage of a variant array: element type, bounds, and the elements with the
/// first index varying fastest. Byte arrays keep their elements as bytes.
struct TVarArray {
  TVarType ElemType = varVariant;
  std::vector<TVarArrayBound> Bounds;
  QByteArray Bytes;             // ElemType == varByte
  std::vector<TVariant> Items;  // every other element type
};

Q_DECLARE_METATYPE(TIntfRef)
