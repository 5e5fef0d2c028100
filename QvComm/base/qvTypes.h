// Small types shared by the whole program, the GUID routines, and the mark of an
// object being destroyed. Everything but the mark is pure and may be used from any
// thread; the mark belongs to the object's own thread.
#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <vector>

class QObject;
struct TVarRec;
using TVarRecs = std::vector<TVarRec>;

/// Id of a row in a docbase table (blob ids, node ids in the blob store and the cloners).
using TRowId = std::int32_t;
/// A GUID as 38-character text with braces, upper case: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
using TGuidStr = QString;
/// A GUID value; its field layout (Data1..Data4) is the one the stored formats use.
using TGuid = QUuid;
/// A date-time as an OLE Automation date: days since 1899-12-30 in the integer part,
/// the time of day in the fraction (for negative values the fraction still counts
/// forward from midnight). Local time unless a routine says otherwise.
using TDateTime = double;
/// A procedure taking an array of typed values (end procedures of the scope guard).
using TGenProc = std::function<void(const TVarRecs&)>;

/// The fixed date-time text layouts.
enum class TDTPart : std::uint8_t {
  dtpDate,       // "yyyy-mm-dd"
  dtpTime,       // "hh:nn:ss"
  dtpTimeMS,     // "hh:nn:ss.zzz"
  dtpBoth,       // "yyyy-mm-dd hh:nn:ss"
  dtpBothWoSec,  // "yyyy-mm-dd hh:nn"
  dtpBothMS,     // "yyyy-mm-dd hh:nn:ss.zzz"
};

/// How a picture is fitted in a viewer.
enum class TFitMode : std::uint8_t { zmFitWindow, zmFitImage, zmFitWidth, zmFitHeight };

namespace qvTypes {

/// The GUID of a 38-character text with braces; anything else raises EConvertError.
TGuid Create(const QString& AGuidStr);
/// Like Create, without raising: false for a malformed text.
bool TryCreate(const QString& AGuidStr, TGuid& AGuid);
/// A new random GUID.
TGuid NewGuid();
/// "{8-4-4-4-12}" in upper-case hexadecimal digits.
TGuidStr ToString(const TGuid& AGuid);
/// True for an empty text and for exactly the all-zero GUID in braces.
bool IsEmpty(const QString& AGuidStr);
/// "zmFitWindow" and so on.
QString EnumName(TFitMode AFitMode);

/// The TDateTime of a QDateTime (its wall-clock fields, to the millisecond).
TDateTime FromQDateTime(const QDateTime& AValue);
/// The local QDateTime of a TDateTime (rounded to the millisecond).
QDateTime ToQDateTime(TDateTime AValue);

/// Marks AObject as being destroyed. Set first thing by the destructors of the
/// program's base classes (modules, forms, frames), and before the delete by the
/// program's own ways of freeing an object (a deferred delete that the application
/// object delivers, a scope guard's release), so that the destructor of every class
/// of the object sees it when freed those ways.
void MarkDestroying(QObject* AObject);
/// Whether AObject carries that mark (false for null).
bool IsMarkedDestroying(const QObject* AObject);

}  // namespace qvTypes
