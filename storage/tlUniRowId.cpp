/*
 * Builds, parses, compares and prints identities made of a database GUID, a row id and an extra
 * text. The constructor undoes what ToString and ToSmpStr write, and hashing goes through
 * ToString, so a change to the text form touches all of these. ComplByFile fills in the parts a
 * disk file still lacks, using the process-wide resolver that SetFibResolver swaps.
 */
#include "tlUniRowId.h"

#include <QFileInfo>
#include <array>
#include <limits>

#include "base/qvExc.h"
#include "base/qvHash.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "system/qvCommUtils.h"
#include "system/qvVolume.h"

namespace {

// Returned by reference so that SetFibResolver can replace it; it starts as an empty function,
// which ComplByFile tests for.
TUniRowId::TFibResolver& FibResolver() {
  static TUniRowId::TFibResolver resolver;
  return resolver;
}

TGuid GuidOfText(const QString& AText) {
  if (qvTypes::IsEmpty(AText)) return {};
  return qvTypes::Create(AText);
}

// A signed 64-bit decimal: optional sign, digits only, no blanks, in range.
std::int64_t StrToInt64(const QString& AText) {
  const auto fail = [&AText]() -> std::int64_t {
    throw EConvertError(Format(QStringLiteral("'%s' is not a valid integer value"), {AText}));
  };
  qsizetype i = 0;
  bool negative = false;
  if (i < AText.size() && (AText[i] == u'-' || AText[i] == u'+')) negative = AText[i++] == u'-';
  // Catches both an empty text and a lone sign.
  if (i >= AText.size()) return fail();
  // Accumulate as a negative number: its range holds the smallest value.
  std::int64_t v = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < AText.size(); ++i) {
    const char16_t c = AText[i].unicode();
    if (c < u'0' || c > u'9') return fail();
    const int d = c - u'0';
    // Tests before multiplying, as signed overflow is undefined. The division rounds toward zero,
    // which gives the exact limit: with v at -922337203685477580, digit 8 passes and yields the
    // smallest value, while digit 9 moves the limit to -922337203685477579 and fails.
    if (v < (kMin + d) / 10) return fail();
    v = v * 10 - d;
  }
  if (!negative) {
    // The smallest value has no positive counterpart, so 9223372036854775808 is accepted only with
    // a minus sign.
    if (v == kMin) return fail();
    v = -v;
  }
  return v;
}

