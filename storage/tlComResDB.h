// The common-resource database: the UI texts of every language, the languages, the pinyin
// initials of the common Chinese characters, the web-search services and the user's UI
// language ("USR.CurTrans"). One file per installation, TLComResDB.qcr in the "AppData"
// folder below the program folder (file kind 9), written out of the embedded template
// "TLComResDB" when it is missing, damaged or of another schema version. The notebase
// module opens it when it is created and holds the connection until it is destroyed; the
// service locator hands it to everyone else.
//
// A rewrite keeps what belongs to the user: the UI language, and the translations the
// translation tool wrote (every text of a language the new copy does not ship, and of a
// shipped language where the new copy has no text, matched by the texts' full names,
// with those languages' rows of TB_TRANSLATION). A file that is not a common-resource
// database is not deleted but renamed aside with ".bak" (an earlier ".bak" is kept under
// a numbered name). A new copy takes the old file's place by one rename over it, so
// the old file stays until the new one is complete.
//
// Main thread only; the connection is opened without SQLite's mutex.
#pragma once

#include <QString>

#include <memory>

class TSqlDatabase;

namespace tlComResDB {

/// The resource name of the template.
inline constexpr const char* ResName = "TLComResDB";
/// The setting that holds the selected UI language.
inline constexpr const char* CurTransName = "USR.CurTrans";

/// The installation's file: the default full name of file kind 9.
QString DefaultFileName();

/// Opens the common-resource database AFileName (empty: DefaultFileName) for the notebase
/// module: kept when it passes the schema check; written anew keeping its language and
/// the user's translations when it is of another schema version; renamed aside with
/// ".bak" (logged) and written anew with language 0 when it is not a valid
/// common-resource database (when it cannot be renamed aside it stays and this raises);
/// written with language 0 when missing. Then publishes the
/// connection in the service locator (gsvc.SetComResDB) and has the installed UI-text
/// library read the language settings from it. AUserLcid is the user's locale id at
/// start-up (0: qvSQLite3::UserDefaultLCID()). Raises when the file cannot be written or
/// opened, or the resource fails its check.
std::unique_ptr<TSqlDatabase> InitComResDB(const QString& AFileName = {}, int AUserLcid = 0);

/// Clears the service locator's common-resource database when it is ADatabase, then
/// closes and frees it. Nothing for null.
void DoneComResDB(std::unique_ptr<TSqlDatabase>& ADatabase);

/// Writes the embedded template over AFileName (through AFileName + ".tmp", renamed over
/// the old file once complete), checks it, sets "USR.CurTrans" to ALcid (0: 2052 when
/// AUserLcid is 2052, else 1033; AUserLcid 0 is the user's locale id) and opens it
/// read-write. With AKeepFrom (the old file, read before it is replaced) the user's
/// translations are carried over first; when that fails the old file is kept as
/// AFileName + ".bak", and when it cannot be renamed so, it stays in its place and this
/// raises.
std::unique_ptr<TSqlDatabase> UseEmbededMlsRes(const QString& AFileName, int ALcid, int AUserLcid = 0,
                                               const QString& AKeepFrom = {});

/// "USR.CurTrans" of the database file AFileName as an integer; 0 when the value is
/// empty, missing or not a number, or the file cannot be read.
int ReadCurTrans(const QString& AFileName);

/// Copies into ANewDb the translations of the database file AOldFile that the new copy
/// does not have (see the top of this header). Returns the number of texts copied; raises
/// on a failure (nothing is copied then).
int KeepUserTexts(TSqlDatabase& ANewDb, const QString& AOldFile);

/// Renames AFileName to AFileName + ".bak" and removes its journal files; logs it. An
/// older ".bak" is kept, renamed to the first free AFileName + ".bak (n)". False (logged)
/// when a rename failed: AFileName then stays where it was.
bool RenameAside(const QString& AFileName);

}  // namespace tlComResDB
