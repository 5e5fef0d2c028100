// TMiniRVEditor: a small rich-text editor frame bound to one rich-text blob of a docbase
// (a node's digest or postil, a file's postil, a database's brief or release note). It
// has no toolbar: formatting runs from its context menu (bold, font colour, grow and
// shrink, indents, the font dialog and a small paragraph dialog). The host decides when
// to open, save and close; the frame knows only its blob: a blob id, or an owner string
// ("table.id.field") by which the blob is found and, on the first save, created and
// bound into the owner's field.
//
// The document uses the rich-text sheet's styles (Arial 10; paragraphs at 150 % line
// height) and is stored in the program's rich-text container. Pasted and dropped content
// never brings a picture from elsewhere: a picture named by an address or a file is
// neither fetched nor read from the disk, so the container holds only pictures that came
// embedded (pasted pictures, data addresses, pictures of a loaded body).
// Main thread only.
#pragma once

#include "tlRvFmtDlgs.h"

#include "base/qvTypes.h"
#include "stores/qvBlobRW.h"
#include "tlColorCodec.h"
#include "ui/qvBaseFrm.h"
#include "ui/qvDynProps.h"

#include <QDialog>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextEdit>
#include <QWidgetAction>

#include <functional>

class QComboBox;
class QDoubleSpinBox;
class QMenu;
class QToolButton;

class TDocbaseBM;

/// The frame's editor control: takes HTML, text and pictures from the clipboard and from
/// drops, but looks up no picture outside the document.
class TMiniRVEdit : public QTextEdit {
  Q_OBJECT
 public:
  explicit TMiniRVEdit(QWidget* AParent);

  /// Pictures the document does not hold come out empty (a data address is decoded by
  /// the document itself): nothing is fetched, no file is read.
  QVariant loadResource(int AType, const QUrl& AName) override;

 protected:
  bool canInsertFromMimeData(const QMimeData* ASource) const override;
  void insertFromMimeData(const QMimeData* ASource) override;
};

/// The paragraph dialog of the mini editor: the rich-text editors' standard one
/// (alignment, indents, spacing and line height of the selected paragraphs, only the
/// fields the user changed applied).
class TMiniParaDialog : public tlRvFmt::TRvParaDialog {
  Q_OBJECT
 public:
  explicit TMiniParaDialog(QWidget* AParent) : tlRvFmt::TRvParaDialog(AParent, false) {
    setObjectName(QStringLiteral("MiniParaDialog"));
  }
};

/// The "Font Color" entry of the context menu: its main part applies the colour kept in
/// its "Color" again; its drop-down part opens the colour items. Its caption is drawn in
/// that colour.
class TMiniColorItem : public QWidgetAction, public TDynPropsCarrier {
  Q_OBJECT
 public:
  TMiniColorItem(QObject* AParent, QMenu* AColors);
  QToolButton* Button() const { return FButton; }
  /// Stores the colour in "Color" and redraws the caption.
  void SetColor(TColor AColor);

 private:
  QToolButton* FButton;
};

class TMiniRVEditor : public TBaseFrame {
  Q_OBJECT
 public:
  /// The conversion codes of the text and paragraph actions.
  enum TConvCode : int { cvBold = 1, cvIncIndent = 2, cvDecIndent = 3, cvFont = 5, cvColor = 7, cvGrow = 9,
                         cvShrink = 10 };
  static constexpr double kIndentStep = 20;
  static constexpr double kMaxIndent = 200;

  explicit TMiniRVEditor(QWidget* AOwner = nullptr);
  ~TMiniRVEditor() override;

