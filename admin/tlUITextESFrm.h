// TUITextESFrame: the tool sheet of kind 60, "User Interface Translate". A translator picks
// a source and a destination language of the common-resource database; the sheet lists
// every user-interface text with its English, source and destination wording, proposes
// already translated texts whose source wording is similar, stores the destination
// wordings (TB_TEXTREPO) and the translator's details of that language (TB_TRANSLATION),
// and exchanges translations through ".uitext" files (TUITextFile).
//
// The text list (datUIText) is read through sddUIText from "SQL_UITEXT" and keeps its
// edits in memory (cached updates): the driver never writes. Every posted row gets the
// next save generation (FN_MODIFIED := FSavedModif + 1); Save writes the rows of that
// generation through SaveTargetTexts and starts the next one, so a second save without
// edits writes nothing. A wording whose format conversions differ from its English text's
// is neither saved, imported nor exported: a refused row stays pending for the next save,
// and the save fails (EVerifyException naming the texts), so that a new destination does
// not throw the row away. Cancel takes the refused rows back to their stored wording; a
// close asks once whether to discard them (No keeps the sheet open: a silent EAbort).
//
// The similar texts (dstSimaText) follow the text list's current row: a stamp, message 0
// to "Application" 200 ms later, and the idle pass that runs the stamp NeedToDo releases
// (100 ms). Main thread only.
#pragma once

#include <QDateTime>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "db/qvMemTable.h"
#include "tlESFrame.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;
class QTabBar;
class QTabWidget;
class QToolBar;
class QToolButton;
class TDBComboBoxEh;
class TDBGridEh;
class TqvSQLiteDataDriverEh;
struct TUITextRow;

class TUITextESFrame : public TESFrame {
  Q_OBJECT
 public:
  explicit TUITextESFrame(QWidget* AOwner);
  ~TUITextESFrame() override;

  // ---- The sheet protocol.
  /// The inherited save, then a pending row is posted and Save runs. Texts the save
  /// refuses are named in one question: Yes discards them, No raises EAbort (the close
  /// that saves the sheet stops, without another message).
  void SaveToDB() override;
  /// While a cell editor of the list is open or the list is being edited, or texts or
  /// author details changed.
  bool Modified() override;
  bool IsEmpty() override { return false; }
  bool IsShortCut(QKeyEvent* AMessage) override;
  /// The language group takes the focus.
  void SetFocus();

  // ---- Languages.
  /// The user chose a source language: the destination choice is cleared; the list
  /// loaded stays until a destination is chosen.
  void cbbFromLangChange();
  /// The destination list closed on item AIndex: the source's language is refused with a
  /// warning (the previous choice comes back); with both chosen an open list is posted,
  /// saved and closed, then the texts and the author details of the pair are loaded. A
  /// failed save (refused texts too) keeps the list and the former destination.
  void cbbToLangCloseUp(int AIndex);
  /// Reads the list of the chosen pair; a new save generation starts.
  void _LoadTextFrDB();
  /// The author edits take the destination language's TB_TRANSLATION row.
  void _LoadAuthorInfo();

  // ---- Actions.
  /// Posts a pending row, writes the rows of the current save generation and the author
  /// details; rows refused by the conversion check stay pending and fail the save
  /// (EVerifyException listing them).
  void actSaveExecute();
  /// Cancels the row edit under way; with none, the rows the last save refused take
  /// their stored wording back and are no longer pending.
  void actCancelExecute();
  /// The author, e-mail and web edits take the local author profile; counts as an edit.
  void actRefreshAuthorExecute();
  /// Writes the list's destination wordings to a ".uitext" file the user picks.
  void actExportExecute();
  /// Takes a ".uitext" file of the destination language into the list (posted, not saved).
  void actImportExecute();
  /// The similar text's destination wording goes into the current row, not posted.
  void actCopyTextExecute();
  /// Enables the actions and the edits by their rules.
  void _UpdateActions();

  // ---- Similar texts.
  void NeedLoadSimaText();
  /// One idle pass: runs _LoadSimaText once released. True when it ran.
  bool IdleHandler(std::int64_t ANow);
  /// Fills dstSimaText for the text list's current row.
  void _LoadSimaText();

  // ---- Sorting and the filter row.
  /// A header click orders the list by that column; a second click reverses the order.
  void HeaderClicked(int AColumn);
  /// Sets the filter of a column's field (case-insensitive "contains"); empty clears it.
  void SetColumnFilter(const QString& AField, const QString& AText);
  /// Hides the grid rows that do not pass every column filter.
  void _ApplyFilter();
  bool RowShown(int ARow) const;

  /// The default name of an exported file at ANow: "TessalUIText_yyyymmdd_hhnnss.uitext".
  static QString ExportFileName(const QDateTime& ANow);

