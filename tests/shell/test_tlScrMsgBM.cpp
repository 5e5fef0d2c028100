// The online notices against a local HTTP server: what is fetched again and what is not,
// when the local list is rewritten, hostile names, entries and sizes, a stop during a
// stalled download; the rotation through a recording page sink; and the notice strip.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QMainWindow>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <zip.h>

#include <memory>
#include <mutex>

#include "LocalHttpServer.h"
#include "base/qvAppDir.h"
#include "base/qvIniFiles.h"
#include "base/qvLogger.h"
#include "stores/qvStreams.h"
#include "stores/qvZipArchive.h"
#include "tlNotebaseBM.h"
#include "tlScrMsgBM.h"
#include "ui/qvHtmlView.h"
#include "values/qvStrings.h"

// Readable failures: texts as text.
void PrintTo(const QString& AText, std::ostream* AOut) { *AOut << '"' << AText.toStdString() << '"'; }

namespace {

using LocalReply = LocalHttpServer::TReply;
const QString kMsgList = QStringLiteral("MsgList");
const QString kGeneral = QStringLiteral("General");

// A notice package written by the program's own archive writer.
QByteArray Package(const QList<QPair<QString, QByteArray>>& AEntries) {
  TMemoryStream out;
  {
    auto zip = TqvZipArchive::CreateFromStream(&out, QStringLiteral("notice"));
    for (const auto& e : AEntries) zip->AddFromBytes(e.first, e.second);
    zip->Save();
  }
  return out.ToBytes();
}

// A package whose entry names are taken as given (libzip directly), as a hostile server's.
QByteArray RawPackage(const QString& AScratch, const QList<QPair<QByteArray, QByteArray>>& AEntries) {
  const QString file = AScratch + QStringLiteral("/raw.zip");
  int err = 0;
  zip_t* za = zip_open(QFile::encodeName(file).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) return {};
  for (const auto& e : AEntries)
    zip_file_add(za, e.first.constData(), zip_source_buffer(za, e.second.constData(), zip_uint64_t(e.second.size()), 0),
                 0);
  zip_close(za);
  QFile f(file);
  f.open(QIODevice::ReadOnly);
  const QByteArray bytes = f.readAll();
  f.remove();
  return bytes;
}

QByteArray Page(const char* AText) { return QByteArray("<html><body>") + AText + "</body></html>"; }

class ScrMsgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger().SetLogLevel(TqvLogLevel::llInfo);
    Fresh();
    TScrMsgBM::SetStartWait(0);
    TScrMsgBM::SetPageSink([this](const QString& AUrl) { shown << QUrl(AUrl).toLocalFile(); });
  }
  // No notices on disk, an ini that names only the server; the log read from here on.
  void Fresh() {
    QDir(qvAppDir::ProgramFolder() + QStringLiteral("/AppData")).removeRecursively();
    QFile::remove(TNotebaseBM::AppIniFileName());
    TNotebaseBM::IniWriteString(nullptr, kGeneral, QStringLiteral("ScrMsgUrl"),
                                server.Url(QStringLiteral("/zorvik/ScrMsg")), false);
    logStart = QFile(logger().LogFileName()).size();
  }
  void TearDown() override {
    module.reset();
    TScrMsgBM::SetStartWait(-1);
    TScrMsgBM::SetPageSink(nullptr);
  }

  // The server's file AName answers AReply.
  void Serve(const QString& AName, const LocalReply& AReply) {
    std::lock_guard<std::mutex> l(lock);
    files.insert("/zorvik/ScrMsg/" + AName.toUtf8(), AReply);
  }
  void Serve(const QString& AName, const QByteArray& ABody) { Serve(AName, LocalReply{200, ABody}); }
  void ServeList(const QByteArray& ALines) { Serve(QStringLiteral("ScrMsg.ini"), "[MsgList]\r\n" + ALines); }

  // One update, run to its end; the paths requested in it.
  QStringList RunUpdate() {
    const qsizetype before = server.Requests().size();
    module = std::make_unique<TScrMsgBM>();
    EXPECT_TRUE(QTest::qWaitFor([&] { return module->UpdateFinished(); }, 30000));
    // The timer starts once the thread's end reaches the main thread.
    EXPECT_TRUE(QTest::qWaitFor([&] { return module->RotationTimer()->isActive(); }, 5000));
    module.reset();
    QStringList paths;
    const QList<QByteArray> requests = server.Requests();
    for (qsizetype i = before; i < requests.size(); ++i)
      paths << QString::fromUtf8(requests[i].split(' ').value(1)).section(u'/', 3);
    return paths;
  }

  static QStringList LocalList() {
    const auto list = TNotebaseBM::IniReadSecValues(nullptr, kMsgList, true);
    QStringList r;
    for (int i = 0; i < list->Count(); ++i) r << (*list)[i];
    return r;
  }
  static void SetLocal(const QString& AName, const QString& AVer) {
    TNotebaseBM::IniWriteString(nullptr, kMsgList, AName, AVer, true);
  }
  QString NewLog() const {
    QFile f(logger().LogFileName());
    if (!f.open(QIODevice::ReadOnly)) return {};
    f.seek(logStart);
    return QString::fromUtf8(f.readAll());
  }
  static QString Downloads(const QString& AName) {
    return qvAppDir::ProgramFolder() + QStringLiteral("/AppData/Downloads/") + AName;
  }
  static QString Notice(const QString& AName) {
    return qvAppDir::ProgramFolder() + QStringLiteral("/AppData/ScrMsg/") + AName;
  }
  // Every file below the program folder's AppData, relative to it.
  static QStringList AppDataFiles() {
    const QString root = qvAppDir::ProgramFolder() + QStringLiteral("/AppData/");
    QStringList r;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) r << it.next().mid(root.size());
    r.sort();
    return r;
  }

  std::mutex lock;
  QHash<QByteArray, LocalReply> files;
  LocalHttpServer server{[this](const QByteArray& APath) {
    std::lock_guard<std::mutex> l(lock);
    return files.value(APath, LocalReply{404, "missing"});
  }};
  QStringList shown;
  qint64 logStart = 0;
  std::unique_ptr<TScrMsgBM> module;
};

}  // namespace

