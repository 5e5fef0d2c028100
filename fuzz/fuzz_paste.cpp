// A paste into a rich-text sheet from another program: HTML, text, a picture's bytes,
// a list of links and our own container, in any mix, pasted as a plain paste and as
// each format of the paste submenu. A paste reads no file but the local picture files
// the list names (as regular files of a bounded size), and the document pasted into
// still saves and reads back.
// Input: fields of TFuzzInput: a byte of which formats are set (bit 0 HTML, 1 text,
// 2 picture bytes, 3 link list, 4 container), then their bytes in that order.
#include <QBuffer>
#include <QImage>
#include <QMimeData>
#include <QTextDocument>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "tlEdtrBM.h"
#include "tlRvfESFrm.h"
#include "tlRvfEdtrFrm.h"
#include "ui/qvRichView.h"

namespace {

// The sheet's editor, its paste reachable: pictures come only from its own document.
class TPasteEdit final : public TRvfEdit {
 public:
  TPasteEdit() : TRvfEdit(nullptr) {}
  void Paste(const QMimeData* AData) { insertFromMimeData(AData); }
};

QByteArray Png() {
  QImage image(4, 3, QImage::Format_ARGB32);
  image.fill(qRgba(200, 100, 50, 255));
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  image.save(&buf, "PNG");
  return bytes;
}

}  // namespace

TL_FUZZ_SEEDS(ASeeds) {
  QTextDocument doc;
  doc.setHtml(QStringLiteral("<p>a <b>body</b> with <a href=\"https://example.org\">a link</a></p>"));
  ASeeds.Add(QStringLiteral("all"),
             tlFuzz::TFuzzInputWriter()
                 .U8(0x1F)
                 .Chunk("<p>pasted <img src=\"/dev/zero\"><img src=\"file:///etc/hostname\"></p>")
                 .Chunk("plain\ttext")
                 .Chunk(Png())
                 .Chunk("file:///dev/zero.png\r\nhttps://example.org/x.png\r\nfile:///etc/passwd")
                 .Chunk(qvRichView::EncodeBody(doc))
                 .Bytes());
  ASeeds.Add(QStringLiteral("picture-only"), tlFuzz::TFuzzInputWriter().U8(0x04).Chunk(Png()).Bytes());
  ASeeds.Add(QStringLiteral("links-only"),
             tlFuzz::TFuzzInputWriter().U8(0x08).Chunk("https://example.org/\nmailto:a@b.c").Bytes());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  tlFuzz::TFuzzInput in(AData, ASize);
  const std::uint8_t set = in.U8();
  QMimeData data;
  const QByteArray html = in.Chunk(), text = in.Chunk(), picture = in.Chunk(), links = in.Chunk(),
                   body = in.Chunk();
  if (set & 0x01) data.setHtml(QString::fromUtf8(html));
  if (set & 0x02) data.setText(QString::fromUtf8(text));
  if (set & 0x04) data.setData(QStringLiteral("image/png"), picture);
  if (set & 0x08) data.setData(QStringLiteral("text/uri-list"), links);
  if (set & 0x10) data.setData(TEditorBM::RvfMimeType(), body);

  TPasteEdit edit;
  tlFuzz::Refusable([&] { edit.Paste(&data); });
  for (const tlRvfEdtrFrm::TPasteFormat& f : tlRvfEdtrFrm::PasteFormats(&data))
    tlFuzz::Refusable([&] { tlRvfEdtrFrm::PasteFormat(&edit, f.Id, &data); });
  // What was pasted is a body like any other.
  const QByteArray saved = qvRichView::EncodeBody(*edit.document());
  QTextDocument back;
  tlFuzz::Check(tlFuzz::Refusable([&] { qvRichView::DecodeBody(saved, back); }),
                "a pasted document does not read back");
  return 0;
}
