// The docbase statistics report on a notebase made from the template and a kenbase of
// its own: the lines and their order, the type groups without the recycle bin, the
// attachment sums in 64 bits, the opening refusals, copy and save.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextEdit>
#include <memory>

#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "TestUtil.h"
#include "base/qvMls.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "tlDBMaintBM.h"
#include "tlDBStatInfoFm.h"
#include "tlDocbaseTemplate.h"
#include "tlFileHelper.h"
#include "tlMetaRS.h"
#include "tlNotebaseBM.h"
#include "ui/qvButtons.h"
#include "values/qvDynVars.h"

namespace {

const QString kNoteGuid = QStringLiteral("{11111111-2222-3333-4444-555555555555}");

// The fixture connects a template notebase directly, without the password dialog, and gives it a
// known identity. Tests add rows through nb, then check the report either as lines from
// StatLines() or through the dialog made by Open().
class DBStatInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TNotebaseBM::InitNoteBM(true);
    ASSERT_TRUE(QDir().mkpath(Path("kb")));
    tlDocbaseTemplate::WriteTemplate(Path("Notes.znb"));
    gNotebaseBM->ConnectDocbase(Path("Notes.znb"), false);
    TDynVarsEh summary;
    summary.SetValue(QStringLiteral("FG_DBGUID"), kNoteGuid);
    summary.SetValue(QStringLiteral("FN_DBTYPE"), static_cast<int>(kfNoteBase));
    // A title in another script survives the saved report.
    summary.SetValue(QStringLiteral("FC_NAME"), QStringLiteral("Заметки"));
    summary.SetValue(QStringLiteral("FC_NAME2"), QStringLiteral("Заметки"));
    summary.SetValue(QStringLiteral("FG_AUTHGUID"), QStringLiteral("{AAAAAAAA-2222-3333-4444-555555555555}"));
    summary.SetValue(QStringLiteral("FC_AUTHOR"), QStringLiteral("Ada"));
    // The template is given its own GUID, type and names here. The report's DBID line and
    // Open(kNoteGuid) both depend on this registration.
    gNotebaseBM->RegisterSelf(summary);
    nb = gNotebaseBM->Docbase();
  }
  void TearDown() override {
    // The clock is shared by all forms, so a fixed time set by one test is removed here. The form
    // is then destroyed while the notebase module still exists.
    TDBStatInfoForm::SetClock(nullptr);
    form.reset();
    TNotebaseBM::InitNoteBM(false);
  }
  QString Path(const QString& AName) const { return dir.filePath(AName); }
  // The new node's id is read as the highest one in the table, so it must be fetched right after
  // the insert. It can serve as the parent of another node, and a parent of 0 puts the node at the
  // top of the tree.
  static std::int64_t AddNode(TSqlDatabase& ADb, std::int64_t AParent, int AType) {
    ADb.Execute2(QStringLiteral("insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FN_ATTRIBX) values (?, 'n', ?)"), {},
                 {AParent, AType});
    return ADb.QueryValue(QStringLiteral("select max(FN_NODEID) from TB_KENNODE")).AsInt64();
  }
  static QString Caption(int AType) { return qvMls::Find(tlMetaRS::NodeTypeCaptions(), AType); }
  // The count that the report's type group shows for AType, or -1 when it has no line.
  static std::int64_t TypeCount(const QStringList& ALines, int AType) {
    // The search stays between the group's heading and its total, so equal text elsewhere in the
    // report is not counted. The number is whatever follows the last colon: "Name : 12" gives 12.
    const int begin = ALines.indexOf(QStringLiteral("==== Node Count of Types ===="));
    for (int i = begin + 1; i < ALines.size() && !ALines[i].startsWith(QStringLiteral("-- Total")); ++i)
      if (ALines[i].startsWith(Caption(AType) + QStringLiteral(" : "))) return ALines[i].section(u':', -1).toLongLong();
    return -1;
  }
  TDBStatInfoForm& Open(const QString& ADbid) {
    rec.DBID = ADbid;
    // If creating the form throws, reset() is not reached and form keeps what it held. The refusal
    // test therefore empties it first and can check at the end that it is still null.
    form.reset(TQuorvForm::Create<TDBStatInfoForm>(nullptr, &rec));
    return *form;
  }

  QTemporaryDir dir;
  TSqlDatabase* nb = nullptr;
  TDBStatInfoFormRec rec;
  std::unique_ptr<TDBStatInfoForm> form;
};

