// The breadcrumb path control, offscreen, on folders made by each test: SetPath, the
// fitting and layout arithmetic, the button gradient, natural order, the arrow rule, the
// arrow menus (the volume list never read on the main thread), edit mode with the
// new-folder names and their failure, keyboard navigation and the red flash.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "FakeVolumes.h"
#include "RecordingPresenter.h"
#include "TestUtil.h"
#include "system/qvVolume.h"
#include "ui/qvSmartPath.h"
#include "ui/qvVCLUtils.h"

using namespace qvSmartPath;

namespace {

class SmartPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    root = QDir(tmp.path()).canonicalPath();
  }
  QString Make(const QString& ARel) {
    const QString p = root + u'/' + ARel;
    EXPECT_TRUE(QDir().mkpath(p));
    return p;
  }
  // The centre of the first element of a kind (and level, when given).
  static QPoint CentreOf(const TbcSmartPath& ACtl, TspElemKind AKind, int AIndex = INT_MIN) {
    for (const TspElement& e : ACtl.Layout().Elements)
      if (e.Kind == AKind && (AIndex == INT_MIN || e.Index == AIndex)) return e.Rect.center();
    ADD_FAILURE() << "no element of kind " << AKind << " index " << AIndex;
    return {};
  }
  static QStringList MenuTexts(const QMenu* AMenu) {
    QStringList out;
    for (QAction* a : AMenu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
  }

  FakeVolumes volumes;
  RecordingPresenter presenter;
  QTemporaryDir tmp;
  QString root;
};

}  // namespace

