// TUserFldFrame: the user-field page of the node editor. Each docbase has ten free text
// columns of TB_KENNODE, FC_USERFIELD0..9, whose titles, data types and value lists the
// user defines in the docbase's TB_UFCFG. The frame builds one typed editor per
// definition (in display order), shows a node's ten values and writes back those the
// user changed.
//
// Every value is stored as text: integers in decimal, floats with "." whatever the
// locale, dates "yyyy-mm-dd hh:nn:ss", "yyyy-mm-dd" and times "hh:nn:ss" as the user
// means them (no time-zone conversion: they are the user's own values, not stamps);
// blank is Null. A stored text that does not read as its type shows as an empty editor,
// and since only the fields the user changed are written, it stays as it is until the
// user edits that field.
//
// Column names come from TB_UFCFG, which may come with a received kenbase: only
// FC_USERFIELD0..9 are accepted, so a definition can never make the frame read or write
// another column. A text field keeps the docbase's list of its last 12 values in its
// TB_UFCFG.FC_VL, written with "|" and read with "|" or ";".
//
// Each editor has a button that opens the operations menu (files, folders, addresses,
// mail, today's date, now, clear, the definitions dialog); desktop actions go through
// IDesktopServices. Main thread only.
#pragma once

#include <QList>
#include <QPointer>

#include "base/qvTypes.h"
#include "base/qvVariant.h"
#include "ui/qvBaseFrm.h"

class QAction;
class QLabel;
class QMenu;
class QScrollArea;
class QToolButton;
class TDocbaseBM;

class TUserFldFrame : public TBaseFrame {
  Q_OBJECT
 public:
  /// The number of user fields of every docbase.
  static constexpr int kFieldCount = 10;
  /// The help context of the page.
  static constexpr int kHelpContext = 10025;

  explicit TUserFldFrame(QWidget* AOwner = nullptr);
  ~TUserFldFrame() override;

  /// Shows the node's values. Another docbase becomes current and the editors are built
  /// from its definitions; another docbase or node has its values read into the editors.
  /// Nothing counts as changed afterwards. On failure no editors are left and no docbase
  /// is current.
  void OpenContent(TDocbaseBM* ADocbaseBM, TRowId ANodeID);
  /// Writes the fields the user changed, when a node is shown.
  void SaveContent();
  /// Clears the editors; AResetDB also forgets the docbase, so the next open builds the
  /// editors again.
  void CloseContent(bool AResetDB);
  /// Points the frame at the node's new place (it moved to another database) without
  /// reading anything. Edits not yet saved go to the new place; the editors of another
  /// docbase are built again from its definitions by the next open.
  void SetUserFieldOwner(TDocbaseBM* ANewDocbaseBM, TRowId ANewNodeID);
  void SetReadOnly(bool AValue);
  bool ReadOnly() const { return FReadOnly; }
  /// The operations' shortcuts.
  bool IsShortCut(QKeyEvent* AKey) override;
  /// The first editor (the node editor focuses it); null before the editors are built.
  QWidget* FirstUFEditor() const;

  TDocbaseBM* DocbaseBM() const { return FDocbaseBM; }
  TRowId NodeId() const { return FNodeId; }
  bool Modified() const { return FModified; }
  /// The editors in display order (empty before the first build).
  const QList<QWidget*>& Editors() const { return FEdtrs; }
  /// The label shown beside editor AIndex.
  QLabel* EditorLabel(int AIndex) const;

  // ---- Values (also what the tests drive).
  /// Puts a stored text into the editor as its type reads it (cleared when it does not
  /// read), without counting as a change.
  void _StrToEditor(QWidget* AEditor, const TVariant& AText);
  /// The editor's value as stored text; Null for a blank editor.
  TVariant _EditorToStr(QWidget* AEditor) const;
  /// The editor took a value from the user: it is marked changed (and a text field's
  /// recent list takes the value).
  void _EditorPosted(QWidget* AEditor);
  /// The recent list of a text field as stored in FC_VL, split at "|" when it has one,
  /// else at ";".
  static QStringList SplitRecentList(const QString& AStored);

  // ---- The operations menu.
  /// Shows the menu for AEditor at the mouse (or at APos when given).
  void PopupOperations(QWidget* AEditor, const QPoint* APos = nullptr);
  /// Sets the operations' visibility and state for AEditor (what the popup does first).
  void PrepOperations(QWidget* AEditor);
  QWidget* ActiveEdit() const { return FActiveEdit; }

  QScrollArea* scbUserFields = nullptr;
  QMenu* ppmOperations = nullptr;
  QAction* actPickFile = nullptr;
  QAction* actFileInfo = nullptr;
  QAction* actOpen = nullptr;
  QAction* actPickFolder = nullptr;
  QAction* actOpenFolder = nullptr;
  QAction* actBrowse = nullptr;
  QAction* actMail = nullptr;
  QAction* actDate = nullptr;
  QAction* actTime = nullptr;
  QAction* actClear = nullptr;
  QAction* actSettings = nullptr;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void _Localize();
  void _CreateUFEditors();
  void _CreateUFEditorsInner(int AIndex, std::int64_t AUFCID, const QString& AFldName, int ADataType,
                             const QString& ATitle, const TVariant& AVL);
  void _FreeEditors();
  void _PlaceEditors();
  void _ReadValues();
  void _SetEditorText(QWidget* AEditor, const QString& AText);
  QString _EditorText(QWidget* AEditor) const;
  void _PickListPosted(QWidget* AEditor);
  void _ActPickFile();
  void _ActPickFolder();
  void _ActSettings();
  static int DataTypeOf(const QWidget* AEditor);

  QList<QWidget*> FEdtrs;
  QList<QLabel*> FLabels;
  QList<QToolButton*> FButtons;
  QList<QWidget*> FChanged;  // editors the user changed since the node was shown
  QWidget* FHost = nullptr;  // the scroll area's page that holds the editors
  QPointer<TDocbaseBM> FDocbaseBM;
  QPointer<TDocbaseBM> FDefsOf;  // the docbase whose definitions built the editors
  TRowId FNodeId = 0;
  bool FModified = false;
  bool FReadOnly = false;
  bool FLoading = false;
  QWidget* FActiveEdit = nullptr;
};
