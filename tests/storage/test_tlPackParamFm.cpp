// The package parameter dialog, offscreen: the kind and name it proposes for a notebase,
// a kenbase without and with a logged full package, its refusals, and a database that
// is neither a notebase nor a kenbase.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include "RecordingPresenter.h"
#include "TestUtil.h"
#include "base/qvTypes.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "tlComResDB.h"
#include "tlDocbaseTemplate.h"
#include "tlPackParamFm.h"
#include "ui/qvEhLib.h"

namespace {

// Sets up a main database plus two docbases, Ken.zkb of kind 4 and Notes.znb of kind 1. The dialog
// gets only a file path and has to find the kind in the file itself.
class PackParam : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    tlDocbaseTemplate::WriteTemplate(Path("main.znb"));
    FMainDB.Open(Path("main.znb"), qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    // Points the user data into the temporary folder, so the package folder the dialog makes is
    // removed with it.
    FMainDB.SetConfigValue("USR.UserDataDir", Path("data"));
    // gsvc is given the address of a fixture member, so TearDown clears it before FMainDB is
    // destroyed.
    gsvc.SetMainDB(&FMainDB);
    FKenGuid = NewDocbase(Path("Ken.zkb"), 4);
    NewDocbase(Path("Notes.znb"), 1);
  }
  void TearDown() override { gsvc.SetMainDB(nullptr); }

  QString Path(const QString& AName) const { return FDir.filePath(AName); }

  static QString NewDocbase(const QString& AFile, int AKind) {
    tlDocbaseTemplate::WriteTemplate(AFile);
    TSqlDatabase db(AFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    const QString guid = qvTypes::ToString(qvTypes::NewGuid());
    // The version 1022 is what later appears in package names as V10.22.
    db.Execute2(QStringLiteral("insert into TB_DBSMRY (FN_DBSID,FG_DBGUID,FG_AUTHGUID,FN_DBTYPE,FC_NAME,FN_VERSION) "
                               "values (1,?,?,?,'d',1022)"),
                {}, {guid, qvTypes::ToString(qvTypes::NewGuid()), AKind});
    return guid;
  }

  // The form works on the caller's record through a pointer and writes its results there, so the
  // record has to outlive the form.
  std::unique_ptr<TPackParamForm> NewForm(TPackParamFormRec& ARec) {
    return std::unique_ptr<TPackParamForm>(TQuorvForm::Create<TPackParamForm>(nullptr, &ARec));
  }

  QTemporaryDir FDir;
  TSqlDatabase FMainDB;
  QString FKenGuid;
};

}  // namespace

TEST_F(PackParam, ANotebaseIsAlwaysANotebaseBackup) {
  for (bool toBackup : {true, false}) {
    TPackParamFormRec rec;
    rec.CurDBF = Path("Notes.znb");
    rec.ToBackup = toBackup;
    auto form = NewForm(rec);
    EXPECT_EQ(form->CurMF(), kfNBackup);
    // The form is never shown, so isVisible would be false in either case. isVisibleTo tells
    // whether the group would appear along with the form.
    EXPECT_FALSE(form->rdgPackType->isVisibleTo(form.get()));
    EXPECT_EQ(form->windowTitle(), "Set Backup Parameters");
    EXPECT_TRUE(form->edtPkgName->text().startsWith("Notes@")) << form->edtPkgName->text().toStdString();
    EXPECT_TRUE(form->edtPkgName->text().endsWith(".nbk"));
    EXPECT_TRUE(qvEhLib::EditReadOnly(form->edtDocbase));
    EXPECT_EQ(form->edtDocbase->text(), Path("Notes.znb"));
  }
}

