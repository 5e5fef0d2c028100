/*
 * Keeps an ini file in memory as ordered sections of lines, serves typed reads and writes from
 * there and puts the whole text back on request. Loading runs from DecodeIniText to ParseText,
 * saving from BuildText through EncodeIniText to SafeWriteFile or the stream. The hash indexes
 * hold positions in the vectors, so whatever removes an element must rebuild them. Edits set
 * FModified and a load or save clears it; SafeUpdateFile and the destructor go by that mark.
 * Threads that load, change and save the same file must hold its TIniFileLock across all three
 * steps.
 */
#include "base/qvIniFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>

#include "base/qvExc.h"
#include "base/qvFsSync.h"
#include "base/qvLogger.h"
#include "base/qvSysUtils.h"

namespace {

const QByteArray kBomUtf8("\xEF\xBB\xBF", 3);
const QByteArray kBomUtf16LE("\xFF\xFE", 2);
const QByteArray kBomUtf16BE("\xFE\xFF", 2);

// Whatever is not one of the two UTF-16 forms, ieNone included, gets the UTF-8 mark; ConverterOf
// falls back the same way, so mark and converter agree.
const QByteArray& BomOf(TIniEncoding AEncoding) {
  switch (AEncoding) {
    case TIniEncoding::ieUTF16LE:
      return kBomUtf16LE;
    case TIniEncoding::ieUTF16BE:
      return kBomUtf16BE;
    default:
      return kBomUtf8;
  }
}

QStringConverter::Encoding ConverterOf(TIniEncoding AEncoding) {
  switch (AEncoding) {
    case TIniEncoding::ieUTF16LE:
      return QStringConverter::Utf16LE;
    case TIniEncoding::ieUTF16BE:
      return QStringConverter::Utf16BE;
    default:
      return QStringConverter::Utf8;
  }
}

QString InvalidIntText(const QString& AText) {
  return Format(QStringLiteral("'%s' is not a valid integer value"), {AText});
}

// Parses an integer as the ini's readers accept it: optional sign, then decimal
// digits or hexadecimal after "0x", "0X" or "$". AMagnitude gets the unsigned value;
// false when the text is not such a number or does not fit in 64 bits.
bool ParseIniInteger(const QString& AText, bool& ANegative, bool& AHex, std::uint64_t& AMagnitude) {
  const QString s = AText.trimmed();
  qsizetype i = 0;
  ANegative = false;
  // The sign stands before the prefix: "-0x10" is read, "0x-10" is refused at its "-".
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) ANegative = s[i++] == u'-';
  AHex = false;
  if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    AHex = true;
    i += 2;
  } else if (i < s.size() && s[i] == u'$') {
    AHex = true;
    i += 1;
  }
  // A sign or prefix without digits, such as "-" or "0x", is not a number.
  if (i >= s.size()) return false;
  std::uint64_t v = 0;
  const std::uint64_t base = AHex ? 16 : 10;
  for (; i < s.size(); ++i) {
    const char16_t c = s[i].unicode();
    std::uint64_t d;
    if (c >= u'0' && c <= u'9')
      d = c - u'0';
    else if (AHex && c >= u'a' && c <= u'f')
      d = c - u'a' + 10;
    else if (AHex && c >= u'A' && c <= u'F')
      d = c - u'A' + 10;
    else
      return false;
    // Tested before multiplying, since unsigned overflow would wrap unnoticed. In decimal,
    // 1844674407370955161 may still take a 5, which gives the 64-bit maximum, but not a 6.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / base) return false;
    v = v * base + d;
  }
  AMagnitude = v;
  return true;
}

// Hexadecimal is read as the bit pattern of the type (so "0xFFFFFFFF" is -1 for 32
// bits); decimal must fit the signed range.
bool ToSigned(const QString& AText, unsigned ABits, std::int64_t& AValue) {
  bool neg = false, hex = false;
  std::uint64_t mag = 0;
  if (!ParseIniInteger(AText, neg, hex, mag)) return false;
  // Shifting a 64-bit number by 64 is undefined, so that width has its own case. For 32 bits the
  // mask is 0xFFFFFFFF and signedMax 0x7FFFFFFF.
  const std::uint64_t mask = ABits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << ABits) - 1;
  const std::uint64_t signedMax = mask >> 1;
  // A negative decimal may reach one further than a positive one: with 32 bits "-2147483648"
  // passes and "2147483648" does not.
  if (hex ? mag > mask : mag > signedMax + (neg ? 1 : 0)) return false;
  // Negation wraps and is then cut to the width: "-5" in 32 bits becomes 0xFFFFFFFB. Its top bit
  // is set, so 2^32 is taken off below and -5 comes out.
  const std::uint64_t pattern = (neg ? std::uint64_t{0} - mag : mag) & mask;
  if (ABits < 64 && (pattern & (std::uint64_t{1} << (ABits - 1))))
    AValue = static_cast<std::int64_t>(pattern) - (std::int64_t{1} << ABits);
  else
    AValue = static_cast<std::int64_t>(pattern);  // two's complement wrap, defined since C++20
  return true;
}

