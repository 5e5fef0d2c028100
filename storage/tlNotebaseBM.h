// TNotebaseBM: the business module of the notebase, the user's main database. It is a
// docbase module for the notebase itself and the hub of the storage layer.
//
// Here so far: its class operations on the installation's settings and file names.
// The application ini lies in the program folder, named after the program with ".ini",
// UTF-8; its sections and keys are listed in docs/formats.md. Sections may be kept
// apart per notebase or per computer ("MRS\Work.znb", "QuickFile\{GUID}", FullIniSec).
// Values may be written scrambled (the text scrambler's default key); an empty value is
// never scrambled. Main thread only.
#pragma once

#include "tlDocbaseBM.h"
#include "tlMetaRS.h"

#include <QString>

#include <memory>

class TMemIniFileEx;
class TStringList;

class TNotebaseBM : public TDocbaseBM {
  Q_OBJECT
 public:
  using TDocbaseBM::TDocbaseBM;

  // ---- The application ini.
  /// The program folder, "/", the program name and ".ini".
  static QString AppIniFileName();
  /// A new ini object loaded from that file (UTF-8); the caller decides whether to
  /// save it (SafeUpdateFile).
  static std::unique_ptr<TMemIniFileEx> AppIniFile();
  /// APrtSec + "\" + X: X is the open notebase's file name without folder when ASubSec
  /// is empty or "%n", this computer's GUID when it is "%m" (markers in any case), else
  /// ASubSec. The notebase's name without an open notebase raises EVerifyException.
  static QString FullIniSec(const QString& APrtSec, const QString& ASubSec);
  /// The value from AIniFile, or with null directly from the file (empty when missing);
  /// with DeBase64 a non-empty value is unscrambled.
  static QString IniReadString(const TMemIniFileEx* AIniFile, const QString& ASecName, const QString& AKeyName,
                               bool DeBase64);
  /// With EnBase64 a non-empty value is scrambled first. Into AIniFile (the caller
  /// saves it), or with null into the file, which is saved at once.
  static void IniWriteString(TMemIniFileEx* AIniFile, const QString& ASecName, const QString& AKeyName,
                             const QString& AValue, bool EnBase64);
  /// The section's lines "name=value" in file order, each value unscrambled with
  /// DeBase64; from AIniFile, or with null from the file.
  static std::unique_ptr<TStringList> IniReadSecValues(const TMemIniFileEx* AIniFile, const QString& ASecName,
                                                       bool DeBase64);
  /// The notebase files the open dialog offers: the existing files named in section
  /// "NoteBase" (normalised as notebase names), then the existing ".znb" files directly
  /// in the program folder; each once.
  static void ReadZnbList(TStringList& AZnbList);

  // ---- Docbase file names.
  /// A file name for a new notebase (or kenbase) that does not exist yet: the kind's
  /// default folder, "/MyNotebase" ("/MyKenbase"), "", " (1)", " (2)" ... whichever is
  /// free, then ".znb" (".zkb").
  static QString DefDocbaseName(bool AForNotebase);
  /// A relative name taken against the kind's default folder; the kind's extension
  /// appended unless the name ends with it (any case). An empty name fails the
  /// assertion "AFileName is nil".
  static QString NormQvFilename(const QString& AFileName, TTLFileType AFileType);
};
