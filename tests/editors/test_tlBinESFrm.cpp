// The binary-file sheet and its frame offscreen, on a notebase from the template, with the
// recording desktop: files loaded from disk and saved, the temporary file handed to stub
// programs (small shell scripts written by the test and run as the desktop was asked to
// run them), the open-with program and its confirmation, export and hostile stored names.
#include <gtest/gtest.h>

#include <QAction>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include "EditorsTestUtil.h"
#include "CancelledProgress.h"
#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "TestUtil.h"
#include "base/qvAppDir.h"
#include "base/qvMls.h"
#include "stores/qvBlobRW.h"
#include "system/qvCommUtils.h"
#include "tlBinESFrm.h"
#include "tlBinEdtrFrm.h"
#include "tlEdtrBM.h"

namespace {

class BinSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bm.OpenNew(qvAppDir::ProgramFolder() + QStringLiteral("/Main.znb"));
    gsvc.SetMainDB(bm.Docbase());
    savedClasses = TEditorBM::FrameClasses();
    TBinEditorFrame::RegisterFrame();
    TEditorBM::InitEditorBM(true);
    ebm = EditorBM();
    // The desktop's applications: one stub viewer, the default for every file here.
    Write(data.filePath(QStringLiteral("applications/stubview.desktop")),
          "[Desktop Entry]\nType=Application\nName=Stub Viewer\nExec=stubview %f\n"
          "MimeType=application/octet-stream;application/vnd.openxmlformats-officedocument."
          "wordprocessingml.document;\n");
    Write(config.filePath(QStringLiteral("mimeapps.list")),
          "[Default Applications]\napplication/octet-stream=stubview.desktop;\n"
          "application/vnd.openxmlformats-officedocument.wordprocessingml.document=stubview.desktop;\n"
          "application/msword=stubview.desktop;\n");
  }
  void TearDown() override {
    TBinESFrame::SetSaveReadHook({});
    TEditorBM::InitEditorBM(false);
    TEditorBM::FrameClasses() = savedClasses;
    gsvc.SetMainDB(nullptr);
  }

  static QString Write(const QString& AFile, const QByteArray& ABytes) {
    QDir().mkpath(QFileInfo(AFile).path());
    QFile f(AFile);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << AFile.toStdString();
    f.write(ABytes);
    return AFile;
  }
  // Moves the file's last-write time ASeconds away from now, clear of the clock's steps.
  static void SetWriteTime(const QString& AFile, int ASeconds) {
    QFile f(AFile);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(ASeconds), QFileDevice::FileModificationTime));
  }
  static QByteArray Read(const QString& AFile) {
    QFile f(AFile);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
  }
  // A stub program: a shell script that does ABody with the file as "$1".
  QString Stub(const QString& AName, const QByteArray& ABody) {
    const QString path = Write(dir.filePath(AName), "#!/bin/sh\n" + ABody + "\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }
  // Runs the program the desktop was asked to start last, as the desktop would.
  void RunLastStart() {
    ASSERT_FALSE(desktop.programs.empty());
    const QStringList cmd = desktop.programs.back();
    ASSERT_EQ(QProcess::execute(cmd.first(), cmd.mid(1)), 0) << cmd.join(u' ').toStdString();
  }

  TBinESFrame* Open(TRowId ANodeId) {
    auto* sheet = dynamic_cast<TBinESFrame*>(ebm->NewESFrame(ntDocBin));
    EXPECT_NE(sheet, nullptr);
    sheet->OpenContent(&bm, ANodeId);
    sheet->SetReadOnly(false);
    ebm->SetActiveESFrame(sheet);
    return sheet;
  }
  TBinEditorFrame* Frame() { return dynamic_cast<TBinEditorFrame*>(ebm->FExtEditorFrame.data()); }
  QString Column(TRowId ABlobId, const char* AColumn) {
    return bm.Docbase()
        ->QueryValue(QStringLiteral("select %s from TB_BLOB where FN_BLOBID=?"),
                     {QString::fromLatin1(AColumn)}, true, {static_cast<std::int64_t>(ABlobId)})
        .AsString();
  }
  QByteArray Body(TRowId ANodeId) {
    const QString out = dir.filePath(QStringLiteral("body.out"));
    QFile::remove(out);
    qvBlobRW::BlobToFile(*bm.Docbase(), bm.GetBodyBlobId(ANodeId), out, QByteArray(), nullptr, upmBoth);
    return Read(out);
  }
  // A saved node whose body is AName with ABytes.
  TRowId SavedNode(const QString& AName, const QByteArray& ABytes) {
    const TRowId n = bm.NewDocNode(AName, ntDocBin);
    TBinESFrame* s = Open(n);
    s->LoadFrFile(Write(dir.filePath(AName), ABytes));
    s->SaveContent();
    EXPECT_TRUE(ebm->CloseESFrame(s));
    return n;
  }

  QTemporaryDir dir, data, config;
  TEnvVar dataHome{"XDG_DATA_HOME", data.path()};
  TEnvVar configHome{"XDG_CONFIG_HOME", config.path()};
  TEnvVar configDirs{"XDG_CONFIG_DIRS", config.filePath(QStringLiteral("none"))};
  FakeEditorSite site;
  TTestDocbaseBM bm;
  TEditorBM* ebm = nullptr;
  RecordingPresenter presenter;
  RecordingDesktop desktop;
  std::array<TEditorBM::TFrameClass, epCount> savedClasses;
};

TEST_F(BinSheetTest, AFileLoadedFromDiskIsModifiedUntilSavedAndKeepsItsSourceName) {
  const std::int64_t rows = bm.BlobCount();
  const TRowId n = bm.NewDocNode(QStringLiteral("report"), ntDocBin);
  TBinESFrame* s = Open(n);
  EXPECT_TRUE(s->IsEmpty());
  EXPECT_FALSE(s->Modified());
  EXPECT_FALSE(Frame()->actOpen->isEnabled());

  // A file that does not exist only beeps.
  s->LoadFrFile(dir.filePath(QStringLiteral("none.docx")));
  EXPECT_EQ(presenter.beeps.size(), 1u);
  EXPECT_TRUE(s->IsEmpty());

  const QString src = Write(dir.filePath(QStringLiteral("report.docx")), "first version");
  s->LoadFrFile(src);
  EXPECT_TRUE(s->Modified());
  EXPECT_EQ(s->FTempFile, TCU::TempFolder() + QStringLiteral("/report_zv.docx"));
  EXPECT_EQ(Read(s->FTempFile), "first version");
  EXPECT_EQ(s->GetOrigName(), QStringLiteral("report.docx"));
  EXPECT_EQ(s->edtSize->text(), TCU::GetSizeDesc(13));
  // No program chosen: the field shows the desktop's default application.
  EXPECT_EQ(s->edtOpenWith->text(), QStringLiteral("Stub Viewer"));
  EXPECT_TRUE(s->GetOpenWithExe().isEmpty());
  Frame()->UpdateActions();
  EXPECT_TRUE(Frame()->actSave->isEnabled());
  EXPECT_TRUE(Frame()->actOpen->isEnabled());

  s->SaveContent();
  EXPECT_FALSE(s->Modified());
  ASSERT_NE(s->FBlobId, 0);
  EXPECT_EQ(bm.GetBodyBlobId(n), s->FBlobId);
  EXPECT_EQ(Column(s->FBlobId, "FC_ORIGNAME"), QStringLiteral("report.docx"));
  EXPECT_EQ(Body(n), "first version");

  // Closing deletes the temporary file no other program received.
  const QString temp = s->FTempFile;
  ASSERT_TRUE(ebm->CloseESFrame(s));
  EXPECT_FALSE(QFileInfo::exists(temp));

  // Loaded again: not modified, the same name; replaced by another file: modified, and
  // its save stores the new source name.
  s = Open(n);
  EXPECT_FALSE(s->Modified());
  EXPECT_EQ(s->GetOrigName(), QStringLiteral("report.docx"));
  EXPECT_EQ(QFileInfo(s->FTempFile).fileName(), QStringLiteral("report_zv.docx"));
  s->SaveToDB();
  EXPECT_EQ(Column(s->FBlobId, "FC_ORIGNAME"), QStringLiteral("report.docx"));
  const QString before = s->FTempFile;
  s->LoadFrFile(Write(dir.filePath(QStringLiteral("other.bin")), "second"));
  EXPECT_FALSE(QFileInfo::exists(before));
  EXPECT_TRUE(s->Modified());
  s->SaveContent();
  EXPECT_EQ(Column(s->FBlobId, "FC_ORIGNAME"), QStringLiteral("other.bin"));
  EXPECT_EQ(Body(n), "second");
  EXPECT_EQ(bm.BlobCount(), rows + 1);  // one row, rewritten by each save
}

TEST_F(BinSheetTest, AProgramThatRewritesTheFileMakesTheSheetModifiedOneThatReadsItDoesNot) {
  const TRowId n = SavedNode(QStringLiteral("data.bin"), "original");
  const QString reader = Stub(QStringLiteral("reader.sh"), "cat \"$1\" >/dev/null");
  const QString writer = Stub(QStringLiteral("writer.sh"), "printf 'changed by the program' >\"$1\"");

  TBinESFrame* s = Open(n);
  desktop.chosen = reader;
  s->actSelAppForOpen->trigger();
  EXPECT_EQ(s->GetOpenWithExe(), reader);
  Frame()->actOpen->trigger();
  ASSERT_EQ(desktop.programs.size(), 1u);
  EXPECT_EQ(desktop.programs.back(), (QStringList{reader, s->FTempFile}));
  RunLastStart();
  EXPECT_TRUE(s->OpenedByOtherExe());
  EXPECT_FALSE(s->Modified());

  desktop.chosen = writer;
  s->actSelAppForOpen->trigger();
  Frame()->actOpen->trigger();
  RunLastStart();
  EXPECT_TRUE(s->Modified());
  Frame()->UpdateActions();
  ASSERT_TRUE(Frame()->actSave->isEnabled());
  Frame()->actSave->trigger();
  EXPECT_FALSE(s->Modified());
  EXPECT_EQ(Body(n), "changed by the program");
  // Picked here: no question was asked.
  EXPECT_TRUE(presenter.boxes.empty());

  // A read-only sheet (a read-only kenbase) whose file another program changed cannot
  // store it: it is not modified, so it still closes.
  s->SetReadOnly(true);
  Frame()->actOpen->trigger();
  Write(s->FTempFile, "changed again");
  EXPECT_FALSE(s->Modified());
  s->SetReadOnly(false);
  EXPECT_TRUE(s->Modified());
  s->SetReadOnly(true);

  // A file another program received stays when the sheet closes (that program may still
  // have it open).
  const QString temp = s->FTempFile;
  ASSERT_TRUE(ebm->CloseESFrame(s));
  EXPECT_TRUE(QFileInfo::exists(temp));
  QFile::remove(temp);
}

TEST_F(BinSheetTest, TheOpenWithProgramIsStoredAtOnceAndUsedAtTheNextOpen) {
  const TRowId n = SavedNode(QStringLiteral("sheet.ods"), "cells");
  const QString program = Stub(QStringLiteral("calc.sh"), "true");
  TBinESFrame* s = Open(n);
  desktop.chosen = program;
  s->actSelAppForOpen->trigger();
  // The picker shows every file first (programs here have no extension) under its title.
  EXPECT_TRUE(desktop.calls.last().startsWith(QStringLiteral("selectfile ") +
                                              TCU::QtFileFilter(qvMls::UIText(STR_AllFilesFilter)) +
                                              QStringLiteral(";;")))
      << desktop.calls.last().toStdString();
  EXPECT_TRUE(desktop.calls.last().endsWith(u'|' + qvMls::UIText(STR_BIN_SelectProgram)));
  EXPECT_EQ(Column(s->FBlobId, "FC_TXT1"), program);
  EXPECT_FALSE(s->Modified());
  ASSERT_TRUE(ebm->CloseESFrame(s));

  s = Open(n);
  EXPECT_EQ(s->edtOpenWith->text(), program);
  Frame()->actOpen->trigger();
  ASSERT_EQ(desktop.programs.size(), 1u);
  EXPECT_EQ(desktop.programs.back().first(), program);
  EXPECT_TRUE(presenter.boxes.empty());

  // Back to the default: the row forgets the program; open hands the file to the desktop.
  s->actResetToDef->trigger();
  EXPECT_EQ(Column(s->FBlobId, "FC_TXT1"), QString());
  EXPECT_EQ(s->edtOpenWith->text(), QStringLiteral("Stub Viewer"));
  Frame()->actOpen->trigger();
  EXPECT_EQ(desktop.calls.last(), QStringLiteral("open ") + s->FTempFile);

  // A read-only sheet refuses both with a beep and changes nothing.
  s->SetReadOnly(true);
  desktop.chosen = program;
  s->actSelAppForOpen->trigger();
  s->actResetToDef->trigger();
  EXPECT_EQ(presenter.beeps.size(), 2u);
  EXPECT_EQ(Column(s->FBlobId, "FC_TXT1"), QString());

  // The desktop cannot open it: logged and shown as a failed operation.
  s->SetReadOnly(false);
  desktop.succeed = false;
  Frame()->actOpen->trigger();
  ASSERT_FALSE(presenter.boxes.empty());
  EXPECT_EQ(presenter.boxes.back().caption, qvMls::UIText(STR_OperationFailed));
  EXPECT_TRUE(presenter.boxes.back().text.contains(desktop.failure.Text));
}

// A kenbase from someone else may name any program in its rows: it starts only once the
// user agreed, for that node and program, and a Windows path counts as none.
TEST_F(BinSheetTest, AProgramStoredInAReceivedRowAsksBeforeItStarts) {
  const TRowId n = SavedNode(QStringLiteral("letter.doc"), "text");
  const QString program = Stub(QStringLiteral("word.sh"), "true");
  const TRowId blob = bm.GetBodyBlobId(n);
  bm.Docbase()->Execute2(QStringLiteral("update TB_BLOB set FC_TXT1=? where FN_BLOBID=?"), {},
                         {u'"' + program + u'"', static_cast<std::int64_t>(blob)});
  TBinESFrame* s = Open(n);
  EXPECT_EQ(s->GetOpenWithExe(), program);

  presenter.answers = {IDNO};
  Frame()->actOpen->trigger();
  ASSERT_EQ(presenter.boxes.size(), 1u);
  EXPECT_TRUE(presenter.boxes[0].text.contains(program));
  EXPECT_TRUE(desktop.programs.empty());

  presenter.answers = {IDYES};
  Frame()->actOpen->trigger();
  EXPECT_EQ(presenter.boxes.size(), 2u);
  ASSERT_EQ(desktop.programs.size(), 1u);
  Frame()->actOpen->trigger();
  EXPECT_EQ(presenter.boxes.size(), 2u);  // remembered on this computer
  EXPECT_EQ(desktop.programs.size(), 2u);

  // Another node with the same program asks again.
  const TRowId other = SavedNode(QStringLiteral("memo.doc"), "memo");
  bm.Docbase()->Execute2(QStringLiteral("update TB_BLOB set FC_TXT1=? where FN_BLOBID=?"), {},
                         {program, static_cast<std::int64_t>(bm.GetBodyBlobId(other))});
  TBinESFrame* o = Open(other);
  presenter.answers = {IDNO};
  Frame()->actOpen->trigger();
  EXPECT_EQ(presenter.boxes.size(), 3u);
  EXPECT_EQ(desktop.programs.size(), 2u);

  // Old data naming a program of the other system: no program, the default application.
  for (const QString& stored : {QStringLiteral("C:\\Program Files\\Word\\winword.exe"),
                                QStringLiteral("%ProgramFiles%\\x.exe"), QStringLiteral("winword.exe")}) {
    EXPECT_EQ(TBinESFrame::UsableProgram(stored), QString()) << stored.toStdString();
  }
  EXPECT_EQ(TBinESFrame::UsableProgram(QStringLiteral(" \"/usr/bin/x y\" ")), QStringLiteral("/usr/bin/x y"));
  bm.Docbase()->Execute2(QStringLiteral("update TB_BLOB set FC_TXT1=? where FN_BLOBID=?"), {},
                         {QStringLiteral("C:\\Word\\winword.exe"), static_cast<std::int64_t>(blob)});
  ASSERT_TRUE(ebm->CloseESFrame(o));
  ASSERT_TRUE(ebm->CloseESFrame(s));
  s = Open(n);
  EXPECT_TRUE(s->GetOpenWithExe().isEmpty());
  Frame()->actOpen->trigger();
  EXPECT_EQ(desktop.calls.last(), QStringLiteral("open ") + s->FTempFile);
  EXPECT_EQ(desktop.programs.size(), 2u);

  // A stored program that is gone fails with its name.
  bm.Docbase()->Execute2(QStringLiteral("update TB_BLOB set FC_TXT1=? where FN_BLOBID=?"), {},
                         {QStringLiteral("/no/such/program"), static_cast<std::int64_t>(blob)});
  ASSERT_TRUE(ebm->CloseESFrame(s));
  s = Open(n);
  EXPECT_EQ(MessageOf([&] { s->OpenInProgram(); }),
            QStringLiteral("EVerifyException:") +
                Format(qvMls::UIText(STR_FileNotExists), {QStringLiteral("/no/such/program")}));
}

TEST_F(BinSheetTest, ExportAppendsTheBodysExtensionToAnotherOne) {
  const TRowId n = SavedNode(QStringLiteral("report.docx"), "document bytes");
  TBinESFrame* s = Open(n);
  desktop.chosen = dir.filePath(QStringLiteral("a.doc"));
  Frame()->actExport->trigger();
  EXPECT_TRUE(desktop.calls.last().startsWith(QStringLiteral("selectsave ")));
  EXPECT_TRUE(desktop.calls.last().endsWith(QStringLiteral("|report.docx|Export|docx")))
      << desktop.calls.last().toStdString();
  EXPECT_EQ(Read(dir.filePath(QStringLiteral("a.doc.docx"))), "document bytes");
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("a.doc"))));
  // The same extension in another case is kept as it is.
  desktop.chosen = dir.filePath(QStringLiteral("b.DOCX"));
  Frame()->actExport->trigger();
  EXPECT_EQ(Read(dir.filePath(QStringLiteral("b.DOCX"))), "document bytes");
  // Exporting onto the sheet's own temporary file is refused; the file stays whole.
  const QString temp = s->FTempFile;
  EXPECT_EQ(MessageOf([&] { s->SaveToFile(temp); }),
            QStringLiteral("EVerifyException:The document cannot be exported onto its own temporary file: ") + temp);
  EXPECT_EQ(Read(temp), "document bytes");
  // An export over an existing file replaces it whole.
  Write(dir.filePath(QStringLiteral("b.DOCX")), "an older and longer file of that name");
  s->SaveToFile(dir.filePath(QStringLiteral("b.DOCX")));
  EXPECT_EQ(Read(dir.filePath(QStringLiteral("b.DOCX"))), "document bytes");
  // "Open with": a chooser closed without a program leaves the file the sheet's; a
  // program started from it has the file, which then counts as handed over.
  desktop.cancelOpenWith = true;
  Frame()->actOpenWith->trigger();
  EXPECT_EQ(desktop.calls.last(), QStringLiteral("openwith ") + s->FTempFile);
  EXPECT_FALSE(s->OpenedByOtherExe());
  EXPECT_TRUE(presenter.boxes.empty());
  desktop.cancelOpenWith = false;
  Frame()->actOpenWith->trigger();
  EXPECT_EQ(desktop.calls.last(), QStringLiteral("openwith ") + s->FTempFile);
  EXPECT_TRUE(s->OpenedByOtherExe());
  // Without the temporary file the body row is written out.
  QFile::remove(s->FTempFile);
  const QString out = dir.filePath(QStringLiteral("c.docx"));
  s->SaveToFile(out);
  EXPECT_EQ(Read(out), "document bytes");
}

