// The picture sheet and its frame, offscreen on a notebase from the template with PNG and
// JPEG pictures made here: the fit geometry, the natural size learnt from the file, fits
// and resizes that never modify, replace and save, export, bodies that cannot be shown
// or named, the temporary picture, the sheet's keys and printing.
#include "BigPicture.h"
#include "EditorsTestUtil.h"
#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "TestUtil.h"
#include "base/qvAppDir.h"
#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"
#include "bus/qvGSvc.h"
#include "bus/qvGenMsg.h"
#include "stores/qvBlobRW.h"
#include "system/qvCommUtils.h"
#include "tlEdtrBM.h"
#include "tlImgESFrm.h"
#include "tlImgEdtrFrm.h"
#include "tlPictDecode.h"
#include "tlRvActions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

namespace {

using tlImgESFrm::FitShownSize;
using tlImgESFrm::PrintRect;
using tlImgESFrm::ResolveShownSize;

QByteArray PictureBytes(int AWidth, int AHeight, const char* AFormat) {
  QImage img(AWidth, AHeight, QImage::Format_RGB32);
  img.fill(QColor(30, 120, 200));
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  EXPECT_TRUE(img.save(&buf, AFormat));
  return bytes;
}

QByteArray ReadAll(const QString& AFile) {
  QFile f(AFile);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& AFile, const QByteArray& ABytes) {
  QFile f(AFile);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(ABytes);
}

// The main window's message target: records what reaches it.
class FakeMainForm : public QObject, public IMsgReceiver {
 public:
  void WndProc(TMessage& AMsg) override { msgs << AMsg.Msg; }
  QList<std::uint32_t> msgs;
};

TEST(tlImgESFrm, FitGeometryOfEachMode) {
  const QSize view(800, 600);
  const QSize unknown(-1, -1);
  struct Case {
    TFitMode mode;
    QSize natural;
    QSize fit;
  };
  const Case cases[] = {
      // Fit Window: by the height-to-width ratio; an unknown picture counts as square.
      {TFitMode::zmFitWindow, {300, 600}, {-1, 600}},
      {TFitMode::zmFitWindow, {600, 300}, {800, -1}},
      {TFitMode::zmFitWindow, {40, 30}, {-1, 600}},  // as tall as the view: by its height
      {TFitMode::zmFitWindow, {40, 20}, {800, -1}},  // smaller pictures grow to the view
      {TFitMode::zmFitWindow, unknown, {-1, 600}},
      {TFitMode::zmFitWindow, {0, 300}, {-1, 600}},  // no division by zero
      // Fit Image: the natural size, known or not.
      {TFitMode::zmFitImage, {2000, 1500}, {-1, -1}},
      {TFitMode::zmFitImage, unknown, {-1, -1}},
      // Fit Width: at most the view's width less 50; the whole width while unknown.
      {TFitMode::zmFitWidth, {2000, 100}, {750, -1}},
      {TFitMode::zmFitWidth, {300, 100}, {300, -1}},
      {TFitMode::zmFitWidth, unknown, {800, -1}},
      // Fit Height: at most the view's height less 40; the whole height while unknown.
      {TFitMode::zmFitHeight, {100, 1000}, {-1, 560}},
      {TFitMode::zmFitHeight, {100, 300}, {-1, 300}},
      {TFitMode::zmFitHeight, unknown, {-1, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qPrintable(QStringLiteral("%1 %2x%3").arg(qvTypes::EnumName(c.mode)).arg(c.natural.width()).arg(c.natural.height())));
    EXPECT_EQ(FitShownSize(c.mode, c.natural, view), c.fit);
  }
  // A view of width 0 has an infinite ratio: the picture fits by its width.
  EXPECT_EQ(FitShownSize(TFitMode::zmFitWindow, {300, 600}, {0, 600}), QSize(1, -1));
  // A view narrower than the margin still shows a pixel.
  EXPECT_EQ(FitShownSize(TFitMode::zmFitWidth, {300, 600}, {30, 600}), QSize(1, -1));
  EXPECT_TRUE(MessageOf([] { FitShownSize(static_cast<TFitMode>(9), {1, 1}, {1, 1}); })
                  .contains(QStringLiteral("FitShownSize")));

  // The following side takes the decoded picture's aspect ratio.
  EXPECT_EQ(ResolveShownSize({750, -1}, {2000, 100}), QSize(750, 38));
  EXPECT_EQ(ResolveShownSize({-1, 600}, {300, 600}), QSize(300, 600));
  EXPECT_EQ(ResolveShownSize({-1, -1}, {123, 45}), QSize(123, 45));
  EXPECT_EQ(ResolveShownSize({800, -1}, {0, 0}), QSize(0, 0));

  // Printing: centred, made smaller only when it does not fit.
  EXPECT_EQ(PrintRect({100, 50}, QRect(0, 0, 1000, 1000)), QRect(450, 475, 100, 50));
  EXPECT_EQ(PrintRect({2000, 1000}, QRect(0, 0, 1000, 1000)), QRect(0, 250, 1000, 500));
}

// Decoding within a bound of decoded bytes: never above the picture's own size, the
// aspect kept; a kind that cannot be scaled while it is read must fit the bound whole.
TEST(tlImgESFrm, DecodingWithinABound) {
  using tlPictDecode::BoundedSize;
  EXPECT_EQ(BoundedSize({10000, 10000}, {2000, 2000}, tlPictDecode::kMaxDecodeBytes), QSize(2000, 2000));
  EXPECT_EQ(BoundedSize({300, 200}, {3000, 2000}, tlPictDecode::kMaxDecodeBytes), QSize(300, 200));
  EXPECT_EQ(BoundedSize({300, 200}, {}, tlPictDecode::kMaxDecodeBytes), QSize(300, 200));
  EXPECT_EQ(BoundedSize({100, 100}, {100, 100}, 400), QSize(10, 10));
  EXPECT_EQ(BoundedSize({20000, 10}, {20000, 10}, 4000), QSize(1000, 1));
  EXPECT_EQ(BoundedSize({10, 20000}, {10, 20000}, 4000), QSize(1, 1000));
  EXPECT_FALSE(BoundedSize({}, {10, 10}, 400).isValid());

  QTemporaryDir dir;
  const struct {
    const char* Format;
    bool Decoded;
  } cases[] = {{"png", true}, {"jpg", true}, {"bmp", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Format);
    const QString file = dir.filePath(QStringLiteral("p.") + QLatin1String(c.Format));
    QImage pic(40, 20, QImage::Format_RGB32);
    pic.fill(Qt::darkRed);
    ASSERT_TRUE(pic.save(file, c.Format));
    EXPECT_EQ(tlPictDecode::HeaderSize(file), QSize(40, 20));
    QImage out;
    QString error;
    // 200 pixels at most: 20 x 10 decoded.
    EXPECT_EQ(tlPictDecode::Decode(file, QSize(), 800, out, error), c.Decoded) << error.toStdString();
    if (c.Decoded) {
      EXPECT_EQ(out.size(), QSize(20, 10));
    } else {
      EXPECT_TRUE(out.isNull());
      EXPECT_TRUE(error.contains(QStringLiteral("40 x 20"))) << error.toStdString();
    }
  }
}

class ImgSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bm.OpenNew(qvAppDir::ProgramFolder() + QStringLiteral("/Main.znb"));
    gsvc.SetMainDB(bm.Docbase());
    TEditorBM::InitEditorBM(true);
    ebm = EditorBM();
    site.window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&site.window));
  }
  void TearDown() override {
    TEditorBM::InitEditorBM(false);
    gsvc.SetMainDB(nullptr);
  }

  /// A picture node whose body is AName holding ABytes; AWidth and AHeight stored when
  /// given (0: not stored).
  TRowId PictureNode(const QString& AName, const QByteArray& ABytes, int AWidth = 0, int AHeight = 0) {
    const QString file = dir.filePath(QStringLiteral("src.bin"));
    WriteAll(file, ABytes);
    const TRowId n = bm.NewDocNode(AName, ntDocImg);
    bm.NewBlobFrFile(QString(), n, QStringLiteral("FN_NODEDATA"), 0, file,
                     [&](TBlobOptField& AOpt, const QString&) {
                       AOpt.FC_ORIGNAME = AName;
                       if (AWidth > 0) AOpt.FN_INT1 = static_cast<std::int64_t>(AWidth);
                       if (AHeight > 0) AOpt.FN_INT2 = static_cast<std::int64_t>(AHeight);
                     });
    return n;
  }
  TImgESFrame* Open(TRowId ANodeId, TDocbaseBM* ABM = nullptr) {
    auto* sheet = dynamic_cast<TImgESFrame*>(ebm->NewESFrame(ntDocImg));
    EXPECT_NE(sheet, nullptr);
    sheet->OpenContent(ABM ? ABM : &bm, ANodeId);
    sheet->SetReadOnly(false);
    ebm->SetActiveESFrame(sheet);
    QCoreApplication::processEvents();
    return sheet;
  }
  TImageEditorFrame* Frame() { return dynamic_cast<TImageEditorFrame*>(ebm->FImageEditorFrame.data()); }
  TVariant BodyField(TRowId ANodeId, const char* AField) {
    return bm.Docbase()->QueryValue(
        QStringLiteral("select %s from TB_BLOB where FN_BLOBID=?"), {QString::fromLatin1(AField)}, true,
        {static_cast<std::int64_t>(bm.GetBodyBlobId(ANodeId))});
  }
  QByteArray BodyBytes(TRowId ANodeId) {
    std::unique_ptr<TStream> out;
    qvBlobRW::BlobToStream(*bm.Docbase(), bm.GetBodyBlobId(ANodeId), out, QByteArray(), nullptr, 3);
    out->Seek(0, TSeekOrigin::soBeginning);
    QByteArray bytes(static_cast<qsizetype>(out->GetSize()), '\0');
    out->Read(bytes.data(), bytes.size());
    return bytes;
  }
  void CheckFit(TFitMode AMode) {
    Frame()->SetFitMode(AMode);
    (AMode == TFitMode::zmFitWindow  ? Frame()->tbiFitWindow
     : AMode == TFitMode::zmFitImage ? Frame()->tbiFitImage
     : AMode == TFitMode::zmFitWidth ? Frame()->tbiFitWidth
                                     : Frame()->tbiFitHeight)
        ->trigger();
  }

  QTemporaryDir dir;
  FakeEditorSite site;
  TTestDocbaseBM bm;
  TEditorBM* ebm = nullptr;
  RecordingPresenter presenter;
  RecordingDesktop desktop;
};

