// An HTML file imported into a rich-text document (a folder import, "open file into
// sheet"): any bytes as the page, in a folder that holds one picture, with a sub-folder
// and a picture beside the folder. The load returns; every picture the document then
// holds came from a regular file inside the page's folder, and the others are left out.
// Input: one byte of flags (bit 0: take the pictures), then the page's bytes.
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "ui/qvRichView.h"

namespace {

QByteArray Png(QRgb AColour) {
  QImage image(2, 2, QImage::Format_ARGB32);
  image.fill(AColour);
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  image.save(&buf, "PNG");
  return bytes;
}

void Write(const QString& AFile, const QByteArray& ABytes) {
  QFile f(AFile);
  if (f.open(QIODevice::WriteOnly)) f.write(ABytes);
}

// The folder of the pages, made once per process: a picture inside, one in a
// sub-folder, one beside the folder and a link inside that leads to it.
const QString& PageFolder() {
  static const QString folder = [] {
    const QString root = tlFuzz::ScratchFolder() + QStringLiteral("/htmlfile");
    QDir().mkpath(root + QStringLiteral("/page/img"));
    Write(root + QStringLiteral("/page/in.png"), Png(qRgb(10, 200, 30)));
    Write(root + QStringLiteral("/page/img/sub.png"), Png(qRgb(200, 10, 30)));
    Write(root + QStringLiteral("/outside.png"), Png(qRgb(0, 0, 255)));
    QFile::link(root + QStringLiteral("/outside.png"), root + QStringLiteral("/page/led.png"));
    return root + QStringLiteral("/page");
  }();
  return folder;
}

}  // namespace

TL_FUZZ_SEEDS(ASeeds) {
  ASeeds.Add(QStringLiteral("pictures"),
             "\x01<html><body background=\"in.png\"><p>a<img src=\"in.png\"><img src=\"img/sub.png\">"
             "<img src=\"../outside.png\"><img src=\"led.png\"><img src=\"/dev/zero\"></p></body></html>");
  ASeeds.Add(QStringLiteral("no-pictures"),
             QByteArray(1, '\0') + "<p style=\"background-image: url(in.png)\">b<img src=\"in.png\"></p>");
  ASeeds.Add(QStringLiteral("latin1"),
             QByteArray("\x01<html><head><meta charset=\"iso-8859-1\"></head><body>caf\xE9</body></html>"));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize == 0) return 0;
  const QString folder = PageFolder();
  const bool take = (AData[0] & 1) != 0;
  const QString page = folder + QStringLiteral("/p_%1.html").arg(::getpid());
  Write(page, tlFuzz::Bytes(AData + 1, ASize - 1));
  QTextDocument doc;
  tlFuzz::Refusable([&] { qvRichView::LoadHtmlFile(doc, page, take); });
  QFile::remove(page);
  // Every picture shown is one the document holds, read from inside the folder.
  const QString real = QFileInfo(folder).canonicalFilePath() + u'/';
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      if (!it.fragment().charFormat().isImageFormat()) continue;
      const QString name = it.fragment().charFormat().toImageFormat().name();
      if (name.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) continue;
      tlFuzz::Check(take, "a picture was kept though none was to be read");
      const QVariant res = doc.resource(QTextDocument::ImageResource, QUrl(name));
      tlFuzz::Check(res.canConvert<QImage>() && !res.value<QImage>().isNull(),
                    "a picture is shown without its image");
      const QString file = QFileInfo(QUrl::fromLocalFile(folder + u'/').resolved(QUrl(name)).toLocalFile())
                               .canonicalFilePath();
      tlFuzz::Check(file.startsWith(real), "a picture was read from outside the page's folder");
    }
  }
  qvRichView::EncodeBody(doc);
  return 0;
}