// The stored source name stays as it is across loads and saves; only the temporary
// file's name is reduced to a plain name of the temporary folder.
TEST_F(BinSheetTest, TheStoredSourceNameSurvivesLoadsAndSaves) {
  struct TCase {
    QString Stored, Shown, Temp;
  };
  const TCase cases[] = {
      {QStringLiteral(".htaccess"), QStringLiteral(".htaccess"), QStringLiteral("htaccess_zv")},
      {QStringLiteral("C:\\d\\a.doc"), QStringLiteral("a.doc"), QStringLiteral("a_zv.doc")},
  };
  const TRowId n = SavedNode(QStringLiteral("x.bin"), "payload");
  const TRowId blob = bm.GetBodyBlobId(n);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stored.toStdString());
    bm.Docbase()->Execute2(QStringLiteral("update TB_BLOB set FC_ORIGNAME=? where FN_BLOBID=?"), {},
                           {c.Stored, static_cast<std::int64_t>(blob)});
    for (int round = 0; round < 2; ++round) {
      TBinESFrame* s = Open(n);
      EXPECT_EQ(s->GetOrigName(), c.Shown);
      EXPECT_EQ(QFileInfo(s->FTempFile).fileName(), c.Temp);
      s->SaveToDB();
      EXPECT_EQ(Column(blob, "FC_ORIGNAME"), c.Stored);
      ASSERT_TRUE(ebm->CloseESFrame(s));
    }
  }
}