TEST(ScrMsgNames, OnlyPlainNamesNameNoticeFolders) {
  for (const char* good : {"News", "a", "v1.02-beta_2", "A.b.c"})
    EXPECT_TRUE(tlScrMsg::IsPlainNoticeName(QString::fromLatin1(good))) << good;
  for (const char* bad : {"", ".hidden", "..", "../x", "a/b", "a\\b", "C:x", "with space", "a=b", "caf\xC3\xA9"})
    EXPECT_FALSE(tlScrMsg::IsPlainNoticeName(QString::fromUtf8(bad))) << bad;
  EXPECT_TRUE(tlScrMsg::IsPlainNoticeName(QString(64, u'n')));
  EXPECT_FALSE(tlScrMsg::IsPlainNoticeName(QString(65, u'n')));
}

TEST_F(ScrMsgTest, FetchesOnlyWhatIsMissingOrNewerAndRewritesTheListOnlyForNewer) {
  Serve(QStringLiteral("a.smp"), Package({{QStringLiteral("index.htm"), Page("A")}, {QStringLiteral("pic.png"), "png"}}));
  Serve(QStringLiteral("b.smp"), Package({{QStringLiteral("index.htm"), Page("B")}}));
  ServeList("a=V1.00\r\nb=V1.00\r\n");

  EXPECT_EQ(RunUpdate(), (QStringList{"ScrMsg.ini", "a.smp", "b.smp"}));
  EXPECT_EQ(LocalList(), (QStringList{"a=V1.00", "b=V1.00"}));
  // Stored enciphered.
  EXPECT_NE(qvIniFiles::IniReadString(TNotebaseBM::AppIniFileName(), kMsgList, QStringLiteral("a")),
            QStringLiteral("V1.00"));
  EXPECT_EQ(AppDataFiles(), (QStringList{"Downloads/ScrMsg.ini", "Downloads/a.smp", "Downloads/b.smp",
                                         "ScrMsg/a/index.htm", "ScrMsg/a/pic.png", "ScrMsg/b/index.htm"}));
  const QString log = NewLog();
  EXPECT_TRUE(log.contains(QStringLiteral("scroll message file downloaded: ") + Downloads(QStringLiteral("a.smp"))));
  EXPECT_TRUE(log.contains(QStringLiteral("Scroll message updated: b")));
  // The request names the program and asks for pages first.
  const QByteArray head = server.Requests().value(0);
  EXPECT_TRUE(head.contains("\r\nUser-Agent: ZorvikTessaloon/")) << head.constData();
  EXPECT_TRUE(head.contains("\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"));

  // Same versions with their packages present: only the list is fetched.
  EXPECT_EQ(RunUpdate(), QStringList{"ScrMsg.ini"});

  // A deleted package is fetched again, and the list is not rewritten for it alone: the
  // local spelling of an equal version survives.
  SetLocal(QStringLiteral("a"), QStringLiteral("v1.00"));
  QFile::remove(Downloads(QStringLiteral("a.smp")));
  EXPECT_EQ(RunUpdate(), (QStringList{"ScrMsg.ini", "a.smp"}));
  EXPECT_TRUE(QFile::exists(Downloads(QStringLiteral("a.smp"))));
  EXPECT_EQ(LocalList(), (QStringList{"a=v1.00", "b=V1.00"}));

  // A newer version replaces the folder's content and rewrites the list; a notice no
  // longer listed loses its folder but keeps its package.
  Serve(QStringLiteral("a.smp"), Package({{QStringLiteral("index.htm"), Page("A2")}}));
  ServeList("a=V1.01\r\n");
  EXPECT_EQ(RunUpdate(), (QStringList{"ScrMsg.ini", "a.smp"}));
  EXPECT_EQ(LocalList(), QStringList{"a=V1.01"});
  EXPECT_EQ(AppDataFiles(),
            (QStringList{"Downloads/ScrMsg.ini", "Downloads/a.smp", "Downloads/b.smp", "ScrMsg/a/index.htm"}));
}

