// The editor manager's services: conversions into the hidden rich-text document, the
// pure text the background engine asks for from its worker, the clipboard test, colour
// menus and icons, log views, and the colour codec.
#include "RecordingPresenter.h"
#include "TestUtil.h"
#include "bus/qvGenMsg.h"
#include "tlColorCodec.h"
#include "tlEdtrBM.h"
#include "tlOfficeConv.h"
#include "ui/qvImageList.h"
#include "ui/qvRichView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QClipboard>
#include <QRegularExpression>
#include <QThread>
#include <QValidator>

#include <atomic>
#include <thread>

namespace {

// The helper returns void because ASSERT_TRUE needs that. A failed open ends the helper alone; the
// calling test goes on. The file is flushed and closed when f goes out of scope.
void WriteFile(const QString& APath, const QByteArray& AData) {
  QFile f(APath);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(AData);
}

QByteArray RvfOf(const QString& AText) {
  QTextDocument doc;
  QTextCursor(&doc).insertText(AText);
  return qvRichView::EncodeBody(doc);
}

// Qt keeps an inline picture as a text fragment with an image format, so the fragments of every
// block are searched. The plain text alone would not tell a picture from another placeholder.
bool HasPicture(const QTextDocument& ADoc) {
  for (QTextBlock b = ADoc.begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isImageFormat()) return true;
  return false;
}

// A minimal web archive with one HTML part. The lines end in CR LF as MIME asks, and the boundary
// "b1" is used with two leading dashes, and with two more at its end to close the archive. The
// tests expect the title "Page" and the text "Hello web" from it.
const QByteArray kMht =
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/related; boundary=\"b1\"\r\n\r\n"
    "--b1\r\n"
    "Content-Type: text/html; charset=\"utf-8\"\r\n"
    "Content-Transfer-Encoding: 8bit\r\n\r\n"
    "<html><head><title>Page</title></head><body><p>Hello <b>web</b></p></body></html>\r\n"
    "--b1--\r\n";

class EditorSvcTest : public ::testing::Test {
 protected:
  // The converter set here is an empty function, which means that there is none; TearDown passes
  // nullopt, a different value that takes the override away again.
  void SetUp() override {
    TEditorBM::InitEditorBM(true);
    bm = EditorBM();
    bm->SetConvertorEditor(&convert, nullptr);
    // As on a machine without an office suite, whatever this one has.
    tlOfficeConv::SetConverter(tlOfficeConv::TConvertFunc());
  }
  // The picker, the save dialog and the office converter are set for the whole process, and the
  // tests hand in lambdas that refer to their own locals. They are withdrawn here so that no later
  // test calls into a finished one.
  void TearDown() override {
    tlOfficeConv::SetConverter(std::nullopt);
    TEditorBM::InitEditorBM(false);
    TEditorBM::SetColorPicker({});
    TEditorBM::SetSaveTextDialog({});
  }
  QString Path(const QString& AName) const { return dir.filePath(AName); }

  QTemporaryDir dir;
  QTextEdit convert;
  TEditorBM* bm = nullptr;
  RecordingPresenter presenter;
};

}  // namespace

TEST_F(EditorSvcTest, TheConverterIsTheMainWindowsHiddenDocument) {
  // Addresses are compared: the manager works on the window's own document and keeps no copy.
  EXPECT_EQ(&bm->RvfConvert(), convert.document());
  bm->SetConvertorEditor(nullptr, nullptr);
  EXPECT_TRUE(MessageOf([&] { bm->RvfConvert(); }).startsWith(QStringLiteral("EAssertionFailed:FRvfConvert is nil")));
  EXPECT_TRUE(MessageOf([&] { bm->LoadIntoRichView(Path(QStringLiteral("a.txt"))); })
                  .startsWith(QStringLiteral("EAssertionFailed:FRvfConvert is nil")));
}

