// The named-variable container (parameters of generic messages, dynamic-property bags)
// and the operations on it: copying under an item map, setting many variables from a
// flat name/value list, comparing the values of two containers, listing the names.
//
// A container holds variables in order, each a name and a TVariant value. Names are
// compared with ASCII case folding and occur once; reading an absent name gives Empty
// and adds nothing; writing an absent name adds the variable at the end. Values keep
// Empty and Null apart. An object can be stored owned (freed with the last copy of its
// value) or as a plain reference (not owned; it reads as gone, nullptr, once destroyed).
//
// Values are compared with the one rule of TVariant::Compare (qvVariant.h): numbers
// numerically, texts ordinally and letter case counting, a number against a text by the
// number's text; Empty equals only Empty and Null only Null, and either against any
// other value is vrNotEqual (3), like every other pair that cannot be ordered.
//
// Containers are not thread-safe; a container handed to another thread is handed over.
#pragma once

#include "base/qvVarRecHelper.h"
#include "base/qvVariant.h"
#include "values/qvVarHelper.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

/// One variable of a container.
class TDynVarEh {
 public:
  TDynVarEh(QString AName, TVariant AValue) : Value(std::move(AValue)), FName(std::move(AName)) {}
  const QString& Name() const { return FName; }
  TVariant Value;

 private:
  QString FName;
};

class TDynVarsEh {
 public:
  TDynVarsEh() = default;
  /// Copies the variables; owned objects are shared with the source, not duplicated.
  TDynVarsEh(const TDynVarsEh& ASource) = default;
  TDynVarsEh& operator=(const TDynVarsEh& ASource) = default;
  ~TDynVarsEh() = default;

  int Count() const { return static_cast<int>(FVars.size()); }
  bool IsEmpty() const { return FVars.empty(); }
  /// The variable at AIndex (0 .. Count - 1).
  TDynVarEh& Items(int AIndex);
  const TDynVarEh& Items(int AIndex) const;
  /// The index of the variable, or -1.
  int IndexOf(const QString& AName) const;
  bool HasVar(const QString& AName) const { return IndexOf(AName) >= 0; }
  /// The variable of that name, or nullptr.
  TDynVarEh* FindDynVar(const QString& AName);
  const TDynVarEh* FindDynVar(const QString& AName) const;
  /// The variable of that name, added (Empty) at the end when absent.
  TDynVarEh& GetDynVar(const QString& AName);

  /// A copy of the value; Empty when absent (nothing is added).
  TVariant GetValue(const QString& AName) const;
  /// Sets the value, adding the variable at the end when absent.
  void SetValue(const QString& AName, const TVariant& AValue);
  /// Removes the variable; false when there was none.
  bool Delete(const QString& AName);
  void Clear() { FVars.clear(); }
  /// Replaces the variables by copies of ASource's.
  void Assign(const TDynVarsEh& ASource);
  /// The names in order.
  QStringList Names() const;

  /// Stores AObject owned by the value (freed with the last copy of the value; the
  /// object must have no Qt parent).
  void SetOwnedObject(const QString& AName, std::unique_ptr<QObject> AObject);
  /// Stores a plain reference to AObject (not owned; reads nullptr once it is destroyed).
  void SetObjectRef(const QString& AName, QObject* AObject);
  /// The object stored under AName (owned or referenced), or nullptr (absent, gone, no object).
  QObject* GetObject(const QString& AName) const;

 private:
  std::vector<TDynVarEh> FVars;
};

/// Implemented by objects that hand out their dynamic-property bag.
class IDynVarsEhProvider {
 public:
  virtual ~IDynVarsEhProvider() = default;
  virtual TDynVarsEh& GetDynProps() = 0;
};

/// An object that owns a container, so that a form can keep named values.
class TDynVarsWrapper : public QObject, public IDynVarsEhProvider {
  Q_OBJECT
 public:
  explicit TDynVarsWrapper(QObject* AOwner = nullptr);
  ~TDynVarsWrapper() override;

  TDynVarsEh& DynVars() { return FDynVars; }
  /// Clears the container, then assigns ASource's variables into it.
  void SetDynVars(const TDynVarsEh& ASource);
  TDynVarsEh& GetDynProps() override { return FDynVars; }
  TVariant GetDVV(const QString& AVarName) const { return FDynVars.GetValue(AVarName); }
  void SetDVV(const QString& AVarName, const TVariant& ANewValue) { FDynVars.SetValue(AVarName, ANewValue); }
  TDynVarEh* DynVar(const QString& AVarName) { return FDynVars.FindDynVar(AVarName); }

 private:
  TDynVarsEh FDynVars;
};

namespace qvDynVars {

/// True when the two names are the same with ASCII letter case folded.
bool SameName(const QString& A, const QString& B);

/// Copies values from ASrc into ADest; returns the number of items. With AItemMap the
/// items are the map's ("Dest=Src;Name;..."); without it every variable of ASrc but the
/// names in AExcludes. Every source name must exist in ASrc, and (unless ACanCreate)
/// every destination name in ADest, before anything is copied; else EVerifyException
/// "The specified item does not exist: %s".
int CopyFrom(TDynVarsEh& ADest, const TDynVarsEh& ASrc, const QString& AItemMap = {},
             const QString& AExcludes = {}, bool ACanCreate = true);
/// Sets name/value pairs in order (names as text). Unless ACanCreate every name must
/// exist; pairs before a failing one stay written. An object value with AOwnObjects
/// is stored owned; other values are stored as variants.
void SetMultiVars(TDynVarsEh& AVars, const TVarRecs& ANameValues, bool ACanCreate = true,
                  bool AOwnObjects = false);
/// A new container from name/value pairs (the caller owns it).
std::unique_ptr<TDynVarsEh> ValueOf(const TVarRecs& ANameValues, bool AOwnObjects = false);
/// Compares the values of the names (ANames split at ";", or the names the two share,
/// in AVars1's order) and returns the first relation that is not vrEqual, else vrEqual.
/// No names: EVerifyException "No matching var".
int CompareTo(const TDynVarsEh& AVars1, const TDynVarsEh& AVars2, const QString& ANames = {});
/// The names in order joined by ASep.
QString VarListString(const TDynVarsEh& AVars, const QString& ASep);

}  // namespace qvDynVars

// The item-map splitters belong to the data-access helpers, which the row cloner and the
// data-set helpers share with the container operations above.
namespace qvDbComm {

/// Splits "Dest=Src;Name;..." at ";" (each item at its first "="; an item without "="
/// is both); returns the number of items.
int ParseItemMap(const QString& AItemMap, QStringList& ADestNames, QStringList& ASrcNames);
/// The names of ANames (";"-separated) that occur in AOtherNames and not in AExcludes
/// (both compared without regard to case), in ANames' order; returns their number.
int ParseItemMap(const QString& ANames, const QString& AOtherNames, const QString& AExcludes,
                 QStringList& AOutNames);

}  // namespace qvDbComm