// A package that breaks while unpacking is not kept: the next start fetches it again even
// when the listed version has not changed, so the half-written notice is repaired.
TEST_F(ScrMsgTest, APackageThatBreaksWhileUnpackingIsFetchedAgain) {
  QByteArray damaged = Package({{QStringLiteral("index.htm"), Page("A damaged page long enough to flip")}});
  const auto le16 = [&](int AAt) { return int(uchar(damaged[AAt])) | int(uchar(damaged[AAt + 1])) << 8; };
  const int data = 30 + le16(26) + le16(28);  // first entry's data, after its local header
  damaged[data + 2] = char(damaged[data + 2] ^ 0x5a);
  SetLocal(QStringLiteral("a"), QStringLiteral("V1.00"));
  Serve(QStringLiteral("a.smp"), damaged);
  ServeList("a=V1.00\r\n");
  EXPECT_EQ(RunUpdate(), (QStringList{"ScrMsg.ini", "a.smp"}));
  EXPECT_FALSE(QFile::exists(Downloads(QStringLiteral("a.smp"))));
  EXPECT_TRUE(NewLog().contains(QStringLiteral("Update Scroll message failed!")));

  Serve(QStringLiteral("a.smp"), Package({{QStringLiteral("index.htm"), Page("A")}}));
  EXPECT_EQ(RunUpdate(), (QStringList{"ScrMsg.ini", "a.smp"}));
  EXPECT_TRUE(QFile::exists(qvAppDir::ProgramFolder() + QStringLiteral("/AppData/ScrMsg/a/index.htm")));
}

TEST_F(ScrMsgTest, HostileNamesAndEntriesAreSkippedAndNothingLandsOutside) {
  const QString scratch = qvAppDir::ProgramFolder();
  Serve(QStringLiteral("good.smp"), Package({{QStringLiteral("index.htm"), Page("good")}}));
  const QList<QPair<QByteArray, QByteArray>> hostile[] = {
      {{"index.htm", Page("evil")}, {"../y", "escaped"}},
      {{"index.htm", Page("evil")}, {"sub/../../y", "escaped"}},
      {{"/tmp/y", "absolute"}},
      {{"sub/index.htm", "nested"}},
  };
  for (const auto& entries : hostile) {
    Fresh();
    Serve(QStringLiteral("evil.smp"), RawPackage(scratch, entries));
    ServeList("../x=V1.00\r\n.hidden=V1.00\r\ngood=V1.00\r\nevil=V1.00\r\n");
    // The refused names are never asked for.
    EXPECT_EQ(RunUpdate(), (QStringList{"ScrMsg.ini", "good.smp", "evil.smp"})) << entries.last().first.constData();
    EXPECT_EQ(AppDataFiles(), (QStringList{"Downloads/ScrMsg.ini", "Downloads/good.smp", "ScrMsg/good/index.htm"}));
    EXPECT_EQ(LocalList(), QStringList{"good=V1.00"});
    const QString log = NewLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Scroll message name refused: ../x")));
    EXPECT_TRUE(log.contains(QStringLiteral("Scroll message skipped: evil")));
  }
  EXPECT_FALSE(QFile::exists(qvAppDir::ProgramFolder() + QStringLiteral("/AppData/y")));
  EXPECT_FALSE(QFile::exists(qvAppDir::ProgramFolder() + QStringLiteral("/y")));
}

