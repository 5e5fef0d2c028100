/*
 * Opens a store's flex-record library or empties it when it will not open, keeps the store's own
 * ini keys, and reads the two-text records. Opening is guarded against re-entry by FEmptying,
 * because emptying the library opens it again through the same virtual method. Ini access needs an
 * open library and raises otherwise. Record lengths go through SizeOf and Fits before a text view
 * is built, so a damaged record gives empty views or null. Blob bodies take a separate path: out
 * to a temporary file, through the converter, and back as normalised text.
 */
#include "tlTextBase.h"

#include <QDateTime>
#include <algorithm>
#include <cstring>

#include "base/qvIniFiles.h"
#include "base/qvLogger.h"
#include "base/qvResGuard.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "stores/qvStreams.h"
#include "system/qvCommUtils.h"
#include "system/qvSmpSglt.h"
#include "tlMainBgEng.h"
#include "values/qvTextDig.h"

namespace {

const QString kCloseFirst = QStringLiteral("Close the current library first!");

/// Sets a flag for a scope.
class TFlagScope {
 public:
  // The destructor writes false rather than the earlier value, so scopes on one flag must not be
  // nested.
  explicit TFlagScope(bool& AFlag) : FFlag(AFlag) { FFlag = true; }
  ~TFlagScope() { FFlag = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& FFlag;
};

}  // namespace

template <class T, class F>
T TTLTextBase::ReadOrDefault(T ADefault, F&& ARead) const {
  // A closed library raises here, outside the try; only EConvertError turns into the default, and
  // other failures reach the caller.
  qvExc::Verify(IsOpen(), QStringLiteral(" Flex Lib Is Closed!"));
  try {
    return ARead();
  } catch (const EConvertError&) {
    return ADefault;  // a value that is no number of the kind reads as a missing one
  }
}

void TTLTextBase::OpenXLib() {
  qvExc::Verify(!IsOpen(), kCloseFirst);
  // Inside EmptyXLib the files are gone: the library opens empty, or the failure stands.
  if (FEmptying) {
    TFlexRecLibrary::OpenXLib();
    return;
  }
  const qsizetype bags = GetBagFiles().size();
  if (!CheckBagCount(bags, false)) {
    logger().Error(QStringLiteral("%s: %d bag files, not a power of two: the library is emptied"),
                   {LibDesc(), std::int64_t(bags)});
  } else {
    try {
      TFlexRecLibrary::OpenXLib();
      return;
    } catch (const Exception& e) {
      logger().Error(QStringLiteral("ValidateXIni fail! ini: %s, err_msg: %s"), {IniFileName(), e.Message()});
    }
  }
  // Without the flag, a failure while EmptyXLib reopens the library would land here again and
  // empty it without end. The scope clears the flag even when EmptyXLib raises.
  const TFlagScope emptying(FEmptying);
  EmptyXLib();
}

std::int64_t TTLTextBase::ReadIniInt64(const QString& AKey, std::int64_t ADefault) const {
  return ReadOrDefault(ADefault, [&] { return LibIni()->ReadInt64(CoreName(), AKey, ADefault); });
}

void TTLTextBase::WriteIniInt64(const QString& AKey, std::int64_t AValue) {
  qvExc::Verify(IsOpen(), QStringLiteral(" Flex Lib Is Closed!"));
  LibIni()->WriteInt64(CoreName(), AKey, AValue);
}

std::uint64_t TTLTextBase::ReadIniUInt64(const QString& AKey, std::uint64_t ADefault) const {
  return ReadOrDefault(ADefault, [&] { return LibIni()->ReadUInt64(CoreName(), AKey, ADefault); });
}

void TTLTextBase::WriteIniUInt64(const QString& AKey, std::uint64_t AValue) {
  qvExc::Verify(IsOpen(), QStringLiteral(" Flex Lib Is Closed!"));
  LibIni()->WriteUInt64(CoreName(), AKey, AValue);
}

QString TTLTextBase::ReadIniString(const QString& AKey, const QString& ADefault) const {
  // A string needs no conversion, so there is no malformed value to catch.
  qvExc::Verify(IsOpen(), QStringLiteral(" Flex Lib Is Closed!"));
  return LibIni()->ReadString(CoreName(), AKey, ADefault);
}

void TTLTextBase::WriteIniString(const QString& AKey, const QString& AValue) {
  qvExc::Verify(IsOpen(), QStringLiteral(" Flex Lib Is Closed!"));
  LibIni()->WriteString(CoreName(), AKey, AValue);
}

// ---- TTwoTextLayout ----

std::int32_t TTwoTextLayout::I32(const std::uint8_t* ARec, std::int32_t AAt) {
  // Copied bytewise, as a record's address need not be aligned for an int32.
  std::int32_t v;
  std::memcpy(&v, ARec + AAt, sizeof v);
  return v;
}

std::int64_t TTwoTextLayout::SizeOf(std::int64_t ALen1, std::int64_t ALen2) const {
  // Bounding both lengths first keeps the 64-bit sum from overflowing. Lengths 3 and 0 take 8 and
  // 4 bytes, giving HeadSize + 12.
  if (ALen1 < 0 || ALen2 < 0 || ALen1 > 0x7FFFFFFF || ALen2 > 0x7FFFFFFF) return -1;
  const std::int64_t size = HeadSize + TTLTextBase::PaddedTextSize(ALen1) + TTLTextBase::PaddedTextSize(ALen2);
  return size > 0x7FFFFFFF ? -1 : size;
}

bool TTwoTextLayout::Fits(const std::uint8_t* ARec, std::int64_t ASize) const {
  const std::int64_t size = SizeOf(ARec);
  return size >= MinSize && (ASize < 0 || size == ASize);
}

QStringView TTwoTextLayout::Text1(const std::uint8_t* ARec) const {
  if (!Fits(ARec)) return {};
  return QStringView(reinterpret_cast<const char16_t*>(ARec + HeadSize), I32(ARec, Len1At));
}

QStringView TTwoTextLayout::Text2(const std::uint8_t* ARec) const {
  if (!Fits(ARec)) return {};
  // The second text starts after the padding of the first: with a first length of 3, at HeadSize +
  // 8.
  return QStringView(
      reinterpret_cast<const char16_t*>(ARec + HeadSize + TTLTextBase::PaddedTextSize(I32(ARec, Len1At))),
      I32(ARec, Len2At));
}

void TTwoTextLayout::MarkDeleted(std::uint8_t* ARec, std::int32_t ASize) const {
  const std::uint32_t flags = std::uint32_t(I32(ARec, kFlagsAt)) | DeletedBit;
  std::memcpy(ARec + kFlagsAt, &flags, sizeof flags);
  // Comes after the flag is written, so that the checksum is taken from the changed record.
  TFlexRecLibrary::UpdateXRecCrc(ARec, ASize);
}

// ---- TTLTextBase ----

const std::uint8_t* TTLTextBase::FindFittingRec(const void* APartXRec) {
  try {
    std::uint8_t* loc = nullptr;
    std::int32_t index = 0;
    // An unknown id and a record whose lengths do not fit both give null without calling
    // BagUnreadable; only an exception does that.
    if (!FindLocByXRec(APartXRec, loc, index)) return nullptr;
    std::int32_t size = 0;
    const std::uint8_t* rec = CurBag()->FlexRecAt(FlexLoc_Pos(loc), &size);
    return rec && RecFitsSize(rec, size) ? rec : nullptr;
  } catch (const Exception& e) {
    BagUnreadable(e.Message());
    return nullptr;
  }
}

bool TTLTextBase::StopAsked() { return qvSmpSglt::IsTerminated(); }

void TTLTextBase::CutText(QString& AText, std::int64_t AMaxChars) {
  if (AText.size() <= AMaxChars) return;
  // A negative limit empties the text. With a limit of 2, one letter followed by a surrogate pair
  // is cut to 1 unit, since unit 1 is a high half.
  qsizetype n = qsizetype(std::max<std::int64_t>(0, AMaxChars));
  if (n > 0 && AText.at(n - 1).isHighSurrogate()) --n;
  AText.truncate(n);
}

QString TTLTextBase::NowText() {
  return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

bool TTLTextBase::GetTextFromBlob(TSqlDatabase& ADb, std::int64_t ABlobId, QString& AText, int AKind) {
  AText.clear();
  // Returns before the blob is opened, so a missing row goes unnoticed for other kinds.
  if (AKind != 1 && AKind != 2) return true;
  TqvBlobReader reader(&ADb, TRowId(ABlobId), upmBoth);
  if (reader.FN_ORIGSIZE() == 0) return true;
  // The body is decrypted here: it goes only to the program's private folder, into a
  // file created exclusively, and the guard deletes it however this call ends.
  TqvGuard guard;
  const QString file = TCU::GetTempFile(AKind == 1 ? QStringLiteral(".rvf") : QStringLiteral(".mht"), &guard);
  {
    // The temporary file already exists, hence fmOpen; the block closes it before the converter
    // reads it.
    TFileStream out(file, TFileMode::fmOpen, TFileAccess::faWrite);
    reader.ReadToStream(&out, false);
  }
  // Closed before the request, so the blob is not held open while the main thread converts.
  reader.CloseBlob();
  QString text;
  const bool ok = TMainBgEngine::RequestPureText(file, text);
  if (ok) {
    AText = qvTextDig::zvNormalize(text, false);
  } else {
    // This is the failure's message, not content: callers must check the result before they store
    // AText.
    AText = text;
    logger().Warning(QStringLiteral("Get text of blob failed!,DBID is: %s, blobid = %d, err_msg = %s"),
                     {ADb.DbGuidStr(), ABlobId, text});
  }
  return ok;
}
