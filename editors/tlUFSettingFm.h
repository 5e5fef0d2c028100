// TUsrFldSettingForm: the modal dialog that edits the user-field definitions (TB_UFCFG)
// of one docbase: title, data type, value list, order and remark of each of the ten
// fields. The grid shows a live memory table of the rows: an edit is written to its row
// when it is posted; rows are never inserted or deleted, and the column a row stands for
// (FC_FLDNAME) never changes.
//
// Rules of a post: a type other than Text (3) or Custom Group (21) keeps no value list;
// a title is stored trimmed (blank: none, the editors show their default caption); a
// title that looks like a user column's name ("FC_USERFIELD0".."9") is refused, and so
// is a title another row has. When any row was posted, the dialog tells the node editor
// (AM_UFCfgChanged to "KenNodeEditor") as it closes, which rebuilds its editors.
//
//   TUsrFldSettingFormRec rec;
//   rec.FieldName = ...; rec.DBGuid = docbase->DBGuid(); rec.ReadOnly = ...;
//   TQuorvForm::FormDoModal<TUsrFldSettingForm>(owner, &rec);
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "base/qvTypes.h"
#include "ui/qvForms.h"

class TDBGridEh;
class TDocbaseBM;
class TMemTableEh;
class TqvButton;

namespace tlUFSettingFm {
constexpr std::uint32_t AM_UFCfgChanged = 0x83B8;
}

/// The caller's record: the field whose row is made current, the docbase's GUID and
/// whether the definitions may only be viewed.
struct TUsrFldSettingFormRec {
  QString FieldName;
  TGuid DBGuid;
  bool ReadOnly = false;
  void Clear() { *this = TUsrFldSettingFormRec(); }
};

class TUsrFldSettingForm : public TQuorvForm {
  Q_OBJECT
 public:
  static constexpr int kHelpContext = 11038;

  TUsrFldSettingForm(QWidget* AOwner, void* P2, void* P3);
  ~TUsrFldSettingForm() override;

  TUsrFldSettingFormRec& FormRec() const { return *static_cast<TUsrFldSettingFormRec*>(Param2()); }
  TMemTableEh* Table() const { return FTable.get(); }
  TDocbaseBM* DocbaseBM() const { return FDocbaseBM; }
  /// Whether a row was posted since the dialog opened.
  bool Changed() const { return FChanged; }

  TDBGridEh* grdUFCfg = nullptr;
  TqvButton* btnOk = nullptr;
  TqvButton* btnCancel = nullptr;

  /// OK: a pending edit is posted; a refused one keeps the dialog open.
  void btnOkClick();
  void btnCancelClick();
  void done(int AResult) override;

 protected:
  void FormCreate() override;

 private:
  void _Localize();
  void _BeforePost(TMemTableEh& ATable);
  void _NotifyChanged();

  TDocbaseBM* FDocbaseBM = nullptr;
  std::unique_ptr<TMemTableEh> FTable;
  bool FChanged = false;
  bool FNotified = false;
  bool FRefused = false;  // the last post was refused by a rule
};
