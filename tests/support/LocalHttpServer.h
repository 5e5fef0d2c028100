// A tiny HTTP server on 127.0.0.1 for tests, so that no test reaches the network: one
// thread, one connection at a time, each request answered with what the test's function
// gives for its path (a status and a body, with or without a length), or held open
// unanswered (a stalled reply) until the server ends.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class LocalHttpServer {
 public:
  struct TReply {
    int Status = 200;
    QByteArray Body;
    bool Stall = false;     // accept and read the request, then answer nothing
    bool NoLength = false;  // no Content-Length: the body ends with the connection
  };
  using TRespond = std::function<TReply(const QByteArray& APath)>;

  explicit LocalHttpServer(TRespond ARespond) : FRespond(std::move(ARespond)) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(FListen, 4) != 0)
      return;
    socklen_t len = sizeof addr;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  ~LocalHttpServer() {
    FStop.store(true);
    if (FThread.joinable()) FThread.join();
    if (FListen >= 0) ::close(FListen);
  }

  quint16 Port() const { return FPort; }
  /// "http://127.0.0.1:<port>" followed by APath.
  QString Url(const QString& APath) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(FPort).arg(APath);
  }
  /// The heads of the requests received so far.
  QList<QByteArray> Requests() const {
    std::lock_guard<std::mutex> l(FLock);
    return FRequests;
  }

 private:
  bool Wait(int AFd, short AEvents) {
    pollfd p{AFd, AEvents, 0};
    while (!FStop.load()) {
      const int n = ::poll(&p, 1, 20);
      if (n > 0) return true;
      if (n < 0) return false;
    }
    return false;
  }
  void Run() {
    while (Wait(FListen, POLLIN)) {
      const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Serve(fd);
      ::close(fd);
    }
  }
  void Serve(int AFd) {
    QByteArray head;
    char buf[4096];
    while (!head.contains("\r\n\r\n")) {
      if (!Wait(AFd, POLLIN)) return;
      const ssize_t n = ::recv(AFd, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, n);
    }
    {
      std::lock_guard<std::mutex> l(FLock);
      FRequests << head;
    }
    const QByteArray path = head.left(head.indexOf("\r\n")).split(' ').value(1);
    const TReply reply = FRespond(path);
    if (reply.Stall) {
      // Held open until the client goes or the server ends.
      while (Wait(AFd, POLLIN) && ::recv(AFd, buf, sizeof buf, 0) > 0) {
      }
      return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.Status) + " X\r\nContent-Type: text/plain\r\n";
    if (!reply.NoLength) out += "Content-Length: " + QByteArray::number(reply.Body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n" + reply.Body;
    for (qsizetype sent = 0; sent < out.size();) {
      if (!Wait(AFd, POLLOUT)) return;
      const ssize_t n = ::send(AFd, out.constData() + sent, static_cast<size_t>(out.size() - sent), MSG_NOSIGNAL);
      if (n <= 0) return;  // the client went away
      sent += n;
    }
  }

  TRespond FRespond;
  int FListen = -1;
  quint16 FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
  mutable std::mutex FLock;
  QList<QByteArray> FRequests;
};
