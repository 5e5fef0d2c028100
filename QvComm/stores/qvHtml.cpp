#include "stores/qvHtml.h"

#include "base/qvSysUtils.h"
#include "stores/qvStreams.h"
#include "values/qvUniStr.h"

// GLib names a struct member "signals", which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")
#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// GMime

void initGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

template <class T>
struct TGUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using TGPtr = std::unique_ptr<T, TGUnref<T>>;

// ---------------------------------------------------------------------------
// Character sets

bool isValidUtf8(QByteArrayView ABytes) {
  QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = dec.decode(ABytes);
  Q_UNUSED(decoded);
  return !dec.hasError();
}

/// UTF-8 bytes of text that declares no character set: kept when they are UTF-8,
/// otherwise read as Windows-1252.
QByteArray asUtf8(const QByteArray& ABytes) {
  return isValidUtf8(ABytes) ? ABytes : qvSysUtils::FromWindows1252(ABytes).toUtf8();
}

bool startsWithBom(const QByteArray& ABytes) {
  return ABytes.startsWith("\xEF\xBB\xBF") || ABytes.startsWith("\xFF\xFE") || ABytes.startsWith("\xFE\xFF");
}

/// Whether the document declares its character set in its first 8 KiB (a META
/// "charset", or an XML declaration's encoding); libxml2 then switches to it.
bool declaresCharset(const QByteArray& ABytes) {
  const QByteArray head = ABytes.left(8192).toLower();
  return head.contains("charset") || (head.startsWith("<?xml") && head.left(200).contains("encoding"));
}

/// Text in ACharset as UTF-8, converted by GMime (which knows the names that mail and
/// web archives use; bytes foreign to the charset are dropped); null when the charset is
/// unknown here.
QByteArray charsetToUtf8(const QByteArray& ABytes, const QByteArray& ACharset) {
  initGMime();
  TGPtr<GMimeFilter> filter(g_mime_filter_charset_new(ACharset.constData(), "UTF-8"));
  if (!filter) return {};
  TGPtr<GMimeStream> out(g_mime_stream_mem_new());
  TGPtr<GMimeStream> conv(g_mime_stream_filter_new(out.get()));
  g_mime_stream_filter_add(GMIME_STREAM_FILTER(conv.get()), filter.get());
  if (!ABytes.isEmpty() &&
      g_mime_stream_write(conv.get(), ABytes.constData(), static_cast<size_t>(ABytes.size())) < 0)
    return {};
  if (g_mime_stream_flush(conv.get()) < 0) return {};
  GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  if (!arr || arr->len == 0) return QByteArray("");
  return QByteArray(reinterpret_cast<const char*>(arr->data), static_cast<qsizetype>(arr->len));
}

void silentXmlError(void*, const char*, ...) {}

// ---------------------------------------------------------------------------
// Tree walking (iterative: documents from outside may nest without limit)

bool isElement(xmlNodePtr n, const char* AName) {
  return n && n->type == XML_ELEMENT_NODE && n->name && xmlStrcasecmp(n->name, BAD_CAST AName) == 0;
}

/// The next node in document order below ARoot, skipping the children of ANode when
/// ASkipChildren; null at the end.
xmlNodePtr nextNode(xmlNodePtr ANode, xmlNodePtr ARoot, bool ASkipChildren) {
  if (!ASkipChildren && ANode->children && ANode->type != XML_ENTITY_REF_NODE) return ANode->children;
  while (ANode && ANode != ARoot) {
    if (ANode->next) return ANode->next;
    ANode = ANode->parent;
  }
  return nullptr;
}

xmlNodePtr findFirst(xmlNodePtr ARoot, const char* AName) {
  for (xmlNodePtr n = ARoot; n; n = nextNode(n, ARoot, false))
    if (isElement(n, AName)) return n;
  return nullptr;
}

QString fromXml(const xmlChar* s) { return s ? QString::fromUtf8(reinterpret_cast<const char*>(s)) : QString(); }

QString propOf(xmlNodePtr ANode, const char* AName) {
  xmlChar* v = xmlGetProp(ANode, BAD_CAST AName);
  const QString r = fromXml(v);
  xmlFree(v);
  return r;
}

QString contentOf(xmlNodePtr ANode) {
  xmlChar* v = xmlNodeGetContent(ANode);
  const QString r = fromXml(v);
  xmlFree(v);
  return r;
}

bool inList(const xmlChar* AName, std::initializer_list<const char*> ANames) {
  for (const char* n : ANames)
    if (xmlStrcasecmp(AName, BAD_CAST n) == 0) return true;
  return false;
}

bool isSkipped(xmlNodePtr n) {
  return inList(n->name, {"script", "style", "template", "head", "title", "noframes", "iframe"});
}

