// The rich-text action routines the editors share: the hyperlink style, turning a typed
// web address into a link, ending a link where the caret is, encoding link targets and
// following a clicked link.
//
// Following a link: "#name" scrolls to that anchor of the document; "knode://" links
// select their node in the knowledge tree (AM_GoToRow to "KenTreeFrame"); http, https,
// mailto and ftp addresses open with the desktop's program; a "file:" link opens the
// file only after the user agreed, and never runs a program (the desktop services
// refuse executables); any other target is refused with a warning. Links come from
// bodies of received kenbases too, so a link alone never decides what runs.
// Main thread only.
#pragma once

#include <QPageLayout>
#include <QString>
#include <QTextCharFormat>
#include <QTextFormat>
#include <QTextDocument>

#include <cstdint>
#include <functional>

class QImage;
class QPagedPaintDevice;
class QTextCursor;
class QTextEdit;

namespace tlRvActions {

/// The text style of links (style 4 "Jump 1" of the rich-text sheets): underlined, green.
QTextCharFormat HyperlinkStyle();
/// A link's target as it is stored: "www." addresses get "http://", bare e-mail
/// addresses "mailto:"; other targets are only trimmed.
QString EncodeTarget(const QString& ATarget);
/// Whether AText is a web address this editor turns into a link when typed.
bool IsUrlText(const QString& AText);

/// When the word just before the caret of AEdit is a web address (not a link yet), it
/// becomes a link in the hyperlink style. True when a link was made.
bool DetectURL(QTextEdit* AEdit);
/// Ends the hyperlink style at the caret: what is typed next is plain text in the format
/// of the text before the link.
void TerminateHyperlink(QTextEdit* AEdit);
/// Gives every link between APos and AEnd that has no look of its own (not underlined)
/// the hyperlink style and an encoded target. Leaves the document's modified flag alone.
void StyleLinks(QTextDocument& ADoc, int APos, int AEnd);

/// Follows a clicked link of AEdit's document (see the unit's comment).
void GoToLink(QTextEdit* AEdit, const QString& ATarget);
/// Selects the node of a "knode://" link in the knowledge tree without focusing it;
/// "Invalid NodeUrl: %s" for a link that is not a node link.
void GoToKnode(const QString& ALink);
/// Whether the document holds an anchor of that name.
bool HasAnchor(const QTextDocument& ADoc, const QString& AName);

// ---- Formatting (the routines behind the rich-text frame's actions). Text formats go
// to the selection, or to the typing format when nothing is selected; paragraph formats
// go to every paragraph the selection touches. Read-only editors are left alone.
/// Merges AFormat into the selection (or the typing format).
void MergeCharFormat(QTextEdit* AEdit, const QTextCharFormat& AFormat);
/// Bold, italic, underline and strike-out switch on unless the format at the caret has
/// them already, in which case they switch off.
void ToggleBold(QTextEdit* AEdit);
void ToggleItalic(QTextEdit* AEdit);
void ToggleUnderline(QTextEdit* AEdit);
void ToggleStrikeOut(QTextEdit* AEdit);
/// The font family and the point size (1 to 72).
void SetFontFamily(QTextEdit* AEdit, const QString& AFamily);
void SetFontSize(QTextEdit* AEdit, double APointSize);
/// Grows or shrinks the text by one point (within 1 to 72).
void GrowFont(QTextEdit* AEdit, int ADelta);
/// Puts the text format ATextStyle of the sheet's styles on the selection; the
/// heading styles also mark their paragraphs as headings (level 1 or 2).
void ApplyTextStyle(QTextEdit* AEdit, int ATextStyle, const QTextCharFormat& AFormat);
/// Clears the text format of the selection (or the typing format) back to AFormat;
/// links keep their target.
void ClearTextFormat(QTextEdit* AEdit, const QTextCharFormat& AFormat);
void SetAlignment(QTextEdit* AEdit, Qt::Alignment AAlign);
/// Makes the selected paragraphs a list of AStyle, or takes them out of it when they
/// are in such a list already.
void ToggleList(QTextEdit* AEdit, QTextListFormat::Style AStyle);
/// Moves the left indent of the selected paragraphs (list items go a level deeper or
/// back); ADirection 1 or -1.
void ChangeIndent(QTextEdit* AEdit, int ADirection);
inline constexpr double kIndentStep = 24;
/// Lower case, upper case, then each word capitalised, in turn (by what the selection,
/// or the word at the caret, holds now).
void ChangeCase(QTextEdit* AEdit);

// ---- Inserting.
/// A table of ARows x ACols with thin borders at the caret.
void InsertTable(QTextEdit* AEdit, int ARows, int ACols);
/// A horizontal line as a paragraph of its own.
void InsertHorizontalLine(QTextEdit* AEdit);
/// A page break before the paragraph at the caret; RemovePageBreak takes it away.
void InsertPageBreak(QTextEdit* AEdit);
void RemovePageBreak(QTextEdit* AEdit);
/// What one picture put into a document from a file takes at most decoded: the
/// decoders' own default (128 MiB, about 33 megapixels).
inline constexpr std::int64_t kMaxInsertedPictureBytes = 128 * 1024 * 1024;
/// A picture file, taken into the document (nothing but the picture is kept), decoded
/// at its own size or, when it takes more than kMaxInsertedPictureBytes, at the largest
/// size within it; "The file is not a picture: %s" when no reader can decode it.
void InsertPicture(QTextEdit* AEdit, const QString& AFileName);
/// A picture at the caret under a resource name of the document's own (ignored when
/// null); a non-empty AName is kept as the picture's name (its tooltip).
void InsertImage(QTextEdit* AEdit, const QImage& AImage, const QString& AName = {});
/// Gives each run (fragment) of ADoc between AFrom and ATo the format AStyle makes of
/// the run's own, in one undo step.
void RestyleRuns(QTextDocument& ADoc, int AFrom, int ATo,
                 const std::function<QTextCharFormat(const QTextCharFormat&)>& AStyle);
/// The picture an editor shows for a name it holds no picture under (one transparent
/// pixel): the same image every time, so it is told from a real one.
QImage MissingPicture();
/// A link: the selection becomes it, else AText (or the target) is inserted as it.
void InsertHyperlink(QTextEdit* AEdit, const QString& AText, const QString& ATarget);
/// Another document at the caret (its pictures with it).
void InsertDocument(QTextEdit* AEdit, const QTextDocument& ADoc);

// ---- Tables (each beeps when the caret is not in a table).
void TableInsertRows(QTextEdit* AEdit, bool ABelow);
void TableInsertCols(QTextEdit* AEdit, bool ARight);
void TableDeleteRows(QTextEdit* AEdit);
void TableDeleteCols(QTextEdit* AEdit);
void TableDelete(QTextEdit* AEdit);
void TableSelect(QTextEdit* AEdit);
/// Merges the selected cells; beeps without a cell selection.
void TableMergeCells(QTextEdit* AEdit);
/// Splits the merged cell at the caret back into single cells.
void TableSplitCells(QTextEdit* AEdit);
/// Sorts the table's rows (all but a first row that is bold, a header) by the text of
/// the caret's column, ascending, numbers by value, texts without regard to case.
void TableSort(QTextEdit* AEdit);

// ---- Find.
/// A text the find dialog may start with: not empty and one line.
bool IsUsableFindText(const QString& AText);
/// The selection as the find dialog sees it: paragraph ends become CR.
QString SelectedText(const QTextEdit* AEdit);
/// The text the find dialog starts with: the editor's selection when the editor has the
/// focus, else the find box's text when the box has it, else the first usable of the
/// box's text, the last search text and the selection; else empty.
QString GetInitFindText(const QString& AEditSel, bool AEditFocused, const QString& ABoxText, bool ABoxFocused,
                        const QString& ALastSearch);
/// Finds AText from the caret (backward with FindBackward) and selects it; at the end of
/// the document the search goes on from the other end once. False when none is found.
bool FindNext(QTextEdit* AEdit, const QString& AText, QTextDocument::FindFlags AFlags);
/// Replaces the selection when it equals AText (as the flags compare), then finds the next.
bool ReplaceNext(QTextEdit* AEdit, const QString& AText, const QString& ANewText, QTextDocument::FindFlags AFlags);
/// Replaces every occurrence as one undo step; the count.
int ReplaceAll(QTextEdit* AEdit, const QString& AText, const QString& ANewText, QTextDocument::FindFlags AFlags);

// ---- Printing and export.
/// The printing message of a page and step: 0 "Preparing for printing...", 1 "Printing
/// the page %d" with APage, else empty.
QString GetPrintingMessage(int APage, int AStep);
/// The page of the rich-text editors: A4 portrait, 2 cm margins.
QPageLayout DefaultPageLayout();
/// The header of every page, "&p" standing for the page number.
inline constexpr char kPageHeader[] = "- &p -";
/// Prints ADoc on ADevice page by page: the device is used whole (its own margins
/// set to none) and ALayout's margins are kept by the loop; the header goes 1 cm below
/// the page's top edge. AProgress gets (page, step) as the printing message wants them.
/// The page count.
int PrintDocument(const QTextDocument& ADoc, QPagedPaintDevice& ADevice, const QPageLayout& ALayout,
                  const std::function<void(int APage, int AStep)>& AProgress = {});
/// The export formats, by the file's extension (case ignored): "htm"/"html" HTML with its
/// pictures inline, "odt" OpenDocument text, "txt" UTF-8 text with a byte-order mark,
/// "pdf" printed as PrintDocument prints, "rtf" Rich Text Format. Anything else raises
/// EVerifyException.
/// The file is replaced only once the new one is complete.
void ExportDocument(const QTextDocument& ADoc, const QString& AFileName, const QPageLayout& ALayout);
/// The filter of the export dialog.
QString ExportFilter();
/// The file an export writes: AFileName when its extension is one of ExportDocument's
/// kinds, else AFileName with the extension of AChosenFilter's kind appended ("html" for
/// HTML), so that a name with a dot ("Notes 3.5") or with a foreign extension follows the
/// chosen filter. AFileName unchanged when the filter names no export kind.
QString ExportFileName(const QString& AFileName, const QString& AChosenFilter);
/// A file name proposed from stored data (a body's file name or a node's title) as a
/// plain base name: folders dropped, leading dots and blanks removed, characters that
/// file names may not hold replaced; empty when nothing is left.
QString SafeBaseName(const QString& AName);

}  // namespace tlRvActions
