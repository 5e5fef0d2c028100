// TDBStatInfoForm: the modal dialog "Docbase info." that the docbase administration
// sheet opens for one docbase. On creation it writes a plain-text report about the
// database into a read-only view: its files, name, GUID and schema version, the node
// count of each type in the tree (the recycle bin left out), for a notebase the nodes in
// the recycle bin, the attachments, the extended storage and the last alteration. The
// report can be copied to the clipboard or saved as a UTF-8 text file.
//
//   TDBStatInfoFormRec rec;
//   rec.DBID = guidText;  // braced GUID: the notebase's own, or a registered kenbase's
//   TQuorvForm::FormDoModal<TDBStatInfoForm>(owner, &rec);
//
// Creation raises (and no dialog opens) without a notebase ("FMainDB is nil!"), for a
// DBID that is not a GUID, and when the kenbase cannot be opened. Main thread only.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

#include "ui/qvForms.h"

class QTextEdit;
class TSqlDatabase;
class TqvButton;

struct TDBStatInfoFormRec {
  /// The database GUID as text, with braces.
  QString DBID;
};

class TDBStatInfoForm : public TQuorvForm {
  Q_OBJECT
 public:
  TDBStatInfoForm(QWidget* AOwner, void* P2, void* P3);
  ~TDBStatInfoForm() override;

  TDBStatInfoFormRec& FormRec() const { return *static_cast<TDBStatInfoFormRec*>(Param2()); }

  /// The report's lines about ADocbase, in order; the recycle-bin line only with
  /// AIsNotebase. Sizes and counts are 64-bit.
  static QStringList StatLines(TSqlDatabase& ADocbase, bool AIsNotebase);
  /// The name offered for saving the report of ADbFile at ANow (local time):
  /// "<file name without extension>_DbStat_<yyyymmdd_hhnnsszzz>".
  static QString ReportFileName(const QString& ADbFile, const QDateTime& ANow);
  /// The clock behind the offered name (tests install a fixed one; null restores the
  /// system clock). Returns the previous one.
  using TClock = std::function<QDateTime()>;
  static TClock SetClock(TClock AClock);

  QTextEdit* redtInfo = nullptr;
  TqvButton* btnSave = nullptr;
  TqvButton* btnCopy = nullptr;

  /// "Copy to clipboard": the whole report.
  void btnCopyClick();
  /// "Save to File": a save picker in the docbase's folder with ReportFileName; the
  /// report is written as UTF-8.
  void btnSaveClick();

 private:
  void _Localize();
  /// Fills the view with StatLines.
  void _StatDBInfo();

  TSqlDatabase* FDocbase = nullptr;
};