// A program that writes the file while a save reads it: the change is not taken as saved.
TEST_F(BinSheetTest, AChangeWrittenDuringASaveLeavesTheSheetModified) {
  const TRowId n = SavedNode(QStringLiteral("log.bin"), "first");
  TBinESFrame* s = Open(n);
  Write(s->FTempFile, "second");
  SetWriteTime(s->FTempFile, -30);
  ASSERT_TRUE(s->Modified());
  TBinESFrame::SetSaveReadHook([](const QString& ATempFile) {
    Write(ATempFile, "third");
    SetWriteTime(ATempFile, 30);
  });
  s->SaveContent();
  TBinESFrame::SetSaveReadHook({});
  EXPECT_EQ(Body(n), "second");
  EXPECT_TRUE(s->Modified());
  s->SaveContent();
  EXPECT_EQ(Body(n), "third");
  EXPECT_FALSE(s->Modified());
}

// A large body is packed on a worker under the progress dialog. Meanwhile the sheet is
// busy (its tab does not close); the user's cancel stores nothing: the old body stays and
// the sheet stays modified, with no packed file left. Saved again, it is stored whole.
TEST_F(BinSheetTest, ALargeBodySavedWithACancelInTheMiddleKeepsTheOldBody) {
  const TRowId n = SavedNode(QStringLiteral("log.txt"), "old body");
  const std::int64_t blobs = bm.BlobCount();
  TBinESFrame* s = Open(n);
  QByteArray large;
  while (large.size() < 5 * 1024 * 1024) large += "a line of the log, " + QByteArray::number(large.size()) + '\n';
  s->LoadFrFile(Write(dir.filePath(QStringLiteral("log.txt")), large));
  ASSERT_TRUE(s->Modified());

  std::uint32_t tick = 0;
  const auto savedTicks = TqvProgressDialog::SetTickSource([&tick] { return tick += 2000; });
  bool closedWhileSaving = true;
  QTimer cancel;
  cancel.setInterval(0);
  QObject::connect(&cancel, &QTimer::timeout, [&] {
    if (!TqvProgressDialog::GetDlgVisible()) return;
    cancel.stop();
    closedWhileSaving = ebm->CloseESFrame(s);
    ConfirmProgressCancel();
  });
  cancel.start();
  EXPECT_TRUE(MessageOf([&] { s->SaveContent(); }).startsWith(QStringLiteral("EAbort:")));
  TqvProgressDialog::SetTickSource(savedTicks);
  EXPECT_FALSE(closedWhileSaving);
  EXPECT_FALSE(TqvProgressDialog::GetIsRunning());
  EXPECT_EQ(Body(n), "old body");
  EXPECT_EQ(bm.BlobCount(), blobs);
  EXPECT_TRUE(s->Modified());
  const QDir ext(qvBlobRW::ExtStgDir(*bm.Docbase(), {}, false));
  EXPECT_TRUE(ext.entryList({QStringLiteral("*.pack")}, QDir::Files).isEmpty());

  s->SaveContent();
  EXPECT_FALSE(s->Modified());
  EXPECT_EQ(Body(n), large);
  EXPECT_EQ(bm.BlobCount(), blobs);
  EXPECT_TRUE(ext.entryList({QStringLiteral("*.pack")}, QDir::Files).isEmpty());
  EXPECT_TRUE(ebm->CloseESFrame(s));
}