TEST_F(ImgSheetTest, ABodyWithoutStoredSizeGetsItsNaturalSizeWhateverTheFitMode) {
  // Larger than the view, so that every mode but Fit Image shows another size.
  const QByteArray png = PictureBytes(1500, 1100, "png");
  for (TFitMode mode : {TFitMode::zmFitImage, TFitMode::zmFitWidth, TFitMode::zmFitWindow, TFitMode::zmFitHeight}) {
    SCOPED_TRACE(qPrintable(qvTypes::EnumName(mode)));
    const TRowId n = PictureNode(QStringLiteral("big.png"), png);
    EXPECT_TRUE(BodyField(n, "FN_INT1").IsNullOrEmpty());
    ebm->GetEditorFrame(ntDocImg);
    Frame()->SetFitMode(mode);
    TImgESFrame* s = Open(n);
    EXPECT_EQ(Frame()->GetFitMode(), mode);
    EXPECT_FALSE(s->Modified());
    EXPECT_EQ(s->FOrigWidth, 1500);
    EXPECT_EQ(s->FOrigHeight, 1100);
    EXPECT_EQ(BodyField(n, "FN_INT1").AsInt64(), 1500);
    EXPECT_EQ(BodyField(n, "FN_INT2").AsInt64(), 1100);
    if (mode != TFitMode::zmFitImage) {
      EXPECT_LT(s->View()->ShownSize().width(), 1500);
    }
    ASSERT_TRUE(ebm->CloseESFrame(s));
  }

  // A stored size is taken as it is and not written again.
  const TRowId stored = PictureNode(QStringLiteral("s.png"), PictureBytes(40, 30, "png"), 40, 30);
  TImgESFrame* s = Open(stored);
  EXPECT_EQ(s->FOrigWidth, 40);
  EXPECT_EQ(s->View()->ShownSize(), QSize(40, 30));  // Fit Height of a small picture
}

