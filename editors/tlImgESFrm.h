// TImgESFrame: the editor sheet of kind 3, one picture node. The body row holds the
// picture's bytes, its file name (FC_ORIGNAME, whose extension names the picture's type)
// and its natural width and height (FN_INT1, FN_INT2). The sheet writes the body into a
// temporary file of the program's private temporary folder and shows that file in its
// picture view (TImgView), fitted by the frame's fit mode; the picture itself is never
// changed: it is replaced by another file, exported, printed, or fitted otherwise.
//
// The natural size is learnt once: from the body row, else from the picture file's own
// header (QImageReader), whatever the fit mode; a body row without it gets it written
// while the sheet is not modified (a write that fails is only logged). A stored size
// that is not the decoded picture's is replaced by the decoded one in memory. "Modified" is computed: with a body row, a file from
// disk was loaded since the last load or save (FOrigFileName then holds its folder);
// without one, the sheet shows something.
//
// A picture that cannot be decoded here (EMF and WMF have no reader, a damaged file)
// shows a notice in place of the picture; it can still be saved and exported.
// Main thread only.
#pragma once

#include "tlESFrame.h"

#include <QImage>
#include <QScrollArea>
#include <QSize>

class QPrinter;
class TImgESFrame;

namespace tlImgESFrm {

/// To the main window: show the next content tab (its Ctrl+Tab).
constexpr std::uint32_t AM_GotoNextTab = 0x8412;

/// The size at which a picture is shown in a view of AView's size under AMode, from the
/// picture's natural size ANatural (a side of -1 or less: unknown). A side of -1 in the
/// result follows the other side by the picture's aspect ratio; both -1 show the
/// picture at its own size.
///   zmFitWindow  the whole view's height when the picture's height-to-width ratio (1
///                while the size is unknown) is at least the view's, else its width;
///   zmFitImage   the natural size;
///   zmFitWidth   the natural width, at most the view's width less 50 (the whole width
///                while unknown);
///   zmFitHeight  the natural height, at most the view's height less 40 (the whole
///                height while unknown).
/// A fixed side is at least 1 pixel. An unknown mode raises the unhandled-branch error.
QSize FitShownSize(TFitMode AMode, QSize ANatural, QSize AView);

/// Fills the sides of AFit (FitShownSize) that follow the picture's aspect ratio, for a
/// decoded picture of APicture's size.
QSize ResolveShownSize(QSize AFit, QSize APicture);

/// Where a picture of APicture's size is printed on a page of APage: centred, made
/// smaller to fit the page when it is larger, keeping its aspect ratio.
QRect PrintRect(QSize APicture, const QRect& APage);

}  // namespace tlImgESFrm

/// The sheet's picture view: a scroll area that paints one picture at its fitted size,
/// centred at the top, or a notice when the picture cannot be shown.
///
/// The picture is decoded at the size its fit mode can show it at, on any view the
/// screen holds (so resizing the window decodes nothing again), and never above
/// tlPictDecode::kMaxDecodeBytes: a picture of any size opens fitted at the cost of the
/// screen's pixels, and "Fit Image" holds it whole only within that bound (larger ones
/// are drawn from the largest copy that fits it). A copy larger than the fit needs is
/// scaled down in memory, not read again; painting scales only what is exposed, and
/// keeps no second copy of a picture shown at its own size.
class TImgView : public QScrollArea {
  Q_OBJECT
 public:
  explicit TImgView(TImgESFrame* ASheet);

  /// Shows AFile: reads what its header tells (kind, size); the picture itself is
  /// decoded by the next Refit, at the size the fit needs. A file no reader knows shows
  /// the notice instead; false then. The file is not held open.
  bool ShowFile(const QString& AFile);
  /// Shows nothing.
  void Clear();
  /// Nothing is shown: neither a picture nor a notice.
  bool IsEmpty() const { return FFile.isEmpty(); }
  /// The picture as decoded for the fit (null when none could be decoded); its size may
  /// be smaller than the picture's own.
  const QImage& Picture() const { return FPicture; }
  /// The picture's own size (by its header, else by decoding it); invalid when unknown.
  QSize NaturalSize() const { return FNaturalPx; }
  /// The notice shown in place of a picture that cannot be decoded (empty otherwise).
  const QString& Notice() const { return FNotice; }
  /// Fits the picture again: AMode with the natural size ANatural (see FitShownSize),
  /// decoding it anew only when the copy held is too small for the fit.
  void Refit(TFitMode AMode, QSize ANatural);
  /// The size the picture is shown at now (empty while none).
  QSize ShownSize() const;
  /// The size the picture is decoded at for AMode: what a view as large as the screen
  /// (or this view, when larger) can show of it, within the decoding bound.
  QSize DecodeSizeFor(TFitMode AMode) const;

