// A drop or the clipboard as another program fills it: file lists (uri list, the file
// managers' copied-files block and cut mark), text and a fixed-size block of a private
// format, read through the program's readers. Nothing is read past a block's end; the
// files found are local paths named by the data.
// Input: fields of TFuzzInput: the uri list, the copied-files block, the cut mark, the
// text, a private block and the size a reader asks of it.
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "ui/qvDragDrop.h"

namespace {
const QString kPrivate = QStringLiteral("application/x-tessaloon-fuzz-record");
}  // namespace

TL_FUZZ_SEEDS(ASeeds) {
  QMimeData made;
  TDnDUtils::WriteFileList(made, {QStringLiteral("/home/u/a b.txt"), QStringLiteral("/tmp/x")});
  ASeeds.Add(QStringLiteral("copied-files"), tlFuzz::TFuzzInputWriter()
                                                 .Chunk(made.data(TDnDUtils::UriListFormat))
                                                 .Chunk("cut\nfile:///home/u/a%20b.txt\r\nfile:///tmp/x")
                                                 .Chunk("1")
                                                 .Chunk("first\tsecond\r\nthird")
                                                 .Chunk(QByteArray(64, 'r'))
                                                 .U16(64)
                                                 .Bytes());
  ASeeds.Add(QStringLiteral("gnome-only"),
             tlFuzz::TFuzzInputWriter()
                 .Chunk({})
                 .Chunk("copy\nfile:///srv/share/%E4%BD%A0.txt\nhttp://example.org/")
                 .Chunk({})
                 .Chunk(QByteArray("a\0b", 3))
                 .Chunk("short")
                 .U16(4096)
                 .Bytes());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  tlFuzz::TFuzzInput in(AData, ASize);
  QMimeData data;
  const QByteArray uris = in.Chunk(), copied = in.Chunk(), cut = in.Chunk(), text = in.Chunk(),
                   block = in.Chunk();
  const qsizetype asked = in.U16();
  if (!uris.isEmpty()) data.setData(TDnDUtils::UriListFormat, uris);
  if (!copied.isEmpty()) data.setData(TDnDUtils::GnomeCopiedFilesFormat, copied);
  if (!cut.isEmpty()) data.setData(TDnDUtils::KdeCutSelectionFormat, cut);
  if (!text.isEmpty()) data.setText(QString::fromUtf8(text));
  if (!block.isEmpty()) data.setData(kPrivate, block);

  QStringList files;
  if (TDnDUtils::GetFilesFromDataObject(&data, files)) {
    tlFuzz::Check(!files.isEmpty(), "a file list was found empty");
    for (const QString& f : files) tlFuzz::Check(!f.isEmpty(), "an empty file name was listed");
  }
  TDnDUtils::PreferredDropEffect(&data);
  QStringList strings;
  TDnDUtils::GetStringsFromDataObject(&data, strings);
  for (const QString& s : strings) tlFuzz::Check(!s.isEmpty(), "an empty piece of text was listed");
  // A reader of a fixed-size record copies it whole or not at all.
  std::vector<char> record(static_cast<std::size_t>(asked) + 1, '\x5A');
  const bool got = TDnDUtils::GetDataFromDO(&data, kPrivate, asked, record.data());
  tlFuzz::Check(got == (!block.isEmpty() && block.size() >= asked),
                "a record was copied from a block too short");
  tlFuzz::Check(record.back() == '\x5A', "a record reader wrote past the size asked");
  if (got)
    tlFuzz::Check(std::memcmp(record.data(), block.constData(), std::size_t(asked)) == 0, "a record changed");
  TDnDUtils::ReadGMBofDO(&data, TDnDUtils::GnomeCopiedFilesFormat, [](const QByteArray&) {});
  // The same through the clipboard.
  auto* copy = new QMimeData;
  for (const QString& f : data.formats()) copy->setData(f, data.data(f));
  QApplication::clipboard()->setMimeData(copy);
  std::fill(record.begin(), record.end(), '\x5A');
  tlFuzz::Check(TClipboardHelper::GetBuffer(kPrivate, record.data(), asked) == got,
                "the clipboard reads otherwise");
  tlFuzz::Check(record.back() == '\x5A', "the clipboard reader wrote past the size asked");
  TDnDUtils::GetFirstLineFromClipBoard();
  QString format;
  TClipboardHelper::HasOneOfFmt({kPrivate, TDnDUtils::UriListFormat}, format);
  QApplication::clipboard()->clear();
  return 0;
}
