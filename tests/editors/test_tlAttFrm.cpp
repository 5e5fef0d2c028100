// The attachment page, offscreen, on a notebase from the template: adding files (dialog
// and drop), the read-only refusal, the ratio, opening into the private temporary folder
// (also for hostile stored names), exporting, editing, deleting and the similar-file search.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include "CancelledProgress.h"
#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "TestDocbaseBM.h"
#include "TestUtil.h"
#include "bus/qvGSvc.h"
#include "bus/qvGenMsg.h"
#include "bus/tlShellIntf.h"
#include "db/qvMemTableModel.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "system/qvCommUtils.h"
#include "tlAttFrm.h"
#include "tlMetaRS.h"
#include "ui/qvDragDrop.h"
#include "ui/qvEhLib.h"
#include "values/qvDynVars.h"
#include "values/qvUniStr.h"

using namespace tlAttFrm;

namespace {


// Records the generic messages that reach a registered name: "Msg:Name=Value;...".
class Recorder final : public QObject, public IMsgReceiver {
 public:
  // Registers under AName for the object's lifetime and unregisters in the destructor, so a
  // Recorder must be in scope while the messages it should catch are delivered.
  explicit Recorder(const QString& AName) : FName(AName) { qvGenMsg::RegMsgTarget(AName, this); }
  ~Recorder() override { qvGenMsg::UnregMsgTarget(FName); }
  // Values are read in the order of names and joined with semicolons, so an expected string
  // depends on that order. Names must be filled before the message arrives, since a value not
  // listed there is not recorded.
  bool DispatchMsg(TMessage& AMsg) override {
    const TGenMessage gm = TGenMessage::From(AMsg);
    TqvGuard guard;
    gm.GuardBy(guard);
    QStringList parts;
    for (const QString& n : names) parts << n + u'=' + gm.PVS(n);
    // The message number is written in hexadecimal without a prefix: 0x8223 with NavType=2 starts
    // as "8223:NavType=2".
    got << QString::number(AMsg.Msg, 16) + u':' + parts.join(u';');
    return true;
  }
  QStringList names;
  QStringList got;

