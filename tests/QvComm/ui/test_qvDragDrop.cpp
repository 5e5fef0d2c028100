// Clipboard and drag-and-drop data on the offscreen platform's clipboard.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <array>
#include <cstring>

#include "TestUtil.h"
#include "ui/qvDragDrop.h"

namespace {

// Stands for an application's own record format; the same name has to be used for storing and
// reading.
const QString kNodeFmt = QStringLiteral("application/x-tessaloon-test-record");

void SetClipboardText(const QString& AText) { QGuiApplication::clipboard()->setText(AText); }

}  // namespace

TEST(qvDragDrop, TextIsCutAtTabsAndLineEnds) {
  struct TCase {
    QString Text;
    QStringList Pieces;
  };
  // Tabs, CR, LF and CR LF all separate, a space does not, and empty pieces are dropped. A null
  // character ends the text, so "hidden" and "z" never appear.
  const TCase cases[] = {
      {QStringLiteral("one\ttwo\r\n\r\nthree\n"), {"one", "two", "three"}},
      {QStringLiteral("a\t\r\nb\rc d"), {"a", "b", "c d"}},
      {QStringLiteral("x\ty") + QChar(u'\0') + QStringLiteral("hidden\tz"), {"x", "y"}},
      {QStringLiteral("\r\n\t"), {}},
  };
  for (const TCase& c : cases) {
    QMimeData data;
    data.setText(c.Text);
    // Pieces are appended: what the caller's list already holds stays in front.
    QStringList pieces{QStringLiteral("kept")};
    // True means that the data has text, even when nothing but separators is in it, as in the last
    // case.
    EXPECT_TRUE(TDnDUtils::GetStringsFromDataObject(&data, pieces));
    EXPECT_EQ(pieces, QStringList{"kept"} + c.Pieces);
  }
  QMimeData none;
  QStringList pieces;
  EXPECT_FALSE(TDnDUtils::GetStringsFromDataObject(&none, pieces));
  EXPECT_FALSE(TDnDUtils::GetStringsFromDataObject(nullptr, pieces));
}

TEST(qvDragDrop, FirstLineOfTheClipboard) {
  // Blank lines are skipped and the found line is trimmed, so "  word  " gives "word". When all
  // lines are blank, the default is returned.
  SetClipboardText(QStringLiteral("\r\n  \r\n  word  \r\nnext"));
  EXPECT_EQ(TDnDUtils::GetFirstLineFromClipBoard(QStringLiteral("def")), QStringLiteral("word"));
  SetClipboardText(QStringLiteral("\n\t\n  "));
  EXPECT_EQ(TDnDUtils::GetFirstLineFromClipBoard(QStringLiteral("def")), QStringLiteral("def"));
}

