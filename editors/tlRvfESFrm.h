// TRvfESFrame: the editor sheet of kind 1, one rich-text document (the body of a
// rich-text node) in a QTextEdit. It loads the body from the node's body row, saves it
// in the program's rich-text container, turns typed web addresses into links, follows
// clicked links (Ctrl+click while editing, a plain click when read-only), accepts dropped
// node links and shows hints on links and pictures. Its host frame (TRvfEditorFrame)
// carries the actions it shares with the other rich-text sheets.
//
// The document's styles are kept in code (TextStyle, ParaStyle): text styles 0 "Normal
// text" (Arial 10), 1 "Heading" (bold, blue), 2 "Subheading" (bold, navy), 3 "Keywords"
// (italic, maroon), 4 "Jump 1" and 5 "Jump 2" (underlined, green: links); paragraph
// styles 0 (line height 150 %) and 1 "Centered".
// Main thread only.
#pragma once

#include "tlESFrame.h"

#include <QCursor>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextEdit>

class TRvfESFrame;

/// The sheet's editor: routes keys, clicks, drops and hints to its sheet.
class TRvfEdit : public QTextEdit {
  Q_OBJECT
 public:
  explicit TRvfEdit(TRvfESFrame* ASheet);

  /// The hint of the item at APos (viewport coordinates): "Target: " and the link's
  /// target for a link; the picture's kind and size ("Png Image (120x80)") for a
  /// picture; both on two lines for a linked picture; empty for anything else.
  QString ItemHint(const QPoint& APos) const;
  /// Pastes the clipboard's picture at the caret; with ATextAsName the clipboard's text
  /// becomes the picture's name. False (nothing pasted) for a read-only editor or a
  /// clipboard without a picture.
  bool PasteBitmap(bool ATextAsName);
  /// Pictures come only from the document's own resources: a picture it does not hold
  /// (a file's path or address in pasted HTML) stays empty, so no file is read into it.
  QVariant loadResource(int AType, const QUrl& AName) override;
  /// What a copy of the selection puts on the clipboard (our container included).
  QMimeData* CopiedSelection() const { return createMimeDataFromSelection(); }

 protected:
  bool event(QEvent* AEvent) override;
  /// Qt's drawing, then the paragraphs' borders over it.
  void paintEvent(QPaintEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void dragEnterEvent(QDragEnterEvent* AEvent) override;
  void dragMoveEvent(QDragMoveEvent* AEvent) override;
  void dropEvent(QDropEvent* AEvent) override;
  bool canInsertFromMimeData(const QMimeData* ASource) const override;
  /// A copied selection also carries our rich-text container (pictures included).
  QMimeData* createMimeDataFromSelection() const override;
  void insertFromMimeData(const QMimeData* ASource) override;

 private:
  TRvfESFrame* FSheet;
};

class TRvfESFrame : public TESFrame {
  Q_OBJECT
 public:
  explicit TRvfESFrame(QWidget* AOwner);
  ~TRvfESFrame() override;

  /// The document's text styles 0 to 5 and paragraph styles 0 and 1.
  static QTextCharFormat TextStyle(int AIndex);
  static QTextBlockFormat ParaStyle(int AIndex);
  static constexpr int kHyperlinkStyle = 4;
  /// Empties AEdit's document and gives it the default font, paragraph style and
  /// margins of the rich-text editors, without background colour or picture.
  static void ResetEditor(QTextEdit* AEdit);

  bool GetReadOnly() override;
  void SetReadOnly(bool AValue) override;
  void LoadFromDB() override;
  void SaveToDB() override;
  void OpenContent(TDocbaseBM* ADocbaseBM, TRowId ANodeId) override;
  void CloseContent() override;
  bool IsEmpty() override;
  bool Modified() override;
  void HandleModelessDlg(bool ToInit) override;

  /// Follows the host frame's format painter: the editor shows the painter's cursor
  /// while it is on and its own cursor again once it is off.
  void SwitchFmtCloneState();
  /// A dropped node (the node clipboard record's bytes) becomes a link at the drop place.
  void DropNodeLink(const QByteArray& ARecBytes, const QPoint& APos);

  TRvfEdit* RVEdit1 = nullptr;
  /// The name of a file opened into the sheet since the last save (stored with the body).
  QString FOrigFileName;
  /// The editor's cursor before the painter's replaced it.
  QCursor FOldCursor;

 private:
  /// An empty document with the sheet's default font, paragraph style and margins.
  void ResetDocument();
};
