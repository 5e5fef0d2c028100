// Tab-separated text: the node lists that the export saves (a header of column names,
// then one line per node) and any other table handed out as text. The output is UTF-16LE
// after the byte-order mark FF FE, values separated by TAB, lines ended by CR LF, so that
// spreadsheet programs open it with every character intact.
//
// A value holding the field separator, CR, LF or the quote character is written between
// quote characters, its quotes doubled. Numbers and dates follow the process-wide format
// settings (the user's decimal separator), as the people reading the export expect.
//
// Errors of the output stream (a file that cannot be created, a full disk) pass through.
// A writer belongs to one thread at a time.
#pragma once

#include "base/qvTypes.h"
#include "base/qvVarRecHelper.h"

#include <QChar>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class TStream;

/// What follows a written value.
enum TSeparatorType : std::uint8_t { stNone = 0, stField = 1, stRecord = 2 };

class TqvTSVParser {
 public:
  TqvTSVParser();
  virtual ~TqvTSVParser() = default;

  QChar FieldSeparator;
  QString RecordSeparator;
  QChar QuoteChar;

  /// The quoted form of a value text (an empty value stays empty).
  QString EnQuote(const QString& AVal) const;

 protected:
  /// EnQuote (AVal) followed by nothing, the field separator or the record separator.
  QString _RealWriteStr(const QString& AVal, TSeparatorType ASepType) const;
};

class TqvTSVWriter : public TqvTSVParser {
 public:
  /// Writes into AStream, or into a new memory stream when it is null; with AOwnsStream
  /// the writer frees the stream. The byte-order mark goes at the stream's position.
  explicit TqvTSVWriter(TStream* AStream = nullptr, bool AOwnsStream = true);
  /// Creates (or overwrites) AFileName and writes into it.
  explicit TqvTSVWriter(const QString& AFileName);
  ~TqvTSVWriter() override;
  TqvTSVWriter(const TqvTSVWriter&) = delete;
  TqvTSVWriter& operator=(const TqvTSVWriter&) = delete;

  TStream* Stream() const { return FStream; }
  bool OwnsStream() const { return FOwnsStream; }
  void SetOwnsStream(bool AValue) { FOwnsStream = AValue; }

  void WriteString(const QString& AVal, TSeparatorType ASepType);
  void WriteInt(std::int32_t AVal, TSeparatorType ASepType);
  /// The general format with up to 15 significant digits ("2.5", "1E20").
  void WriteFloat(double AVal, TSeparatorType ASepType);
  /// "True" or "False".
  void WriteBool(bool AVal, TSeparatorType ASepType);
  /// A local date-time in the fixed layout APart (not converted to UTC).
  void WriteDateTime2(TDateTime AVal, TDTPart APart, TSeparatorType ASepType);
  /// Each value followed by the field separator, the last by ASepType; an empty list
  /// writes nothing.
  void WriteInts(const std::vector<std::int32_t>& Vals, TSeparatorType ASepType);
  void WriteStrs(const QStringList& Vals, TSeparatorType ASepType);
  void WriteValues(const TVarRecs& Vals, TSeparatorType ASepType);
  /// One whole line: WriteValues (Vals, stRecord).
  void WriteRecord(const TVarRecs& Vals);

  /// The text written so far: the bytes after the byte-order mark decoded as UTF-16LE.
  /// The stream's position is kept.
  QString TSVString();
  /// Empties the stream and writes the byte-order mark again.
  void Reset();

 protected:
  void _WriteBom();

 private:
  TStream* FStream = nullptr;
  bool FOwnsStream = false;
  std::int64_t FBomPos = 0;  // where the byte-order mark was written
};
