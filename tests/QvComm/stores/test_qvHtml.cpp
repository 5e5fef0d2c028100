/*
 * Turns raw HTML bytes into a libxml document and gathers its title, meta fields and body text in
 * a THtmlText, then compares these with expected strings. Web archives first have their HTML part
 * picked out and recoded as UTF-8 before the same digest is taken. TqvMSHTMLParser keeps a loaded
 * document between calls, so asking it for text needs an earlier load. The remaining checks cover
 * character sets, nesting depth and the conversion of file URLs to paths.
 */
#include "stores/qvHtml.h"

#include "stores/qvStreams.h"

#include "TestUtil.h"

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

QString S(const char* AUtf8) { return QString::fromUtf8(AUtf8); }

// The document is freed before the digest is returned, so the fields of THtmlText must own their
// text and not point into the tree.
THtmlText digestOf(const QByteArray& AHtml) {
  xmlDocPtr doc = qvHtml::ParseHtml(AHtml);
  THtmlText t;
  qvHtml::GetHtmlPureText(doc, t);
  xmlFreeDoc(doc);
  return t;
}

// MIME lines end in CR LF. The input must hold bare LF: an existing CR LF would become CR CR LF.
QByteArray crlf(const QByteArray& AText) {
  QByteArray r = AText;
  r.replace("\n", "\r\n");
  return r;
}

}  // namespace

TEST(qvHtml, DigestOfADocument) {
  const THtmlText t = digestOf(
      "<html><head><title>  The  Title </title>"
      "<meta name=\"keywords\" content=\"first\"><META NAME=\"Keywords\" CONTENT=\" second \">"
      "<meta name=description content=\"about it\"><meta name=\"author\" content=\"Ann\">"
      "<script>var x = 'no';</script></head>"
      "<body><h1>Head&amp;line</h1><p>One   two\nthree</p><p>Line<br>break</p>"
      "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>"
      "<style>p{}</style><script>alert(1)</script><!-- comment --><pre>  keep\n   this</pre>"
      "<b>in</b> <i>line</i></body></html>");
  // Trimming touches the ends; the double space inside the title stays.
  EXPECT_EQ(t.Title, S("The  Title"));
  // Both keyword elements match because the name is compared without regard to case, and the later
  // one wins: "first" gives way to " second ", trimmed.
  EXPECT_EQ(t.Keywords, S("second"));
  EXPECT_EQ(t.Desc, S("about it"));
  EXPECT_EQ(t.Author, S("Ann"));
  // Block ends and BR become CR LF and neighbouring cells are parted by a tab. Runs of white space
  // shrink to one space, so "two\nthree" gives "two three", but PRE keeps its indent. SCRIPT,
  // STYLE and comments add nothing, and the space between two inline elements survives.
  EXPECT_EQ(t.BodyText, S("Head&line\r\nOne two three\r\nLine\r\nbreak\r\na\tb\r\nc\r\n  keep\r\n   this\r\nin line"));
}

TEST(qvHtml, DocumentsWithoutHeadOrBody) {
  // The META elements outside a HEAD do not count.
  THtmlText t = digestOf("<html><body><meta name=\"keywords\" content=\"x\"><p>text</p></body></html>");
  EXPECT_TRUE(t.Keywords.isEmpty() && t.Desc.isEmpty() && t.Author.isEmpty());
  EXPECT_EQ(t.BodyText, S("text"));
  xmlDocPtr doc = qvHtml::ParseHtml("<p>only a body</p>");
  // A missing HEAD is reported as null; callers must test for it.
  EXPECT_EQ(qvHtml::GetHtmlHead(doc), nullptr);
  xmlFreeDoc(doc);
  t = digestOf("");
  EXPECT_TRUE(t.Title.isEmpty() && t.BodyText.isEmpty());
  // The explicit length keeps the leading zero bytes, at which a plain C string would end. Getting
  // through the call is the whole check.
  t = digestOf(QByteArray("\0\0\xFF<<<>>>&&&", 12));
  SUCCEED();
}