TEST_F(EditorSvcTest, LoadIntoRichViewByExtension) {
  QDir(dir.path()).mkdir(QStringLiteral("page"));
  QImage pic(4, 4, QImage::Format_RGB32);
  pic.fill(Qt::red);
  pic.save(Path(QStringLiteral("page/pic.png")));
  WriteFile(Path(QStringLiteral("good.rvf")), RvfOf(QStringLiteral("Rich body")));
  WriteFile(Path(QStringLiteral("damaged.rvf")), RvfOf(QStringLiteral("Rich body")).left(20));
  // The upper-case extension checks that case does not matter. The first picture exists beside the
  // page, so its absence from the result is not due to a missing file. Both blanks around it stay,
  // which gives the two spaces in "Before  after".
  WriteFile(Path(QStringLiteral("page/index.HTML")),
            "<html><body><p>Before <img src=\"pic.png\"> after<img src=\"http://example.invalid/x.png\"></p>"
            "</body></html>");
  static constexpr char16_t kUtf16[] = u"Zeile eins\r\nzwei \u00FC";
  // The file starts with the little-endian mark, followed by the characters as they lie in memory.
  // Two bytes are taken off the size to leave out the literal's closing zero character.
  WriteFile(Path(QStringLiteral("utf16.txt")),
            QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char*>(kUtf16), sizeof kUtf16 - 2));
  // A lone E9 or EF byte followed by an ordinary letter or line end is not valid UTF-8, so the
  // text has to be read in a single-byte encoding for the accents to come out.
  WriteFile(Path(QStringLiteral("ansi.log")), "caf\xE9\nna\xEFve");
  // The literal is split because the E would otherwise be read as part of the hex escape before
  // it. The length is given because the data holds zero bytes, at which a plain C string would
  // end.
  WriteFile(Path(QStringLiteral("data.bin")), QByteArray("\x7F" "ELF\x02\x01\x01\x00\x00\x00\x00binary", 17));
  WriteFile(Path(QStringLiteral("doc.rtf")), "{\\rtf1 {\\b rich} text\\par second}");
  WriteFile(Path(QStringLiteral("plain.rtf")), "plain text named rtf");

  const struct {
    const char* file;
    QString text;  // the converter's plain text, paragraphs joined by "\n"
    QString error;
  } cases[] = {
      {"good.rvf", QStringLiteral("Rich body"), {}},
      {"damaged.rvf", {}, QStringLiteral("EVerifyException:FRvfConvert.LoadRVF fail")},
      {"page/index.HTML", QStringLiteral("Before  after"), {}},
      {"utf16.txt", QStringLiteral("Zeile eins\nzwei \u00FC"), {}},
      {"ansi.log", QStringLiteral("caf\u00E9\nna\u00EFve"), {}},
      // Without an office converter this would stay empty and pass for the file's content.
      {"data.bin",
       {},
       QStringLiteral("EVerifyException:There is no converter for this file: ") + Path("data.bin")},
      {"doc.rtf", QStringLiteral("rich text\nsecond"), {}},
      {"plain.rtf", {}, QStringLiteral("ERtfFormatError:The data is not in Rich Text Format.")},
      {"missing.rtf", {}, QStringLiteral("EInOutError:Cannot open file")},
      {"missing.rvf", {}, QStringLiteral("EVerifyException:FRvfConvert.LoadRVF fail")},
  };
  for (const auto& c : cases) {
    // Old text is put in before each load, so a load that only appended, or that left the document
    // alone, would fail the comparison.
    QTextCursor(convert.document()).insertText(QStringLiteral("left over"));
    const QString error = MessageOf([&] { bm->LoadIntoRichView(Path(QString::fromLatin1(c.file))); });
    // The error's start: a file's message goes on with its path.
    EXPECT_EQ(error.left(c.error.size()), c.error) << c.file;
    // Cutting the message to the length of an empty expectation leaves an empty string, so the
    // comparison above passes for any error when none is expected. This line catches that case.
    EXPECT_EQ(error.isEmpty(), c.error.isEmpty()) << c.file;
    if (c.error.isEmpty()) {
      EXPECT_EQ(convert.document()->toPlainText(), c.text) << c.file;
    }
    EXPECT_FALSE(HasPicture(*convert.document())) << c.file;
  }
  // One paragraph a line, in the plain style.
  bm->LoadIntoRichView(Path(QStringLiteral("ansi.log")));
  EXPECT_EQ(convert.document()->blockCount(), 2);
}

