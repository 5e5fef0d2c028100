// TFindDupESFrame: the tool sheet of kind 63, "Find Duplicate External File". It finds the
// files stored more than once in the knowledge bases: every binary-file body and every
// attachment whose blob carries a digest ("CrcedFile") is read from the docbases of the
// chosen scope (one, or "(All)" of the notebase and its kenbases), and the files of equal
// content are listed in numbered groups. The user previews a file and goes to its node.
//
// Equal content is an equal CRC-32C digest and an equal original size: two files whose
// digests collide but whose sizes differ are not taken for one.
//
// The preview writes the file's blob to a private temporary file named after its original
// name (decrypted content): the sheet deletes it when the preview changes and when it
// closes.
//
// The sheet works on the main thread over the open docbase modules, without the
// background engine. Main thread only.
#pragma once

#include "base/qvTypes.h"
#include "tlESFrame.h"
#include "tlPrvwFrm.h"

#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class TqvTreeView;
struct TqvNode;

/// One found file, or one group head (GroupId set).
struct TDupFileInfo {
  std::int32_t GroupId = 0;
  TGuid DBID;
  QString DBName;
  TRowId NodeId = 0;
  QString NodeTitle;
  QString OrigFileName;
  std::int64_t OrigFileSize = 0;
  /// The attachment's blob; 0 for a node body.
  TRowId AttId = 0;
  QString AttTitle;
  std::uint32_t FileCRC32 = 0;
  /// The blob's last update, local time.
  TDateTime ImpDate = 0;

  bool IsAttachment() const { return AttId != 0; }
  bool IsGroupHead() const { return GroupId != 0; }

  /// The next group number, from 1 after a reset (AReset: back to 0, which is returned);
  /// process-wide, reset by each search.
  static std::int32_t NextGroupId(bool AReset = false);
  /// The order of the grouping: by digest (unsigned), then by original size; true when A
  /// comes before B.
  static bool CompareItemByCRC(const TDupFileInfo& A, const TDupFileInfo& B);
  /// Whether two files count as one content: equal digest and equal original size.
  static bool SameContent(const TDupFileInfo& A, const TDupFileInfo& B);
  /// Writes the file's blob (the attachment, else the node's body), unpacked and
  /// decrypted, to AFileName; the docbase module is opened when needed (raising).
  void SaveBlobToFile(const QString& AFileName) const;
};

class TFindDupESFrame : public TESFrame {
  Q_OBJECT
 public:
  /// The scope key that stands for every docbase of the list.
  static const QString& AllDocbasesKey();
  /// Columns of the result tree.
  enum TColumn : int { colDocbase = 0, colTitle, colSource, colImpDate, colFileSize, colCount };
  /// The node-icon index of an attachment row.
  static constexpr int kAttachmentIcon = 40;
  static constexpr int kHelpContext = 12015;
  /// The delay of a requested preview refresh.
  static constexpr int kPreviewDelayMS = 200;

  explicit TFindDupESFrame(QWidget* AOwner);
  ~TFindDupESFrame() override;

  QV_BEGIN_MSG_MAP(TESFrame)
  QV_MSG(AM_NeedPreview, ProcAM_NeedPreview)
  QV_END_MSG_MAP()

  // ---- The sheet protocol: nothing to save.
  bool Modified() override { return false; }
  bool IsEmpty() override { return true; }
  bool IsShortCut(QKeyEvent* AMessage) override;

  // ---- Commands.
  /// Fills the tree with the groups of the selected scope.
  void btnSearchClick();
  /// Asks the main window to show the focused file's node in the knowledge tree.
  void actGotoExecute();

  /// The payload of a tree node (null for none).
  TDupFileInfo* InfoOf(TqvNode* ANode) const;
  /// The focused node's payload, when it is a file (not a group head).
  TDupFileInfo* FocusedFile() const;

  // ---- Preview.
  /// Whether the preview pane is shown (the splitter gives it room).
  bool PreviewActive() const;
  /// Stamps a refresh and wakes the idle pass.
  void NeedRefPreview();
  /// One idle pass: refreshes the preview when the stamp is due; true when it did.
  bool IdleHandler(std::int64_t ANow);
  /// Writes the focused file to a new temporary file and opens it; empty for a head.
  void _RefreshPreview();
  /// Empties the preview and deletes the temporary files it was given.
  void _ClearPreview();
  std::int64_t NeedRefPreviewFlag() const { return FNeedRefPreview; }
  /// The temporary files of the preview not deleted yet.
  const QStringList& PreviewFiles() const { return FPreviewFiles; }

  // Controls.
  QLabel* lblDocbase = nullptr;
  QComboBox* cbbDocbase = nullptr;
  QPushButton* btnSearch = nullptr;
  QSplitter* nssPrvwFrame = nullptr;
  TqvTreeView* vstDupFiles = nullptr;
  QWidget* pnlPreview = nullptr;
  TPreviewFrame* FPrvwFrame = nullptr;
  QMenu* ppmDupFiles = nullptr;
  QAction* actSearch = nullptr;
  QAction* actGoto = nullptr;
  QAction* actDelete = nullptr;

 private:
  void ProcAM_NeedPreview(TMessage& AMsg);
  void _BuildControls();
  void _Localize();
  void _FillScope();
  /// Appends the files of the docbase AKey (skipped when it cannot be opened).
  void _Collect(const QString& AKey, std::vector<std::unique_ptr<TDupFileInfo>>& AList);
  /// Sorts the list and moves each run of two or more equal files under a new head.
  void _Group(std::vector<std::unique_ptr<TDupFileInfo>>& AList);
  void _GetText(TqvNode* ANode, int AColumn, QString& AText) const;
  void _UpdateActions();

  std::int64_t FNeedRefPreview = 0;
  QStringList FPreviewFiles;
  QTimer FIdleTimer;
};

namespace tlFindDupESFrm {
/// Puts the sheet class into the tool-sheet table (kind 63); the program calls it at start.
void RegisterSheet();
}  // namespace tlFindDupESFrm
