// The new-version check: reading the version document (names, the release note, the
// encodings, the comparison), and the dialog against a local HTTP server (a good
// document, a 404, an oversize body, a close during a stalled reply), and the download
// address that only opens web pages.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <memory>

#include "LocalHttpServer.h"
#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "base/qvTypes.h"
#include "tlNotebaseBM.h"
#include "tlUpdateFm.h"

namespace {

// The braces are part of the value: they reach the request path percent-encoded, as %7B and %7D.
const QString kGuid = QStringLiteral("{6C1F3A52-9D4E-4B7A-8E21-3F5D0C9B7A14}");

// Runs the dialog against a server in the test itself. A test fills reply, then calls Open or
// OpenFinished, and reads the widgets, the recorded requests and the presenter's or desktop's log.
// The order of the members matters: they are destroyed in reverse, so form goes before the rec it
// was given by address, and server goes before the reply its handler reads.
class UpdateFormTest : public ::testing::Test {
 protected:
  // The dialog puts the product's GUID in place of %s, so each request names one document under
  // /vi/.
  void SetUp() override { UseUrl(server.Url(QStringLiteral("/vi/%s.txt"))); }
  void TearDown() override {
    // The dialog goes first, while the server and the address setting it was opened with are still
    // in place.
    form.reset();
    UseUrl(QString());
  }
  static void UseUrl(const QString& AUrl) {
    TNotebaseBM::IniWriteString(nullptr, QStringLiteral("General"), QStringLiteral("VerInfoUrl"), AUrl, false);
  }
  // The dialog for version ALocalVer, its worker started.
  TUpdateForm& Open(const QString& ALocalVer) {
    rec.LocalVer = ALocalVer;
    rec.ProdGuid = qvTypes::Create(kGuid);
    // The new dialog is built before reset deletes the previous one, so for a moment both exist
    // and share rec. Tests that open several in a row let each finish first.
    form.reset(TQuorvForm::Create<TUpdateForm>(nullptr, &rec));
    return *form;
  }
  TUpdateForm& OpenFinished(const QString& ALocalVer) {
    Open(ALocalVer);
    // qWaitFor keeps the event loop running while it waits, for at most 20 seconds, and returns as
    // soon as the dialog reports that it has finished.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->Finished(); }, 20000));
    EXPECT_FALSE(form->WorkerRunning());
    return *form;
  }
  QStringList Memo() const { return form->mmoInfo->toPlainText().split(u'\n'); }

  LocalHttpServer::TReply reply;
  // The reply is copied at each request, so a test must set it before opening the dialog. A path
  // outside /vi/ gets 404 whatever the test has set, so a wrongly built address cannot pass as a
  // good document.
  LocalHttpServer server{[this](const QByteArray& APath) {
    LocalHttpServer::TReply r = reply;
    if (!APath.startsWith("/vi/")) r.Status = 404;
    return r;
  }};
  RecordingPresenter presenter;
  RecordingDesktop desktop;
  TUpdateFormRec rec;
  std::unique_ptr<TUpdateForm> form;
};

}  // namespace

