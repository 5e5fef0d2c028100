// The file preview frame offscreen on a notebase from the template: the hexadecimal view,
// the facts of a folder, the text previewer and its extension list, the re-preview that
// keeps the file, the wrapper page of a picture and the popup's simulated shortcuts.
#include "tlPrvwFrm.h"

#include "RecordingPresenter.h"
#include "TemplateMainDB.h"
#include "TestUtil.h"
#include "WebEngineTestUtil.h"
#include "base/qvAppDir.h"
#include "bus/qvGenMsg.h"
#include "system/qvSmpSglt.h"
#include "tlPrvwDump.h"
#include "ui/qvDynProps.h"
#include "ui/qvHtmlView.h"
#include "ui/qvSendInputHelper.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QCheckBox>
#include <QMenu>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <QToolBar>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace {

/// A host that counts AM_NeedPreview and, like the real hosts, opens its path again.
class FakeHost : public QWidget, public IMsgReceiver {
 public:
  QV_BEGIN_MSG_MAP(IMsgReceiver)
  QV_MSG(AM_NeedPreview, ProcAM_NeedPreview)
  QV_END_MSG_MAP()
  void ProcAM_NeedPreview(TMessage&) {
    ++asked;
    if (frame) frame->Open(path);
  }
  int asked = 0;
  TPreviewFrame* frame = nullptr;
  QString path;
};

class PreviewFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = OpenTemplateMainDB(qvAppDir::ProgramFolder() + QStringLiteral("/Main.znb"));
    frame = std::make_unique<TPreviewFrame>();
    frame->resize(600, 400);
    host.frame = frame.get();
  }
  void TearDown() override {
    frame.reset();
    gsvc.SetMainDB(nullptr);
  }
  QString Write(const QString& AName, const QByteArray& ABytes) {
    const QString path = dir.filePath(AName);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ABytes);
    return path;
  }
  static QStringList Lines(const QPlainTextEdit* AEdit) {
    QStringList out;
    for (QTextBlock b = AEdit->document()->begin(); b.isValid(); b = b.next()) out << b.text();
    return out;
  }
  static void Settle() { QCoreApplication::sendPostedEvents(); }

  QTemporaryDir dir;
  std::unique_ptr<TSqlDatabase> db;
  std::unique_ptr<TPreviewFrame> frame;
  FakeHost host;
};

}  // namespace

