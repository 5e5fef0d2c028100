// TBinESFrame: the editor sheet of kind 10, one binary-file node (an office document,
// an archive, any file kept as a node's body). The program does not edit such files:
// the sheet writes the body into a temporary file in the private temporary folder,
// shows facts about it and a preview, and hands the file to another program. When that
// program changed the file (its last-write time moved), the sheet counts as modified and
// the next save stores the changed file as the body.
//
// The body row keeps the source file name (FC_ORIGNAME) and the program chosen to open
// the node's file (FC_TXT1; empty: the desktop's default application). A program named
// by a row may come from a received kenbase, so it starts only after the user confirmed
// it for that node on this computer (a program the user picked here counts as
// confirmed); it is started with the file as its one argument, never through a shell.
// Main thread only.
#pragma once

#include <QPointer>
#include <cstdint>
#include <functional>

#include "tlESFrame.h"
#include "tlPrvwFrm.h"

class IDesktopServices;
class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

class TBinESFrame : public TESFrame {
  Q_OBJECT
 public:
  explicit TBinESFrame(QWidget* AOwner);
  /// Deletes the temporary file unless another program received it.
  ~TBinESFrame() override;

  // ---- The sheet protocol.
  bool GetReadOnly() override;
  void SetReadOnly(bool AValue) override;
  /// Writes the body into a new temporary file named after the stored source name and
  /// shows it; the sheet is then not modified. Nothing without a body row.
  void LoadFromDB() override;
  /// Stores the temporary file as the body, with the source name as loaded; fails with
  /// "The file(%s) can't be accessed: ..." when the file cannot be read. The last-write
  /// time recorded is the one before the file was read. A large file is packed on a
  /// worker under the progress dialog: meanwhile the sheet is busy (the tab does not
  /// close, another save or CloseContent is refused with a beep), and a cancel (EAbort)
  /// stores nothing and leaves the sheet modified.
  void SaveToDB() override;
  /// Runs after a save read the temporary file, before the sheet records it as saved;
  /// tests change the file there. Returns the previous hook; empty: none.
  using TSaveReadHook = std::function<void(const QString& ATempFile)>;
  static TSaveReadHook SetSaveReadHook(TSaveReadHook AHook);
  /// The base operation, then Clear; refused with a beep while a save runs.
  void CloseContent() override;
  /// The temporary file does not exist.
  bool IsEmpty() override;
  /// Never for a read-only sheet. Without a body row: the temporary file exists. With
  /// one: the temporary file exists and is a file loaded from disk, or its last-write time
  /// is not the one recorded at the last load or save.
  bool Modified() override;

  // ---- Operations.
  /// Copies AFile to a new temporary file named after it and shows it; the sheet is then
  /// modified. A file that does not exist only beeps.
  void LoadFrFile(const QString& AFile);
  /// Writes the document to AFile: the temporary file when it exists, else the body row
  /// fully unpacked, through a new file renamed over AFile (an old AFile stays whole until
  /// then). The sheet's own temporary file is refused as AFile.
  void SaveToFile(const QString& AFile);
  /// The program chosen for the node (empty: the desktop's default application).
  QString GetOpenWithExe() const { return FOpenWithExe; }
  /// The source field's text.
  QString GetOrigName() const;
  void SetOpenedByOtherExe(bool AValue) { FOpenedByOtherExe = AValue; }
  bool OpenedByOtherExe() const { return FOpenedByOtherExe; }
  /// Empties the fields and the preview; deletes the temporary file unless another
  /// program received it; forgets the file and the last-save state.
  void Clear();
  /// Records the temporary file and its last-write time as saved (cleared without a file).
  void StoreLastSaveState();
  /// Writes the open-with program into the body row at once (nothing without a row).
  void UpdateOpenWithExe(const QString& AProgram);
  /// Opens the temporary file in the chosen program (after the confirmation), or with
  /// the desktop's default application; a failure is logged and shown.
  void OpenInProgram();
  /// Logs the desktop's last failure ("ShellExec open file fail!,...") and shows it
  /// under "Operation Failed", which then aborts silently.
  [[noreturn]] static void ReportStartFailure(IDesktopServices& ADesktop);

  // ---- Commands of the sheet.
  void actSelAppForOpenExecute();
  void actResetToDefExecute();
  void actFilePropExecute();
  void actLocateExecute();
  void actSetAsDefExecute();

  QV_BEGIN_MSG_MAP(TESFrame)
  QV_MSG(AM_NeedPreview, ProcAM_NeedPreview)
  QV_END_MSG_MAP()
  /// The preview asks for the temporary file again (its mode changed).
  void ProcAM_NeedPreview(TMessage& AMsg);

  /// What a program stored in a row means here: an absolute path of this system, its
  /// surrounding double quotes removed; a Windows path (a drive or a backslash) or an
  /// environment reference from old data counts as no program (empty).
  static QString UsableProgram(const QString& AStored);

  // Controls and fields of the design.
  QLineEdit* edtSize = nullptr;
  QLineEdit* edtLastSave = nullptr;
  QLineEdit* edtOpenWith = nullptr;
  QLineEdit* edtTempFile = nullptr;
  QLineEdit* edtOrigFile = nullptr;
  QLabel* imgAssoc = nullptr;
  QWidget* pnlBaseInfo = nullptr;
  QWidget* pnlPreview = nullptr;
  QPushButton* btnClear = nullptr;
  QPushButton* btnDebug = nullptr;
  QAction* actLocate = nullptr;
  QAction* actFileProp = nullptr;
  QAction* actSelAppForOpen = nullptr;
  QAction* actResetToDef = nullptr;
  QAction* actSetAsDef = nullptr;

  QString FTempFile;
  /// The source name as stored (FC_ORIGNAME) or of the file loaded; the source field shows
  /// its last element, a save writes it back unchanged.
  QString FOrigName;
  std::int64_t FFileSize = 0;
  QString FLastSaveName;
  /// The last-write time of FLastSaveName when recorded, in nanoseconds since the epoch
  /// (a program that writes the file within the same second still changes it).
  std::int64_t FLastSaveTime = 0;
  bool FOpenedByOtherExe = false;
  TPreviewFrame* FPreviewFrame = nullptr;
  bool FReadOnly = false;
  /// A save runs (its packing processes events).
  bool FSaving = false;

 private:
  /// Shows the file: source name, temporary file, icon and type, size, time, program,
  /// preview.
  void _LoadDoc(const QString& AOrigName, const QString& ATempFile, const QString& AOpenWithExe);
  void _SetOpenWithExe(const QString& AProgram);
  void _Localize();
  /// Switches the preview to the file's facts, so that no previewer holds the file.
  void _PreviewBaseInfo();
  /// Deletes the temporary file unless another program received it.
  void _DropTempFile();
  /// Whether the user allows AProgram to open this node's file: asked once per node and
  /// program, the answer kept in the application ini for this computer.
  bool _ConfirmProgram(const QString& AProgram);
  void _RememberProgram(const QString& AProgram);
  QString _ConfirmKey() const;

  QString FOpenWithExe;  // the program chosen for the node; empty for the default application
};