enum class TIniText { itSection, itKey, itValue };

// What the line format cannot carry is refused, so that whatever a writer accepts
// reads back unchanged after a save and a load. Values with blanks at either end, or
// that are quoted themselves, are written in double quotes (QuoteIniValue); names
// cannot be quoted, so a name that loading would trim, take for a comment or take
// for a section head is refused.
void CheckIniText(const QString& AText, TIniText AKind) {
  // Only key names are barred from holding "=", because ParseText splits a line at the first one;
  // in a section name or a value it does no harm to the split.
  if (AText.contains(u'\r') || AText.contains(u'\n') || (AKind == TIniText::itKey && AText.contains(u'=')))
    qvExc::RaiseExc(
        QStringLiteral("An ini name or value cannot hold a line break (nor a key name \"=\"): %s"), {AText});
  // An unpaired surrogate cannot be encoded and would come back as a replacement character.
  if (!AText.isValidUtf16())
    qvExc::RaiseExc(QStringLiteral("An ini name or value must be valid Unicode text: %s"), {AText});
  if (AKind == TIniText::itValue) return;
  if (AText != AText.trimmed())
    qvExc::RaiseExc(QStringLiteral("An ini section or key name cannot begin or end with a blank: \"%s\""),
                    {AText});
  if (AKind == TIniText::itKey && (AText.startsWith(u';') || AText.startsWith(u'[')))
    qvExc::RaiseExc(QStringLiteral("An ini key name cannot begin with \";\" or \"[\": %s"), {AText});
}

bool IsQuoted(const QString& AText) {
  // The length test keeps a single quote character from counting as both the opening and the
  // closing one.
  return AText.size() >= 2 && AText.startsWith(u'"') && AText.endsWith(u'"');
}

// A value as its line holds it: quoted when loading would otherwise trim or unquote it.
QString QuoteIniValue(const QString& AValue) {
  // A value that is itself "a" with its quotes goes out with two quotes on either side;
  // UnquoteIniValue takes off one pair, so the inner quotes survive. Quotes inside a value need no
  // escape.
  if (AValue != AValue.trimmed() || IsQuoted(AValue)) return u'"' + AValue + u'"';
  return AValue;
}

// The value of a line (already trimmed): one pair of enclosing quotes is removed.
QString UnquoteIniValue(const QString& AText) {
  return IsQuoted(AText) ? AText.mid(1, AText.size() - 2) : AText;
}

}  // namespace

// ---------------------------------------------------------------------------
// Encoding and safe file writing

