// The docbase template "TL_NBT": the empty notebase/kenbase that every new docbase is a
// copy of, made from resources/schema at build time and embedded in the program.
// Main thread or any thread: the functions keep no state.
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

namespace tlDocbaseTemplate {

/// The resource name of the template.
inline constexpr const char* ResName = "TL_NBT";

/// The template database file, byte for byte. This is the one place that knows how the
/// template is embedded: it is stored packed in the program's LZMA stream form.
QByteArray TemplateBytes();

/// Writes the template to AFileName, created or replaced. The file is written under a
/// new name and renamed over, and write-ahead-log side files left by an earlier
/// database of that name are removed, so they cannot be replayed onto the new file.
/// Raises EInOutError when the file cannot be written.
void WriteTemplate(const QString& AFileName);

/// The node rows of the template by their place in the tree, "id/parent/attributes",
/// read once from the template in memory (no file is written).
const QSet<QString>& TemplateNodeKeys();

}  // namespace tlDocbaseTemplate
