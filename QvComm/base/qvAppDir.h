// The program folder: where the ini file, the log, "AppData" and its sub-folders,
// text stores, file-information bases and transaction journals live.
// $TESSALOON_HOME when set, else $XDG_DATA_HOME/tessaloon (~/.local/share/tessaloon).
// Nothing else in the program computes this folder.
#pragma once

#include <QString>

namespace qvAppDir {

/// The program folder, absolute, without a trailing "/"; created when missing.
/// Read from the environment at every call, so tests may point it elsewhere.
QString ProgramFolder();

/// The program's base name, used for the ini and log files ("tessaloon").
QString ProgramName();

}  // namespace qvAppDir