TEST_F(SmartPathTest, DefaultsAndSetPath) {
  TbcSmartPath ctl;
  EXPECT_EQ(ctl.size(), QSize(150, 25));
  EXPECT_TRUE(ctl.AllowEdit && ctl.Auto && ctl.AutoComplete && ctl.ClickSetPath && ctl.DirMustExist);
  EXPECT_FALSE(ctl.AllowKeyNav || ctl.HideFirstLevel() || ctl.RightToLeft() || ctl.Button() || ctl.DropDown());
  EXPECT_EQ(ctl.NewFolderName, QStringLiteral("NewFolder"));
  EXPECT_EQ(ctl.ColorEnter(), QColor(242, 252, 255));
  EXPECT_EQ(ctl.ColorExit(), QColor(234, 244, 253));
  EXPECT_EQ(ctl.SpecialFolders, (TspPaths{spDesktop, spDocuments}));

  const QString dir = Make(QStringLiteral("a/b"));
  QSignalSpy changed(&ctl, &TbcSmartPath::OnPathChanged);
  ctl.SetPath(dir);
  EXPECT_EQ(ctl.Path(), dir + u'/');
  EXPECT_EQ(ctl.Paths().first(), QStringLiteral("/"));
  EXPECT_EQ(ctl.Paths().mid(ctl.Paths().size() - 2), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(changed.size(), 1);

  ctl.SetPath(dir + u'/');  // exactly the current path: nothing
  EXPECT_EQ(changed.size(), 1);
  ctl.SetPath(root + QStringLiteral("/a"));
  ctl.SetPath(root + QStringLiteral("/a/"));
  ctl.SetPath(root + QStringLiteral("/a"));  // the stored path ends with "/": a change
  EXPECT_EQ(changed.size(), 3);
  EXPECT_EQ(ctl.Path(), root + QStringLiteral("/a/"));

  ctl.SetPath(root + QStringLiteral("/missing"));  // ignored while DirMustExist
  EXPECT_EQ(ctl.Path(), root + QStringLiteral("/a/"));
  EXPECT_EQ(changed.size(), 3);
  ctl.DirMustExist = false;
  ctl.SetPath(root + QStringLiteral("/missing"));
  EXPECT_EQ(ctl.Path(), root + QStringLiteral("/missing/"));

  // The empty path is the computer, and signals each time.
  ctl.SetPath(QString());
  ctl.SetPath(QString());
  EXPECT_EQ(changed.size(), 6);
  EXPECT_TRUE(ctl.Path().isEmpty());
  EXPECT_EQ(ctl.Paths(), QStringList{QSysInfo::machineHostName()});
  EXPECT_EQ(ctl.PathsShow(), QStringList{QSysInfo::machineHostName()});
  EXPECT_EQ(ctl.EmptyPathIcon(), int(QFileIconProvider::Computer));
  EXPECT_FALSE(ctl.ShowArrow());
  EXPECT_EQ(ctl.PathOff(), 0);
  ctl.SetComputerAsDefault(false);
  ctl.SetEmptyPathText(QStringLiteral("Nothing"));
  ctl.SetPath(QString());
  EXPECT_EQ(ctl.Paths(), QStringList{QStringLiteral("Nothing")});
}

TEST(SmartPathCalc, CalcPathTable) {
  struct Case {
    const char* name;
    TspFitInput in;
    TspFit expected;
  };
  // Three levels of 50, 60 and 70 pixels need 36 + 73 + 83 + 93 = 285 with a trailing
  // arrow; the room is the client width - the end buttons - 8, and the row must be narrower.
  const std::vector<int> w{50, 60, 70};
  const Case cases[] = {
      {"fits", {w, true, 300, 0, false}, {0, false}},
      {"exactly the room does not fit", {w, true, 293, 0, false}, {1, false}},
      {"without trailing arrow 14 less", {w, false, 293, 0, false}, {0, false}},
      {"fits but hides the first level", {w, true, 300, 0, true}, {1, false}},
      {"end buttons take room", {w, true, 300, 43, false}, {1, false}},
      {"hides two", {w, true, 180, 0, false}, {2, false}},
      {"last alone too wide", {w, true, 130, 0, false}, {2, true}},
      {"single level too wide", {{300}, false, 200, 0, false}, {0, true}},
      {"single level with HideFirstLevel", {{20}, false, 200, 0, true}, {0, false}},
      {"no levels", {{}, false, 200, 0, false}, {0, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(CalcPath(c.in), c.expected) << c.name;
}

TEST(SmartPathCalc, LayoutPositionsAndMirror) {
  TspLayoutInput in;
  in.Fit = {{50, 60, 70}, false, 200, 43, false};
  in.Fitted = {1, false};
  in.ClientHeight = 25;
  in.Button = in.DropDown = true;
  const TspLayout l = CalcLayout(in);
  EXPECT_EQ(l.Icon, QRect(4, 4, 16, 16));
  const std::vector<TspElement> expected{
      {ekLeadArrow, 0, QRect(22, 1, 14, 23)}, {ekSegment, 1, QRect(36, 1, 69, 23)},
      {ekArrow, 1, QRect(105, 1, 14, 23)},    {ekSegment, 2, QRect(119, 1, 79, 23)},
      {ekDropDown, -1, QRect(182, 1, 18, 23)}, {ekButton, -1, QRect(157, 1, 25, 23)}};
  EXPECT_EQ(l.Elements, expected);

  // A too-wide last level gets the client width - 73 (with a trailing arrow) - the end buttons.
  in.Fit = {{500}, true, 300, 0, false};
  in.Fitted = {0, true};
  in.Button = in.DropDown = false;
  EXPECT_EQ(CalcLayout(in).Elements[1].Rect.width(), 300 - 73);
  in.RightToLeft = true;
  const TspLayout m = CalcLayout(in);
  EXPECT_EQ(m.Icon.left(), 300 - 4 - 16);
  EXPECT_EQ(m.Elements[0].Rect, QRect(300 - 36, 1, 14, 23));
}

TEST(SmartPathCalc, GradientColumn) {
  // m = 2: row 0 from the first part, rows 1..3 from the second with
  // e = c1 + (c2 - c1) * 15 / 9 (red 121, green 198, blue 238).
  const std::vector<QRgb> col = GradientColumn(qRgb(234, 246, 253), qRgb(166, 217, 244), 4);
  EXPECT_EQ(col, (std::vector<QRgb>{qRgb(234, 246, 253), qRgb(132, 202, 239), qRgb(143, 207, 241),
                                    qRgb(154, 212, 242)}));
  // e beyond 255 is limited: 0 + 200 * 15 / 9 = 333 -> 255.
  EXPECT_EQ(GradientColumn(qRgb(0, 0, 0), qRgb(200, 200, 200), 2),
            (std::vector<QRgb>{qRgb(255, 255, 255), qRgb(228, 228, 228)}));
  EXPECT_TRUE(GradientColumn(qRgb(0, 0, 0), qRgb(1, 1, 1), 0).empty());
}

TEST_F(SmartPathTest, NaturalOrderArrowRuleAndNewFolderNames) {
  for (const char* n : {"a10", "a2", "B1", "a02", ".hidden", "a2b"}) Make(QStringLiteral("list/") + n);
  QFile(root + QStringLiteral("/list/file")).open(QIODevice::WriteOnly);
  EXPECT_EQ(SubFolders(root + QStringLiteral("/list")),
            (QStringList{QStringLiteral("a2"), QStringLiteral("a2b"), QStringLiteral("a02"), QStringLiteral("a10"),
                         QStringLiteral("B1")}));
  EXPECT_LT(NaturalCompare(QStringLiteral("x9y"), QStringLiteral("X10y")), 0);
  EXPECT_EQ(NaturalCompare(QStringLiteral("Abc"), QStringLiteral("aBC")), 0);

  // The trailing arrow: none without subfolders, none for hidden ones only.
  Make(QStringLiteral("empty"));
  Make(QStringLiteral("onlyhidden/.git"));
  QFile(root + QStringLiteral("/onlyhidden/plain")).open(QIODevice::WriteOnly);
  TbcSmartPath ctl;
  ctl.resize(800, 25);
  for (const auto& [rel, arrow] : {std::pair{"empty", false}, {"onlyhidden", false}, {"list", true}}) {
    ctl.SetPath(root + u'/' + QString::fromLatin1(rel));
    EXPECT_EQ(ctl.ShowArrow(), arrow) << rel;
    bool trailing = false;
    for (const TspElement& e : ctl.Layout().Elements)
      trailing |= e.Kind == ekArrow && e.Index == ctl.Paths().size() - 1;
    EXPECT_EQ(trailing, arrow) << rel;
  }

  const QString nf = Make(QStringLiteral("nf"));
  EXPECT_EQ(NewFolderName(nf, QStringLiteral("NewFolder")), QStringLiteral("NewFolder"));
  Make(QStringLiteral("nf/NewFolder"));
  EXPECT_EQ(NewFolderName(nf, QStringLiteral("NewFolder")), QStringLiteral("NewFolder 3"));
  Make(QStringLiteral("nf/NewFolder 3"));
  EXPECT_EQ(NewFolderName(nf, QStringLiteral("NewFolder")), QStringLiteral("NewFolder 4"));
}

TEST_F(SmartPathTest, ClickOnSegmentNavigatesAndArrowOpensItsMenu) {
  const QString deep = Make(QStringLiteral("p/q/r"));
  Make(QStringLiteral("p/q/s10"));
  Make(QStringLiteral("p/q/s9"));
  Make(QStringLiteral("p/q/a&b"));
  TbcSmartPath ctl;
  ctl.resize(1200, 25);
  ctl.show();
  ctl.SetPath(deep);
  const int q = int(ctl.Paths().size()) - 2;  // the level "q"
  ASSERT_EQ(ctl.Paths()[q], QStringLiteral("q"));
  EXPECT_EQ(ctl.PathAtXY(CentreOf(ctl, ekSegment, q).x(), 10), root + QStringLiteral("/p/q/"));
  EXPECT_TRUE(ctl.PathAtXY(CentreOf(ctl, ekLeadArrow).x(), 10).isEmpty());

  // The arrow after "q" lists its subfolders in natural order; choosing one goes there.
  QTest::mouseClick(&ctl, Qt::LeftButton, {}, CentreOf(ctl, ekArrow, q));
  QMenu* menu = ctl.PopupMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(ctl.PopupPath(), root + QStringLiteral("/p/q/"));
  EXPECT_EQ(MenuTexts(menu),
            (QStringList{QStringLiteral("a&&b"), QStringLiteral("r"), QStringLiteral("s9"), QStringLiteral("s10")}));
  menu->actions()[2]->trigger();
  menu->hide();
  EXPECT_EQ(ctl.Path(), root + QStringLiteral("/p/q/s9/"));
  QApplication::processEvents();
  EXPECT_EQ(ctl.ItemState(), spNormal);

  // A segment navigates to its level; a press dragged off it does not.
  const int p = q - 1;
  QTest::mousePress(&ctl, Qt::LeftButton, {}, CentreOf(ctl, ekSegment, p));
  EXPECT_EQ(ctl.ItemState(), spButtonPressed);
  QTest::mouseRelease(&ctl, Qt::LeftButton, {}, CentreOf(ctl, ekSegment, q));
  EXPECT_EQ(ctl.Path(), root + QStringLiteral("/p/q/s9/"));
  QTest::mouseClick(&ctl, Qt::LeftButton, {}, CentreOf(ctl, ekSegment, p));
  EXPECT_EQ(ctl.Path(), root + QStringLiteral("/p/"));
  ctl.ClickSetPath = false;
  QTest::mouseClick(&ctl, Qt::LeftButton, {}, CentreOf(ctl, ekSegment, 0));
  EXPECT_EQ(ctl.Path(), root + QStringLiteral("/p/"));

  // The end buttons signal on release.
  ctl.SetButton(true);
  ctl.SetDropDown(true);
  QSignalSpy btn(&ctl, &TbcSmartPath::OnBtnClick), drop(&ctl, &TbcSmartPath::OnDropBtnClick);
  QTest::mouseClick(&ctl, Qt::LeftButton, {}, CentreOf(ctl, ekButton));
  QTest::mouseClick(&ctl, Qt::LeftButton, {}, CentreOf(ctl, ekDropDown));
  EXPECT_EQ(btn.size(), 1);
  EXPECT_EQ(drop.size(), 1);
}

TEST_F(SmartPathTest, HotSegmentIsPaintedWithItsGradient) {
  const QString dir = Make(QStringLiteral("g"));
  TbcSmartPath ctl;
  ctl.resize(600, 25);
  ctl.show();
  ctl.SetPath(dir);
  const int last = int(ctl.Paths().size()) - 1;
  QTest::mouseMove(&ctl, CentreOf(ctl, ekSegment, last));
  ASSERT_EQ(ctl.ItemState(), spButtonHot);
  QRect seg;
  for (const TspElement& e : ctl.Layout().Elements)
    if (e.Kind == ekSegment && e.Index == last) seg = e.Rect;
  const QImage img = ctl.grab().toImage();
  const std::vector<QRgb> col = GradientColumn(ctl.BtnHotGrad1.rgb(), ctl.BtnHotGrad2.rgb(), seg.height() - 1);
  EXPECT_EQ(img.pixel(seg.left() + 2, seg.top()), col.front());
  EXPECT_EQ(img.pixel(seg.left(), seg.top() + 5), ctl.BtnPenNorm.rgb());  // the outline
}

TEST_F(SmartPathTest, LeadingMenuListsHiddenLevelsSpecialFoldersFavouritesAndVolumes) {
  const QString vol = Make(QStringLiteral("vol"));
  volumes.Add(vol, u'D', 7);
  const QString deep = Make(QStringLiteral("one/two/three"));
  TbcSmartPath ctl;
  ctl.SpecialFolders.clear();
  ctl.Favorites = QStringList{QStringLiteral("/fav")};
  ctl.resize(150, 25);
  ctl.show();
  ctl.SetPath(deep);
  ASSERT_GE(ctl.PathOff(), 2);
  ASSERT_TRUE(PumpUntil([] { return !qvVolume::CachedVolumes().empty(); }));

  QTest::mouseClick(&ctl, Qt::LeftButton, {}, CentreOf(ctl, ekLeadArrow));
  EXPECT_EQ(ctl.PopupPath(), HomeFolder);
  const QStringList texts = MenuTexts(ctl.PopupMenu());
  // The hidden levels, deepest first, down to the root.
  QStringList hidden;
  for (int i = ctl.PathOff() - 1; i >= 0; --i) hidden << ctl.PathsShow()[i];
  EXPECT_EQ(texts.mid(0, hidden.size()), hidden);
  EXPECT_EQ(texts.mid(hidden.size()), (QStringList{QStringLiteral("-"), QStringLiteral("NewFolder"), QStringLiteral("-"),
                                                   QStringLiteral("-"), QStringLiteral("/fav"), QStringLiteral("-"), vol}));
  ctl.PopupMenu()->actions()[0]->trigger();  // the deepest hidden level
  ctl.PopupMenu()->hide();
  EXPECT_EQ(ctl.Path(), LevelPath(SplitLevels(deep), int(hidden.size()) - 1));
}

namespace {

// A provider that stands for a hung mount: Volumes() waits until released, and records
// whether the main thread ever called it.
class HangingVolumes final : public IVolumeProvider {
 public:
  HangingVolumes() : FPrevious(qvVolume::SetProvider(this)) {}
  ~HangingVolumes() override {
    Release();
    qvVolume::SetProvider(FPrevious);
  }
  std::vector<TVolumeInfo> Volumes() override {
    if (QThread::currentThread() == qApp->thread()) calledOnMain = true;
    std::unique_lock lock(FLock);
    FWake.wait_for(lock, std::chrono::seconds(20), [this] { return FReleased; });
    TVolumeInfo v;
    v.MountPath = v.Label = QStringLiteral("/mnt/slow");
    return {v};
  }
  void Release() {
    std::lock_guard lock(FLock);
    FReleased = true;
    FWake.notify_all();
  }
  std::atomic<bool> calledOnMain{false};

 private:
  IVolumeProvider* FPrevious;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FReleased = false;
};

}  // namespace

TEST_F(SmartPathTest, LeadingMenuNeverWaitsOnAMount) {
  HangingVolumes hanging;
  TbcSmartPath ctl;
  ctl.SetPath(Make(QStringLiteral("m")));
  ctl.BuildMenu({ekLeadArrow, -1, {}});  // returns although the volume read hangs
  EXPECT_FALSE(hanging.calledOnMain);
  EXPECT_FALSE(MenuTexts(ctl.PopupMenu()).contains(QStringLiteral("/mnt/slow")));
  hanging.Release();
  ASSERT_TRUE(PumpUntil([] { return !qvVolume::CachedVolumes().empty(); }));
  ctl.BuildMenu({ekLeadArrow, -1, {}});
  EXPECT_TRUE(MenuTexts(ctl.PopupMenu()).contains(QStringLiteral("/mnt/slow")));
  EXPECT_FALSE(hanging.calledOnMain);
}

TEST_F(SmartPathTest, EditModeCreatesNewFolderOrReportsTheFailure) {
  const QString dir = Make(QStringLiteral("e"));
  Make(QStringLiteral("e/NewFolder"));
  TbcSmartPath ctl;
  ctl.resize(400, 25);
  ctl.show();
  ctl.SetPath(dir);

  // A click on empty space edits the path, all selected; Esc leaves it unchanged.
  QTest::mouseClick(&ctl, Qt::LeftButton, {}, QPoint(390, 12));
  ASSERT_TRUE(ctl.InEdit());
  QLineEdit* box = ctl.EditBox();
  EXPECT_EQ(box->text(), dir + u'/');
  EXPECT_EQ(box->selectedText(), dir + u'/');
  EXPECT_EQ(box->geometry().left(), 4);
  EXPECT_EQ(box->width(), 400 - 8);
  box->setText(root);
  QTest::keyClick(box, Qt::Key_Escape);
  EXPECT_FALSE(ctl.InEdit());
  EXPECT_EQ(ctl.Path(), dir + u'/');

  // A new folder: the first free name, selected; Enter creates it and goes there.
  ctl.DoEdit(true);
  EXPECT_EQ(box->text(), dir + QStringLiteral("/NewFolder 3"));
  EXPECT_EQ(box->selectedText(), QStringLiteral("NewFolder 3"));
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_FALSE(ctl.InEdit());
  EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/NewFolder 3")).isDir());
  EXPECT_EQ(ctl.Path(), dir + QStringLiteral("/NewFolder 3/"));

  // Creation fails (the folder exists): the message with the error code, or OnError.
  ctl.DoEdit(true);
  box->setText(dir + QStringLiteral("/NewFolder"));
  QTest::keyClick(box, Qt::Key_Return);
  ASSERT_EQ(presenter.boxes.size(), 1u);
  EXPECT_EQ(presenter.boxes[0].text,
            QStringLiteral("Create folder failed. An error occured. ErrorCode: ") + QString::number(EEXIST));
  EXPECT_EQ(ctl.Path(), dir + QStringLiteral("/NewFolder/"));  // the text still becomes the path
  QSignalSpy errors(&ctl, &TbcSmartPath::OnError);
  ctl.DoEdit(true);
  box->setText(root + QStringLiteral("/no/such/parent"));
  QTest::keyClick(box, Qt::Key_Return);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0][0].value<std::uint8_t>(), speCreateFolder);
  EXPECT_EQ(presenter.boxes.size(), 1u);
}

TEST_F(SmartPathTest, APressThatEndsEditModeDoesNothingElse) {
  TbcSmartPath ctl;
  ctl.resize(400, 25);
  ctl.SetPath(Make(QStringLiteral("p")));
  ctl.SetButton(true);
  ctl.show();
  QApplication::setActiveWindow(&ctl);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&ctl));
  QSignalSpy btn(&ctl, &TbcSmartPath::OnBtnClick);
  // On the extra button, and on the margin left of the edit box (which would start edit
  // mode outside it): the press takes the focus from the box, which ends edit mode.
  for (const QPoint at : {CentreOf(ctl, ekButton), QPoint(2, 12)}) {
    ctl.DoEdit();
    ASSERT_TRUE(ctl.EditBox()->hasFocus());
    QTest::mouseClick(&ctl, Qt::LeftButton, {}, at);
    EXPECT_FALSE(ctl.InEdit()) << at.x();
  }
  EXPECT_EQ(btn.size(), 0);
  QTest::mouseClick(&ctl, Qt::LeftButton, {}, CentreOf(ctl, ekButton));  // outside edit mode it clicks
  EXPECT_EQ(btn.size(), 1);
}

