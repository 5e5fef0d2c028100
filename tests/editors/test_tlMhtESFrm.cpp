// The web-archive sheet and its frame, offscreen on a notebase from the template, with a
// fake view that records what the sheet asks and "converts" a page into the bytes
// "MHT of <url>": bodies loaded and saved, a followed link and a replaced file, a failed
// conversion, a node without body, the body's temporary file, the keys and the context
// menu. One test runs the program's own view on a page with a script.
#include "EditorsTestUtil.h"
#include "LocalHttpServer.h"
#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "TestUtil.h"
#include "WebEngineTestUtil.h"
#include "base/qvAppDir.h"
#include "base/qvMls.h"
#include "bus/qvGenMsg.h"
#include "stores/qvBlobRW.h"
#include "system/qvCommUtils.h"
#include "tlEdtrBM.h"
#include "tlMhtESFrm.h"
#include "tlMhtEdtrFrm.h"
#include "tlUtilBM.h"
#include "ui/qvHtmlView.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {

using tlMhtESFrm::UrlNamesFile;

QByteArray ReadAll(const QString& AFile) {
  QFile f(AFile);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& AFile, const QByteArray& ABytes) {
  QFile f(AFile);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(ABytes);
}

// A view without a browser: a navigation completes at once unless holdLoading; a
// conversion writes "MHT of <url>" or fails when failConvert.
class FakeHtmlView final : public QWidget, public IHtmlView {
 public:
  explicit FakeHtmlView(QWidget* AParent) : QWidget(AParent) { setFocusPolicy(Qt::StrongFocus); }
  QWidget* Widget() override { return this; }
  void Navigate(const QString& AUrl) override {
    const QString url = QFileInfo(AUrl).isAbsolute() ? QUrl::fromLocalFile(AUrl).toString() : AUrl;
    Show(url, QFileInfo(AUrl).completeBaseName());
  }
  /// A link followed inside the page.
  void Show(const QString& AUrl, const QString& ATitle) {
    if (!location.isEmpty() && location != tlMhtESFrm::kBlankUrl) history << location;
    location = AUrl;
    title = ATitle;
    loaded = !holdLoading;
    if (loaded && Events.NavigateComplete) Events.NavigateComplete(AUrl);
  }
  void Clear() override {
    location = tlMhtESFrm::kBlankUrl;
    title.clear();
    loaded = true;
    if (Events.NavigateComplete) Events.NavigateComplete(location);
  }
  QString LocationURL() const override { return location; }
  QString Title() const override { return title; }
  bool DocumentLoaded() const override { return loaded; }
  QString SelectedText() const override { return selected; }
  bool CanGoBack() const override { return !history.isEmpty(); }
  bool CanGoForward() const override { return false; }
  void GoBack() override {
    if (!history.isEmpty()) Show(history.takeLast(), QString());
  }
  void GoForward() override {}
  void ShowFind() override { ++finds; }
  bool PrintTo(QPrinter&) override { return true; }
  void SaveAs(const QString& AFile) override { savedAs << AFile; }
  void CreateMhtFile(const QString& AUrl, const QString& AMhtFile) override {
    conversions << AUrl;
    // What happens while the program's view waits for its conversion (clicks, posted
    // messages): run once, and what it raises stays inside the wait, as in an event loop.
    if (duringConvert) {
      const std::function<void()> run = std::move(duringConvert);
      duringConvert = nullptr;
      try {
        run();
      } catch (...) {
        ++refusedDuringConvert;
      }
    }
    if (failConvert) throw ECreateMhtException(QStringLiteral("The web page could not be loaded: ") + AUrl);
    QFile f(AMhtFile);
    if (!f.open(QIODevice::WriteOnly)) throw ECreateMhtException(AMhtFile);
    f.write("MHT of " + AUrl.toUtf8());
  }

  QString location;
  QString title;
  QString selected;
  QStringList history;
  QStringList conversions;
  QStringList savedAs;
  bool loaded = true;
  bool holdLoading = false;
  bool failConvert = false;
  int finds = 0;
  std::function<void()> duringConvert;
  int refusedDuringConvert = 0;

 protected:
  void keyPressEvent(QKeyEvent* AKey) override {
    if (Events.KeyDown && Events.KeyDown(AKey)) return;
    QWidget::keyPressEvent(AKey);
  }
};

