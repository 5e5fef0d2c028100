/*
 * Covers the helpers that wrap a picture in a page, restrict a web view to local content and save
 * a page as a web archive. The wrap-page tests read the generated file back and compare its
 * markup, and like the URL test they need no engine. The viewer and archive tests load real pages
 * and skip themselves where Qt WebEngine cannot start. The last two tests deal with the engine
 * check, whose answer is remembered, so each sets the check before asking for the result.
 */
#include "ui/qvHtmlView.h"

#include "base/qvLogger.h"
#include "stores/qvHtml.h"
#include "stores/qvStreams.h"

#include "TestUtil.h"
#include "WebEngineTestUtil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>

#include <unistd.h>

namespace {

QString S(const char* AUtf8) { return QString::fromUtf8(AUtf8); }

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray readAll(const QString& AFile) {
  QFile f(AFile);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE needs it; a failure ends only this function, and the calling
// test goes on. The file is closed on return, so the bytes are written out before anything reads
// them.
void writeFile(const QString& AFile, const QByteArray& ABytes) {
  QFile f(AFile);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(ABytes);
}

}  // namespace

TEST(qvHtmlView, WrapPageForEachFitMode) {
  QWidget browser;
  browser.resize(800, 600);
  QTemporaryDir dir;
  const QString img = dir.filePath(S("pic.png"));
  struct Case {
    TFitMode mode;
    int w, h;
    const char* size;
  };
  // For the 800 by 600 browser the limits are 750 wide and 560 high; a smaller picture keeps its
  // own size and -1 gives 100%. For zmFitWindow the ratios of height to width decide: 300 by 600
  // gives 2, above the browser's 0.75, so the height fills the window, while 600 by 300 gives 0.5
  // and the width does.
  const Case cases[] = {
      {TFitMode::zmFitWidth, 2000, 100, " width=\"750\" "},
      {TFitMode::zmFitWidth, 300, 100, " width=\"300\" "},
      {TFitMode::zmFitWidth, -1, 100, " width=\"100%\" "},
      {TFitMode::zmFitHeight, 100, 1000, " height=\"560\" "},
      {TFitMode::zmFitHeight, 100, -1, " height=\"100%\" "},
      {TFitMode::zmFitWindow, 300, 600, "height=\"100%\""},
      {TFitMode::zmFitWindow, 600, 300, "width=\"100%\""},
      {TFitMode::zmFitWindow, 0, 300, "height=\"100%\""},  // no division by zero
      {TFitMode::zmFitImage, 600, 300, ""},
  };
  const QString expectedSrc = QUrl::fromLocalFile(img).toString(QUrl::FullyEncoded);
  for (const Case& c : cases) {
    const QString file = qvHtml::CreateWrapHtmlFile(browser, img, c.mode, c.w, c.h);
    EXPECT_TRUE(file.endsWith(S(".htm")));
    const QByteArray page = readAll(file);
    QFile::remove(file);
    // The page is compared byte for byte, so the spaces inside the size strings count; for
    // zmFitImage two spaces remain before src.
    EXPECT_EQ(page, "<html><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"> </head><body>"
                    "<h1 id=\"head1\" align=\"center\"><img id=\"img1\" " +
                        QByteArray(c.size) + " src=\"" + expectedSrc.toUtf8() + "\"></h1></body></html>")
        << c.size;
  }
  // A browser of width 0 has an infinite ratio: the picture fits by its width.
  QWidget flat;
  flat.resize(0, 600);
  const QString file = qvHtml::CreateWrapHtmlFile(flat, img, TFitMode::zmFitWindow, 300, 600);
  EXPECT_TRUE(readAll(file).contains("<img id=\"img1\" width=\"100%\" src="));
  QFile::remove(file);

  EXPECT_TRUE(MessageOf([&] { qvHtml::CreateWrapHtmlFile(browser, img, static_cast<TFitMode>(9), 1, 1); })
                  .contains(S("QWidget.CreateWrapHtmlFile")));
}

TEST(qvHtmlView, WrapPageKeepsFileNamesOutOfTheMarkup) {
  QWidget browser;
  browser.resize(800, 600);
  // The quote in the name would close the src attribute early if it were copied as it is, and the
  // literal &amp; must come back unchanged.
  const QString img = S("/tmp/a\" onerror=\"x<b>&amp;图.png");
  const QString file = qvHtml::CreateWrapHtmlFile(browser, img, TFitMode::zmFitImage, 10, 10);
  const QByteArray page = readAll(file);
  QFile::remove(file);
  EXPECT_FALSE(page.contains("onerror=\""));
  EXPECT_FALSE(page.contains("<b>"));
  // Six attributes with two quotes each: http-equiv, content, two ids, align and src. zmFitImage
  // adds no size attribute.
  EXPECT_EQ(page.count('"'), 12);  // only the page's own attribute quotes
  // The URL read back from the page names the same file.
  const qsizetype from = page.indexOf("src=\"") + 5;
  const QString src = QString::fromUtf8(page.mid(from, page.indexOf('"', from) - from)).replace(S("&amp;"), S("&"));
  EXPECT_EQ(QUrl(src).toLocalFile(), img);
  EXPECT_FALSE(page.startsWith("\xEF\xBB\xBF"));
}

TEST(qvHtmlView, InterceptorLetsLocalPagesLoadOnlyLocalUrls) {
  struct Case {
    const char* url;
    bool local;
  };
  const Case cases[] = {{"file:///tmp/a.png", true}, {"data:image/png;base64,AA==", true}, {"about:blank", true},
                        {"http://example.com/x.png", false}, {"https://example.com/", false},
                        {"ftp://example.com/", false}, {"ws://example.com/", false}};
  for (const Case& c : cases) EXPECT_EQ(TLocalOnlyInterceptor::IsLocalUrl(QUrl(S(c.url))), c.local) << c.url;
}

TEST(qvHtmlView, PureViewerRunsNothingAndFetchesNothing) {
  if (!webEngineWorks()) GTEST_SKIP() << "Qt WebEngine cannot start here";
  QTcpServer server;  // a "remote" address the page tries to reach
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  int connections = 0;
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    ++connections;
    while (server.hasPendingConnections()) server.nextPendingConnection()->close();
  });
  QTemporaryDir dir;
  const QString page = dir.filePath(S("page.htm"));
  // Loopback over http still counts as remote, and the port is the free one that listen picked.
  const QByteArray remote = "http://127.0.0.1:" + QByteArray::number(server.serverPort());
  // Three probes: a style sheet and a picture that would connect, and a script that would change
  // the title from quiet to ran.
  writeFile(page, "<html><head><title>quiet</title><link rel=stylesheet href=\"" + remote +
                      "/s.css\"></head><body><img src=\"" + remote + "/p.png\">"
                      "<script>document.title = 'ran';</script></body></html>");

  QWebEngineView view;
  qvHtml::SetAsPureHtmlViewer(view);
  EXPECT_EQ(view.contextMenuPolicy(), Qt::NoContextMenu);
  EXPECT_FALSE(view.settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
  EXPECT_FALSE(view.settings()->testAttribute(QWebEngineSettings::PluginsEnabled));
  EXPECT_FALSE(view.settings()->testAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls));
  ASSERT_TRUE(loadAndWait(view, QUrl::fromLocalFile(page)));
  // Gives a late request 300 ms to show up; without it a count of 0 could mean only that the load
  // finished first.
  QEventLoop settle;
  QTimer::singleShot(300, &settle, &QEventLoop::quit);
  settle.exec();
  EXPECT_EQ(view.title(), S("quiet"));
  EXPECT_EQ(connections, 0);

  qvHtml::ClearBrowser(&view);
  qvHtml::ClearBrowser(nullptr);
}

