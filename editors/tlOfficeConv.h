// The office converter: turns a document of another word processor (.doc, .docx, .odt,
// .rtf, .wri and the like), which the rich-text converter cannot read, into HTML that it
// can, through the office suite's headless conversion when the suite is installed
// ("soffice" on the search path). Without it there is no converter, and a caller must
// fail clearly instead of storing an empty document.
//
// A conversion runs in a private folder of the caller (mode 0700) with a private profile
// of the suite in it, so a running office suite neither takes the job over nor sees it,
// and it is killed, with every process it started, after a time-out. Main thread only.
#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace tlOfficeConv {

/// How long one conversion may take.
constexpr int kTimeOutMS = 120000;

/// Converts ASource into an HTML file inside AOutFolder (an empty private folder of the
/// caller) within ATimeOutMS and returns that file's path; raises with the reason when
/// the file cannot be converted.
using TConvertFunc =
    std::function<QString(const QString& ASource, const QString& AOutFolder, int ATimeOutMS)>;

/// The conversion in use: the installed office suite's, or null when there is none.
TConvertFunc Converter();
/// Installs the conversion for tests: a function, or a null function for "no converter";
/// nullopt goes back to looking for the suite. Returns the previous setting.
std::optional<TConvertFunc> SetConverter(std::optional<TConvertFunc> AConverter);

/// The suite's conversion of ASource by the program ASoffice (see TConvertFunc).
QString SofficeConvert(const QString& ASoffice, const QString& ASource, const QString& AOutFolder,
                       int ATimeOutMS);

}  // namespace tlOfficeConv