// A message target that records what reaches it.
class FakeTarget : public QObject, public IMsgReceiver {
 public:
  void WndProc(TMessage& AMsg) override { msgs << AMsg.Msg; }
  QList<std::uint32_t> msgs;
};

TEST(tlMhtESFrm, UrlNamesFile) {
  const QString file = QStringLiteral("/tmp/zv/tmp_zv12.mht");
  EXPECT_TRUE(UrlNamesFile(file, file));
  EXPECT_TRUE(UrlNamesFile(QStringLiteral("/TMP/ZV/TMP_ZV12.MHT"), file));
  EXPECT_TRUE(UrlNamesFile(QStringLiteral("file:///tmp/zv/tmp_zv12.mht"), file));
  EXPECT_TRUE(UrlNamesFile(QStringLiteral("file:///tmp/zv/tmp_zv12.mht#part2"), file));
  EXPECT_FALSE(UrlNamesFile(QStringLiteral("file:///tmp/zv/tmp_zv13.mht"), file));
  EXPECT_FALSE(UrlNamesFile(QStringLiteral("https://example.org/tmp/zv/tmp_zv12.mht"), file));
  EXPECT_FALSE(UrlNamesFile(tlMhtESFrm::kBlankUrl, file));
  EXPECT_FALSE(UrlNamesFile(QString(), QString()));
}

class MhtSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bm.OpenNew(qvAppDir::ProgramFolder() + QStringLiteral("/Main.znb"));
    gsvc.SetMainDB(bm.Docbase());
    savedClasses = TEditorBM::FrameClasses();
    savedMaker = TMhtESFrame::ViewMaker();
    TMhtESFrame::ViewMaker() = [this](QWidget* AParent) -> IHtmlView* {
      auto* v = new FakeHtmlView(AParent);
      lastView = v;
      return v;
    };
    TMhtEditorFrame::RegisterFrame();
    TEditorBM::InitEditorBM(true);
    ebm = EditorBM();
    site.window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&site.window));
  }
  void TearDown() override {
    TEditorBM::InitEditorBM(false);
    TEditorBM::FrameClasses() = savedClasses;
    TMhtESFrame::ViewMaker() = savedMaker;
    gsvc.SetMainDB(nullptr);
  }

  TRowId MhtNode(const QString& AName, const QByteArray& ABytes) {
    const QString file = dir.filePath(QStringLiteral("src.bin"));
    WriteAll(file, ABytes);
    const TRowId n = bm.NewDocNode(AName, ntDocMht);
    bm.NewBlobFrFile(QString(), n, QStringLiteral("FN_NODEDATA"), 0, file,
                     [&](TBlobOptField& AOpt, const QString&) { AOpt.FC_ORIGNAME = AName; });
    return n;
  }
  TMhtESFrame* Open(TRowId ANodeId) {
    auto* sheet = dynamic_cast<TMhtESFrame*>(ebm->NewESFrame(ntDocMht));
    EXPECT_NE(sheet, nullptr);
    sheet->OpenContent(&bm, ANodeId);
    sheet->SetReadOnly(false);
    ebm->SetActiveESFrame(sheet);
    QCoreApplication::processEvents();
    return sheet;
  }
  static FakeHtmlView* ViewOf(TMhtESFrame* ASheet) { return dynamic_cast<FakeHtmlView*>(ASheet->View()); }
  TMhtEditorFrame* Frame() { return dynamic_cast<TMhtEditorFrame*>(ebm->FMhtEditorFrame.data()); }
  TVariant BodyName(TRowId ANodeId) {
    return bm.Docbase()->QueryValue(QStringLiteral("select FC_ORIGNAME from TB_BLOB where FN_BLOBID=?"), {}, true,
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

  QTemporaryDir dir;
  FakeEditorSite site;
  TTestDocbaseBM bm;
  TEditorBM* ebm = nullptr;
  RecordingPresenter presenter;
  RecordingDesktop desktop;
  std::array<TEditorBM::TFrameClass, epCount> savedClasses;
  TMhtESFrame::TViewMaker savedMaker;
  FakeHtmlView* lastView = nullptr;
};

TEST_F(MhtSheetTest, ABodyIsShownAndAFollowedLinkIsSavedConvertedUnderItsTitle) {
  const QByteArray body = "MIME-Version: 1.0\r\nContent-Type: text/html\r\n\r\n<html>stored</html>";
  const TRowId n = MhtNode(QStringLiteral("page.mht"), body);
  TMhtESFrame* s = Open(n);
  FakeHtmlView* v = ViewOf(s);
  // The body, deciphered, in a temporary ".mht" that the view shows.
  const QString temp = s->FBlobTempFile;
  ASSERT_FALSE(temp.isEmpty());
  EXPECT_EQ(QFileInfo(temp).suffix(), QStringLiteral("mht"));
  EXPECT_EQ(ReadAll(temp), body);
  EXPECT_EQ(v->location, QUrl::fromLocalFile(temp).toString());
  EXPECT_EQ(s->FLastSaveUrl, v->location);
  EXPECT_FALSE(s->Modified());
  EXPECT_FALSE(s->IsEmpty());
  EXPECT_FALSE(Frame()->actSave->isEnabled());
  // A place inside the page is still the body.
  v->Show(v->location + QStringLiteral("#part2"), QStringLiteral("page"));
  EXPECT_TRUE(QFileInfo::exists(temp));

  // A link followed: modified, and the body's deciphered copy goes at once.
  v->Show(QStringLiteral("https://example.org/a.html"), QStringLiteral("A Page"));
  EXPECT_TRUE(s->Modified());
  EXPECT_FALSE(QFileInfo::exists(temp));
  EXPECT_TRUE(s->FBlobTempFile.isEmpty());
  Frame()->UpdateActions();
  ASSERT_TRUE(Frame()->actSave->isEnabled());
  Frame()->actSave->trigger();
  EXPECT_TRUE(presenter.boxes.empty());
  EXPECT_EQ(v->conversions, QStringList{QStringLiteral("https://example.org/a.html")});
  EXPECT_EQ(BodyBytes(n), QByteArray("MHT of https://example.org/a.html"));
  EXPECT_EQ(BodyName(n).AsString(), QStringLiteral("A Page"));
  EXPECT_FALSE(s->Modified());
  EXPECT_EQ(s->FLastSaveUrl, QStringLiteral("https://example.org/a.html"));
}

TEST_F(MhtSheetTest, ReplacingByAnArchiveStoresItUnchangedUnderItsName) {
  const TRowId n = MhtNode(QStringLiteral("old.mht"), "old body");
  TMhtESFrame* s = Open(n);
  const QString temp = s->FBlobTempFile;
  const QString mht = dir.filePath(QStringLiteral("Saved Page.MHT"));
  WriteAll(mht, "an archive from disk");
  desktop.chosen = mht;
  presenter.answers.push_back(IDYES);  // replace the shown document
  Frame()->actReplaceWith->trigger();
  EXPECT_TRUE(s->Modified());
  EXPECT_FALSE(QFileInfo::exists(temp));
  Frame()->actSave->trigger();
  EXPECT_TRUE(ViewOf(s)->conversions.isEmpty());
  EXPECT_EQ(BodyBytes(n), QByteArray("an archive from disk"));
  EXPECT_EQ(BodyName(n).AsString(), QStringLiteral("Saved Page.MHT"));
  EXPECT_FALSE(s->Modified());
  EXPECT_EQ(ReadAll(mht), QByteArray("an archive from disk"));  // the file itself is left as it was

  // Any other page file is converted, and named by its title.
  const QString htm = dir.filePath(QStringLiteral("plain.htm"));
  WriteAll(htm, "<html><title>plain</title></html>");
  s->_LoadFrFile(htm);
  s->SaveContent();
  EXPECT_EQ(BodyBytes(n), "MHT of " + QUrl::fromLocalFile(htm).toString().toUtf8());
  EXPECT_EQ(BodyName(n).AsString(), QStringLiteral("plain"));
  // A file that is not there is refused.
  EXPECT_TRUE(MessageOf([&] { s->_LoadFrFile(dir.filePath(QStringLiteral("none.mht"))); })
                  .contains(QStringLiteral("._LoadFrFile: aFile must exists")));
}

TEST_F(MhtSheetTest, AFailedConversionLeavesTheSheetModifiedAndTheBodyAsItWas) {
  const TRowId n = MhtNode(QStringLiteral("keep.mht"), "kept body");
  TMhtESFrame* s = Open(n);
  FakeHtmlView* v = ViewOf(s);
  v->Show(QStringLiteral("https://example.org/gone.html"), QStringLiteral("Gone"));
  v->failConvert = true;
  Frame()->actSave->trigger();
  ASSERT_EQ(presenter.boxes.size(), 1u);
  EXPECT_EQ(presenter.boxes[0].caption, qvMls::UIText(STR_MHT_SaveFailed));
  EXPECT_TRUE(presenter.boxes[0].text.contains(QStringLiteral("https://example.org/gone.html")));
  EXPECT_EQ(BodyBytes(n), QByteArray("kept body"));
  // Still modified: closing the tab tries again instead of dropping the page.
  EXPECT_TRUE(s->Modified());
  EXPECT_THROW(ebm->CloseESFrame(s), ECreateMhtException);
  v->failConvert = false;
  EXPECT_TRUE(ebm->CloseESFrame(s));
  EXPECT_EQ(BodyBytes(n), QByteArray("MHT of https://example.org/gone.html"));
}

// While a page is converted the sheet is busy: the tree reusing its tab for another node
// and a posted close of its tab are refused, and the save stores the page it started
// with, under the node and the title it started with.
TEST_F(MhtSheetTest, WhileConvertingTheSheetKeepsItsNodeAndIsNotClosed) {
  const TRowId n = MhtNode(QStringLiteral("n.mht"), "body of n");
  const TRowId other = MhtNode(QStringLiteral("other.mht"), "body of other");
  TMhtESFrame* s = Open(n);
  FakeHtmlView* v = ViewOf(s);
  v->Show(QStringLiteral("https://example.org/a.html"), QStringLiteral("A Page"));
  // The tree opens another node on the same sheet (save, close, open).
  v->duringConvert = [&] {
    v->title = QStringLiteral("Later Title");
    s->SaveContent();
    s->CloseContent();
    s->OpenContent(&bm, other);
  };
  s->SaveContent();
  EXPECT_EQ(v->refusedDuringConvert, 1);
  EXPECT_EQ(BodyBytes(other), QByteArray("body of other"));
  EXPECT_EQ(BodyBytes(n), QByteArray("MHT of https://example.org/a.html"));
  EXPECT_EQ(BodyName(n).AsString(), QStringLiteral("A Page"));
  EXPECT_EQ(s->FNodeId, n);
  EXPECT_FALSE(s->Modified());

  // A close of the tab arriving through the editor manager: refused while converting,
  // then done without a second save.
  v->Show(QStringLiteral("https://example.org/b.html"), QStringLiteral("B Page"));
  bool closedInside = true;
  v->duringConvert = [&] { closedInside = ebm->CloseESFrame(s); };
  s->SaveContent();
  EXPECT_FALSE(closedInside);
  EXPECT_EQ(v->conversions.size(), 2);
  EXPECT_EQ(BodyBytes(n), QByteArray("MHT of https://example.org/b.html"));
  EXPECT_TRUE(ebm->CloseESFrame(s));
}

// A jump to a place inside the page that the view does not report as a load leaves the
// sheet unmodified.
TEST_F(MhtSheetTest, AnAnchorInsideTheShownPageIsNoChange) {
  const TRowId n = MhtNode(QStringLiteral("anchor.mht"), "anchored");
  TMhtESFrame* s = Open(n);
  FakeHtmlView* v = ViewOf(s);
  v->location += QStringLiteral("#part2");
  EXPECT_FALSE(s->Modified());
  v->location = QStringLiteral("https://example.org/x.html#part2");
  EXPECT_TRUE(s->Modified());
}

TEST_F(MhtSheetTest, AReadOnlySheetBrowsesButNeverSaves) {
  const TRowId n = MhtNode(QStringLiteral("ro.mht"), "read-only body");
  TMhtESFrame* s = Open(n);
  s->SetReadOnly(true);
  ViewOf(s)->Show(QStringLiteral("https://example.org/elsewhere.html"), QStringLiteral("Elsewhere"));
  EXPECT_FALSE(s->Modified());
  Frame()->UpdateActions();
  EXPECT_FALSE(Frame()->actSave->isEnabled());
  EXPECT_TRUE(ebm->CloseESFrame(s));
  EXPECT_EQ(BodyBytes(n), QByteArray("read-only body"));
}

TEST_F(MhtSheetTest, APageStillLoadingIsNotSaved) {
  const TRowId n = MhtNode(QStringLiteral("l.mht"), "body");
  TMhtESFrame* s = Open(n);
  FakeHtmlView* v = ViewOf(s);
  v->holdLoading = true;
  v->Show(QStringLiteral("https://example.org/slow.html"), QStringLiteral("Slow"));
  Frame()->UpdateActions();
  EXPECT_FALSE(Frame()->actSave->isEnabled());
  EXPECT_FALSE(Frame()->actExport->isEnabled());
  EXPECT_TRUE(MessageOf([&] { s->SaveContent(); }).endsWith(QStringLiteral("the document is being loaded...")));
  EXPECT_TRUE(v->conversions.isEmpty());
  EXPECT_EQ(BodyBytes(n), QByteArray("body"));
}

TEST_F(MhtSheetTest, ANodeWithoutBodyShowsEmptyAndIsNotModified) {
  const TRowId n = bm.NewDocNode(QStringLiteral("empty"), ntDocMht);
  TMhtESFrame* s = Open(n);
  FakeHtmlView* v = ViewOf(s);
  EXPECT_TRUE(s->IsEmpty());
  EXPECT_FALSE(s->Modified());
  EXPECT_TRUE(s->FBlobTempFile.isEmpty());
  EXPECT_EQ(v->location, tlMhtESFrm::kBlankUrl);
  Frame()->UpdateActions();
  EXPECT_FALSE(Frame()->actSave->isEnabled());
  EXPECT_FALSE(Frame()->actPrint->isEnabled());
  // Once the view shows a page, it is saved as the node's first body.
  v->Show(QStringLiteral("https://example.org/new.html"), QStringLiteral("New"));
  EXPECT_TRUE(s->Modified());
  s->SaveContent();
  EXPECT_NE(bm.GetBodyBlobId(n), 0);
  EXPECT_EQ(BodyName(n).AsString(), QStringLiteral("New"));
  EXPECT_FALSE(s->Modified());
}

TEST_F(MhtSheetTest, TheBodysTemporaryFileGoesWhenTheSheetClosesOrIsFreed) {
  const TRowId n = MhtNode(QStringLiteral("t.mht"), "temporary");
  TMhtESFrame* s = Open(n);
  QString temp = s->FBlobTempFile;
  ASSERT_TRUE(QFileInfo::exists(temp));
  s->CloseContent();
  EXPECT_FALSE(QFileInfo::exists(temp));
  EXPECT_EQ(s->FLastSaveUrl, tlMhtESFrm::kBlankUrl);
  EXPECT_TRUE(s->IsEmpty());
  // The same sheet bound again (tab reuse), then freed with its tab.
  s->OpenContent(&bm, n);
  temp = s->FBlobTempFile;
  ASSERT_TRUE(QFileInfo::exists(temp));
  EXPECT_FALSE(s->Modified());
  EXPECT_TRUE(ebm->CloseESFrame(s));
  EXPECT_FALSE(QFileInfo::exists(temp));
}

TEST_F(MhtSheetTest, TheViewsKeysGoToTheFrameAndTheMainWindow) {
  FakeTarget mainForm;
  qvGenMsg::RegMsgTarget(QStringLiteral("MainForm"), &mainForm);
  const TRowId n = MhtNode(QStringLiteral("k.mht"), "keys");
  TMhtESFrame* s = Open(n);
  ViewOf(s)->Show(QStringLiteral("https://example.org/k.html"), QStringLiteral("K"));
  ASSERT_TRUE(s->Modified());
  QTest::keyClick(s->View()->Widget(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !s->Modified(); }, 2000));
  EXPECT_EQ(BodyBytes(n), QByteArray("MHT of https://example.org/k.html"));
  QTest::keyClick(s->View()->Widget(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return mainForm.msgs.contains(tlMhtESFrm::AM_GotoNextTab); }, 2000));
  // Other keys are the view's.
  QKeyEvent plain(QEvent::KeyPress, Qt::Key_S, Qt::NoModifier);
  EXPECT_FALSE(s->HandleViewKey(&plain));
  // The frame takes its own keys while a sheet is active.
  QKeyEvent ctrlR(QEvent::KeyPress, Qt::Key_R, Qt::ControlModifier);
  desktop.chosen.clear();
  desktop.calls.clear();
  EXPECT_TRUE(Frame()->IsShortCut(&ctrlR));
  qvGenMsg::UnregMsgTarget(QStringLiteral("MainForm"));
}