TEST_F(PreviewFrameTest, HexViewShowsUpTo512BytesAndRefusesWhatItCannotRead) {
  frame->SetSelMode(TPreviewMode::pmBinary);
  QByteArray twenty;
  for (int i = 0; i < 20; ++i) twenty += char(i * 13 + 7);  // control, printable and high bytes
  ASSERT_TRUE(frame->Open(Write(QStringLiteral("twenty.bin"), twenty)));
  EXPECT_EQ(frame->GetCurMode(), 2);
  // Upper-case digits; every line ends with CR LF, so the boxes end with an empty line.
  const QString hexText = QStringLiteral("0000h  07 14 21 2E 3B 48 55 62   6F 7C 89 96 A3 B0 BD CA \r\n"
                                         "0010h  D7 E4 F1 FE \r\n");
  const QString charText = QStringLiteral("..!.;HUb  o|......\r\n....\r\n");
  EXPECT_EQ(Lines(frame->mmPreview), hexText.split(QStringLiteral("\r\n")));
  EXPECT_EQ(Lines(frame->mmPreview2), charText.split(QStringLiteral("\r\n")));
  // What the user copies out of the boxes is the dump text itself, CR LF included.
  for (auto [box, text] : {std::pair{frame->mmPreview, hexText}, std::pair{frame->mmPreview2, charText}}) {
    QApplication::clipboard()->clear();
    box->selectAll();
    box->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), text);
  }

  // The dump itself keeps the design's layout: a line of exactly 8 bytes has the blanks.
  QString hex, chars;
  tlPrvwDump::FormatHexDump(QByteArray("ABCDEFGH\xAB"), hex, chars);
  EXPECT_EQ(hex, QStringLiteral("0000h  41 42 43 44 45 46 47 48   AB \r\n"));
  EXPECT_EQ(chars, QStringLiteral("ABCDEFGH  .\r\n"));
  tlPrvwDump::FormatHexDump(QByteArray(), hex, chars);
  EXPECT_TRUE(hex.isEmpty() && chars.isEmpty());

  ASSERT_TRUE(frame->Open(Write(QStringLiteral("long.bin"), QByteArray(2000, 'x'))));
  const QStringList lines = Lines(frame->mmPreview);
  ASSERT_EQ(lines.size(), 33);  // 32 lines and the empty one after the last CR LF
  EXPECT_TRUE(lines[31].startsWith(QStringLiteral("01F0h  78 ")));

  // Nothing to show: an empty file, a pipe (never opened for a blocking read), a path
  // that vanished. Each gives False with empty boxes.
  const QString fifo = dir.filePath(QStringLiteral("pipe.bin"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString gone = Write(QStringLiteral("gone.bin"), "abc");
  QFile::remove(gone);
  for (const QString& path : {Write(QStringLiteral("empty.bin"), {}), fifo, gone}) {
    EXPECT_FALSE(frame->Open(path)) << path.toStdString();
    EXPECT_TRUE(frame->mmPreview->toPlainText().isEmpty());
    EXPECT_TRUE(frame->mmPreview2->toPlainText().isEmpty());
  }
  EXPECT_EQ(frame->GetCurMode(), 2);  // the fifo reached the hex view and failed there
}

TEST_F(PreviewFrameTest, AFolderShowsItsFactsInEveryMode) {
  const QString folder = dir.filePath(QStringLiteral("Sub.d"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString markable = Write(QStringLiteral("data.xyz"), "words");
  for (TPreviewMode mode : {TPreviewMode::pmBaseInfo, TPreviewMode::pmAutoDetect, TPreviewMode::pmBinary}) {
    frame->SetSelMode(mode);
    EXPECT_EQ(frame->GetSelMode(), mode);
    ASSERT_TRUE(frame->Open(markable));
    EXPECT_TRUE(frame->ckbPrvwAsText->isEnabled());
    ASSERT_TRUE(frame->Open(folder));
    EXPECT_FALSE(frame->ckbPrvwAsText->isEnabled());  // a folder has no extension to mark
    EXPECT_EQ(frame->GetCurMode(), 0);
    EXPECT_EQ(frame->edtFileName->text(), QStringLiteral("Sub.d"));
    EXPECT_EQ(frame->edtFolderName->text(), dir.path());
    EXPECT_TRUE(frame->ckbDirectory->isChecked());
    EXPECT_FALSE(frame->ckbSymLink->isChecked());
    EXPECT_TRUE(frame->edtSize->text().isEmpty());
    EXPECT_EQ(frame->dtpModified->text().size(), 19);  // "yyyy-mm-dd hh:nn:ss"
    EXPECT_TRUE(frame->edtFileExt->text().isEmpty());
  }
  // A file's facts: size with thousands separators; ClearPreview empties them.
  frame->SetSelMode(TPreviewMode::pmBaseInfo);
  ASSERT_TRUE(frame->Open(Write(QStringLiteral(".hidden.TXT"), QByteArray(12345, 'a'))));
  EXPECT_EQ(frame->edtSize->text(), Format(QStringLiteral("%.0n"), {12345.0}));
  EXPECT_TRUE(frame->ckbHidden->isChecked());
  EXPECT_FALSE(frame->ckbDirectory->isChecked());
  EXPECT_EQ(frame->edtFileExt->text(), QStringLiteral("txt"));
  frame->ClearPreview();
  EXPECT_TRUE(frame->edtFileName->text().isEmpty());
  EXPECT_FALSE(frame->ckbHidden->isChecked());
  EXPECT_FALSE(frame->Open(dir.filePath(QStringLiteral("missing"))));
}

TEST_F(PreviewFrameTest, SourceFilesGoToTheTextPreviewerThroughTheirGroup) {
  // No association for ".pas", but its group is program source code.
  EXPECT_TRUE(TPreviewFrame::GetPreviewHandlerCLSIDEx(QStringLiteral("pas")).isEmpty());
  struct Case {
    const char* ext;
    bool text;
  };
  for (const Case& c : {Case{".pas", true}, Case{".PAS", true}, Case{".txt", true}, Case{".zip", false},
                        Case{".png", false}, Case{"", false}})
    EXPECT_EQ(TPreviewFrame::GetPreviewHandlerCLSID_DK(QString::fromLatin1(c.ext)) == TPreviewFrame::TextPreviewerId(),
              c.text)
        << c.ext;

  frame->SetSelMode(TPreviewMode::pmAutoDetect);
  ASSERT_TRUE(frame->Open(Write(QStringLiteral("unit.pas"), "program P;\nbegin\nend.\n")));
  EXPECT_EQ(frame->pgcPreview->currentWidget(), frame->shtPrvwHdr);
  EXPECT_EQ(frame->GetCurMode(), 1);
  EXPECT_EQ(frame->mmPrvwText->toPlainText(), QStringLiteral("program P;\nbegin\nend.\n"));
  EXPECT_FALSE(frame->ckbPrvwAsText->isChecked());
  EXPECT_FALSE(frame->ckbPrvwAsText->isEnabled());  // already text by its group

  // At most 1 MiB is read; a character cut by the limit is dropped, not misread.
  QByteArray big(tlPrvwDump::kTextLimit - 1, 'a');
  big += "\xC3\xA9 and more";
  ASSERT_TRUE(frame->Open(Write(QStringLiteral("big.txt"), big)));
  const QString shown = frame->mmPrvwText->toPlainText();
  EXPECT_EQ(shown.size(), tlPrvwDump::kTextLimit - 1);
  EXPECT_EQ(shown.count(u'a'), shown.size());

  // Without a notebase the previewer cannot be chosen.
  gsvc.SetMainDB(nullptr);
  EXPECT_EQ(MessageOf([] { TPreviewFrame::GetPreviewHandlerCLSID_DK(QStringLiteral(".pas")); }),
            QStringLiteral("EVerifyException:FMainDB is nil!"));
}

TEST_F(PreviewFrameTest, MarkingAnExtensionAsTextWritesTheListOnceAndAsksTheHost) {
  db->SetConfigValue(QStringLiteral("USR.PrvwAsText"), QStringLiteral("abc"));
  frame->Config(&host, false);
  frame->SetSelMode(TPreviewMode::pmAutoDetect);
  host.path = Write(QStringLiteral("data.xyz"), "plain words");
  ASSERT_TRUE(frame->Open(host.path));
  EXPECT_EQ(frame->GetCurMode(), 2);  // nothing knows ".xyz": the hex view
  EXPECT_TRUE(frame->ckbPrvwAsText->isEnabled());
  EXPECT_FALSE(frame->ckbPrvwAsText->isChecked());

  frame->ckbPrvwAsText->click();
  EXPECT_EQ(db->GetConfigValue(QStringLiteral("USR.PrvwAsText")), QStringLiteral("abc;xyz"));
  Settle();
  EXPECT_EQ(host.asked, 1);
  EXPECT_EQ(frame->GetCurMode(), 1);  // opened again, as text now
  EXPECT_EQ(frame->mmPrvwText->toPlainText(), QStringLiteral("plain words"));
  EXPECT_TRUE(frame->ckbPrvwAsText->isChecked());
  EXPECT_TRUE(frame->ckbPrvwAsText->isEnabled());
  bool forced = false;
  TPreviewFrame::GetPreviewHandlerCLSID_DK(QStringLiteral(".XYZ"), &forced);
  EXPECT_TRUE(forced);

  frame->ckbPrvwAsText->click();
  EXPECT_EQ(db->GetConfigValue(QStringLiteral("USR.PrvwAsText")), QStringLiteral("abc"));
  Settle();
  EXPECT_EQ(host.asked, 2);
  EXPECT_EQ(frame->GetCurMode(), 2);

  // Outside auto-detection the list changes but the host is not asked.
  frame->SetSelMode(TPreviewMode::pmBinary);
  ASSERT_TRUE(frame->Open(host.path));
  frame->ckbPrvwAsText->click();
  Settle();
  EXPECT_EQ(db->GetConfigValue(QStringLiteral("USR.PrvwAsText")), QStringLiteral("abc;xyz"));
  EXPECT_EQ(host.asked, 2);

  // An empty extension only beeps; so does one that the ";"-list cannot hold, which
  // would otherwise be stored as two extensions that can never be unmarked.
  for (const char* name : {"noext", "x.a;b", "y.;"}) {
    RecordingPresenter presenter;
    ASSERT_TRUE(frame->Open(Write(QString::fromLatin1(name), "words"))) << name;
    ASSERT_TRUE(frame->ckbPrvwAsText->isEnabled()) << name;
    frame->ckbPrvwAsText->click();
    Settle();
    EXPECT_EQ(db->GetConfigValue(QStringLiteral("USR.PrvwAsText")), QStringLiteral("abc;xyz")) << name;
    EXPECT_EQ(presenter.beeps.size(), 1u) << name;
    EXPECT_FALSE(frame->ckbPrvwAsText->isChecked()) << name;
  }
  EXPECT_EQ(host.asked, 2);
}

TEST_F(PreviewFrameTest, ARePreviewKeepsTheFileThatOnlyClearingDeletes) {
  frame->Config(&host, true /*ADelFile*/);
  frame->SetSelMode(TPreviewMode::pmBinary);
  const QString file = Write(QStringLiteral("tmp_zv1.bin"), "0123456789");
  host.path = file;
  ASSERT_TRUE(frame->Open(file));

  frame->grpPrvwMode->button(int(TPreviewMode::pmBaseInfo))->click();  // the user changes the mode
  EXPECT_TRUE(QFile::exists(file));
  Settle();
  EXPECT_EQ(host.asked, 1);
  EXPECT_EQ(frame->GetCurMode(), 0);
  EXPECT_EQ(frame->edtFileName->text(), QStringLiteral("tmp_zv1.bin"));

  frame->SetSelMode(TPreviewMode::pmBinary);
  EXPECT_TRUE(frame->ReOpen());
  EXPECT_TRUE(QFile::exists(file));
  EXPECT_EQ(frame->FilePath(), file);
  frame->tbiFitWidth->trigger();
  EXPECT_TRUE(QFile::exists(file));
  EXPECT_EQ(frame->GetCurMode(), 2);

  frame->ClearPreview();
  EXPECT_FALSE(QFile::exists(file));
  EXPECT_TRUE(frame->FilePath().isEmpty());
}

TEST_F(PreviewFrameTest, OnlyTheFramesWrapperPageIsDeleted) {
  if (!webEngineWorks()) GTEST_SKIP() << "Qt WebEngine cannot start here";
  QImage img(4, 3, QImage::Format_RGB32);
  img.fill(Qt::red);
  const QString pic = dir.filePath(QStringLiteral("pic.png"));
  ASSERT_TRUE(img.save(pic));
  const QString other = Write(QStringLiteral("other.htm"), "<html><body>elsewhere</body></html>");

  frame->SetSelMode(TPreviewMode::pmAutoDetect);
  frame->tbiFitWidth->setChecked(true);
  ASSERT_TRUE(frame->Open(pic));
  EXPECT_EQ(frame->pgcPreview->currentWidget(), frame->shtEmbWB);
  EXPECT_TRUE(frame->tbFitMode->isVisibleTo(frame.get()));
  const QString wrap = frame->WrapPage();
  ASSERT_TRUE(QFile::exists(wrap));
  QFile page(wrap);
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  EXPECT_TRUE(page.readAll().contains(" width=\"100%\" "));  // fit width, natural size unknown
  QWebEngineView* wb = frame->ewbPreview;
  ASSERT_NE(wb, nullptr);
  EXPECT_FALSE(wb->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
  EXPECT_FALSE(wb->settings()->testAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls));

  // The browser followed a link to another file: clearing leaves that file alone.
  ASSERT_TRUE(loadAndWait(*wb, QUrl::fromLocalFile(other)));
  frame->ClearPreview();
  EXPECT_FALSE(QFile::exists(wrap));
  EXPECT_TRUE(QFile::exists(other));
  EXPECT_TRUE(frame->WrapPage().isEmpty());
  EXPECT_TRUE(QFile::exists(pic));

  // A web document is shown itself; nothing is deleted when it is cleared.
  ASSERT_TRUE(frame->Open(other));
  EXPECT_EQ(frame->GetCurMode(), 1);
  EXPECT_FALSE(frame->tbFitMode->isVisibleTo(frame.get()));
  frame.reset();
  EXPECT_TRUE(QFile::exists(other));
}

// Where the browser engine cannot start (an injected failure), a picture is previewed
// as a page that says why, and nothing of the engine is made.
TEST_F(PreviewFrameTest, WhereTheEngineCannotStartThePageSaysWhy) {
  qvHtml::SetWebEngineCheck([] { return QStringLiteral("injected failure"); });
  QImage img(4, 3, QImage::Format_RGB32);
  img.fill(Qt::red);
  const QString pic = dir.filePath(QStringLiteral("pic.png"));
  ASSERT_TRUE(img.save(pic));
  frame->SetSelMode(TPreviewMode::pmAutoDetect);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(frame->Open(pic));
    EXPECT_EQ(frame->pgcPreview->currentWidget(), frame->shtEmbWB);
    ASSERT_NE(frame->lblNoBrowser, nullptr);
    EXPECT_EQ(frame->lblNoBrowser->text(), QStringLiteral("The page cannot be shown: injected failure"));
    EXPECT_EQ(frame->ewbPreview, nullptr);
    EXPECT_TRUE(frame->WrapPage().isEmpty());
  }
  frame->ClearPreview();
  EXPECT_TRUE(frame->findChildren<QWebEngineView*>().isEmpty());
  qvHtml::SetWebEngineCheck(nullptr);
}

TEST_F(PreviewFrameTest, PopupCommandsSendShortcutsToThePreviewer) {
  QStringList batches;
  QList<int> times;
  int now = 0;
  auto prevSink = TSendInputHelper::SetSink([&](const TInputArray& ABatch) {
    QStringList keys;
    for (const TInput& e : ABatch)
      keys << QStringLiteral("%1%2").arg(QChar(e.ki.dwFlags & qvSendInput::KEYEVENTF_KEYUP ? u'u' : u'd')).arg(e.ki.wVk);
    batches << keys.join(u' ');
    times << now;
  });
  auto prevSleep = TSendInputHelper::SetSleep([&](int AMs) { now += AMs; });
  EXPECT_EQ(frame->actSelectAll->text(), QStringLiteral("Select &All"));
  EXPECT_EQ(frame->actCopyAll->text(), QStringLiteral("Copy All"));
  frame->ppmPreview->triggered(frame->actSelectAll);
  frame->ppmPreview->triggered(frame->actCopy);
  frame->ppmPreview->triggered(frame->actCopyAll);
  TSendInputHelper::SetSink(prevSink);
  TSendInputHelper::SetSleep(prevSleep);
  EXPECT_EQ(batches, QStringList({QStringLiteral("d17 d65 u65 u17"), QStringLiteral("d17 d67 u67 u17"),
                                  QStringLiteral("d17 d65 u65 u17"), QStringLiteral("d17 d67 u67 u17")}));
  EXPECT_EQ(times, QList<int>({0, 0, 0, 100}));
}

TEST_F(PreviewFrameTest, LeavingWithoutSavingKeepsThePreviewedFile) {
  // The exit code cannot be set back, so the leaving runs in a child process, started
  // afresh: the browser engine's threads may be running in this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const QString file = Write(QStringLiteral("tmp_zv2.bin"), "keep");
  EXPECT_EXIT(
      {
        frame->Config(&host, true /*ADelFile*/);
        frame->SetSelMode(TPreviewMode::pmBinary);
        frame->Open(file);
        qvSmpSglt::SetExitCode(qvSmpSglt::ecForceExit);
        frame.reset();
        std::_Exit(QFile::exists(file) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Without the exit code the frame's end deletes it.
  frame->Config(&host, true);
  frame->Open(file);
  frame.reset();
  EXPECT_FALSE(QFile::exists(file));
}