TEST_F(EditorSvcTest, OtherWordProcessorsFilesGoThroughTheOfficeConverter) {
  WriteFile(Path(QStringLiteral("letter.docx")), "PK\x03\x04 whose first bytes look like text");
  WriteFile(Path(QStringLiteral("note.wri")), "plain-looking bytes of an old word processor");
  QStringList folders;
  tlOfficeConv::SetConverter([&](const QString& ASource, const QString& AOut, int ATimeOutMS) {
    EXPECT_EQ(ATimeOutMS, tlOfficeConv::kTimeOutMS);
    EXPECT_EQ(QFileInfo(AOut).permissions() & 0x0077, 0) << "private folder";  // no group, no others
    folders << AOut;
    const QString html = AOut + QStringLiteral("/out.html");
    WriteFile(html, "<html><body><p>From " + QFileInfo(ASource).suffix().toUtf8() +
                        " <img src=\"pic.png\"></p></body></html>");
    return html;
  });
  for (const char* name : {"letter.docx", "note.wri"}) {
    bm->LoadIntoRichView(Path(QString::fromLatin1(name)));
    // The suffix in the text shows which source file reached the converter. The closing blank is
    // the one before the dropped picture: "From docx ".
    EXPECT_EQ(convert.document()->toPlainText(),
              QStringLiteral("From ") + QFileInfo(QString::fromLatin1(name)).suffix() + u' ')
        << name;
    EXPECT_FALSE(HasPicture(*convert.document())) << name;
  }
  // One folder for each file shows that each load ran the converter once. Both are removed by the
  // time the load returns.
  ASSERT_EQ(folders.size(), 2);
  for (const QString& f : folders) EXPECT_FALSE(QFileInfo::exists(f)) << "left behind: " << f.toStdString();
  // A converter that fails leaves its reason.
  tlOfficeConv::SetConverter([](const QString&, const QString&, int) -> QString {
    throw EqvException(QStringLiteral("cannot read it"));
  });
  EXPECT_EQ(MessageOf([&] { bm->LoadIntoRichView(Path(QStringLiteral("letter.docx"))); }),
            QStringLiteral("EqvException:cannot read it"));
}

TEST_F(EditorSvcTest, ATextFileAboveTheBoundIsRefusedUnread) {
  const QString big = Path(QStringLiteral("huge.log"));
  // The text head is 200 lines of 18 bytes, 3600 in all, enough for the file to be taken for text
  // before its size is looked at.
  WriteFile(big, QByteArray("a line of the log\n").repeated(200));
  ASSERT_TRUE(QFile::resize(big, TEditorBM::kMaxRichTextSize + 1));  // sparse: a text head, then zeros
  QTextCursor(convert.document()).insertText(QStringLiteral("left over"));
  // The file is one byte above the bound, which is lost in rounding to two decimals, so both sizes
  // in the message read 32.00MB.
  EXPECT_EQ(
      MessageOf([&] { bm->LoadIntoRichView(big); }),
      QStringLiteral("EVerifyException:The text file is too large to import as rich text (32.00MB, at most "
                     "32.00MB); import it as a binary file: ") +
          big);
  // The old text is gone even though the file was refused, so nobody can take it for the file's
  // content.
  EXPECT_TRUE(convert.document()->isEmpty());
}

TEST_F(EditorSvcTest, WebArchiveTextWithoutABrowser) {
  WriteFile(Path(QStringLiteral("page.mht")), kMht);
  THtmlText html;
  bm->LoadIntoBrowsor(Path(QStringLiteral("page.mht")), 1000, html);
  EXPECT_EQ(html.BodyText, QStringLiteral("Hello web"));
  EXPECT_EQ(html.Title, QStringLiteral("Page"));
  // A missing file is an error of its own kind and does not quietly return the text of the
  // previous archive, which html still holds.
  EXPECT_TRUE(MessageOf([&] { bm->LoadIntoBrowsor(Path(QStringLiteral("none.mht")), 1000, html); })
                  .startsWith(QStringLiteral("EInOutError:")));
}

