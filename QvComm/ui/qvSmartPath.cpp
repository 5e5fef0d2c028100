/*
 * Shows a folder path as a row of clickable levels with arrows that open menus, and lets the user
 * type a path instead. SetPath splits the path into FPaths and the matching captions in
 * FPathsShow; Recalc then has CalcPath choose the first visible level, and Layout turns that
 * choice into rectangles through CalcLayout. Painting, hit tests and key navigation all read those
 * rectangles, while FHot and FItemState carry the highlighted element between them. Folder reads
 * made by SetPath and BuildMenu run on worker threads with a time limit, and their results are
 * used on the main thread.
 */
#include "ui/qvSmartPath.h"

#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPolygon>
#include <QStandardPaths>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include "base/qvExc.h"
#include "base/qvMls.h"
#include "base/qvResGuard.h"
#include "system/qvVolume.h"
#include "ui/qvImageList.h"
#include "ui/qvVCLUtils.h"

namespace qvSmartPath {

// Finds how many leading levels must be hidden for the row to fit. Example: widths 40, 60 and 50,
// a trailing arrow, client width 200 and no end buttons need 36+63+83+73 = 255 against 192
// available. Hiding the first level leaves 192, which still does not count as fitting; hiding the
// second leaves 109, so the answer is offset 2, not too wide. No levels give a default result.
TspFit CalcPath(const TspFitInput& AInput) {
  const int n = int(AInput.TextWidths.size());
  if (n == 0) return {};
  // The sums must match the geometry in CalcLayout: the row starts at 36 (22 before the leading
  // arrow plus its 14), and a level takes its text width plus 9 of padding plus a 14 pixel arrow,
  // hence 23.
  int need = 36;
  for (int w : AInput.TextWidths) need += w + 23;
  if (!AInput.TrailingArrow) need -= 14;
  const int avail = AInput.ClientWidth - AInput.EndButtons - 8;
  // The first level can be hidden only when another one remains to be shown.
  const int minOff = AInput.HideFirstLevel && n >= 2 ? 1 : 0;
  if (need < avail) return {minOff, false};
  int off = 0;
  // The loop stops at the last level, which stays in the row even if it does not fit by itself;
  // the result then says so and CalcLayout cuts its width.
  while (need >= avail && off < n - 1) {
    need -= AInput.TextWidths[std::size_t(off)] + 23;
    ++off;
  }
  // With a trailing arrow, 68 agrees with the test above: 36 + w + 23 < width - 8 means w is at
  // most width - 68.
  const int lastRoom = AInput.ClientWidth - (AInput.TrailingArrow ? 68 : 45) - AInput.EndButtons;
  if (need >= avail || AInput.TextWidths.back() > lastRoom) return {n - 1, true};
  return {std::max(off, minOff), false};
}

// Places the elements from left to right in client coordinates and mirrors the finished result for
// right-to-left, so the arithmetic exists for one direction. Expects the Fitted value that
// CalcPath gave for the same Fit input; PathOff is the first level placed.
TspLayout CalcLayout(const TspLayoutInput& AInput) {
  const TspFitInput& fit = AInput.Fit;
  const int n = int(fit.TextWidths.size());
  const int top = 1;
  // One pixel stays free above and below the elements; a client lower than 2 pixels gives height 0
  // rather than a negative one.
  const int h = std::max(0, AInput.ClientHeight - 2);
  const int endButtons = (AInput.Button ? 25 : 0) + (AInput.DropDown ? 18 : 0);
  TspLayout out;
  out.Icon = QRect(4, (AInput.ClientHeight - 16) / 2, 16, 16);
  // The leading arrow carries the index of the nearest hidden level, or -1 when none is hidden.
  out.Elements.push_back({ekLeadArrow, AInput.Fitted.PathOff - 1, QRect(22, top, 14, h)});
  int x = 36;
  for (int j = AInput.Fitted.PathOff; j < n; ++j) {
    const bool last = j == n - 1;
    // A last level that is too wide gets the room that is left, so that the row ends 23 pixels
    // before the end buttons. Client width 200, both end buttons (43) and a trailing arrow give
    // 200 - 73 - 43 = 84: the segment starts at 36, its arrow at 120, and the row ends at 134,
    // which is 157 - 23.
    const int w = last && AInput.Fitted.TooWide
                      ? fit.ClientWidth - (fit.TrailingArrow ? 73 : 59) - endButtons
                      : fit.TextWidths[std::size_t(j)] + 9;
    out.Elements.push_back({ekSegment, j, QRect(x, top, std::max(0, w), h)});
    x += std::max(0, w);
    if (!last || fit.TrailingArrow) {
      out.Elements.push_back({ekArrow, j, QRect(x, top, 14, h)});
      x += 14;
    }
  }
  // The drop-down button sits at the right edge, the extra button before it.
  int right = fit.ClientWidth;
  if (AInput.DropDown) {
    right -= 18;
    out.Elements.push_back({ekDropDown, -1, QRect(right, top, 18, h)});
  }
  if (AInput.Button) {
    right -= 25;
    out.Elements.push_back({ekButton, -1, QRect(right, top, 25, h)});
  }
  if (AInput.RightToLeft) {
    // Reflects a rectangle about the middle of the client and keeps its size: in a client 150
    // wide, the icon at 4 with width 16 moves to 150 - 4 - 16 = 130.
    const auto mirror = [&](QRect& ARect) { ARect.moveLeft(fit.ClientWidth - ARect.left() - ARect.width()); };
    mirror(out.Icon);
    for (TspElement& e : out.Elements) mirror(e.Rect);
  }
  return out;
}

// Computes one colour per pixel row, channel by channel, in two parts with a jump between them.
// For height 10 and a channel going from 100 to 190, rows 0 to 3 are 100, 118, 136 and 154; the
// second part is measured from 250 back towards 190, so row 4 is 226 and row 9 is 196. A height of
// zero or less gives an empty column.
std::vector<QRgb> GradientColumn(QRgb AColor1, QRgb AColor2, int AHeight) {
  std::vector<QRgb> out;
  if (AHeight <= 0) return out;
  const int m = AHeight / 2;
  const auto channel = [&](int c1, int c2, int r) {
    // With height 1, m is 0, but no row is below -1, so the division by m is not reached.
    if (r < m - 1) return c1 + r * (c2 - c1) / m;
    // Overshoots the second colour by two thirds of the difference and is clamped here, before the
    // fade back is computed from it.
    const int e = std::clamp(c1 + (c2 - c1) * 15 / 9, 0, 255);
    return e + r * (c2 - e) / AHeight;
  };
  out.reserve(std::size_t(AHeight));
  for (int r = 0; r < AHeight; ++r)
    out.push_back(qRgb(std::clamp(channel(qRed(AColor1), qRed(AColor2), r), 0, 255),
                       std::clamp(channel(qGreen(AColor1), qGreen(AColor2), r), 0, 255),
                       std::clamp(channel(qBlue(AColor1), qBlue(AColor2), r), 0, 255)));
  return out;
}

// Orders names as people read them: runs of digits compare by value, other characters without
// regard to case. "file2" comes before "file10". Runs are compared digit by digit and not
// converted to integers, so their length cannot overflow anything. Names that differ only in case
// answer 0, which a sort has to settle itself.
int NaturalCompare(const QString& A, const QString& B) {
  qsizetype i = 0, j = 0;
  while (i < A.size() && j < B.size()) {
    if (A[i].isDigit() && B[j].isDigit()) {
      qsizetype ei = i, ej = j;
      while (ei < A.size() && A[ei].isDigit()) ++ei;
      while (ej < B.size() && B[ej].isDigit()) ++ej;
      // The value: without leading zeros, the longer run is larger, else digit by digit.
      qsizetype zi = i, zj = j;
      while (zi < ei - 1 && A[zi].digitValue() == 0) ++zi;
      while (zj < ej - 1 && B[zj].digitValue() == 0) ++zj;
      // The zero-skipping loops stop one digit before the end of the run, so "000" still compares
      // as a single 0.
      if (ei - zi != ej - zj) return ei - zi < ej - zj ? -1 : 1;
      for (qsizetype k = 0; k < ei - zi; ++k) {
        const int da = A[zi + k].digitValue(), db = B[zj + k].digitValue();
        if (da != db) return da < db ? -1 : 1;
      }
      // Equal values with different numbers of leading zeros: the shorter run goes first, so "7"
      // comes before "07".
      if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    const QString ca = QString(A[i]).toCaseFolded(), cb = QString(B[j]).toCaseFolded();
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  // One name has run out here; the one with nothing left goes first, as "ab" before "abc".
  if (A.size() - i != B.size() - j) return A.size() - i < B.size() - j ? -1 : 1;
  return 0;
}

namespace {

// Folders only (links to folders count), without "." and ".." and without hidden ones:
// QDir leaves out names beginning with "." unless asked for them.
constexpr QDir::Filters kSubFolderFilter = QDir::Dirs | QDir::NoDotAndDotDot;

}  // namespace

// Returns bare names, not paths; a folder that cannot be listed gives an empty list.
QStringList SubFolders(const QString& AFolder) {
  QStringList out;
  QDirIterator it(AFolder, kSubFolderFilter);
  while (it.hasNext()) {
    it.next();
    out << it.fileName();
  }
  std::sort(out.begin(), out.end(), [](const QString& A, const QString& B) {
    // The plain comparison settles names that NaturalCompare calls equal, such as "Docs" and
    // "docs". Without it their order would depend on the order in which the directory was read.
    const int c = NaturalCompare(A, B);
    return c != 0 ? c < 0 : A < B;
  });
  return out;
}

// Stops at the first match, so it is much cheaper than SubFolders on a large folder.
bool HasSubFolder(const QString& AFolder) { return QDirIterator(AFolder, kSubFolderFilter).hasNext(); }

// One shared set of read functions, returned by reference so that they can be replaced. SetPath
// and BuildMenu copy the function they need before starting a worker, so a replacement does not
// disturb a read that is already running.
TFolderReader& FolderReader() {
  static TFolderReader r{[](const QString& APath) { return QFileInfo(APath).isDir(); }, &SubFolders, &HasSubFolder};
  return r;
}

// Tries the base name first and then numbers from 3 upwards: if "Folder" is taken, the next
// candidates are "Folder 3" and "Folder 4". The answer is a suggestion; nothing is created or
// reserved here.
QString NewFolderName(const QString& AFolder, const QString& ABase) {
  const QDir dir(AFolder);
  QString name = ABase;
  for (int k = 3; QFileInfo::exists(dir.filePath(name)); ++k) name = ABase + u' ' + QString::number(k);
  return name;
}

// The root counts as a level of its own and repeated slashes collapse: "/home//u/" gives "/",
// "home", "u". An empty path gives an empty list.
QStringList SplitLevels(const QString& APath) {
  QStringList out;
  if (APath.startsWith(u'/')) out << QStringLiteral("/");
  for (const QString& part : APath.split(u'/', Qt::SkipEmptyParts)) out << part;
  return out;
}

// Rebuilds the path down to and including level AIndex, with a closing slash: levels "/", "home",
// "u" and index 1 give "/home/". A negative index gives an empty string and one past the end gives
// the whole path.
QString LevelPath(const QStringList& ALevels, int AIndex) {
  QString out;
  for (int i = 0; i <= AIndex && i < ALevels.size(); ++i) {
    out += ALevels[i];
    // The root level already ends in a slash and must not get a second one.
    if (!out.endsWith(u'/')) out += u'/';
  }
  return out;
}

}  // namespace qvSmartPath

using namespace qvSmartPath;

namespace {

// The menu text of a name: "&" stays a character, not a shortcut marker.
QString MenuText(const QString& AText) {
  QString t = AText;
  return t.replace(u'&', QStringLiteral("&&"));
}

// The path is cleaned first because the file name of "/home/" would be empty. When cleaning leaves
// no name, as for "/a/../", the level's own text is shown.
QString DisplayName(const QString& ALevelPath, const QString& ALevel) {
  if (ALevelPath == QStringLiteral("/")) return ALevelPath;
  const QString name = QFileInfo(QDir::cleanPath(ALevelPath)).fileName();
  return name.isEmpty() ? ALevel : name;
}

// Rectangles are left out on purpose: an element remembered in FHot or FPressed must still match
// after a new layout has moved it.
bool SameElement(const TspElement& A, const TspElement& B) { return A.Kind == B.Kind && A.Index == B.Index; }

bool IsArrowKind(TspElemKind AKind) { return AKind == ekArrow || AKind == ekLeadArrow; }

/// Runs AWork on a thread of its own and waits for it at most ATimeoutMS (the events of
/// the main thread wait meanwhile, as for any short read). True with AOut set when it
/// ended in time; otherwise it goes on alone, and ALate, when given, gets its result on
/// AContext's thread once it ends (not when AContext is gone by then).
template <class T>
bool ReadWithTimeout(std::function<T()> AWork, int ATimeoutMS, T& AOut, QObject* AContext = nullptr,
                     std::function<void(const T&)> ALate = {}) {
  // Owned jointly by the caller and the worker, because a worker that outlasts the wait still
  // writes here after the caller has returned.
  struct TShared {
    std::mutex Lock;
    std::condition_variable Done;
    bool Ended = false;
    bool Abandoned = false;
    T Result{};
  };
  auto st = std::make_shared<TShared>();
  QPointer<QObject> context(AContext);
  try {
    // The work and the late handler are moved into the thread, so nothing it uses lives on the
    // caller's stack. The thread is detached: a hung read cannot be cancelled, and joining it
    // would block just as the read does.
    std::thread([st, work = std::move(AWork), context, late = std::move(ALate)] {
      T r{};
      try {
        r = work();
      } catch (...) {
        // A read that fails counts as an empty answer.
      }
      // Ended and Abandoned change under this one lock. A result is therefore either taken by the
      // waiting caller or, after a timeout, passed to the late handler, but not both.
      std::unique_lock<std::mutex> l(st->Lock);
      st->Result = r;
      st->Ended = true;
      st->Done.notify_all();
      // The late answer goes to the main thread, which alone looks at the control.
      if (st->Abandoned && late && QCoreApplication::instance())
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [context, late, r] {
              // Checked when the queued call runs, not when it is posted, as the control may be
              // destroyed in between.
              if (context) late(r);
            },
            Qt::QueuedConnection);
    }).detach();
  } catch (const std::system_error&) {
    return false;  // no thread to be had: no answer rather than a read here
  }
  std::unique_lock<std::mutex> l(st->Lock);
  // The predicate covers a worker that finished before the wait began as well as spurious
  // wake-ups.
  if (!st->Done.wait_for(l, std::chrono::milliseconds(ATimeoutMS), [&] { return st->Ended; })) {
    st->Abandoned = true;
    return false;
  }
  AOut = st->Result;
  return true;
}

}  // namespace

// The default for an empty path is set before SetPath, because the documents folder may not exist
// and SetPath then shows the empty-path text.
TbcSmartPath::TbcSmartPath(QWidget* AParent) : QWidget(AParent) {
  resize(150, 25);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  FColorEdit = palette().color(QPalette::Base);
  SetComputerAsDefault(true);
  // The first read of the volume list starts now, so the leading menu has it when opened.
  qvVolume::CachedVolumes();
  SetPath(GetSpecialFolderPath(spDocuments));
}

TbcSmartPath::~TbcSmartPath() = default;

// Rebuilds everything that depends on the path and announces the change. With DirMustExist set,
// the two reads can hold the main thread for up to twice ReadTimeoutMS. A refused or unchanged
// path returns early, without the signal.
void TbcSmartPath::SetPath(const QString& AValue) {
  // Folders are read on a worker: one that does not answer in time (a hung network
  // mount) is taken as it is, without an arrow until its answer comes.
  if (!AValue.isEmpty() && DirMustExist) {
    bool isDir = true;
    const auto reader = FolderReader().IsDir;
    // Refuses the path only on a definite "no" given in time; a timeout lets it through.
    if (ReadWithTimeout<bool>([reader, AValue] { return reader(AValue); }, ReadTimeoutMS, isDir) && !isDir) return;
  }
  if (AValue.isEmpty()) {
    if (FComputerAsDefault) SetComputerAsDefault(true);
    FPath.clear();
    // The empty path still has one level, so the row has something to show. That text is no
    // folder: an empty FPath is the mark that other methods test.
    FPaths = QStringList{FEmptyPathText};
    FPathsShow = FPaths;
    FPathIcon = FEmptyPathIcon >= 0 ? FIcons.icon(QFileIconProvider::IconType(FEmptyPathIcon)) : QIcon();
    FShowArrow = false;
  } else {
    if (AValue == FPath) return;
    // FPath is stored with a closing slash. DoEdit appends the new folder's name to it directly.
    FPath = AValue.endsWith(u'/') ? AValue : AValue + u'/';
    FPaths = SplitLevels(FPath);
    FPathsShow.clear();
    // FPathsShow runs parallel to FPaths; a segment's index is valid in both.
    for (int i = 0; i < FPaths.size(); ++i) FPathsShow << DisplayName(LevelPath(FPaths, i), FPaths[i]);
    // The generic icons: the shell's icon of a path would read the disk.
    FPathIcon = FIcons.icon(FPath == QStringLiteral("/") ? QFileIconProvider::Drive : QFileIconProvider::Folder);
    // A copy for the late handler, which compares it with the current path and drops an answer
    // about a folder no longer shown.
    const QString path = FPath;
    const auto reader = FolderReader().HasSubFolder;
    bool hasSub = false;
    FShowArrow = ReadWithTimeout<bool>([reader, path] { return reader(path); }, ReadTimeoutMS, hasSub, this,
                                       [this, path](const bool& ALate) {
                                         if (FPath != path || FShowArrow == ALate) return;
                                         FShowArrow = ALate;
                                         Recalc();
                                         update();
                                       }) &&
                 hasSub;
  }
  // The remembered element belonged to the old row, where its index may have meant another folder.
  FHot = {};
  FItemState = spNormal;
  Recalc();
  update();
  emit OnPathChanged();
}

// Turning this off keeps the current text and icon; it only stops SetPath from renewing them.
// While it is on, an empty SetPath puts the host name and computer icon back over values set by
// SetEmptyPathText and SetEmptyPathIcon.
void TbcSmartPath::SetComputerAsDefault(bool AValue) {
  FComputerAsDefault = AValue;
  if (!AValue) return;
  FEmptyPathText = QSysInfo::machineHostName();
  FEmptyPathIcon = QFileIconProvider::Computer;
  // FPaths is still empty before the first SetPath, and then there is no row to refresh yet.
  if (FPath.isEmpty() && !FPaths.isEmpty()) {
    FPaths = FPathsShow = QStringList{FEmptyPathText};
    FPathIcon = FIcons.icon(QFileIconProvider::Computer);
    Recalc();
    update();
  }
}

void TbcSmartPath::SetEmptyPathText(const QString& AValue) {
  FEmptyPathText = AValue;
  if (FPath.isEmpty()) {
    FPaths = FPathsShow = QStringList{AValue};
    Recalc();
    update();
  }
}

void TbcSmartPath::SetEmptyPathIcon(int AValue) {
  FEmptyPathIcon = AValue;
  if (FPath.isEmpty()) {
    FPathIcon = AValue >= 0 ? FIcons.icon(QFileIconProvider::IconType(AValue)) : QIcon();
    update();
  }
}

void TbcSmartPath::SetHideFirstLevel(bool AValue) {
  FHideFirstLevel = AValue;
  Recalc();
  update();
}

// No Recalc is needed: mirroring moves the elements but leaves their widths, and so the fit,
// unchanged.
void TbcSmartPath::SetRightToLeft(bool AValue) {
  FRightToLeft = AValue;
  update();
}

void TbcSmartPath::SetFramed(bool AValue) {
  FFramed = AValue;
  update();
}

void TbcSmartPath::SetBorderColor(const QColor& AValue) {
  FBorderColor = AValue;
  update();
}

void TbcSmartPath::SetBorderStyle(TspBorderStyle AValue) {
  FBorderStyle = AValue;
  // The single border takes a pixel on every side from the client area.
  const int b = AValue == bsSingle ? 1 : 0;
  // The margins shrink contentsRect, from which FitInput takes the width, so the fit must be
  // computed again after them.
  setContentsMargins(b, b, b, b);
  Recalc();
  update();
}

void TbcSmartPath::SetTransparent(bool AValue) {
  FTransparent = AValue;
  // The opaque attribute promises Qt that every pixel is painted. The transparent mode skips the
  // background fill, so the promise has to be withdrawn or old pixels would stay visible.
  setAttribute(Qt::WA_OpaquePaintEvent, !AValue);
  update();
}

void TbcSmartPath::SetButton(bool AValue) {
  FButton = AValue;
  Recalc();
  update();
}

void TbcSmartPath::SetDropDown(bool AValue) {
  FDropDown = AValue;
  Recalc();
  update();
}

void TbcSmartPath::SetOwnerDraw(bool AValue) {
  FOwnerDraw = AValue;
  update();
}

// DoEdit calls this with the stored colour to pass it to a newly made edit box, so a shortcut for
// an unchanged colour would leave that box in the default one.
void TbcSmartPath::SetColorEdit(const QColor& AValue) {
  FColorEdit = AValue;
  if (FEdit) {
    QPalette p = FEdit->palette();
    p.setColor(QPalette::Base, AValue);
    FEdit->setPalette(p);
  }
  update();
}

void TbcSmartPath::SetColorEnter(const QColor& AValue) {
  FColorEnter = AValue;
  update();
}

void TbcSmartPath::SetColorExit(const QColor& AValue) {
  FColorExit = AValue;
  update();
}

// Answers an empty string when the platform names no such folder or the folder does not exist;
// BuildMenu then leaves the entry out.
QString TbcSmartPath::GetSpecialFolderPath(TspPath AFolder) {
  QStandardPaths::StandardLocation loc = QStandardPaths::DocumentsLocation;
  switch (AFolder) {
    case spDesktop: loc = QStandardPaths::DesktopLocation; break;
    case spDocuments: loc = QStandardPaths::DocumentsLocation; break;
    case spPictures: loc = QStandardPaths::PicturesLocation; break;
    case spMusic: loc = QStandardPaths::MusicLocation; break;
    case spVideos: loc = QStandardPaths::MoviesLocation; break;
  }
  const QString path = QStandardPaths::writableLocation(loc);
  return !path.isEmpty() && QFileInfo(path).isDir() ? path : QString();
}

void TbcSmartPath::FlashBackground(bool ABeep) {
  qvVCLUtils::FlashBackground(
      this,
      [this](bool ARed) {
        // An invalid colour means no flash, and paintEvent falls back to the state colour. The
        // edit box covers part of the background, so its palette has to change as well.
        FFlashColor = ARed ? QColor(0xFF, 0, 0) : QColor();
        if (FInEdit && FEdit) {
          QPalette p = FEdit->palette();
          p.setColor(QPalette::Base, ARed ? QColor(0xFF, 0, 0) : FColorEdit);
          FEdit->setPalette(p);
        }
      },
      ABeep);
}

TspFitInput TbcSmartPath::FitInput() const {
  TspFitInput in;
  const QFontMetrics fm = fontMetrics();
  for (const QString& s : FPathsShow) in.TextWidths.push_back(fm.horizontalAdvance(s));
  in.TrailingArrow = FShowArrow;
  in.ClientWidth = contentsRect().width();
  in.EndButtons = EndButtonsWidth();
  in.HideFirstLevel = FHideFirstLevel;
  return in;
}

// Layout combines this stored fit with freshly measured widths. Whatever changes the captions, the
// font, the client width or the end buttons must therefore call this before the next paint or hit
// test.
void TbcSmartPath::Recalc() { FFit = CalcPath(FitInput()); }

TspLayout TbcSmartPath::Layout() const {
  TspLayoutInput in;
  in.Fit = FitInput();
  in.Fitted = FFit;
  in.ClientHeight = contentsRect().height();
  in.Button = FButton;
  in.DropDown = FDropDown;
  in.RightToLeft = FRightToLeft;
  TspLayout out = CalcLayout(in);
  // The pure layout is in client coordinates; the client starts inside the border.
  const QPoint origin = contentsRect().topLeft();
  out.Icon.translate(origin);
  for (TspElement& e : out.Elements) e.Rect.translate(origin);
  return out;
}

// Hit test in widget coordinates; a point outside the elements gives a default element, which the
// callers treat as ekNone.
TspElement TbcSmartPath::ElementAt(const QPoint& APoint) const {
  for (const TspElement& e : Layout().Elements)
    if (e.Rect.contains(APoint)) return e;
  return {};
}

// A segment and the arrow after it stand for the same folder: in "/home/u/", index 1 gives
// "/home/" for both. The arrow's menu lists the folders inside it.
QString TbcSmartPath::PopupPathOf(const TspElement& AElement) const {
  switch (AElement.Kind) {
    case ekLeadArrow: return HomeFolder;
    case ekSegment:
    case ekArrow: return FPath.isEmpty() ? QString() : LevelPath(FPaths, AElement.Index);
    default: return {};
  }
}

QString TbcSmartPath::PathAtXY(int AX, int AY) const {
  const TspElement e = ElementAt(QPoint(AX, AY));
  return e.Kind == ekLeadArrow ? QString() : PopupPathOf(e);
}

// Derives the highlight from FHotPoint, FMouseDown and FPressed, so callers must update those
// first. A negative x in FHotPoint means that the pointer is outside.
void TbcSmartPath::CalcState() {
  const TspElement at = FHotPoint.x() < 0 ? TspElement{} : ElementAt(FHotPoint);
  if (FMouseDown && FPressed.Kind != ekNone) {
    // A pressed state lasts only while the pointer stays on the element pressed.
    if (SameElement(at, FPressed)) {
      FHot = FPressed;
      FItemState = IsArrowKind(FPressed.Kind) ? spArrowPressed : spButtonPressed;
    } else {
      FHot = {};
      FItemState = spNormal;
    }
    return;
  }
  FHot = at;
  switch (at.Kind) {
    case ekNone: FItemState = spNormal; break;
    case ekLeadArrow:
    case ekArrow: FItemState = spArrowHot; break;
    default: FItemState = spButtonHot; break;
  }
}

// Clears a press whose release went to the menu, then finds the hot element again from the real
// pointer position. An element chosen by keyboard keeps its highlight.
void TbcSmartPath::ResetHot() {
  FMouseDown = false;
  FPressed = {};
  if (FMenuOpen) return;
  FHotPoint = underMouse() ? mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
  if (FKeyNavActive) return;
  CalcState();
  update();
}

// ---- menus

void TbcSmartPath::AddMenuEntry(const QString& APath, const QString& AText, const QIcon& AIcon) {
  QAction* a = FPopup->addAction(AIcon, MenuText(AText));
  a->setData(APath);
}

void TbcSmartPath::BuildMenu(const TspElement& AElement) {
  TqvGuard guard;
  guard.GuardWaitCursor();
  if (!FPopup) {
    FPopup = new QMenu(this);
    connect(FPopup, &QMenu::triggered, this, &TbcSmartPath::MenuChosen);
  }
  // Clearing the menu deletes the actions it owns, so the remembered new-folder action must be
  // dropped with them.
  FPopup->clear();
  FNewFolderAction = nullptr;
  // The generic folder icon: the shell's icon of each path would read the disk.
  const QIcon folderIcon = FIcons.icon(QFileIconProvider::Folder);
  const auto iconOf = [&](const QString&) { return folderIcon; };
  // An arrow's menu lists the subfolders of its level. If the read does not end in time, a
  // disabled entry says so, and a late result is not used.
  if (AElement.Kind == ekArrow) {
    const QString folder = PopupPathOf(AElement);
    if (folder.isEmpty()) return;
    QStringList names;
    const auto reader = FolderReader().SubFolders;
    if (!ReadWithTimeout<QStringList>([reader, folder] { return reader(folder); }, ReadTimeoutMS, names)) {
      FPopup->addAction(qvMls::UIText(STR_SP_FolderNoAnswer))->setEnabled(false);
      return;
    }
    for (const QString& name : names) AddMenuEntry(folder + name, name, iconOf(folder + name));
    return;
  }
  if (AElement.Kind != ekLeadArrow) return;
  // Hidden levels are listed from the nearest up to the root: with PathOff 2 in "/home/u/x/",
  // first "home", then "/".
  for (int i = FFit.PathOff - 1; i >= 0; --i) {
    const QString p = LevelPath(FPaths, i);
    AddMenuEntry(p, FPathsShow.value(i), iconOf(p));
  }
  // QMenu collapses neighbouring separators by default, so a group without entries leaves no
  // double line.
  FPopup->addSeparator();
  if (ShowNewFolder) {
    FNewFolderAction = FPopup->addAction(MenuText(NewFolderName));
    // The computer is no folder: a new folder there would land in the working directory.
    FNewFolderAction->setEnabled(!FPath.isEmpty());
    FPopup->addSeparator();
  }
  for (TspPath sp : {spDesktop, spDocuments, spPictures, spMusic, spVideos}) {
    // SpecialFolders decides which folders appear; their order is that of the loop.
    if (std::find(SpecialFolders.begin(), SpecialFolders.end(), sp) == SpecialFolders.end()) continue;
    const QString p = GetSpecialFolderPath(sp);
    if (!p.isEmpty()) AddMenuEntry(p, QFileInfo(p).fileName(), iconOf(p));
  }
  FPopup->addSeparator();
  for (const QString& f : Favorites)
    if (!f.isEmpty()) AddMenuEntry(f, f, iconOf(f));
  FPopup->addSeparator();
  // The list a background read gave: a mount that hangs must not freeze the menu.
  const QIcon driveIcon = FIcons.icon(QFileIconProvider::Drive);
  for (const TVolumeInfo& v : qvVolume::CachedVolumes()) {
    // A volume labelled "Data" at "/mnt/d" reads "Data (/mnt/d)"; one whose label is its mount
    // path shows the path once.
    const QString text = v.Label == v.MountPath ? v.MountPath : v.Label + QStringLiteral(" (") + v.MountPath + u')';
    AddMenuEntry(v.MountPath, text, driveIcon);
  }
}

void TbcSmartPath::OpenMenu(const TspElement& AElement) {
  FPopupPath = PopupPathOf(AElement);
  QMenu* menu = nullptr;
  if (Auto) {
    BuildMenu(AElement);
    menu = FPopup;
  } else {
    menu = CustomPopupMenu;
  }
  if (!menu) return;
  // The same menu opens many times; the unique connection keeps MenuClosed from running once per
  // earlier opening.
  connect(menu, &QMenu::aboutToHide, this, &TbcSmartPath::MenuClosed, Qt::UniqueConnection);
  const int right = AElement.Rect.left() + AElement.Rect.width();
  // An arrow 14 wide at 100 has its right edge at 114, so the menu starts at 79, 21 pixels before
  // the arrow. Right to left, the menu ends at 135 instead, which is why its width is subtracted
  // below.
  QPoint at = mapToGlobal(QPoint(FRightToLeft ? right + 21 : right - 35, height()));
  if (FRightToLeft) at.rx() -= menu->sizeHint().width();
  // Set before the menu shows: popup returns at once, and a leave event while the menu is open
  // must not clear the arrow's highlight.
  FMenuOpen = true;
  menu->popup(at);
}

// Entries carry their path in the action's data; the new-folder entry has none and is recognised
// by its pointer.
void TbcSmartPath::MenuChosen(QAction* AAction) {
  if (AAction == FNewFolderAction) {
    DoEdit(true);
    return;
  }
  const QString path = AAction->data().toString();
  if (!path.isEmpty()) SetPath(path);
}

void TbcSmartPath::MenuClosed() {
  // Must be cleared before the queued ResetHot runs, which gives up while a menu counts as open.
  FMenuOpen = false;
  // The menu's own mouse release is still on its way: reset once it has passed.
  QMetaObject::invokeMethod(this, &TbcSmartPath::ResetHot, Qt::QueuedConnection);
}

// ---- edit mode

void TbcSmartPath::DoEdit(bool ANewFolder) {
  if (!FEdit) {
    FEdit = new QLineEdit(this);
    FEdit->setFrame(false);
    FEdit->installEventFilter(this);
    // Enter chosen in the completion list reaches the edit box past its event filter.
    connect(FEdit, &QLineEdit::returnPressed, this, [this] {
      if (FInEdit) CommitEdit();
    });
    SetColorEdit(FColorEdit);
  }
  FEdit->setFont(font());
  const int endButtons = EndButtonsWidth();
  const QRect client = contentsRect();
  // Leaves 4 pixels on either side and the end buttons free: with both buttons, a client 150 wide
  // gives 150 - 8 - 43 = 99.
  const int w = std::max(0, client.width() - 8 - endButtons);
  const QFontInfo fi(font());
  // The font's size in points + 6, but never shorter than a line of its text.
  const int h = std::max(fi.pointSize() + 6, fontMetrics().height());
  const int x = FRightToLeft ? client.width() - 4 - w : 4;
  FEdit->setGeometry(client.left() + x, client.top() + (client.height() - h) / 2, w, h);
  // The completion is made once and kept: switching AutoComplete attaches or detaches it.
  // It belongs to the control, as the edit box deletes a completer of its own it loses.
  if (AutoComplete && !FCompleter) {
    FCompleter = new QCompleter(this);
    auto* model = new QFileSystemModel(FCompleter);
    model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model->setRootPath(QString());
    FCompleter->setModel(model);
    FCompleter->setCompletionMode(QCompleter::PopupCompletion);
  }
  FEdit->setCompleter(AutoComplete ? FCompleter : nullptr);
  FInEdit = true;
  FPressEndedEdit = false;
  FEditNewFolder = ANewFolder;
  if (ANewFolder) {
    // The namespace is required, as the member NewFolderName hides the function. Only the name is
    // selected, so typing replaces it and keeps the parent path: with "/home/u/" the selection
    // starts at 8.
    const QString name = qvSmartPath::NewFolderName(FPath, NewFolderName);
    FEdit->setText(FPath + name);
    FEdit->setSelection(int(FPath.size()), int(name.size()));
  } else {
    FEdit->setText(FPath);
    FEdit->selectAll();
  }
  FEdit->show();
  FEdit->setFocus(Qt::OtherFocusReason);
  update();
}

// Empty text is accepted and leads to the empty path. Edit mode ends even when SetPath refuses the
// text, and the row then shows the old path again.
void TbcSmartPath::CommitEdit() {
  const QString text = FEdit->text();
  // A folder is named by its full path: a relative one would be taken from the program's
  // working folder, which the user never sees. The box flashes and stays for a correction.
  if (!text.isEmpty() && !text.startsWith(u'/')) {
    FlashBackground(true);
    return;
  }
  if (FEditNewFolder) {
    // Creates the last level only; missing parents make it fail. The mode is narrowed by the
    // process umask.
    if (::mkdir(QFile::encodeName(text).constData(), 0777) != 0) {
      // Saved at once, because the calls that follow may overwrite errno.
      const int code = errno;
      if (isSignalConnected(QMetaMethod::fromSignal(&TbcSmartPath::OnError)))
        emit OnError(speCreateFolder);
      else
        qvExc::Presenter().MessageBox(qvMls::UIText(STR_CreateFolderFailed) + QString::number(code),
                                      qvExc::DefaultCaption({}), MB_OK | MB_ICONERROR);
    }
  }
  SetPath(text);
  FinishEdit();
}

void TbcSmartPath::FinishEdit() {
  // One edit can be ended from several sides, for example by Enter and by the loss of focus, so a
  // second call does nothing.
  if (!FInEdit) return;
  // Cleared before the box is hidden: hiding it sends a focus-out through eventFilter, which would
  // otherwise end the edit a second time.
  FInEdit = false;
  // Read before hiding, which takes the focus away. The control takes the focus back only if the
  // box had it, not when the user has moved to another widget.
  const bool hadFocus = FEdit->hasFocus();
  FEdit->hide();
  if (hadFocus) setFocus(Qt::OtherFocusReason);
  update();
}

void TbcSmartPath::EndEdit() { FinishEdit(); }

bool TbcSmartPath::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == FEdit && FInEdit) {
    if (AEvent->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(AEvent)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        CommitEdit();
        // Swallowing the key keeps the box from emitting returnPressed as well, which would commit
        // the text twice.
        return true;
      }
      if (key == Qt::Key_Escape) {
        FinishEdit();
        return true;
      }
    } else if (AEvent->type() == QEvent::FocusOut &&
               static_cast<QFocusEvent*>(AEvent)->reason() != Qt::PopupFocusReason) {
      // A press on this control takes the focus before it arrives: it ends edit mode
      // here, and the press itself is then swallowed (it was meant only to end it).
      FPressEndedEdit = static_cast<QFocusEvent*>(AEvent)->reason() == Qt::MouseFocusReason &&
                        QApplication::focusWidget() == this;
      FinishEdit();
    }
  }
  return QWidget::eventFilter(AWatched, AEvent);
}