TEST_F(MhtSheetTest, TheContextMenuAndTheCommandsWorkOnTheSelectedText) {
  FakeTarget tree;
  qvGenMsg::RegMsgTarget(QStringLiteral("KenTreeFrame"), &tree);
  const QString htm = dir.filePath(QStringLiteral("sel.mht"));
  WriteAll(htm, "12345");
  const TRowId n = bm.NewDocNode(QStringLiteral("sel"), ntDocMht);
  TMhtESFrame* s = Open(n);
  FakeHtmlView* v = ViewOf(s);
  s->_LoadFrFile(htm);
  // Without a selection the items that need one are disabled.
  std::unique_ptr<QMenu> menu(Frame()->BuildContextMenu());
  EXPECT_FALSE(menu->findChild<QAction*>(QStringLiteral("tbiSrchInDisk"))->isEnabled());
  EXPECT_FALSE(menu->findChild<QMenu*>(QStringLiteral("tbsmAddTagTo"))->menuAction()->isEnabled());
  EXPECT_TRUE(Frame()->FSelText.isEmpty());
  menu.reset();
  v->selected = QStringLiteral("  some words \n");
  menu.reset(Frame()->BuildContextMenu());
  EXPECT_EQ(Frame()->FSelText, QStringLiteral("some words"));
  QStringList names;
  for (QAction* a : menu->actions()) names << (a->menu() ? a->menu()->objectName() : a->objectName());
  EXPECT_TRUE(menu->findChild<QAction*>(QStringLiteral("tbiSrchInDisk"))->isEnabled());
  // A label needs the utility module, which this test does not start.
  EXPECT_EQ(menu->findChild<QMenu*>(QStringLiteral("tbsmAddTagTo"))->menuAction()->isEnabled(),
            TUtilBM::Instance() != nullptr);
  EXPECT_EQ(names, (QStringList{QStringLiteral("tbiSrchInDisk"), QStringLiteral("smiSrchInInet"),
                                QStringLiteral("tbsmAddTagTo"), QString(), QStringLiteral("actShowPropDlg")}));
  // A new selection enables copying; copy-as puts the text into the item's field.
  EXPECT_FALSE(Frame()->actCopy->isEnabled());
  v->Events.Changed();
  EXPECT_TRUE(Frame()->actCopy->isEnabled());
  QAction* digest = nullptr;
  for (QAction* a : Frame()->smiCopyX->actions())
    if (a->text() == QStringLiteral("Digest")) digest = a;
  ASSERT_NE(digest, nullptr);
  digest->trigger();
  EXPECT_TRUE(QTest::qWaitFor([&] { return tree.msgs.contains(AM_ExtTextTo); }, 2000));
  // Find and properties.
  Frame()->actFind->trigger();
  EXPECT_EQ(v->finds, 1);
  std::unique_ptr<QDialog> dlg(Frame()->NewPropDlg());
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg->findChild<QLabel*>(QStringLiteral("lblTitle"))->text(), QStringLiteral("sel"));
  EXPECT_EQ(dlg->findChild<QLabel*>(QStringLiteral("lblAddress"))->text(), QUrl::fromLocalFile(htm).toString());
  EXPECT_EQ(dlg->findChild<QLabel*>(QStringLiteral("lblSize"))->text(), TCU::GetSizeDesc(5));
  // Export: the view's own save to the chosen name.
  desktop.chosen = dir.filePath(QStringLiteral("out.mht"));
  Frame()->actExport->trigger();
  EXPECT_EQ(v->savedAs, QStringList{desktop.chosen});
  qvGenMsg::UnregMsgTarget(QStringLiteral("KenTreeFrame"));
}

