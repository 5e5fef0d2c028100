/*
 * Free functions that carry out a rich text editor's commands on a QTextEdit or its QTextDocument:
 * links, formatting, lists, pictures, tables, find and replace, printing and export. They keep no
 * editing state between calls; the editor's text cursor, its typing format and the document's
 * picture resources carry it instead. Formatting and inserting commands quietly do nothing on a
 * null or read-only editor, whereas table commands go through CaretTable, which refuses with a
 * beep. Changes that touch several runs or paragraphs are grouped in an edit block so that one
 * undo takes them back. Export builds the whole output in memory, using PrintDocument for PDF,
 * before it opens the target file.
 */
#include "tlRvActions.h"

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "base/qvFsSync.h"
#include "base/qvMls.h"
#include "bus/qvGenMsg.h"
#include "bus/tlShellIntf.h"
#include "system/qvDesktopSvc.h"
#include "tlKenNode.h"
#include "tlPictDecode.h"
#include "tlRvaLocalize.h"
#include "tlUniRowId.h"
#include "ui/qvRichView.h"
#include "ui/qvRtf.h"

#include <QBuffer>
#include <QCollator>
#include <QFileInfo>
#include <QImage>
#include <QHash>
#include <QImageReader>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextDocumentWriter>
#include <QTextEdit>
#include <QTextList>
#include <QTextTable>
#include <QPdfWriter>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <vector>

namespace tlRvActions {

namespace {

// Characters that end a typed address rather than belong to it.
bool IsTrailingPunct(QChar AChar) {
  return QStringLiteral(".!?)]}'\"").contains(AChar);
}

void WarnCannotNavigate(const QString& ATarget) {
  qvExc::ShowWarningMsg(qvMls::UIText(STR_RVA_CannotNavigate), {ATarget}, qvMls::UIText(STR_RVA_Error));
}

}  // namespace

// Sets the look alone, without the anchor flag or target, which callers add. Because just
// underline and colour are set, merging this format leaves the font, size and weight of the text
// as they were.
QTextCharFormat HyperlinkStyle() {
  QTextCharFormat f;
  f.setFontUnderline(true);
  f.setForeground(QColor(0, 128, 0));
  return f;
}

QString EncodeTarget(const QString& ATarget) {
  const QString t = ATarget.trimmed();
  if (t.startsWith(QStringLiteral("www."), Qt::CaseInsensitive)) return QStringLiteral("http://") + t;
  static const QRegularExpression mail(QStringLiteral("^[^\\s@:/]+@[^\\s@:/]+\\.[^\\s@:/]+$"));
  if (mail.match(t).hasMatch()) return QStringLiteral("mailto:") + t;
  return t;
}

bool IsUrlText(const QString& AText) {
  static const QRegularExpression url(
      QStringLiteral("^(?:(?:https?|ftp)://[^\\s/?#]+|www\\.[^\\s/?#.]+\\.[^\\s/?#]+|mailto:[^\\s@]+@[^\\s@]+)[^\\s]*$"),
      QRegularExpression::CaseInsensitiveOption);
  return url.match(AText).hasMatch();
}

bool DetectURL(QTextEdit* AEdit) {
  if (!AEdit || AEdit->isReadOnly()) return false;
  QTextCursor caret = AEdit->textCursor();
  if (caret.hasSelection()) return false;
  const QTextBlock block = caret.block();
  const QString text = block.text();
  const int end = caret.position() - block.position();
  int start = end;
  while (start > 0 && !text.at(start - 1).isSpace()) --start;
  int stop = end;
  while (stop > start && IsTrailingPunct(text.at(stop - 1))) --stop;
  const QString word = text.mid(start, stop - start);
  if (word.isEmpty() || !IsUrlText(word)) return false;
  QTextCursor link(AEdit->document());
  link.setPosition(block.position() + start);
  link.setPosition(block.position() + stop, QTextCursor::KeepAnchor);
  // Already a link (typed inside an existing one): nothing to do.
  QTextCursor probe(link);
  // A cursor reports the format of the character before it, so the position one past the start is
  // needed to read the word's first character.
  probe.setPosition(block.position() + start + 1);
  if (probe.charFormat().isAnchor()) return false;
  QTextCharFormat f = HyperlinkStyle();
  f.setAnchor(true);
  f.setAnchorHref(EncodeTarget(word));
  link.mergeCharFormat(f);
  return true;
}

// Lets typing go on as normal text after a link. Just the typing format changes; the link and the
// other text stay untouched.
void TerminateHyperlink(QTextEdit* AEdit) {
  if (!AEdit) return;
  const QTextCharFormat cur = AEdit->currentCharFormat();
  if (!cur.isAnchor() && cur.anchorHref().isEmpty()) return;
  // The format of the character before the link (a cursor's format is the one of the
  // character before it), else the paragraph's own.
  const QTextCursor caret = AEdit->textCursor();
  if (caret.hasSelection()) return;  // typing replaces it; the format would go onto it
  const int blockStart = caret.block().position();
  QTextCursor probe(AEdit->document());
  int pos = caret.position();
  // Walks left over the link to the nearest character outside it, without leaving the paragraph.
  // With "ab" followed by the link "xy" and the caret at offset 4, it probes 4 and 3, stops at 2
  // and takes the format of "b". When the link opens the paragraph, pos reaches blockStart and the
  // paragraph's own character format is used.
  for (; pos > blockStart; --pos) {
    probe.setPosition(pos);
    if (!probe.charFormat().isAnchor()) break;
  }
  QTextCharFormat plain = caret.block().charFormat();
  if (pos > blockStart) {
    probe.setPosition(pos);
    plain = probe.charFormat();
  }
  // The paragraph's character format may itself carry link properties, so they are cleared
  // whichever source supplied the format.
  plain.setAnchor(false);
  plain.setAnchorHref(QString());
  plain.setAnchorNames({});
  AEdit->setCurrentCharFormat(plain);
}

// Gives links between APos and AEnd the usual look and a complete target. The modified flag is put
// back at the end, so restyling a document does not make it count as changed by the user.
void StyleLinks(QTextDocument& ADoc, int APos, int AEnd) {
  const bool wasModified = ADoc.isModified();
  for (QTextBlock b = ADoc.findBlock(APos); b.isValid() && b.position() <= AEnd; b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      // The range is half open: a fragment that ends exactly at APos or begins exactly at AEnd
      // lies outside. Fragments that overlap the range in part are cut to it below.
      if (frag.position() + frag.length() <= APos || frag.position() >= AEnd) continue;
      const QTextCharFormat f = frag.charFormat();
      if (!f.isAnchor() || f.anchorHref().isEmpty()) continue;
      QTextCharFormat look;
      // An underline is taken as the sign that the link already has a look of its own, which then
      // stays. The target is completed in either case, and a link that needs neither change is
      // passed over without an edit.
      if (!f.fontUnderline()) look = HyperlinkStyle();
      const QString target = EncodeTarget(f.anchorHref());
      if (target != f.anchorHref()) look.setAnchorHref(target);
      if (look.properties().isEmpty()) continue;
      QTextCursor c(&ADoc);
      c.setPosition(std::max(frag.position(), APos));
      c.setPosition(std::min(frag.position() + frag.length(), AEnd), QTextCursor::KeepAnchor);
      c.mergeCharFormat(look);
    }
  }
  ADoc.setModified(wasModified);
}