namespace qvIniFiles {

QByteArray EncodeIniText(const QString& AText, TIniEncoding AEncoding) {
  QStringEncoder enc(ConverterOf(AEncoding));
  // The encoder writes no byte order mark by default, so it is put in front here, for UTF-8 as
  // well; DecodeIniText recognises the encoding by it.
  QByteArray r = BomOf(AEncoding);
  r += QByteArray(enc(AText));
  return r;
}

// AEncoding goes both ways: ieNone asks for detection and is replaced by the encoding found, while
// a given encoding is used without looking for another one.
QString DecodeIniText(const QByteArray& ABytes, TIniEncoding& AEncoding) {
  QByteArrayView data(ABytes);
  if (AEncoding == TIniEncoding::ieNone) {
    if (data.startsWith(kBomUtf8))
      AEncoding = TIniEncoding::ieUTF8;
    else if (data.startsWith(kBomUtf16LE))
      AEncoding = TIniEncoding::ieUTF16LE;
    else if (data.startsWith(kBomUtf16BE))
      AEncoding = TIniEncoding::ieUTF16BE;
    else {
      // Set before the decoding is tried, so text taken from the 8-bit code page is reported as
      // UTF-8 too and the next save converts it.
      AEncoding = TIniEncoding::ieUTF8;
      // Stateless makes a sequence cut off at the end count as an error instead of being held back
      // for a further call.
      QStringDecoder dec(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
      QString s = dec(data);
      // Bytes that are not UTF-8 come from an editor writing the old 8-bit code page.
      if (dec.hasError()) return qvSysUtils::FromWindows1252(ABytes);
      return s;
    }
  }
  if (data.startsWith(BomOf(AEncoding))) data = data.sliced(BomOf(AEncoding).size());
  QStringDecoder dec(ConverterOf(AEncoding), QStringConverter::Flag::Stateless);
  return dec(data);
}

// Writes a temporary file, syncs it and renames it over the target. A failure up to the rename
// leaves the old file as it was; if the folder sync at the end raises, the new content already
// stands under the name.
void SafeWriteFile(const QString& AFileName, const QByteArray& ABytes) {
  // Written by hand rather than with QSaveFile: Qt 6.4's QSaveFile renames a cut-short
  // file over the target when the write error surfaces only while its buffer is
  // flushed on commit, and it ignores a failed sync.
  QFileInfo info(AFileName);
  // A link is followed to its target, because a rename onto the link would replace the link and
  // leave the real file unchanged.
  const QString target = info.isSymLink() ? info.symLinkTarget() : info.absoluteFilePath();
  const QByteArray targetName = QFile::encodeName(target);
  // Placed next to the target, since rename cannot cross file systems; mkostemp fills in the six X
  // in this buffer.
  QByteArray tmpName = targetName + ".tmp_zvXXXXXX";
  const int fd = ::mkostemp(tmpName.data(), O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    throw EInOutError(
        Format(QStringLiteral("Cannot create file \"%s\". %s"), {AFileName, qvExc::OsErrorMessage(code)}),
        code);
  }
  // Takes the code by value, so the caller's errno is read before close and unlink can change it.
  // It does not return: each use ends in the throw.
  auto fail = [&](int ACode) {
    ::close(fd);
    ::unlink(tmpName.constData());
    throw EInOutError(
        Format(QStringLiteral("Cannot write file \"%s\". %s"), {AFileName, qvExc::OsErrorMessage(ACode)}),
        ACode);
  };
  struct stat old {};
  // mkostemp creates the file for its owner alone, so the mode of an existing target is copied
  // over. Without an existing target the owner-only mode stays.
  if (::stat(targetName.constData(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0) fail(errno);
  const char* p = ABytes.constData();
  qsizetype left = ABytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing sets no error code and would keep the loop running, so it is
    // reported as EIO. A short write just advances p and goes round again.
    if (n <= 0) fail(n < 0 ? errno : EIO);
    p += n;
    left -= n;
  }
  // The content must be on the disk before the rename, or a power cut could leave the target's
  // name on an incomplete file.
  if (::fsync(fd) != 0) fail(errno);
  // Handled without fail, which would close a second time: on Linux the descriptor is released
  // even when close reports an error, and its number may already belong to another thread.
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(tmpName.constData());
    throw EInOutError(
        Format(QStringLiteral("Cannot write file \"%s\". %s"), {AFileName, qvExc::OsErrorMessage(code)}),
        code);
  }
  if (::rename(tmpName.constData(), targetName.constData()) != 0) {
    const int code = errno;
    ::unlink(tmpName.constData());
    throw EInOutError(
        Format(QStringLiteral("Cannot create file \"%s\". %s"), {AFileName, qvExc::OsErrorMessage(code)}),
        code);
  }
  // The new name is durable only once the folder is synced: a caller that goes on (a
  // journal's next step, a removed backup) must not do so on a name a power cut undoes.
  qvFsSync::SyncParent(target);
}

}  // namespace qvIniFiles

// ---------------------------------------------------------------------------
// TMemIniFileEx

TIniFileLock::TIniFileLock(const QString& AFileName) {
  // One mutex per file for the life of the process: the program writes few such files.
  static std::mutex registryLock;
  // Entries are not removed, so the pointer taken below stays valid once registryLock is released.
  static std::map<QString, std::unique_ptr<std::recursive_mutex>> registry;
  // Brings different spellings of one path to the same key: from the folder /x, "b.ini" and
  // "/x/a/../b.ini" share a mutex.
  const QString key = QDir::cleanPath(QFileInfo(AFileName).absoluteFilePath());
  std::recursive_mutex* mutex = nullptr;
  {
    // Held for the lookup alone. Waiting for a file's mutex under it would also stop threads that
    // want other files.
    const std::lock_guard<std::mutex> hold(registryLock);
    auto& slot = registry[key];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    mutex = slot.get();
  }
  // Waits here while another thread holds the file. The mutex is recursive, so a thread that holds
  // it through CreateLocked can still call IniWriteString on the same file. Other processes are
  // not held back.
  FHold = std::unique_lock<std::recursive_mutex>(*mutex);
}

TMemIniFileEx::TMemIniFileEx() = default;

// Takes the lock before loading, so no other holder can save between this load and the later save.
// The object then owns the lock until it is destroyed; if loading throws, the local pointer
// releases it.
std::unique_ptr<TMemIniFileEx> TMemIniFileEx::CreateLocked(const QString& AFileName, TIniEncoding AEncoding) {
  auto lock = std::make_unique<TIniFileLock>(AFileName);
  auto ini = std::make_unique<TMemIniFileEx>(AFileName, AEncoding);
  ini->FFileLock = std::move(lock);
  return ini;
}

TMemIniFileEx::TMemIniFileEx(const QString& AFileName, TIniEncoding AEncoding, bool ACaseSensitive,
                             bool AUseLocale)
    : FFileName(AFileName), FEncoding(AEncoding), FCaseSensitive(ACaseSensitive), FUseLocale(AUseLocale) {
  LoadFromBacking();
}

TMemIniFileEx::TMemIniFileEx(QIODevice* AStream, TIniEncoding AEncoding, bool ACaseSensitive, bool AUseLocale)
    : FStream(AStream), FEncoding(AEncoding), FCaseSensitive(ACaseSensitive), FUseLocale(AUseLocale) {
  // Checked before loading, because LoadFromBacking takes a null stream to mean a file and, with
  // no name set, would quietly give an empty ini.
  qvExc::Verify(AStream != nullptr, QStringLiteral("TMemIniFileEx: the stream must not be nil"));
  LoadFromBacking();
}

std::unique_ptr<TMemIniFileEx> TMemIniFileEx::CreateOwnsStream(std::unique_ptr<QIODevice> AStream,
                                                               TIniEncoding AEncoding, bool ACaseSensitive,
                                                               bool AUseLocale) {
  // The stream is handed over first, so that it is freed also when loading fails.
  QIODevice* stream = AStream.get();
  auto keep = std::move(AStream);
  auto r = std::make_unique<TMemIniFileEx>(stream, AEncoding, ACaseSensitive, AUseLocale);
  r->FOwnsStream = std::move(keep);
  return r;
}

// Nothing may leave a destructor, so a failed save is logged and the change is lost to the caller;
// call UpdateFile beforehand where a failure must be noticed. The save runs in the body, while the
// stream and the file lock still exist.
TMemIniFileEx::~TMemIniFileEx() {
  if (FAutoSave && FModified) {
    try {
      UpdateFile();
    } catch (...) {
      logger().Exc(std::current_exception(),
                   QStringLiteral("TMemIniFileEx: saving on destruction failed: %s"), {FFileName});
    }
  }
  FStream = nullptr;
  FOwnsStream.reset();
}

void TMemIniFileEx::LoadFromBacking() {
  if (FStream) {
    if (!FStream->isOpen() || !FStream->isReadable())
      throw EInOutError(QStringLiteral("TMemIniFileEx: the stream is not open for reading"), 0);
    // Reading starts at the beginning wherever the caller left the stream, and UpdateFile writes
    // from there as well.
    if (!FStream->seek(0))
      throw EInOutError(QStringLiteral("TMemIniFileEx: the stream cannot be positioned"), 0);
    LoadFromStream(*FStream, FEncoding);
    return;
  }
  // A file that does not exist yet is no error: the ini starts empty and UpdateFile creates the
  // file.
  if (FFileName.isEmpty() || !QFileInfo::exists(FFileName)) return;
  QFile f(FFileName);
  // Cleared so that a failure which sets no errno does not report an older code.
  errno = 0;
  if (!f.open(QIODevice::ReadOnly)) {
    const int code = errno;
    throw EInOutError(Format(QStringLiteral("Cannot open file \"%s\". %s"), {FFileName, f.errorString()}),
                      code);
  }
  LoadFromStream(f, FEncoding);
}

// Makes the key for both indexes, so each insert and lookup has to pass through it; the names
// themselves keep their spelling. Without FUseLocale only A to Z are lowered, so "KEY" matches
// "key" but "Ä" does not match "ä".
QString TMemIniFileEx::Fold(const QString& AName) const {
  if (FCaseSensitive) return AName;
  if (FUseLocale) return AName.toCaseFolded();
  QString r = AName;
  for (QChar& c : r)
    if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
  return r;
}

void TMemIniFileEx::TIniSection::Reindex(const TMemIniFileEx& AOwner) {
  // Backwards, so that a name found twice in a file maps to its first line.
  Index.clear();
  for (int i = static_cast<int>(Lines.size()) - 1; i >= 0; --i)
    if (Lines[i].HasValue) Index.insert(AOwner.Fold(Lines[i].Name), i);
}

void TMemIniFileEx::ReindexSections() {
  FSectionIndex.clear();
  // Direction does not matter here, as ParseText merges repeated sections and AddSection looks
  // before it adds.
  for (int i = 0; i < static_cast<int>(FSections.size()); ++i)
    FSectionIndex.insert(Fold(FSections[i].Name), i);
}

const TMemIniFileEx::TIniSection* TMemIniFileEx::FindSection(const QString& Section) const {
  const auto it = FSectionIndex.constFind(Fold(Section));
  return it == FSectionIndex.cend() ? nullptr : &FSections[*it];
}

TMemIniFileEx::TIniSection* TMemIniFileEx::FindSection(const QString& Section) {
  const auto it = FSectionIndex.constFind(Fold(Section));
  return it == FSectionIndex.cend() ? nullptr : &FSections[*it];
}

// The reference points into FSections and holds until a section is added or removed. FModified is
// left to the caller.
TMemIniFileEx::TIniSection& TMemIniFileEx::AddSection(const QString& Section) {
  if (TIniSection* s = FindSection(Section)) return *s;
  FSections.push_back(TIniSection{Section, {}, {}});
  FSectionIndex.insert(Fold(Section), static_cast<int>(FSections.size()) - 1);
  return FSections.back();
}

// Null for a missing section as well as a missing key. A line without "=" is not indexed and so is
// not found either.
const TMemIniFileEx::TIniLine* TMemIniFileEx::FindLine(const QString& Section, const QString& Ident) const {
  const TIniSection* s = FindSection(Section);
  if (!s) return nullptr;
  const auto it = s->Index.constFind(Fold(Ident));
  return it == s->Index.cend() ? nullptr : &s->Lines[*it];
}

// ---- reading

QString TMemIniFileEx::ReadString(const QString& Section, const QString& Ident,
                                  const QString& Default) const {
  const TIniLine* l = FindLine(Section, Ident);
  // A key that is present with an empty value gives the empty text, not Default.
  return l ? l->Value : Default;
}

std::int32_t TMemIniFileEx::ReadInteger(const QString& Section, const QString& Ident,
                                        std::int32_t Default) const {
  const TIniLine* l = FindLine(Section, Ident);
  std::int64_t v = 0;
  // Text that is no number or does not fit gives Default without a word, whereas ReadInt64 and
  // ReadUInt64 raise.
  if (!l || !ToSigned(l->Value, 32, v)) return Default;
  return static_cast<std::int32_t>(v);
}

bool TMemIniFileEx::ReadBool(const QString& Section, const QString& Ident, bool Default) const {
  // Any number other than 0 is true. A word such as "true" is not a number, so it yields Default.
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

std::int64_t TMemIniFileEx::ReadInt64(const QString& Section, const QString& Ident,
                                      std::int64_t Default) const {
  const TIniLine* l = FindLine(Section, Ident);
  // An empty value counts as missing here; other text that cannot be read raises.
  if (!l || l->Value.isEmpty()) return Default;
  std::int64_t v = 0;
  if (!ToSigned(l->Value, 64, v)) throw EConvertError(InvalidIntText(l->Value));
  return v;
}

std::uint64_t TMemIniFileEx::ReadUInt64(const QString& Section, const QString& Ident,
                                        std::uint64_t Default) const {
  const TIniLine* l = FindLine(Section, Ident);
  if (!l || l->Value.isEmpty()) return Default;
  bool neg = false, hex = false;
  std::uint64_t mag = 0;
  // "-0" passes as 0; other negative numbers are refused rather than wrapped to large ones.
  if (!ParseIniInteger(l->Value, neg, hex, mag) || (neg && mag != 0))
    throw EConvertError(InvalidIntText(l->Value));
  return mag;
}

std::int64_t TMemIniFileEx::ReadBinaryStream(const QString& Section, const QString& Ident,
                                             QIODevice& AValue) const {
  const QString text = ReadString(Section, Ident);
  if (text.isEmpty()) return 0;
  const QByteArray hex = text.toLatin1();
  // Checked by hand because fromHex skips characters that are not hexadecimal instead of reporting
  // them. An odd length would leave half a byte.
  bool valid = text.size() % 2 == 0;
  for (qsizetype i = 0; valid && i < hex.size(); ++i)
    valid = std::isxdigit(static_cast<unsigned char>(hex[i]));
  if (!valid) throw EConvertError(Format(QStringLiteral("Invalid binary value of %s.%s"), {Section, Ident}));
  const QByteArray bytes = QByteArray::fromHex(hex);
  // The position is restored after writing, so the caller can read the value from where it begins.
  const qint64 pos = AValue.pos();
  if (AValue.write(bytes) != bytes.size())
    throw EInOutError(Format(QStringLiteral("Stream write error: %s"), {AValue.errorString()}), 0);
  AValue.seek(pos);
  return bytes.size();
}

bool TMemIniFileEx::SectionExists(const QString& Section) const { return FindSection(Section) != nullptr; }

bool TMemIniFileEx::ValueExists(const QString& Section, const QString& Ident) const {
  return FindLine(Section, Ident) != nullptr;
}

QStringList TMemIniFileEx::ReadSections() const {
  QStringList r;
  r.reserve(static_cast<qsizetype>(FSections.size()));
  for (const TIniSection& s : FSections) r.append(s.Name);
  return r;
}

QStringList TMemIniFileEx::ReadSection(const QString& Section) const {
  QStringList r;
  if (const TIniSection* s = FindSection(Section))
    for (const TIniLine& l : s->Lines)
      if (l.HasValue) r.append(l.Name);
  return r;
}

QStringList TMemIniFileEx::ReadSectionValues(const QString& Section) const {
  QStringList r;
  // Values come without the quotes that GetStrings would add, and lines without "=" are passed on
  // as they stand.
  if (const TIniSection* s = FindSection(Section))
    for (const TIniLine& l : s->Lines) r.append(l.HasValue ? l.Name + u'=' + l.Value : l.Name);
  return r;
}

// ---- writing

void TMemIniFileEx::WriteString(const QString& Section, const QString& Ident, const QString& Value) {
  // All three checks come before AddSection, so refused text leaves no empty section behind.
  CheckIniText(Section, TIniText::itSection);
  CheckIniText(Ident, TIniText::itKey);
  CheckIniText(Value, TIniText::itValue);
  TIniSection& s = AddSection(Section);
  const QString key = Fold(Ident);
  const auto it = s.Index.constFind(key);
  if (it != s.Index.cend()) {
    // Changes the first line of that name and keeps the key's existing spelling; later lines with
    // the same name stay as they are.
    s.Lines[*it].Value = Value;
  } else {
    s.Lines.push_back(TIniLine{Ident, Value, true});
    s.Index.insert(key, static_cast<int>(s.Lines.size()) - 1);
  }
  // Set even when the value is the same as before.
  FModified = true;
}

void TMemIniFileEx::WriteInteger(const QString& Section, const QString& Ident, std::int32_t Value) {
  WriteString(Section, Ident, QString::number(Value));
}

void TMemIniFileEx::WriteBool(const QString& Section, const QString& Ident, bool Value) {
  WriteString(Section, Ident, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TMemIniFileEx::WriteInt64(const QString& Section, const QString& Ident, std::int64_t AValue) {
  WriteString(Section, Ident, QString::number(AValue));
}

void TMemIniFileEx::WriteUInt64(const QString& Section, const QString& Ident, std::uint64_t AValue) {
  // A number above 9223372036854775807 reads back through ReadUInt64, while ReadInt64 raises on
  // it.
  WriteString(Section, Ident, QString::number(AValue));
}

void TMemIniFileEx::WriteBinaryStream(const QString& Section, const QString& Ident, QIODevice& AValue) {
  // Takes the bytes from the device's current position on. No bytes give an empty value, for which
  // ReadBinaryStream returns 0.
  const QByteArray bytes = AValue.readAll();
  WriteString(Section, Ident, QString::fromLatin1(bytes.toHex().toUpper()));
}

std::int32_t TMemIniFileEx::AccumInteger(const QString& Section, const QString& Ident, std::int32_t ADelta) {
  // Added in 64 bits so that the range can be tested: 2147483647 plus 1 raises and the stored
  // value stays. A missing or unreadable value counts as 0.
  const std::int64_t sum = std::int64_t{ReadInteger(Section, Ident, 0)} + ADelta;
  if (sum < std::numeric_limits<std::int32_t>::min() || sum > std::numeric_limits<std::int32_t>::max())
    qvExc::RaiseExc(QStringLiteral("Integer overflow: %s.%s"), {Section, Ident});
  WriteInteger(Section, Ident, static_cast<std::int32_t>(sum));
  return static_cast<std::int32_t>(sum);
}

void TMemIniFileEx::DeleteKey(const QString& Section, const QString& Ident) {
  TIniSection* s = FindSection(Section);
  if (!s) return;
  const auto it = s->Index.constFind(Fold(Ident));
  if (it == s->Index.cend()) return;
  s->Lines.erase(s->Lines.begin() + *it);
  // The lines behind the erased one have moved down, so the stored positions are stale. If the
  // name occurred twice, its second line is now the one found.
  s->Reindex(*this);
  FModified = true;
}

void TMemIniFileEx::EraseSection(const QString& Section) {
  const auto it = FSectionIndex.constFind(Fold(Section));
  if (it == FSectionIndex.cend()) return;
  FSections.erase(FSections.begin() + *it);
  // Sections behind the erased one have moved down by one, which makes their index entries wrong
  // until this call.
  ReindexSections();
  FModified = true;
}

void TMemIniFileEx::Clear() {
  FSections.clear();
  FSectionIndex.clear();
  FModified = true;
}

// ---- text

void TMemIniFileEx::ParseText(const QString& AText) {
  // Built in locals and moved in at the end, so both the sections and their index change together.
  std::vector<TIniSection> sections;
  QHash<QString, int> index;
  int current = -1;
  qsizetype start = 0;
  const qsizetype n = AText.size();
  while (start <= n) {
    qsizetype end = start;
    while (end < n && AText[end] != u'\r' && AText[end] != u'\n') ++end;
    const QString line = AText.mid(start, end - start).trimmed();
    // CR LF counts as one break; a CR or LF alone also ends a line.
    if (end < n && AText[end] == u'\r' && end + 1 < n && AText[end + 1] == u'\n') ++end;
    start = end + 1;
    // Blank and comment lines are not stored, so a save does not write them back.
    if (line.isEmpty() || line.startsWith(u';')) continue;
    // A head without its closing bracket is not a section; it goes on as an ordinary line of the
    // current one.
    if (line.startsWith(u'[') && line.endsWith(u']') && line.size() >= 2) {
      const QString name = line.mid(1, line.size() - 2).trimmed();
      const QString key = Fold(name);
      const auto it = index.constFind(key);
      if (it != index.cend()) {
        current = *it;  // a repeated section continues the first one, so nothing is hidden
      } else {
        sections.push_back(TIniSection{name, {}, {}});
        current = static_cast<int>(sections.size()) - 1;
        index.insert(key, current);
      }
      continue;
    }
    if (current < 0) continue;  // lines before the first section belong to none
    TIniSection& s = sections[current];
    // The first "=" divides the line, so "a=b=c" is the key "a" with the value "b=c".
    const qsizetype eq = line.indexOf(u'=');
    if (eq >= 0) {
      TIniLine l{line.left(eq).trimmed(), UnquoteIniValue(line.mid(eq + 1).trimmed()), true};
      const QString key = Fold(l.Name);
      // The first line of a name wins, as in Reindex. The size before push_back is the position
      // the new line gets.
      if (!s.Index.contains(key)) s.Index.insert(key, static_cast<int>(s.Lines.size()));
      s.Lines.push_back(std::move(l));
    } else {
      // Kept with its whole text as the name, so that BuildText can write it back although no key
      // lookup finds it.
      s.Lines.push_back(TIniLine{line, {}, false});
    }
  }
  FSections = std::move(sections);
  FSectionIndex = std::move(index);
}

QString TMemIniFileEx::BuildText() const {
  QString r;
  for (const TIniSection& s : FSections) {
    r += u'[' + s.Name + QStringLiteral("]\r\n");
    for (const TIniLine& l : s.Lines) {
      r += l.Name;
      // Quoted where needed, so that ParseText gets the same value back from this line.
      if (l.HasValue) r += u'=' + QuoteIniValue(l.Value);
      r += QStringLiteral("\r\n");
    }
    r += QStringLiteral("\r\n");
  }
  return r;
}

// The same lines as BuildText, with an empty entry after each section, so SetStrings can take the
// list back.
QStringList TMemIniFileEx::GetStrings() const {
  QStringList r;
  for (const TIniSection& s : FSections) {
    r.append(u'[' + s.Name + u']');
    for (const TIniLine& l : s.Lines) r.append(l.HasValue ? l.Name + u'=' + QuoteIniValue(l.Value) : l.Name);
    r.append(QString());
  }
  return r;
}

void TMemIniFileEx::SetStrings(const QStringList& AStrings) {
  // An entry that itself holds a line break is parsed as several lines.
  ParseText(AStrings.join(u'\n'));
  FModified = true;
}

// ---- loading and saving

void TMemIniFileEx::LoadFromStream(QIODevice& AStream, TIniEncoding AEncoding) {
  // Cleared before reading, so the destructor does not save an ini whose load failed.
  FModified = false;
  if (!AStream.isOpen() || !AStream.isReadable())
    throw EInOutError(QStringLiteral("Stream read error: the stream is not open for reading"), 0);
  const QByteArray bytes = AStream.readAll();
  // readAll has no error result of its own, so a random-access device that is not at its end
  // afterwards means a failed read. A sequential device cannot be judged this way.
  if (!AStream.isSequential() && !AStream.atEnd())
    throw EInOutError(Format(QStringLiteral("Stream read error: %s"), {AStream.errorString()}), 0);
  LoadFromBytes(bytes, AEncoding);
}

void TMemIniFileEx::LoadFromBytes(const QByteArray& ABytes, TIniEncoding AEncoding) {
  // A copy, because DecodeIniText replaces ieNone with what it found; storing that below makes a
  // later save use the same encoding.
  TIniEncoding enc = AEncoding;
  const QString text = qvIniFiles::DecodeIniText(ABytes, enc);
  ParseText(text);
  FEncoding = enc;
  FModified = false;
}

QByteArray TMemIniFileEx::SaveToBytes(TIniEncoding AEncoding) const {
  // ieNone stands for the encoding of the last load. If nothing was loaded and FEncoding is ieNone
  // too, the text goes out as UTF-8.
  return qvIniFiles::EncodeIniText(BuildText(), AEncoding == TIniEncoding::ieNone ? FEncoding : AEncoding);
}

void TMemIniFileEx::WriteToStream(QIODevice& AStream, const QByteArray& ABytes, bool ATruncate) {
  if (AStream.write(ABytes) != ABytes.size())
    throw EInOutError(Format(QStringLiteral("Stream write error: %s"), {AStream.errorString()}), 0);
  // New text shorter than the old leaves a rest behind: 60 bytes over 100 would keep the last 40,
  // and the next load would parse them.
  if (ATruncate) {
    const qint64 end = AStream.pos();
    if (auto* file = qobject_cast<QFileDevice*>(&AStream)) {
      // Buffered bytes are flushed before the file is cut to its new length.
      if (!file->flush() || !file->resize(end))
        throw EInOutError(Format(QStringLiteral("Stream write error: %s"), {file->errorString()}), 0);
    } else if (auto* buffer = qobject_cast<QBuffer*>(&AStream)) {
      buffer->buffer().truncate(end);
    } else if (AStream.size() > end) {
      // Old text after the new would be read back as part of it.
      throw EInOutError(QStringLiteral("Stream write error: the stream cannot be cut"), 0);
    }
  }
}

void TMemIniFileEx::SaveToStream(QIODevice& AStream, TIniEncoding AEncoding) {
  // Writes at the current position and cuts nothing behind it, unlike UpdateFile, since the stream
  // belongs to the caller.
  WriteToStream(AStream, SaveToBytes(AEncoding), false);
  // A write error may surface only when the buffer is emptied, so this comes before FModified is
  // cleared.
  if (auto* file = qobject_cast<QFileDevice*>(&AStream); file && !file->flush())
    throw EInOutError(Format(QStringLiteral("Stream write error: %s"), {file->errorString()}), 0);
  FModified = false;
}

void TMemIniFileEx::SaveToFile(const QString& AFileName, TIniEncoding AEncoding) {
  qvIniFiles::SafeWriteFile(AFileName, SaveToBytes(AEncoding));
  // Cleared whichever file was named, so SafeUpdateFile then does nothing until the next edit.
  FModified = false;
}

void TMemIniFileEx::UpdateFile() {
  // A stream takes precedence over a file name. It is overwritten in place, while a file is
  // replaced through SafeWriteFile.
  if (FStream) {
    if (!FStream->seek(0))
      throw EInOutError(QStringLiteral("TMemIniFileEx: the stream cannot be positioned"), 0);
    WriteToStream(*FStream, SaveToBytes(), true);
    FModified = false;
  } else if (!FFileName.isEmpty()) {
    SaveToFile(FFileName);
  } else {
    qvExc::RaiseExc(QStringLiteral("TMemIniFileEx.UpdateFile: the ini has neither file nor stream"));
  }
}

bool TMemIniFileEx::SafeUpdateFile() {
  // False means there was nothing to save; a failed save raises instead.
  if (!FModified) return false;
  UpdateFile();
  return true;
}

// Copies content and name rules but no file name, stream or lock, so UpdateFile on the clone
// raises; save it with SaveToFile or SaveToStream. The index can be copied as it is, since it
// holds positions and not pointers.
std::unique_ptr<TMemIniFileEx> TMemIniFileEx::Clone() const {
  auto r = std::make_unique<TMemIniFileEx>();
  r->FEncoding = FEncoding;
  r->FCaseSensitive = FCaseSensitive;
  r->FUseLocale = FUseLocale;
  r->FSections = FSections;
  r->FSectionIndex = FSectionIndex;
  r->FModified = false;
  return r;
}

void TMemIniFileEx::CopyFrom(const TDataSet&, const QString&) {
  qvExc::RaiseUnsupported(QStringLiteral("TMemIniFileEx.CopyFrom"));
}

void TMemIniFileEx::AssignTo(TDataSet&, const QString&) const {
  qvExc::RaiseUnsupported(QStringLiteral("TMemIniFileEx.AssignTo"));
}

// ---------------------------------------------------------------------------
// One-call routines

namespace qvIniFiles {

bool IniReadBool(const QString& AFileName, const QString& ASection, const QString& AIdent) {
  // Loads the whole file for one value and takes no lock: SafeWriteFile swaps files by rename, so
  // a reader opens either the old or the new text. A missing file or key gives false.
  return TMemIniFileEx(AFileName).ReadBool(ASection, AIdent, false);
}

QString IniReadString(const QString& AFileName, const QString& ASection, const QString& AIdent) {
  return TMemIniFileEx(AFileName).ReadString(ASection, AIdent);
}

void IniWriteBool(const QString& AFileName, const QString& ASection, const QString& AIdent, bool AValue) {
  // Held from before the load until after the save. Otherwise two threads setting different keys
  // could both load the old text, and the later save would drop the other's key.
  const TIniFileLock hold(AFileName);
  TMemIniFileEx ini(AFileName);
  ini.WriteBool(ASection, AIdent, AValue);
  ini.UpdateFile();
}

void IniWriteString(const QString& AFileName, const QString& ASection, const QString& AIdent,
                    const QString& AValue) {
  const TIniFileLock hold(AFileName);
  TMemIniFileEx ini(AFileName);
  ini.WriteString(ASection, AIdent, AValue);
  // Rewrites the whole file even for an unchanged value; a failure raises, and the lock is
  // released on the way out.
  ini.UpdateFile();
}

}  // namespace qvIniFiles