TEST(qvHtmlView, CreateMhtFileOfALocalPage) {
  if (!webEngineWorks()) GTEST_SKIP() << "Qt WebEngine cannot start here";
  QTemporaryDir dir;
  const QString page = dir.filePath(S("页面.htm"));
  writeFile(page, "<html><head><meta charset=\"utf-8\"><title>Saved page</title></head>"
                  "<body><p>Kept text \xE4\xB8\xAD</p><img src=\"data:image/gif;base64,"
                  "R0lGODlhAQABAAAAACw=\"></body></html>");
  const QString mht = dir.filePath(S("out.mht"));
  // Old content shows whether the archive replaces the file or is added to it.
  writeFile(mht, "an older archive");
  qvHtml::CreateMhtFile(QUrl::fromLocalFile(page).toString(), mht);
  const QByteArray archive = readAll(mht);
  EXPECT_FALSE(archive.contains("an older archive"));
  const QByteArray html = qvHtml::ExtHtmlFrMht(archive);
  ASSERT_FALSE(html.isEmpty()) << archive.left(400).toStdString();
  TqvMSHTMLParser parser;
  TMemoryStream ms(archive);
  THtmlText t;
  parser.GetDocTextFrMhtStream(ms, t);
  EXPECT_EQ(t.Title, S("Saved page"));
  EXPECT_EQ(t.BodyText, S("Kept text 中"));
  // Hidden files are listed too, so a leftover partial file would be found even if its name starts
  // with a dot.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(S(".part")).size(), 0);

  // A page that does not exist fails with the address and leaves no file.
  const QString none = dir.filePath(S("none.mht"));
  EXPECT_TRUE(MessageOf([&] { qvHtml::CreateMhtFile(QUrl::fromLocalFile(dir.filePath(S("missing.htm"))).toString(),
                                                     none); })
                  .contains(S("missing.htm")));
  EXPECT_FALSE(QFile::exists(none));
  // The failure has its own class, which the web-archive editor's save tells apart.
  EXPECT_THROW(qvHtml::CreateMhtFile(QUrl::fromLocalFile(dir.filePath(S("missing.htm"))).toString(), none),
               ECreateMhtException);
}

