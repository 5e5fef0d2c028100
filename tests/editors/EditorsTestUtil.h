// What the editor tests share: a docbase module on a notebase from the template and a
// main window that offers the editor site and its pages.
#pragma once

#include "base/qvExc.h"
#include "bus/qvGSvc.h"
#include "bus/tlShellIntf.h"
#include "db/qvSQLite3.h"
#include "TestDocbaseBM.h"

#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <array>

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
