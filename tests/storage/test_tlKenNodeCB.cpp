// The node-clipboard record and node links.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>

#include "TestDocbaseBM.h"
#include "base/qvExc.h"
#include "db/qvSQLite3.h"
#include "tlDocbaseBM.h"
#include "tlKenNode.h"

namespace {

// Each group repeats a single hex digit, so the byte comparisons below hold whichever byte order
// the GUID's fields are stored in.
const QString kGuid = QStringLiteral("{11111111-2222-3333-4444-555555555555}");

// A title keeps at most 62 UTF-16 units, and a surrogate pair that would cross that limit is
// dropped whole rather than halved.
TEST(KenNodeCBRec, TitleIsCutBetweenCharacters) {
  const QString clef = QStringLiteral("\U0001D11E");  // two UTF-16 units
  struct TCase {
    QString Title;
    QString Kept;
  };
  // Counted in units: 61+2 is 63, so the clef goes; 60+2 is exactly 62, so the clef stays and the
  // x goes; 31 clefs fill 62; the accented letter is a single unit and fits as the 62nd.
  const TCase cases[] = {
      {QStringLiteral("t").repeated(61) + clef,
       QStringLiteral("t").repeated(61)},  // the pair would end at 63
      {QStringLiteral("t").repeated(60) + clef + QStringLiteral("x"),
       QStringLiteral("t").repeated(60) + clef},
      {clef.repeated(40), clef.repeated(31)},
      {QStringLiteral("t").repeated(61) + QStringLiteral("\u00e9"),
       QStringLiteral("t").repeated(61) + QStringLiteral("\u00e9")},
  };
  for (const TCase& c : cases) {
    TKenNodeCBRec r;
    r.Clear();
    r.SetTitle(c.Title);
    EXPECT_EQ(r.TitleText(), c.Kept) << c.Title.size();
  }
}

TEST(KenNodeCBRec, RecordLayoutRoundTripAndClipboardText) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("notes.znb"));
  TTestDocbaseBM bm;
  bm.OpenNew(file);  // registered under kGuid

  TKenNodeRec rec;
  rec.FOwnerDBBM = &bm;
  // Four different bytes make the stored order visible: they appear below as 04 03 02 01, and as
  // decimal 16909060 in the link.
  rec.FNodeID = 0x01020304;
  rec.FTitle = QStringLiteral("t").repeated(100);
  TKenNodeCBRec::CopyRecToClipBoard(rec, ncmCopyNode);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("t").repeated(62));
  const QByteArray bytes = QGuiApplication::clipboard()->mimeData()->data(TKenNodeCBRec::NodeCBFormat());
  // The title field starts at byte 24 and holds 128 units of two bytes, which ends it at 280; the
  // last four bytes make 284.
  ASSERT_EQ(bytes.size(), 284);
  EXPECT_EQ(bytes[0], 3);
  EXPECT_EQ(bytes.mid(1, 3), QByteArray(3, 0));
  EXPECT_EQ(bytes.mid(4, 4), QByteArray::fromHex("11111111"));
  EXPECT_EQ(bytes.mid(8, 4), QByteArray::fromHex("22223333"));
  EXPECT_EQ(bytes.mid(12, 2), QByteArray::fromHex("4444"));
  EXPECT_EQ(bytes.mid(20, 4), QByteArray::fromHex("04030201"));
  // The terminator directly follows the 62nd unit, at byte 24 + 124 = 148.
  EXPECT_EQ(bytes.mid(24 + 62 * 2, 2), QByteArray(2, 0));
  EXPECT_EQ(bytes.mid(280, 4), QByteArray(4, 0));  // SrcNode: never an address

  TKenNodeCBRec back;
  back.Clear();
  ASSERT_TRUE(back.FillWithCB());
  EXPECT_EQ(back.OpMode, ncmCopyNode);
  EXPECT_EQ(back.UniRID().ToString(false), kGuid + QStringLiteral("/16909060"));
  EXPECT_EQ(back.TitleText().size(), 62);

  TKenNodeCBRec::CopyRecToClipBoard(rec, ncmCopyLink);
  // Copying as a link puts the link in the text without the title, although the record has one.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("knode://") + kGuid + QStringLiteral("/16909060"));

  // Without the format the record stays as it was.
  QGuiApplication::clipboard()->setText(QStringLiteral("plain"));
  // A value no earlier step produced, so a refused read that touched the record would show.
  back.NodeId = 77;
  EXPECT_FALSE(back.FillWithCB());
  EXPECT_EQ(back.NodeId, 77);
  // A short block from another program is refused; an unterminated title stops at 127.
  EXPECT_FALSE(back.FillWithBytes(QByteArray(283, 'x')));
  // The length alone decides acceptance here, since a first byte of 65 is let through. No unit is
  // zero, so reading stops one short of the 128-unit field.
  EXPECT_TRUE(back.FillWithBytes(QByteArray(284, 'A')));
  EXPECT_EQ(back.TitleText().size(), 127);
}

