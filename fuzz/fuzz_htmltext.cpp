// HTML documents from outside (imported files, web archives) through the parser and the
// text walker: any bytes must give a digest or a clean refusal, never a crash or a hang.
#include <libxml/tree.h>

#include <QByteArray>
#include <QTextDocument>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "base/qvExc.h"
#include "stores/qvHtml.h"

// Seeds: HTML as the rich-text container writes it beside its body.
TL_FUZZ_SEEDS(ASeeds) {
  const char* const documents[][2] = {
      {"paragraphs", "<h1>Title</h1><p>Some <b>bold</b> and <i>italic</i> text.</p><p>Second&nbsp;line</p>"},
      {"list-table",
       "<ul><li>one</li><li>two</li></ul><table><tr><td>cell</td><td>\xE5\x8D\x95</td></tr></table>"},
      {"link-image",
       "<p><a href=\"knode://{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}/42\">a node</a><img src=\"x.png\"></p>"},
  };
  for (const auto& d : documents) {
    QTextDocument doc;
    doc.setHtml(QString::fromUtf8(d[1]));
    ASeeds.Add(QString::fromLatin1(d[0]), doc.toHtml().toUtf8());
  }
}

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