bool HasAnchor(const QTextDocument& ADoc, const QString& AName) {
  for (QTextBlock b = ADoc.begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      if (it.fragment().charFormat().anchorNames().contains(AName)) return true;
    }
  }
  return false;
}

void GoToKnode(const QString& ALink) {
  TGuid dbid;
  TRowId nodeId = 0;
  QString cpName;
  bool isNodeLink = false;
  try {
    // A malformed link can show itself in two ways, as a false result or as a conversion error.
    // Both are brought down to one flag so that the user gets the same message with the link in
    // it.
    isNodeLink = TKenNodeRec::ParseLink(ALink, dbid, nodeId, cpName);
  } catch (const EConvertError&) {
    isNodeLink = false;
  }
  qvExc::Verify(isNodeLink, qvMls::UIText(STR_InvalidNodeUrl), {ALink});
  TGenMessage::DonateGenMsg(QStringLiteral("KenTreeFrame"), AM_GoToRow, {QStringLiteral("DataUri"), QStringLiteral("SetFocus")},
                            {TUniRowId::UriStr(dbid, nodeId), false}, true);
}

// Follows a link by its kind, in this order: a "#name" inside the document, a knode link, then an
// outside address. Outside addresses must have one of the schemes listed below; anything else,
// such as "notes.txt" without a scheme, leaves opened false and ends in the warning. An empty
// target is ignored without a message.
void GoToLink(QTextEdit* AEdit, const QString& ATarget) {
  if (ATarget.isEmpty()) return;
  if (ATarget.startsWith(u'#')) {
    const QString name = ATarget.mid(1);
    if (AEdit && HasAnchor(*AEdit->document(), name)) {
      AEdit->scrollToAnchor(name);
    } else {
      WarnCannotNavigate(ATarget);
    }
    return;
  }
  if (ATarget.startsWith(QStringLiteral("knode://"), Qt::CaseInsensitive)) {
    GoToKnode(ATarget);
    return;
  }
  const QUrl url(EncodeTarget(ATarget), QUrl::TolerantMode);
  const QString scheme = url.scheme().toLower();
  bool opened = false;
  if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                        scheme == QLatin1String("mailto") || scheme == QLatin1String("ftp"))) {
    opened = qvDesktopSvc::Desktop().OpenUrl(url);
  } else if (url.isValid() && scheme == QLatin1String("file") && url.isLocalFile()) {
    const QString file = url.toLocalFile();
    // A local file is opened after the user agrees. Saying no returns here, before the warning, so
    // that a refusal is not reported as a failed navigation.
    if (!qvExc::ConfirmYN(qvMls::UIText(STR_RVA_ConfirmOpenFile), {file})) return;
    opened = qvDesktopSvc::Desktop().OpenFile(file);
  }
  if (!opened) WarnCannotNavigate(ATarget);
}

// ---------------------------------------------------------------------------
// Formatting

namespace {

bool Editable(const QTextEdit* AEdit) { return AEdit && !AEdit->isReadOnly(); }

// The format at the caret as the toolbar shows it: of the selection's first character,
// else the typing format.
QTextCharFormat CaretFormat(const QTextEdit* AEdit) {
  const QTextCursor c = AEdit->textCursor();
  if (!c.hasSelection()) return AEdit->currentCharFormat();
  QTextCursor first(AEdit->document());
  // One past the selection's start, because a cursor's format is that of the character before it.
  first.setPosition(c.selectionStart() + 1);
  return first.charFormat();
}

// Calls AProc with a cursor over each run of one format inside the selection, as one
// undo step.
void ForEachSelectedRun(QTextEdit* AEdit, const std::function<void(QTextCursor&, const QTextCharFormat&)>& AProc) {
  QTextCursor c = AEdit->textCursor();
  const int start = c.selectionStart();
  const int end = c.selectionEnd();
  c.beginEditBlock();
  for (QTextBlock b = AEdit->document()->findBlock(start); b.isValid() && b.position() <= end; b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      // Cuts the fragment to the selection. With a selection from 3 to 8 and fragments 0 to 5 and
      // 5 to 12, AProc gets 3 to 5 and then 5 to 8. A paragraph that merely begins at the
      // selection's end yields an empty run, which is skipped.
      const int from = std::max(frag.position(), start);
      const int to = std::min(frag.position() + frag.length(), end);
      if (from >= to) continue;
      QTextCursor run(AEdit->document());
      run.setPosition(from);
      run.setPosition(to, QTextCursor::KeepAnchor);
      AProc(run, frag.charFormat());
    }
  }
  c.endEditBlock();
}

// The common entry of the table commands. They use the returned table without a null check, so
// they depend on VerifyBeep not returning when the caret is outside a table or the editor is
// read-only.
QTextTable* CaretTable(QTextEdit* AEdit) {
  QTextTable* t = AEdit ? AEdit->textCursor().currentTable() : nullptr;
  qvExc::VerifyBeep(t != nullptr && !AEdit->isReadOnly());
  return t;
}

}  // namespace

// Changes just the properties set in AFormat, on the selection or, without one, on the typing
// format. SetFontFamily and SetFontSize have no editor check of their own and rely on the one
// here.
void MergeCharFormat(QTextEdit* AEdit, const QTextCharFormat& AFormat) {
  if (!Editable(AEdit)) return;
  AEdit->mergeCurrentCharFormat(AFormat);
}

// The first selected character decides for the whole selection: if it is bold, everything turns
// normal, even where later text was normal already. Weights above Bold count as bold too. The
// italic, underline and strike-out toggles decide by the same character.
void ToggleBold(QTextEdit* AEdit) {
  if (!Editable(AEdit)) return;
  QTextCharFormat f;
  f.setFontWeight(CaretFormat(AEdit).fontWeight() >= QFont::Bold ? QFont::Normal : QFont::Bold);
  MergeCharFormat(AEdit, f);
}

void ToggleItalic(QTextEdit* AEdit) {
  if (!Editable(AEdit)) return;
  QTextCharFormat f;
  f.setFontItalic(!CaretFormat(AEdit).fontItalic());
  MergeCharFormat(AEdit, f);
}

void ToggleUnderline(QTextEdit* AEdit) {
  if (!Editable(AEdit)) return;
  QTextCharFormat f;
  f.setFontUnderline(!CaretFormat(AEdit).fontUnderline());
  MergeCharFormat(AEdit, f);
}

void ToggleStrikeOut(QTextEdit* AEdit) {
  if (!Editable(AEdit)) return;
  QTextCharFormat f;
  f.setFontStrikeOut(!CaretFormat(AEdit).fontStrikeOut());
  MergeCharFormat(AEdit, f);
}