TEST(qvDragDrop, FilesCopiedAndCut) {
  // The empty name in the middle is left out when the list is written, so two files are read back.
  const QStringList files{QStringLiteral("/tmp/a b.txt"), QString(), QStringLiteral("/tmp/ä/c.txt")};
  const QStringList expected{QStringLiteral("/tmp/a b.txt"), QStringLiteral("/tmp/ä/c.txt")};

  TDnDUtils::FilesToClipBoard(files, true);
  const QMimeData* copied = TClipboardHelper::GetDataObject();
  QStringList read;
  EXPECT_TRUE(TDnDUtils::GetFilesFromDataObject(copied, read));
  EXPECT_EQ(read, expected);
  EXPECT_EQ(TDnDUtils::PreferredDropEffect(copied), deCopy);
  EXPECT_FALSE(copied->hasFormat(TDnDUtils::KdeCutSelectionFormat));

  // A cut is read back as a move, through either file manager's mark.
  TDnDUtils::FilesToClipBoard(files, false);
  // Fetched again because the second FilesToClipBoard has replaced the clipboard's content; the
  // earlier data object is not used after that.
  const QMimeData* cut = TClipboardHelper::GetDataObject();
  EXPECT_EQ(TDnDUtils::PreferredDropEffect(cut), deMove);
  // The first line holds the verb and the rest are file addresses in percent form: a space becomes
  // %20 and "ä", two bytes in UTF-8, becomes %C3%A4.
  EXPECT_EQ(cut->data(TDnDUtils::GnomeCopiedFilesFormat),
            QByteArray("cut\nfile:///tmp/a%20b.txt\nfile:///tmp/%C3%A4/c.txt"));
  // Holds just one of the formats, which proves that both the move and the file names can be read
  // from it alone.
  QMimeData gnomeOnly;
  gnomeOnly.setData(TDnDUtils::GnomeCopiedFilesFormat, cut->data(TDnDUtils::GnomeCopiedFilesFormat));
  EXPECT_EQ(TDnDUtils::PreferredDropEffect(&gnomeOnly), deMove);
  read.clear();
  EXPECT_TRUE(TDnDUtils::GetFilesFromDataObject(&gnomeOnly, read));
  EXPECT_EQ(read, expected);

  // A plain uri list is a copy; addresses that are no local files are not files.
  QMimeData plain;
  plain.setUrls(
      {QUrl(QStringLiteral("https://example.org/x")), QUrl::fromLocalFile(QStringLiteral("/tmp/f"))});
  EXPECT_EQ(TDnDUtils::PreferredDropEffect(&plain), deCopy);
  read.clear();
  EXPECT_TRUE(TDnDUtils::GetFilesFromDataObject(&plain, read));
  EXPECT_EQ(read, QStringList{"/tmp/f"});
  QMimeData web;
  web.setUrls({QUrl(QStringLiteral("https://example.org/x"))});
  // With no local file among the addresses the result is false, so a caller can turn the drop
  // down.
  EXPECT_FALSE(TDnDUtils::GetFilesFromDataObject(&web, read));
}

TEST(qvDragDrop, PrivateBlocksNeverReadPastTheirEnd) {
  const std::array<char, 8> record{'r', 'e', 'c', 'o', 'r', 'd', '0', '1'};
  TClipboardHelper::SetBuffer_(kNodeFmt, record.data(), static_cast<qsizetype>(record.size()));

  QString fmt;
  EXPECT_FALSE(TClipboardHelper::HasOneOfFmt({}, fmt));
  EXPECT_FALSE(TClipboardHelper::HasOneOfFmt({QStringLiteral("text/plain")}, fmt));
  // The list is searched for a format the clipboard has, and the one found is handed back in fmt.
  EXPECT_TRUE(TClipboardHelper::HasOneOfFmt({QStringLiteral("text/plain"), kNodeFmt}, fmt));
  EXPECT_EQ(fmt, kNodeFmt);

  std::array<char, 8> buf{};
  EXPECT_TRUE(TClipboardHelper::GetBuffer(kNodeFmt, buf.data(), 8));
  EXPECT_EQ(buf, record);
  QByteArray seen;
  EXPECT_TRUE(TClipboardHelper::ReadCBData(kNodeFmt, [&](const QByteArray& ABlock) { seen = ABlock; }));
  EXPECT_EQ(seen.size(), 8);
  // For a format that is absent the reader function must not be called at all.
  EXPECT_FALSE(
      TClipboardHelper::ReadCBData(QStringLiteral("text/plain"), [&](const QByteArray&) { ADD_FAILURE(); }));

  // Another program's block shorter than the record: refused, nothing copied.
  std::array<char, 16> big;
  // The filler shows whether a refused read has touched the buffer.
  big.fill('#');
  EXPECT_FALSE(TClipboardHelper::GetBuffer(kNodeFmt, big.data(), 16));
  EXPECT_EQ(big[0], '#');
  QMimeData dropped;
  dropped.setData(kNodeFmt, QByteArray("abc"));
  EXPECT_FALSE(TDnDUtils::GetDataFromDO(&dropped, kNodeFmt, 4, big.data()));
  EXPECT_EQ(big[0], '#');
  // A block longer than the request is accepted and cut: of "abc" two bytes are copied, and the
  // third place keeps its filler.
  EXPECT_TRUE(TDnDUtils::GetDataFromDO(&dropped, kNodeFmt, 2, big.data()));
  EXPECT_EQ(std::memcmp(big.data(), "ab#", 3), 0);
  EXPECT_FALSE(TDnDUtils::GetDataFromDO(&dropped, QStringLiteral("text/plain"), 1, big.data()));
}
