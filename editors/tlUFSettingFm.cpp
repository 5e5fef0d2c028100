#include "tlUFSettingFm.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <exception>

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "bus/qvGenMsg.h"
#include "db/qvMemTableEh.h"
#include "db/qvSQLite3.h"
#include "tlDocbaseBM.h"
#include "tlMetaRS.h"
#include "tlNotebaseBM.h"
#include "ui/qvButtons.h"
#include "ui/qvEhLib.h"

namespace {

using qvMls::UIText;

const QString kTitle = QStringLiteral("FC_TITLE");
const QString kDataType = QStringLiteral("FN_DATATYPE");
const QString kVL = QStringLiteral("FC_VL");

// The data types a user field may have, in the order the drop-down offers them.
constexpr int kTypes[] = {ldtInteger, ldtFloat, ldtText, ldtDateTime, ldtDate, ldtTime, ldtPath, ldtCustomGroup};

}  // namespace

TUsrFldSettingForm::TUsrFldSettingForm(QWidget* AOwner, void* P2, void* P3) : TQuorvForm(AOwner, P2, P3) {
  setObjectName(QStringLiteral("UsrFldSettingForm"));
  setProperty("HelpContext", kHelpContext);
  CentreOnMainForm = true;
  resize(640, 340);
  auto* top = new QVBoxLayout(this);
  grdUFCfg = new TDBGridEh(this);
  grdUFCfg->setObjectName(QStringLiteral("grdUFCfg"));
  grdUFCfg->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdUFCfg->setSelectionMode(QAbstractItemView::SingleSelection);
  grdUFCfg->horizontalHeader()->setStretchLastSection(true);
  grdUFCfg->verticalHeader()->hide();
  top->addWidget(grdUFCfg, 1);
  top->addLayout(qvButtons::NewOkCancelRow(this, btnOk, btnCancel));
  connect(btnOk, &QPushButton::clicked, this, [this] { qvExcBoundary::RunGuarded([this] { btnOkClick(); }); });
  connect(btnCancel, &QPushButton::clicked, this,
          [this] { qvExcBoundary::RunGuarded([this] { btnCancelClick(); }); });
}

TUsrFldSettingForm::~TUsrFldSettingForm() {
  // Closed without done() (the owner went first): the node editor still hears of posts.
  try {
    _NotifyChanged();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("TUsrFldSettingForm"), {});
  }
  grdUFCfg->SetDataSet(nullptr);
}

void TUsrFldSettingForm::FormCreate() {
  const TUsrFldSettingFormRec& rec = FormRec();
  qvExc::Verify(gNotebaseBM != nullptr, QStringLiteral("gNotebaseBM"));
  FDocbaseBM = gNotebaseBM->PrepDocbase(rec.DBGuid, true);
  TSqlDatabase* db = FDocbaseBM->Docbase();
  qvExc::Verify(db != nullptr, QStringLiteral("FDocbase"));
  // Edits are written to their row as they are posted; the column a row stands for and
  // its key are never written.
  FTable = qvMemTableEh::CreateLiveMemTable(
      *db, QStringLiteral("TB_UFCFG"), QStringLiteral("FN_UFCID"), QStringLiteral("FC_FLDNAME"),
      QStringLiteral("select FN_UFCID,FC_FLDNAME,FN_DATATYPE,FC_TITLE,FC_VL,FF_SIBORD,FC_REMARK from TB_UFCFG "
                     "order by FF_SIBORD"));
  FTable->Name = QStringLiteral("TB_UFCFG");
  FTable->FieldByName(QStringLiteral("FC_FLDNAME")).SetReadOnly(true);
  FTable->FieldByName(QStringLiteral("FN_UFCID")).SetVisible(false);
  FTable->ReadOnly = rec.ReadOnly;
  FTable->BeforePost = [this](TMemTableEh& ATable) { _BeforePost(ATable); };
  FTable->AfterPost = [this](TMemTableEh&) { FChanged = true; };
  TDataSetHelper(*FTable).SetFieldCaption(
      {QStringLiteral("FC_FLDNAME"), UIText(STR_UF_FieldName), kDataType, UIText(STR_UF_DataType), kTitle,
       UIText(STR_Title), kVL, UIText(STR_UF_ValueList), QStringLiteral("FF_SIBORD"), UIText(STR_OrderNumber),
       QStringLiteral("FC_REMARK"), UIText(STR_Remark)});
  grdUFCfg->SetDataSet(FTable.get());
  TDBGridColumnEh& types = grdUFCfg->AddColumn(kDataType);
  types.DropDownRows = 12;
  for (int t : kTypes)
    qvEhLib::AddMapItemEh(types.KeyList(), types.PickList(), QString::number(t), -1,
                          qvMls::Find(tlMetaRS::LiteDataTypeCaptions(), t));
  types.MapListsChanged();
  if (rec.ReadOnly) grdUFCfg->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The caller's field is the current row.
  if (!rec.FieldName.isEmpty() && FTable->Locate(QStringLiteral("FC_FLDNAME"), rec.FieldName)) {
    const int col = grdUFCfg->ModelColumnOf(kTitle);
    grdUFCfg->setCurrentIndex(grdUFCfg->model()->index(FTable->CursorRow(), col < 0 ? 0 : col));
  }
  _Localize();
}