 private:
  QString FName;
};

// Each test gets its own notebase with one node and a visible frame whose list is open on that
// node and still empty. The frame is a raw pointer that TearDown deletes; the other members are
// released after that.
class AttachFrameTest : public ::testing::Test {
 protected:
  // The order matters: the node needs an open notebase, the owner string needs the node's id, and
  // OpenAttach needs both. A test that adds rows behind the frame's back has to call OpenAttach
  // again to see them.
  void SetUp() override {
    db.OpenNew(dir.filePath(QStringLiteral("Notes.znb")));
    gsvc.SetMainDB(db.Docbase());  // the pack mode of new blobs is the main database's
    node = db.NewDocNode(QStringLiteral("Node"), ntDocRvf);
    owner = TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), node, QString());
    frame = new TAttachFrame();
    frame->resize(500, 300);
    frame->show();
    frame->OpenAttach(&db, owner);
  }
  void TearDown() override {
    // The frame goes first because its list reads through db, which is a member and lives until
    // after TearDown.
    delete frame;
    qvGenMsg::InitMsgMngr(false);
    // The service object outlives the test while db does not, so its pointer is cleared before the
    // notebase is destroyed.
    gsvc.SetMainDB(nullptr);
  }

  // Creates missing parent folders, so AName may hold a subfolder such as "folder/inner.txt". The
  // local QFile closes on return, which flushes the bytes before the caller uses the path. An
  // existing file of that name is overwritten.
  QString MakeFile(const QString& AName, const QByteArray& AContent) {
    const QString path = dir.filePath(AName);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(AContent);
    return path;
  }
  // The stored attachments of the node: "name:order" in order.
  QStringList Stored() {
    // Reads the table directly and not the frame's model, so it proves what was written and not
    // merely what is shown. The name is stored without its extension: old.txt as the first
    // attachment gives "old:100".
    QStringList out;
    for (TSQLRower r : db.Docbase()->GetRowSet(
             QStringLiteral("select FC_TXT1, FN_INT4 from TB_BLOB where FC_OWNER=? order by FN_INT4"), {}, {owner}))
      out << r.FVS(0) + u':' + r.FVS(1);
    return out;
  }
  // Changes every row of the owner, and the open list is not told, so callers reopen it
  // afterwards. AField is joined into the statement and has to be a column name; only the value is
  // bound.
  void SetColumn(const QString& AField, const TVariant& AValue) {
    db.Docbase()->Execute2(QStringLiteral("update TB_BLOB set ") + AField + QStringLiteral("=? where FC_OWNER=?"), {},
                           {AValue, owner});
  }
  // Finds the model's column by field name, so the tests do not depend on column positions. An
  // unknown field gives -1.
  int Column(const QString& AField) const {
    for (int c = 0; c < frame->Model()->columnCount(); ++c)
      if (frame->Model()->ColumnField(c)->FieldName() == AField) return c;
    return -1;
  }
  QString Cell(int ARow, const QString& AField) const {
    return frame->Model()->index(ARow, Column(AField)).data().toString();
  }
  // Delivers a drop of AFiles on the grid; whether the frame took it.
  bool Drop(const QStringList& AFiles) {
    // The events hold only a pointer to this object, so it has to outlive both sendEvent calls.
    QMimeData mime;
    TDnDUtils::WriteFileList(mime, AFiles);
    // A scroll area receives its drag and drop events on the viewport, so sending them to the grid
    // itself would not follow the real path.
    QWidget* vp = frame->grdAttach->viewport();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &drop);
    // Both events have to be accepted. The drop is sent even after a refused enter, so a frame
    // that wrongly stored files then would still be caught by a look at Stored.
    return enter.isAccepted() && drop.isAccepted();
  }
  // Advances the delayed messages by hand so that no test waits for real time. Events are
  // processed after each tick, which lets whatever the tick posted arrive before the next one.
  // Without a manager only the events run.
  static void Ticks(int ATicks) {
    for (int i = 0; i < ATicks; ++i) {
      if (TDelayedMsgMngr* m = TDelayedMsgMngr::Instance()) m->Tick();
      QCoreApplication::processEvents();
    }
  }

  // Declared before db and therefore destroyed after it, so the notebase file's folder is still
  // there while db closes.
  QTemporaryDir dir;
  TSwitchedDocbaseBM db;
  TRowId node = 0;
  QString owner;
  TAttachFrame* frame = nullptr;
  RecordingPresenter presenter;
  RecordingDesktop desktop;
};

TEST_F(AttachFrameTest, FilesAddedAtOnceGetOrders100ApartAfterTheExistingOnesAndTheLastIsCurrent) {
  // This row is added past the frame and takes order 100; the two files chosen below continue from
  // it with 200 and 300.
  db.NewAttachments(owner, {MakeFile(QStringLiteral("old.txt"), "old")});
  frame->OpenAttach(&db, owner);
  desktop.chosenFiles = {MakeFile(QStringLiteral("report.pdf"), "pdf"), MakeFile(QStringLiteral("notes.txt"), "n")};
  frame->actLoadExecute();
  EXPECT_EQ(Stored(), (QStringList{QStringLiteral("old:100"), QStringLiteral("report:200"),
                                   QStringLiteral("notes:300")}));
  ASSERT_EQ(frame->Table().RecordCount(), 3);
  // Record numbers start at 1 and grid rows at 0, so record 3 and row 2 are the same attachment.
  EXPECT_EQ(frame->Table().RecNo(), 3);
  EXPECT_EQ(frame->grdAttach->currentIndex().row(), 2);
  EXPECT_EQ(Cell(2, QStringLiteral("FC_ORIGNAME")), QStringLiteral("notes.txt"));
  // The six columns, in their order, with the ratio after the size.
  QStringList shown;
  QHeaderView* h = frame->grdAttach->horizontalHeader();
  // logicalIndex turns a visual position into a model column, so the comparison covers the order
  // the user sees and not the order of the fields.
  for (int v = 0; v < h->count(); ++v) shown << frame->Model()->ColumnField(h->logicalIndex(v))->FieldName();
  EXPECT_EQ(shown, (QStringList{QStringLiteral("FC_TXT1"), QStringLiteral("FN_ORIGSIZE"),
                                QStringLiteral("FF_COMPRATIO"), QStringLiteral("FC_TXT2"),
                                QStringLiteral("FC_ORIGNAME"), QStringLiteral("FN_INT4")}));
}

