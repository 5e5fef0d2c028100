// The named-SQL repository of the utility module: the longer statements of the program,
// kept as named sections of the embedded resource "TLSQLRepo" (resources/sql/TLSQLRepo.sql,
// container format: qvMStrHolder.h) and asked for by name (any letter case).
//
// The repository is loaded once, at first use, and never changes afterwards, so every
// thread reads it directly: workers need not wait for the main thread.
//
// Placeholders in a statement: "?" parameters (every GUID, id value and typed text is
// bound, never formatted in); "%d" integers and "%s" fragments the program builds from
// its own constants, filled by SqlRepoF; "$XFLD$" and "$XFLD2$", further TB_KENNODE
// columns, filled by FillXFld before formatting.
#pragma once

#include <QString>
#include <QStringList>

#include "base/qvVarRecHelper.h"
#include "db/qvMStrHolder.h"

namespace tlUtilBM {

/// The resource name of the repository.
inline constexpr const char* SqlRepoResName = "TLSQLRepo";

/// The loaded repository (loaded at the first call; a load failure raises and the
/// next call tries again).
const TMStrHolder& SqlRepoHolder();
/// The whole section (each line followed by CR LF) with ALineNo -1; otherwise line
/// ALineNo (from 0) without its line end, EStringListError outside the section.
/// An unknown name raises "No item found with name "%s"".
QString SqlRepo(const QString& ASqlName, int ALineNo = -1);
/// The whole section formatted with AArgs (EConvertError when they do not match).
QString SqlRepoF(const QString& ASqlName, const TVarRecs& AArgs);
/// ASql with "$XFLD$" replaced by ", COL" for each column of AColumns (a blank when
/// there is none) and "$XFLD2$" by ", kn.COL". A column name that is not a plain
/// identifier raises EVerifyException: only column names go into the text.
QString FillXFld(const QString& ASql, const QStringList& AColumns);

}  // namespace tlUtilBM
