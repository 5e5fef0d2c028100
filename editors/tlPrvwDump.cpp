#include "tlPrvwDump.h"

#include "base/qvExc.h"
#include "base/qvIniFiles.h"
#include "base/qvSysUtils.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tlPrvwDump {

bool ReadHead(const QString& AFileName, qint64 AMax, QByteArray& ABytes, QString& AError) {
  ABytes.clear();
  AError.clear();
  // Non-blocking, so that a pipe named like a file cannot hang the main thread; anything
  // but a regular file is refused after the open, which also closes the race with a
  // file replaced between a check and the open.
  const int fd = ::open(QFile::encodeName(AFileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    AError = qvExc::OsErrorMessage(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    AError = QStringLiteral("not a regular file");
    ::close(fd);
    return false;
  }
  const qint64 want = std::max<qint64>(0, std::min<qint64>(AMax, st.st_size));
  ABytes.resize(want);
  qint64 got = 0;
  while (got < want) {
    const ssize_t n = ::read(fd, ABytes.data() + got, size_t(want - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      AError = qvExc::OsErrorMessage(errno);
      ::close(fd);
      ABytes.clear();
      return false;
    }
    if (n == 0) break;  // the file shrank meanwhile
    got += n;
  }
  ::close(fd);
  ABytes.truncate(got);
  return true;
}

void FormatHexDump(QByteArrayView ABytes, QString& AHexText, QString& ACharText) {
  AHexText.clear();
  ACharText.clear();
  const QString lineEnd = QStringLiteral("\r\n");
  for (qsizetype start = 0; start < ABytes.size(); start += 16) {
    AHexText += Format(QStringLiteral("%.4xh  "), {int(start)});
    for (qsizetype i = 0; i < 16 && start + i < ABytes.size(); ++i) {
      const auto b = static_cast<unsigned char>(ABytes[start + i]);
      AHexText += Format(QStringLiteral("%.2x "), {int(b)});
      ACharText += (b < 32 || b >= 127) ? QLatin1Char('.') : QLatin1Char(char(b));
      if (i == 7) {
        AHexText += QLatin1String("  ");
        ACharText += QLatin1String("  ");
      }
    }
    AHexText += lineEnd;
    ACharText += lineEnd;
  }
}

QString DecodeText(const QByteArray& ABytes, bool ACut) {
  QByteArray bytes = ABytes;
  const bool utf16 = bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
  if (ACut && !utf16) {
    // Drop a multi-byte sequence that the read limit cut: find its lead byte among the
    // last three bytes and compare the length it announces with what is there.
    for (qsizetype back = 1; back <= 3 && back <= bytes.size(); ++back) {
      const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
      if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
      const int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (len > back) bytes.chop(back);
      break;
    }
  }
  TIniEncoding enc = TIniEncoding::ieNone;
  QString text = qvIniFiles::DecodeIniText(bytes, enc);
  text.replace(QChar(QChar::Null), QLatin1Char(' '));
  return text;
}

}  // namespace tlPrvwDump
