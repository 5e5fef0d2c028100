// The text-store base on a docbase text store: forgiving opening, the store's own ini
// section, and the plain text of bodies asked of the editor manager.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include "TestUtil.h"
#include "TextStoreEnv.h"
#include "base/qvIniFiles.h"
#include "system/qvCommUtils.h"
#include "tlDocTextBase.h"
#include "tlEdtrBM.h"
#include "ui/qvRichView.h"

namespace {

// Tests how a docbase's text store opens, damaged or intact, and how a stored body becomes plain
// text. MakeStore leaves a saved library on disk, which a second store object then opens. The body
// tests put blobs into the docbase and call TTLTextBase::GetTextFromBlob, which writes a temporary
// file and asks the message target "EditorBM" for its text. A test that takes this target away
// registers it again before it ends, and TempFiles shows whether a request left its file behind.
class TextBaseTest : public TextStoreTest {
 protected:
  /// A saved store with records of nodes 1 to 4 (two bags).
  void MakeStore() {
    // The store is local, so it closes on return and its files are complete on disk before a test
    // damages or reopens them.
    TDocTextBase store(ro.get());
    store.OpenXLib();
    for (std::int32_t id = 1; id <= 4; ++id) {
      TDocTextRec h{};
      h.NodeId = id;
      store.UpdateTextRec(nullptr, h, QStringLiteral("body"), QStringLiteral("t\x1e\x1e"), true, true);
    }
    store.SaveXLib();
  }
  QStringList TempFiles() const {
    return QDir(TCU::TempFolder()).entryList({QStringLiteral("tmp_zv*")}, QDir::Files);
  }
};

TEST_F(TextBaseTest, DamagedLibrariesAreEmptiedOnOpen) {
  const struct {
    const char* name;
    // The lambdas return void because ASSERT macros need that; a failed one leaves only the
    // lambda, and the case goes on.
    std::function<void(TextBaseTest&, const QString& ABase)> damage;
  } cases[] = {
      {"three bag files",
       [](TextBaseTest&, const QString& ABase) {
         // (the small store was merged into one bag when it closed)
         QFile::copy(ABase + QStringLiteral("#0000.xbag"), ABase + QStringLiteral("#0001.xbag"));
         QFile::copy(ABase + QStringLiteral("#0000.xbag"), ABase + QStringLiteral("#0002.xbag"));
         // The results of the copies are not looked at, so this count confirms the damage: one bag
         // left by the close plus two copies make three.
         ASSERT_EQ(TFlexRecLibrary::FlexLibFiles(QFileInfo(ABase).fileName(), QFileInfo(ABase).path()).size(),
                   3);
       }},
      {"foreign schema version",
       [](TextBaseTest&, const QString& ABase) {
         // The bags stay intact here, so the schema number in the ini must be enough to have the
         // library emptied.
         TMemIniFileEx ini(ABase + QStringLiteral(".ini"));
         ini.WriteInteger(QStringLiteral("FlexLib"), QStringLiteral("XRecSVer"), 7);
         ini.UpdateFile();
       }},
      {"damaged first bag",
       [](TextBaseTest&, const QString& ABase) {
         QFile f(ABase + QStringLiteral("#0000.xbag"));
         // Truncating removes the old bag content first, and the file is closed when the lambda
         // ends, before the store opens it.
         ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
         f.write("not a zip at all");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, MakeStore would open the files that the case before left behind.
    QDir(StoreFolder()).removeRecursively();
    MakeStore();
    const QString base = StoreFolder() + QStringLiteral("/DTB_") + guid;
    c.damage(*this, base);
    TDocTextBase store(ro.get());
    store.OpenXLib();
    EXPECT_TRUE(store.IsOpen());
    EXPECT_EQ(store.RecCount(), 0);
    // The two bags are counted although no bag file exists yet.
    EXPECT_EQ(store.BagCount(), 2);
    EXPECT_EQ(store.GetBagFiles().size(), 0);  // every file went, the new ones come with the save
    EXPECT_EQ(MessageOf([&] { store.OpenXLib(); }), QStringLiteral("EVerifyException:Close the current library first!"));
  }
}

TEST_F(TextBaseTest, AnIntactLibraryOpensWithItsRecords) {
  MakeStore();
  TDocTextBase store(ro.get());
  store.OpenXLib();
  EXPECT_EQ(store.RecCount(), 4);
  EXPECT_EQ(store.ReadIniString(QStringLiteral("FG_DBGUID")), guid);
  EXPECT_EQ(store.ReadIniString(QStringLiteral("FC_DBFILE")), QStringLiteral("Notes.znb"));
}

TEST_F(TextBaseTest, IniKeysOfTheStoreSection) {
  TDocTextBase store(ro.get());
  store.OpenXLib();
  store.WriteIniInt64(QStringLiteral("I"), -5);
  // This is 2^64 - 1, which no signed 64-bit integer can hold, so a detour through a signed type
  // would show.
  store.WriteIniUInt64(QStringLiteral("U"), 18446744073709551615ULL);
  store.WriteIniString(QStringLiteral("S"), QStringLiteral("text"));
  // It starts with digits, yet must read as the default 9 and not as 12.
  store.WriteIniString(QStringLiteral("Bad"), QStringLiteral("12x"));
  EXPECT_EQ(store.LibIni()->ReadString(QStringLiteral("DocTB"), QStringLiteral("S")), QStringLiteral("text"));
  EXPECT_EQ(store.ReadIniInt64(QStringLiteral("I"), 0), -5);
  EXPECT_EQ(store.ReadIniUInt64(QStringLiteral("U"), 0), 18446744073709551615ULL);
  EXPECT_EQ(store.ReadIniString(QStringLiteral("S")), QStringLiteral("text"));
  // Missing and malformed values read as the default.
  EXPECT_EQ(store.ReadIniInt64(QStringLiteral("None"), 9), 9);
  EXPECT_EQ(store.ReadIniInt64(QStringLiteral("Bad"), 9), 9);
  // "I" holds -5, which is no unsigned value: the result is the default 3, not the wrapped
  // 18446744073709551611.
  EXPECT_EQ(store.ReadIniUInt64(QStringLiteral("I"), 3), 3u);
  store.SaveXLib();
  // Opening an open library raises, so it is closed first; the value read afterwards has survived
  // the reopening.
  store.CloseXLib();
  store.OpenXLib();
  EXPECT_EQ(store.ReadIniInt64(QStringLiteral("I"), 0), -5);
}

TEST_F(TextBaseTest, TextOfBlobs) {
  const std::int32_t rich = Blob("Some   Rich\n\tText");
  const std::int32_t empty = Blob({});
  const std::int32_t web = Blob("<Web>");
  // The old content shows in the first pass that the call clears the text.
  QString text = QStringLiteral("old");
  // Pictures, binary files and empty bodies give an empty text without a request.
  for (const auto& [blob, kind] : {std::pair{rich, 3}, {rich, 10}, {rich, 0}, {empty, 1}, {empty, 2}}) {
    EXPECT_TRUE(TTLTextBase::GetTextFromBlob(*ro, blob, text, kind));
    EXPECT_TRUE(text.isEmpty());
  }
  EXPECT_EQ(editor.Requests(), 0);
  ASSERT_TRUE(TTLTextBase::GetTextFromBlob(*ro, rich, text, 1));
  // The text comes back in lower case, with each run of spaces, line breaks and tabs as one space.
  EXPECT_EQ(text, QStringLiteral("some rich text"));
  ASSERT_TRUE(TTLTextBase::GetTextFromBlob(*ro, web, text, 2));
  EXPECT_EQ(text, QStringLiteral("<web>"));
  // An ASSERT, because the lines below index both entries.
  ASSERT_EQ(editor.Requests(), 2);
  EXPECT_TRUE(editor.files[0].endsWith(QStringLiteral(".rvf")));
  EXPECT_TRUE(editor.files[1].endsWith(QStringLiteral(".mht")));
  for (int i = 0; i < 2; ++i) {
    // The decrypted body lay in the private temporary folder while it was asked for.
    EXPECT_TRUE(editor.existed[std::size_t(i)]);
    EXPECT_EQ(QFileInfo(editor.files[std::size_t(i)]).absolutePath(), TCU::TempFolder());
    EXPECT_TRUE(QFileInfo(editor.files[std::size_t(i)]).fileName().startsWith(QStringLiteral("tmp_zv")));
  }
  EXPECT_TRUE(TempFiles().isEmpty());
}

TEST_F(TextBaseTest, NoTemporaryFileIsLeftAfterAFailure) {
  const std::int32_t broken = Blob("FAIL");
  QString text;
  EXPECT_FALSE(TTLTextBase::GetTextFromBlob(*ro, broken, text, 1));
  // On failure the text is still filled, so a caller must look at the result before using it as
  // the body.
  EXPECT_EQ(text, QStringLiteral("broken body"));
  EXPECT_EQ(editor.Requests(), 1);
  EXPECT_TRUE(TempFiles().isEmpty());
  // Nobody to ask: the request raises, and the file goes all the same.
  qvGenMsg::UnregMsgTarget(QStringLiteral("EditorBM"));
  EXPECT_FALSE(MessageOf([&] { TTLTextBase::GetTextFromBlob(*ro, broken, text, 2); }).isEmpty());
  // The target is back before the missing row is tried, so its absence cannot be what raises
  // there.
  qvGenMsg::RegMsgTarget(QStringLiteral("EditorBM"), &editor);
  EXPECT_TRUE(TempFiles().isEmpty());
  // A missing blob row raises before any file is made.
  EXPECT_TRUE(
      MessageOf([&] { TTLTextBase::GetTextFromBlob(*ro, 999, text, 1); }).startsWith("TqvNoRecError"));
  EXPECT_TRUE(TempFiles().isEmpty());
}

TEST_F(TextBaseTest, TheEditorManagerGivesTheTextOfARichTextBody) {
  // The fixture's editor gives its target name up while the editor manager runs, and gets it back
  // after the manager is shut down.
  qvGenMsg::UnregMsgTarget(QStringLiteral("EditorBM"));
  TEditorBM::InitEditorBM(true);
  QTextEdit convert;
  EditorBM()->SetConvertorEditor(&convert, nullptr);
  QTextDocument doc;
  QTextCursor(&doc).insertText(QStringLiteral("Rich   BODY\ntext"));
  const std::int32_t blob = Blob(qvRichView::EncodeBody(doc));
  QString text;
  // The result is kept and judged only after the shutdown, so the shared target is restored even
  // when the conversion returns false.
  const bool ok = TTLTextBase::GetTextFromBlob(*ro, blob, text, 1);
  TEditorBM::InitEditorBM(false);
  qvGenMsg::RegMsgTarget(QStringLiteral("EditorBM"), &editor);
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, QStringLiteral("rich body text"));
  EXPECT_TRUE(TempFiles().isEmpty());
}

}  // namespace
