// What the editor tests share: a docbase module on a notebase from the template and a
// main window that offers the editor site and its pages.
#pragma once

#include "base/qvExc.h"
#include "bus/qvGSvc.h"
#include "bus/tlShellIntf.h"
#include "db/qvSQLite3.h"
#include "tlDocbaseBM.h"
#include "tlDocbaseTemplate.h"
#include "values/qvDynVars.h"

#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <array>

// The smallest docbase module: opens the file as asked and refuses changes when read-only.
class TTestDocbaseBM : public TDocbaseBM {
 public:
  using TDocbaseBM::TDocbaseBM;
  ~TTestDocbaseBM() override { DisconnectDocbase(); }
  void ConnectDocbase(const QString& AFile, bool AOpenReadOnly) override {
    SetDocbase(std::make_unique<TSqlDatabase>(AFile, AOpenReadOnly ? qvSqlite3Api::FLAGS_RO : qvSqlite3Api::FLAGS_RW,
                                              TDbOrigin::dboOwn),
               AOpenReadOnly);
  }
  bool CheckPriv(TDocbasePriv APriv, bool ToRaiseExc) override {
    const bool ok = APriv == TDocbasePriv::dpRead || !OpenReadOnly();
    if (!ok && ToRaiseExc) qvExc::RaiseExc(QStringLiteral("Current kenbase is Readonly, Requested operation is prohibited"));
    return ok;
  }
  /// Opens AFile (a new notebase from the template when it does not exist yet).
  void OpenNew(const QString& AFile) {
    tlDocbaseTemplate::WriteTemplate(AFile);
    ConnectDocbase(AFile, false);
    TDynVarsEh summary;
    summary.SetValue(QStringLiteral("FG_DBGUID"), QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
    summary.SetValue(QStringLiteral("FN_DBTYPE"), 1);
    summary.SetValue(QStringLiteral("FC_NAME"), QStringLiteral("Notes"));
    summary.SetValue(QStringLiteral("FG_AUTHGUID"), QStringLiteral("{AAAAAAAA-2222-3333-4444-555555555555}"));
    RegisterSelf(summary);
  }
  TRowId NewDocNode(const QString& ATitle, TKenNodeType AType) {
    return NewKenNode(0, ATitle, 1.0, AType, QString());
  }
  std::int64_t BlobCount() {
    return Docbase()->QueryValue(QStringLiteral("select count(*) from TB_BLOB"), {}, true, {}).AsInt64();
  }
};

// A main window with only the editor site: page 0 the background, then one page per
// editor frame. Registers itself as the shell's main window while alive.
class FakeEditorSite final : public IZorvikForm {
 public:
  FakeEditorSite() {
    window.resize(640, 480);
    auto* lay = new QVBoxLayout(&window);
    site = new QStackedWidget(&window);
    lay->addWidget(site);
    site->addWidget(new QWidget(site));  // the background page
    for (QWidget*& page : pages) {
      page = new QWidget(site);
      new QVBoxLayout(page);
      site->addWidget(page);
    }
    tlShellIntf::SetMainForm(this);
  }
  ~FakeEditorSite() override { tlShellIntf::SetMainForm(nullptr); }
  QWidget* Window() override { return &window; }
  void ShowAndRestore() override {}
  void ShowNavFrm(int, const QString&, bool) override {}
  QStackedWidget* EdtrFrmSite() override { return site; }
  QWidget* EdtrFrmPage(TEdtrPage APage) override { return pages[APage]; }

  QWidget window;
  QStackedWidget* site = nullptr;
  std::array<QWidget*, epCount> pages{};
};
