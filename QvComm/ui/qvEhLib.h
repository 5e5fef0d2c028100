// What every data-aware dialog repeats, on ordinary Qt editors:
//  - input checks that point the user at the offending field (warning or beep, focus,
//    red flash, then the silent abort that ends the handler);
//  - one value access for edits (QLineEdit, spin and date edits, combo boxes), check
//    boxes and radio groups (TDBRadioGroupEh);
//  - key/text pairs of map owners: the key-based combo box TDBComboBoxEh (key list and
//    text list; the keys ride in the items' data) and grid columns (TDBGridColumnEh of a
//    TDBGridEh, a view of TqvMemTableModel, whose delegate shows the text of a key);
//    filled by hand, from a query, from coded texts or from the language table;
//  - most-recently-used pick lists, the read-only look of a group of editors, edit-button
//    pictures and hints (QLineEdit actions), grid column and sort helpers;
//  - TqvFieldBinding, the link of one editor to a field of a memory table (field to
//    editor when the record changes, editor to field on SafeUpdateData);
//  - moving values between editors and data sets or statement parameters.
// Main thread only.
#pragma once

#include "base/qvExc.h"
#include "base/qvMls.h"
#include "base/qvVarRecHelper.h"
#include "base/qvVariant.h"
#include "db/qvDbComm.h"
#include "db/qvMemTable.h"

#include <QColor>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QStringList>
#include <QTableView>

#include <functional>
#include <memory>
#include <span>
#include <vector>

class QAbstractButton;
class QAbstractItemDelegate;
class QAction;
class QButtonGroup;
class QCheckBox;
class TDynVarsEh;
class TqvMemTableModel;
class TSqlDatabase;
class TSqlRequest;
class QStringListModel;

/// A value is not of the class a routine expects.
QV_EXCEPTION_CLASS(EInvalidCast, Exception);

/// Edit modes of a group of editors.
enum TEditModeEh : std::uint8_t { emEditable = 0, emReadOnly = 1, emRequired = 2 };

/// A control that shows texts for keys through two parallel lists: entry i of the pick
/// list is the text of entry i of the key list.
class IMapOwnerEh {
 public:
  virtual ~IMapOwnerEh() = default;
  virtual QStringList& KeyList() = 0;
  virtual QStringList& PickList() = 0;
  /// Shows the lists after a change.
  virtual void MapListsChanged() = 0;
};

/// The combo box of data-aware forms. With keys (KeyItems not empty) it is key-based: the
/// value is the key of the chosen item and the items show the texts. Without keys the
/// value is the text, and the items are a pick list.
class TDBComboBoxEh : public QComboBox, public IMapOwnerEh {
  Q_OBJECT
 public:
  explicit TDBComboBoxEh(QWidget* AParent = nullptr);
  QStringList KeyItems;
  QStringList Items;
  QStringList& KeyList() override { return KeyItems; }
  QStringList& PickList() override { return Items; }
  /// Rebuilds the items from the lists, keeping the chosen key (or text); no signals.
  void MapListsChanged() override;
  bool KeyBased() const { return !KeyItems.isEmpty(); }
  /// The key of the chosen item (key-based) or the text; Null when nothing is chosen.
  TVariant Value() const;
  /// Chooses the item of AValue (none for Null or an unknown key).
  void SetValue(const TVariant& AValue);
};

/// A radio group: exclusive radio buttons in a group box; its value is the checked
/// button's text (empty when none is checked).
class TDBRadioGroupEh : public QGroupBox {
  Q_OBJECT
 public:
  explicit TDBRadioGroupEh(QWidget* AParent = nullptr);
  void SetItems(const QStringList& AItems);
  QButtonGroup* Buttons() const { return FButtons; }
  QString Value() const;
  /// Checks the button of that text; unchecks all when there is none.
  void SetValue(const QString& AText);

 Q_SIGNALS:
  void valueChanged();

 private:
  QButtonGroup* FButtons;
};

