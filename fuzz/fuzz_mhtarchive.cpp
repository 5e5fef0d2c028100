// Web archives (MHT) from outside: the MIME reader that finds the HTML part, then the
// parser over what it found, as the search's text extraction runs them.
#include "base/qvExc.h"
#include "stores/qvHtml.h"
#include "stores/qvStreams.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  try {
    TMemoryStream archive(QByteArray(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize)));
    TqvMSHTMLParser parser;
    THtmlText text;
    parser.GetDocTextFrMhtStream(archive, text);
  } catch (const Exception&) {
    // A refusal is a clean answer.
  }
  return 0;
}