// A large file is attached from a worker under the progress dialog: the attachments
// before it are kept, the one cancelled is not stored, and the list shows what is.
TEST_F(AttachFrameTest, ALargeAttachmentCancelledIsNotStoredAndTheOthersStay) {
  // Each piece carries the size reached so far, so the text is not one repeated block. Five
  // megabytes are enough to take the path with the worker and the dialog.
  QByteArray large;
  while (large.size() < 5 * 1024 * 1024) large += "attachment text " + QByteArray::number(large.size()) + '\n';
  desktop.chosenFiles = {MakeFile(QStringLiteral("small.txt"), "small"), MakeFile(QStringLiteral("large.txt"), large)};
  std::uint32_t tick = 0;
  // Each reading of the clock jumps by 2000, so the progress dialog believes time has passed and
  // appears without a real wait.
  const auto savedTicks = TqvProgressDialog::SetTickSource([&tick] { return tick += 2000; });
  QTimer cancel;
  CancelWhenShown(cancel);
  // Started before the load because actLoadExecute returns only when the work has ended; the timer
  // has to fire while the dialog is up.
  cancel.start();
  // MessageOf returns the exception's class, a colon and its text; only the class matters here.
  EXPECT_TRUE(MessageOf([&] { frame->actLoadExecute(); }).startsWith(QStringLiteral("EAbort:")));
  // The replacement refers to the local tick, so the saved source is put back before that variable
  // goes away.
  TqvProgressDialog::SetTickSource(savedTicks);
  EXPECT_FALSE(TqvProgressDialog::GetIsRunning());
  EXPECT_EQ(Stored(), QStringList{QStringLiteral("small:100")});
  EXPECT_EQ(frame->Table().RecordCount(), 1);
  // A packed file left in the external storage folder would have no row pointing to it, so the
  // cancel has to remove it too.
  EXPECT_TRUE(QDir(qvBlobRW::ExtStgDir(*db.Docbase(), {}, false)).entryList({QStringLiteral("*.pack")}, QDir::Files).isEmpty());
  // Not cancelled, it is stored whole.
  desktop.chosenFiles = {dir.filePath(QStringLiteral("large.txt"))};
  frame->actLoadExecute();
  // The cancelled attempt used up no order number: large gets 200, right after small.
  EXPECT_EQ(Stored(), (QStringList{QStringLiteral("small:100"), QStringLiteral("large:200")}));
  const TVariant id = db.Docbase()->QueryValue(QStringLiteral("select FN_BLOBID from TB_BLOB where FC_TXT1='large'"));
  std::unique_ptr<TStream> out;
  qvBlobRW::BlobToStream(*db.Docbase(), static_cast<TRowId>(id.AsInt64()), out, QByteArray(), nullptr, upmBoth);
  EXPECT_EQ(out->Size(), large.size());
}

TEST_F(AttachFrameTest, ADropAddsOnlyTheFilesAndIsRefusedWhereNothingMayChange) {
  const QString folder = dir.filePath(QStringLiteral("folder"));
  QDir().mkpath(folder);
  MakeFile(QStringLiteral("folder/inner.txt"), "inner");
  // The folder is skipped as a whole: neither it nor inner.txt inside it becomes an attachment, so
  // a.txt gets the first order, 100.
  EXPECT_TRUE(Drop({folder, MakeFile(QStringLiteral("a.txt"), "a")}));
  EXPECT_EQ(Stored(), QStringList{QStringLiteral("a:100")});
  EXPECT_EQ(frame->Table().RecordCount(), 1);
  // After a docking change the grid is made to take drops again, half a second later.
  frame->grdAttach->viewport()->setAcceptDrops(false);
  TAttachFrame::ReRegDropTarget();
  // Eleven ticks go past the half-second delay.
  Ticks(11);
  EXPECT_TRUE(frame->grdAttach->viewport()->acceptDrops());

  // A read-only page takes no drop at all.
  frame->SetReadOnly(true);
  EXPECT_FALSE(Drop({MakeFile(QStringLiteral("b.txt"), "b")}));
  EXPECT_FALSE(frame->actLoad->isEnabled());
  // A kenbase that turned read-only refuses with its message, and nothing is stored.
  frame->SetReadOnly(false);
  // The frame itself stays writable here, so the refusal comes from the notebase module. The
  // drop's own result is therefore left unchecked, and the message box and the stored rows decide.
  db.refuse = true;
  Drop({MakeFile(QStringLiteral("c.txt"), "c")});
  ASSERT_EQ(presenter.boxes.size(), 1u);
  EXPECT_TRUE(presenter.boxes[0].text.contains(qvMls::UIText(STR_KenbaseReadonly))) << presenter.boxes[0].text.toStdString();
  EXPECT_EQ(Stored(), QStringList{QStringLiteral("a:100")});
}