enum TSortMarkerEh : std::uint8_t { smNoneEh, smAscEh, smDescEh };

/// A grid column: the field it shows, an optional key/pick-list pair (the cell shows the
/// text of its key and is edited with a drop-down of the texts) and a sort marker.
class TDBGridColumnEh : public QObject, public IMapOwnerEh {
 public:
  TDBGridColumnEh(class TDBGridEh* AGrid, QString AFieldName);
  const QString& FieldName() const { return FFieldName; }
  TField* Field() const;
  TDBGridEh* Grid() const { return FGrid; }
  QStringList& KeyList() override { return FKeyList; }
  QStringList& PickList() override { return FPickList; }
  void MapListsChanged() override;
  /// The text of AValue through the pair lists (the value's text when it has no key).
  QString TextOfKey(const TVariant& AValue) const;
  TSortMarkerEh SortMarker = smNoneEh;
  /// Order of marking among the sort-marked columns (1, 2, ...).
  int SortIndex = 0;
  /// The rows the drop-down of a key/pick-list column shows at once (0: the style's).
  int DropDownRows = 0;
  /// The delegate of the model column showing the field (texts of keys); owned.
  QAbstractItemDelegate* Delegate() const { return FDelegate; }

 private:
  TDBGridEh* FGrid;
  QString FFieldName;
  QStringList FKeyList;
  QStringList FPickList;
  QAbstractItemDelegate* FDelegate;
};

/// The grid of data-aware forms: a table view of a memory table with its columns.
class TDBGridEh : public QTableView {
  Q_OBJECT
 public:
  explicit TDBGridEh(QWidget* AParent = nullptr);
  ~TDBGridEh() override;
  void SetDataSet(TMemTableEh* ATable);
  TMemTableEh* DataSet() const;
  TqvMemTableModel* Model() const { return FModel; }
  /// Adds a column for the field, shown in the model's column of that field whenever the
  /// table has one (the table may be set or opened later; hidden fields shift columns).
  TDBGridColumnEh& AddColumn(const QString& AFieldName);
  int ColumnCount() const { return static_cast<int>(FColumns.size()); }
  TDBGridColumnEh& Columns(int AIndex) const { return *FColumns.at(static_cast<std::size_t>(AIndex)); }
  /// The model column showing the field, or -1.
  int ModelColumnOf(const QString& AFieldName) const;
  /// Hands the open cell editor's value to the model.
  void CommitEditor();
  /// Whether a cell editor is open (its value may not have reached the model yet).
  bool EditorOpen() const { return state() == QAbstractItemView::EditingState; }
  /// Hands the open cell editor's value to the model and closes the editor.
  void CloseEditor();

 private:
  void PlaceDelegates();
  /// The open cell editor; null when none is open.
  QWidget* OpenEditor() const;
  TqvMemTableModel* FModel;
  std::vector<std::unique_ptr<TDBGridColumnEh>> FColumns;
  std::vector<int> FDelegateColumns;  // model columns given a column's delegate
};

/// Links one editor to a field of a memory table: the field's value goes to the editor
/// (silently) when the table opens, scrolls or the record changes; an edit marks the
/// editor modified, and UpdateData writes it to the field (SafeEdit first). Owned by the
/// editor (a child object); the editor's "DataField" property names the field.
class TqvFieldBinding : public QObject, private TDataLinkEh {
 public:
  TqvFieldBinding(QWidget* AEditor, TMemTableEh* ATable, const QString& AFieldName);
  ~TqvFieldBinding() override;
  /// The binding of an editor, or nullptr.
  static TqvFieldBinding* Of(const QWidget* AEditor);
  TMemTableEh* Table() const { return DataSet(); }
  /// Attaches to another table (nullptr detaches).
  void SetTable(TMemTableEh* ATable) { SetDataSet(ATable); }
  const QString& FieldName() const { return FFieldName; }
  bool Modified() const { return FModified; }
  /// Writes the editor's value to the field when it was modified.
  void UpdateData();
  /// Shows the field's value in the editor.
  void UpdateEditor();

