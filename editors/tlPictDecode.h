// Pictures of any size, decoded at the size they are used at. Qt's decoders refuse a
// picture that takes more than their allocation limit when decoded (128 MB: about 33
// megapixels at 4 bytes a pixel), whatever size it is wanted at. Here a picture is read
// at the size asked (QImageReader::setScaledSize: the JPEG and PNG decoders then never
// hold the whole picture), never above its own size, and within a bound of decoded
// bytes: the decoders' limit is raised for that one read as far as the bound allows,
// since a decoder that cannot scale while reading holds the whole picture first.
// Main thread only (the decoders' limit is the process's).
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>

namespace tlPictDecode {

/// What one decoded picture may take at most: 512 MiB, 134 megapixels at 4 bytes a
/// pixel. The picture editor shows, prints and previews pictures within it.
inline constexpr std::int64_t kMaxDecodeBytes = 512 * 1024 * 1024;

/// The bytes a picture of ASize takes decoded (4 a pixel); 0 for an empty size.
std::int64_t DecodedBytes(QSize ASize);
/// The size of a picture file as its header tells it (invalid when it tells none or the
/// file is no picture Qt reads); nothing is decoded.
QSize HeaderSize(const QString& AFile);
/// ATarget made to fit the picture's own size ANatural (never larger, aspect kept when
/// ATarget is larger on a side) and then, keeping the aspect, small enough to take at
/// most AMaxBytes decoded; at least 1 x 1.
QSize BoundedSize(QSize ANatural, QSize ATarget, std::int64_t AMaxBytes);
/// Decodes AFile at ASize (made a BoundedSize of the picture's own size and
/// AMaxBytes first; an invalid ASize asks for the picture's own size). False with the
/// decoder's reason in AError when it cannot be read; AOut is then null.
bool Decode(const QString& AFile, QSize ASize, std::int64_t AMaxBytes, QImage& AOut, QString& AError);

}  // namespace tlPictDecode
