// The file preview's readers of a file's first bytes: the hexadecimal dump of up to 512
// bytes and the text of the text previewer, whole and cut by the read limit.
#include "FuzzSupport.h"
#include "tlPrvwDump.h"

#include <QFile>
#include <QStringDecoder>

TL_FUZZ_SEEDS(ASeeds) {
  ASeeds.Add("twenty-bytes", QByteArray("\x00\x07\x1f\x20\x41\x7e\x7f\x80\xff\x0d\x0a\x09 hex\xc3\xa9!", 20));
  ASeeds.Add("utf8-bom", QByteArray("\xEF\xBB\xBFprogram P;\r\nbegin\r\nend.\r\n"));
  ASeeds.Add("utf16le-bom", QByteArray("\xFF\xFEh\0i\0\0\0", 8));
  ASeeds.Add("latin1", QByteArray("caf\xe9 cr\xe8me"));
  ASeeds.Add("cut-sequence", QByteArray("abc\xe4\xb8"));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QByteArray bytes = tlFuzz::Bytes(AData, ASize);

  QString hexText, charText;
  tlPrvwDump::FormatHexDump(bytes, hexText, charText);
  // Every line ends with CR LF, so splitting leaves one empty part after the last line.
  QStringList hex = hexText.split(QStringLiteral("\r\n")), chars = charText.split(QStringLiteral("\r\n"));
  tlFuzz::Check(hex.takeLast().isEmpty() && chars.takeLast().isEmpty(), "hex dump: lines end with CR LF");
  tlFuzz::Check(hex.size() == (bytes.size() + 15) / 16 && chars.size() == hex.size(), "hex dump: one line per 16 bytes");
  for (qsizetype i = 0; i < hex.size(); ++i) {
    const qsizetype k = std::min<qsizetype>(16, bytes.size() - i * 16);
    const qsizetype gap = k >= 8 ? 2 : 0;
    tlFuzz::Check(hex[i].size() == 7 + 3 * k + gap, "hex dump: a hex line's length");
    tlFuzz::Check(chars[i].size() == k + gap, "hex dump: a character line's length");
    tlFuzz::Check(hex[i].startsWith(QString::asprintf("%04Xh  ", unsigned(i * 16))), "hex dump: the offset");
    // The bytes read back from their upper-case digits, each followed by a blank.
    for (qsizetype j = 0; j < k; ++j) {
      const auto b = static_cast<unsigned char>(bytes[i * 16 + j]);
      const QString field = hex[i].mid(7 + 3 * j + (j >= 8 ? 2 : 0), 3);
      tlFuzz::Check(field == QString::asprintf("%02X ", b), "hex dump: a byte's digits");
    }
    for (QChar c : chars[i]) tlFuzz::Check(c.unicode() >= 32 && c.unicode() < 127, "hex dump: a shown character");
  }

  const QString whole = tlPrvwDump::DecodeText(bytes, false);
  tlFuzz::Check(!whole.contains(QChar(QChar::Null)), "text: a NUL left in the text");
  // Valid UTF-8 without a mark, cut anywhere, reads as a beginning of the whole text.
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  const QString strict = utf8(bytes);
  const bool markless = !bytes.startsWith("\xFF\xFE") && !bytes.startsWith("\xFE\xFF");
  if (!utf8.hasError() && markless && !strict.isNull()) {
    const QString head = tlPrvwDump::DecodeText(bytes.left(bytes.size() / 2), true);
    tlFuzz::Check(whole.startsWith(head), "text: a cut text is not the beginning of the whole");
  }

  // Read back from a file, at most the hexadecimal view's share.
  const QString file = tlFuzz::ScratchFolder() + QStringLiteral("/head.bin");
  QFile f(file);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size()) {
    f.close();
    QByteArray head;
    QString error;
    tlFuzz::Check(tlPrvwDump::ReadHead(file, tlPrvwDump::kHexBytes, head, error), "read head: a regular file");
    tlFuzz::Check(head == bytes.left(tlPrvwDump::kHexBytes), "read head: the first bytes");
  }
  return 0;
}