TEST_F(AttachFrameTest, TheRatioIsEmptyWhenASizeIsZero) {
  db.NewAttachments(owner, {MakeFile(QStringLiteral("a.txt"), "aaaa")});
  struct Case {
    std::int64_t orig, pkg;
    const char* ratio;
  };
  // The ratio is packed size over original size: 1024 of 2048 gives 50.00% and 1 of 3 gives
  // 33.33%. An original size of 0 would mean a division by zero, and a packed size of 0 shows
  // nothing instead of 0.00%.
  for (const Case& c : {Case{2048, 1024, "50.00%"}, Case{0, 1024, ""}, Case{2048, 0, ""}, Case{3, 1, "33.33%"}}) {
    SCOPED_TRACE(c.ratio);
    SetColumn(QStringLiteral("FN_ORIGSIZE"), c.orig);
    SetColumn(QStringLiteral("FN_PKGSIZE"), c.pkg);
    frame->OpenAttach(&db, owner);
    // The raw value is taken from the edit role and formatted by CellText, so calculation and
    // formatting are tested together.
    const QVariant ratio = frame->Model()->index(0, Column(QStringLiteral("FF_COMPRATIO"))).data(Qt::EditRole);
    EXPECT_EQ(CellText(QStringLiteral("FF_COMPRATIO"), ratio), QString::fromLatin1(c.ratio));
  }
  EXPECT_EQ(CellText(QStringLiteral("FN_ORIGSIZE"), 2048), TCU::GetSizeDesc(2048));
}

// Every open unpacks into a new file of the private temporary folder, named by the last
// element of the stored name only, and the program's end removes it.
TEST_F(AttachFrameTest, OpeningWritesANewTemporaryFileInThePrivateFolderEachTime) {
  db.NewAttachments(owner, {MakeFile(QStringLiteral("a.txt"), "payload")});
  // Both kinds of slash separate elements, whatever the platform. The last name has no separator
  // at all; its leading dots are dropped. All four end as a file starting with "a_zv".
  for (const char* stored : {"../../a.txt", "..\\..\\evil\\a.txt", "/etc/a.txt", "..a.txt"}) {
    SCOPED_TRACE(stored);
    SetColumn(QStringLiteral("FC_ORIGNAME"), QString::fromLatin1(stored));
    frame->OpenAttach(&db, owner);
    const QString first = frame->actOpenExecute();
    const QString second = frame->actOpenExecute();
    EXPECT_NE(first, second);
    for (const QString& f : {first, second}) {
      EXPECT_EQ(QFileInfo(f).absolutePath(), TCU::TempFolder());
      EXPECT_TRUE(QFileInfo(f).fileName().startsWith(QStringLiteral("a_zv")));
      QFile in(f);
      ASSERT_TRUE(in.open(QIODevice::ReadOnly));
      EXPECT_EQ(in.readAll(), QByteArray("payload"));
      EXPECT_TRUE(desktop.calls.contains(QStringLiteral("open ") + f));
      // Each file has to be on the removal list, or its unpacked content would stay on disk after
      // the program ends.
      EXPECT_TRUE(TCU::OwnTempFilesToRemove().contains(f));
    }
  }
  TCU::RemoveTempFilesAtEnd();
  EXPECT_TRUE(TCU::OwnTempFilesToRemove().isEmpty());
  // Without a file name the user picks the file; a cancelled picker opens nothing.
  SetColumn(QStringLiteral("FC_ORIGNAME"), QStringLiteral("../"));
  frame->OpenAttach(&db, owner);
  desktop.calls.clear();
  EXPECT_TRUE(frame->actOpenExecute().isEmpty());
  // One call, the picker's, also proves that no open request followed it.
  EXPECT_EQ(desktop.calls.size(), 1);
  EXPECT_TRUE(desktop.calls[0].startsWith(QStringLiteral("selectsave ")));
}

