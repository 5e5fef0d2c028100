// The breadcrumb path control: a folder path shown as a row of segment buttons, one per
// level, each followed by an arrow whose menu lists that level's subfolders. A leading
// arrow opens a menu of the levels hidden because the row does not fit, a new-folder
// entry, special folders, favourite paths and the volumes; a click on empty space turns
// the control into an edit box with folder completion.
//
// Paths use "/"; the stored path always ends with "/" and its first level is the root
// "/". The empty path stands for the computer (its host name and icon). The volume list
// comes from qvVolume::CachedVolumes, so opening a menu never waits on a mount point.
//
// The fitting, the layout and the button gradient are pure functions (qvSmartPath) so
// they can be checked without painting. Main thread only, like every widget.
#pragma once

#include <QColor>
#include <QFileIconProvider>
#include <QIcon>
#include <QPointer>
#include <QRect>
#include <QRgb>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QCompleter;
class QLineEdit;
class QMenu;
class QPainter;
class TqvImageList;

/// The state of the element under the mouse or the keyboard.
enum TspItemState : int { spNormal = 0, spButtonPressed = 1, spArrowPressed = 2, spButtonHot = 3, spArrowHot = 4 };
/// How an arrow element is drawn: none, a single arrow, the double chevron of hidden levels.
enum TspArrow : int { spaNone, spaNormal, spaBack };
/// The special folders the leading menu can list.
enum TspPath : int { spDesktop, spDocuments, spPictures, spMusic, spVideos };
using TspPaths = std::vector<TspPath>;
enum TspBorderStyle : int { bsNone, bsSingle };

/// The kinds of element of the row.
enum TspElemKind : int { ekNone, ekLeadArrow, ekSegment, ekArrow, ekButton, ekDropDown };
struct TspElement {
  TspElemKind Kind = ekNone;
  int Index = -1;  // the level (segment and the arrow after it); FPathOff - 1 for the leading arrow
  QRect Rect;
  bool operator==(const TspElement&) const = default;
};

/// The error byte of OnError: a folder could not be created.
constexpr std::uint8_t speCreateFolder = 1;

namespace qvSmartPath {

/// The popup path of the leading arrow.
inline const QString HomeFolder = QStringLiteral("HomeFolder");

/// What the fitting needs to know.
struct TspFitInput {
  std::vector<int> TextWidths;  // per level, in pixels
  bool TrailingArrow = false;   // the folder has subfolders
  int ClientWidth = 0;
  int EndButtons = 0;           // 25 with the extra button, + 18 with the drop-down button
  bool HideFirstLevel = false;
};
struct TspFit {
  int PathOff = 0;       // leading levels hidden
  bool TooWide = false;  // even the last level alone does not fit: it is drawn cut
  bool operator==(const TspFit&) const = default;
};
/// How many leading levels are hidden so the row fits the client width.
TspFit CalcPath(const TspFitInput& AInput);

struct TspLayoutInput {
  TspFitInput Fit;
  TspFit Fitted;
  int ClientHeight = 25;
  bool Button = false;
  bool DropDown = false;
  bool RightToLeft = false;
};
struct TspLayout {
  QRect Icon;
  std::vector<TspElement> Elements;  // the leading arrow, then per shown level its segment and arrow, then the end buttons
};
/// Where everything goes, left to right (mirrored from the right edge with RightToLeft).
TspLayout CalcLayout(const TspLayoutInput& AInput);

/// The column of a button's two-part gradient, AHeight pixels from the top (the caller
/// stretches it over the button).
std::vector<QRgb> GradientColumn(QRgb AColor1, QRgb AColor2, int AHeight);

/// Natural order of names: case-insensitive, runs of digits by their value, then by
/// their length. Negative, zero or positive.
int NaturalCompare(const QString& A, const QString& B);
/// The subfolders of AFolder that are not hidden (no name beginning with "."), in
/// natural order.
QStringList SubFolders(const QString& AFolder);
/// Whether AFolder holds a subfolder that is not hidden (stops at the first).
bool HasSubFolder(const QString& AFolder);
/// What the control reads of folders, replaceable by tests (a folder on a dead mount).
/// Each runs on a worker thread of its own.
struct TFolderReader {
  std::function<bool(const QString& APath)> IsDir;
  std::function<QStringList(const QString& AFolder)> SubFolders;
  std::function<bool(const QString& AFolder)> HasSubFolder;
};
/// The reader in use (the functions above unless a test set others). Set while no
/// control reads.
TFolderReader& FolderReader();
/// The first name free in AFolder: ABase, then ABase + " 3", " 4", ...
QString NewFolderName(const QString& AFolder, const QString& ABase);
/// The levels of a path: "/home/a/" gives "/", "home", "a".
QStringList SplitLevels(const QString& APath);
/// The path of the levels up to AIndex, with a trailing "/".
QString LevelPath(const QStringList& ALevels, int AIndex);

}  // namespace qvSmartPath