void SetFontFamily(QTextEdit* AEdit, const QString& AFamily) {
  if (AFamily.trimmed().isEmpty()) return;
  QTextCharFormat f;
  f.setFontFamilies({AFamily.trimmed()});
  MergeCharFormat(AEdit, f);
}

void SetFontSize(QTextEdit* AEdit, double APointSize) {
  if (APointSize <= 0) return;
  QTextCharFormat f;
  f.setFontPointSize(std::clamp(APointSize, 1.0, 72.0));
  MergeCharFormat(AEdit, f);
}

// Changes the size by ADelta points. Without a selection just the typing size changes, through
// SetFontSize; with one, a selection holding 10 and 14 point text becomes 11 and 15 for an ADelta
// of 1.
void GrowFont(QTextEdit* AEdit, int ADelta) {
  if (!Editable(AEdit)) return;
  QTextCursor c = AEdit->textCursor();
  if (!c.hasSelection()) {
    double size = AEdit->currentCharFormat().fontPointSize();
    // A format without a point size of its own reports 0, so the document's default size is the
    // starting value.
    if (size <= 0) size = AEdit->document()->defaultFont().pointSizeF();
    SetFontSize(AEdit, size + ADelta);
    return;
  }
  // Each run keeps its own size, one point larger or smaller.
  const double defSize = AEdit->document()->defaultFont().pointSizeF();
  ForEachSelectedRun(AEdit, [ADelta, defSize](QTextCursor& ARun, const QTextCharFormat& AOld) {
    const double size = AOld.fontPointSize() > 0 ? AOld.fontPointSize() : defSize;
    QTextCharFormat f;
    // Keeps a run between 1 and 72 points: a 72 point run stays at 72 when grown, and a 1 point
    // run stays at 1 when shrunk.
    f.setFontPointSize(std::clamp(size + ADelta, 1.0, 72.0));
    ARun.mergeCharFormat(f);
  });
}

void ApplyTextStyle(QTextEdit* AEdit, int ATextStyle, const QTextCharFormat& AFormat) {
  if (!Editable(AEdit)) return;
  QTextCursor c = AEdit->textCursor();
  c.beginEditBlock();
  QTextCharFormat f = AFormat;
  // The style replaces the look; a link keeps its target.
  if (!c.hasSelection()) c.select(QTextCursor::BlockUnderCursor);
  if (c.hasSelection()) {
    QTextCursor sel = c;
    sel.mergeCharFormat(f);
  }
  QTextBlockFormat heading;
  // Styles 1 and 2 become heading levels 1 and 2. Any other style writes level 0 explicitly,
  // because merging a format without the property would leave an old heading level in place.
  heading.setHeadingLevel(ATextStyle == 1 ? 1 : ATextStyle == 2 ? 2 : 0);
  c.mergeBlockFormat(heading);
  c.endEditBlock();
  AEdit->setCurrentCharFormat(f);
}

// Resets the selection to AFormat, run by run, or just the typing format when nothing is selected.
// The old format is replaced rather than merged, so whatever has to survive must be carried over
// by hand.
void ClearTextFormat(QTextEdit* AEdit, const QTextCharFormat& AFormat) {
  if (!Editable(AEdit)) return;
  QTextCursor c = AEdit->textCursor();
  if (!c.hasSelection()) {
    AEdit->setCurrentCharFormat(AFormat);
    return;
  }
  ForEachSelectedRun(AEdit, [&AFormat](QTextCursor& ARun, const QTextCharFormat& AOld) {
    // A picture's name and size live in its character format; replacing that format would lose the
    // picture.
    if (AOld.isImageFormat()) return;
    QTextCharFormat f = AFormat;
    if (AOld.isAnchor()) {
      // The link is rebuilt on top of the plain format: its usual look, then the old target and
      // anchor names, so that clearing the formatting does not turn it into ordinary text.
      f.merge(HyperlinkStyle());
      f.setAnchor(true);
      f.setAnchorHref(AOld.anchorHref());
      f.setAnchorNames(AOld.anchorNames());
    }
    ARun.setCharFormat(f);
  });
}

void SetAlignment(QTextEdit* AEdit, Qt::Alignment AAlign) {
  if (!Editable(AEdit)) return;
  // AlignAbsolute makes left and right mean the sides of the page; without it Qt mirrors them in
  // right-to-left paragraphs.
  AEdit->setAlignment(AAlign | Qt::AlignAbsolute);
}

// Three outcomes depend on the list at the caret: a list that already has AStyle is taken apart
// for the selected paragraphs, a list of another style changes its style as a whole, including
// items outside the selection, and without a list the selected paragraphs become a new one.
void ToggleList(QTextEdit* AEdit, QTextListFormat::Style AStyle) {
  if (!Editable(AEdit)) return;
  QTextCursor c = AEdit->textCursor();
  c.beginEditBlock();
  QTextList* list = c.currentList();
  if (list && list->format().style() == AStyle) {
    // Out of the list: every selected paragraph goes back to a plain one.
    const int end = c.selectionEnd();
    for (QTextBlock b = AEdit->document()->findBlock(c.selectionStart()); b.isValid() && b.position() <= end;
         b = b.next()) {
      if (QTextList* l = b.textList()) l->remove(b);
      QTextCursor bc(b);
      // The format has to be read after the removal. A format read earlier would still name the
      // list and put the paragraph back into it. The indent is set to 0 because QTextList::remove
      // hands the list's indent on to the paragraph.
      QTextBlockFormat bf = b.blockFormat();
      bf.setIndent(0);
      bc.setBlockFormat(bf);
    }
  } else if (list) {
    QTextListFormat lf = list->format();
    lf.setStyle(AStyle);
    list->setFormat(lf);
  } else {
    QTextListFormat lf;
    lf.setStyle(AStyle);
    lf.setIndent(1);
    c.createList(lf);
  }
  c.endEditBlock();
}

void ChangeIndent(QTextEdit* AEdit, int ADirection) {
  if (!Editable(AEdit)) return;
  QTextCursor c = AEdit->textCursor();
  const int end = c.selectionEnd();
  c.beginEditBlock();
  for (QTextBlock b = AEdit->document()->findBlock(c.selectionStart()); b.isValid() && b.position() <= end;
       b = b.next()) {
    QTextCursor bc(b);
    if (QTextList* l = b.textList()) {
      QTextListFormat lf = l->format();
      // A list level does not fall below 1. Outdenting an item at level 1 gives max(1, 0) = 1,
      // equal to the old level, so the item is left alone and stays in its list.
      const int level = std::max(1, lf.indent() + ADirection);
      if (level == lf.indent()) continue;
      lf.setIndent(level);
      l->remove(b);
      bc.createList(lf);
      continue;
    }
    QTextBlockFormat bf = b.blockFormat();
    // Paragraphs outside a list move by their left margin instead, held between 0 and 20 steps.
    bf.setLeftMargin(std::clamp(bf.leftMargin() + ADirection * kIndentStep, 0.0, 20 * kIndentStep));
    bc.setBlockFormat(bf);
  }
  c.endEditBlock();
}

