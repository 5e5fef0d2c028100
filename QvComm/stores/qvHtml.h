// HTML outside the rich-text editor: plain text of HTML documents and of web archives
// (MHT), for the full-text search and the folder import.
//
// Documents are parsed by libxml2's HTML parser with network access off: nothing a
// document names is fetched and no script runs, whatever the document says. Web archives
// are read as MIME messages by GMime. Both readers take bytes from outside (files the
// user imports, archives received in kenbases) and are fuzzed.
//
// The browser side (showing pages, saving web archives, the plain viewer, the picture
// page) is in ui/qvHtmlView, a library of its own, so that only its users link Qt
// WebEngine.
//
// THtmlText values and TqvMSHTMLParser objects belong to one thread at a time; the
// shared parser of InitHtmlParser is the main thread's.
#pragma once

#include "base/qvExc.h"

#include <QByteArray>
#include <QString>

#include <memory>

class TStream;
using xmlDocPtr = struct _xmlDoc*;
using xmlNodePtr = struct _xmlNode*;

/// The plain-text digest of an HTML document.
struct THtmlText {
  QString Title;     ///< the title, trimmed
  QString Keywords;  ///< content of the META named KEYWORDS, trimmed
  QString Desc;      ///< content of the META named DESCRIPTION, trimmed
  QString Author;    ///< content of the META named AUTHOR, trimmed
  QString BodyText;  ///< the inner text of the body, trimmed
  void Clear() { *this = THtmlText(); }
};

namespace qvHtml {

/// Parses HTML bytes without network and without scripts; never null (libxml2 recovers
/// from anything). The character set comes from a byte-order mark, else ACharset (one
/// declared outside the document, such as a web-archive part's) when it is known here,
/// else a META declaration; without any, UTF-8, or Windows-1252 when the bytes are not
/// valid UTF-8. The caller frees the result with xmlFreeDoc.
xmlDocPtr ParseHtml(const QByteArray& AHtml, const QByteArray& ACharset = {});

/// The digest of a parsed document: title, the KEYWORDS, DESCRIPTION and AUTHOR META
/// elements of the first HEAD (a later one of the same name wins), and the body's text.
void GetHtmlPureText(xmlDocPtr ADoc, THtmlText& AHtmlTxt);
/// The first HEAD element, or null.
xmlNodePtr GetHtmlHead(xmlDocPtr ADoc);
/// The rendered text of an element: text of its descendants without scripts, styles or
/// comments; white-space runs folded to one blank, CR LF between blocks and for BR, TAB
/// between table cells.
QString InnerText(xmlNodePtr ANode);

/// The HTML part of a web archive: the message itself when its type begins with
/// "text/html", else the first part of a multipart message whose type is exactly
/// "text/html"; null when there is none or the bytes are no MIME message. The bytes are
/// in the charset the part declares; a part that declares none, or one unknown here, is
/// given as UTF-8 (read as UTF-8, else as Windows-1252). The caller owns the result.
std::unique_ptr<TStream> ExtHtmlFrMhtStream(TStream& AMhtStream);
/// The same over bytes; an empty array when there is no HTML part.
QByteArray ExtHtmlFrMht(const QByteArray& AMht);

/// The local file of a "file:" URL (percent-decoded as UTF-8); empty for any other URL.
QString FileNameFromURL(const QString& AURL);

}  // namespace qvHtml

/// Loads HTML documents (from a stream, a file or the HTML part of a web archive)
/// without running anything and extracts their text.
class TqvMSHTMLParser {
 public:
  TqvMSHTMLParser();
  ~TqvMSHTMLParser();
  TqvMSHTMLParser(const TqvMSHTMLParser&) = delete;
  TqvMSHTMLParser& operator=(const TqvMSHTMLParser&) = delete;

  /// Replaces the document with the HTML bytes from the stream's position to its end.
  void LoadFromStream(TStream& AStream);
  /// Replaces the document with the file's HTML; an unreadable file raises EInOutError.
  void LoadFromFile(const QString& AFileName);
  /// The digest of the loaded document; fails a check when nothing was loaded.
  void GetDocText(THtmlText& AHtmlTxt) const;
  /// Loads the HTML part of a web archive, in the charset the part declares, and takes
  /// its digest; an archive without one gives an empty digest.
  void GetDocTextFrMhtStream(TStream& AMhtStream, THtmlText& AHtmlTxt);
  /// Empties the loaded document (it stays loaded, with no content).
  void ClearDoc();
  /// The document, null before the first load.
  xmlDocPtr Doc() const { return FDoc; }

 private:
  void SetDoc(xmlDocPtr ADoc);
  xmlDocPtr FDoc = nullptr;
};

namespace qvHtml {
/// With ToCreate, the process's shared parser (created on first use); without, the
/// shared parser is freed and null returned. Main thread only.
TqvMSHTMLParser* InitHtmlParser(bool ToCreate);
}  // namespace qvHtml