TEST_F(EditorSvcTest, PureTextForAWorkerThread) {
  // A body with a NUL and a picture: both come back as blanks.
  QTextDocument doc;
  QTextCursor cur(&doc);
  // The zero character and the picture each take one place in the text, so "one", "two" and
  // "three" come back with a single blank between them.
  cur.insertText(QStringLiteral("one") + QChar(0) + QStringLiteral("two"));
  QImage pic(2, 2, QImage::Format_RGB32);
  pic.fill(Qt::blue);
  // The picture is registered under its name before it is inserted, so that encoding the body
  // finds the data to store.
  doc.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("p.png")), pic);
  cur.insertImage(QStringLiteral("p.png"));
  cur.insertText(QStringLiteral("three"));
  WriteFile(Path(QStringLiteral("tmp_zv1.rvf")), qvRichView::EncodeBody(doc));
  WriteFile(Path(QStringLiteral("tmp_zv2.MHT")), kMht);
  WriteFile(Path(QStringLiteral("tmp_zv3.txt")), "plain");

  // A window on the main thread that a posted message reaches while the worker waits.
  class TPostTarget : public QWidget, public IMsgReceiver {
   public:
    int handled = 0;
    void ProcPing(TMessage&) { ++handled; }
    QV_BEGIN_MSG_MAP(IMsgReceiver)
    QV_MSG(0x8999, ProcPing)
    QV_END_MSG_MAP()
  } target;
  // The handle is made once on the main thread, where the window lives; the worker merely copies
  // it into its messages.
  const THandle targetHandle{&target};

  const struct {
    const char* file;
    bool succ;
    QString text;
  } cases[] = {
      {"tmp_zv1.rvf", true, QStringLiteral("one two three")},
      {"tmp_zv2.MHT", true, QStringLiteral("Hello web")},
      {"tmp_zv3.txt", false,
       QStringLiteral("Unhandled conditional branch appeared: FileName = ") + Path(QStringLiteral("tmp_zv3.txt"))},
      {"missing.rvf", false, {}},
  };
  for (const auto& c : cases) {
    const QString file = Path(QString::fromLatin1(c.file));
    // Only this flag is read while the worker runs, so only it is atomic. The other results are
    // plain variables, read after join(), which orders them after the worker's writes.
    std::atomic<bool> done{false};
    QString text;
    bool succ = false;
    bool onMain = true;
    std::thread worker([&] {
      onMain = QThread::currentThread() == qApp->thread();
      // The ping is queued before the request, so it is already waiting when the worker blocks.
      // The count at the end shows that such messages are neither lost nor delivered twice.
      qvGenMsg::DeliverMsg(targetHandle, 0x8999, 0, 0, true);
      TGenMessage msg;
      // Text and Succ go in empty and false and are filled in by the manager. The message is kept
      // after delivery because the worker reads them out of it, and it is not posted, so they are
      // ready when the call returns.
      msg.Init(AM_NeedPureText,
               {QStringLiteral("CmdId"), QStringLiteral("FileName"), QStringLiteral("Text"), QStringLiteral("Succ")},
               {7, file, QString(), false}, GENMSG_FLAG_KEEP);
      msg.DeliverGenMsg(QStringLiteral("EditorBM"), false);
      text = msg.PVS(QStringLiteral("Text"));
      succ = msg.PVB(QStringLiteral("Succ"));
      done.store(true);
    });
    // The main thread has to go on processing events: the request is served there, and going
    // straight to join() would leave both threads waiting for each other.
    QElapsedTimer t;
    t.start();
    while (!done.load() && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    EXPECT_FALSE(onMain);
    EXPECT_EQ(succ, c.succ) << c.file;
    if (!c.text.isEmpty()) {
      EXPECT_EQ(text, c.text) << c.file;
    } else {
      // An empty expectation stands for some error text, whose wording comes from the failing load
      // and is not fixed here.
      EXPECT_FALSE(text.isEmpty()) << c.file;  // the error's own text
    }
    // The worker's request borrows the same hidden document as the imports, so it has to be
    // emptied after a failure as well as after a success.
    EXPECT_TRUE(convert.document()->isEmpty()) << c.file;  // the converter is left empty
  }
  QCoreApplication::processEvents();
  // One ping for each of the four cases.
  EXPECT_EQ(target.handled, 4);
}