class TbcSmartPath : public QWidget {
  Q_OBJECT
 public:
  explicit TbcSmartPath(QWidget* AParent = nullptr);
  ~TbcSmartPath() override;

  /// The folder shown, with a trailing "/"; empty for the computer.
  QString Path() const { return FPath; }
  /// Shows AValue (see the steps in the source); OnPathChanged follows every accepted one.
  void SetPath(const QString& AValue);

  bool AllowEdit = true;
  bool AllowKeyNav = false;
  bool Auto = true;  // arrow menus built by the control; else CustomPopupMenu
  bool AutoComplete = true;
  bool ClickSetPath = true;
  bool DirMustExist = true;
  bool NetDiskWait = false;  // kept for its users: network filesystems are never volumes here
  /// How long the control waits for a folder read (on a worker thread) before it goes on
  /// without the answer: a folder on a hung network mount must not freeze the window.
  int ReadTimeoutMS = 1500;
  QStringList Favorites;
  TspPaths SpecialFolders{spDesktop, spDocuments};
  bool ShowNewFolder = true;
  QString NewFolderName = QStringLiteral("NewFolder");
  QPointer<QMenu> CustomPopupMenu;
  QColor BtnGreyGrad1{242, 242, 242}, BtnGreyGrad2{227, 227, 227};
  QColor BtnNormGrad1{234, 246, 253}, BtnNormGrad2{166, 217, 244};
  QColor BtnHotGrad1{234, 246, 253}, BtnHotGrad2{172, 223, 250};
  QColor BtnPenGray{143, 143, 143}, BtnPenNorm{60, 127, 177};
  QColor BtnPenShade1{100, 119, 146}, BtnPenShade2{156, 207, 234};
  QColor BtnPenArrow{Qt::black};
  TqvImageList* ImagesBtn = nullptr;  // the extra button's picture is ImageIdxBtn of it (not owned)
  int ImageIdxBtn = -1;
  /// Draws every element in place of the control when set and OwnerDraw is on.
  std::function<void(QPainter& ACanvas, bool AIsText, TspItemState AState, const QString& AText, const QRect& ARect)>
      OnOwnerDraw;