TEST_F(SmartPathTest, SwitchingAutoCompleteKeepsOneCompletion) {
  TbcSmartPath ctl;
  ctl.SetPath(Make(QStringLiteral("c")));
  for (const bool on : {true, false, true, false, true}) {
    ctl.AutoComplete = on;
    ctl.DoEdit();
    EXPECT_EQ(ctl.EditBox()->completer() != nullptr, on);
    ctl.EndEdit();
  }
  EXPECT_EQ(ctl.findChildren<QCompleter*>().size(), 1);
  EXPECT_EQ(ctl.findChildren<QFileSystemModel*>().size(), 1);
}

TEST_F(SmartPathTest, RelativeTextInEditModeIsRefused) {
  const QString dir = Make(QStringLiteral("r"));
  const QString cwd = Make(QStringLiteral("cwd"));
  Make(QStringLiteral("cwd/sub"));
  const QString oldCwd = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(cwd));
  TbcSmartPath ctl;
  ctl.resize(400, 25);
  ctl.show();
  ctl.SetPath(dir);
  int delays = 0;
  const auto previous = qvVCLUtils::SetDelayProc([&](int) { ++delays; });
  // A folder of the working folder, and a new folder there: the box flashes and stays.
  for (const auto& [newFolder, text] : {std::pair{false, "sub"}, {true, "made"}}) {
    ctl.DoEdit(newFolder);
    ctl.EditBox()->setText(QString::fromLatin1(text));
    QTest::keyClick(ctl.EditBox(), Qt::Key_Return);
    EXPECT_TRUE(ctl.InEdit()) << text;
    EXPECT_EQ(ctl.Path(), dir + u'/') << text;
    ctl.EndEdit();
  }
  qvVCLUtils::SetDelayProc(previous);
  QDir::setCurrent(oldCwd);
  EXPECT_EQ(delays, 6);  // red, normal, red each time
  EXPECT_EQ(presenter.beeps.size(), 2u);
  EXPECT_FALSE(QFileInfo::exists(cwd + QStringLiteral("/made")));
  EXPECT_TRUE(presenter.boxes.empty());
}

