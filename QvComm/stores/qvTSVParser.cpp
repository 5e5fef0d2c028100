/*
 * Builds a table text value by value: each value is quoted when needed, given its separator and
 * appended to a stream as UTF-16LE. The typed writers turn their values into text and end in
 * WriteString, which gets the finished text from _RealWriteStr. The constructors write the
 * byte-order mark and note its place in FBomPos, from which TSVString later reads back what
 * follows the mark. Nothing counts columns, so the caller ends a line by passing stRecord with its
 * last value.
 */
#include "stores/qvTSVParser.h"

#include "base/qvSysUtils.h"
#include "stores/qvStreams.h"
#include "values/qvDateTimeHelper.h"
#include "values/qvUniStr.h"

#include <QtEndian>

namespace {
constexpr char kBom[2] = {'\xFF', '\xFE'};
}

// ---------------------------------------------------------------------------
// TqvTSVParser

TqvTSVParser::TqvTSVParser() : FieldSeparator(u'\t'), RecordSeparator(QStringLiteral("\r\n")), QuoteChar(u'"') {}

QString TqvTSVParser::EnQuote(const QString& AVal) const {
  // Quotes are doubled before the scan, so a value with a quote still contains one and gets
  // wrapped: a"b becomes a""b and then "a""b".
  QString r = AVal;
  r.replace(QuoteChar, QString(2, QuoteChar));
  for (QChar c : r)
    if (c == FieldSeparator || c == u'\r' || c == u'\n' || c == QuoteChar) return QuoteChar + r + QuoteChar;
  return r;
}

QString TqvTSVParser::_RealWriteStr(const QString& AVal, TSeparatorType ASepType) const {
  switch (ASepType) {
    case stField: return EnQuote(AVal) + FieldSeparator;
    case stRecord: return EnQuote(AVal) + RecordSeparator;
    default: return EnQuote(AVal);
  }
}

// ---------------------------------------------------------------------------
// TqvTSVWriter

TqvTSVWriter::TqvTSVWriter(TStream* AStream, bool AOwnsStream) {
  if (AStream) {
    FStream = AStream;
    FOwnsStream = AOwnsStream;
  } else {
    FStream = new TMemoryStream();
    FOwnsStream = AOwnsStream;
  }
  _WriteBom();
}

TqvTSVWriter::TqvTSVWriter(const QString& AFileName) {
  // Opened for reading too, because TSVString reads the text back from this stream.
  FStream = new TFileStream(AFileName, TFileMode::fmCreate, TFileAccess::faReadWrite);
  FOwnsStream = true;
  _WriteBom();
}

TqvTSVWriter::~TqvTSVWriter() {
  if (FOwnsStream) delete FStream;
}

void TqvTSVWriter::_WriteBom() {
  FBomPos = FStream->Position();
  FStream->WriteBuffer(kBom, 2);
}

void TqvTSVWriter::WriteString(const QString& AVal, TSeparatorType ASepType) {
  const QString text = _RealWriteStr(AVal, ASepType);
  // Only an empty value with stNone gives an empty text; an empty field still writes its
  // separator.
  if (text.isEmpty()) return;
  if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
    FStream->WriteBuffer(text.utf16(), static_cast<std::int64_t>(text.size()) * 2);
  } else {
    QByteArray le(text.size() * 2, Qt::Uninitialized);
    qToLittleEndian<char16_t>(text.utf16(), text.size(), le.data());
    FStream->WriteBuffer(le.constData(), le.size());
  }
}

void TqvTSVWriter::WriteInt(std::int32_t AVal, TSeparatorType ASepType) {
  WriteString(QString::number(AVal), ASepType);
}

void TqvTSVWriter::WriteFloat(double AVal, TSeparatorType ASepType) {
  WriteString(Format(QStringLiteral("%.15g"), {AVal}), ASepType);
}

void TqvTSVWriter::WriteBool(bool AVal, TSeparatorType ASepType) {
  WriteString(AVal ? QStringLiteral("True") : QStringLiteral("False"), ASepType);
}

void TqvTSVWriter::WriteDateTime2(TDateTime AVal, TDTPart APart, TSeparatorType ASepType) {
  WriteString(qvDateTimeHelper::ToText(AVal, APart, false), ASepType);
}

void TqvTSVWriter::WriteInts(const std::vector<std::int32_t>& Vals, TSeparatorType ASepType) {
  // The list {1, 2, 3} with stRecord gives 1 TAB 2 TAB 3 CR LF. Comparing i + 1 with the size
  // avoids size - 1, which would wrap for an empty list.
  for (std::size_t i = 0; i < Vals.size(); ++i) WriteInt(Vals[i], i + 1 < Vals.size() ? stField : ASepType);
}

void TqvTSVWriter::WriteStrs(const QStringList& Vals, TSeparatorType ASepType) {
  for (qsizetype i = 0; i < Vals.size(); ++i) WriteString(Vals[i], i + 1 < Vals.size() ? stField : ASepType);
}

void TqvTSVWriter::WriteValues(const TVarRecs& Vals, TSeparatorType ASepType) {
  for (std::size_t i = 0; i < Vals.size(); ++i)
    WriteString(TSH::FrVarRec(Vals[i]), i + 1 < Vals.size() ? stField : ASepType);
}

void TqvTSVWriter::WriteRecord(const TVarRecs& Vals) { WriteValues(Vals, stRecord); }

QString TqvTSVWriter::TSVString() {
  const std::int64_t pos = FStream->Position();
  const std::int64_t size = FStream->Size();
  const std::int64_t from = FBomPos + 2;
  QByteArray bytes;
  // The test keeps the count above 0, since CopyFrom takes 0 as the whole stream from its start,
  // mark included.
  if (size > from) {
    FStream->SetPosition(from);
    bytes = qvStreams::CopyFrom(*FStream, size - from);
  }
  FStream->SetPosition(pos);
  return TSH::FrBytes(bytes);
}

void TqvTSVWriter::Reset() {
  // Bytes that stood before the mark go too, so FBomPos becomes 0.
  FStream->SetSize(0);
  FStream->SetPosition(0);
  _WriteBom();
}