TEST_F(AttachFrameTest, ExportProposesTheBaseNameAndWritesThePayload) {
  db.NewAttachments(owner, {MakeFile(QStringLiteral("a.txt"), "payload")});
  SetColumn(QStringLiteral("FC_ORIGNAME"), QStringLiteral("../../a.txt"));
  frame->OpenAttach(&db, owner);
  desktop.chosen = dir.filePath(QStringLiteral("out/copy.txt"));
  QDir().mkpath(dir.filePath(QStringLiteral("out")));
  frame->actSaveExecute();
  ASSERT_EQ(desktop.calls.size(), 1);
  // The proposed name is the last element of "../../a.txt"; the folders in the stored name do not
  // reach the dialog.
  EXPECT_EQ(desktop.calls[0], QStringLiteral("selectsave All File(*.*) (*)||a.txt||"));
  QFile in(desktop.chosen);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  EXPECT_EQ(in.readAll(), QByteArray("payload"));
  // Exactly one file means that no partly written helper file stays beside the exported one.
  EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::Files).size() == 1);
}

// A payload that cannot be unpacked leaves no plain part behind: opening removes its
// half-written temporary file, and an export leaves the chosen file as it was.
TEST_F(AttachFrameTest, ADamagedPayloadLeavesNoTemporaryFileAndTheExportTargetAsItWas) {
  db.NewAttachments(owner, {MakeFile(QStringLiteral("a.txt"), "payload")});
  TSqlDatabase& d = *db.Docbase();
  // The row is marked as deflate while its bytes do not unpack, so reading the payload throws. The
  // mode is encoded for the version of this database, as a regular save would need.
  d.Execute2(QStringLiteral("update TB_BLOB set FN_PKGMODE=?, FN_SAVEMODE=1, FL_DATA=? where FC_OWNER=?"), {},
             {qvBlobRW::EncodePM(pkmDeflate, d.UserVersion()),
              TVariant::Bytes(QByteArray::fromHex("5d00008000ffffffff00112233445566778899aabbccddeeff")), owner});
  frame->OpenAttach(&db, owner);
  // The list belongs to the whole process, so the test compares it with its earlier state and does
  // not expect it to be empty.
  const QStringList before = TCU::OwnTempFilesToRemove();
  EXPECT_THROW(frame->actOpenExecute(), Exception);
  EXPECT_EQ(TCU::OwnTempFilesToRemove(), before);
  EXPECT_TRUE(desktop.calls.isEmpty());

  // The target exists with known content, so an export that truncated it before unpacking would
  // show.
  desktop.chosen = MakeFile(QStringLiteral("kept.txt"), "kept");
  EXPECT_THROW(frame->actSaveExecute(), Exception);
  QFile in(desktop.chosen);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  EXPECT_EQ(in.readAll(), QByteArray("kept"));
  EXPECT_EQ(TCU::OwnTempFilesToRemove(), before);
}

TEST_F(AttachFrameTest, EditsOfNameRemarkFileNameAndOrderAreWrittenAtOnce) {
  db.NewAttachments(owner, {MakeFile(QStringLiteral("a.txt"), "a"), MakeFile(QStringLiteral("b.txt"), "b")});
  frame->OpenAttach(&db, owner);
  TqvMemTableModel* m = frame->Model();
  EXPECT_TRUE(m->setData(m->index(0, Column(QStringLiteral("FC_TXT1"))), QStringLiteral("Renamed")));
  EXPECT_TRUE(m->setData(m->index(0, Column(QStringLiteral("FC_TXT2"))), QStringLiteral("A remark")));
  EXPECT_TRUE(m->setData(m->index(0, Column(QStringLiteral("FN_INT4"))), QStringLiteral("350")));
  // The order typed as the text "350" is stored as a number and sorts the renamed row behind b
  // with its 200.
  EXPECT_EQ(Stored(), (QStringList{QStringLiteral("b:200"), QStringLiteral("Renamed:350")}));
  EXPECT_EQ(db.Docbase()->QueryValue(QStringLiteral("select FC_TXT2 from TB_BLOB where FC_TXT1='Renamed'")).AsString(),
            QStringLiteral("A remark"));
  // Size and ratio are read-only; a read-only page takes no edit at all.
  EXPECT_FALSE(m->flags(m->index(0, Column(QStringLiteral("FN_ORIGSIZE")))) & Qt::ItemIsEditable);
  EXPECT_FALSE(m->flags(m->index(0, Column(QStringLiteral("FF_COMPRATIO")))) & Qt::ItemIsEditable);
  frame->SetReadOnly(true);
  EXPECT_FALSE(m->setData(m->index(0, Column(QStringLiteral("FC_TXT1"))), QStringLiteral("No")));
  EXPECT_FALSE(frame->actDelete->isEnabled());
}