TEST_F(SmartPathTest, ArrowStartsTwelvePixelsFromTheRightEdge) {
  Make(QStringLiteral("t/sub"));
  TbcSmartPath ctl;
  ctl.resize(600, 25);
  ctl.show();
  ctl.SetPath(root + QStringLiteral("/t"));
  ASSERT_TRUE(ctl.ShowArrow());
  // The columns of the trailing arrow that hold the text colour (the arrow of an element
  // in no state).
  const auto inkColumns = [&ctl] {
    QRect r;
    for (const TspElement& e : ctl.Layout().Elements)
      if (e.Kind == ekArrow && e.Index == ctl.Paths().size() - 1) r = e.Rect;
    const QImage img = ctl.grab().toImage();
    const QRgb ink = ctl.palette().color(QPalette::WindowText).rgb();
    std::pair<int, int> out{INT_MAX, INT_MIN};
    for (int x = r.left(); x <= r.right(); ++x)
      for (int y = r.top(); y <= r.bottom(); ++y)
        if (img.pixel(x, y) == ink) out = {std::min(out.first, x), std::max(out.second, x)};
    return std::pair{r, out};
  };
  const auto [r, ink] = inkColumns();
  EXPECT_EQ(ink.first, r.left() + r.width() - 12);
  ctl.SetRightToLeft(true);  // mirrored: it ends 12 pixels from the left edge
  const auto [m, mink] = inkColumns();
  EXPECT_EQ(mink.second, m.left() + 12);
}