bool isBlock(xmlNodePtr n) {
  return inList(n->name, {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "li", "dl", "dt", "dd",
                          "table", "tr", "caption", "thead", "tbody", "tfoot", "blockquote", "pre", "address",
                          "article", "aside", "footer", "header", "nav", "section", "main", "figure",
                          "figcaption", "form", "fieldset", "legend", "hr", "center", "details", "summary",
                          "listing", "plaintext", "xmp", "body", "html"});
}

bool isPre(xmlNodePtr n) { return inList(n->name, {"pre", "textarea", "listing", "plaintext", "xmp"}); }

/// Collects rendered text: white space folded outside preformatted elements, pending
/// separators written only between pieces of text.
class TTextBuilder {
 public:
  void Text(const QString& AText, bool APre) {
    for (QChar c : AText) {
      if (APre) {
        if (c == u'\r') continue;
        if (c == u'\n') {
          FOut += QStringLiteral("\r\n");
          FPendingSpace = false;
          continue;
        }
        Flush();
        FOut += c;
        continue;
      }
      const char16_t u = c.unicode();
      if (u == u' ' || u == u'\t' || u == u'\r' || u == u'\n' || u == u'\f') {
        FPendingSpace = true;
        continue;
      }
      Flush();
      FOut += c;
    }
  }
  void Break() {
    FPendingBreak = true;
    FPendingTab = false;
  }
  void LineBreak() {
    FOut += QStringLiteral("\r\n");
    FPendingSpace = FPendingBreak = FPendingTab = false;
  }
  void Tab() { FPendingTab = true; }
  QString Result() const { return FOut; }

 private:
  bool AtLineStart() const { return FOut.isEmpty() || FOut.endsWith(u'\n'); }
  void Flush() {
    if (FPendingBreak && !AtLineStart()) {
      FOut += QStringLiteral("\r\n");
    } else if (FPendingTab && !AtLineStart()) {
      FOut += u'\t';
    } else if (FPendingSpace && !AtLineStart() && !FOut.endsWith(u' ') && !FOut.endsWith(u'\t')) {
      FOut += u' ';
    }
    FPendingSpace = FPendingBreak = FPendingTab = false;
  }
  QString FOut;
  bool FPendingSpace = false;
  bool FPendingBreak = false;
  bool FPendingTab = false;
};

}  // namespace