// The program's own view, offscreen: a page's script does not run, a local page loads
// nothing remote, and the view's save writes a web archive.
TEST(tlMhtESFrmView, TheProgramsViewRunsNoScriptAndSavesAnArchive) {
  QTemporaryDir dir;
  const QString page = dir.filePath(QStringLiteral("script.htm"));
  WriteAll(page,
           "<html><head><title>Before</title></head><body><p>text</p>"
           "<script>document.title='After'</script><img src=\"http://192.0.2.1/x.png\"></body></html>");
  QWidget host;
  host.resize(400, 300);
  auto* view = new THtmlWebView(&host);
  view->resize(400, 300);
  host.show();
  QStringList completed, failed;
  view->Events.NavigateComplete = [&](const QString& AUrl) { completed << AUrl; };
  view->Events.NavigateError = [&](const QString& AUrl, int) { failed << AUrl; };
  view->Navigate(page);
  EXPECT_FALSE(view->DocumentLoaded());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !completed.isEmpty(); }, 30000));
  EXPECT_TRUE(view->DocumentLoaded());
  EXPECT_EQ(view->LocationURL(), QUrl::fromLocalFile(page).toString());
  QTest::qWait(200);
  EXPECT_EQ(view->Title(), QStringLiteral("Before"));
  const QString out = dir.filePath(QStringLiteral("saved.mht"));
  view->SaveAs(out);
  const QByteArray mht = ReadAll(out);
  EXPECT_TRUE(mht.contains("MIME-Version")) << mht.left(200).toStdString();
  EXPECT_TRUE(mht.contains("text"));
  view->Clear();
  EXPECT_TRUE(QTest::qWaitFor([&] { return view->LocationURL() == tlMhtESFrm::kBlankUrl; }, 10000));

  // A file the engine would download is refused, not saved anywhere.
  const QString bin = dir.filePath(QStringLiteral("data.bin"));
  WriteAll(bin, QByteArray(4096, '\x01'));
  QList<QWebEngineDownloadRequest::DownloadState> states;
  QObject::connect(view->Browser()->page()->profile(), &QWebEngineProfile::downloadRequested, &host,
                   [&](QWebEngineDownloadRequest* ARequest) { states << ARequest->state(); });
  view->Navigate(bin);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !states.isEmpty(); }, 30000));
  EXPECT_EQ(states[0], QWebEngineDownloadRequest::DownloadCancelled);
  delete view;
}