  /// Binds the frame to a docbase and a blob: by its id, or else by the owner string
  /// (the blob whose FC_OWNER equals it; none yet gives id 0).
  void SetDocOwner(TDocbaseBM* ANewDBBM, TRowId ABlobId, const QString& ANewOwnerStr);
  /// Binds and loads the blob (an empty editor when there is none). A body that cannot
  /// be read, in its container or in the blob layer below (packed size, external file,
  /// decryption, decompression), opens empty and read-only with the reason shown in the
  /// editor, raises nothing, and is never saved over.
  void OpenContent(TDocbaseBM* ADocbaseBM, TRowId ABlobID, const QString& ABlobOwner);
  /// Saves when modified. With a docbase the owner string is required and a new blob is
  /// made for that owner; with only an owner string that string replaces the bound one.
  /// Without owner information (or without a docbase) the assertion is logged and
  /// nothing is saved. Storage errors reach the caller.
  void SaveContent(TDocbaseBM* ADocbaseBM = nullptr, const QString& ABlobOwner = {});
  /// Unbinds and clears the document (styles, background).
  void CloseContent();
  /// With a blob the editor's modified flag; without one, whether it holds content.
  bool Modified() const;
  bool IsEmpty() const;
  /// A docbase and a blob id or owner string.
  bool HasValidOwnerInfo() const;

  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool AValue);
  TRowId BlobId() const { return FBlobId; }
  TBlobDataType BlobDataType() const { return FBlobDataType; }
  void SetBlobDataType(TBlobDataType AValue) { FBlobDataType = AValue; }
  QString BlobOwner() const { return FBlobOwner; }
  TDocbaseBM* DocbaseBM() const { return FDocbaseBM; }
  /// Whether the bound body could not be read (then it is never saved over).
  bool BodyUnreadable() const { return FBodyUnreadable; }

  /// The context menu's popup event: a host adds its own items there.
  using TMenuPopupEvent = std::function<void(QMenu* AMenu)>;
  TMenuPopupEvent OnEditMenuPopup() const { return FOnEditMenuPopup; }
  void SetOnEditMenuPopup(TMenuPopupEvent AValue) { FOnEditMenuPopup = std::move(AValue); }

  /// Focuses the editor when it can take the focus, else the frame.
  void SetFocus();
  /// The action list's shortcuts (Ctrl+A selects all).
  bool IsShortCut(QKeyEvent* AMessage) override;
  /// Removes the editor's border.
  void RidOfBorder();

  /// Runs a text conversion (bold, font, colour, grow, shrink) on the selection, or on
  /// the typing format when nothing is selected.
  void ApplyStyleConversion(int AUserData);
  /// Runs a paragraph conversion (indents) on the selected paragraphs.
  void ApplyParaStyleConversion(int AUserData);
  /// The text style AOld after the conversion ACode (cvFont takes AFont).
  QTextCharFormat ConvertTextStyle(const QTextCharFormat& AOld, int ACode, const QFont& AFont = {}) const;
  /// The paragraph style AOld after the conversion ACode.
  static QTextBlockFormat ConvertParaStyle(const QTextBlockFormat& AOld, int ACode);

  /// The frame's text styles 0 to 5 and paragraph styles 0 and 1.
  static QTextCharFormat TextStyle(int AIndex);
  static QTextBlockFormat ParaStyle(int AIndex);

  // Controls and actions.
  TMiniRVEdit* rveMini = nullptr;
  QMenu* ppmEditor = nullptr;
  QMenu* mnuFontColor = nullptr;  // the colour items, filled on first opening
  TMiniColorItem* itmFontColor = nullptr;
  QList<QAction*> alMiniRve;
  QAction* actBold = nullptr;
  QAction* actGrowFont = nullptr;
  QAction* actShrinkFont = nullptr;
  QAction* actIncIndent = nullptr;
  QAction* actDecIndent = nullptr;
  QAction* actFont = nullptr;
  QAction* actParagraph = nullptr;
  QAction* actSelectAll = nullptr;

  /// The font chooser of "Font...": true with the chosen font. The default is the
  /// editor manager's shared font dialog; tests put their own in (null restores it).
  using TFontPicker = std::function<bool(QFont& AFont)>;
  static void SetFontPicker(TFontPicker APicker);
  /// The paragraph dialog's run: true when confirmed. The default shows it modally;
  /// tests put their own in (null restores it).
  using TParaDialogRun = std::function<bool(TMiniParaDialog& ADialog)>;
  static void SetParaDialogRun(TParaDialogRun ARun);

  // Fields of the design.
  TColor FNewColor = clNone;
  TDocbaseBM* FDocbaseBM = nullptr;
  TRowId FBlobId = 0;
  QString FBlobOwner;
  bool FReadOnly = false;
  TBlobDataType FBlobDataType = bdtAidRVF;

 private:
  void CreateActions();
  void ResetDocument();
  void FillColorItems();
  void ColorItemClick(QObject* AItem);
  void FontExecute();
  void ParagraphExecute();
  void ApplyStyleConversionWith(int ACode, const QFont& AFont);

  TMenuPopupEvent FOnEditMenuPopup;
  bool FColorItemsFilled = false;
  bool FBodyUnreadable = false;
};