void TUsrFldSettingForm::_Localize() {
  const QString file = FDocbaseBM && FDocbaseBM->Docbase() ? QFileInfo(FDocbaseBM->Docbase()->FileName()).fileName()
                                                            : QString();
  setWindowTitle(UIText(STR_UF_Config) + Format(QStringLiteral(" [%s]"), {file}));
  btnOk->setText(UIText(STR_OK));
  btnCancel->setText(UIText(STR_Cancel));
}

void TUsrFldSettingForm::_BeforePost(TMemTableEh& ATable) {
  TField& vl = ATable.FieldByName(kVL);
  const TVariant type = ATable.FieldByName(kDataType).AsVariant();
  const int t = type.IsNullOrEmpty() ? 0 : static_cast<int>(type.AsInt64());
  // Only a text field (its recent values) and a custom group (its items) keep a list.
  if (t != ldtText && t != ldtCustomGroup && !vl.IsNull()) vl.Clear();
  TField& title = ATable.FieldByName(kTitle);
  const QString trimmed = title.IsNull() ? QString() : title.AsString().trimmed();
  if (trimmed.isEmpty()) {
    if (!title.AsVariant().IsNull()) title.Clear();
    return;
  }
  if (trimmed != title.AsString()) title.SetAsString(trimmed);
  // A title that reads as a user column's name would be taken for one where both are shown.
  static const QString first = QStringLiteral("FC_USERFIELD0");
  static const QString last = QStringLiteral("FC_USERFIELD9");
  if (trimmed.size() == first.size() && trimmed >= first && trimmed <= last) {
    FRefused = true;
    qvExc::ShowWarningMsg(UIText(STR_UF_InvalidTitle));
    throw EAbort(QStringLiteral("Operation aborted"));
  }
  if (!TMemTableEhHelper(ATable).DupFldValueCheck(kTitle, {}, true /*AShow*/, false /*AAbort*/)) {
    FRefused = true;
    throw EAbort(QStringLiteral("Operation aborted"));
  }
}

void TUsrFldSettingForm::btnOkClick() {
  try {
    // A value still in the grid's editor reaches the table (the model posts it and shows
    // a refusal itself); an edit left open is posted here. A refused post keeps the
    // dialog open.
    FRefused = false;
    qvEhLib::SafeUpdateData(grdUFCfg);
    if (FTable->Editing()) FTable->Post();
    if (FRefused) throw EAbort(QStringLiteral("Operation aborted"));
  } catch (const EAbort&) {
    logger().Exc(std::current_exception(), QStringLiteral("SaveForCont"), {}, TqvLogLevel::llWarning);
    qvExc::WarningBeep();
    return;
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("SaveForCont"), {}, TqvLogLevel::llError);
    qvExcBoundary::HandleException(std::current_exception());
    return;
  }
  done(mrOk);
}

void TUsrFldSettingForm::btnCancelClick() { done(mrCancel); }

void TUsrFldSettingForm::done(int AResult) {
  _NotifyChanged();
  TQuorvForm::done(AResult);
}

void TUsrFldSettingForm::_NotifyChanged() {
  if (!FChanged || FNotified) return;
  FNotified = true;
  qvGenMsg::TryDeliverMsg(QStringLiteral("KenNodeEditor"), tlUFSettingFm::AM_UFCfgChanged, 0, 0, true);
}