TEST_F(EditorSvcTest, ClipboardFormats) {
  const struct {
    const char* type;
    QByteArray data;
    bool expected;
  } cases[] = {
      {"text/html", "<b>x</b>", true},
      {"application/x-tessaloon-rvf", "TLRVF", true},
      {"text/rtf", "{\\rtf1}", true},
      {"text/uri-list", "file:///tmp/a.txt\r\n", true},
      {"text/plain", "x", true},
      {"image/png", "png", true},
      {"application/x-kde-cutselection", "1", false},
      {"application/octet-stream", "x", false},
  };
  for (const auto& c : cases) {
    QMimeData data;
    data.setData(QString::fromLatin1(c.type), c.data);
    EXPECT_EQ(TEditorBM::HasRvfSupportedCF(&data), c.expected) << c.type;
  }
  QMimeData picture;
  // Qt stores an image set this way under its own internal type and not as image/png, so this
  // covers a different path from the table above.
  picture.setImageData(QImage(2, 2, QImage::Format_RGB32));
  EXPECT_TRUE(TEditorBM::HasRvfSupportedCF(&picture));
  QMimeData empty;
  EXPECT_FALSE(TEditorBM::HasRvfSupportedCF(&empty));
  EXPECT_FALSE(TEditorBM::HasRvfSupportedCF(nullptr));
  QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
  // Without an argument the system clipboard is looked at.
  EXPECT_TRUE(TEditorBM::HasRvfSupportedCF());
}

TEST_F(EditorSvcTest, ColourItems) {
  QMenu text;
  QList<TColorMenuItem*> clicked;
  const auto onClick = [&](QObject* AItem) { clicked << qobject_cast<TColorMenuItem*>(AItem); };
  bm->CreateColorItem(TEditorBM::TextColors(), &text, onClick, false, true);
  // One "Auto" entry, ten colours and "More Colors" make twelve. The background menu below has
  // "Transparent" and ten colours but no last entry, which makes eleven.
  ASSERT_EQ(text.actions().size(), 12);
  const auto item = [&](QMenu& AMenu, int AIndex) { return qobject_cast<TColorMenuItem*>(AMenu.actions()[AIndex]); };
  EXPECT_EQ(item(text, 0)->text(), QStringLiteral("&Auto"));
  EXPECT_TRUE(item(text, 0)->Plain());
  EXPECT_EQ(item(text, 0)->Color(), tlColorCodec::clWindowText);
  EXPECT_EQ(item(text, 1)->text(), QStringLiteral("◇■◇■◇■◇"));
  EXPECT_FALSE(item(text, 1)->Plain());
  // Red is in the lowest byte, so 0x0000C0 is a dark red. The colour is read through the item's
  // named value as well as through Color(), and the two have to agree.
  EXPECT_EQ(item(text, 1)->GetDVV(QStringLiteral("Color")).AsInt64(), 0x0000C0);
  EXPECT_EQ(item(text, 10)->Color(), 0xA03070u);
  EXPECT_EQ(item(text, 11)->text(), QStringLiteral("More Colors"));
  item(text, 3)->trigger();
  ASSERT_EQ(clicked.size(), 1);
  EXPECT_EQ(clicked[0], item(text, 3));

  // "More Colors": the chosen colour goes into the item, then the click; a cancel does nothing.
  bool answer = false;
  // The picker writes its colour even when it reports a cancel, so the test shows that the result
  // decides and not a changed colour. The colour 12 34 56 is stored with its bytes reversed, as
  // 0x563412.
  TEditorBM::SetColorPicker([&](QColor& AColor) {
    AColor = QColor(0x12, 0x34, 0x56);
    return answer;
  });
  item(text, 11)->trigger();
  EXPECT_EQ(clicked.size(), 1);
  answer = true;
  item(text, 11)->trigger();
  ASSERT_EQ(clicked.size(), 2);
  EXPECT_EQ(clicked[1], item(text, 11));
  EXPECT_EQ(item(text, 11)->Color(), 0x563412u);

  QMenu back;
  bm->CreateColorItem(TEditorBM::BackColors(), &back, onClick, true, false);
  ASSERT_EQ(back.actions().size(), 11);
  EXPECT_EQ(item(back, 0)->text(), QStringLiteral("Tr&ansparent"));
  // "Transparent" carries the value for no colour, the one that IsNone() accepts in the codec
  // test.
  EXPECT_EQ(item(back, 0)->GetDVV(QStringLiteral("Color")).AsInt64(), 0x1FFFFFFF);
  EXPECT_EQ(item(back, 10)->Color(), 0xD9E9FDu);
  EXPECT_EQ(back.palette().color(QPalette::Window), QColor(Qt::white));
}