TEST_F(ScrMsgTest, OversizeListsAndPackagesAreRefused) {
  Serve(QStringLiteral("good.smp"), Package({{QStringLiteral("index.htm"), Page("good")}}));
  // Small when packed, beyond the bound when unpacked.
  const QByteArray zeros(static_cast<qsizetype>(tlScrMsg::kMaxUnpackedSize / 2 + 1), '\0');
  const struct {
    const char* What;
    QByteArray Body;
  } cases[] = {
      {"download", QByteArray(static_cast<qsizetype>(tlScrMsg::kMaxPackageSize + 1), 'z')},
      {"unpacked", Package({{QStringLiteral("index.htm"), zeros}, {QStringLiteral("more.bin"), zeros}})},
  };
  for (const auto& c : cases) {
    Fresh();
    Serve(QStringLiteral("big.smp"), c.Body);
    ServeList("big=V1.00\r\ngood=V1.00\r\n");
    RunUpdate();
    EXPECT_EQ(AppDataFiles(), (QStringList{"Downloads/ScrMsg.ini", "Downloads/good.smp", "ScrMsg/good/index.htm"}))
        << c.What;
    EXPECT_TRUE(NewLog().contains(QStringLiteral("Scroll message skipped: big"))) << c.What;
  }

  // A list beyond its bound ends the update.
  Serve(QStringLiteral("ScrMsg.ini"), "[MsgList]\r\n" + QByteArray(tlScrMsg::kMaxListSize, ';'));
  RunUpdate();
  EXPECT_TRUE(NewLog().contains(QStringLiteral("Update Scroll message failed!")));
  EXPECT_FALSE(QFile::exists(Downloads(QStringLiteral("ScrMsg.ini"))));
}

TEST_F(ScrMsgTest, FailedUpdateIsLoggedAndTheNoticesOnDiskStillRotate) {
  // No list on the server.
  EXPECT_EQ(RunUpdate(), QStringList{"ScrMsg.ini"});
  EXPECT_TRUE(NewLog().contains(QStringLiteral("Update Scroll message failed!")));
}

// A machine without a way to the server (nothing listens, or the list is missing) is in
// an ordinary state: the update ends with one warning line that says why, no error and
// no stack, and asks nothing more of the server.
TEST_F(ScrMsgTest, AnUnreachableServerIsOneWarningLineWithoutAStack) {
  const struct {
    const char* What;
    bool Listening;
    QStringList Asked;
  } cases[] = {
      {"nothing listens", false, {}},
      {"no list", true, {QStringLiteral("ScrMsg.ini")}},
  };
  for (const auto& c : cases) {
    Fresh();
    if (!c.Listening) {
      // A port that was free a moment ago: the connection is refused.
      const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len), 0);
      ::close(sock);
      TNotebaseBM::IniWriteString(nullptr, kGeneral, QStringLiteral("ScrMsgUrl"),
                                  QStringLiteral("http://127.0.0.1:%1/zorvik/ScrMsg").arg(ntohs(a.sin_port)), false);
    }
    EXPECT_EQ(RunUpdate(), c.Asked) << c.What;
    const QString log = NewLog();
    EXPECT_EQ(log.count(QStringLiteral("Update Scroll message failed!")), 1) << c.What << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("WRN@"))) << c.What;
    EXPECT_FALSE(log.contains(QStringLiteral("ERR@"))) << c.What << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Stk_Trc"))) << c.What;
    EXPECT_TRUE(log.contains(QStringLiteral("ScrMsg.ini failed: "))) << c.What;
  }
}

TEST_F(ScrMsgTest, StoppingJoinsTheThreadDuringTheWaitAndDuringAStalledDownload) {
  TScrMsgBM::SetStartWait(60000);
  TScrMsgBM::InitScrMsgBM(true);
  ASSERT_NE(TScrMsgBM::Instance(), nullptr);
  TScrMsgBM::InitScrMsgBM(false);
  EXPECT_EQ(TScrMsgBM::Instance(), nullptr);
  EXPECT_TRUE(server.Requests().isEmpty());

  TScrMsgBM::SetStartWait(0);
  ServeList("a=V1.00\r\n");
  Serve(QStringLiteral("a.smp"), LocalReply{200, {}, true /*Stall*/});
  module = std::make_unique<TScrMsgBM>();
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.Requests().size() == 2; }, 20000));
  EXPECT_FALSE(module->UpdateFinished());
  module.reset();
  EXPECT_TRUE(NewLog().contains(QStringLiteral(" Terminated")));
  EXPECT_FALSE(QFile::exists(Downloads(QStringLiteral("a.smp"))));
  EXPECT_TRUE(LocalList().isEmpty());
}