TEST(VerInfo, NamesReleaseNoteAndComparison) {
  struct TCase {
    const char* Doc;
    const char* Local;
    bool Newer;
    QStringList Note;
  } cases[] = {
      {"ProdName=Tessaloon\r\nProdVer=V1.10\r\nDownloadURL=https://zorvik.example/dl\r\n[ReleaseNote]\r\nFaster.\r\n"
       "\r\nFixed.\r\n",
       "V1.05.20220101.3", true, {"Faster.", "", "Fixed."}},
      {"ProdName=Tessaloon\nProdVer=V1.10\n[ReleaseNote]\nSame.\n", "V1.10", false, {"Same."}},
      {"ProdName=Tessaloon\nProdVer=Vx.yz\n[ReleaseNote]\nNo.\n", "V1.05", false, {"No."}},
      {"ProdName=Tessaloon\nProdVer=V2.00\n", "unknown", false, {}},
      // Trailing blanks: not the mark, so no release note.
      {"ProdName=Tessaloon\nProdVer=V2.00\n[ReleaseNote] \nHidden.\n", "V1.05", true, {}},
  };
  // V1.10 is newer than V1.05.20220101.3 but not than V1.10. When either side has no readable
  // number, as in Vx.yz or unknown, the answer is not newer. The note keeps its inner blank lines
  // but gains no empty last line from the final line break.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Doc);
    const TVerInfo info = TUpdateForm::ParseVerInfo(QString::fromUtf8(c.Doc));
    EXPECT_EQ(info.ProdName, QStringLiteral("Tessaloon"));
    EXPECT_EQ(TUpdateForm::IsNewer(QString::fromUtf8(c.Local), info.ProdVer), c.Newer);
    EXPECT_EQ(info.ReleaseNote, c.Note);
  }
  // Names in any case; the first line of a name counts.
  const TVerInfo info = TUpdateForm::ParseVerInfo(
      QStringLiteral("prodname = First\nPRODVER=V3.01\ndownloadurl=https://a.example/\nProdName=Second\n"));
  // The blanks around the equals sign are dropped as well.
  EXPECT_EQ(info.ProdName, QStringLiteral("First"));
  EXPECT_EQ(info.ProdVer, QStringLiteral("V3.01"));
  EXPECT_EQ(info.DownloadURL, QStringLiteral("https://a.example/"));
}

TEST(VerInfo, DecodesByMarkThenUtf8ThenWindows1252) {
  const QString text = QStringLiteral("ProdName=Caf\u00e9");
  QByteArray utf16le("\xFF\xFE", 2);
  for (QChar ch : text) {
    utf16le.append(static_cast<char>(ch.unicode() & 0xFF));
    // The high byte is zero for all these characters, é being E9 00, and append with a single char
    // stores that zero too.
    utf16le.append(static_cast<char>(ch.unicode() >> 8));
  }
  // In the last case E9 opens a three-byte UTF-8 sequence that never continues, so the bytes are
  // not valid UTF-8 and are read as Windows-1252, where E9 is é.
  const QByteArray cases[] = {QByteArray("\xEF\xBB\xBF") + text.toUtf8(), utf16le, text.toUtf8(),
                              QByteArray("ProdName=Caf\xE9")};
  for (const QByteArray& bytes : cases)
    EXPECT_EQ(TUpdateForm::DecodeVerInfo(bytes), text) << bytes.toHex().toStdString();
}

TEST_F(UpdateFormTest, ANewerVersionShowsItsReleaseNote) {
  reply.Body = "ProdName=Tessaloon\r\nProdVer=V10.30\r\nDownloadURL=https://zorvik.example/dl\r\n"
               "[ReleaseNote]\r\nNew search.\r\n\r\nFewer clicks.\r\n";
  TUpdateForm& f = OpenFinished(QStringLiteral("V10.22.20220707.23"));
  EXPECT_EQ(f.windowTitle(), QStringLiteral("Check new version"));
  EXPECT_EQ(f.edtProdName->text(), QStringLiteral("Tessaloon"));
  EXPECT_EQ(f.edtLocalVer->text(), QStringLiteral("V10.22.20220707.23"));
  EXPECT_EQ(f.edtNewVer->text(), QStringLiteral("V10.30"));
  EXPECT_EQ(f.edtDownloadURL->text(), QStringLiteral("https://zorvik.example/dl"));
  EXPECT_TRUE(f.edtNewVer->font().bold());
  EXPECT_EQ(f.edtNewVer->palette().color(QPalette::Text), QColor(Qt::red));
  EXPECT_EQ(Memo(), (QStringList{"New search.", "", "Fewer clicks."}));
  EXPECT_EQ(f.lblInfo->text(), QStringLiteral("Release Note"));
  // One GET of the product's document, as the program names itself.
  const QList<QByteArray> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1);
  EXPECT_TRUE(requests[0].startsWith("GET /vi/%7B6C1F3A52-9D4E-4B7A-8E21-3F5D0C9B7A14%7D.txt HTTP/1.1\r\n"))
      << requests[0].toStdString();
  EXPECT_TRUE(requests[0].contains(
      "\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"));
  // The version is sent without its leading V.
  EXPECT_TRUE(requests[0].contains("\r\nUser-Agent: ZorvikTessaloon/10.22.20220707.23\r\n"));
}