 private:
  void ActiveChanged() override { UpdateEditor(); }
  void DataSetScrolled() override { UpdateEditor(); }
  void RecordChanged(TField* AField) override;
  void DataSetChanged() override { UpdateEditor(); }
  QWidget* FEditor;
  QString FFieldName;
  bool FModified = false;
  bool FUpdating = false;
};

/// The value access of data-aware editors.
class TqvEhLib {
 public:
  /// An edit's value, a check box's state as Boolean, a radio group's text; another class
  /// raises the unhandled-branch error "TqvEhLib.GetEditValue: <class>".
  static TVariant GetEditValue(QWidget* AControl);
  static void SetEditValue(QWidget* AControl, const TVariant& AValue, bool ASilent);
};

/// One sort-marked grid column, for sorting a memory table by hand.
struct TSortDataItemEh {
  bool Desc = false;
  TFieldDataTypeEh DataType = fdtUnknownEh;
};

/// The key/text pair operations of a combo box.
class TDBComboBoxEhHelper {
 public:
  explicit TDBComboBoxEhHelper(TDBComboBoxEh& ACombo) : C(ACombo) {}
  TDBComboBoxEh& C;
  /// Detaches the combo box from its field, runs AProc, reattaches (also on failure).
  void AdjustParis(const std::function<void()>& AProc);
  int AddPair(const QString& AItem, const QString& AKeyItem);
  void ClearPairs();
  bool HasKeyValue(const TVariant& AKey) const;
  /// The item under the mouse in the open list, else the chosen item.
  int NewItemIndex() const;
  QString TextOfValue(const TVariant& AValue) const;
};