TEST_F(EditorSvcTest, ColourIconBar) {
  TqvImageList* icons = bm->iglEdtrIcon();
  ASSERT_NE(icons, nullptr);
  ASSERT_GE(icons->Count(), 34);
  // The picture is copied before the first change, so that the part above the bar can be compared
  // after each update.
  const QImage loaded = icons->Images()[16].toImage();
  QSignalSpy changed(icons, &TqvImageList::Changed);
  bm->UpdateColorIcon(16, 0x0000FF);
  QImage now = icons->Images()[16].toImage();
  EXPECT_EQ(changed.count(), 1);
  // Two opposite corners of the bar are probed, column 1 of row 12 and column 14 of row 15. Column
  // 15 lies outside it, and the twelve rows above have to match the loaded picture.
  EXPECT_EQ(now.pixelColor(1, 12), QColor(Qt::red));
  EXPECT_EQ(now.pixelColor(14, 15), QColor(Qt::red));
  EXPECT_NE(now.pixelColor(15, 15), QColor(Qt::red));
  EXPECT_EQ(now.copy(0, 0, 16, 12), loaded.copy(0, 0, 16, 12));
  // Again, with no colour: a white bar, and the picture above it has not moved.
  bm->UpdateColorIcon(16, clNone);
  now = icons->Images()[16].toImage();
  EXPECT_EQ(now.pixelColor(5, 13), QColor(Qt::white));
  EXPECT_EQ(now.copy(0, 0, 16, 12), loaded.copy(0, 0, 16, 12));
  bm->UpdateColorIcon(999, 0x0000FF);  // outside the list: nothing
  // Two signals for the two real updates; the index outside the list raised none.
  EXPECT_EQ(changed.count(), 2);
}

// The shared font dialog: the program's own dialog, installed fonts only, sizes 1 to 72.
TEST_F(EditorSvcTest, TheFontDialogTakesInstalledFontsAndSizesOneToSeventyTwo) {
  QFontDialog* dlg = bm->fdCom();
  ASSERT_NE(dlg, nullptr);
  // The dialog is made once and handed out again, so settings made on it hold for later callers.
  EXPECT_EQ(bm->fdCom(), dlg);
  EXPECT_TRUE(dlg->testOption(QFontDialog::DontUseNativeDialog));
  QLineEdit* size = nullptr;
  int chosenFromLists = 0;  // family and style: typed names are not taken
  // The search works because the dialog is Qt's own and has its fields as child widgets; a native
  // one would have none to find. The size field is told apart by its validator, family and style
  // by being read-only.
  for (QLineEdit* edit : dlg->findChildren<QLineEdit*>()) {
    if (edit->validator()) size = edit;
    if (edit->isReadOnly()) ++chosenFromLists;
  }
  EXPECT_EQ(chosenFromLists, 2);
  ASSERT_NE(size, nullptr);
  for (const auto& [text, ok] : std::vector<std::pair<QString, bool>>{
           {QStringLiteral("1"), true}, {QStringLiteral("72"), true}, {QStringLiteral("0"), false},
           {QStringLiteral("73"), false}, {QStringLiteral("200"), false}}) {
    // The validator takes its text by non-const reference, so the constant from the list is copied
    // first. Anything short of Acceptable counts as refused, including a half-typed value.
    QString t = text;
    int pos = 0;
    EXPECT_EQ(size->validator()->validate(t, pos) == QValidator::Acceptable, ok) << text.toStdString();
  }
}