TEST_F(UpdateFormTest, TheSameVersionIsTheLatest) {
  reply.Body = "ProdName=Tessaloon\nProdVer=V10.22\n[ReleaseNote]\nOld news.\n";
  TUpdateForm& f = OpenFinished(QStringLiteral("V10.22.20220707.23"));
  EXPECT_FALSE(f.edtNewVer->font().bold());
  // The note from the document, "Old news.", is not shown when there is nothing newer.
  EXPECT_EQ(Memo(), (QStringList{"", "", "    You current version is latest"}));
}

TEST_F(UpdateFormTest, NoDocumentShowsTheHostToCheck) {
  struct TCase {
    const char* Name;
    int Status;
    QByteArray Body;
    bool NoLength;
  } cases[] = {
      {"404", 404, "ProdName=Not this\n", false},
      {"oversize, announced", 200, QByteArray(70 * 1024, 'x'), false},
      {"oversize, unannounced", 200, QByteArray(70 * 1024, 'x'), true},
  };
  // The 404 body would parse as a product name, so the empty name box below proves that the body
  // of a failed reply is not used. With NoLength the size is not announced, so it shows only as
  // the data arrives.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    reply.Status = c.Status;
    reply.Body = c.Body;
    reply.NoLength = c.NoLength;
    TUpdateForm& f = OpenFinished(QStringLiteral("V10.22"));
    const QStringList memo = Memo();
    // Stops here if the memo is too short, since the next line indexes the second to last entry.
    ASSERT_GE(memo.size(), 2);
    EXPECT_EQ(memo[memo.size() - 2], QStringLiteral("  "));
    EXPECT_EQ(memo.last(),
              QStringLiteral("Access version information failed, please check you can browser the website 127.0.0.1"));
    EXPECT_TRUE(f.edtProdName->text().isEmpty());
    EXPECT_TRUE(f.edtNewVer->text().isEmpty());
    // The failure is told in the memo only, with no message box.
    EXPECT_TRUE(presenter.boxes.empty());
  }
}

TEST_F(UpdateFormTest, ClosingDuringAStalledReplyJoinsTheWorker) {
  reply.Stall = true;
  TUpdateForm& f = Open(QStringLiteral("V10.22"));
  // Waiting for the request to arrive makes sure that the worker is in the middle of its exchange
  // when the dialog is closed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !server.Requests().isEmpty(); }, 20000));
  EXPECT_TRUE(f.WorkerRunning());
  f.reject();
  EXPECT_FALSE(f.WorkerRunning());
  // Closing ends the worker without counting as a finished check.
  EXPECT_FALSE(f.Finished());
  form.reset();
}

TEST_F(UpdateFormTest, OpenWebSiteOpensOnlyWebAddresses) {
  reply.Status = 404;
  TUpdateForm& f = OpenFinished(QStringLiteral("V10.22"));
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm"}) {
    f.edtDownloadURL->setText(QString::fromLatin1(refused));
    // Cleared for each address, so the single beep expected belongs to this one.
    presenter.beeps.clear();
    f.actBrowseTarget->trigger();
    EXPECT_EQ(presenter.beeps.size(), 1u) << refused;
  }
  EXPECT_TRUE(desktop.calls.isEmpty());
  // The same action with a web address does reach the desktop, so the refusals above come from the
  // address and not from a dead action.
  f.edtDownloadURL->setText(QStringLiteral("https://zorvik.example/dl"));
  f.actBrowseTarget->trigger();
  EXPECT_EQ(desktop.calls, QStringList{QStringLiteral("url https://zorvik.example/dl")});
}
