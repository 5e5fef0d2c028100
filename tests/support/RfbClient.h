// A small viewer of the RFB (VNC) protocol for tests that run the program on Qt's "vnc"
// platform and use it from inside the same process the way a person's viewer does: the
// pointer and the keys enter through the server's own input path (which finds the
// window under the pointer itself), and the screen comes back as the viewer sees it.
// The server runs on the test's thread, so every wait here processes events.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QSize>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

class RfbClient {
 public:
  static constexpr std::uint32_t kEscape = 0xff1b;
  static constexpr std::uint32_t kShift = 0xffe1;
  static constexpr std::uint32_t kF10 = 0xffc7;
  static constexpr int kLeft = 1;
  static constexpr int kRight = 4;

  ~RfbClient() {
    if (FSocket >= 0) ::close(FSocket);
  }

  /// Connects to the server on 127.0.0.1:APort and sets up raw 32-bit pixels.
  bool Connect(std::uint16_t APort, int ATimeoutMs = 10000) {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (FSocket < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(APort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) return false;
    QByteArray version;
    if (!Read(version, 12, ATimeoutMs) || !version.startsWith("RFB ")) return false;
    if (version.startsWith("RFB 003.003")) {
      Send("RFB 003.003\n");
      QByteArray sec;
      if (!Read(sec, 4, ATimeoutMs) || U32(sec, 0) != 1) return false;
    } else {
      Send("RFB 003.008\n");
      QByteArray n, types, result;
      if (!Read(n, 1, ATimeoutMs) || !Read(types, static_cast<std::uint8_t>(n[0]), ATimeoutMs)) return false;
      if (!types.contains('\x01')) return false;
      Send(QByteArray(1, '\x01'));
      if (!Read(result, 4, ATimeoutMs) || U32(result, 0) != 0) return false;
    }
    Send(QByteArray(1, '\x01'));  // shared
    QByteArray init, name;
    if (!Read(init, 24, ATimeoutMs)) return false;
    FSize = QSize(U16(init, 0), U16(init, 2));
    if (!Read(name, U32(init, 20), ATimeoutMs)) return false;
    // 32 bits a pixel, depth 24, little-endian, true colour, red at 16, green 8, blue 0:
    // the bytes of a QImage::Format_RGB32 line.
    QByteArray pf(4, '\0');
    pf += QByteArray::fromHex("2018000100ff00ff00ff100800000000");
    Send(pf);
    Send(QByteArray::fromHex("0200000100000000"));  // raw encoding only
    return true;
  }

  QSize Size() const { return FSize; }

  /// Moves the pointer to APos with AButtons held (a mask: 1 left, 4 right).
  void Pointer(const QPoint& APos, int AButtons) {
    QByteArray m(6, '\0');
    m[0] = 5;
    m[1] = static_cast<char>(AButtons);
    Put16(m, 2, APos.x());
    Put16(m, 4, APos.y());
    Send(m);
  }
  /// A click of AButton at APos, as a viewer sends it: move, press, release.
  void Click(const QPoint& APos, int AButton) {
    Pointer(APos, 0);
    Pointer(APos, AButton);
    Pointer(APos, 0);
  }
  void Key(std::uint32_t AKeySym, bool ADown) {
    QByteArray m(8, '\0');
    m[0] = 4;
    m[1] = ADown ? 1 : 0;
    m[4] = static_cast<char>(AKeySym >> 24);
    m[5] = static_cast<char>(AKeySym >> 16);
    m[6] = static_cast<char>(AKeySym >> 8);
    m[7] = static_cast<char>(AKeySym);
    Send(m);
  }
  void Press(std::uint32_t AKeySym) {
    Key(AKeySym, true);
    Key(AKeySym, false);
  }

  /// The whole screen as the viewer has it now; a null image when the server does not
  /// answer within ATimeoutMs.
  QImage Screen(int ATimeoutMs = 5000) {
    QByteArray req(10, '\0');
    req[0] = 3;  // not incremental: every pixel
    Put16(req, 6, FSize.width());
    Put16(req, 8, FSize.height());
    Send(req);
    QImage img(FSize, QImage::Format_RGB32);
    img.fill(Qt::black);
    for (;;) {
      QByteArray type;
      if (!Read(type, 1, ATimeoutMs)) return {};
      switch (type[0]) {
        case 0: {  // framebuffer update
          QByteArray head;
          if (!Read(head, 3, ATimeoutMs)) return {};
          for (int r = 0, n = U16(head, 1); r < n; ++r) {
            QByteArray rect, pixels;
            if (!Read(rect, 12, ATimeoutMs) || U32(rect, 8) != 0) return {};
            const int x = U16(rect, 0), y = U16(rect, 2), w = U16(rect, 4), h = U16(rect, 6);
            if (!Read(pixels, qint64(w) * h * 4, ATimeoutMs)) return {};
            for (int row = 0; row < h && y + row < img.height(); ++row)
              std::memcpy(img.scanLine(y + row) + x * 4, pixels.constData() + qint64(row) * w * 4,
                          std::size_t(std::min(w, img.width() - x)) * 4);
          }
          return img;
        }
        case 1: {  // colour map entries
          QByteArray head, colours;
          if (!Read(head, 5, ATimeoutMs) || !Read(colours, U16(head, 3) * 6, ATimeoutMs)) return {};
          break;
        }
        case 2:  // bell
          break;
        case 3: {  // cut text
          QByteArray head, text;
          if (!Read(head, 7, ATimeoutMs) || !Read(text, U32(head, 3), ATimeoutMs)) return {};
          break;
        }
        default:
          return {};
      }
    }
  }

 private:
  static int U16(const QByteArray& A, int AAt) {
    return (static_cast<std::uint8_t>(A[AAt]) << 8) | static_cast<std::uint8_t>(A[AAt + 1]);
  }
  static std::uint32_t U32(const QByteArray& A, int AAt) {
    return (std::uint32_t(U16(A, AAt)) << 16) | std::uint32_t(U16(A, AAt + 2));
  }
  static void Put16(QByteArray& A, int AAt, int AValue) {
    A[AAt] = static_cast<char>(AValue >> 8);
    A[AAt + 1] = static_cast<char>(AValue);
  }
  void Send(const QByteArray& AData) {
    qint64 sent = 0;
    while (sent < AData.size()) {
      const ssize_t n = ::send(FSocket, AData.constData() + sent, std::size_t(AData.size() - sent), MSG_NOSIGNAL);
      if (n > 0) {
        sent += n;
      } else if (n < 0 && (errno == EAGAIN || errno == EINPROGRESS || errno == ENOTCONN)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      } else {
        return;
      }
    }
  }
  // Reads exactly ACount bytes, processing events while it waits.
  bool Read(QByteArray& AOut, qint64 ACount, int ATimeoutMs) {
    AOut.clear();
    QElapsedTimer clock;
    clock.start();
    char buf[65536];
    while (AOut.size() < ACount) {
      const ssize_t n = ::recv(FSocket, buf, std::size_t(std::min<qint64>(sizeof buf, ACount - AOut.size())), 0);
      if (n > 0) {
        AOut.append(buf, n);
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)) return false;
      if (clock.elapsed() > ATimeoutMs) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      pollfd p{FSocket, POLLIN, 0};
      ::poll(&p, 1, 1);
    }
    return true;
  }

  int FSocket = -1;
  QSize FSize;
};
