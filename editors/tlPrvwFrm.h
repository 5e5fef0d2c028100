// TPreviewFrame: previews one file or folder of the disk inside another view (the
// binary-file editor, the quick file finder, the duplicate finder, the folder import).
// Three modes: the file's facts only; the best preview available (the built-in text
// previewer, then the embedded browser for pictures and web documents, then the
// hexadecimal view); the hexadecimal view of the first 512 bytes. A folder always shows
// its facts. The host opens a path; when the user changes the mode the frame asks the
// host (AM_NeedPreview) to open it again.
//
// The text previewer stands in for the system's preview handlers: an extension is shown
// as text when the user marked it ("USR.PrvwAsText" of the notebase), when its MIME type
// is text/plain, or when its file-type group is program source code (101). It reads at
// most 1 MiB. The browser is a plain viewer (no script, no remote loads) created on first
// use; a picture is shown through a wrapper page that the frame writes and deletes.
// Main thread only.
#pragma once

#include "base/qvTypes.h"
#include "ui/qvBaseFrm.h"

#include <QPointer>
#include <QString>

#include <cstdint>

class QAction;
class QActionGroup;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QStackedWidget;
class QToolBar;
class QWebEngineView;
class TDynPropsAction;

/// Asks the preview's host to open its current path again (no parameters).
constexpr std::uint32_t AM_NeedPreview = 0x84B2;
/// To a window that previews files ("QuickFileESFrame"): let go of the previewed file,
/// showing only its basic facts, because another window is about to change files (no
/// parameters).
constexpr std::uint32_t AM_ClosePreview = 0x84DA;

enum class TPreviewMode : std::uint8_t { pmBaseInfo, pmAutoDetect, pmBinary };

class TPreviewFrame : public TBaseFrame {
  Q_OBJECT
 public:
  /// The id of the built-in text previewer, as GetPreviewHandlerCLSID_DK answers it.
  static const QString& TextPreviewerId();

  explicit TPreviewFrame(QWidget* AOwner = nullptr);
  /// Clears the preview (deleting what it owns) unless the program is leaving without
  /// saving.
  ~TPreviewFrame() override;

  /// The object that receives AM_NeedPreview, and whether the previewed file is deleted
  /// when the preview is cleared.
  void Config(QObject* AHostObject, bool ADelFile);
  /// Clears, then shows AFileName as the mode says; false when the path does not exist
  /// or nothing could be shown.
  bool Open(const QString& AFileName);
  /// Empties the page shown, deletes the frame's wrapper page and, when configured so,
  /// the previewed file.
  void ClearPreview();
  /// The mode of the radio group.
  void SetSelMode(TPreviewMode AMode);
  TPreviewMode GetSelMode() const;
  /// The kind of page shown: 0 facts, 1 text previewer or browser, 2 hexadecimal view.
  int GetCurMode() const;
  /// Clears (keeping the previewed file) and posts AM_NeedPreview to the host.
  void SendRePreviewMsg();
  /// Opens the previewed path again; the file is never deleted by the clearing.
  bool ReOpen();

  /// The previewer for an extension (with its dot): TextPreviewerId() when the user
  /// marked it as text (AForcedAsText set), when the MIME type of the extension is
  /// text/plain, or when its TB_FILETYPE group is 101; empty otherwise. Without a
  /// notebase: "FMainDB is nil!".
  static QString GetPreviewHandlerCLSID_DK(const QString& AFileExt, bool* AForcedAsText = nullptr);
  /// The previewer the system associates with the extension (no dot): TextPreviewerId()
  /// for a text/plain MIME type, else empty; extensions without one are remembered for
  /// the process's life and not looked up again.
  static QString GetPreviewHandlerCLSIDEx(const QString& AFileExtension);
  /// The text the previewer AClsId shows for AFileName (at most 1 MiB read); an unknown
  /// previewer raises the unhandled-branch error "CreatePreviewHandler", a file that
  /// cannot be read EInOutError.
  static QString CreatePreviewHandler(const QString& AClsId, const QString& AFileName);
  /// Empties the text previewer.
  void ReleasePreviewHandler();

  /// The browser, created and set up as a plain viewer on first use; null when the
  /// browser engine cannot start here (its page then says why, lblNoBrowser).
  QWebEngineView* Browser();
  /// The wrapper page the frame wrote for the picture shown (empty for none).
  QString WrapPage() const { return FWrapPage; }
  /// The checked fit item's mode.
  TFitMode FitMode() const;
  QString FilePath() const { return FFilePath; }

  // Controls.
  QStackedWidget* pgcPreview = nullptr;
  QWidget* shtBaseInfo = nullptr;
  QWidget* shtPrvwHdr = nullptr;
  QWidget* shtEmbWB = nullptr;
  QWidget* shtBinary = nullptr;
  QLineEdit* edtFileName = nullptr;
  QLineEdit* edtFolderName = nullptr;
  QLineEdit* edtSize = nullptr;
  QCheckBox* chkReadOnly = nullptr;
  QCheckBox* ckbHidden = nullptr;
  QCheckBox* ckbSystem = nullptr;
  QCheckBox* ckbDirectory = nullptr;
  QCheckBox* ckbSymLink = nullptr;
  QLineEdit* dtpCreate = nullptr;
  QLineEdit* dtpModified = nullptr;
  QLineEdit* dtpAccess = nullptr;
  QPlainTextEdit* mmPrvwText = nullptr;  // the built-in text previewer
  QWebEngineView* ewbPreview = nullptr;  // null until first used
  QLabel* lblNoBrowser = nullptr;        // in its place where the engine cannot start
  QPlainTextEdit* mmPreview = nullptr;
  QPlainTextEdit* mmPreview2 = nullptr;
  QWidget* pnlConsole = nullptr;
  QGroupBox* rdgPrvwMode = nullptr;
  QButtonGroup* grpPrvwMode = nullptr;
  QLineEdit* edtFileExt = nullptr;
  QCheckBox* ckbPrvwAsText = nullptr;
  QToolBar* tbFitMode = nullptr;
  TDynPropsAction* tbiFitWindow = nullptr;
  TDynPropsAction* tbiFitImage = nullptr;
  TDynPropsAction* tbiFitWidth = nullptr;
  TDynPropsAction* tbiFitHeight = nullptr;
  QMenu* ppmPreview = nullptr;
  QAction* actSelectAll = nullptr;
  QAction* actCopy = nullptr;
  QAction* actCopyAll = nullptr;

 protected:
  void resizeEvent(QResizeEvent* AEvent) override;

 private:
  void _Localize();
  void _ShowPage(QWidget* APage);
  bool _PreviewBaseInfo(const QString& AFileName);
  bool _PreviewByHandler();
  bool _PreviewByBrowser();
  bool _PreviewByBinViewer();
  void _UpdateTextCheck(const QString& AExt, bool AFolder);
  void _PrvwAsTextClick();
  void _PopupCommand(QAction* AAction);

  bool FPreviewHandler = false;  // the text previewer shows a file
  QString FFilePath;
  bool FDelFile = false;
  QPointer<QObject> FHostObject;
  bool FImagePreview = false;
  QString FWrapPage;  // the wrapper page this frame wrote, the only file it deletes of its own
};