TEST_F(DBStatInfoTest, TheNotebaseReportCountsTheTreeAndTheBinApart) {
  // The template may already hold nodes of this type, so the test compares against a starting
  // count. A missing line gives -1, which must count as 0: with no such nodes before, the report
  // must show 2 afterwards and not 1.
  const std::int64_t rtfBefore = std::max<std::int64_t>(0, TypeCount(TDBStatInfoForm::StatLines(*nb, true), 1));
  const std::int64_t doc = AddNode(*nb, 0, 1);
  AddNode(*nb, doc, 1);
  AddNode(*nb, doc, 3);
  // In the recycle bin: a document with a child picture. Neither counts in the types.
  AddNode(*nb, AddNode(*nb, -95, 1), 3);

  const QStringList lines = TDBStatInfoForm::StatLines(*nb, true);
  const QString file = QFileInfo(Path("Notes.znb")).absoluteFilePath();
  ASSERT_GE(lines.size(), 8);
  EXPECT_EQ(lines.mid(0, 7), (QStringList{"Main Data File : " + file,
                                          "Extended Stg. : " + TDBMaintBM::ExtStgFolderOf(file),
                                          "Product Name : " + nb->DbName(false), "DBID : " + kNoteGuid,
                                          "Schema Version : " + nb->GetConfigValue(QStringLiteral("SYS.DBSV")),
                                          "  ", "==== Node Count of Types ===="}));
  EXPECT_EQ(TypeCount(lines, 1), rtfBefore + 2);
  EXPECT_EQ(TypeCount(lines, 3), 1);
  // Types without nodes get no line at all, which the helper reports as -1; a line showing 0 would
  // fail here.
  EXPECT_EQ(TypeCount(lines, 25), -1);
  EXPECT_EQ(TypeCount(lines, 18), -1);
  // The total is the sum of the lines shown.
  std::int64_t sum = 0;
  int i = lines.indexOf(QStringLiteral("==== Node Count of Types ====")) + 1;
  for (; !lines[i].startsWith(QStringLiteral("-- Total")); ++i) sum += lines[i].section(u':', -1).toLongLong();
  EXPECT_EQ(lines[i], QStringLiteral("-- Total: %1 --").arg(sum));
  // The bin holds a document and a picture beneath it. A count of 2 shows that nodes at every
  // depth are included, although the type lines above leave both out.
  EXPECT_EQ(lines[i + 1], "Node in recycle bin : 2");

  // No attachments: count 0, sizes of 0 and no ratio.
  const QString zero = TCU::GetSizeDesc(0);
  const int att = lines.indexOf(QStringLiteral("==== Attachment Info ===="));
  ASSERT_GT(att, 0);
  EXPECT_EQ(lines.mid(att - 1, 4), (QStringList{"  ", "==== Attachment Info ====", "Count : 0", "Orignal Size : " + zero}));
  EXPECT_EQ(lines[att + 3], "Packed Size : " + zero);
  // With no attachments the original size is 0 and a ratio would divide by it, so the blank line
  // follows the packed size directly.
  EXPECT_EQ(lines[att + 4], "  ");
  EXPECT_EQ(lines[att + 5], "==== Extended Stg. ====");
  EXPECT_EQ(lines.last(), "  ");
  EXPECT_TRUE(lines.contains(QStringLiteral("==== Update Date ====")));
}

TEST_F(DBStatInfoTest, AttachmentSizesAndTheRatioDoNotWrap) {
  // Two attachments of 3 GB each packed to a quarter, one of them stored externally.
  for (int mode : {1, 2})
    nb->Execute2(QStringLiteral("insert into TB_BLOB (FG_BLOBGID, FN_ORIGSIZE, FN_PKGSIZE, FN_SAVEMODE, FN_BDT) "
                                "values (?, 3000000000, 750000000, ?, 10)"),
                 {}, {qvTypes::ToString(qvTypes::NewGuid()), mode});
  // One size of 3,000,000,000 already exceeds a signed 32-bit number, and the sum of 6,000,000,000
  // exceeds an unsigned one too. The packed sum is 1,500,000,000, which gives a ratio of 25.00%.
  const QStringList lines = TDBStatInfoForm::StatLines(*nb, true);
  const int att = lines.indexOf(QStringLiteral("==== Attachment Info ===="));
  ASSERT_GT(att, 0);
  EXPECT_EQ(lines.mid(att + 1, 4),
            (QStringList{"Count : 2", "Orignal Size : " + TCU::GetSizeDesc(6000000000LL),
                         "Packed Size : " + TCU::GetSizeDesc(1500000000LL), "Ratio : 25.00%"}));
  // Only one of the two rows counts as extended storage, so the section shows a single packed size
  // of 750,000,000 and not the sum of both.
  const int ext = lines.indexOf(QStringLiteral("==== Extended Stg. ===="));
  EXPECT_EQ(lines.mid(ext + 1, 2), (QStringList{"Count : 1", "Size : " + TCU::GetSizeDesc(750000000LL)}));
}