namespace qvHtml {

xmlDocPtr ParseHtml(const QByteArray& AHtml, const QByteArray& ACharset) {
  // Damaged documents are normal input: libxml2's messages (which some of its encoders
  // print even with HTML_PARSE_NOERROR) go nowhere. The handler is per thread.
  xmlSetGenericErrorFunc(nullptr, silentXmlError);
  // The library's globals are set up once, before any thread parses.
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  // A byte-order mark first, then the charset declared outside the document, then one
  // the document declares, then UTF-8 when the bytes are UTF-8. An encoding handed to
  // libxml2 is kept: a META naming another one is not followed.
  QByteArray html = AHtml;
  const char* encoding = nullptr;
  if (!startsWithBom(AHtml)) {
    QByteArray utf8 = ACharset.isEmpty() ? QByteArray() : charsetToUtf8(AHtml, ACharset);
    if (!utf8.isNull()) {
      html = utf8;
      encoding = "UTF-8";
    } else if (!declaresCharset(AHtml)) {
      encoding = isValidUtf8(AHtml) ? "UTF-8" : "WINDOWS-1252";
    }
  }
  const int options = HTML_PARSE_NONET | HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                      HTML_PARSE_COMPACT;
  const char* data = html.isEmpty() ? "" : html.constData();
  xmlDocPtr doc = htmlReadMemory(data, static_cast<int>(std::min<qsizetype>(html.size(), INT_MAX)), nullptr,
                                 encoding, options);
  if (!doc) doc = htmlNewDocNoDtD(nullptr, nullptr);
  if (!doc) throw std::bad_alloc();
  return doc;
}

xmlNodePtr GetHtmlHead(xmlDocPtr ADoc) {
  if (!ADoc) return nullptr;
  return findFirst(xmlDocGetRootElement(ADoc), "head");
}

QString InnerText(xmlNodePtr ANode) {
  TTextBuilder b;
  if (!ANode) return {};
  // The elements entered and not yet left: the path from ANode down to the parent of
  // the next node, so leaving them costs nothing however deep the document nests.
  std::vector<xmlNodePtr> open;
  int preDepth = 0;
  auto leave = [&](xmlNodePtr AParent) {
    while (!open.empty() && open.back() != AParent) {
      xmlNodePtr top = open.back();
      open.pop_back();
      if (isPre(top)) --preDepth;
      if (isBlock(top)) b.Break();
    }
  };
  xmlNodePtr n = ANode;
  while (n) {
    bool skip = false;
    if (n != ANode) leave(n->parent);
    switch (n->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        b.Text(fromXml(n->content), preDepth > 0);
        break;
      case XML_ELEMENT_NODE:
        if (n != ANode && isSkipped(n)) {
          skip = true;
          break;
        }
        if (isElement(n, "br")) {
          b.LineBreak();
          break;
        }
        if (isElement(n, "td") || isElement(n, "th")) {
          b.Tab();
        } else if (isBlock(n)) {
          b.Break();
        }
        if (isPre(n)) ++preDepth;
        if (n->children) open.push_back(n);
        else if (isPre(n)) --preDepth;
        break;
      default:
        skip = true;  // comments, processing instructions, entity references
        break;
    }
    n = nextNode(n, ANode, skip);
  }
  return TSH::Trim(b.Result());
}

void GetHtmlPureText(xmlDocPtr ADoc, THtmlText& AHtmlTxt) {
  AHtmlTxt.Clear();
  if (!ADoc) return;
  xmlNodePtr root = xmlDocGetRootElement(ADoc);
  if (xmlNodePtr title = findFirst(root, "title")) AHtmlTxt.Title = TSH::Trim(contentOf(title));
  if (xmlNodePtr head = GetHtmlHead(ADoc)) {
    for (xmlNodePtr n = head->children; n; n = nextNode(n, head, false)) {
      if (!isElement(n, "meta")) continue;
      const QString name = propOf(n, "name");
      QString* field = nullptr;
      if (name.compare(QLatin1String("KEYWORDS"), Qt::CaseInsensitive) == 0) field = &AHtmlTxt.Keywords;
      else if (name.compare(QLatin1String("DESCRIPTION"), Qt::CaseInsensitive) == 0) field = &AHtmlTxt.Desc;
      else if (name.compare(QLatin1String("AUTHOR"), Qt::CaseInsensitive) == 0) field = &AHtmlTxt.Author;
      if (field) *field = TSH::Trim(propOf(n, "content"));
    }
  }
  if (xmlNodePtr body = findFirst(root, "body")) AHtmlTxt.BodyText = InnerText(body);
}

// ---------------------------------------------------------------------------
// Web archives

namespace {

/// The media type of an object as written in its header ("type/subtype", parameters
/// and surrounding blanks removed, letter case kept).
QString writtenType(GMimeObject* AObj) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(AObj);
  GMimeHeader* h = headers ? g_mime_header_list_get_header(headers, "Content-Type") : nullptr;
  const char* raw = h ? g_mime_header_get_raw_value(h) : nullptr;
  if (!raw) return {};
  QString v = QString::fromUtf8(raw);
  const qsizetype semi = v.indexOf(u';');
  if (semi >= 0) v.truncate(semi);
  return v.simplified();
}

bool isAttachment(GMimeObject* AObj) {
  GMimeContentDisposition* d = g_mime_object_get_content_disposition(AObj);
  return d && g_mime_content_disposition_is_attachment(d);
}

/// The decoded content of a part: transfer encoding undone, bytes as they are.
QByteArray partBytes(GMimePart* APart) {
  GMimeDataWrapper* content = g_mime_part_get_content(APart);
  if (!content) return {};
  TGPtr<GMimeStream> out(g_mime_stream_mem_new());
  if (g_mime_data_wrapper_write_to_stream(content, out.get()) < 0) return {};
  GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return arr ? QByteArray(reinterpret_cast<const char*>(arr->data), static_cast<qsizetype>(arr->len)) : QByteArray();
}

bool knownCharset(const char* ACharset) {
  if (!ACharset || !*ACharset) return false;
  iconv_t cd = g_mime_iconv_open("UTF-8", ACharset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  g_mime_iconv_close(cd);
  return true;
}

/// The HTML part of an archive as written: its bytes (transfer encoding undone, never
/// null) and the charset it declares when that is known here (else empty).
struct THtmlPart {
  QByteArray Bytes;
  QByteArray Charset;
};

std::optional<THtmlPart> htmlOf(GMimeObject* APart) {
  if (!GMIME_IS_PART(APart)) return std::nullopt;
  THtmlPart r{partBytes(GMIME_PART(APart)), {}};
  if (r.Bytes.isNull()) r.Bytes = QByteArray("");  // an empty part is a part all the same
  const char* charset = g_mime_object_get_content_type_parameter(APart, "charset");
  if (knownCharset(charset)) r.Charset = QByteArray(charset);
  return r;
}

std::optional<THtmlPart> findHtmlPart(const QByteArray& AMht) {
  initGMime();
  TGPtr<GMimeStream> mem(g_mime_stream_mem_new_with_buffer(AMht.constData(), static_cast<size_t>(AMht.size())));
  TGPtr<GMimeParser> parser(g_mime_parser_new_with_stream(mem.get()));
  TGPtr<GMimeMessage> msg(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!msg) return std::nullopt;
  GMimeObject* top = g_mime_message_get_mime_part(msg.get());
  if (!top) return std::nullopt;
  const QString type = writtenType(top);
  if (type.startsWith(QLatin1String("text/html"), Qt::CaseInsensitive)) return htmlOf(top);
  if (!type.startsWith(QLatin1String("multipart/"), Qt::CaseInsensitive) || !GMIME_IS_MULTIPART(top))
    return std::nullopt;
  // Depth first, in the order written: the first inline part declared exactly text/html.
  std::vector<std::pair<GMimeMultipart*, int>> stack{{GMIME_MULTIPART(top), 0}};
  while (!stack.empty()) {
    auto& [mp, next] = stack.back();
    if (next >= g_mime_multipart_get_count(mp)) {
      stack.pop_back();
      continue;
    }
    GMimeObject* part = g_mime_multipart_get_part(mp, next++);
    if (GMIME_IS_MULTIPART(part)) {
      stack.emplace_back(GMIME_MULTIPART(part), 0);
    } else if (GMIME_IS_PART(part) && !isAttachment(part) && writtenType(part) == QLatin1String("text/html")) {
      return htmlOf(part);
    }
  }
  return std::nullopt;
}

}  // namespace

QByteArray ExtHtmlFrMht(const QByteArray& AMht) {
  const std::optional<THtmlPart> part = findHtmlPart(AMht);
  if (!part) return {};
  return part->Charset.isEmpty() ? asUtf8(part->Bytes) : part->Bytes;
}

std::unique_ptr<TStream> ExtHtmlFrMhtStream(TStream& AMhtStream) {
  const QByteArray html = ExtHtmlFrMht(AMhtStream.ReadAll());
  if (html.isNull()) return nullptr;
  return std::make_unique<TMemoryStream>(html);
}

QString FileNameFromURL(const QString& AURL) {
  if (!AURL.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) return {};
  return QUrl(AURL).toLocalFile();
}

}  // namespace qvHtml