TEST_F(SmartPathTest, KeyboardNavigation) {
  const QString deep = Make(QStringLiteral("k1/k2"));
  TbcSmartPath ctl;
  ctl.resize(1200, 25);
  ctl.show();
  ctl.SetPath(deep);
  QTest::keyClick(&ctl, Qt::Key_Right);  // without AllowKeyNav: nothing
  EXPECT_EQ(ctl.HotElement().Kind, ekNone);

  ctl.AllowKeyNav = true;
  QTest::keyClick(&ctl, Qt::Key_Right);  // the first key makes the leading arrow hot
  EXPECT_EQ(ctl.HotElement().Kind, ekLeadArrow);
  QTest::keyClick(&ctl, Qt::Key_Left);  // wraps to the last element
  const int last = int(ctl.Paths().size()) - 1;
  EXPECT_EQ(ctl.HotElement().Kind, ekSegment);  // k2 has no subfolder: no arrow after it
  EXPECT_EQ(ctl.HotElement().Index, last);
  QTest::keyClick(&ctl, Qt::Key_Left);
  EXPECT_EQ(ctl.HotElement().Kind, ekArrow);
  EXPECT_EQ(ctl.ItemState(), spArrowHot);
  QTest::keyClick(&ctl, Qt::Key_Down);  // opens that arrow's menu
  ASSERT_NE(ctl.PopupMenu(), nullptr);
  EXPECT_EQ(MenuTexts(ctl.PopupMenu()), QStringList{QStringLiteral("k2")});
  ctl.PopupMenu()->hide();
  QApplication::processEvents();
  QTest::keyClick(&ctl, Qt::Key_Left);
  QTest::keyClick(&ctl, Qt::Key_Return);  // goes to the hot level
  EXPECT_EQ(ctl.Path(), root + QStringLiteral("/k1/"));
}