TEST_F(ScrMsgTest, RotationShowsTheNextNoticeWithAPage) {
  TScrMsgBM::SetStartWait(60000);
  module = std::make_unique<TScrMsgBM>();
  const auto curMsg = [] { return qvIniFiles::IniReadString(TNotebaseBM::AppIniFileName(), kGeneral, "CurMsg"); };
  const auto setCur = [](const QString& AName) {
    TNotebaseBM::IniWriteString(nullptr, kGeneral, QStringLiteral("CurMsg"), AName, false);
  };

  // An empty list shows nothing and leaves CurMsg alone.
  setCur(QStringLiteral("x"));
  module->tmrScrMsgTimer();
  EXPECT_TRUE(shown.isEmpty());
  EXPECT_EQ(curMsg(), QStringLiteral("x"));

  for (const char* name : {"a", "b", "c"}) {
    SetLocal(QString::fromLatin1(name), QStringLiteral("V1.00"));
    if (QByteArray(name) == "b") continue;  // b has no page
    QDir().mkpath(Notice(QString::fromLatin1(name)));
    QFile page(Notice(QString::fromLatin1(name)) + QStringLiteral("/index.htm"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(Page(name));
  }
  const struct {
    const char* Cur;
    const char* Next;
  } cases[] = {{"c", "a"}, {"unknown", "a"}, {"", "a"}, {"a", "c"}, {"b", "c"}};
  for (const auto& c : cases) {
    setCur(QString::fromLatin1(c.Cur));
    shown.clear();
    module->tmrScrMsgTimer();
    EXPECT_EQ(shown, QStringList{Notice(QString::fromLatin1(c.Next)) + QStringLiteral("/index.htm")}) << c.Cur;
    EXPECT_EQ(curMsg(), QString::fromLatin1(c.Next)) << c.Cur;
  }
  EXPECT_TRUE(NewLog().contains(QStringLiteral("The file or folder does not exists: ") + Notice(QStringLiteral("b")) +
                                QStringLiteral("/index.htm")));

  // No notice has a page: nothing shown, CurMsg stays.
  for (const char* name : {"a", "c"}) QDir(Notice(QString::fromLatin1(name))).removeRecursively();
  setCur(QStringLiteral("a"));
  shown.clear();
  module->tmrScrMsgTimer();
  EXPECT_TRUE(shown.isEmpty());
  EXPECT_EQ(curMsg(), QStringLiteral("a"));
}

TEST_F(ScrMsgTest, TheStripRunsNoScriptAndLogsFailedNavigation) {
  QMainWindow form;
  QWebEngineView* view = tlScrMsg::PrepNoticeStrip(&form);
  EXPECT_EQ(tlScrMsg::PrepNoticeStrip(&form), view);
  EXPECT_EQ(view->parentWidget()->objectName(), QStringLiteral("twScrMsg"));
  QWebEngineSettings* settings = view->page()->settings();
  EXPECT_FALSE(settings->testAttribute(QWebEngineSettings::JavascriptEnabled));
  EXPECT_FALSE(settings->testAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls));
  const QString missing = Notice(QStringLiteral("gone/index.htm"));
  tlScrMsg::ShowInStrip(&form, QUrl::fromLocalFile(missing).toString());
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return NewLog().contains(QStringLiteral("Scroll Message Navigate Error:URL=file://") + missing); }, 20000));
}

// Where the browser engine cannot start (an injected failure) there is no strip, and a
// notice to show is passed over instead of ending the program.
TEST_F(ScrMsgTest, WhereTheEngineCannotStartThereIsNoStrip) {
  qvHtml::SetWebEngineCheck([] { return QStringLiteral("injected failure"); });
  QMainWindow form;
  EXPECT_EQ(tlScrMsg::PrepNoticeStrip(&form), nullptr);
  tlScrMsg::ShowInStrip(&form, QUrl::fromLocalFile(Notice(QStringLiteral("a/index.htm"))).toString());
  EXPECT_EQ(form.findChild<QWidget*>(QStringLiteral("twScrMsg")), nullptr);
  EXPECT_TRUE(form.findChildren<QWebEngineView*>().isEmpty());
  qvHtml::SetWebEngineCheck(nullptr);
}