TEST_F(AttachFrameTest, DeleteAsksAndRemovesTheRow) {
  db.NewAttachments(owner, {MakeFile(QStringLiteral("a.txt"), "a"), MakeFile(QStringLiteral("b.txt"), "b")});
  frame->OpenAttach(&db, owner);
  // Record 2 is b.txt, so the check below also proves that the current row is deleted and not the
  // first.
  frame->Table().SetRecNo(2);
  presenter.answers = {IDNO};
  // Answering no raises EAbort, so nothing after the question runs and both rows stay.
  EXPECT_THROW(frame->actDeleteExecute(), EAbort);
  EXPECT_EQ(Stored().size(), 2);
  presenter.answers = {IDYES};
  frame->actDeleteExecute();
  EXPECT_EQ(presenter.boxes.back().text, qvMls::UIText(STR_DeleteRecord));
  EXPECT_EQ(Stored(), QStringList{QStringLiteral("a:100")});
  EXPECT_EQ(frame->Table().RecordCount(), 1);
  EXPECT_EQ(frame->Model()->rowCount(), 1);
}

// Messages handled while a dialog is up may close the list or show another owner: the command
// then stops with a beep and neither writes the chosen file nor changes any stored row.
TEST_F(AttachFrameTest, ACommandStopsWhenItsListChangedWhileItsDialogWasUp) {
  db.NewAttachments(owner, {MakeFile(QStringLiteral("a.txt"), "a")});
  const TRowId node2 = db.NewDocNode(QStringLiteral("Other"), ntDocRvf);
  const QString owner2 = TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), node2, QString());
  db.NewAttachments(owner2, {MakeFile(QStringLiteral("b.txt"), "b")});
  // Covers the rows of all owners, unlike Stored, so a file added to or deleted from the other
  // node would be noticed as well.
  const auto storedAll = [&] {
    return db.Docbase()->QueryValue(QStringLiteral("select group_concat(FC_OWNER || FC_TXT1, ',') from TB_BLOB"))
        .AsString();
  };
  SetColumn(QStringLiteral("FC_ORIGNAME"), QString());  // opening asks for a file too
  const QString before = storedAll();
  desktop.chosen = dir.filePath(QStringLiteral("out.txt"));
  desktop.chosenFiles = {MakeFile(QStringLiteral("c.txt"), "c")};
  const std::vector<std::pair<const char*, std::function<void()>>> meanwhile = {
      {"closed", [&] { frame->CloseAttach(); }},
      {"other owner", [&] { frame->OpenAttach(&db, owner2); }},
      {"read-only", [&] { frame->SetReadOnly(true); }},
  };
  for (const auto& [what, change] : meanwhile) {
    SCOPED_TRACE(what);
    // Read-only forbids changes but not reading, so export and open are left out for this case and
    // only delete and add have to stop.
    const bool readOnlyOnly = std::string(what) == "read-only";
    // Every command needs a fresh start because the change made during the previous one has
    // closed, switched or locked the list. The hooks are set last, and apply both to file pickers
    // and to message boxes.
    const auto reset = [&] {
      frame->SetReadOnly(false);
      frame->OpenAttach(&db, owner);
      desktop.onSelect = change;
      presenter.onBox = change;
    };
    reset();
    if (!readOnlyOnly) {
      EXPECT_THROW(frame->actSaveExecute(), EBeepException);
      reset();
      EXPECT_THROW(frame->actOpenExecute(), EBeepException);
      EXPECT_FALSE(QFile::exists(desktop.chosen));
    }
    reset();
    // The user agrees to the deletion, so what stops it is the changed list and not the answer.
    presenter.answers = {IDYES};
    EXPECT_THROW(frame->actDeleteExecute(), EBeepException);
    reset();
    EXPECT_THROW(frame->actLoadExecute(), EBeepException);
    EXPECT_EQ(storedAll(), before);
  }
  // The hooks refer to locals of this test such as owner2, so they are cleared before those go out
  // of scope.
  desktop.onSelect = nullptr;
  presenter.onBox = nullptr;
}