TEST_F(SmartPathTest, FlashShowsRedNormalRed) {
  TbcSmartPath ctl;
  ctl.resize(200, 25);
  ctl.SetPath(Make(QStringLiteral("f")));
  QList<QRgb> seen;
  const auto previous = qvVCLUtils::SetDelayProc([&](int AMs) {
    EXPECT_EQ(AMs, 200);
    seen << ctl.grab().toImage().pixel(100, 1);  // inside the frame, above the elements' text
  });
  ctl.FlashBackground(true);
  qvVCLUtils::SetDelayProc(previous);
  const QRgb normal = ctl.ColorExit().rgb();
  EXPECT_EQ(seen, (QList<QRgb>{qRgb(255, 0, 0), normal, qRgb(255, 0, 0)}));
  EXPECT_EQ(ctl.grab().toImage().pixel(100, 1), normal);
  EXPECT_EQ(presenter.beeps, std::vector<unsigned>{MB_ICONWARNING});
}

TEST_F(SmartPathTest, AFolderThatDoesNotAnswerFreezesNeitherThePathNorItsMenu) {
  TbcSmartPath ctl;
  ctl.resize(1200, 25);
  ctl.show();
  ctl.ReadTimeoutMS = 50;
  // Reads that hang as on a dead network mount, until released.
  struct THang {
    std::mutex Lock;
    std::condition_variable Cond;
    bool Release = false;
    int Waiting = 0;
    int Returned = 0;
    void Block() {
      std::unique_lock<std::mutex> l(Lock);
      ++Waiting;
      Cond.wait_for(l, std::chrono::seconds(30), [this] { return Release; });
      ++Returned;
    }
  };
  const auto hang = std::make_shared<THang>();
  const TFolderReader saved = FolderReader();
  FolderReader() = {[hang](const QString&) { return hang->Block(), true; },
                    [hang](const QString&) { return hang->Block(), QStringList{QStringLiteral("late")}; },
                    [hang](const QString&) { return hang->Block(), true; }};
  const auto done = [&] {
    FolderReader() = saved;
    {
      std::lock_guard<std::mutex> l(hang->Lock);
      hang->Release = true;
    }
    hang->Cond.notify_all();
  };

  const QString dead = root + QStringLiteral("/net/dead");
  ctl.SetPath(dead);
  {
    std::lock_guard<std::mutex> l(hang->Lock);
    EXPECT_EQ(hang->Returned, 0);  // the control went on while the reads hang
    EXPECT_GE(hang->Waiting, 1);
  }
  EXPECT_EQ(ctl.Path(), dead + u'/');
  EXPECT_FALSE(ctl.ShowArrow());

  // The arrow of a level opens a menu that says so.
  const int net = int(ctl.Paths().size()) - 2;
  QTest::mouseClick(&ctl, Qt::LeftButton, {}, CentreOf(ctl, ekArrow, net));
  QMenu* menu = ctl.PopupMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(MenuTexts(menu), QStringList{QStringLiteral("The folder does not answer")});
  EXPECT_FALSE(menu->actions().front()->isEnabled());
  menu->hide();

  // The answer that comes late still shows the arrow.
  done();
  EXPECT_TRUE(PumpUntil([&] { return ctl.ShowArrow(); }));
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> l(hang->Lock);
    return hang->Returned == hang->Waiting;
  }));
}
