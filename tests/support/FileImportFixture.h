// The folder import window on a notebase from the template: an anchor node, a temporary
// folder to fill with files, and the window opened on both. Shared by the tests of the
// window and of its import run (only they include it: it needs the admin library).
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTextEdit>
#include <memory>

#include "TestDocbaseBM.h"
#include "base/qvAppDir.h"
#include "bus/qvGSvc.h"
#include "tlFileImpFm.h"
#include "tlKenNode.h"
#include "ui/qvVirtualTrees.h"

class FileImportFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    bm.OpenNew(qvAppDir::ProgramFolder() + QStringLiteral("/Main.znb"));
    gsvc.SetMainDB(bm.Docbase());
    anchorId = bm.NewKenNode(0, QStringLiteral("Anchor"), 1.0, ntDocRvf, QString());
    root = dir.path();
  }
  void TearDown() override {
    BeforeClose();
    form.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    gsvc.SetMainDB(nullptr);
  }
  /// Called before the window goes, and after a new one is made (before its first load).
  virtual void BeforeClose() {}
  virtual void Created() {}

  /// A new child of AParent (the anchor when 0).
  TRowId Child(const QString& ATitle, double ASibOrd, const QString& AXData = {}, TRowId AParent = 0) {
    return bm.NewKenNode(AParent ? AParent : anchorId, ATitle, ASibOrd, ntDocRvf, AXData);
  }
  /// Writes the file ARel below the folder, with its folders; its full path.
  QString File(const QString& ARel, const QByteArray& ABytes = "x") {
    const QString path = root + u'/' + ARel;
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(ABytes);
    return path;
  }
  /// The window for the anchor, loaded once (the posted reload ran) from AFolder, or
  /// from the folder the window proposes when AFolder is null.
  TFileImportForm& Open(const QString& AFolder) {
    anchor.LoadNodeDataById(&bm, anchorId);
    rec.Anchor = &anchor;
    rec.AnchorPath = QStringLiteral("Anchor");
    BeforeClose();
    form.reset();  // one import window at a time: its target name is registered once
    form.reset(TQuorvForm::Create<TFileImportForm>(nullptr, &rec));
    Created();
    if (!AFolder.isNull()) form->edtStFolder->setText(AFolder);
    QCoreApplication::sendPostedEvents();  // AM_ReLoadChildren
    return *form;
  }
  TqvTreeModel& Model() { return form->vstMapping->Model(); }
  TMappingRec* Rec(TqvNode* ANode) { return form->_MappingRec(ANode); }
  /// The first row below AParent (the start row by default) with that file name or title.
  TqvNode* Row(const QString& AFileOrTitle, TqvNode* AParent = nullptr) {
    TqvNode* p = AParent ? AParent : form->StMapNode();
    for (TqvNode* c = Model().FirstChild(p); c; c = Model().NextSibling(c))
      if (Rec(c)->FileName == AFileOrTitle || Rec(c)->NodeTitle == AFileOrTitle) return c;
    return nullptr;
  }
  QString Log() { return form->rvLog->toPlainText(); }

  QTemporaryDir dir;
  QString root;
  TTestDocbaseBM bm;
  TRowId anchorId = 0;
  TKenNodeRec anchor;
  TFileImportFormRec rec;
  std::unique_ptr<TFileImportForm> form;
};
