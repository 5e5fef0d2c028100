// The capture window on an injected frozen picture (offscreen grabs are blank): picking a
// rectangle either way, dropping it with a right click, the file formats, a failing write
// and the pointer drawn only on the screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <memory>

#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "tlCatchScreenFm.h"

namespace {

QImage Gradient() {
  QImage img(100, 80, QImage::Format_RGB32);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb(x * 2, y * 3, (x + y) % 256));
  return img;
}

void Press(QWidget* AWidget, Qt::MouseButton AButton, QPoint APos) {
  QMouseEvent e(QEvent::MouseButtonPress, APos, AWidget->mapToGlobal(APos), AButton, AButton, Qt::NoModifier);
  QApplication::sendEvent(AWidget, &e);
}

class CatchScreenTest : public ::testing::Test {
 protected:
  std::unique_ptr<TCatchScreenForm> NewForm(const TVariant& ACatchTo, bool AWithCursor = false,
                                            std::optional<QPoint> ACursor = std::nullopt) {
    std::unique_ptr<TCatchScreenForm> f(TQuorvForm::Create<TCatchScreenForm>(nullptr));
    f->SetFrozenImage(Gradient(), ACatchTo, AWithCursor, ACursor);
    return f;
  }
  RecordingPresenter boxes;
  QTemporaryDir dir;
};

TEST_F(CatchScreenTest, EitherDirectionPicksTheSameRectangle) {
  QImage pictures[2];
  const QPoint corners[2][2] = {{{10, 20}, {60, 50}}, {{60, 50}, {10, 20}}};
  for (int i = 0; i < 2; ++i) {
    auto f = NewForm(TVariant());
    Press(f.get(), Qt::LeftButton, corners[i][0]);
    EXPECT_TRUE(f->IsSelecting());
    Press(f.get(), Qt::LeftButton, corners[i][1]);
    EXPECT_EQ(f->result(), mrOk);
    pictures[i] = f->Picture();
    EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), pictures[i]);
  }
  EXPECT_EQ(pictures[0], Gradient().copy(10, 20, 50, 30));
  EXPECT_EQ(pictures[0], pictures[1]);
}

TEST_F(CatchScreenTest, RightClickDropsTheFirstCornerForANewSelection) {
  auto f = NewForm(TVariant());
  Press(f.get(), Qt::LeftButton, {5, 5});
  Press(f.get(), Qt::RightButton, {7, 7});
  EXPECT_FALSE(f->IsSelecting());
  Press(f.get(), Qt::LeftButton, {20, 20});
  Press(f.get(), Qt::LeftButton, {30, 40});
  EXPECT_EQ(f->Picture(), Gradient().copy(20, 20, 10, 20));
}

TEST_F(CatchScreenTest, AnEmptySelectionIsIgnoredAndTheFormStays) {
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  auto f = NewForm(TVariant());
  Press(f.get(), Qt::LeftButton, {10, 10});
  for (const QPoint second : {QPoint(10, 10), QPoint(10, 30), QPoint(30, 10)}) {
    Press(f.get(), Qt::LeftButton, second);
    EXPECT_TRUE(f->IsSelecting()) << second.x() << "," << second.y();
    EXPECT_EQ(f->result(), 0);
  }
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
  Press(f.get(), Qt::LeftButton, {30, 40});
  EXPECT_EQ(f->result(), mrOk);
  EXPECT_EQ(f->Picture(), Gradient().copy(10, 10, 20, 30));
}

TEST_F(CatchScreenTest, OnlyPngJpgAndBmpAreWrittenOtherNamesAreAskedAgain) {
  const struct {
    const char* name;
    QByteArray format;
  } cases[] = {{"a.png", "PNG"}, {"a.jpg", "JPG"}, {"a.bmp", "BMP"}, {"a.JPG", "JPG"}, {"a.jpeg", {}}, {"a", {}}};
  for (const auto& c : cases) EXPECT_EQ(TCatchScreenForm::FormatOf(QString::fromLatin1(c.name)), c.format) << c.name;

  // Asked for a file: ".jpeg" is refused with a warning, the selection kept, the user asked again.
  RecordingDesktop desktop;
  desktop.chosen = dir.filePath(QStringLiteral("shot.jpeg"));
  const QString good = dir.filePath(QStringLiteral("shot.png"));
  desktop.onSelect = [&desktop, good] { desktop.chosen = good; };  // the next pick
  auto f = NewForm(QString());
  Press(f.get(), Qt::LeftButton, {0, 0});
  Press(f.get(), Qt::LeftButton, {40, 30});
  EXPECT_EQ(f->result(), mrOk);
  ASSERT_EQ(desktop.calls.size(), 2);
  EXPECT_TRUE(desktop.calls[0].endsWith(QStringLiteral("|bmp")));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("shot.jpeg")));
  EXPECT_EQ(QImageReader(good).format(), "png");
  EXPECT_EQ(QImage(good).convertToFormat(QImage::Format_RGB32), Gradient().copy(0, 0, 40, 30));
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("shot.jpeg"))));
}

