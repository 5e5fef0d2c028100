// Writing translated texts to the common-resource database.
//
// SaveTargetTexts writes each row's destination wording to TB_TEXTREPO (update when the
// language already has a wording for the text, else insert). A row whose wording does not
// keep the format conversions of its English text is not written: a message built from
// it would fail wherever it is shown. A blank wording is no translation and is not checked
// (a row edited only in its other columns is written as it is). Database errors pass on;
// rows already written stay.
//
// ApplyUITextFile takes an imported ".uitext" file into the loaded rows with the same
// check; a blank wording in the file is skipped, so the row keeps its own.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

class TSqlDatabase;

struct TUITextFile;

struct TUITextRow {
  std::int64_t TmId = 0;
  QString FullName;
  QString EnText;
  QString ToText;
};

/// Writes the rows' ToText for language ALcid; returns the FullName of every row refused
/// because its conversions differ from its English text's.
QStringList SaveTargetTexts(TSqlDatabase& ADb, int ALcid, const QList<TUITextRow>& ARows);

/// Takes AFile's texts into ARows (by FullName) when the file is of language ADestLcid;
/// returns false, changing nothing, when it is not. Unknown names and blank wordings are
/// skipped; a text
/// whose conversions differ from its row's English text is left as it was and its name
/// appended to ARefused. AChanged, when given, receives the indexes of changed rows.
bool ApplyUITextFile(const TUITextFile& AFile, int ADestLcid, QList<TUITextRow>& ARows, QStringList& ARefused,
                     QList<qsizetype>* AChanged = nullptr);
