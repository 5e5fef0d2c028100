// A holder of named line lists loaded from one text: the container format of the
// program's statement repositories (the named-SQL repository "TLSQLRepo" and the
// upgrade SQL "TLUpgradeSQL").
//
// Format: UTF-8 (or UTF-16) text, a byte-order mark tells the encoding (none: UTF-8);
// lines end in CR LF, a lone LF or a lone CR. A line beginning with "|Name:" (any
// letter case) opens a section named by the rest of the line, trimmed. A line whose
// text after left blanks begins with "--" is a comment and is dropped, as are empty
// lines, lines of blanks only and lines before the first header. Every other line belongs, unchanged, to
// the section opened last. Names are unique regardless of letter case.
//
// Loading fills the holder; afterwards it is only read, so a loaded holder may be read
// from any thread at once. Loading is not locked: load before sharing the holder.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include "base/qvVarRecHelper.h"
#include "values/qvStrings.h"  // EStringListError

class QIODevice;

class TMStrHolder {
 public:
  /// Empties the holder and parses ABytes. A repeated section name raises
  /// EStringListError "String list does not allow duplicates" and leaves the holder empty.
  void LoadFromBytes(const QByteArray& ABytes);
  /// Reads AStream from its current position to its end and loads it as LoadFromBytes.
  void LoadFromStream(QIODevice& AStream);
  /// Loads the Qt resource ":/" + AResName; a missing resource raises EInOutError.
  void LoadFromRes(const QString& AResName);

  /// Whether a section of that name (any letter case) exists.
  bool Contains(const QString& AName) const;
  /// The section names as spelled in their headers, in order of appearance.
  QStringList Names() const { return FNames; }
  /// The lines of a section; an unknown name raises "No item found with name "%s"".
  const QStringList& Lines(const QString& AName) const;
  /// The section text: each line followed by CR LF, the last one too.
  QString Text(const QString& AName) const;
  /// Line ALineNo (from 0) of the section without its line end; outside the section
  /// raises EStringListError "List index out of bounds (%d)".
  QString Line(const QString& AName, int ALineNo) const;
  /// The section text run through Format with AArgs.
  QString Format(const QString& AName, const TVarRecs& AArgs) const;

 private:
  QStringList FNames;
  QHash<QString, QStringList> FSections;  // keyed by the lower-case name
};