// ---------------------------------------------------------------------------
// TqvMSHTMLParser

TqvMSHTMLParser::TqvMSHTMLParser() = default;

TqvMSHTMLParser::~TqvMSHTMLParser() { SetDoc(nullptr); }

void TqvMSHTMLParser::SetDoc(xmlDocPtr ADoc) {
  if (FDoc) xmlFreeDoc(FDoc);
  FDoc = ADoc;
}

void TqvMSHTMLParser::LoadFromStream(TStream& AStream) { SetDoc(qvHtml::ParseHtml(AStream.ReadAll())); }

void TqvMSHTMLParser::LoadFromFile(const QString& AFileName) {
  const std::unique_ptr<TFileStream> s = TFileStream::OpenRead(AFileName);
  LoadFromStream(*s);
}

void TqvMSHTMLParser::GetDocText(THtmlText& AHtmlTxt) const {
  qvExc::Verify(FDoc != nullptr, QStringLiteral("Load an HTML document with LoadFromStream or LoadFromFile first!"));
  qvHtml::GetHtmlPureText(FDoc, AHtmlTxt);
}

void TqvMSHTMLParser::GetDocTextFrMhtStream(TStream& AMhtStream, THtmlText& AHtmlTxt) {
  AHtmlTxt.Clear();
  // The part's bytes as written go to the parser with the charset the part declares;
  // without one the parser reads the document's own declaration.
  const std::optional<qvHtml::THtmlPart> part = qvHtml::findHtmlPart(AMhtStream.ReadAll());
  if (!part || part->Bytes.isEmpty()) return;
  SetDoc(qvHtml::ParseHtml(part->Bytes, part->Charset));
  qvHtml::GetHtmlPureText(FDoc, AHtmlTxt);
}

void TqvMSHTMLParser::ClearDoc() {
  if (FDoc) SetDoc(qvHtml::ParseHtml(QByteArray()));
}

namespace qvHtml {

TqvMSHTMLParser* InitHtmlParser(bool ToCreate) {
  static std::unique_ptr<TqvMSHTMLParser> shared;
  if (!ToCreate) {
    shared.reset();
    return nullptr;
  }
  if (!shared) shared = std::make_unique<TqvMSHTMLParser>();
  return shared.get();
}

}  // namespace qvHtml