namespace qvEhLib {

// ---- Input checks; each failure ends with the silent abort (EAbort).
/// When ACondition is false: warns with AMsg (or beeps when it is empty), selects the
/// edit's text, focuses it, flashes its background, aborts.
void VerifyInput(QWidget* AEdit, bool ACondition, const QString& AMsg = {}, const TVarRecs& AArgs = {});
/// Fails when the editor's value is Null, empty or blank text.
void VerifyNotNull(QWidget* AEdit, const QString& AMsg, const TVarRecs& AArgs = {});
void VerifyNotNull(QWidget* AEdit);
/// A file-name combo box: required, valid path characters (all but NUL), existence.
void VerifyFileName(QComboBox* ACombo, bool ARequired, bool AMustExist);
/// A path typed for a new file must fit the file system together with the longest name
/// the program makes beside it (AReserve bytes more in its last name): at most 255 bytes
/// a name and 4095 a path. Otherwise the user is told so, the field named (ACaption, or
/// FieldCaption of AEdit), and the action aborted, as VerifyInput does.
void VerifyNameFits(QWidget* AEdit, const QString& APath, int AReserve = 0, const QString& ACaption = {});
/// The caption a user knows a control by: the text of the label whose buddy it is
/// (without accelerator marks), else its accessible name, else its object name.
QString FieldCaption(const QWidget* AControl);
/// The first blank editor gets the focus and the result is false.
bool AllInputted(const QList<QWidget*>& AControls, bool AShowMsg, bool AAbort);
/// Whether the editor's value is Null, empty or blank text; a date-time editor is blank
/// at its minimum, which is how it shows a Null (SetValueEx).
bool IsBlankValue(QWidget* AControl);

// ---- Values. With ASilent the control emits no signal during the call.
void SetValueEx(QWidget* AEdit, const TVariant& AValue, bool ASilent);
void SetValueEx(QCheckBox* ACheckBox, bool AChecked, bool ASilent);
void SetValueEx(TDBRadioGroupEh* ARadioGroup, const QString& AText, bool ASilent);
void SafeUpdateData(QWidget* AEdit);
void SafeUpdateData(TDBGridEh* AGrid);

// ---- Map owners.
/// The lists of a TDBComboBoxEh or TDBGridColumnEh; another class raises.
void GetMapOwnerList(QObject* AComboEdtr, QStringList*& AKeyList, QStringList*& APickList);
void AddMapItemEh(QStringList& AKeyList, QStringList& APickList, const QString& AKey, int AIndex,
                  const QString& AText);
void ClearMapItems(QObject* AComboEdtr);
/// Appends one pair per row of ASQL, a program constant or a named statement; values
/// reach it as bound parameters (ABindArgs), never formatted into the text. ADatabase
/// null: the main database.
void CreateMapListEh(QObject* AComboEdtr, const QString& ASQL, const QString& AKeyField, const QString& ATextField,
                     TSqlDatabase* ADatabase, bool AExcludeFirst, bool AExcludeLast,
                     const TVarRecs& ABindArgs = {});
void CreateBizCode(QObject* AComboEdtr, std::span<const TIidRes> AItems, bool AExcludeFirst, bool AExcludeLast);
void BuildLangList(QObject* AComboEdtr, TSqlDatabase* ADatabase);
/// Column indexes of the text and key fields (-1 for an empty key field name).
void PrepFldObj(const TSqlRequest& ARequest, int& ATextIdx, int& AKeyIdx, const QString& ATextField,
                const QString& AKeyField);

// ---- Most-recently-used pick lists (12 entries).
void InitMruItemsOfPickList(TDBComboBoxEh* AComboEdtr, const QString& AText, QChar ADelimiter);
QString AddMRUItemToPickList(TDBComboBoxEh* AComboEdtr, const QString& AText, QChar ADelimiter);

// ---- Look and layout.
/// Read-only state of an editor (line, spin, date and text edits; combo boxes, check
/// boxes and radio groups stop taking input).
void SetEditReadOnly(QWidget* AControl, bool AReadOnly);
bool EditReadOnly(const QWidget* AControl);
/// Read-only for mode 1; background AReadOnlyColor (mode 1, when valid) or the palette
/// role of the mode: Base, Button, ToolTipBase.
void ApplyEditMode(const QList<QWidget*>& AControls, int AMode, const QColor& AReadOnlyColor = QColor());
/// The width of the check box's indicator and spacing.
int DefaultCheckBoxWidth(const QCheckBox* ACheckBox);
void AutoSizeAndAlignTo(QCheckBox* ACheckBox, int ARight, int AMaxWidth, int AExtra);
void SetButtonGlyph(QAction* AButton, const QList<QPixmap>& AImages, int ANormalIndex, int ADisabledIndex = -1,
                    int AHotIndex = -1, int APressedIndex = -1);
/// One hint per edit button (the edit's actions).
void SetEditButtonHint(QWidget* AEdit, const QStringList& AHintArr);
void TransEditButtonHint(QWidget* AEdit, const QStringList& AIdTextPairs);
TDBGridColumnEh* ColByFN(TDBGridEh* AGrid, const QString& AFieldName);
void PrepSortDataArray(TDBGridEh* AGrid, std::vector<TSortDataItemEh>& ASortArr);
/// The string list owned by a named variable; another class raises EInvalidCast.
QStringListModel* GetOwnedStringList(const TDynVarsEh& AVars, const QString& AName);

// ---- Editors and data sets or statements.
/// Each named field (";"-separated, as many as controls) from the control's value.
void AssignFr(TDataSetHelper& AHelper, const QList<QWidget*>& AControls, bool APost, const QString& ANames);
/// Each control from the named field's value (change signals not suppressed).
void AssignTo(TDataSetHelper& AHelper, const QString& ANames, const QList<QWidget*>& AControls);
/// Each control with a "DataField" gets the field's display label as caption.
void SetEditCaption(TDataSetHelper& AHelper, const QList<QWidget*>& AControls);
/// Binds each parameter (";"-separated names with their prefix) from the control's value.
void AssignFr(TSqlRequest& ARequest, const QList<QWidget*>& AControls, const QString& AParamNames);

}  // namespace qvEhLib