// The view's save takes only its own download: another download the profile reports in
// the meantime (refused by the view) is not taken for the save.
TEST(tlMhtESFrmView, TheSaveIgnoresOtherDownloadsAndEndsWhenTheViewGoes) {
  QTemporaryDir dir;
  const QString page = dir.filePath(QStringLiteral("p.htm"));
  WriteAll(page, "<html><head><title>P</title></head><body><p>text</p></body></html>");
  const QString bin = dir.filePath(QStringLiteral("data.bin"));
  WriteAll(bin, QByteArray(4096, '\x01'));
  QWidget host;
  host.resize(400, 300);
  auto* view = new THtmlWebView(&host);
  view->resize(400, 300);
  host.show();
  QWebEngineProfile* profile = view->Browser()->page()->profile();
  QPointer<QWebEngineDownloadRequest> other;
  QObject::connect(profile, &QWebEngineProfile::downloadRequested, &host, [&](QWebEngineDownloadRequest* ARequest) {
    if (!ARequest->isSavePageDownload()) other = ARequest;
  });
  view->Navigate(bin);
  ASSERT_TRUE(QTest::qWaitFor([&] { return other && other->isFinished(); }, 30000));
  QStringList completed;
  view->Events.NavigateComplete = [&](const QString& AUrl) { completed << AUrl; };
  view->Navigate(page);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !completed.isEmpty(); }, 30000));

  // The cancelled download reported again while the save runs.
  QTimer::singleShot(0, &host, [&] {
    if (other) emit profile->downloadRequested(other);
  });
  const QString out = dir.filePath(QStringLiteral("saved.mht"));
  view->SaveAs(out);
  EXPECT_TRUE(ReadAll(out).contains("MIME-Version"));

  // The view freed while it saves: the save ends at once, failed, and touches nothing freed.
  QTimer::singleShot(0, &host, [&] { delete view; });
  EXPECT_THROW(view->SaveAs(dir.filePath(QStringLiteral("gone.mht"))), ECreateMhtException);
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("gone.mht"))));
}