// Repeated calls step through the cases: "two words" becomes "TWO WORDS", then "Two Words", then
// "two words" again. Mixed text that matches neither pure case goes to lower case first. Without a
// selection the word at the caret is used, and blank text is left alone.
void ChangeCase(QTextEdit* AEdit) {
  if (!Editable(AEdit)) return;
  QTextCursor c = AEdit->textCursor();
  if (!c.hasSelection()) c.select(QTextCursor::WordUnderCursor);
  const QString text = c.selectedText();
  if (text.trimmed().isEmpty()) return;
  const QString lower = RVALocalize::RVA_LowerCase(text);
  const QString upper = RVALocalize::RVA_UpperCase(text);
  enum { toUpper, toTitle, toLower } mode = toLower;
  // Text without cased letters, such as "123", equals both its lower and its upper form. The
  // second comparison keeps it from being taken for lower case text.
  if (text == lower && text != upper) {
    mode = toUpper;
  } else if (text == upper) {
    mode = toTitle;
  }
  // Character by character (a pair of surrogates is one), so each keeps its own format.
  // A character may change its length ("\u00DF" becomes "SS"): the positions after it
  // move with it.
  const int start = c.selectionStart();
  int shift = 0;
  bool wordStart = true;
  c.beginEditBlock();
  for (qsizetype i = 0; i < text.size();) {
    const qsizetype len = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QString one = text.mid(i, len);
    QString next;
    if (mode == toUpper) {
      next = RVALocalize::RVA_UpperCase(one);
    } else if (mode == toLower) {
      next = RVALocalize::RVA_LowerCase(one);
    } else {
      next = wordStart && one.at(0).isLetter() ? RVALocalize::RVA_UpperCase(one) : RVALocalize::RVA_LowerCase(one);
      // Only white space or a paragraph end starts a new word, so "well-known" becomes
      // "Well-known" and not "Well-Known".
      wordStart = one.at(0).isSpace() || one.at(0) == QChar::ParagraphSeparator;
    }
    const int at = start + static_cast<int>(i) + shift;
    if (next != one) {
      QTextCursor ch(AEdit->document());
      ch.setPosition(at);
      ch.setPosition(at + static_cast<int>(len), QTextCursor::KeepAnchor);
      const QTextCharFormat f = ch.charFormat();
      ch.insertText(next, f);
      shift += RVALocalize::RVA_StrHigh(next) - static_cast<int>(len);
    }
    i += len;
  }
  c.endEditBlock();
  // Selects the converted text again, at its new length, so that the next call works on the same
  // text and moves to the next case.
  QTextCursor sel(AEdit->document());
  sel.setPosition(start);
  sel.setPosition(start + RVALocalize::RVA_StrHigh(text) + shift, QTextCursor::KeepAnchor);
  AEdit->setTextCursor(sel);
}

// ---------------------------------------------------------------------------
// Inserting

void InsertTable(QTextEdit* AEdit, int ARows, int ACols) {
  // Sizes below 1 are ignored, and larger ones are cut to 1000 rows and 64 columns.
  if (!Editable(AEdit) || ARows < 1 || ACols < 1) return;
  QTextTableFormat f;
  f.setBorder(1);
  f.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
  f.setCellPadding(2);
  f.setCellSpacing(0);
  f.setWidth(QTextLength(QTextLength::PercentageLength, 100));
  QTextCursor c = AEdit->textCursor();
  c.insertTable(std::min(ARows, 1000), std::min(ACols, 64), f);
  AEdit->setTextCursor(c);  // in the first cell
}

void InsertHorizontalLine(QTextEdit* AEdit) {
  if (!Editable(AEdit)) return;
  QTextCursor c = AEdit->textCursor();
  c.beginEditBlock();
  QTextBlockFormat line;
  line.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
  c.insertBlock(line);
  // The ruler belongs to the paragraph format, which a new paragraph would inherit. A second
  // paragraph with an empty block format gives the caret a place below the line without another
  // ruler.
  c.insertBlock(QTextBlockFormat(), c.charFormat());
  c.endEditBlock();
  AEdit->setTextCursor(c);
}

void InsertPageBreak(QTextEdit* AEdit) {
  if (!Editable(AEdit)) return;
  QTextCursor c = AEdit->textCursor();
  c.beginEditBlock();
  // A page break is a property of a paragraph, so a caret inside one splits it first and the text
  // behind the caret starts the new page. At a paragraph's start no split is needed, which avoids
  // an empty paragraph.
  if (c.positionInBlock() > 0) c.insertBlock();
  QTextBlockFormat f;
  f.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
  c.mergeBlockFormat(f);
  c.endEditBlock();
  AEdit->setTextCursor(c);
}

void RemovePageBreak(QTextEdit* AEdit) {
  if (!Editable(AEdit)) return;
  QTextCursor c = AEdit->textCursor();
  QTextBlockFormat f = c.blockFormat();
  f.setPageBreakPolicy(QTextFormat::PageBreak_Auto);
  c.setBlockFormat(f);
}

// Works in two passes: it first collects the runs with their new formats, then applies them, so
// the walk over the fragments is finished before any of them changes. AStyle is given the old
// format and must return a complete one, because the result replaces the old format instead of
// being merged into it.
void RestyleRuns(QTextDocument& ADoc, int AFrom, int ATo,
                 const std::function<QTextCharFormat(const QTextCharFormat&)>& AStyle) {
  struct TRun {
    int Pos, End;
    QTextCharFormat Format;
  };
  std::vector<TRun> runs;
  for (QTextBlock b = ADoc.findBlock(AFrom); b.isValid() && b.position() <= ATo; b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      const int pos = std::max(AFrom, frag.position()), end = std::min(ATo, frag.position() + frag.length());
      if (pos < end) runs.push_back({pos, end, AStyle(frag.charFormat())});
    }
  }
  QTextCursor c(&ADoc);
  c.beginEditBlock();
  for (const TRun& r : runs) {
    c.setPosition(r.Pos);
    c.setPosition(r.End, QTextCursor::KeepAnchor);
    c.setCharFormat(r.Format);
  }
  c.endEditBlock();
}

// One shared image stands for a missing picture. Copies of a QImage keep its cache key, and
// PictureOf recognises the placeholder by that key, so callers must get this image and not build a
// similar one.
QImage MissingPicture() {
  static const QImage image = [] {
    QImage i(1, 1, QImage::Format_ARGB32);
    i.fill(Qt::transparent);
    return i;
  }();
  return image;
}