TEST_F(ImgSheetTest, AReadOnlyKenbaseOpensItsPictureWithoutWritingTheSize) {
  const TRowId n = PictureNode(QStringLiteral("p.png"), PictureBytes(50, 20, "png"));
  TTestDocbaseBM ro;
  ro.ConnectDocbase(bm.Docbase()->FileName(), true);
  TImgESFrame* s = Open(n, &ro);
  EXPECT_FALSE(s->BodyUnreadable());
  EXPECT_TRUE(presenter.boxes.empty());
  EXPECT_EQ(s->FOrigWidth, 50);
  EXPECT_FALSE(s->View()->Picture().isNull());
  EXPECT_TRUE(BodyField(n, "FN_INT1").IsNullOrEmpty());
  ASSERT_TRUE(ebm->CloseESFrame(s));
}

TEST_F(ImgSheetTest, RefittingAndResizingNeverModify) {
  const QByteArray png = PictureBytes(900, 700, "png");
  const TRowId n = PictureNode(QStringLiteral("pic.png"), png, 900, 700);
  TImgESFrame* s = Open(n);
  const QString temp = s->FTempImgFile;
  const std::int64_t altVer = BodyField(n, "FN_ALTVER").AsInt64();
  QSize lastShown;
  for (TFitMode mode : {TFitMode::zmFitWindow, TFitMode::zmFitWidth, TFitMode::zmFitHeight, TFitMode::zmFitImage}) {
    CheckFit(mode);
    EXPECT_EQ(Frame()->GetFitMode(), mode);
    EXPECT_NE(s->View()->ShownSize(), lastShown);
    lastShown = s->View()->ShownSize();
    EXPECT_FALSE(s->Modified());
    EXPECT_FALSE(Frame()->actSave->isEnabled());
  }
  EXPECT_EQ(lastShown, QSize(900, 700));

  // A resize re-fits in the current mode.
  CheckFit(TFitMode::zmFitWidth);
  const int before = s->View()->ShownSize().width();
  EXPECT_EQ(before, s->View()->width() - 50);
  site.window.resize(site.window.width() - 100, site.window.height());
  QCoreApplication::processEvents();
  EXPECT_EQ(s->View()->ShownSize().width(), s->View()->width() - 50);
  EXPECT_LT(s->View()->ShownSize().width(), before);
  EXPECT_FALSE(s->Modified());

  EXPECT_EQ(s->FTempImgFile, temp);
  EXPECT_EQ(ReadAll(temp), png);
  EXPECT_EQ(BodyField(n, "FN_ALTVER").AsInt64(), altVer);
  EXPECT_EQ(BodyBytes(n), png);
  EXPECT_TRUE(MessageOf([&] { Frame()->SetFitMode(static_cast<TFitMode>(7)); })
                  .contains(QStringLiteral("SetFitMode, Value = ")));
}