// An archive the engine cannot read shows as an empty page; the engine's report of it
// puts a notice above the view, which stays until another document is shown, and the
// sheet does not count as changed.
TEST_F(MhtSheetTest, AnArchiveTheEngineCannotReadSaysSoUntilAnotherPageIsShown) {
  const TRowId n = MhtNode(QStringLiteral("bad.mht"), "no archive at all");
  TMhtESFrame* s = Open(n);
  FakeHtmlView* v = ViewOf(s);
  const QString body = v->location;
  // Another console error says nothing of the archive.
  v->Events.ScriptError(QStringLiteral("3"), body, QStringLiteral("Uncaught ReferenceError: x is not defined"));
  EXPECT_FALSE(s->lblUnreadable->isVisibleTo(s));
  v->Events.ScriptError(QStringLiteral("0"), QString(), QStringLiteral("Malformed multipart archive: ") + body);
  EXPECT_TRUE(s->lblUnreadable->isVisibleTo(s));
  EXPECT_EQ(s->lblUnreadable->text(), QStringLiteral("This web archive cannot be read: Malformed multipart archive"));
  EXPECT_FALSE(s->Modified());
  v->Show(body + QStringLiteral("#top"), QString());  // the same document
  EXPECT_TRUE(s->lblUnreadable->isVisibleTo(s));
  v->Show(QStringLiteral("https://example.org/other.html"), QStringLiteral("Other"));
  EXPECT_FALSE(s->lblUnreadable->isVisibleTo(s));
  // Loaded again from the node: reported again, and gone once the sheet closes.
  s->OpenContent(&bm, n);
  EXPECT_FALSE(s->lblUnreadable->isVisibleTo(s));
  v->Events.ScriptError(QStringLiteral("0"), QString(), QStringLiteral("Malformed multipart archive: ") + v->location);
  EXPECT_TRUE(s->lblUnreadable->isVisibleTo(s));
  s->CloseContent();
  EXPECT_FALSE(s->lblUnreadable->isVisibleTo(s));
  EXPECT_TRUE(presenter.boxes.empty());
}

