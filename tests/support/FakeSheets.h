// Editor sheets and an editor manager for tests of the content tabs and the navigators:
// each sheet records what it was asked to do; the manager makes them on a parent and
// records the active sheet. Installs its entries into tlShellModules::Modules().
#pragma once

#include "bus/tlShellIntf.h"
#include "base/qvExc.h"
#include "tlShellModules.h"

#include <QLineEdit>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <vector>

class FakeSheet : public QLineEdit, public IESFrame {
 public:
  FakeSheet(QWidget* AParent, int AKind, QStringList* ALog) : QLineEdit(AParent), FKind(AKind), FLog(ALog) {}
  QWidget* SheetWidget() override { return this; }
  int DocType() const override { return FKind; }
  bool IsPinned() const override { return FPinned; }
  void SetPinned(bool AValue) override { FPinned = AValue; }
  std::int32_t NodeId() const override { return FNodeId; }
  TDocbaseBM* DocbaseBM() const override { return FDocbaseBM; }
  void SaveContent() override {
    Log(QStringLiteral("save"));
    if (failSave) throw EqvException(QStringLiteral("save failed"));
    if (onSave) onSave(*this);
  }
  void OpenContent(TDocbaseBM* ADocbaseBM, std::int32_t ANodeId) override {
    SetDocOwner(ADocbaseBM, ANodeId);
    Log(QStringLiteral("open %1").arg(ANodeId));
    if (failOpen) throw EqvException(QStringLiteral("open failed"));
  }
  void CloseContent() override {
    Log(QStringLiteral("close"));
    FDocbaseBM = nullptr;
    FNodeId = 0;
    FPinned = false;
  }
  void SetReadOnly(bool AValue) override {
    setReadOnly(AValue);
    if (AValue) Log(QStringLiteral("readonly"));
  }
  void SetDocOwner(TDocbaseBM* ADocbaseBM, std::int32_t ANodeId) override {
    FDocbaseBM = ADocbaseBM;
    FNodeId = ANodeId;
  }
  void Log(const QString& AWhat) {
    if (FLog) *FLog << objectName() + u' ' + AWhat;
  }
  bool failSave = false;
  bool failOpen = false;
  /// What a save writes (a real sheet writes its body to the node it is bound to).
  std::function<void(FakeSheet&)> onSave;

 private:
  int FKind;
  QStringList* FLog;
  bool FPinned = false;
  std::int32_t FNodeId = 0;
  TDocbaseBM* FDocbaseBM = nullptr;
};

class FakeEditorManager {
 public:
  explicit FakeEditorManager(QWidget* AParent) : FParent(AParent) {
    TShellModules& m = tlShellModules::Modules();
    m.NewESFrame = [this](int AKind) -> IESFrame* {
      auto* sheet = new FakeSheet(FParent, AKind, &log);
      sheet->setObjectName(QStringLiteral("sheet%1").arg(++FMade));
      sheet->failOpen = failOpen;
      sheets.push_back(sheet);
      return sheet;
    };
    m.CloseESFrame = [this](IESFrame* ASheet) {
      auto* sheet = dynamic_cast<FakeSheet*>(ASheet);
      sheet->SaveContent();
      sheet->Log(QStringLiteral("freed"));
      sheet->hide();
      sheet->deleteLater();
      return true;
    };
    m.SetActiveESFrame = [this](IESFrame* ASheet) {
      active = ASheet ? ASheet->SheetWidget() : nullptr;
      log << QStringLiteral("active ") + (ASheet ? ASheet->SheetWidget()->objectName() : QStringLiteral("-"));
    };
  }
  FakeSheet* Sheet(int AIndex) const { return dynamic_cast<FakeSheet*>(sheets.at(AIndex).data()); }

  std::vector<QPointer<QLineEdit>> sheets;
  QPointer<QWidget> active;
  QStringList log;
  bool failOpen = false;  // sheets made from now on fail to open

 private:
  QWidget* FParent;
  int FMade = 0;
};
