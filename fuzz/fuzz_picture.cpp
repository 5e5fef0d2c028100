// A picture file from outside (a pasted file link, an inserted picture, a page's
// picture, a picture body opened in the picture editor): any bytes as the file. The
// readers answer a picture or nothing, within the image reader's allocation limit; the
// size the picture editor reads from the header never allocates the picture.
#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "ui/qvRichView.h"

TL_FUZZ_SEEDS(ASeeds) {
  QImage image(3, 2, QImage::Format_ARGB32);
  image.fill(qRgba(1, 2, 3, 128));
  for (const char* format : {"PNG", "BMP", "GIF", "JPG", "PPM", "XPM", "ICO"}) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    if (image.save(&buf, format)) ASeeds.Add(QString::fromLatin1(format).toLower(), bytes);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QByteArray bytes = tlFuzz::Bytes(AData, ASize);
  const QString file = tlFuzz::ScratchFolder() + QStringLiteral("/picture_%1.img").arg(::getpid());
  {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly)) return 0;
    f.write(bytes);
  }
  const QImage read = qvRichView::ReadPictureFile(file);
  const QImage inside = qvRichView::ReadPictureFile(file, tlFuzz::ScratchFolder());
  tlFuzz::Check(read.isNull() == inside.isNull(), "a picture inside its folder reads differently");
  // The picture editor asks the header for the size before it decides to load.
  QImageReader(file).size();
  const QImage fromData = QImage::fromData(bytes);
  tlFuzz::Check(read.isNull() || !fromData.isNull(),
                "a picture read from its file does not read from its bytes");
  QFile::remove(file);
  return 0;
}