namespace {
// The picture the document holds under AName, or an invalid value. An editor that loads
// no pictures from outside answers an empty image for a name it does not hold.
QVariant PictureOf(const QTextDocument& ADoc, const QString& AName) {
  const QVariant res = ADoc.resource(QTextDocument::ImageResource, QUrl(AName));
  if (res.userType() == QMetaType::QImage) {
    const QImage image = qvariant_cast<QImage>(res);
    // Comparing keys rather than pixels means that a real picture of one transparent pixel still
    // counts as a picture.
    if (image.isNull() || image.cacheKey() == MissingPicture().cacheKey()) return {};
  }
  return res;
}

// A picture name the document does not use yet.
QString FreePictureName(const QTextDocument& ADoc) {
  QString name;
  // The empty name forces the first round. In a document that holds pic1.png and pic2.png, the
  // loop tries both and stops with pic3.png.
  for (int i = 1; name.isEmpty() || PictureOf(ADoc, name).isValid(); ++i)
    name = QStringLiteral("pic%1.png").arg(i);
  return name;
}
}  // namespace

void InsertPicture(QTextEdit* AEdit, const QString& AFileName) {
  if (!Editable(AEdit)) return;
  // A pasted link may lead to a pipe or a device named like a picture: only a regular
  // file is read.
  qvExc::Verify(qvRichView::IsRegularFile(AFileName), qvMls::UIText(STR_RVX_NotPicture), {AFileName});
  // The document holds its pictures decoded: one larger than the decoders take whole is
  // put in at the largest size they take (its own file stays as it is).
  QImage image;
  QString error;
  if (!tlPictDecode::Decode(AFileName, QSize(), kMaxInsertedPictureBytes, image, error))
    qvExc::Verify(false, qvMls::UIText(STR_RVX_NotPicture), {AFileName});
  // The size in the file's header is compared just to log a reduction; when the header gives no
  // valid size, nothing is logged and the picture goes in all the same.
  const QSize natural = tlPictDecode::HeaderSize(AFileName);
  if (natural.isValid() && natural != image.size())
    logger().Log(QStringLiteral("The picture %s (%dx%d) is put into the document at %dx%d"),
                 {AFileName, natural.width(), natural.height(), image.width(), image.height()}, TqvLogLevel::llInfo);
  InsertImage(AEdit, image);
}

void InsertImage(QTextEdit* AEdit, const QImage& image, const QString& AName) {
  if (!Editable(AEdit) || image.isNull()) return;
  // A name of the document's own: the file's path is not kept, and a second picture of
  // the same name does not replace the first.
  const QString name = FreePictureName(*AEdit->document());
  // The image is registered under its name before the text refers to it, so the layout can find it
  // as soon as the picture is inserted. AName serves as the tooltip and never as the resource
  // name.
  AEdit->document()->addResource(QTextDocument::ImageResource, QUrl(name), image);
  QTextImageFormat f;
  f.setName(name);
  f.setWidth(image.width());
  f.setHeight(image.height());
  if (!AName.isEmpty()) f.setToolTip(AName);
  AEdit->textCursor().insertImage(f);
}

// Makes the selection a link, in which case AText is not used, or inserts AText as a new link. An
// empty AText shows the trimmed target instead, and a blank target does nothing.
void InsertHyperlink(QTextEdit* AEdit, const QString& AText, const QString& ATarget) {
  if (!Editable(AEdit) || ATarget.trimmed().isEmpty()) return;
  QTextCursor c = AEdit->textCursor();
  const QTextCharFormat before = AEdit->currentCharFormat();
  QTextCharFormat f = HyperlinkStyle();
  f.setAnchor(true);
  f.setAnchorHref(EncodeTarget(ATarget));
  if (c.hasSelection()) {
    c.mergeCharFormat(f);
    c.setPosition(c.selectionEnd());
  } else {
    QTextCharFormat ins = before;
    // The link format is laid over the typing format, so the new text keeps the surrounding font
    // and size.
    ins.merge(f);
    c.insertText(AText.isEmpty() ? ATarget.trimmed() : AText, ins);
  }
  AEdit->setTextCursor(c);
  // Moving the caret behind the link makes the typing format follow the link. The earlier format
  // is therefore put back after setTextCursor, with the anchor removed in case the caret was
  // already inside a link.
  QTextCharFormat back = before;
  back.setAnchor(false);
  back.setAnchorHref(QString());
  AEdit->setCurrentCharFormat(back);
}

void InsertDocument(QTextEdit* AEdit, const QTextDocument& ADoc) {
  if (!Editable(AEdit)) return;
  QTextDocument* target = AEdit->document();
  // Pictures travel as the document's resources under their names. A name the target
  // already uses for another picture gets a free one, or the inserted picture would show
  // the target's. The copy asks the editor for a picture it lacks, so a name that is a
  // file's path or address brings no file's bytes along.
  std::unique_ptr<QTextDocument> doc(ADoc.clone(AEdit));
  // Maps each picture name in the copy to the name it gets in the target. The choice is made once
  // per name, so a picture used several times is added once and its uses stay together.
  QHash<QString, QString> renamed;
  struct TRename {
    int Pos, Len;
    QTextImageFormat Format;
  };
  std::vector<TRename> edits;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      if (!frag.charFormat().isImageFormat()) continue;
      QTextImageFormat f = frag.charFormat().toImageFormat();
      const QString name = f.name();
      const QVariant res = PictureOf(*doc, name);
      if (!res.isValid()) continue;
      if (!renamed.contains(name)) {
        const QVariant there = PictureOf(*target, name);
        QString use = name;
        // If both documents hold a different pic1.png, the incoming one is stored under the next
        // free name, say pic2.png. The same picture under the same name is shared and not added
        // again.
        if (there.isValid() && there != res) use = FreePictureName(*target);
        if (!there.isValid() || use != name) target->addResource(QTextDocument::ImageResource, QUrl(use), res);
        renamed.insert(name, use);
      }
      if (renamed.value(name) == name) continue;
      f.setName(renamed.value(name));
      edits.push_back({frag.position(), frag.length(), f});
    }
  }
  // Renaming changes formats and no text, so the positions noted during the walk still hold here.
  for (const TRename& e : edits) {
    QTextCursor c(doc.get());
    c.setPosition(e.Pos);
    c.setPosition(e.Pos + e.Len, QTextCursor::KeepAnchor);
    c.setCharFormat(e.Format);
  }
  AEdit->textCursor().insertFragment(QTextDocumentFragment(doc.get()));
}

// ---------------------------------------------------------------------------
// Tables

void TableInsertRows(QTextEdit* AEdit, bool ABelow) {
  QTextTable* t = CaretTable(AEdit);
  const QTextTableCell cell = t->cellAt(AEdit->textCursor());
  // Adding the span places the new row after the last row of a merged cell: for a cell at row 2
  // that spans 3 rows, below inserts at 5 and above at 2. TableInsertCols does the same with
  // columns.
  t->insertRows(cell.row() + (ABelow ? cell.rowSpan() : 0), 1);
}

void TableInsertCols(QTextEdit* AEdit, bool ARight) {
  QTextTable* t = CaretTable(AEdit);
  const QTextTableCell cell = t->cellAt(AEdit->textCursor());
  t->insertColumns(cell.column() + (ARight ? cell.columnSpan() : 0), 1);
}