TEST_F(ImgSheetTest, ReplaceThenSaveStoresTheNewFileWithItsBaseNameAndSize) {
  const TRowId n = PictureNode(QStringLiteral("old.png"), PictureBytes(30, 20, "png"), 30, 20);
  TImgESFrame* s = Open(n);
  CheckFit(TFitMode::zmFitWidth);
  const QString jpg = dir.filePath(QStringLiteral("新的 picture.jpg"));
  const QByteArray jpeg = PictureBytes(64, 48, "jpg");
  WriteAll(jpg, jpeg);
  desktop.chosen = jpg;
  presenter.answers.push_back(IDYES);  // replace the shown picture
  Frame()->actReplaceWith->trigger();
  ASSERT_EQ(desktop.calls.size(), 1);
  EXPECT_TRUE(desktop.calls[0].startsWith(QStringLiteral("selectfile All (*.gif;*.png;*.jpg;")));
  EXPECT_TRUE(s->Modified());
  EXPECT_EQ(s->FOrigFileName, jpg);
  EXPECT_EQ(Frame()->GetFitMode(), TFitMode::zmFitImage);
  EXPECT_EQ(s->View()->ShownSize(), QSize(64, 48));
  EXPECT_TRUE(s->FTempImgFile.startsWith(TCU::TempFolder() + u'/'));
  EXPECT_TRUE(s->FTempImgFile.endsWith(QStringLiteral(".jpg")));
  EXPECT_TRUE(Frame()->actSave->isEnabled());
  // Until it is saved, the stored body keeps its own picture and size.
  EXPECT_EQ(BodyField(n, "FN_INT1").AsInt64(), 30);
  EXPECT_EQ(BodyField(n, "FC_ORIGNAME").AsString(), QStringLiteral("old.png"));

  Frame()->actSave->trigger();
  EXPECT_FALSE(s->Modified());
  EXPECT_FALSE(Frame()->actSave->isEnabled());
  EXPECT_EQ(s->FOrigFileName, QStringLiteral("新的 picture.jpg"));
  EXPECT_EQ(BodyField(n, "FC_ORIGNAME").AsString(), QStringLiteral("新的 picture.jpg"));
  EXPECT_EQ(BodyField(n, "FN_INT1").AsInt64(), 64);
  EXPECT_EQ(BodyField(n, "FN_INT2").AsInt64(), 48);
  EXPECT_EQ(BodyBytes(n), jpeg);
  ASSERT_TRUE(ebm->CloseESFrame(s));

  // A node without a body gets one: its first picture makes it modified.
  const TRowId empty = bm.NewDocNode(QStringLiteral("empty"), ntDocImg);
  s = Open(empty);
  EXPECT_TRUE(s->IsEmpty());
  EXPECT_FALSE(s->Modified());
  s->_LoadFrFile(jpg);
  EXPECT_TRUE(s->Modified());
  s->SaveContent();
  EXPECT_NE(bm.GetBodyBlobId(empty), 0);
  EXPECT_EQ(BodyBytes(empty), jpeg);
  EXPECT_FALSE(s->Modified());

  // The declined question replaces nothing; a missing file fails with its text.
  desktop.calls.clear();
  presenter.answers.push_back(IDNO);
  Frame()->actReplaceWith->trigger();
  EXPECT_TRUE(desktop.calls.isEmpty());
  const QString missing = dir.filePath(QStringLiteral("gone.png"));
  EXPECT_TRUE(MessageOf([&] { s->_LoadFrFile(missing); })
                  .endsWith(QStringLiteral("The file or folder does not exist: %1").arg(missing)));
  EXPECT_FALSE(s->Modified());
}

TEST_F(ImgSheetTest, ExportKeepsThePicturesType) {
  const QByteArray png = PictureBytes(20, 10, "png");
  const TRowId n = PictureNode(QStringLiteral("pic.png"), png, 20, 10);
  Open(n);
  struct Case {
    const char* chosen;
    const char* written;
  };
  const Case cases[] = {{"a.jpg", "a.jpg.png"}, {"b.PNG", "b.PNG"}, {"c", "c.png"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    desktop.calls.clear();
    desktop.chosen = dir.filePath(QString::fromLatin1(c.chosen));
    Frame()->actExport->trigger();
    ASSERT_EQ(desktop.calls.size(), 1);
    EXPECT_EQ(desktop.calls[0],
              QStringLiteral("selectsave All (*.gif;*.png;*.jpg;*.jpeg;*.bmp;*.tif;*.tiff;*.ico;*.emf;*.wmf) "
                             "(*.gif *.png *.jpg *.jpeg *.bmp *.tif *.tiff *.ico *.emf *.wmf)||pic.png|Export|png"));
    EXPECT_EQ(ReadAll(dir.filePath(QString::fromLatin1(c.written))), png);
  }
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("a.jpg"))));

  // Cancelled: nothing written.
  desktop.calls.clear();
  desktop.chosen.clear();
  Frame()->actExport->trigger();
  EXPECT_EQ(desktop.calls.size(), 1);

  // Without a picture the command only beeps.
  TImgESFrame* none = Open(bm.NewDocNode(QStringLiteral("none"), ntDocImg));
  EXPECT_FALSE(Frame()->actExport->isEnabled());
  desktop.calls.clear();
  presenter.beeps.clear();
  qvExcBoundary::RunGuarded([&] { Frame()->actExportExecute(); });
  EXPECT_FALSE(presenter.beeps.empty());
  EXPECT_TRUE(desktop.calls.isEmpty());
  EXPECT_TRUE(none->IsEmpty());
}

