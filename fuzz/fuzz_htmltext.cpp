// HTML documents from outside (imported files, web archives) through the parser and the
// text walker: any bytes must give a digest or a clean refusal, never a crash or a hang.
#include "base/qvExc.h"
#include "stores/qvHtml.h"

#include <libxml/tree.h>

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  try {
    const QByteArray bytes(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
    xmlDocPtr doc = qvHtml::ParseHtml(bytes);
    THtmlText text;
    qvHtml::GetHtmlPureText(doc, text);
    qvHtml::GetHtmlHead(doc);
    xmlFreeDoc(doc);
  } catch (const Exception&) {
    // A refusal is a clean answer.
  }
  return 0;
}