TEST_F(CatchScreenTest, AFailedWriteIsReportedAndNotOk) {
  QFile blocker(dir.filePath(QStringLiteral("file")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const QString target = dir.filePath(QStringLiteral("file/shot.png"));  // a folder that is a file
  auto f = NewForm(target);
  Press(f.get(), Qt::LeftButton, {0, 0});
  Press(f.get(), Qt::LeftButton, {10, 10});
  EXPECT_EQ(f->result(), mrCancel);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(boxes.boxes[0].text.contains(target));

  // A write that fails half-way (too wide for JPEG) leaves the file it would replace.
  const QString old = dir.filePath(QStringLiteral("old.jpg"));
  QFile oldFile(old);
  ASSERT_TRUE(oldFile.open(QIODevice::WriteOnly));
  oldFile.write("the old picture");
  oldFile.close();
  std::unique_ptr<TCatchScreenForm> wide(TQuorvForm::Create<TCatchScreenForm>(nullptr));
  wide->SetFrozenImage(QImage(66000, 2, QImage::Format_RGB32), old, false, std::nullopt);
  Press(wide.get(), Qt::LeftButton, {0, 0});
  Press(wide.get(), Qt::LeftButton, {65600, 2});
  EXPECT_EQ(wide->result(), mrCancel);
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_TRUE(boxes.boxes[1].text.contains(old));
  ASSERT_TRUE(oldFile.open(QIODevice::ReadOnly));
  EXPECT_EQ(oldFile.readAll(), "the old picture");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({QStringLiteral("file"), QStringLiteral("old.jpg")}));

  // A cancelled file dialog saves nothing, silently.
  RecordingDesktop desktop;
  auto g = NewForm(QString());
  Press(g.get(), Qt::LeftButton, {0, 0});
  Press(g.get(), Qt::LeftButton, {10, 10});
  EXPECT_EQ(g->result(), mrCancel);
  EXPECT_EQ(boxes.boxes.size(), 2u);
}

TEST_F(CatchScreenTest, ThePointerIsDrawnOnlyWhenAskedAndOnTheScreen) {
  EXPECT_EQ(NewForm(TVariant(), true, std::nullopt)->Frozen(), Gradient());
  EXPECT_EQ(NewForm(TVariant(), true, QPoint(200, 200))->Frozen(), Gradient());
  EXPECT_EQ(NewForm(TVariant(), false, QPoint(10, 10))->Frozen(), Gradient());
  EXPECT_NE(NewForm(TVariant(), true, QPoint(10, 10))->Frozen(), Gradient());
}

TEST_F(CatchScreenTest, AScaledScreenIsPickedAndMarkedInDevicePixels) {
  // A screen scaled by 2 gives twice the pixels of its logical size (50 x 40 here).
  QImage scaled = Gradient();
  scaled.setDevicePixelRatio(2);
  std::unique_ptr<TCatchScreenForm> f(TQuorvForm::Create<TCatchScreenForm>(nullptr));
  f->SetFrozenImage(scaled, TVariant(), true, QPoint(60, 30));  // off the logical screen
  EXPECT_EQ(f->Frozen(), Gradient());
  Press(f.get(), Qt::LeftButton, {10, 10});
  Press(f.get(), Qt::LeftButton, {20, 20});
  EXPECT_EQ(f->result(), mrOk);
  EXPECT_EQ(f->Picture(), Gradient().copy(20, 20, 20, 20));

  // The arrow's tip at logical (10, 10) lands on device (20, 20), drawn at twice the size.
  f->SetFrozenImage(scaled, TVariant(), true, QPoint(10, 10));
  EXPECT_EQ(f->Frozen().pixel(24, 36), qRgb(255, 255, 255));  // logical (12, 18)
  EXPECT_EQ(f->Frozen().pixel(30, 22), Gradient().pixel(30, 22));  // beside the tip
}

TEST_F(CatchScreenTest, NoPictureOfTheScreenWarnsAndOpensNothing) {
  TCatchScreenForm::SetGrabber([] { return QImage(); });
  std::unique_ptr<TCatchScreenForm> f(TQuorvForm::Create<TCatchScreenForm>(nullptr));
  EXPECT_FALSE(f->CatchFullScreen(TVariant(), false));
  TCatchScreenForm::SetGrabber(nullptr);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("not available")));
}

