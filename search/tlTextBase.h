// The common base of the search text stores and the file-information bases: a
// flex-record library below "AppData/" in the program folder whose ini file carries,
// beside the library's own "FlexLib" section, one section of the store's own keys named
// after the store kind (CoreName). A library that cannot be opened as it is (an ini the
// library refuses, a number of bag files that is not a power of two, a first bag that
// fails its checks) is emptied and opened again rather than refused: a store holds
// only what it can read again from the docbases, so it refills itself.
//
// GetTextFromBlob turns a rich-text or web-archive body into the plain text the search
// matches, by asking the editor manager on the main thread (TMainBgEngine::
// RequestPureText). The body is written for that to a file of the program's private
// temporary folder, created exclusively and deleted however the call ends.
//
// Threads: a store belongs to the background engine's worker while a command runs, and
// to the main thread when the engine is freed; never to two threads at once.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>

#include "stores/qvFlexRec.h"

class TSqlDatabase;

/// The layout of a text store's record: the flex-record header, the int32 record id at
/// byte 4, the u32 flags at byte 8, the rest of a fixed head of HeadSize bytes holding
/// the two texts' lengths (int32, in characters, at Len1At and Len2At), then the two
/// texts, each UTF-16, a zero, zero-padded to (2 * length + 5) AND NOT 3 bytes. Every
/// reader checks the lengths against the record's size before it reads a text.
struct TTwoTextLayout {
  std::int32_t HeadSize;
  std::int32_t Len1At;
  std::int32_t Len2At;
  std::int32_t MinSize;
  std::uint32_t DeletedBit;

  static constexpr std::int32_t kIdAt = 4;
  static constexpr std::int32_t kFlagsAt = 8;

  static std::int32_t I32(const std::uint8_t* ARec, std::int32_t AAt);
  /// HeadSize and both padded texts; -1 when a length is negative or the size passes 2 GiB.
  std::int64_t SizeOf(std::int64_t ALen1, std::int64_t ALen2) const;
  /// SizeOf the record's own lengths.
  std::int64_t SizeOf(const std::uint8_t* ARec) const { return SizeOf(I32(ARec, Len1At), I32(ARec, Len2At)); }
  /// Whether the lengths make a record of at least MinSize that fills exactly ASize
  /// bytes (-1: any size).
  bool Fits(const std::uint8_t* ARec, std::int64_t ASize = -1) const;
  /// The texts of a record that fits (empty views otherwise).
  QStringView Text1(const std::uint8_t* ARec) const;
  QStringView Text2(const std::uint8_t* ARec) const;
  static std::int32_t Id(const void* ARec) { return I32(static_cast<const std::uint8_t*>(ARec), kIdAt); }
  bool IsDeleted(const std::uint8_t* ARec) const { return (std::uint32_t(I32(ARec, kFlagsAt)) & DeletedBit) != 0; }
  /// Sets the deleted flag and the record's checksum again.
  void MarkDeleted(std::uint8_t* ARec, std::int32_t ASize) const;
};

class TTLTextBase : public TFlexRecLibrary {
 public:
  using TFlexRecLibrary::TFlexRecLibrary;

  /// The kind of store: the name of its ini section ("DocTB", "CmntTB", "FileIB").
  virtual QString CoreName() const = 0;
  /// Readies the store for one search; nothing here.
  virtual void PrepForSrch() {}

  /// Opens the library, emptying it first when it cannot be opened as it is; a library
  /// already open is refused ("Close the current library first!").
  void OpenXLib() override;

  // Keys of the store's own section. A value that is not a number of the kind asked
  // reads as the default, as a missing key does.
  std::int64_t ReadIniInt64(const QString& AKey, std::int64_t ADefault) const;
  void WriteIniInt64(const QString& AKey, std::int64_t AValue);
  std::uint64_t ReadIniUInt64(const QString& AKey, std::uint64_t ADefault) const;
  void WriteIniUInt64(const QString& AKey, std::uint64_t AValue);
  QString ReadIniString(const QString& AKey, const QString& ADefault = {}) const;
  void WriteIniString(const QString& AKey, const QString& AValue);

  /// The plain text of blob ABlobId of ADb for content kind AKind into AText: rich text
  /// (1) and web archives (2) are converted and normalised (qvTextDig::zvNormalize);
  /// any other kind, and a body of size 0, give an empty text without asking. False
  /// when the conversion failed (AText then holds the failure's text). Worker or main
  /// thread; a missing blob row raises.
  static bool GetTextFromBlob(TSqlDatabase& ADb, std::int64_t ABlobId, QString& AText, int AKind);

  /// Whether the command that reads the store is asked to stop (its worker terminated,
  /// or the program ending): asked before each body conversion, the one step that waits
  /// for the main thread, so that a stop does not wait for a run of conversions.
  static bool StopAsked();
  /// Cuts AText to at most AMaxChars UTF-16 units, never between the two halves of a
  /// surrogate pair.
  static void CutText(QString& AText, std::int64_t AMaxChars);

  /// Bytes a stored text of AN characters takes: its UTF-16 characters, a zero, and
  /// zeros to a multiple of 4.
  static constexpr std::int64_t PaddedTextSize(std::int64_t AN) { return (2 * AN + 5) & ~std::int64_t(3); }
  static const char16_t* TextUtf16(const QString& AText) { return reinterpret_cast<const char16_t*>(AText.utf16()); }
  /// Now as the stores' ini keep it ("yyyy-mm-dd hh:nn:ss", local time).
  static QString NowText();

  /// The stored record of the id in APartXRec when its lengths fit its size, or null. A
  /// bag that cannot be read calls BagUnreadable and gives null.
  const std::uint8_t* FindFittingRec(const void* APartXRec);

  /// The folder of a store kind's libraries, relative to the program folder.
  static QString StoreFolder(const QString& ASubFolder) { return QStringLiteral("AppData/") + ASubFolder; }

 protected:
  /// Whether ARec's lengths fill exactly ASize bytes.
  virtual bool RecFitsSize(const std::uint8_t* ARec, std::int64_t ASize) const = 0;
  /// A bag failed its checks while a record was looked for (AWhy the failure's text).
  virtual void BagUnreadable(const QString& AWhy) = 0;

 private:
  /// ARead's value from the open library's ini; ADefault for a malformed value.
  template <class T, class F>
  T ReadOrDefault(T ADefault, F&& ARead) const;

  bool FEmptying = false;  // EmptyXLib runs: its reopening takes the library as it is
};