TEST(qvHtml, CharacterSets) {
  // Declared, undeclared UTF-8, undeclared 8-bit text, and a byte-order mark.
  EXPECT_EQ(digestOf("<meta charset=\"gb2312\"><body>\xD6\xD0\xCE\xC4</body>").BodyText, S("中文"));
  EXPECT_EQ(digestOf("<body>\xE4\xB8\xAD\xE6\x96\x87</body>").BodyText, S("中文"));
  // E9 followed by a space is not valid UTF-8, so the text falls back to Windows-1252, where E9 is
  // é and 80 is €.
  EXPECT_EQ(digestOf("<body>caf\xE9 \x80</body>").BodyText, S("café €"));
  // FF FE marks little-endian UTF-16; the eight bytes after it spell "<b>x".
  EXPECT_EQ(digestOf(QByteArray("\xFF\xFE<\0b\0>\0x\0", 10)).BodyText, S("x"));
}

TEST(qvHtml, DeepNesting) {
  // Within the parser's depth limit the text is found; far beyond it the parser gives up
  // on the rest, and nothing overflows.
  for (int depth : {200, 100000}) {
    QByteArray html = "<body>";
    // The SPAN elements are left open, so the parser has to close them itself.
    for (int i = 0; i < depth; ++i) html += "<span>";
    html += "deep";
    const QString text = digestOf(html).BodyText;
    if (depth == 200) {
      EXPECT_EQ(text, S("deep"));
    }
  }
}

TEST(qvHtml, WebArchives) {
  // The plain text part stands first, so the HTML must be found by its type and not by its place.
  // %TYPE% is filled in below, once in small letters and once in capitals.
  const QByteArray archive = crlf(
      "From: <Saved by a browser>\n"
      "Subject: page\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/related; boundary=\"B\"; type=\"text/html\"\n"
      "\n"
      "--B\n"
      "Content-Type: text/plain; charset=us-ascii\n"
      "\n"
      "not this\n"
      "--B\n"
      "Content-Type: %TYPE%; charset=\"utf-8\"\n"
      "Content-Transfer-Encoding: quoted-printable\n"
      "Content-Location: file:///page.htm\n"
      "\n"
      "<html><head><title>T=C3=A9</title></head><body>Body</body></html>\n"
      "--B\n"
      "Content-Type: image/png\n"
      "Content-Transfer-Encoding: base64\n"
      "\n"
      "iVBORw0KGgo=\n"
      "--B--\n");
  QByteArray good = archive;
  good.replace("%TYPE%", "text/html");
  const QByteArray html = qvHtml::ExtHtmlFrMht(good);
  // Both encodings are undone here: quoted-printable T=C3=A9 becomes the bytes T C3 A9, which are
  // "Té" in UTF-8.
  EXPECT_TRUE(html.startsWith("<html><head><title>T\xC3\xA9</title>")) << html.toStdString();

  TqvMSHTMLParser parser;
  TMemoryStream ms(good);
  THtmlText t;
  parser.GetDocTextFrMhtStream(ms, t);
  EXPECT_EQ(t.Title, S("Té"));
  EXPECT_EQ(t.BodyText, S("Body"));

  // The part test is exact: a part declared in capitals is not taken.
  QByteArray caps = archive;
  caps.replace("%TYPE%", "TEXT/HTML");
  TMemoryStream cs(caps);
  EXPECT_EQ(qvHtml::ExtHtmlFrMhtStream(cs), nullptr);
  // t still holds the digest of the good archive, so the call must empty it even though no HTML
  // part is found.
  parser.GetDocTextFrMhtStream(cs, t);
  EXPECT_TRUE(t.Title.isEmpty() && t.BodyText.isEmpty());

  // A single-part archive: the message's own type only has to begin with text/html,
  // in any letter case. No charset: 8-bit bytes are read as Windows-1252.
  const QByteArray single = crlf("Content-Type: TEXT/HTML\n\n<p>na\xEFve</p>\n");
  // The byte EF turns into C3 AF, the UTF-8 form of ï, and the line end after the paragraph is
  // kept as content.
  EXPECT_EQ(qvHtml::ExtHtmlFrMht(single), QByteArray("<p>na\xC3\xAFve</p>\r\n"));
  // A null array, not merely an empty one, tells the caller that no HTML was found.
  EXPECT_TRUE(qvHtml::ExtHtmlFrMht(crlf("Content-Type: text/plain\n\nx\n")).isNull());
  EXPECT_TRUE(qvHtml::ExtHtmlFrMht("").isNull());
  EXPECT_TRUE(qvHtml::ExtHtmlFrMht(QByteArray("\x00\x01 not mime at all", 19)).isNull());
}