// A kenbase update gives the module a new connection: the list lets go of the old one (its
// rows and statements) first, and a later edit reaches no freed connection.
TEST_F(AttachFrameTest, TheListClosesWhenItsDocbaseDisconnects) {
  db.NewAttachments(owner, {MakeFile(QStringLiteral("a.txt"), "a")});
  frame->OpenAttach(&db, owner);
  // Taken while the connection is still open; after the disconnect it could not be asked for its
  // name.
  const QString file = db.Docbase()->FileName();
  db.DisconnectDocbase();
  db.ConnectDocbase(file, false);
  EXPECT_EQ(frame->DocbaseBM(), nullptr);
  TqvMemTableModel* m = frame->Model();
  // An emptied model ends the test at the row count, and setData runs only if rows are still
  // shown. In both cases the edit must not succeed.
  EXPECT_FALSE(m->rowCount() > 0 && m->setData(m->index(0, 0), QStringLiteral("Renamed")));
  EXPECT_EQ(Stored(), QStringList{QStringLiteral("a:100")});
  // Opened again, the list reads through the new connection.
  frame->OpenAttach(&db, owner);
  EXPECT_TRUE(m->setData(m->index(0, Column(QStringLiteral("FC_TXT1"))), QStringLiteral("Renamed")));
  EXPECT_EQ(Stored(), QStringList{QStringLiteral("Renamed:100")});
}

TEST_F(AttachFrameTest, SimilarShowsTheSearchPaneAndPostsTheCommandHalfASecondLater) {
  // The size is chosen to be found again in the search command: report.pdf with 2048 bytes becomes
  // "+report+2048B+pdf".
  db.NewAttachments(owner, {MakeFile(QStringLiteral("report.pdf"), QByteArray(2048, 'x'))});
  frame->OpenAttach(&db, owner);
  Recorder main(QStringLiteral("MainForm"));
  main.names = {QStringLiteral("NavType"), QStringLiteral("DataUri"), QStringLiteral("SetFocus")};
  Recorder search(QStringLiteral("SearchFrame"));
  search.names = {QStringLiteral("SrchType"), QStringLiteral("SrchCmd")};
  frame->actSimilarExecute();
  // The message to the main form needs only the event loop, while the one to the search frame
  // waits for ticks.
  QCoreApplication::processEvents();
  EXPECT_EQ(main.got, QStringList{QStringLiteral("8223:NavType=2;DataUri=;SetFocus=True")});
  // Eight ticks are still short of the delay and four more pass it, which brackets the half second
  // from both sides.
  Ticks(8);
  EXPECT_TRUE(search.got.isEmpty());
  Ticks(4);
  EXPECT_EQ(search.got, QStringList{QStringLiteral("837a:SrchType=12;SrchCmd=+report+2048B+pdf")});
}

TEST_F(AttachFrameTest, WithoutARowTheRowCommandsBeepAndF3IsTheOpenKey) {
  EXPECT_FALSE(frame->actOpen->isEnabled());
  // Called directly, past the disabled action, to show that the command itself checks for a
  // current row.
  EXPECT_THROW(frame->actOpenExecute(), EBeepException);
  db.NewAttachments(owner, {MakeFile(QStringLiteral("a.txt"), "a")});
  frame->OpenAttach(&db, owner);
  EXPECT_TRUE(frame->actOpen->isEnabled());
  QKeyEvent f3(QEvent::KeyPress, Qt::Key_F3, Qt::NoModifier);
  EXPECT_TRUE(frame->IsShortCut(&f3));
  // The single call is the one F3 caused, so the earlier attempt without a row never reached the
  // desktop.
  EXPECT_EQ(desktop.calls.size(), 1);
  EXPECT_TRUE(desktop.calls[0].startsWith(QStringLiteral("open ")));
  frame->CloseAttach();
  EXPECT_FALSE(frame->actOpen->isEnabled());
  EXPECT_FALSE(frame->actLoad->isEnabled());
}

}  // namespace