TEST_F(PackParam, AKenbaseReleaseWithoutAFullPackageIsLockedToTheFullPackage) {
  TPackParamFormRec rec;
  rec.CurDBF = Path("Ken.zkb");
  auto form = NewForm(rec);
  EXPECT_EQ(form->windowTitle(), "Set release parameters");
  EXPECT_EQ(form->rdgPackType->Buttons()->buttons().at(0)->text(), "Ken Package");
  EXPECT_EQ(form->rdgPackType->Buttons()->buttons().at(1)->text(), "Ken Package Patch");
  EXPECT_TRUE(form->rdgPackType->Buttons()->buttons().at(0)->isChecked());
  // A patch needs a full package to build on. With none logged for this kenbase, the choice stays
  // fixed on the first button.
  EXPECT_TRUE(qvEhLib::EditReadOnly(form->rdgPackType));
  EXPECT_EQ(form->CurMF(), kfKFullPkg);
  EXPECT_EQ(form->edtPkgName->text(), "Ken_V10.22.zkp");
  EXPECT_TRUE(rec.BasePkg.isEmpty());
  EXPECT_TRUE(QFileInfo(form->edtDestFld->text()).isDir());  // the package folder, made
}

TEST_F(PackParam, ALoggedFullPackageOffersThePatchAndOkChecksTheName) {
  // The row is tied to the kenbase by FKenGuid. Its version 1020 becomes the V10.20 in the patch
  // name, and its file path becomes the base package.
  FMainDB.Execute2(QStringLiteral("insert into TB_PACKLOG (FG_PKGGUID,FG_DBGUID,FC_NAME,FN_PKGTYPE,FN_TOVER,FN_TOAV,"
                                  "FC_PKGFILE) values (?,?,'d',7,1020,40,?)"),
                   {}, {qvTypes::ToString(qvTypes::NewGuid()), FKenGuid, Path("Ken_V10.20.zkp")});
  TPackParamFormRec rec;
  rec.CurDBF = Path("Ken.zkb");
  auto form = NewForm(rec);
  EXPECT_FALSE(qvEhLib::EditReadOnly(form->rdgPackType));
  EXPECT_EQ(rec.BasePkg, Path("Ken_V10.20.zkp"));
  form->rdgPackType->Buttons()->buttons().at(1)->click();
  EXPECT_EQ(form->CurMF(), kfKDiffPkg);
  // The kenbase's own version comes first and the base package's version follows in brackets.
  EXPECT_EQ(form->edtPkgName->text(), "Ken_V10.22(V10.20).kpp");

  // A name that exists in the folder is refused; the same name elsewhere is taken.
  ASSERT_TRUE(QDir().mkpath(Path("a")));
  ASSERT_TRUE(QDir().mkpath(Path("b")));
  {
    QFile f(Path("a/Ken_V10.22(V10.20).kpp"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  RecordingPresenter boxes;
  form->edtDestFld->setText(Path("a"));
  // A refusal shows a box and then raises EAbort. The record is filled only after the checks pass,
  // so DestFld is still empty afterwards.
  EXPECT_THROW(form->btnOkClick(), EAbort);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "The file or folder is existing,please input again");
  EXPECT_TRUE(rec.DestFld.isEmpty());
  form->edtDestFld->setText(Path("missing"));
  EXPECT_THROW(form->btnOkClick(), EAbort);
  EXPECT_EQ(boxes.boxes.back().text, "The file or folder does not exist: " + Path("missing"));
  form->edtDestFld->setText(Path("b"));
  // The same file name is accepted here because only the chosen folder is searched for it.
  form->btnOkClick();
  EXPECT_EQ(form->result(), int(mrOk));
  EXPECT_EQ(rec.DestFld, Path("b"));
  EXPECT_EQ(rec.PackFile, "Ken_V10.22(V10.20).kpp");
  EXPECT_EQ(rec.PackType, kfKDiffPkg);
  EXPECT_EQ(rec.FullDestName(), Path("b/Ken_V10.22(V10.20).kpp"));
}

TEST_F(PackParam, TheCommonResourceDatabaseIsRefused) {
  // Creates the resource file and releases the returned object at once, leaving just the file for
  // the dialog to open.
  tlComResDB::UseEmbededMlsRes(Path("TLComResDB.qcr"), 1033).reset();
  TPackParamFormRec rec;
  rec.CurDBF = Path("TLComResDB.qcr");
  // The refusal comes while the form is being created, so the caller never receives a form.
  EXPECT_EQ(MessageOf([&] { NewForm(rec); }), "EVerifyException:FDbType : Invalide value Common Resource");
}
