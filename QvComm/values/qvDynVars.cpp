/*
 * Keeps named variant values in a vector and finds them by walking it from the front with an ASCII
 * case-folded compare. Writes by name go through GetDynVar, which appends a missing name, while
 * reads use FindDynVar and leave the container as it is. The free functions build on this to copy,
 * fill and compare containers, and they split name lists and item maps at semicolons. An object to
 * be owned is wrapped in a reference-counted holder first, so copied containers share it.
 */
#include "values/qvDynVars.h"

#include "base/qvExc.h"
#include "base/qvSysUtils.h"

#include <QMetaType>

namespace {

// An owned object held by a value: the value's shared reference frees it with its last copy.
class TOwnedObject : public IInterface {
 public:
  explicit TOwnedObject(std::unique_ptr<QObject> AObject) : Object(std::move(AObject)) {}
  std::unique_ptr<QObject> Object;
};

}  // namespace

// ---------------------------------------------------------------------------
// TDynVarsEh

TDynVarEh& TDynVarsEh::Items(int AIndex) {
  qvExc::Assert(AIndex >= 0 && AIndex < Count(), QStringLiteral("Index Out of Range: ") + QString::number(AIndex));
  return FVars[static_cast<std::size_t>(AIndex)];
}

const TDynVarEh& TDynVarsEh::Items(int AIndex) const {
  qvExc::Assert(AIndex >= 0 && AIndex < Count(), QStringLiteral("Index Out of Range: ") + QString::number(AIndex));
  return FVars[static_cast<std::size_t>(AIndex)];
}

int TDynVarsEh::IndexOf(const QString& AName) const {
  for (std::size_t i = 0; i < FVars.size(); ++i)
    if (qvDynVars::SameName(FVars[i].Name(), AName)) return static_cast<int>(i);
  return -1;
}

TDynVarEh* TDynVarsEh::FindDynVar(const QString& AName) {
  const int i = IndexOf(AName);
  return i < 0 ? nullptr : &FVars[static_cast<std::size_t>(i)];
}

const TDynVarEh* TDynVarsEh::FindDynVar(const QString& AName) const {
  const int i = IndexOf(AName);
  return i < 0 ? nullptr : &FVars[static_cast<std::size_t>(i)];
}

TDynVarEh& TDynVarsEh::GetDynVar(const QString& AName) {
  if (TDynVarEh* var = FindDynVar(AName)) return *var;
  // The new variable starts as Empty for the caller to fill. The returned reference points into
  // the vector, so a later add or delete can leave it dangling.
  FVars.emplace_back(AName, TVariant());
  return FVars.back();
}

TVariant TDynVarsEh::GetValue(const QString& AName) const {
  const TDynVarEh* var = FindDynVar(AName);
  return var ? var->Value : TVariant();
}

void TDynVarsEh::SetValue(const QString& AName, const TVariant& AValue) { GetDynVar(AName).Value = AValue; }

bool TDynVarsEh::Delete(const QString& AName) {
  const int i = IndexOf(AName);
  if (i < 0) return false;
  FVars.erase(FVars.begin() + i);
  return true;
}

void TDynVarsEh::Assign(const TDynVarsEh& ASource) {
  if (&ASource != this) FVars = ASource.FVars;
}

QStringList TDynVarsEh::Names() const {
  QStringList names;
  names.reserve(Count());
  for (const TDynVarEh& var : FVars) names << var.Name();
  return names;
}

void TDynVarsEh::SetOwnedObject(const QString& AName, std::unique_ptr<QObject> AObject) {
  SetValue(AName, TVariant(std::make_shared<TOwnedObject>(std::move(AObject))));
}

void TDynVarsEh::SetObjectRef(const QString& AName, QObject* AObject) { SetValue(AName, TVH::FrObject(AObject)); }