TEST(KenNodeLink, BuildAndParse) {
  const TGuid g = qvTypes::Create(kGuid);
  // Row 0 stands for the base as a whole, so both the row part and the name are left out.
  EXPECT_EQ(TKenNodeRec::KnodeLink(g, 0, QStringLiteral("name")), QStringLiteral("knode://") + kGuid);
  EXPECT_EQ(TKenNodeRec::KnodeLink(g, 5, QStringLiteral("  a name ")), QStringLiteral("knode://") + kGuid + QStringLiteral("/5#a name"));
  EXPECT_EQ(TKenNodeRec::KnodeLink(g, 5, QStringLiteral("   ")), QStringLiteral("knode://") + kGuid + QStringLiteral("/5"));
  EXPECT_ANY_THROW(TKenNodeRec::KnodeLink(TGuid(), 5, QString()));

  struct TCase {
    QString link;
    bool ok;
    TRowId id;
    QString name;
  };
  // Despite its name the table also holds links that are refused quietly with false. Only the
  // first # separates the name, so a#b survives whole, and a link without a row gives 0.
  const TCase good[] = {
      {QStringLiteral("KNODE://") + kGuid + QStringLiteral("/12"), true, 12, {}},
      {QStringLiteral("knode://") + kGuid, true, 0, {}},
      {QStringLiteral("knode://") + kGuid + QStringLiteral("/-95#a#b"), true, -95, QStringLiteral("a#b")},
      {QStringLiteral("http://") + kGuid + QStringLiteral("/12"), false, 0, {}},
      {QStringLiteral("knode://{}/12"), false, 0, {}},
      {QStringLiteral("knode://no-braces/12"), false, 0, {}},
      {QStringLiteral("knode://{") + kGuid.mid(1, 10), false, 0, {}},
      {QString(), false, 0, {}},
  };
  for (const TCase& c : good) {
    TGuid dbid;
    TRowId id = 0;
    // The old text must be gone after every call, refused links included; the GUID and the row are
    // compared only on success.
    QString name = QStringLiteral("stale");
    EXPECT_EQ(TKenNodeRec::ParseLink(c.link, dbid, id, name), c.ok) << c.link.toStdString();
    EXPECT_EQ(name, c.name) << c.link.toStdString();
    if (c.ok) {
      EXPECT_EQ(dbid, g);
      EXPECT_EQ(id, c.id);
    }
  }
  // Hostile texts that pass the scheme and braces raise conversion errors.
  const QString bad[] = {
      QStringLiteral("knode://{not a guid}/1"),
      QStringLiteral("knode://{11111111-2222-3333-4444-55555555555G}/1"),
      QStringLiteral("knode://") + kGuid + QStringLiteral("/12abc"),
      QStringLiteral("knode://") + kGuid + QStringLiteral("/99999999999"),
      QStringLiteral("knode://") + kGuid + QStringLiteral("/"),
      QStringLiteral("knode://#x") + kGuid + QStringLiteral("/1"),
  };
  for (const QString& link : bad) {
    TGuid dbid;
    TRowId id = 0;
    QString name;
    EXPECT_THROW(TKenNodeRec::ParseLink(link, dbid, id, name), EConvertError) << link.toStdString();
  }
}

}  // namespace
