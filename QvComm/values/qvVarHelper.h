// TVH: building TVariant values from typed values, references and byte buffers,
// and the null-or-blank default. Pure routines; any thread.
#pragma once

#include "base/qvVarRecHelper.h"
#include "base/qvVariant.h"

#include <QByteArray>
#include <QObject>

#include <vector>

struct TVH {
  /// ADefault when AValue is Null, Empty, or a value whose text is empty once
  /// leading and trailing blanks and control characters are removed; else AValue.
  static TVariant IfNullEmptyBlank(const TVariant& AValue, const TVariant& ADefault);
  /// A typed reference to an untyped address (varPointer), never an integer.
  static TVariant FrPointer(const void* APointer);
  /// A watched reference to an object (varObject): it reads as gone once the object is destroyed.
  static TVariant FrObject(QObject* AObject);
  /// The variant of a typed value; a class reference (code 8) raises EqvException.
  static TVariant FrVarRec(const TVarRec& AValue);
  /// A byte array with bounds 0 .. ASize - 1 holding a copy of the ASize bytes.
  static TVariant FrBuffer(const void* AData, qsizetype ASize);
  static TVariant FrBuffer(const QByteArray& AData);
  /// A new array: ABounds holds low and high bound for each dimension.
  static TVariant ArrCreate(const std::vector<int>& ABounds, TVarType AVarType);
  /// A one-dimensional array of variants with bounds 0 .. count - 1.
  static TVariant ArrOf(const std::vector<TVariant>& AValues);
  /// Changes the high bound of the array's last dimension, keeping the elements that remain.
  static void ArrReDim(TVariant& AArray, int AHighBound);
};