// Where the window cannot be shown over the whole screen, the user is told and the capture
// ends; it used to wait in a modal loop behind a window nobody could see, every click lost.
TEST_F(CatchScreenTest, AWindowThatCannotCoverTheScreenWarnsAndEndsTheCapture) {
  const struct {
    bool Shown;
    int Result;
    size_t Boxes;
  } cases[] = {{false, mrCancel, 1}, {true, mrOk, 0}};
  for (const auto& c : cases) {
    boxes.boxes.clear();
    TCatchScreenForm::SetOverlayProbe([&c](const QWidget*) { return c.Shown; });
    auto f = NewForm(TVariant());
    bool looped = false;
    // Inside the modal loop the user picks; a loop nobody can see is ended after a while.
    QTimer::singleShot(300, f.get(), [&] {
      looped = QApplication::activeModalWidget() == f.get();
      if (f->isVisible()) f->done(c.Shown ? mrOk : mrAbort);
    });
    EXPECT_EQ(f->ShowOverScreen(100), c.Result) << c.Shown;
    EXPECT_EQ(looped, c.Shown);
    EXPECT_FALSE(f->isVisible());
    ASSERT_EQ(boxes.boxes.size(), c.Boxes);
    if (c.Boxes) {
      EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("cannot be shown")));
    }
  }
  TCatchScreenForm::SetOverlayProbe(nullptr);
  // Shown for real, the window covers its screen.
  auto f = NewForm(TVariant());
  QTimer::singleShot(0, f.get(), [&] { f->done(mrCancel); });
  f->ShowOverScreen(2000);
  EXPECT_TRUE(boxes.boxes.empty());
}

// The frozen picture looks like the live screen: the cross-hair stands at the pointer from
// the start, not only after the mouse has moved.
TEST_F(CatchScreenTest, TheCrossHairShowsAtThePointerAtOnce) {
  TCatchScreenForm::SetGrabber([] { return Gradient(); });
  QCursor::setPos(QGuiApplication::primaryScreen()->geometry().topLeft() + QPoint(30, 20));
  std::unique_ptr<TCatchScreenForm> f(TQuorvForm::Create<TCatchScreenForm>(nullptr));
  ASSERT_TRUE(f->CatchFullScreen(TVariant(), false));
  TCatchScreenForm::SetGrabber(nullptr);
  const QImage shown = f->grab(QRect(0, 0, 100, 80)).toImage();
  for (const QPoint p : {QPoint(30, 60), QPoint(70, 20)})
    EXPECT_EQ(shown.pixel(p), qRgb(0, 255, 255)) << p.x() << "," << p.y();
  EXPECT_EQ(shown.pixel(60, 60), Gradient().pixel(60, 60));
}

TEST_F(CatchScreenTest, ThePortalGivesNoPictureWithoutASessionBus) {
  // No portal answers here: the fallback comes back empty, within its time limit.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessaloon-test-bus");
  EXPECT_TRUE(TCatchScreenForm::PortalScreenshot(500).isNull());
}

// The portal writes the whole screen to a file for the request: once read, the file is
// deleted. A file that is no picture, and an address that is no local file, give
// nothing and leave what is there.
TEST_F(CatchScreenTest, ThePortalsPictureFileIsDeletedOnceRead) {
  QTemporaryDir dir;
  const QString shot = dir.filePath(QStringLiteral("Screenshot.png"));
  ASSERT_TRUE(Gradient().save(shot, "PNG"));
  const QImage image = TCatchScreenForm::TakePortalPicture(QUrl::fromLocalFile(shot).toString());
  EXPECT_EQ(image.size(), QSize(100, 80));
  EXPECT_FALSE(QFile::exists(shot));

  const QString text = dir.filePath(QStringLiteral("notes.txt"));
  QFile f(text);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not a picture");
  f.close();
  EXPECT_TRUE(TCatchScreenForm::TakePortalPicture(QUrl::fromLocalFile(text).toString()).isNull());
  EXPECT_TRUE(QFile::exists(text));
  EXPECT_TRUE(
      TCatchScreenForm::TakePortalPicture(QStringLiteral("https://example.invalid/shot.png")).isNull());
}

}  // namespace