// Shifts give the same bytes on any host: data1 0x7AAEA57E becomes 7E, A5, AE, 7A.
std::array<std::uint8_t, 16> LayoutBytes(const TGuid& AGuid) {
  std::array<std::uint8_t, 16> b{};
  for (int i = 0; i < 4; ++i) b[i] = std::uint8_t(AGuid.data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[4 + i] = std::uint8_t(AGuid.data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[6 + i] = std::uint8_t(AGuid.data3 >> (8 * i));
  for (int i = 0; i < 8; ++i) b[8 + i] = AGuid.data4[i];
  return b;
}

}  // namespace

TUniRowId::TUniRowId(const QString& AText) {
  // The extra is cut off before the split at "/", so it may itself hold "/" and further "#":
  // "/5#/a/b#c" gives row id 5 and extra "/a/b#c".
  const qsizetype hash = AText.indexOf(u'#');
  if (hash >= 0) Extra = AText.mid(hash + 1);
  const QString ids = hash >= 0 ? AText.left(hash) : AText;
  if (ids.isEmpty()) return;
  const QStringList parts = ids.split(u'/');
  DBID = GuidOfText(parts[0]);
  // A "/" with nothing after it raises, since an empty text is no number; without the "/" the row
  // id stays 0.
  if (parts.size() > 1) RowId = StrToInt64(parts[1]);
}

TUniRowId TUniRowId::ValueOf(const TGuid& ADbGuid, std::int64_t ARowId, const QString& AExtra) {
  TUniRowId r;
  r.SetAll(ADbGuid, ARowId, AExtra);
  return r;
}

TUniRowId TUniRowId::ValueOf(const TGuidStr& ADbGuidStr, std::int64_t ARowId, const QString& AExtra) {
  return ValueOf(GuidOfText(ADbGuidStr), ARowId, AExtra);
}

QString TUniRowId::UriStr(const TGuid& ADbGuid, std::int64_t ARowId, const QString& AExtra) {
  return ValueOf(ADbGuid, ARowId, AExtra).ToSmpStr();
}

QString TUniRowId::UriStr(const TGuidStr& ADbGuidStr, std::int64_t ARowId, const QString& AExtra) {
  return ValueOf(ADbGuidStr, ARowId, AExtra).ToSmpStr();
}

// Use the same AConsiderExtra here as in Equals, otherwise identities that count as equal can hash
// differently.
std::uint32_t TUniRowId::GetHashCode(bool AConsiderExtra) const {
  return qvHash::Hash32(ToString(AConsiderExtra));
}

bool TUniRowId::Equals(const TUniRowId& AUniRowId, bool AConsiderExtra) const {
  return Equals(AUniRowId.DBID, AUniRowId.RowId, AUniRowId.Extra, AConsiderExtra);
}

bool TUniRowId::Equals(const TGuid& ADbId, std::int64_t ARowId, const QString& AExtra,
                       bool AConsiderExtra) const {
  return DBID == ADbId && RowId == ARowId && (!AConsiderExtra || Extra == AExtra);
}

// Byte order differs from numeric order: data1 0x00000100 sorts before 0x00000001, because its
// first byte is 00. Identities that differ only in Extra compare as 0, although operator== tells
// them apart.
int TUniRowId::Compare(const TUniRowId* ALeft, const TUniRowId* ARight) {
  const auto l = LayoutBytes(ALeft->DBID);
  const auto r = LayoutBytes(ARight->DBID);
  for (int i = 0; i < 16; ++i)
    if (l[i] != r[i]) return l[i] < r[i] ? -1 : 1;
  if (ALeft->RowId == ARight->RowId) return 0;
  return ALeft->RowId < ARight->RowId ? -1 : 1;
}

QString TUniRowId::ToString(bool AConsiderExtra) const {
  QString s = DbidStr() + u'/' + QString::number(RowId);
  if (AConsiderExtra && !Extra.isEmpty()) s += u'#' + Extra;
  return s;
}

QString TUniRowId::ToSmpStr() const {
  if (!Extra.isEmpty()) return ToString(true);
  if (RowId != 0) return ToString(false);
  // The constructor reads the empty text back as the same empty identity.
  if (DBID.isNull()) return {};
  return DbidStr();
}

bool TUniRowId::IsEmpty(bool AConsiderExtra) const {
  return DBID.isNull() && RowId == 0 && (!AConsiderExtra || Extra.isEmpty());
}

// Not the opposite of IsEmpty: a GUID with row id 0 is neither empty nor full.
bool TUniRowId::IsFullId(bool AConsiderExtra) const {
  return !DBID.isNull() && RowId != 0 && (!AConsiderExtra || !Extra.isEmpty());
}

TVariant TUniRowId::AsVarArr(bool AConsiderExtra) const {
  std::vector<TVariant> items{TVariant(DbidStr()), TVariant(RowId)};
  // An empty extra still takes its place as third element, unlike in ToString, which leaves it
  // out.
  if (AConsiderExtra) items.emplace_back(Extra);
  return TVariant::ArrOf(items);
}

void TUniRowId::SetAll(const TGuid& ADbGuid, std::int64_t ARowId, const QString& AExtra) {
  DBID = ADbGuid;
  RowId = ARowId;
  Extra = AExtra;
}

void TUniRowId::SetError() { SetAll(DBID_Error, 0, {}); }

void TUniRowId::Clear(bool AConsiderExtra) {
  DBID = TGuid();
  RowId = 0;
  if (AConsiderExtra) Extra.clear();
}

void TUniRowId::ComplByFile(const QString& AFullPath) {
  // Checked first, so a bad path raises before any field has changed.
  qvExc::Verify(TCU::IsValidFullPath(AFullPath, true /*AMustExist*/), qvMls::UIText(STR_InvalidFilenameDash),
                {AFullPath});
  if (DBID.isNull()) {
    TVolumeInfo vol;
    // The resolver is tested before anything else, as calling an empty std::function throws.
    if (FibResolver() && qvVolume::VolumeOfPath(AFullPath, vol) && !vol.Letter.isNull())
      DBID = FibResolver()(vol.Letter);
  }
  // Must follow the GUID step: an inode number identifies a file only within its volume, so
  // without a GUID the row id is left alone. A row id already set is kept.
  if (!DBID.isNull() && RowId == 0) RowId = static_cast<std::int64_t>(TCU::GetFileRefNo(AFullPath));
  Extra = AFullPath;
}

TUniRowId::TFibResolver TUniRowId::SetFibResolver(TFibResolver AResolver) {
  return std::exchange(FibResolver(), std::move(AResolver));
}
