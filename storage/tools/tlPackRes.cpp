// Build step: packs a file in the program's LZMA stream form (properties, size, data),
// the form in which the program embeds its databases.
//
//   tlPackRes [--blob] <source> <packed destination>
//
// With --blob the size field is left unknown (FF FF FF FF), the form of a blob stored
// with pack mode 1, whose original size lives in its row.
#include "base/qvExc.h"
#include "stores/qvLzma.h"
#include "stores/qvStreams.h"

#include <QFileInfo>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  const bool blob = argc == 4 && std::string(argv[1]) == "--blob";
  if (blob) {
    --argc;
    ++argv;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: tlPackRes [--blob] <source> <packed destination>\n");
    return 2;
  }
  try {
    if (blob) {
      auto src = TFileStream::OpenRead(QString::fromLocal8Bit(argv[1]));
      auto dest = TFileStream::Create(QString::fromLocal8Bit(argv[2]));
      qvLzma::LzmaEncodeStream(*src, *dest, -1);
      dest->FlushToDisk();
      return 0;
    }
    const QString src = QString::fromLocal8Bit(argv[1]);
    // The exact size goes into the header, so the reader knows what to expect.
    qvStreams::LzmaEncodeFile(src, QString::fromLocal8Bit(argv[2]), QFileInfo(src).size());
  } catch (const Exception& e) {
    std::fprintf(stderr, "tlPackRes: %s\n", e.what());
    return 1;
  }
  return 0;
}