// The same with the program's own view: the engine's report reaches the notice.
TEST_F(MhtSheetTest, TheProgramsViewReportsAnArchiveItCannotRead) {
  if (!webEngineWorks()) GTEST_SKIP() << "Qt WebEngine cannot start here";
  TMhtESFrame::ViewMaker() = savedMaker;
  TMhtESFrame* s = Open(MhtNode(QStringLiteral("bad.mht"), "MIME-Version: 1.0\r\nContent-Type: multipart/related; "
                                                           "boundary=\"b\"\r\n\r\n--b\r\nbroken"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return s->lblUnreadable->isVisibleTo(s); }, 30000));
  EXPECT_TRUE(s->lblUnreadable->text().startsWith(QStringLiteral("This web archive cannot be read: ")));
  EXPECT_FALSE(s->Modified());
}

// Where the browser engine cannot start (an injected failure), the sheet opens all the
// same: its view says why, the body stays as stored, and the sheet closes without a save.
TEST_F(MhtSheetTest, WhereTheEngineCannotStartTheSheetSaysWhyAndTheBodyStays) {
  qvHtml::SetWebEngineCheck([] { return QStringLiteral("injected failure"); });
  TMhtESFrame::ViewMaker() = savedMaker;
  const TRowId n = MhtNode(QStringLiteral("page.mht"), "MIME-Version: 1.0\r\nContent-Type: text/html\r\n\r\n<p>x</p>");
  TMhtESFrame* s = Open(n);
  auto* view = dynamic_cast<TNoWebView*>(s->View());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->text(), QStringLiteral("The page cannot be shown: injected failure"));
  EXPECT_FALSE(s->Modified());
  EXPECT_FALSE(s->IsEmpty());
  EXPECT_TRUE(s->findChildren<QWebEngineView*>().isEmpty());
  Frame()->UpdateActions();
  EXPECT_FALSE(Frame()->actSave->isEnabled());
  EXPECT_TRUE(ebm->CloseESFrame(s));
  EXPECT_EQ(BodyBytes(n), QByteArray("MIME-Version: 1.0\r\nContent-Type: text/html\r\n\r\n<p>x</p>"));
  EXPECT_TRUE(presenter.boxes.empty());
  qvHtml::SetWebEngineCheck(nullptr);
}

// Without the engine's sandbox (as here, and as root) the program's view shows local
// pages only: a remote address is never asked for.
TEST(tlMhtESFrmView, WithoutTheSandboxTheViewAsksNothingRemote) {
  if (!webEngineWorks()) GTEST_SKIP() << "Qt WebEngine cannot start here";
  ASSERT_TRUE(qvHtml::WebSandboxOff());
  LocalHttpServer server([](const QByteArray&) {
    return LocalHttpServer::TReply{200, "<html><head><title>Remote</title></head><body>r</body></html>"};
  });
  QWidget host;
  host.resize(400, 300);
  auto* view = new THtmlWebView(&host);
  view->resize(400, 300);
  host.show();
  bool ended = false;
  view->Events.NavigateComplete = [&](const QString&) { ended = true; };
  view->Events.NavigateError = [&](const QString&, int) { ended = true; };
  view->Navigate(server.Url(QStringLiteral("/page.htm")));
  EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, 30000));
  QTest::qWait(200);
  EXPECT_TRUE(server.Requests().isEmpty());
  EXPECT_NE(view->Title(), QStringLiteral("Remote"));
  delete view;
}

}  // namespace
