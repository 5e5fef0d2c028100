// A PNG picture of any size written row by row through zlib, so that making it costs
// one row of memory and not the picture: for the tests and benchmarks of pictures
// larger than the decoders take whole.
#pragma once

#include <QFile>
#include <QString>
#include <QtEndian>
#include <QtGui/qrgb.h>

#include <zlib.h>

#include <functional>
#include <vector>

namespace tlBigPicture {

namespace detail {
inline void Chunk(QFile& AOut, const char* AType, const QByteArray& AData) {
  char len[4];
  qToBigEndian<quint32>(quint32(AData.size()), len);
  AOut.write(len, 4);
  AOut.write(AType, 4);
  AOut.write(AData);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(AType), 4);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(AData.constData()), uInt(AData.size()));
  char c[4];
  qToBigEndian<quint32>(quint32(crc), c);
  AOut.write(c, 4);
}
}  // namespace detail

/// Writes AFile as an 8-bit RGB PNG of AWidth x AHeight whose pixel (x, y) has the
/// colour APixel(x, y) (called once per row for x 0 when ARowsOnly: the whole row then
/// takes that colour). False when the file cannot be written.
inline bool WritePng(const QString& AFile, int AWidth, int AHeight, const std::function<QRgb(int, int)>& APixel,
                     bool ARowsOnly = false) {
  QFile out(AFile);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  out.write("\x89PNG\r\n\x1a\n", 8);
  QByteArray ihdr(13, '\0');
  qToBigEndian<quint32>(quint32(AWidth), ihdr.data());
  qToBigEndian<quint32>(quint32(AHeight), ihdr.data() + 4);
  ihdr[8] = 8;  // bits per sample
  ihdr[9] = 2;  // RGB
  detail::Chunk(out, "IHDR", ihdr);
  z_stream z{};
  deflateInit(&z, Z_BEST_SPEED);
  std::vector<unsigned char> row(std::size_t(AWidth) * 3 + 1);
  std::vector<unsigned char> buf(1 << 20);
  const auto drain = [&](int AFlush) {
    do {
      z.next_out = buf.data();
      z.avail_out = uInt(buf.size());
      deflate(&z, AFlush);
      const std::size_t n = buf.size() - z.avail_out;
      if (n) detail::Chunk(out, "IDAT", QByteArray(reinterpret_cast<const char*>(buf.data()), qsizetype(n)));
    } while (z.avail_out == 0);
  };
  for (int y = 0; y < AHeight; ++y) {
    row[0] = 0;  // no filter
    const QRgb whole = ARowsOnly ? APixel(0, y) : 0;
    for (int x = 0; x < AWidth; ++x) {
      const QRgb c = ARowsOnly ? whole : APixel(x, y);
      row[1 + 3 * x] = qRed(c);
      row[2 + 3 * x] = qGreen(c);
      row[3 + 3 * x] = qBlue(c);
    }
    z.next_in = row.data();
    z.avail_in = uInt(row.size());
    drain(Z_NO_FLUSH);
  }
  drain(Z_FINISH);
  deflateEnd(&z);
  detail::Chunk(out, "IEND", QByteArray());
  return out.error() == QFile::NoError;
}

}  // namespace tlBigPicture