  bool ComputerAsDefault() const { return FComputerAsDefault; }
  void SetComputerAsDefault(bool AValue);
  QString EmptyPathText() const { return FEmptyPathText; }
  void SetEmptyPathText(const QString& AValue);
  /// A QFileIconProvider::IconType (Computer, Drive, ...); -1 for none.
  int EmptyPathIcon() const { return FEmptyPathIcon; }
  void SetEmptyPathIcon(int AValue);
  bool HideFirstLevel() const { return FHideFirstLevel; }
  void SetHideFirstLevel(bool AValue);
  bool RightToLeft() const { return FRightToLeft; }
  void SetRightToLeft(bool AValue);
  bool Framed() const { return FFramed; }
  void SetFramed(bool AValue);
  QColor BorderColor() const { return FBorderColor; }
  void SetBorderColor(const QColor& AValue);
  TspBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TspBorderStyle AValue);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool AValue);
  bool Button() const { return FButton; }
  void SetButton(bool AValue);
  bool DropDown() const { return FDropDown; }
  void SetDropDown(bool AValue);
  bool OwnerDraw() const { return FOwnerDraw; }
  void SetOwnerDraw(bool AValue);
  QColor ColorEdit() const { return FColorEdit; }
  void SetColorEdit(const QColor& AValue);
  QColor ColorEnter() const { return FColorEnter; }
  void SetColorEnter(const QColor& AValue);
  QColor ColorExit() const { return FColorExit; }
  void SetColorExit(const QColor& AValue);

  /// Optionally beeps, then shows the background red, normal, red, 200 ms each.
  void FlashBackground(bool ABeep);
  /// The popup path at a point: the path of the levels up to a segment or an arrow;
  /// empty for the leading arrow and elsewhere.
  QString PathAtXY(int AX, int AY) const;
  /// A special folder's path; empty when it is unknown or missing.
  static QString GetSpecialFolderPath(TspPath AFolder);
  void UpdateView() { update(); }
  /// Starts edit mode: the path all selected, or with ANewFolder the path followed by the
  /// first free new-folder name, that name selected.
  void DoEdit(bool ANewFolder = false);
  /// Ends edit mode without a change.
  void EndEdit();

  // Inner state, for the tests and the owner's handlers.
  const QStringList& Paths() const { return FPaths; }
  const QStringList& PathsShow() const { return FPathsShow; }
  int PathOff() const { return FFit.PathOff; }
  bool TooWide() const { return FFit.TooWide; }
  bool ShowArrow() const { return FShowArrow; }
  bool InEdit() const { return FInEdit; }
  QLineEdit* EditBox() const { return FEdit; }
  /// The folder whose menu opened last (HomeFolder for the leading arrow).
  QString PopupPath() const { return FPopupPath; }
  /// The own arrow menu (null before the first one opened).
  QMenu* PopupMenu() const { return FPopup; }
  TspElement HotElement() const { return FHot; }
  TspItemState ItemState() const { return FItemState; }
  /// The current layout (from the pure functions with this control's sizes).
  qvSmartPath::TspLayout Layout() const;
  /// Builds the menu of the arrow at AElement (a leading or level arrow) into the own
  /// menu, with the wait cursor; each entry's data is the path it chooses.
  void BuildMenu(const TspElement& AElement);

 signals:
  void OnPathChanged();
  void OnBtnClick();
  void OnDropBtnClick();
  /// AError: speCreateFolder. Without a receiver a message box says what failed.
  void OnError(std::uint8_t AError);

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  void changeEvent(QEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void enterEvent(QEnterEvent* AEvent) override;
  void leaveEvent(QEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  void focusInEvent(QFocusEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void Recalc();
  qvSmartPath::TspFitInput FitInput() const;
  TspElement ElementAt(const QPoint& APoint) const;
  QString PopupPathOf(const TspElement& AElement) const;
  void CalcState();
  void OpenMenu(const TspElement& AElement);
  void AddMenuEntry(const QString& APath, const QString& AText, const QIcon& AIcon);
  void MenuChosen(QAction* AAction);
  void MenuClosed();
  void ResetHot();
  void CommitEdit();
  void FinishEdit();
  void MoveHotByKey(int AStep);
  QColor StateColor() const;
  void DrawElement(QPainter& APainter, const TspElement& AElement);
  void DrawButtonLook(QPainter& APainter, const QRect& ARect, const QColor& AGrad1, const QColor& AGrad2,
                      const QColor& APen, bool APressed);
  void DrawArrow(QPainter& APainter, const QRect& ARect, TspArrow AKind, bool APressed, bool AInState);
  int EndButtonsWidth() const { return (FButton ? 25 : 0) + (FDropDown ? 18 : 0); }

  QString FPath;
  QStringList FPaths;      // the levels
  QStringList FPathsShow;  // their display names
  qvSmartPath::TspFit FFit;
  bool FShowArrow = false;
  QIcon FPathIcon;
  bool FComputerAsDefault = true;
  QString FEmptyPathText;
  int FEmptyPathIcon = -1;
  bool FHideFirstLevel = false;
  bool FRightToLeft = false;
  bool FFramed = true;
  QColor FBorderColor{Qt::lightGray};
  TspBorderStyle FBorderStyle = bsNone;
  bool FTransparent = false;
  bool FButton = false;
  bool FDropDown = false;
  bool FOwnerDraw = false;
  QColor FColorEdit;
  QColor FColorEnter{242, 252, 255};
  QColor FColorExit{234, 244, 253};
  QColor FFlashColor;  // valid while FlashBackground shows red

  TspElement FHot;       // the element under the mouse or the keyboard
  TspElement FPressed;   // the element the left button went down on
  QPoint FHotPoint{-1, -1};
  QPoint FKeyMousePos{-1, -1};  // where the mouse was when the keyboard took over
  bool FKeyNavActive = false;
  bool FMouseDown = false;
  bool FMouseIn = false;
  TspItemState FItemState = spNormal;
  QString FPopupPath;
  bool FMenuOpen = false;

  bool FInEdit = false;
  bool FEditNewFolder = false;
  QLineEdit* FEdit = nullptr;
  QCompleter* FCompleter = nullptr;  // the folder completion, made on first use
  bool FPressEndedEdit = false;  // the press on its way took the focus from the edit box
  QMenu* FPopup = nullptr;
  QAction* FNewFolderAction = nullptr;
  bool FMenuOnPress = false;  // the current press opened a menu, so its release does nothing
  QFileIconProvider FIcons;
};