// ---- mouse and keys

void TbcSmartPath::mousePressEvent(QMouseEvent* AEvent) {
  // The flag applies to a single press, so it is read and cleared here whatever the button.
  const bool endedEdit = std::exchange(FPressEndedEdit, false);
  if (AEvent->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(AEvent);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  FKeyNavActive = false;
  FHotPoint = AEvent->position().toPoint();
  const TspElement at = ElementAt(FHotPoint);
  // In edit mode a press only ends it: on the extra button while the edit box keeps the
  // focus, anywhere when taking the focus from the box already ended it.
  if (FInEdit || endedEdit) {
    if (FInEdit && at.Kind == ekButton) FinishEdit();
    return;
  }
  FMenuOnPress = false;
  if (at.Kind == ekNone) {
    // A press beside the elements, the icon included, starts editing.
    if (AllowEdit) DoEdit(false);
    return;
  }
  FMouseDown = true;
  FPressed = at;
  CalcState();
  update();
  if (IsArrowKind(at.Kind)) {
    // Tells the release handler that this press has already done its work by opening the menu.
    FMenuOnPress = true;
    OpenMenu(at);
  }
}

void TbcSmartPath::mouseReleaseEvent(QMouseEvent* AEvent) {
  if (AEvent->button() != Qt::LeftButton || !FMouseDown) {
    QWidget::mouseReleaseEvent(AEvent);
    return;
  }
  // Kept in a copy, because FPressed must be empty before CalcState can work out the plain hover
  // state.
  const TspElement pressed = FPressed;
  FMouseDown = false;
  FPressed = {};
  FHotPoint = AEvent->position().toPoint();
  const TspElement at = ElementAt(FHotPoint);
  CalcState();
  update();
  // A click counts only when the release lands on the element pressed; dragging off it cancels the
  // click.
  if (FMenuOnPress || !SameElement(at, pressed)) return;
  switch (pressed.Kind) {
    case ekSegment:
      if (ClickSetPath) SetPath(PopupPathOf(pressed));
      break;
    case ekButton: emit OnBtnClick(); break;
    case ekDropDown: emit OnDropBtnClick(); break;
    default: break;
  }
}

void TbcSmartPath::mouseMoveEvent(QMouseEvent* AEvent) {
  const QPoint pos = AEvent->position().toPoint();
  if (FKeyNavActive) {
    // The keyboard owns the hot element until the mouse really moves.
    if ((pos - FKeyMousePos).manhattanLength() <= 5) return;
    FKeyNavActive = false;
  }
  FHotPoint = pos;
  const TspElement oldHot = FHot;
  const TspItemState oldState = FItemState;
  CalcState();
  // Repaints only when the highlight changes, not on every pixel of movement.
  if (!SameElement(oldHot, FHot) || oldState != FItemState) update();
  QWidget::mouseMoveEvent(AEvent);
}

void TbcSmartPath::enterEvent(QEnterEvent* AEvent) {
  FMouseIn = true;
  update();
  QWidget::enterEvent(AEvent);
}

void TbcSmartPath::leaveEvent(QEvent* AEvent) {
  FMouseIn = false;
  // The hot element survives while its menu is open or the keyboard owns it.
  if (!FMenuOpen && !FKeyNavActive) {
    FHotPoint = QPoint(-1, -1);
    FHot = {};
    FItemState = spNormal;
  }
  update();
  QWidget::leaveEvent(AEvent);
}

void TbcSmartPath::focusInEvent(QFocusEvent* AEvent) {
  // Focus gained by keyboard highlights the first element. After a click the pointer decides, and
  // a closing popup must not move the highlight.
  if (AllowKeyNav && !FInEdit && FHot.Kind == ekNone && AEvent->reason() != Qt::MouseFocusReason &&
      AEvent->reason() != Qt::PopupFocusReason)
    MoveHotByKey(0);
  QWidget::focusInEvent(AEvent);
}

// Step 0 goes to the first element; other steps move from the current one and wrap around: in a
// row of 5, -1 from index 0 gives (0 - 1 + 5) % 5 = 4.
void TbcSmartPath::MoveHotByKey(int AStep) {
  // The row's elements in reading order: the leading arrow, then each segment and its arrow.
  std::vector<TspElement> row;
  for (const TspElement& e : Layout().Elements)
    if (e.Kind == ekLeadArrow || e.Kind == ekSegment || e.Kind == ekArrow) row.push_back(e);
  if (row.empty()) return;
  int at = 0;
  if (AStep != 0 && FHot.Kind != ekNone) {
    for (int i = 0; i < int(row.size()); ++i)
      if (SameElement(row[std::size_t(i)], FHot)) at = i;
    at = (at + AStep + int(row.size())) % int(row.size());
  }
  FHot = row[std::size_t(at)];
  FItemState = IsArrowKind(FHot.Kind) ? spArrowHot : spButtonHot;
  FKeyNavActive = true;
  // The starting point for the movement test in mouseMoveEvent, so a resting mouse does not take
  // the highlight back.
  FKeyMousePos = mapFromGlobal(QCursor::pos());
  update();
}

void TbcSmartPath::keyPressEvent(QKeyEvent* AEvent) {
  if (!AllowKeyNav || FInEdit) {
    QWidget::keyPressEvent(AEvent);
    return;
  }
  const int key = AEvent->key();
  const bool navKey = key == Qt::Key_Right || key == Qt::Key_Left || key == Qt::Key_Down ||
                      key == Qt::Key_Return || key == Qt::Key_Enter;
  if (!navKey) {
    QWidget::keyPressEvent(AEvent);
    return;
  }
  AEvent->accept();
  // With no path element highlighted, the first navigation key merely selects one and does nothing
  // else.
  if (FHot.Kind == ekNone || FHot.Kind == ekButton || FHot.Kind == ekDropDown) {
    MoveHotByKey(0);
    return;
  }
  switch (key) {
    case Qt::Key_Right: MoveHotByKey(1); break;
    case Qt::Key_Left: MoveHotByKey(-1); break;
    case Qt::Key_Down:
      if (IsArrowKind(FHot.Kind)) {
        // The element is looked up again because the menu's position needs its current rectangle,
        // and the one kept in FHot may be out of date.
        for (const TspElement& e : Layout().Elements)
          if (SameElement(e, FHot)) OpenMenu(e);
      }
      break;
    default:
      if ((FHot.Kind == ekSegment || FHot.Kind == ekArrow) && ClickSetPath) {
        const QString path = PopupPathOf(FHot);
        SetPath(path);
        // SetPath clears the highlight, so it is set again to let the keyboard go on.
        MoveHotByKey(0);
      }
      break;
  }
}

// ---- size and painting

void TbcSmartPath::resizeEvent(QResizeEvent* AEvent) {
  Recalc();
  update();
  QWidget::resizeEvent(AEvent);
}

// Caption widths depend on the font, so the fit has to follow it.
void TbcSmartPath::changeEvent(QEvent* AEvent) {
  if (AEvent->type() == QEvent::FontChange) {
    Recalc();
    update();
  }
  QWidget::changeEvent(AEvent);
}

QColor TbcSmartPath::StateColor() const {
  if (FInEdit) return FColorEdit;
  // An element highlighted by keyboard gives the same background as a pointer over the control.
  return FMouseIn || FHot.Kind != ekNone ? FColorEnter : FColorExit;
}

void TbcSmartPath::paintEvent(QPaintEvent* AEvent) {
  Q_UNUSED(AEvent);
  QPainter p(this);
  if (FBorderStyle == bsSingle) {
    p.setPen(palette().color(QPalette::Dark));
    // A one pixel pen draws the right and bottom lines just outside the given rectangle, hence the
    // -1.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  const QRect client = contentsRect();
  if (!FTransparent) p.fillRect(client, FFlashColor.isValid() ? FFlashColor : StateColor());
  if (FFramed) {
    p.setPen(FBorderColor);
    p.drawRect(client.adjusted(0, 0, -1, -1));
  }
  // While editing, the icon and the whole row, end buttons included, are left out.
  if (FInEdit) return;
  const TspLayout layout = Layout();
  if (!FPathIcon.isNull()) FPathIcon.paint(&p, layout.Icon);
  for (const TspElement& e : layout.Elements) DrawElement(p, e);
}

// Paints the gradient from an image one pixel wide that is stretched over the rectangle, then the
// two side lines. When pressed, two nested corners along the top and left make the button look
// sunken.
void TbcSmartPath::DrawButtonLook(QPainter& APainter, const QRect& ARect, const QColor& AGrad1,
                                  const QColor& AGrad2, const QColor& APen, bool APressed) {
  const std::vector<QRgb> column = GradientColumn(AGrad1.rgb(), AGrad2.rgb(), ARect.height() - 1);
  if (!column.empty()) {
    QImage img(1, int(column.size()), QImage::Format_RGB32);
    for (int r = 0; r < img.height(); ++r) img.setPixel(0, r, column[std::size_t(r)]);
    APainter.drawImage(ARect, img);
  }
  APainter.setPen(APen);
  APainter.drawLine(ARect.topLeft(), ARect.bottomLeft());
  APainter.drawLine(ARect.topRight(), ARect.bottomRight());
  if (APressed) {
    APainter.setPen(BtnPenShade1);
    APainter.drawLine(ARect.left() + 1, ARect.top(), ARect.right() - 1, ARect.top());
    APainter.drawLine(ARect.left() + 1, ARect.top(), ARect.left() + 1, ARect.bottom());
    APainter.setPen(BtnPenShade2);
    APainter.drawLine(ARect.left() + 2, ARect.top() + 1, ARect.right() - 1, ARect.top() + 1);
    APainter.drawLine(ARect.left() + 2, ARect.top() + 1, ARect.left() + 2, ARect.bottom());
  }
}

// Draws one of three shapes: a triangle pointing down while pressed, one pointing along the row
// normally, or a double chevron when levels are hidden.
void TbcSmartPath::DrawArrow(QPainter& APainter, const QRect& ARect, TspArrow AKind, bool APressed,
                             bool AInState) {
  if (AKind == spaNone) return;
  APainter.save();
  APainter.setRenderHint(QPainter::Antialiasing, false);
  const QColor c = AInState ? BtnPenArrow : palette().color(QPalette::WindowText);
  APainter.setPen(c);
  APainter.setBrush(c);
  // The arrow starts 12 pixels left of the element's right edge (mirrored right to left).
  const int x0 = FRightToLeft ? ARect.left() + 12 : ARect.left() + ARect.width() - 12;
  const int dir = FRightToLeft ? -1 : 1;  // along the row
  const int cy = ARect.top() + ARect.height() / 2;
  if (APressed) {
    // Keeps the 8 pixel wide triangle inside the mirrored element: at left 100 and width 14, it
    // spans 102 to 110, or 104 to 112 right to left.
    const int l = FRightToLeft ? x0 - 8 : x0;
    APainter.drawPolygon(QPolygon({QPoint(l, cy - 2), QPoint(l + 8, cy - 2), QPoint(l + 4, cy + 2)}));
  } else if (AKind == spaNormal) {
    APainter.drawPolygon(QPolygon({QPoint(x0, cy - 4), QPoint(x0 + 4 * dir, cy), QPoint(x0, cy + 4)}));
  } else {
    // The double chevron of hidden levels points back against the row.
    APainter.setBrush(Qt::NoBrush);
    for (int k : {0, 4})
      APainter.drawPolyline(QPolygon({QPoint(x0 + (3 + k) * dir, cy - 3), QPoint(x0 + k * dir, cy),
                                      QPoint(x0 + (3 + k) * dir, cy + 3)}));
  }
  APainter.restore();
}

// Draws an element in its current state, or hands it to OnOwnerDraw, which then replaces the whole
// drawing.
void TbcSmartPath::DrawElement(QPainter& APainter, const TspElement& AElement) {
  // The state this element shows: its own, or the one of its partner (a segment and the
  // arrow after it share the index).
  TspItemState state = spNormal;
  const bool sameIndex = FHot.Index == AElement.Index && FItemState != spNormal;
  switch (AElement.Kind) {
    case ekSegment:
    case ekArrow:
      // Hovering over an arrow gives its segment the arrow state, drawn grey below; hovering over
      // a segment gives its arrow the button state, drawn in the normal look.
      if (sameIndex && (FHot.Kind == ekSegment || FHot.Kind == ekArrow)) state = FItemState;
      break;
    default:
      if (SameElement(FHot, AElement)) state = FItemState;
      break;
  }
  const bool isText = AElement.Kind == ekSegment;
  QString text;
  if (isText) text = FPathsShow.value(AElement.Index);
  if (FOwnerDraw && OnOwnerDraw) {
    OnOwnerDraw(APainter, isText, state, text, AElement.Rect);
    return;
  }
  const QRect r = AElement.Rect;
  const QColor textColor = palette().color(QPalette::WindowText);
  switch (AElement.Kind) {
    case ekSegment: {
      if (state == spButtonHot || state == spButtonPressed)
        DrawButtonLook(APainter, r, BtnHotGrad1, BtnHotGrad2, BtnPenNorm, state == spButtonPressed);
      else if (state == spArrowHot || state == spArrowPressed)
        DrawButtonLook(APainter, r, BtnGreyGrad1, BtnGreyGrad2, BtnPenGray, false);
      // The caption moves one pixel right and down while pressed, following the sunken button.
      const QRect tr = state == spButtonPressed ? r.translated(1, 1) : r;
      const int flags = Qt::AlignCenter | Qt::TextSingleLine | (AllowKeyNav ? Qt::TextShowMnemonic : 0);
      APainter.setPen(textColor);
      // Eliding matters for a last level that is too wide, whose segment is narrower than its
      // text.
      APainter.drawText(tr, flags, fontMetrics().elidedText(text, Qt::ElideRight, std::max(0, r.width() - 2), flags));
      break;
    }
    case ekArrow:
    case ekLeadArrow: {
      if (state == spArrowPressed)
        DrawButtonLook(APainter, r, BtnHotGrad1, BtnHotGrad2, BtnPenNorm, true);
      else if (state != spNormal)
        DrawButtonLook(APainter, r, BtnNormGrad1, BtnNormGrad2, BtnPenNorm, false);
      // The double chevron shows that the leading arrow's menu holds hidden levels.
      const TspArrow kind = AElement.Kind == ekLeadArrow && FFit.PathOff > 0 ? spaBack : spaNormal;
      DrawArrow(APainter, r, kind, state == spArrowPressed, state != spNormal);
      break;
    }
    case ekButton:
    case ekDropDown: {
      if (state != spNormal)
        DrawButtonLook(APainter, r, BtnHotGrad1, BtnHotGrad2, BtnPenNorm, state == spButtonPressed);
      if (AElement.Kind == ekDropDown) {
        const QColor c = state != spNormal ? BtnPenArrow : textColor;
        const int cx = r.left() + r.width() / 2, cy = r.top() + r.height() / 2;
        APainter.save();
        APainter.setPen(c);
        APainter.setBrush(c);
        APainter.drawPolygon(QPolygon({QPoint(cx - 4, cy - 2), QPoint(cx + 4, cy - 2), QPoint(cx, cy + 2)}));
        APainter.restore();
      } else if (ImagesBtn && ImagesBtn->Valid(ImageIdxBtn)) {
        const QPixmap& pm = ImagesBtn->Images()[ImageIdxBtn];
        // Centres the image in the button; a button without an image list or a valid index shows
        // just its background.
        ImagesBtn->Draw(APainter, r.left() + (r.width() - pm.width()) / 2, r.top() + (r.height() - pm.height()) / 2,
                        ImageIdxBtn, isEnabled());
      }
      break;
    }
    default: break;
  }
}