// An engine that cannot start here (an injected failure) is a reason, settled once, and
// nothing starts it: a conversion fails with that reason instead of ending the process.
TEST(qvHtmlWebEngineGuard, AnEngineThatCannotStartIsAReasonSettledOnce) {
  int asked = 0;
  qvHtml::SetWebEngineCheck([&] {
    ++asked;
    return S("no helper here");
  });
  EXPECT_EQ(qvHtml::WebEngineUnavailable(), S("no helper here"));
  EXPECT_EQ(qvHtml::WebEngineUnavailable(), S("no helper here"));
  // Two questions, one run of the check: the first answer is remembered.
  EXPECT_EQ(asked, 1);
  QTemporaryDir dir;
  const QString page = dir.filePath(S("p.htm"));
  writeFile(page, "<html><body>p</body></html>");
  const QString mht = dir.filePath(S("p.mht"));
  EXPECT_THROW(qvHtml::CreateMhtFile(QUrl::fromLocalFile(page).toString(), mht), ECreateMhtException);
  EXPECT_TRUE(MessageOf([&] { qvHtml::CreateMhtFile(QUrl::fromLocalFile(page).toString(), mht); })
                  .endsWith(S(": no helper here")));
  EXPECT_FALSE(QFile::exists(mht));
  // Takes the injected check out again, so its reason does not reach later tests.
  qvHtml::SetWebEngineCheck(nullptr);
}

// As root the engine would end the process rather than start with its sandbox: the real
// check turns the sandbox off before the first start, logs it once, and the engine's
// helper and resources of this installation are found.
TEST(qvHtmlWebEngineGuard, AsRootTheSandboxIsTurnedOffOnceAndLogged) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as root only";
  TEnvVar sandbox("QTWEBENGINE_DISABLE_SANDBOX", QString());
  TEnvVar flags("QTWEBENGINE_CHROMIUM_FLAGS", QString());
  EXPECT_FALSE(qvHtml::WebSandboxOff());
  QFile log(logger().LogFileName());
  // The log may already hold lines from earlier tests, so only what is appended after this size is
  // read and counted.
  const qint64 from = log.size();
  // Drops the injected or settled state, so the next question runs the real check with the
  // variables as set above.
  qvHtml::SetWebEngineCheck(nullptr);
  EXPECT_EQ(qvHtml::WebEngineUnavailable(), QString());
  EXPECT_EQ(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), QByteArray("1"));
  EXPECT_TRUE(qvHtml::WebSandboxOff());
  EXPECT_EQ(qvHtml::WebEngineUnavailable(), QString());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  log.seek(from);
  EXPECT_EQ(QString::fromUtf8(log.readAll()).count(S("Running as root: the web views start without the browser sandbox")),
            1);
}
