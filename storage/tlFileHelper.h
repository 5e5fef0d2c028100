// The program's file kinds (TTLFileType, tlMetaRS.h) with what each kind means on
// disk: its tag and extension, its caption and dialog filter, how versioned files of the
// kind are named and how such names are read back, the kinds that packages pair, the
// expected schema version of a database kind and the kind's default folder.
//
// Tags are kept as they were designed ("EXE", "BAT"): names of files that users exchange
// carry them. Versions (major * 100 + minor) are written in names with two decimals and
// a point whatever the locale (1020 as "10.20") and read back by dropping the points.
//
// Any thread, except DefaultFolder and DefaultFullName, which read the main database's
// settings: main thread only.
#pragma once

#include <QString>
#include <cstdint>
#include <initializer_list>

#include "tlMetaRS.h"

/// A set of file kinds, bit n for code n.
class TTLFileTypeSet {
 public:
  TTLFileTypeSet() = default;
  TTLFileTypeSet(
      std::initializer_list<TTLFileType> AKinds) {  // NOLINT(google-explicit-constructor): set literals
    for (TTLFileType k : AKinds) Include(k);
  }
  bool Contains(TTLFileType AKind) const {
    return AKind >= 0 && AKind < 32 && (FBits & (std::uint32_t{1} << AKind)) != 0;
  }
  void Include(TTLFileType AKind) {
    if (AKind >= 0 && AKind < 32) FBits |= std::uint32_t{1} << AKind;
  }
  bool IsEmpty() const { return FBits == 0; }
  std::uint32_t Bits() const { return FBits; }

 private:
  std::uint32_t FBits = 0;
};

struct TTLFileTypeHelper {
  /// The three-letter tag: "ZNB", "NBK", ...; "dum" for the two placeholders, "UNK" for
  /// a code without a kind.
  static QString Tag(TTLFileType AKind);
  /// "." and the tag in lower case.
  static QString Ext(TTLFileType AKind);
  /// The kind's caption; the placeholders (3, 6) and codes without a kind raise the
  /// unhandled-branch failure "TTLFileTypeHelper.Name: <code>".
  static QString Caption(TTLFileType AKind);
  /// The open/save filter in Qt's form: "Zorvik Notebase (*.znb)".
  static QString Filter(TTLFileType AKind);
  /// The name of a file of the kind made from a base name without extension, taken as
  /// it is: backups "<base>@yyyymmdd_hhnnss", full packages "<base>_V10.20",
  /// incremental packages "<base>_V10.22(V10.20)" (own version, then the full
  /// package's), the common-resource database always "TLComResDB"; then the extension.
  static QString FileName(TTLFileType AKind, const QString& ABaseName, int AVer = 0, int ABaseVer = 0);
  /// DefaultFolder joined with FileName.
  static QString DefaultFullName(TTLFileType AKind, const QString& ABaseName, int AVer = 0, int ABaseVer = 0);
  /// Full packages only: the mask of the incremental packages based on a full package,
  /// "<base>_V*(V10.20).kpp"; other kinds raise "DiffPkgPatt: <caption>".
  static QString DiffPkgPatt(TTLFileType AKind, const QString& ABaseName, int AVer);
  /// The kind's default folder, created with its parents when missing: the data folder
  /// ("USR.UserDataDir" of the main database, else the main database's folder, else
  /// the program folder), the backup folder ("USR.BackupDir", else data folder +
  /// "/Backup"), the package folder (data folder + "/KBRel"), or "AppData", "Lang",
  /// "ExitCmd" under the program folder. Empty for extended storage (nothing created);
  /// kinds without a folder raise "TTLFileTypeHelper.DefaultFolder: <caption>".
  static QString DefaultFolder(TTLFileType AKind);
  /// The schema version this build expects of a database kind (notebase, kenbase,
  /// common resources); other kinds raise "MatchingDBSV: <caption>".
  static int MatchingDBSV(TTLFileType AKind);
  /// Full package <-> incremental package; other kinds raise "PeerFile: <caption>".
  static TTLFileType PeerFile(TTLFileType AKind);
  /// The database kind a backup or package holds; other kinds raise "OriginalFile: <caption>".
  static TTLFileType OriginalFile(TTLFileType AKind);

  /// The kind of a file name by its extension (any case), with the base name and, for
  /// packages, the versions read from it. AVer and ABaseVer are written only for a
  /// package name that parses; callers set them to 0 first. A name that does not have
  /// its kind's form gives kfUnknown; never raises.
  static TTLFileType ParseFileName(const QString& AFileName, QString& ABaseName, int& AVer, int& ABaseVer);
  /// The first kind whose tag equals ATag (any case); kfUnknown when none.
  static TTLFileType ValueOf(const QString& ATag);

  /// A version as written in names: 1020 -> "10.20" (C locale).
  static QString VerText(int AVer);
  /// A version read from a name: the points dropped, the rest an integer; else 0.
  static int VerOfText(const QString& AText);
};