TEST_F(DBStatInfoTest, TheDialogReportsAKenbaseWithoutBinAndRefusesWhatItCannotOpen) {
  const std::int64_t id = gNotebaseBM->NewKenbase(Path("kb/Own.zkb"));
  const QString guid = nb->QueryValue(QStringLiteral("select FG_DBGUID from TB_DBSMRY where FN_DBSID=?"), {}, true,
                                      {id}).AsString();
  TDBStatInfoForm& f = Open(guid);
  EXPECT_EQ(f.windowTitle(), "Docbase info.");
  EXPECT_EQ(f.btnSave->text(), "Save to File");
  EXPECT_EQ(f.btnCopy->text(), "Copy to clipboard");
  const QString text = f.redtInfo->toPlainText();
  EXPECT_TRUE(f.redtInfo->isReadOnly());
  EXPECT_TRUE(text.contains("DBID : " + guid));
  EXPECT_TRUE(text.contains(QFileInfo(Path("kb/Own.zkb")).absoluteFilePath()));
  // A kenbase report leaves the bin line out altogether, while the notebase report checked below
  // prints it even when the count is 0.
  EXPECT_FALSE(text.contains(QStringLiteral("Node in recycle bin")));
  f.btnCopyClick();
  EXPECT_EQ(QApplication::clipboard()->text(), text);
  EXPECT_TRUE(Open(kNoteGuid).redtInfo->toPlainText().contains(QStringLiteral("Node in recycle bin : 0")));

  // Text that is not a braced GUID, an unknown kenbase, no notebase: no dialog.
  form.reset();
  for (const QString& bad : {QStringLiteral("{X' or 1=1 --}"), QStringLiteral("")})
    EXPECT_TRUE(MessageOf([&] { Open(bad); }).contains("Find doc base fail")) << bad.toStdString();
  EXPECT_TRUE(MessageOf([&] { Open(QStringLiteral("{55555555-3333-4444-5555-666666666666}")); })
                  .contains("Can't find the reg info of this kenbase"));
  // This comes last because the checks before it need the connected notebase. The nb pointer taken
  // in SetUp is not used after this point.
  gNotebaseBM->DisconnectDocbase();
  EXPECT_TRUE(MessageOf([&] { Open(kNoteGuid); }).contains("FMainDB is nil!"));
  EXPECT_EQ(form, nullptr);
}

TEST_F(DBStatInfoTest, SavingOffersATimeStampedNameAndWritesUtf8) {
  TDBStatInfoForm::SetClock([] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 67)); });
  // Only the last extension is dropped, so "My.Notes.znb" keeps its inner dot. Milliseconds always
  // take three digits: 678 stays as it is, and the clock's 67 becomes 067 in the name offered
  // below.
  EXPECT_EQ(TDBStatInfoForm::ReportFileName(QStringLiteral("/x/My.Notes.znb"), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678))),
            "My.Notes_DbStat_20260102_030405678");
  TDBStatInfoForm& f = Open(kNoteGuid);
  RecordingDesktop desktop;
  desktop.chosen = Path("report.txt");
  f.btnSaveClick();
  ASSERT_FALSE(desktop.calls.isEmpty());
  // The recorded call shows the filter, the starting folder, the suggested name and the default
  // extension. The folder is that of the notebase's main file, so the report is offered next to
  // it.
  EXPECT_EQ(desktop.calls.back(), "selectsave Text Files (*.txt)|" + QFileInfo(Path("Notes.znb")).absolutePath() +
                                      "|Notes_DbStat_20260102_030405067||txt");
  QFile saved(Path("report.txt"));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QByteArray bytes = saved.readAll();
  // These three bytes are the UTF-8 byte order mark, which lets text editors recognise the
  // encoding of the Cyrillic title.
  EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
  EXPECT_TRUE(QString::fromUtf8(bytes).contains(QStringLiteral("Product Name : ") + nb->DbName(false)));
  EXPECT_TRUE(nb->DbName(false).contains(QStringLiteral("Заметки")));

  // Cancelled: nothing written.
  QFile::remove(Path("report.txt"));
  // An empty choice stands for a cancelled dialog. The earlier report was removed first, so a file
  // found afterwards could only come from this second save.
  desktop.chosen.clear();
  f.btnSaveClick();
  EXPECT_FALSE(QFile::exists(Path("report.txt")));
}

}  // namespace