namespace {
// The rows or columns the selection covers (the caret's cell without a cell selection).
void SelectedSpan(QTextEdit* AEdit, QTextTable* ATable, int& AFirstRow, int& ARows, int& AFirstCol, int& ACols) {
  const QTextCursor c = AEdit->textCursor();
  if (c.hasComplexSelection()) {
    c.selectedTableCells(&AFirstRow, &ARows, &AFirstCol, &ACols);
    return;
  }
  const QTextTableCell cell = ATable->cellAt(c);
  AFirstRow = cell.row();
  ARows = cell.rowSpan();
  AFirstCol = cell.column();
  ACols = cell.columnSpan();
}
}  // namespace

namespace {
// Deletes the selected rows or columns; all of them: the whole table.
void DeleteSpan(QTextEdit* AEdit, bool ARows) {
  QTextTable* t = CaretTable(AEdit);
  int r = 0, nr = 0, col = 0, nc = 0;
  SelectedSpan(AEdit, t, r, nr, col, nc);
  if (ARows ? nr >= t->rows() : nc >= t->columns()) {
    TableDelete(AEdit);
  } else if (ARows) {
    t->removeRows(r, nr);
  } else {
    t->removeColumns(col, nc);
  }
}
}  // namespace

void TableDeleteRows(QTextEdit* AEdit) { DeleteSpan(AEdit, true); }

void TableDeleteCols(QTextEdit* AEdit) { DeleteSpan(AEdit, false); }

void TableDelete(QTextEdit* AEdit) {
  QTextTable* t = CaretTable(AEdit);
  QTextCursor c(AEdit->document());
  // The selection reaches one position beyond the cells on both sides and so takes in the table's
  // own markers. Selecting just the cell contents would empty the cells and leave the table
  // standing.
  c.setPosition(t->firstPosition() - 1);
  c.setPosition(t->lastPosition() + 1, QTextCursor::KeepAnchor);
  c.removeSelectedText();
  AEdit->setTextCursor(c);
}

// Selects from the start of the first cell to the end of the last. In a table with more than one
// cell this is a cell selection, the kind that SelectedSpan and TableMergeCells look for.
void TableSelect(QTextEdit* AEdit) {
  QTextTable* t = CaretTable(AEdit);
  QTextCursor c = t->cellAt(0, 0).firstCursorPosition();
  c.setPosition(t->cellAt(t->rows() - 1, t->columns() - 1).lastCursorPosition().position(),
                QTextCursor::KeepAnchor);
  AEdit->setTextCursor(c);
}

void TableMergeCells(QTextEdit* AEdit) {
  QTextTable* t = CaretTable(AEdit);
  const QTextCursor c = AEdit->textCursor();
  qvExc::VerifyBeep(c.hasComplexSelection());
  t->mergeCells(c);
}

void TableSplitCells(QTextEdit* AEdit) {
  QTextTable* t = CaretTable(AEdit);
  const QTextTableCell cell = t->cellAt(AEdit->textCursor());
  qvExc::VerifyBeep(cell.rowSpan() > 1 || cell.columnSpan() > 1);
  // Splits a merged cell all the way back into single cells; the check above refuses a cell that
  // spans just one row and one column.
  t->splitCell(cell.row(), cell.column(), 1, 1);
}

// Sorts the rows by the text in the caret's column. Rows are not moved: their contents are copied
// out, sorted and written back into the same cells, so formats that belong to the cells stay where
// they are.
void TableSort(QTextEdit* AEdit) {
  QTextTable* t = CaretTable(AEdit);
  const int col = t->cellAt(AEdit->textCursor()).column();
  // Merged cells would not move as whole rows.
  for (int r = 0; r < t->rows(); ++r) {
    for (int cc = 0; cc < t->columns(); ++cc) {
      const QTextTableCell cell = t->cellAt(r, cc);
      qvExc::VerifyBeep(cell.rowSpan() == 1 && cell.columnSpan() == 1);
    }
  }
  // Selects the contents of one cell. The cursor is made afresh at each call because writing one
  // cell shifts the positions of those after it.
  auto cellText = [t](int r, int cc) {
    QTextCursor x = t->cellAt(r, cc).firstCursorPosition();
    x.setPosition(t->cellAt(r, cc).lastCursorPosition().position(), QTextCursor::KeepAnchor);
    return x;
  };
  // A bold first row is a header and stays on top.
  QTextCursor head = t->cellAt(0, 0).firstCursorPosition();
  head.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
  // The first character of the top left cell decides for the whole row. A table of one row has no
  // header.
  const int first = t->rows() > 1 && head.charFormat().fontWeight() >= QFont::Bold ? 1 : 0;
  struct TRow {
    QString Key;
    std::vector<QTextDocumentFragment> Cells;
  };
  std::vector<TRow> rows;
  // All contents must be copied before the first cell is written, since the writing below
  // overwrites cells whose text is still needed further down.
  for (int r = first; r < t->rows(); ++r) {
    TRow row;
    row.Key = cellText(r, col).selectedText();
    for (int cc = 0; cc < t->columns(); ++cc) row.Cells.push_back(cellText(r, cc).selection());
    rows.push_back(std::move(row));
  }
  QCollator coll;
  coll.setCaseSensitivity(Qt::CaseInsensitive);
  // Digits compare as numbers, so "item 9" comes before "item 10". The stable sort keeps rows with
  // equal keys in their present order.
  coll.setNumericMode(true);
  std::stable_sort(rows.begin(), rows.end(),
                   [&coll](const TRow& A, const TRow& B) { return coll.compare(A.Key, B.Key) < 0; });
  QTextCursor edit(AEdit->document());
  edit.beginEditBlock();
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    for (int cc = 0; cc < t->columns(); ++cc) {
      QTextCursor x = cellText(first + i, cc);
      x.removeSelectedText();
      x.insertFragment(rows[static_cast<std::size_t>(i)].Cells[static_cast<std::size_t>(cc)]);
    }
  }
  edit.endEditBlock();
}

// ---------------------------------------------------------------------------
// Find

bool IsUsableFindText(const QString& AText) {
  if (AText.isEmpty()) return false;
  for (QChar ch : AText) {
    if (ch == u'\r' || ch == u'\n' || ch == QChar::ParagraphSeparator || ch == QChar::LineSeparator) return false;
  }
  return true;
}

// Qt marks paragraph ends in a selection with U+2029; they become carriage returns here.
// IsUsableFindText rejects those, so a selection over several paragraphs does not become a search
// text.
QString SelectedText(const QTextEdit* AEdit) {
  if (!AEdit) return {};
  QString t = AEdit->textCursor().selectedText();
  t.replace(QChar::ParagraphSeparator, u'\r');
  return t;
}

// The focused control's text comes first, then the search box, the last search and the editor's
// selection, in that order. Texts that are empty or contain a line break are passed over, and the
// result is empty when none is left.
QString GetInitFindText(const QString& AEditSel, bool AEditFocused, const QString& ABoxText, bool ABoxFocused,
                        const QString& ALastSearch) {
  if (AEditFocused && IsUsableFindText(AEditSel)) return AEditSel;
  if (ABoxFocused && IsUsableFindText(ABoxText)) return ABoxText;
  for (const QString& t : {ABoxText, ALastSearch, AEditSel}) {
    if (IsUsableFindText(t)) return t;
  }
  return {};
}