TEST_F(ImgSheetTest, StoredNamesGiveOnlyTheirExtension) {
  const QByteArray png = PictureBytes(12, 8, "png");
  // Opened: the temporary picture is ours, in the private folder, with the extension.
  for (const char* name : {"../../../tmp/evil/pic.png", "C:\\pics\\pic.png", "pic.png"}) {
    SCOPED_TRACE(name);
    const TRowId n = PictureNode(QString::fromLatin1(name), png);
    TImgESFrame* s = Open(n);
    EXPECT_FALSE(s->BodyUnreadable());
    EXPECT_EQ(QFileInfo(s->FTempImgFile).absolutePath(), TCU::TempFolder());
    EXPECT_TRUE(QFileInfo(s->FTempImgFile).fileName().startsWith(QStringLiteral("tmp_zv")));
    EXPECT_TRUE(s->FTempImgFile.endsWith(QStringLiteral(".png")));
    EXPECT_EQ(s->FOrigFileName, QStringLiteral("pic.png"));
    EXPECT_FALSE(s->Modified());
    EXPECT_FALSE(s->View()->Picture().isNull());
    ASSERT_TRUE(ebm->CloseESFrame(s));
  }
  // Refused: no extension, or one that is not letters and digits only.
  for (const char* name : {"picture", "pic.", "pic.p/ng", "pic.png/..", "a.png;x", "a.p ng"}) {
    SCOPED_TRACE(name);
    const TRowId n = PictureNode(QString::fromLatin1(name), png);
    presenter.boxes.clear();
    TImgESFrame* s = Open(n);
    EXPECT_TRUE(s->BodyUnreadable());
    EXPECT_TRUE(s->FTempImgFile.isEmpty());
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_TRUE(presenter.boxes[0].text.contains(
        QStringLiteral("TImgESFrame.LoadFromDB: The Specified Image document(blob id=%1) has no extersion")
            .arg(bm.GetBodyBlobId(n))));
    EXPECT_FALSE(Frame()->actSave->isEnabled());
    ASSERT_TRUE(ebm->CloseESFrame(s));
  }
}

TEST_F(ImgSheetTest, TheTemporaryPictureGoesWithTheSheet) {
  const TRowId n = PictureNode(QStringLiteral("p.jpg"), PictureBytes(16, 16, "jpg"), 16, 16);
  TImgESFrame* s = Open(n);
  const QString temp = s->FTempImgFile;
  EXPECT_TRUE(QFileInfo::exists(temp));
  EXPECT_EQ(QFileInfo(temp).absolutePath(), TCU::TempFolder());
  // Reopened on the same node: the first copy goes at once.
  s->CloseContent();
  EXPECT_FALSE(QFileInfo::exists(temp));
  EXPECT_TRUE(s->IsEmpty());
  EXPECT_EQ(s->FOrigWidth, -1);
  s->OpenContent(&bm, n);
  const QString second = s->FTempImgFile;
  EXPECT_TRUE(QFileInfo::exists(second));
  // A replaced picture's copy goes when the sheet is closed unsaved.
  const QString other = dir.filePath(QStringLiteral("o.png"));
  WriteAll(other, PictureBytes(5, 5, "png"));
  s->_LoadFrFile(other);
  EXPECT_FALSE(QFileInfo::exists(second));
  const QString third = s->FTempImgFile;
  s->CloseContent();
  EXPECT_FALSE(QFileInfo::exists(third));
  EXPECT_TRUE(QFileInfo::exists(other));
  // Freed without closing: the destructor deletes it.
  s->OpenContent(&bm, n);
  const QString fourth = s->FTempImgFile;
  delete s->ParentSheet();
  EXPECT_FALSE(QFileInfo::exists(fourth));
}

