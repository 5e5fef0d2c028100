// TUniRowId: one value that names a row, node, database or disk file anywhere in the
// program: a database GUID, a row id inside that database and an optional extra text.
// Its text forms travel in messages, node URIs, clipboard text, ini keys and lists.
//
// Text forms ({G} is the braced upper-case GUID text):
//   full  (ToString): {G}/<row id>, with ConsiderExtra and a non-empty extra "#<extra>"
//   short (ToSmpStr): with an extra the full form with it (row id 0 included);
//                     else {G}/<row id> for a non-zero row id; else "" for the empty
//                     GUID; else {G} alone.
// Parsing (the QString constructor) reads either form: the extra is everything after
// the first "#"; the part before it splits at "/" into the GUID (empty or all-zero:
// the empty GUID) and the row id (a signed 64-bit decimal); further parts are ignored.
//
// A value type: any thread. ComplByFile asks the volume layer and the resolver that the
// notebase module installs (SetFibResolver, main thread, before workers start).
#pragma once

#include <QChar>
#include <QString>
#include <cstdint>
#include <functional>

#include "base/qvTypes.h"
#include "base/qvVariant.h"

/// Owner GUID of comments on disk paths.
inline const TGuid DBID_CmntPath{0x7AAEA57E, 0x3497, 0x413D, 0x86, 0x8A, 0xB4, 0xCE, 0x66, 0x34, 0x67, 0xD7};
/// Owner GUID of the grouping nodes searches add to their result trees.
inline const TGuid DBID_ResultGroup{0xAEF0849C, 0x3AC2, 0x464B, 0x98, 0xAA, 0xBA,
                                    0x2A,       0xD9,   0x40,   0x29, 0x53};
/// The database GUID of a failed lookup (SetError, IsError).
inline const TGuid DBID_Error{0x2A49E9F7, 0xDE05, 0x4F2E, 0xA1, 0xF8, 0xEB, 0xB7, 0xA0, 0x70, 0x3F, 0x47};

struct TUniRowId {
  TGuid DBID;              // the empty (all-zero) GUID when unknown
  std::int64_t RowId = 0;  // 0 when the identity names a database or a group
  QString Extra;           // a file's full path, a group name, a title; often empty

  /// The file-information base of the volume with letter slot ADrive on this computer,
  /// or the empty GUID when that volume has none.
  using TFibResolver = std::function<TGuid(QChar ADrive)>;

  TUniRowId() = default;
  /// Parses the full or short text form; EConvertError on a malformed GUID or row id.
  TUniRowId(const QString& AText);  // NOLINT(google-explicit-constructor): ids travel as text

  static TUniRowId ValueOf(const TGuid& ADbGuid, std::int64_t ARowId, const QString& AExtra = {});
  /// An empty or all-zero GUID text gives the empty GUID; other text must be a braced
  /// GUID (EConvertError).
  static TUniRowId ValueOf(const TGuidStr& ADbGuidStr, std::int64_t ARowId, const QString& AExtra = {});
  /// The short text form of the identity so built.
  static QString UriStr(const TGuid& ADbGuid, std::int64_t ARowId, const QString& AExtra = {});
  static QString UriStr(const TGuidStr& ADbGuidStr, std::int64_t ARowId, const QString& AExtra = {});
  static TUniRowId Empty() { return {}; }

  /// Hash32 over the UTF-16 bytes of ToString(AConsiderExtra).
  std::uint32_t GetHashCode(bool AConsiderExtra) const;
  bool DbidEquals(const TGuid& ADBID) const { return DBID == ADBID; }
  /// DbidStr equals the text exactly: a lower-case GUID text does not match.
  bool DbidEquals(const TGuidStr& ADbidStr) const { return DbidStr() == ADbidStr; }
  /// Same GUID and row id and, with AConsiderExtra, the same extra (with case).
  bool Equals(const TUniRowId& AUniRowId, bool AConsiderExtra) const;
  bool Equals(const TGuid& ADbId, std::int64_t ARowId, const QString& AExtra, bool AConsiderExtra) const;
  /// Order for sorted lists: the 16 GUID bytes in their stored layout (Data1, Data2 and
  /// Data3 little-endian, then Data4) as unsigned bytes, then the row ids as signed
  /// numbers; the extra takes no part. -1, 0 or 1.
  static int Compare(const TUniRowId* ALeft, const TUniRowId* ARight);

  TGuidStr DbidStr() const { return qvTypes::ToString(DBID); }
  QString ToString(bool AConsiderExtra) const;
  QString ToSmpStr() const;

  bool IsEmpty(bool AConsiderExtra) const;
  bool IsNotEmpty(bool AConsiderExtra) const { return !IsEmpty(AConsiderExtra); }
  bool IsError() const { return DBID == DBID_Error; }
  /// GUID set and row id not 0 and, with AConsiderExtra, extra not empty.
  bool IsFullId(bool AConsiderExtra) const;
  /// [DbidStr, RowId (64-bit)] and, with AConsiderExtra, Extra as third element.
  TVariant AsVarArr(bool AConsiderExtra) const;

  void SetAll(const TGuid& ADbGuid, std::int64_t ARowId, const QString& AExtra);
  void SetError();
  /// Empty GUID and row id 0; the extra is emptied only with AConsiderExtra.
  void Clear(bool AConsiderExtra);
  /// Completes a disk-file identity: AFullPath must be an absolute path of an existing
  /// file or folder (else EVerifyException "Invalid filename - %s"). An empty GUID
  /// becomes the file-information base of the path's volume (stays empty when there is
  /// none); with a GUID and row id 0 the row id becomes the inode (0 when unreadable);
  /// the extra becomes AFullPath.
  void ComplByFile(const QString& AFullPath);

  /// Installs the resolver ComplByFile asks (none: the GUID stays empty); returns the old one.
  static TFibResolver SetFibResolver(TFibResolver AResolver);

  bool operator==(const TUniRowId& AOther) const = default;
};