// Searches on from the selection, then once more from the document's start, or from its end when
// searching backward. The second search covers the whole document, so a sole match that is already
// selected is found again and the result is still true.
bool FindNext(QTextEdit* AEdit, const QString& AText, QTextDocument::FindFlags AFlags) {
  if (!AEdit || AText.isEmpty()) return false;
  QTextDocument* doc = AEdit->document();
  QTextCursor found = doc->find(AText, AEdit->textCursor(), AFlags);
  if (found.isNull()) {
    QTextCursor from(doc);
    if (AFlags & QTextDocument::FindBackward) from.movePosition(QTextCursor::End);
    found = doc->find(AText, from, AFlags);
  }
  if (found.isNull()) return false;
  AEdit->setTextCursor(found);
  AEdit->ensureCursorVisible();
  return true;
}

namespace {
bool SelectionMatches(const QTextEdit* AEdit, const QString& AText, QTextDocument::FindFlags AFlags) {
  const QString sel = AEdit->textCursor().selectedText();
  return sel.compare(AText, (AFlags & QTextDocument::FindCaseSensitively) ? Qt::CaseSensitive : Qt::CaseInsensitive) ==
         0;
}
}  // namespace

// Replaces the selection if it matches the search text, then moves to the next match. A first call
// with nothing matching selected therefore just finds, and the following call replaces. The result
// tells whether another match was found, not whether something was replaced.
bool ReplaceNext(QTextEdit* AEdit, const QString& AText, const QString& ANewText, QTextDocument::FindFlags AFlags) {
  if (!AEdit || AText.isEmpty()) return false;
  if (!AEdit->isReadOnly() && AEdit->textCursor().hasSelection() && SelectionMatches(AEdit, AText, AFlags)) {
    QTextCursor c = AEdit->textCursor();
    c.insertText(ANewText);
    AEdit->setTextCursor(c);
  }
  return FindNext(AEdit, AText, AFlags);
}

int ReplaceAll(QTextEdit* AEdit, const QString& AText, const QString& ANewText, QTextDocument::FindFlags AFlags) {
  if (!Editable(AEdit) || AText.isEmpty()) return 0;
  QTextDocument* doc = AEdit->document();
  // The loop starts at the top of the document and moves down; a backward search from there would
  // find nothing.
  AFlags &= ~QTextDocument::FindFlags(QTextDocument::FindBackward);
  QTextCursor edit(doc);
  edit.beginEditBlock();
  int count = 0;
  QTextCursor at(doc);
  for (;;) {
    QTextCursor found = doc->find(AText, at, AFlags);
    if (found.isNull()) break;
    found.insertText(ANewText);
    // Going on behind the inserted text keeps a replacement that contains the search text from
    // being found again. Replacing "a" by "aa" in "aba" gives "aabaa" with a count of 2, and the
    // loop ends.
    at = found;
    ++count;
  }
  edit.endEditBlock();
  return count;
}

// ---------------------------------------------------------------------------
// Printing and export

QString GetPrintingMessage(int APage, int AStep) {
  // The steps are those PrintDocument reports: 0 once with page 0 before it starts, then 1 for
  // each page, counted from 1. Other steps give an empty text.
  switch (AStep) {
    case 0:
      return qvMls::UIText(STR_RVX_PrepPrinting);
    case 1:
      return qvMls::UIText(STR_RVX_PrintingPage).replace(QStringLiteral("%d"), QString::number(APage));
    default:
      return {};
  }
}

QPageLayout DefaultPageLayout() {
  return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20),
                     QPageLayout::Millimeter);
}

int PrintDocument(const QTextDocument& ADoc, QPagedPaintDevice& ADevice, const QPageLayout& ALayout,
                  const std::function<void(int APage, int AStep)>& AProgress) {
  if (AProgress) AProgress(0, 0);
  // The device prints the whole sheet; the loop keeps the margins itself, so that the
  // header can go into the top margin.
  QPageLayout whole = ALayout;
  // The units must be millimetres before the margins are read, as the sums below multiply them by
  // dots per millimetre. The minimum margins go to zero first, because setMargins refuses values
  // below the minimum.
  whole.setUnits(QPageLayout::Millimeter);
  const QMarginsF margins = whole.margins();
  whole.setMinimumMargins(QMarginsF());
  whole.setMargins(QMarginsF());
  ADevice.setPageLayout(whole);
  // Dots per millimetre: at 300 dpi this is about 11.8, so a margin of 20 mm takes about 236 dots.
  // The paper size comes in points, 72 to the inch, and is scaled to the same dots.
  const double dpmm = ADevice.logicalDpiX() / 25.4;
  const QSizeF paper = whole.fullRectPoints().size() * (ADevice.logicalDpiX() / 72.0);
  const QRectF body(margins.left() * dpmm, margins.top() * dpmm,
                    paper.width() - (margins.left() + margins.right()) * dpmm,
                    paper.height() - (margins.top() + margins.bottom()) * dpmm);
  // Layout is done on a copy, since setting the paint device and page size on ADoc would lay out
  // the caller's document anew. The device is set so that the text is measured at its resolution
  // and not the screen's.
  std::unique_ptr<QTextDocument> doc(ADoc.clone());
  doc->documentLayout()->setPaintDevice(&ADevice);
  doc->setPageSize(body.size());
  const int pages = std::max(1, doc->pageCount());
  QPainter p(&ADevice);
  const QString header = QString::fromLatin1(kPageHeader);
  for (int i = 0; i < pages; ++i) {
    // The painter begins on an open first page, so a new page is asked for just before the later
    // ones.
    if (i > 0) ADevice.newPage();
    if (AProgress) AProgress(i + 1, 1);
    p.save();
    p.setFont(doc->defaultFont());
    const QRectF headRect(body.left(), 10 * dpmm, body.width(), margins.top() * dpmm - 10 * dpmm);
    p.drawText(headRect, Qt::AlignHCenter | Qt::AlignTop, QString(header).replace(QStringLiteral("&p"),
                                                                                    QString::number(i + 1)));
    p.restore();
    p.save();
    // The layout is one long strip with page i starting at i times the body height. For the third
    // page and a height of 1000, the strip from 2000 to 3000 is moved up to the body's top, and
    // the clip keeps the neighbouring pages out of the margins.
    p.translate(body.left(), body.top() - i * body.height());
    const QRectF view(0, i * body.height(), body.width(), body.height());
    p.setClipRect(view);
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.clip = view;
    // Text without a colour of its own would otherwise take the palette's, which may be light on a
    // dark desktop and hard to read on paper.
    ctx.palette.setColor(QPalette::Text, Qt::black);
    doc->documentLayout()->draw(&p, ctx);
    qvRichView::PaintParaBorders(p, *doc, view);
    p.restore();
  }
  p.end();
  return pages;
}