TEST(qvHtml, WebArchivePartsAreReadInTheirCharset) {
  // The charset a part declares beats a META of the document; without one the
  // document's own declaration counts.
  struct Case {
    // Appended as it stands to the part's Content-Type line; an empty string leaves the charset
    // undeclared.
    const char* param;
    QByteArray body;
    const char* text;
  };
  const Case cases[] = {
      {"; charset=\"gb2312\"", "\xD6\xD0\xCE\xC4", "中文"},
      {"; charset=utf-8", "\xE4\xB8\xAD\xE6\x96\x87", "中文"},
      // Valid UTF-8 as bytes, but the MIME part declares Windows-1252: read as declared.
      {"; charset=windows-1252", "caf\xC3\xA9", "cafÃ©"},
      {"; charset=GB2312", "<meta charset=\"utf-8\">\xD6\xD0\xCE\xC4", "中文"},
      {"", "<meta charset=\"gb2312\">\xD6\xD0\xCE\xC4", "中文"},
  };
  for (const Case& c : cases) {
    // The body is base64-encoded before crlf runs, so its 8-bit bytes reach the decoder unchanged
    // and line-end conversion touches just the MIME text.
    const QByteArray archive = crlf(
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/related; boundary=\"B\"\n"
        "\n"
        "--B\n"
        "Content-Type: text/html" + QByteArray(c.param) + "\n"
        "Content-Transfer-Encoding: base64\n"
        "\n" + ("<html><body>" + c.body + "</body></html>").toBase64() + "\n"
        "--B--\n");
    TqvMSHTMLParser parser;
    TMemoryStream ms(archive);
    THtmlText t;
    parser.GetDocTextFrMhtStream(ms, t);
    EXPECT_EQ(t.BodyText, S(c.text)) << c.param;
  }
}

TEST(qvHtml, ParserLifecycle) {
  TqvMSHTMLParser p;
  THtmlText t;
  // MessageOf yields the exception's class and message joined by a colon, so one comparison checks
  // both.
  EXPECT_EQ(MessageOf([&] { p.GetDocText(t); }),
            S("EVerifyException:Load an HTML document with LoadFromStream or LoadFromFile first!"));
  QTemporaryDir dir;
  const QString file = dir.filePath(S("页.htm"));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("<title>File</title><body>from a file</body>");
  // Closing writes out what QFile still buffers; the parser opens the file by name next.
  f.close();
  p.LoadFromFile(file);
  p.GetDocText(t);
  EXPECT_EQ(t.Title, S("File"));
  // Clearing is not the same as never having loaded: GetDocText now succeeds and empties the
  // fields that still held "File".
  p.ClearDoc();
  p.GetDocText(t);
  EXPECT_TRUE(t.Title.isEmpty() && t.BodyText.isEmpty());
  EXPECT_THROW(p.LoadFromFile(dir.filePath(S("missing.htm"))), EInOutError);

  // Asking with true again hands back the same parser, while false returns null. The pointer is
  // not used after that last call.
  TqvMSHTMLParser* shared = qvHtml::InitHtmlParser(true);
  EXPECT_EQ(qvHtml::InitHtmlParser(true), shared);
  EXPECT_EQ(qvHtml::InitHtmlParser(false), nullptr);
}

TEST(qvHtml, FileNameFromURL) {
  struct Case {
    const char *url, *file;
  };
  const Case cases[] = {
      {"file:///home/u/My%20Docs/a.htm", "/home/u/My Docs/a.htm"},
      {"FILE:///tmp/%E6%96%87.htm", "/tmp/文.htm"},  // UTF-8, never a code page
      {"file:///tmp/a%2Bb.htm", "/tmp/a+b.htm"},
      {"http://example.com/a.htm", ""},
      {"about:blank", ""},
      {"", ""},
  };
  // The scheme is matched in either letter case and percent escapes are decoded, so a%2Bb.htm
  // becomes a+b.htm. A URL that is not a file URL gives an empty name.
  for (const Case& c : cases) EXPECT_EQ(qvHtml::FileNameFromURL(S(c.url)), S(c.file)) << c.url;
}