TEST_F(ImgSheetTest, AFormatWithoutReaderShowsANoticeAndCanBeExported) {
  // An enhanced metafile's header: no reader here.
  QByteArray emf(88, '\0');
  emf[0] = 1;
  emf[40] = ' ';
  emf[41] = 'E';
  emf[42] = 'M';
  emf[43] = 'F';
  const TRowId n = PictureNode(QStringLiteral("drawing.emf"), emf, 300, 200);
  TImgESFrame* s = Open(n);
  EXPECT_FALSE(s->BodyUnreadable());
  EXPECT_TRUE(presenter.boxes.empty());
  EXPECT_TRUE(s->View()->Picture().isNull());
  EXPECT_TRUE(s->View()->Notice().contains(QStringLiteral("\"EMF\" is not supported")));
  EXPECT_FALSE(s->IsEmpty());
  EXPECT_FALSE(s->Modified());
  EXPECT_TRUE(Frame()->actExport->isEnabled());
  desktop.chosen = dir.filePath(QStringLiteral("out.emf"));
  Frame()->actExport->trigger();
  EXPECT_EQ(ReadAll(desktop.chosen), emf);
  // A damaged picture of a known type says why it cannot be shown.
  const QByteArray png = PictureBytes(40, 40, "png");
  s->CloseContent();
  s->OpenContent(&bm, PictureNode(QStringLiteral("cut.png"), png.left(60)));
  EXPECT_TRUE(s->View()->Picture().isNull());
  EXPECT_TRUE(s->View()->Notice().startsWith(QStringLiteral("The picture cannot be shown: ")));
  // So do bytes of no known type under a known type's name.
  s->CloseContent();
  s->OpenContent(&bm, PictureNode(QStringLiteral("noise.jpg"), QByteArray(64, 'x')));
  EXPECT_TRUE(s->View()->Notice().startsWith(QStringLiteral("The picture cannot be shown: ")));
  EXPECT_FALSE(s->BodyUnreadable());
}

TEST_F(ImgSheetTest, TheSheetsKeysGoToTheFrameAndTheMainWindow) {
  FakeMainForm mainForm;
  qvGenMsg::RegMsgTarget(QStringLiteral("MainForm"), &mainForm);
  const TRowId n = PictureNode(QStringLiteral("k.png"), PictureBytes(10, 10, "png"), 10, 10);
  TImgESFrame* s = Open(n);
  const QString other = dir.filePath(QStringLiteral("k2.png"));
  const QByteArray bytes = PictureBytes(11, 9, "png");
  WriteAll(other, bytes);
  s->_LoadFrFile(other);
  ASSERT_TRUE(s->Modified());
  QTest::keyClick(s->View(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !s->Modified(); }, 2000));
  EXPECT_EQ(BodyBytes(n), bytes);
  QTest::keyClick(s->View(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return mainForm.msgs.contains(tlImgESFrm::AM_GotoNextTab); }, 2000));
  // The frame takes its own keys while a sheet is active.
  QKeyEvent ctrlR(QEvent::KeyPress, Qt::Key_R, Qt::ControlModifier);
  desktop.chosen.clear();
  desktop.calls.clear();
  presenter.answers.push_back(IDYES);
  EXPECT_TRUE(Frame()->IsShortCut(&ctrlR));
  EXPECT_EQ(desktop.calls.size(), 1);
  qvGenMsg::UnregMsgTarget(QStringLiteral("MainForm"));
}