namespace {

// A document that loads nothing. As the parent of a copy it keeps the copy's look-ups to
// the pictures the copy holds: Qt would otherwise read a picture's name as a local file
// (a pasted page or a received body may name any file), and it keeps what it read.
class TNoLoadDocument final : public QTextDocument {
 protected:
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

// AResource as picture bytes and their format; empty unless it decodes as a picture.
QByteArray PictureBytes(const QVariant& AResource, QByteArray& AFormat) {
  QByteArray bytes;
  if (AResource.typeId() == QMetaType::QByteArray) {
    bytes = AResource.toByteArray();
    QBuffer probe(&bytes);
    QImageReader reader(&probe);
    AFormat = reader.format();
    // Stored bytes are passed on unchanged in their own format, but only after a full read has
    // shown that they decode. Images held decoded are written as PNG instead.
    if (AFormat.isEmpty() || reader.read().isNull()) return {};
  } else if (AResource.canConvert<QImage>()) {
    const QImage image = AResource.value<QImage>();
    if (image.isNull()) return {};
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    image.save(&buf, "PNG");
    AFormat = "png";
  }
  return bytes;
}

// HTML whose pictures are inline (data: addresses), so the file needs nothing beside it.
// Only pictures the document holds are inlined, and only data that decodes as a picture.
QString HtmlWithPictures(const QTextDocument& ADoc) {
  // The holder must be declared before the copy, because it is the copy's parent. Locals are
  // destroyed in reverse order, so the copy goes first and leaves its parent; the other way round
  // it would be deleted twice.
  TNoLoadDocument holder;
  std::unique_ptr<QTextDocument> doc(ADoc.clone(&holder));
  QTextCursor edit(doc.get());
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      if (!frag.charFormat().isImageFormat()) continue;
      QTextImageFormat f = frag.charFormat().toImageFormat();
      if (f.name().startsWith(QStringLiteral("data:"))) continue;
      QByteArray format;
      const QByteArray bytes = PictureBytes(doc->resource(QTextDocument::ImageResource, QUrl(f.name())), format);
      // A picture that the document does not hold, or that does not decode, keeps its plain name
      // in the HTML.
      if (bytes.isEmpty()) continue;
      f.setName(QStringLiteral("data:image/%1;base64,").arg(QString::fromLatin1(format)) +
                QString::fromLatin1(bytes.toBase64()));
      QTextCursor c(doc.get());
      c.setPosition(frag.position());
      c.setPosition(frag.position() + frag.length(), QTextCursor::KeepAnchor);
      c.setCharFormat(f);
    }
  }
  return doc->toHtml();
}

void Commit(QSaveFile& AFile) {
  if (!qvFsSync::Commit(AFile))
    qvExc::RaiseExc(QStringLiteral("%s: %s"), {AFile.fileName(), AFile.errorString()});
}

}  // namespace

// The file name's suffix, in any letter case, chooses the format. An unknown suffix is refused
// before anything is written, and plain text takes its own path through SaveTextToFile.
void ExportDocument(const QTextDocument& ADoc, const QString& AFileName, const QPageLayout& ALayout) {
  const QString ext = QFileInfo(AFileName).suffix().toLower();
  if (ext == QLatin1String("txt")) {
    qvRichView::SaveTextToFile(ADoc, AFileName, true /*AsUtf8*/);
    return;
  }
  qvExc::Verify(ext == QLatin1String("htm") || ext == QLatin1String("html") || ext == QLatin1String("odt") ||
                    ext == QLatin1String("pdf") || ext == QLatin1String("rtf"),
                qvMls::UIText(STR_RVX_UnknownExport), {AFileName});
  // The writers close their device when done, which a save file does not allow: the
  // bytes are made in memory and written in one go.
  QByteArray bytes;
  {
    // The inner block ends the writers and closes the buffer, so that bytes is complete before it
    // is written to the file.
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    if (ext == QLatin1String("odt")) {
      QTextDocumentWriter writer(&buf, "ODF");
      qvExc::Verify(writer.write(&ADoc), QStringLiteral("%s: %s"), {AFileName, buf.errorString()});
    } else if (ext == QLatin1String("rtf")) {
      buf.write(qvRtf::WriteRtf(ADoc));
    } else if (ext == QLatin1String("pdf")) {
      QPdfWriter pdf(&buf);
      pdf.setCreator(qvMls::UIText(STR_ProductName));
      pdf.setTitle(ADoc.metaInformation(QTextDocument::DocumentTitle));
      PrintDocument(ADoc, pdf, ALayout);
    } else {
      buf.write(HtmlWithPictures(ADoc).toUtf8());
    }
  }
  // A save file collects its data beside the target and replaces it on commit. If opening, writing
  // or committing fails, the error is raised and an existing file keeps its old contents.
  QSaveFile file(AFileName);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
    qvExc::RaiseExc(QStringLiteral("%s: %s"), {AFileName, file.errorString()});
  Commit(file);
}

QString ExportFilter() { return qvMls::UIText(STR_RVX_ExportFilter); }

// Adds an extension when the name has none of the known ones. "report.v2" with the filter "HTML
// Files (*.htm *.html)" becomes "report.v2.html", since "v2" is not a known kind and "htm" is
// written out as "html". With an unknown filter the name stays as it is, and ExportDocument will
// refuse it.
QString ExportFileName(const QString& AFileName, const QString& AChosenFilter) {
  static const QStringList kinds{QStringLiteral("htm"), QStringLiteral("html"), QStringLiteral("odt"),
                                 QStringLiteral("txt"), QStringLiteral("pdf"), QStringLiteral("rtf")};
  if (kinds.contains(QFileInfo(AFileName).suffix().toLower())) return AFileName;
  // The first pattern of the chosen filter ("HTML Files (*.htm *.html)" gives "htm").
  static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9]+)"));
  const QRegularExpressionMatch m = pattern.match(AChosenFilter);
  const QString ext = m.hasMatch() ? m.captured(1).toLower() : QString();
  if (!kinds.contains(ext)) return AFileName;
  return AFileName + u'.' + (ext == QLatin1String("htm") ? QStringLiteral("html") : ext);
}

// Cuts a name down to its last path part and replaces control characters and those Windows forbids
// in file names: "x\\y/b:c.txt" gives "b_c.txt". Leading dots and spaces are dropped. The result
// can be empty, as for ".." or a name ending in a slash, so callers need a fallback.
QString SafeBaseName(const QString& AName) {
  QString name = AName;
  name.replace(u'\\', u'/');
  name = name.section(u'/', -1);
  for (QChar& ch : name) {
    if (ch.unicode() < 32 || QStringLiteral("<>:\"|?*").contains(ch)) ch = u'_';
  }
  while (!name.isEmpty() && (name.front() == u'.' || name.front().isSpace())) name.remove(0, 1);
  return name.trimmed();
}

}  // namespace tlRvActions