TEST_F(EditorSvcTest, LogViews) {
  QTextEdit log;
  // The 201st line finds 200 in the view, which is not yet over the limit, so nothing is cut. The
  // count of 201 also shows that there is no empty paragraph at either end.
  for (int i = 0; i < 201; ++i) TEditorBM::AddLog(&log, QStringLiteral("line %d"), {i}, TqvLogLevel::llNone);
  EXPECT_EQ(log.document()->blockCount(), 201);
  EXPECT_EQ(log.document()->firstBlock().text(), QStringLiteral("line 0"));
  // Over 200 lines: the oldest 150 go before the next one is added.
  TEditorBM::AddLog(&log, QStringLiteral("failed: %s"), {QStringLiteral("x")}, TqvLogLevel::llError);
  EXPECT_EQ(log.document()->blockCount(), 52);
  EXPECT_EQ(log.document()->firstBlock().text(), QStringLiteral("line 150"));
  const QTextBlock last = log.document()->lastBlock();
  EXPECT_EQ(last.text(), QStringLiteral("failed: x"));
  EXPECT_EQ(last.begin().fragment().charFormat().foreground().color(), QColor(Qt::red));
  TEditorBM::AddLog(&log, QStringLiteral("50%"), {}, TqvLogLevel::llInfo);  // no arguments: taken as it is
  EXPECT_EQ(log.document()->lastBlock().text(), QStringLiteral("50%"));
  EXPECT_EQ(log.document()->lastBlock().begin().fragment().charFormat().foreground().color(), QColor(Qt::blue));

  // Saving: the offered name carries the time stamp; "UTF-8" writes the mark, "ANSI" not.
  QString offered;
  bool utf8 = true;
  // The dialog's parameters go both ways: the offered name comes in and is noted, then the path
  // and the encoding go out. Returning true stands for a confirmed save.
  TEditorBM::SetSaveTextDialog([&](QString& AFileName, bool& AUtf8) {
    offered = AFileName;
    AFileName = Path(utf8 ? QStringLiteral("u.txt") : QStringLiteral("a.txt"));
    AUtf8 = utf8;
    return true;
  });
  // The view is emptied first, so that each saved file holds just the one line compared below.
  TEditorBM::ClearLog(&log);
  EXPECT_TRUE(log.document()->isEmpty());
  TEditorBM::AddLog(&log, QStringLiteral("caf\u00E9"), {}, TqvLogLevel::llNone);
  bm->SaveLog(&log, QStringLiteral("QikFileLog_"));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^QikFileLog_\\d{8}_\\d{6}\\.txt$")).match(offered).hasMatch())
      << offered.toStdString();
  utf8 = false;
  bm->SaveLog(&log, QStringLiteral("QikFileLog_"));
  QFile u(Path(QStringLiteral("u.txt"))), a(Path(QStringLiteral("a.txt")));
  ASSERT_TRUE(u.open(QIODevice::ReadOnly) && a.open(QIODevice::ReadOnly));
  // The accent is written as the two bytes C3 A9 in both files; the choice decides only about the
  // three-byte mark in front. The literal is split after the mark because the c would be read as
  // part of the hex escape.
  EXPECT_EQ(u.readAll(), QByteArray("\xEF\xBB\xBF" "caf\xC3\xA9\n"));
  EXPECT_EQ(a.readAll(), QByteArray("caf\xC3\xA9\n"));
}

TEST(ColorCodec, RoundTrip) {
  EXPECT_EQ(tlColorCodec::FromQColor(QColor(0x01, 0x02, 0x03)), 0x030201u);
  EXPECT_EQ(tlColorCodec::ToQColor(0x030201), QColor(0x01, 0x02, 0x03));
  // An invalid colour and a fully transparent one both become "none", so the way back cannot tell
  // them apart; it yields a colour with alpha 0.
  EXPECT_EQ(tlColorCodec::FromQColor(QColor()), clNone);
  EXPECT_EQ(tlColorCodec::FromQColor(QColor(Qt::transparent)), clNone);
  EXPECT_EQ(tlColorCodec::ToQColor(clNone).alpha(), 0);
  EXPECT_TRUE(tlColorCodec::IsNone(0x1FFFFFFF));
  QPalette pal;
  // A system colour has no fixed value and is looked up in the palette passed in. The unusual 9,
  // 8, 7 makes sure that the answer comes from this palette and not from the application's.
  pal.setColor(QPalette::WindowText, QColor(9, 8, 7));
  EXPECT_EQ(tlColorCodec::ToQColor(tlColorCodec::clWindowText, &pal), QColor(9, 8, 7));
}