 protected:
  bool event(QEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;

 private:
  class TCanvas;
  /// Holds a copy of at least ASize (scaling the held one down, or decoding the file).
  void EnsureDecoded(QSize ASize);
  void SetCannotShow(const QString& AReason);
  TImgESFrame* FSheet;
  TCanvas* FCanvas;
  QString FFile;
  QImage FPicture;
  QSize FNaturalPx;
  QString FNotice;
  TFitMode FMode = TFitMode::zmFitImage;
  QSize FNatural{-1, -1};
};

class TImgESFrame : public TESFrame {
  Q_OBJECT
 public:
  explicit TImgESFrame(QWidget* AOwner);
  /// Deletes both temporary files.
  ~TImgESFrame() override;

  bool GetReadOnly() override;
  void SetReadOnly(bool AValue) override;
  void LoadFromDB() override;
  void SaveToDB() override;
  void OpenContent(TDocbaseBM* ADocbaseBM, TRowId ANodeId) override;
  /// Empties the view, deletes the temporary picture and forgets the name and size.
  void CloseContent() override;
  bool IsEmpty() override;
  bool Modified() override;
  void HandleModelessDlg(bool ToInit) override;

  /// Shows a copy of AImageFile (replace with): the copy goes to a new temporary file of
  /// the same extension, the natural size is learnt again, the fit mode becomes "Fit
  /// Image", and FOrigFileName the file's full path (so the sheet is modified). A name
  /// without an extension that LoadFromDB takes gets the content's picture type appended
  /// ("photo" -> "photo.jpg"); a file whose content names no type either is refused ("The
  /// file is not a picture: %s"). A copy that fails leaves the sheet as it was.
  void _LoadFrFile(const QString& AImageFile);
  /// Shows AFile in AFitMode and makes it the temporary picture. A missing file raises
  /// "The file or folder does not exists: %s"; a failure after that is logged ("Load
  /// the file(%s) failed"), leaves the view empty and is raised again. Then, while the
  /// natural size is unknown, it is read from the file (and stored, see the header).
  void InnerLoadFrFile(const QString& AFile, TFitMode AFitMode);
  /// Fits the shown picture again in aMode; nothing while none is shown. Never modifies.
  void ChangeFitMode(TFitMode aMode);
  /// Copies the temporary picture to aFile (replacing it); nothing without one.
  void _SaveToFile(const QString& aFile);
  /// Deletes the temporary picture unless AKeepImg (its name is cleared), and the
  /// wrapper page of the design, which this view does not need. A deletion that fails
  /// is logged and forgotten.
  void DeleteTempFile(bool AKeepImg);
  /// Prints the picture on one page of APrinter (PrintRect), decoded from the file at
  /// the size printed (within tlPictDecode::kMaxDecodeBytes); a beep when none is shown.
  void PrintTo(QPrinter& APrinter);

  /// The frame's fit mode (Fit Image while the sheet is on no frame).
  TFitMode FrameFitMode() const;
  TImgView* View() const { return EmbeddedWB1; }

  TImgView* EmbeddedWB1 = nullptr;
  bool FReadOnly = false;
  int FOrigWidth = -1;
  int FOrigHeight = -1;
  QString FOrigFileName;
  QString FTempImgFile;

 signals:
  /// The sheet's state changed (loaded, replaced, saved, closed): the frame updates its
  /// actions.
  void StateChanged();

 private:
  friend class TImgView;
  /// The view's "document complete": learns an unknown natural size from the file and
  /// stores it in the body row while the sheet is not modified.
  void DocumentComplete();
  /// Posts the sheet's keys: Ctrl+S (save) to the frame, Ctrl+Tab to the main window.
  bool HandleViewKey(QKeyEvent* AKey);
  void Refit();
};