// A picture of 10,000 x 10,000 (400 MB decoded, over the decoders' own limit): it opens
// fitted from a copy the size of the screen, shows whole at its own size under "Fit
// Image" (and gives that copy up again when fitted), prints and previews from a copy
// decoded for the page, and goes into a rich-text document at the largest size the
// document takes.
TEST_F(ImgSheetTest, APictureAboveTheDecodersLimitIsShownPrintedAndInserted) {
  const QString big = dir.filePath(QStringLiteral("big.png"));
  ASSERT_TRUE(tlBigPicture::WritePng(big, 10000, 10000, [](int, int y) { return y < 5000 ? qRgb(200, 0, 0) : qRgb(0, 0, 200); },
                                     true));
  QFile f(big);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const TRowId n = PictureNode(QStringLiteral("big.png"), f.readAll());
  f.close();
  ebm->GetEditorFrame(ntDocImg);
  Frame()->SetFitMode(TFitMode::zmFitWindow);
  TImgESFrame* s = Open(n);
  TImgView* v = s->View();
  EXPECT_TRUE(v->Notice().isEmpty()) << v->Notice().toStdString();
  ASSERT_FALSE(v->Picture().isNull());
  EXPECT_EQ(s->FOrigWidth, 10000);
  EXPECT_EQ(BodyField(n, "FN_INT1").AsInt64(), 10000);
  const QSize fitted = v->Picture().size();
  EXPECT_LE(fitted.width(), 4096);
  EXPECT_EQ(fitted.width(), fitted.height());
  EXPECT_LE(v->ShownSize().height(), v->height());
  EXPECT_EQ(v->Picture().pixelColor(fitted.width() / 2, fitted.height() / 4), QColor(200, 0, 0));
  EXPECT_EQ(v->Picture().pixelColor(fitted.width() / 2, fitted.height() * 3 / 4), QColor(0, 0, 200));

  // Its own size: the whole picture, once.
  CheckFit(TFitMode::zmFitImage);
  EXPECT_TRUE(v->Notice().isEmpty());
  EXPECT_EQ(v->ShownSize(), QSize(10000, 10000));
  EXPECT_EQ(v->Picture().size(), QSize(10000, 10000));
  v->viewport()->repaint();
  CheckFit(TFitMode::zmFitWindow);
  EXPECT_EQ(v->Picture().size(), fitted);

  // Printed (and so previewed) from a copy for the page.
  EXPECT_TRUE(Frame()->actPrint->isEnabled());
  QPrinter printer(QPrinter::ScreenResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  const QString pdf = dir.filePath(QStringLiteral("big.pdf"));
  printer.setOutputFileName(pdf);
  presenter.beeps.clear();
  qvExcBoundary::RunGuarded([&] { s->PrintTo(printer); });
  EXPECT_TRUE(presenter.beeps.empty());
  EXPECT_TRUE(ReadAll(pdf).contains("/Subtype /Image"));

  // Into a rich-text document: at most what the decoders take whole, in proportion.
  QTextEdit edit;
  tlRvActions::InsertPicture(&edit, big);
  const QTextImageFormat img = QTextCursor(edit.document()).block().begin().fragment().charFormat().toImageFormat();
  const QImage inserted = edit.document()->resource(QTextDocument::ImageResource, QUrl(img.name())).value<QImage>();
  ASSERT_FALSE(inserted.isNull());
  EXPECT_LE(std::int64_t(inserted.width()) * inserted.height() * 4, tlRvActions::kMaxInsertedPictureBytes);
  EXPECT_GT(inserted.width(), 5000);
  EXPECT_EQ(inserted.width(), inserted.height());
}

// A pasted link may name a pipe like a picture: it is refused unread (reading would wait
// for a writer that never comes).
TEST(tlInsertPicture, APipeNamedLikeAPictureIsRefusedUnread) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString pipe = dir.filePath(QStringLiteral("p.png"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  QTextEdit edit;
  EXPECT_THROW(tlRvActions::InsertPicture(&edit, pipe), EVerifyException);
  EXPECT_TRUE(edit.document()->isEmpty());
}

TEST_F(ImgSheetTest, PrintsThePictureOnOnePage) {
  TImgESFrame* s = Open(PictureNode(QStringLiteral("p.png"), PictureBytes(400, 300, "png"), 400, 300));
  EXPECT_TRUE(Frame()->actPrint->isEnabled());
  EXPECT_TRUE(Frame()->actPrintPreview->isEnabled());
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  const QString pdf = dir.filePath(QStringLiteral("p.pdf"));
  printer.setOutputFileName(pdf);
  s->PrintTo(printer);
  EXPECT_TRUE(ReadAll(pdf).startsWith("%PDF"));
  // Nothing to print: a beep.
  TImgESFrame* none = Open(bm.NewDocNode(QStringLiteral("none"), ntDocImg));
  EXPECT_FALSE(Frame()->actPrint->isEnabled());
  presenter.beeps.clear();
  qvExcBoundary::RunGuarded([&] { none->PrintTo(printer); });
  EXPECT_FALSE(presenter.beeps.empty());
}

TEST_F(ImgSheetTest, AReplacingFileIsStoredUnderANameTheSheetCanOpenAgain) {
  const QByteArray jpeg = PictureBytes(24, 18, "jpg");
  const QByteArray png = PictureBytes(25, 15, "png");
  struct Case {
    const char* file;
    const QByteArray* bytes;
    const char* stored;
  };
  // Without an extension, or with one the sheet cannot open: the content's type is
  // appended; a usable name stays as it is.
  const Case cases[] = {{"photo", &jpeg, "photo.jpg"},
                        {"img.jpg_original", &jpeg, "img.jpg_original.jpg"},
                        {"shot.", &png, "shot..png"},
                        {"plain.png", &png, "plain.png"},
                        {"wrong.jpg", &png, "wrong.jpg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const TRowId n = PictureNode(QStringLiteral("old.png"), PictureBytes(30, 20, "png"), 30, 20);
    TImgESFrame* s = Open(n);
    const QString file = dir.filePath(QString::fromLatin1(c.file));
    WriteAll(file, *c.bytes);
    s->_LoadFrFile(file);
    EXPECT_TRUE(s->Modified());
    EXPECT_EQ(QFileInfo(s->FOrigFileName).fileName(), QString::fromLatin1(c.stored));
    s->SaveContent();
    EXPECT_EQ(BodyField(n, "FC_ORIGNAME").AsString(), QString::fromLatin1(c.stored));
    // Opened again: readable, shown, and exported with its bytes.
    s->CloseContent();
    presenter.boxes.clear();
    s->OpenContent(&bm, n);
    EXPECT_TRUE(presenter.boxes.empty());
    EXPECT_FALSE(s->BodyUnreadable());
    EXPECT_FALSE(s->View()->Picture().isNull());
    EXPECT_TRUE(Frame()->actReplaceWith->isEnabled());
    desktop.chosen = dir.filePath(QStringLiteral("out_") + QString::fromLatin1(c.stored));
    Frame()->actExport->trigger();
    EXPECT_EQ(ReadAll(desktop.chosen), *c.bytes);
    ASSERT_TRUE(ebm->CloseESFrame(s));
  }

  // A file whose name and content name no picture type is refused; the sheet keeps its
  // picture.
  const QByteArray old = PictureBytes(30, 20, "png");
  const TRowId n = PictureNode(QStringLiteral("old.png"), old, 30, 20);
  TImgESFrame* s = Open(n);
  const QString temp = s->FTempImgFile;
  const QString notes = dir.filePath(QStringLiteral("notes"));
  WriteAll(notes, "just some words, no picture");
  const QStringList before = QDir(TCU::TempFolder()).entryList(QDir::Files);
  EXPECT_TRUE(MessageOf([&] { s->_LoadFrFile(notes); })
                  .contains(QStringLiteral("The file is not a picture: %1").arg(notes)));
  EXPECT_EQ(QDir(TCU::TempFolder()).entryList(QDir::Files), before);
  EXPECT_FALSE(s->Modified());
  EXPECT_EQ(s->FTempImgFile, temp);
  EXPECT_EQ(ReadAll(temp), old);
  EXPECT_EQ(s->FOrigFileName, QStringLiteral("old.png"));
}

TEST_F(ImgSheetTest, AStoredSizeThatIsNotThePicturesIsNotBelieved) {
  struct Case {
    QSize picture;
    QSize stored;
  };
  // Each would make the following side thousands of times the view's under one mode.
  const Case cases[] = {{{2000, 1}, {1, 10000}}, {{1, 2000}, {10000, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(qPrintable(QStringLiteral("%1x%2").arg(c.picture.width()).arg(c.picture.height())));
    const TRowId n = PictureNode(QStringLiteral("odd.png"), PictureBytes(c.picture.width(), c.picture.height(), "png"),
                                 c.stored.width(), c.stored.height());
    ebm->GetEditorFrame(ntDocImg);
    Frame()->SetFitMode(TFitMode::zmFitImage);
    TImgESFrame* s = Open(n);
    EXPECT_EQ(QSize(s->FOrigWidth, s->FOrigHeight), c.picture);
    for (TFitMode mode : {TFitMode::zmFitWindow, TFitMode::zmFitImage, TFitMode::zmFitWidth, TFitMode::zmFitHeight}) {
      SCOPED_TRACE(qPrintable(qvTypes::EnumName(mode)));
      CheckFit(mode);
      const QSize shown = s->View()->ShownSize();
      const QSize view = s->View()->size();
      EXPECT_LE(shown.width(), std::max(view.width(), c.picture.width()));
      EXPECT_LE(shown.height(), std::max(view.height(), c.picture.height()));
    }
    EXPECT_FALSE(s->Modified());
    ASSERT_TRUE(ebm->CloseESFrame(s));
  }
}

TEST_F(ImgSheetTest, ASizeThatCannotBeStoredLeavesThePictureShown) {
  const QByteArray png = PictureBytes(50, 20, "png");
  const TRowId n = PictureNode(QStringLiteral("p.png"), png);
  bm.Docbase()->Execute2(QStringLiteral(
      "create trigger NoSizeWrite before update on TB_BLOB begin select raise(abort, 'disk full'); end"));
  TImgESFrame* s = Open(n);
  EXPECT_TRUE(presenter.boxes.empty());
  EXPECT_FALSE(s->BodyUnreadable());
  EXPECT_FALSE(s->GetReadOnly());
  EXPECT_FALSE(s->View()->Picture().isNull());
  EXPECT_EQ(QSize(s->FOrigWidth, s->FOrigHeight), QSize(50, 20));
  EXPECT_FALSE(s->Modified());
  EXPECT_TRUE(Frame()->actExport->isEnabled());
  EXPECT_TRUE(BodyField(n, "FN_INT1").IsNullOrEmpty());
  QFile log(logger().LogFileName());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString logText = QString::fromUtf8(log.readAll());
  EXPECT_TRUE(logText.contains(QStringLiteral("disk full"))) << logText.right(2000).toStdString();
}

TEST_F(ImgSheetTest, AFailedCopyKeepsTheShownPicture) {
  const QByteArray png = PictureBytes(30, 20, "png");
  const TRowId n = PictureNode(QStringLiteral("old.png"), png, 30, 20);
  TImgESFrame* s = Open(n);
  const QString temp = s->FTempImgFile;
  // A file that opens but whose first read fails (even for root).
  const QString broken = dir.filePath(QStringLiteral("broken.png"));
  ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), broken));
  const QStringList before = QDir(TCU::TempFolder()).entryList(QDir::Files);
  EXPECT_FALSE(MessageOf([&] { s->_LoadFrFile(broken); }).isEmpty());
  EXPECT_EQ(QDir(TCU::TempFolder()).entryList(QDir::Files), before);
  EXPECT_EQ(s->FTempImgFile, temp);
  EXPECT_EQ(ReadAll(temp), png);
  EXPECT_FALSE(s->Modified());
  EXPECT_EQ(s->FOrigFileName, QStringLiteral("old.png"));
  EXPECT_FALSE(s->View()->Picture().isNull());
  desktop.chosen = dir.filePath(QStringLiteral("out.png"));
  Frame()->actExport->trigger();
  EXPECT_EQ(ReadAll(desktop.chosen), png);
}

}  // namespace
