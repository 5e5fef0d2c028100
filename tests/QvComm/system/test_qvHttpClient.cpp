// The program's HTTP client against two local servers, a plain one and one speaking TLS
// with a certificate of tests/data/tls: where a redirect may lead.
#include <gtest/gtest.h>

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <functional>
#include <future>
#include <map>

#include "LocalHttpServer.h"
#include "system/qvHttpClient.h"

namespace {

// Also the certificate's folder for the client: Fetch reads the same localhost.crt that the TLS
// server presents.
const QString kTls = QStringLiteral(TL_TEST_DATA_DIR "/tls/");

// Answers each request over TLS with what ARespond gives for its path (a whole reply).
class TlsServer : public QThread {
 public:
  using TRespond = std::function<QByteArray(const QByteArray& APath)>;
  // Blocks until run() has published the port, so Url() can be used as soon as the object is
  // built. A port of 0 means that listening failed.
  explicit TlsServer(TRespond ARespond) : FRespond(std::move(ARespond)) {
    start();
    FPort = FReady.get_future().get();
  }
  // Ends the event loop and joins the thread before the members go, since the listener on that
  // thread still uses FRespond through its owner.
  ~TlsServer() override {
    quit();
    wait();
  }
  QByteArray Url(const char* APath) const { return "https://127.0.0.1:" + QByteArray::number(FPort) + APath; }

 protected:
  void run() override {
    // Built here and not in the constructor, so that the listener and its sockets belong to the
    // worker thread, whose event loop in exec() serves them.
    Listener server(*this);
    const bool ok = server.listen(QHostAddress::LocalHost, 0);
    // Set on failure too, or the constructor would wait for the port for good.
    FReady.set_value(ok ? server.serverPort() : 0);
    exec();
  }

 private:
  class Listener : public QTcpServer {
   public:
    explicit Listener(TlsServer& AOwner) : FOwner(AOwner) {
      QFile crt(kTls + QStringLiteral("localhost.crt")), key(kTls + QStringLiteral("localhost.key"));
      crt.open(QIODevice::ReadOnly);
      key.open(QIODevice::ReadOnly);
      FConf = QSslConfiguration::defaultConfiguration();
      FConf.setLocalCertificate(QSslCertificate(crt.readAll()));
      FConf.setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa));
      FConf.setPeerVerifyMode(QSslSocket::VerifyNone);
    }
    // The sockets go with the server's base class, after FHeads: none may report to it then.
    ~Listener() override {
      for (QSslSocket* s : findChildren<QSslSocket*>()) s->disconnect();
    }

   protected:
    void incomingConnection(qintptr AFd) override {
      auto* s = new QSslSocket(this);
      s->setSocketDescriptor(AFd);
      // The certificate and key have to be in place before startServerEncryption() begins the
      // handshake.
      s->setSslConfiguration(FConf);
      connect(s, &QSslSocket::readyRead, s, [this, s] {
        // A request head may come in several pieces, so they are gathered per socket until the
        // blank line that ends it. A body is not waited for.
        QByteArray& head = FHeads[s];
        head += s->readAll();
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end < 0) return;
        // The second word of the request line: "GET /up HTTP/1.1" gives "/up HTTP/1.1..." after
        // the first space and then "/up".
        const QByteArray path = head.mid(head.indexOf(' ') + 1).split(' ').value(0);
        s->write(FOwner.FRespond(path));
        // Closes only after the pending reply is written, in keeping with the "Connection: close"
        // of the replies.
        s->disconnectFromHost();
      });
      connect(s, &QSslSocket::disconnected, s, [this, s] {
        FHeads.erase(s);
        s->deleteLater();
      });
      s->startServerEncryption();
    }

   private:
    TlsServer& FOwner;
    QSslConfiguration FConf;
    std::map<QSslSocket*, QByteArray> FHeads;
  };

  // Called on the server's thread, so what it captures must outlive the server and not change
  // while a request runs.
  TRespond FRespond;
  std::promise<quint16> FReady;
  quint16 FPort = 0;
};

QByteArray Redirect(const QByteArray& ATo) {
  return "HTTP/1.1 302 Found\r\nLocation: " + ATo + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}
QByteArray Ok(const QByteArray& ABody) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(ABody.size()) +
         "\r\nConnection: close\r\n\r\n" + ABody;
}

// Fetches AUrl as the program's transfers do; the body in ABody.
CURLcode Fetch(const QByteArray& AUrl, QByteArray& ABody) {
  TqvHttpClient::InitCurl();
  const TqvHttpClient client("Accept: */*", 5000);
  CURL* c = client.Handle();
  // The server's own certificate is given as the authority, so a client that verifies its peer can
  // accept it without the system's store.
  const QByteArray ca = QFile::encodeName(kTls + QStringLiteral("localhost.crt"));
  curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData());
  // Has no captures, because curl takes a plain function pointer; the sink comes in through
  // CURLOPT_WRITEDATA. Returning less than was given would make curl abort the transfer.
  curl_write_callback write = [](char* AData, size_t ASize, size_t ACount, void* ASink) -> size_t {
    static_cast<QByteArray*>(ASink)->append(AData, qsizetype(ASize * ACount));
    return ASize * ACount;
  };
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ABody);
  TqvHttpClient::SetUrl(c, AUrl);
  return curl_easy_perform(c);
}

}  // namespace

TEST(qvHttpClient, ARedirectNeverLeadsFromHttpsDownToHttp) {
  LocalHttpServer plain([](const QByteArray& APath) {
    return LocalHttpServer::TReply{200, "plain " + APath};
  });
  const QByteArray plainUrl = plain.Url(QStringLiteral("/x")).toUtf8();
  // Needs the port of the server whose handler returns it, so it is captured by reference and
  // filled in once the server is up. The first request comes later, in the loop.
  QByteArray secureFinal;
  TlsServer tls([&](const QByteArray& APath) {
    if (APath == "/down") return Redirect(plainUrl);
    if (APath == "/up") return Redirect(secureFinal);
    return Ok("secure " + APath);
  });
  secureFinal = tls.Url("/final");
  const struct {
    QByteArray Url;
    CURLcode Code;
    QByteArray Body;
  } cases[] = {
      {tls.Url("/up"), CURLE_OK, "secure /final"},         // https to https
      {tls.Url("/down"), CURLE_UNSUPPORTED_PROTOCOL, ""},  // https to http: refused
      {plainUrl, CURLE_OK, "plain /x"},                    // plain stays allowed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Url.toStdString());
    // Fresh for each case, since Fetch appends to it.
    QByteArray body;
    EXPECT_EQ(Fetch(c.Url, body), c.Code);
    EXPECT_EQ(body, c.Body);
  }
  // The plain server was asked only by the plain fetch.
  EXPECT_EQ(plain.Requests().size(), 1);
}