  // ---- State of the design.
  int FToLcid = 0;
  /// The source language the list was loaded with.
  int FFromLcid = 0;
  int FSavedModif = 0;
  bool FTextModified = false;
  bool FAuthModified = false;
  std::int64_t FNeedLoadSimaText = 0;

  // ---- Data.
  TMemTableEh datUIText;
  TqvSQLiteDataDriverEh* sddUIText = nullptr;  // owned by datUIText
  TMemTableEh dstSimaText;

  // ---- Controls.
  QGroupBox* grpLanguage = nullptr;
  QLabel* lblFromLang = nullptr;
  QLabel* lblToLang = nullptr;
  TDBComboBoxEh* cbbFromLang = nullptr;
  TDBComboBoxEh* cbbToLang = nullptr;
  QToolBar* tbConsole = nullptr;
  QTabWidget* pgcMain = nullptr;
  QWidget* tabUIText = nullptr;
  QWidget* tabAuthor = nullptr;
  QGroupBox* grpUIText = nullptr;
  QGroupBox* grpSimaText = nullptr;
  QWidget* pnlFilter = nullptr;
  TDBGridEh* grdUIText = nullptr;
  TDBGridEh* grdSimaText = nullptr;
  /// The pages of the text list's and the similar list's current rows: a tab strip over
  /// a page stack that shows no tabs of its own.
  struct TTextPages {
    QTabBar* Tabs = nullptr;
    QStackedWidget* Pages = nullptr;
    QPlainTextEdit* SrcText = nullptr;
    QPlainTextEdit* ToText = nullptr;
    QPlainTextEdit* EnText = nullptr;
    QPlainTextEdit* Remark = nullptr;
  };
  TTextPages FTextPages;
  TTextPages FSimaPages;
  QLabel* lblAuthor = nullptr;
  QLabel* lblAuthMail = nullptr;
  QLabel* lblAuthWeb = nullptr;
  QLabel* lblAuthRemark = nullptr;
  QLineEdit* edtAuthor = nullptr;
  QLineEdit* edtAuthMail = nullptr;
  QLineEdit* edtAuthWeb = nullptr;
  QPlainTextEdit* mmoAuthRemark = nullptr;
  QToolButton* btnRefreshAuthor = nullptr;
  QToolButton* btnCopyText = nullptr;

  QAction* actSave = nullptr;
  QAction* actCancel = nullptr;
  QAction* actRefreshAuthor = nullptr;
  QAction* actImport = nullptr;
  QAction* actExport = nullptr;
  QAction* actCopyText = nullptr;

 protected:
  void resizeEvent(QResizeEvent* AEvent) override;

 private:
  class TListLink;

  void _CreateActions();
  void _CreateControls();
  TTextPages _CreatePages(QWidget* AParent, const QString& APrefix);
  void _Localize();
  void _CreateTables();
  void _BindPages(TTextPages& APages, TMemTableEh& ATable);
  /// Hands the grid's open editor to the list (closing it) and posts a pending row.
  void _PostPending();
  /// Save: the texts of the current generation, then the author details. Returns the
  /// names of the texts refused (kept pending, their ids in FRefusedIds).
  QStringList _Save();
  /// Raises the refusal of ARefused's texts (nothing when empty).
  static void _VerifySaved(const QStringList& ARefused);
  /// The rows of FRefusedIds take their stored wording back, out of the pending generation.
  void _DiscardRefused();
  /// Moves the list to the row of ATmId and edits, sets and posts AText as its target.
  void _PostTarget(std::int64_t ATmId, const QString& AText);
  /// The list's rows in view order; with AAboveGeneration >= 0 only those of a later save
  /// generation.
  QList<TUITextRow> _ListRows(int AAboveGeneration = -1) const;
  /// Re-posts the rows of ATmIds so that they join the next save generation.
  void _KeepPending(const QList<std::int64_t>& ATmIds);
  QString _LangName(int ALcid) const;
  /// The combo's chosen language id; 0 when none.
  static int _ComboLcid(const TDBComboBoxEh* ACombo);
  void _PlaceFilterEdits();
  void _SetLoadingAuthor(const std::function<void()>& AProc);

  std::unique_ptr<TListLink> FTextLink;
  std::unique_ptr<TListLink> FSimaLink;
  /// The field of each filter edit.
  std::map<QString, QLineEdit*> FFilterEdits;
  /// The destination last accepted (a refused choice goes back to it).
  int FAcceptedToLcid = 0;
  bool FLoadingAuthor = false;
  /// The rows the last save refused, pending until saved, edited or discarded.
  QList<std::int64_t> FRefusedIds;
  bool FDiscarding = false;
  QString FSortField;
  bool FSortDesc = false;
  QTimer FIdleTimer;
};

namespace tlUITextESFrm {
/// Puts the sheet class into the tool-sheet table (kind 60); the program calls it at start.
void RegisterSheet();
}  // namespace tlUITextESFrm