QObject* TDynVarsEh::GetObject(const QString& AName) const {
  const TDynVarEh* var = FindDynVar(AName);
  if (!var) return nullptr;
  // The two storage forms have different variant types: an owned object sits inside an interface
  // value, a plain reference is an object value. An interface value that does not yield the
  // wrapper gives nullptr.
  switch (var->Value.VarType()) {
    case varUnknown:
      if (auto owned = var->Value.AsIntf<TOwnedObject>()) return owned->Object.get();
      return nullptr;
    case varObject:
      return var->Value.AsObject();
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// TDynVarsWrapper

TDynVarsWrapper::TDynVarsWrapper(QObject* AOwner) : QObject(AOwner) {}

TDynVarsWrapper::~TDynVarsWrapper() = default;

void TDynVarsWrapper::SetDynVars(const TDynVarsEh& ASource) {
  // Without this return, Clear would empty the source before Assign could copy it.
  if (&ASource == &FDynVars) return;
  FDynVars.Clear();
  FDynVars.Assign(ASource);
}

// ---------------------------------------------------------------------------
// Operations

namespace {

// An empty text must give no names, because split alone would return one empty name. Empty parts
// inside a text are kept: "A;;B" gives three names, the middle one empty.
QStringList SplitNames(const QString& AText) {
  return AText.isEmpty() ? QStringList() : AText.split(u';');
}

bool ContainsName(const QStringList& ANames, const QString& AName) {
  for (const QString& n : ANames)
    if (qvDynVars::SameName(n, AName)) return true;
  return false;
}

// The text form of a typed value used as a variable name.
QString NameOf(const TVarRec& AName) {
  switch (AName.VType) {
    case TVarRec::vtString: case TVarRec::vtPChar: case TVarRec::vtAnsiString:
      return QString::fromUtf8(AName.VAnsi);
    case TVarRec::vtPWideChar: case TVarRec::vtWideString: case TVarRec::vtUnicodeString:
      return AName.VText;
    default:
      return TVH::FrVarRec(AName).AsString();
  }
}


}  // namespace

namespace qvDynVars {

// Folds A to Z by adding 32 ('A' 65 becomes 'a' 97) and nothing else, so accented letters still
// differ by case.
bool SameName(const QString& A, const QString& B) {
  if (A.size() != B.size()) return false;
  for (qsizetype i = 0; i < A.size(); ++i) {
    char16_t a = A[i].unicode();
    char16_t b = B[i].unicode();
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// Builds two parallel lists in which dest[i] receives the value of src[i]. The map "A=B;C" gives
// dest A, C and src B, C. AExcludes counts only when there is no map.
int CopyFrom(TDynVarsEh& ADest, const TDynVarsEh& ASrc, const QString& AItemMap, const QString& AExcludes,
             bool ACanCreate) {
  QStringList dest;
  QStringList src;
  if (!AItemMap.isEmpty()) {
    qvDbComm::ParseItemMap(AItemMap, dest, src);
  } else {
    const QStringList excludes = SplitNames(AExcludes);
    for (const QString& name : ASrc.Names())
      if (!ContainsName(excludes, name)) src << name;
    dest = src;
  }
  // All checks before the first copy: a failed copy changes nothing.
  for (qsizetype i = 0; i < src.size(); ++i) {
    qvExc::VerifyExists(ASrc.HasVar(src[i]), QStringLiteral("%s"), {src[i]});
    qvExc::VerifyExists(ACanCreate || ADest.HasVar(dest[i]), QStringLiteral("%s"), {dest[i]});
  }
  for (qsizetype i = 0; i < src.size(); ++i) ADest.SetValue(dest[i], ASrc.GetValue(src[i]));
  return static_cast<int>(src.size());
}

void SetMultiVars(TDynVarsEh& AVars, const TVarRecs& ANameValues, bool ACanCreate, bool AOwnObjects) {
  // An odd count is refused before the first write, since the last name would have no value.
  if (ANameValues.size() % 2 != 0) throw EVerifyException(QStringLiteral("data_cnt must be a even"));
  for (std::size_t i = 0; i < ANameValues.size(); i += 2) {
    const QString name = NameOf(ANameValues[i]);
    qvExc::VerifyExists(ACanCreate || AVars.HasVar(name), QStringLiteral("%s"), {name});
    const TVarRec& value = ANameValues[i + 1];
    // Here the container takes over the object, so the caller must not delete it.
    if (value.VType == TVarRec::vtObject && AOwnObjects)
      AVars.SetOwnedObject(name, std::unique_ptr<QObject>(value.VObject));
    else
      AVars.SetValue(name, TVH::FrVarRec(value));
  }
}

std::unique_ptr<TDynVarsEh> ValueOf(const TVarRecs& ANameValues, bool AOwnObjects) {
  auto vars = std::make_unique<TDynVarsEh>();
  // Creating must be allowed, as the new container has no names yet. If a pair fails, the
  // unique_ptr frees the half-filled container.
  SetMultiVars(*vars, ANameValues, true, AOwnObjects);
  return vars;
}

// Names listed by the caller need not exist. GetValue gives Empty for an absent one, so a name
// missing on both sides counts as equal.
int CompareTo(const TDynVarsEh& AVars1, const TDynVarsEh& AVars2, const QString& ANames) {
  QStringList names = SplitNames(ANames);
  if (ANames.isEmpty()) {
    for (const QString& name : AVars1.Names())
      if (AVars2.HasVar(name)) names << name;
  }
  // Reached only when the two containers share no name, since a non-empty ANames splits into at
  // least one.
  if (names.isEmpty()) throw EVerifyException(QStringLiteral("No matching var"));
  for (const QString& name : names) {
    const TVariantRelationship r = TVariant::Compare(AVars1.GetValue(name), AVars2.GetValue(name));
    if (r != vrEqual) return r;
  }
  return vrEqual;
}

QString VarListString(const TDynVarsEh& AVars, const QString& ASep) { return AVars.Names().join(ASep); }

}  // namespace qvDynVars

namespace qvDbComm {

// Both lists grow by one entry per item, so equal indexes belong together. "A=B=C" gives
// destination "A" and source "B=C".
int ParseItemMap(const QString& AItemMap, QStringList& ADestNames, QStringList& ASrcNames) {
  ADestNames.clear();
  ASrcNames.clear();
  for (const QString& item : SplitNames(AItemMap)) {
    const qsizetype eq = item.indexOf(u'=');
    if (eq >= 0) {
      ADestNames << item.left(eq);
      ASrcNames << item.mid(eq + 1);
    } else {
      ADestNames << item;
      ASrcNames << item;
    }
  }
  return static_cast<int>(ADestNames.size());
}

// The tests use Qt's case-insensitive compare, which also folds letters beyond ASCII, unlike
// SameName. A name repeated in ANames is repeated in the result.
int ParseItemMap(const QString& ANames, const QString& AOtherNames, const QString& AExcludes,
                 QStringList& AOutNames) {
  const QStringList others = SplitNames(AOtherNames);
  const QStringList excludes = SplitNames(AExcludes);
  AOutNames.clear();
  for (const QString& name : SplitNames(ANames))
    if (others.contains(name, Qt::CaseInsensitive) && !excludes.contains(name, Qt::CaseInsensitive))
      AOutNames << name;
  return static_cast<int>(AOutNames.size());
}

}  // namespace qvDbComm