// Closing the chooser of "open with" without a program: the tab's end deletes the file.
TEST_F(BinSheetTest, ACancelledOpenWithLeavesTheFileToTheSheet) {
  const TRowId n = SavedNode(QStringLiteral("deck.odp"), "slides");
  TBinESFrame* s = Open(n);
  const QString temp = s->FTempFile;
  desktop.cancelOpenWith = true;
  Frame()->actOpenWith->trigger();
  ASSERT_TRUE(ebm->CloseESFrame(s));
  EXPECT_FALSE(QFileInfo::exists(temp));
}

TEST_F(BinSheetTest, AStoredNameCannotPlaceTheTemporaryFileOutsideItsFolder) {
  const TRowId n = SavedNode(QStringLiteral("x.bin"), "payload");
  bm.Docbase()->Execute2(QStringLiteral("update TB_BLOB set FC_ORIGNAME=? where FN_BLOBID=?"), {},
                         {QStringLiteral("../../x.bin"), static_cast<std::int64_t>(bm.GetBodyBlobId(n))});
  TBinESFrame* s = Open(n);
  EXPECT_EQ(s->FTempFile, TCU::TempFolder() + QStringLiteral("/x_zv.bin"));
  EXPECT_EQ(s->GetOrigName(), QStringLiteral("x.bin"));
  EXPECT_EQ(Read(s->FTempFile), "payload");
}

// A temporary file that cannot be read is not saved: the sheet says why and stays modified.
TEST_F(BinSheetTest, ATemporaryFileThatCannotBeReadIsNotSaved) {
  const TRowId n = bm.NewDocNode(QStringLiteral("n"), ntDocBin);
  TBinESFrame* s = Open(n);
  s->LoadFrFile(Write(dir.filePath(QStringLiteral("n.bin")), "bytes"));
  const QString temp = s->FTempFile;
  ASSERT_TRUE(QFile::remove(temp));
  ASSERT_TRUE(QDir().mkdir(temp));  // something that is not a readable file
  EXPECT_EQ(MessageOf([&] { s->SaveContent(); }),
            QStringLiteral("EVerifyException:") + Format(qvMls::UIText(STR_BIN_CannotAccess), {temp}));
  EXPECT_TRUE(s->Modified());
  EXPECT_EQ(s->FBlobId, 0);
  QDir().rmdir(temp);
}

}  // namespace
