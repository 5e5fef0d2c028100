// Build step: packs a file in the program's LZMA stream form (properties, size, data),
// the form in which the program embeds its databases.
#include "base/qvExc.h"
#include "stores/qvStreams.h"

#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tlPackRes <source> <packed destination>\n");
    return 2;
  }
  try {
    const QString src = QString::fromLocal8Bit(argv[1]);
    // The exact size goes into the header, so the reader knows what to expect.
    qvStreams::LzmaEncodeFile(src, QString::fromLocal8Bit(argv[2]), QFileInfo(src).size());
  } catch (const Exception& e) {
    std::fprintf(stderr, "tlPackRes: %s\n", e.what());
    return 1;
  }
  return 0;
}
