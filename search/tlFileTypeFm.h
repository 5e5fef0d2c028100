// TFileTypeForm: the modal dialog in which the user ticks file types for an extension
// list such as "txt;pdf;<msw>" (the file-type box of the quick file finder and of the
// folder import). The extensions are shown grouped as the notebase's TB_FILETYPE holds
// them, each with a tri-state check box; a fully checked group comes back as its group
// token ("<msw>"), a partly checked one as its checked extensions. Extensions of the
// incoming list that no row knows are shown, checked, under the ungrouped group (10000),
// and come back as they were.
//
// ExpandExtList turns such a list back into plain extensions, reading the members of
// each group token from the notebase.
// Main thread only (the notebase connection is the main thread's).
#pragma once

#include "ui/qvForms.h"

#include <QString>
#include <QStringList>

#include <memory>

class QPushButton;
class TqvNode;
class TqvTreeView;
class TVarDataTree;
class TVarTreeLoader;

/// The dialog's parameter record: in the current list, out (on OK) the new one.
struct TFileTypeFormRec {
  QString ExtList;
};

class TFileTypeForm : public TQuorvForm {
  Q_OBJECT
 public:
  /// FN_TYPEID of the ungrouped group, the last group of the table.
  static constexpr int kGrpUnknown = 10000;

  TFileTypeForm(QWidget* AOwner, void* P2, void* P3);
  ~TFileTypeForm() override;

  /// Unchecks every group (its extensions follow).
  void btnUncheckAllClick();
  /// Puts the new list into the parameter record and ends with OK.
  void btnOKClick();
  /// The list the checks stand for (see the unit's comment), items joined by ";".
  QString CheckedExtList();
  /// Checks the rows the list names (ignoring case) and adds the unknown items under the
  /// ungrouped group; groups in the mixed state and the ungrouped group stay expanded,
  /// the others collapse.
  void _SetInitCheckState(const QString& AExtList);

  /// The row's FC_EXT and FN_TYPEID.
  QString ExtOf(TqvNode* ANode) const;
  int TypeIdOf(TqvNode* ANode) const;

  TqvTreeView* vstFileExt = nullptr;
  QPushButton* btnUncheckAll = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnClose = nullptr;

  /// Esc and the window's close button answer like "&Close".
  void reject() override;

 protected:
  void FormCreate() override;

 private:
  std::unique_ptr<TVarTreeLoader> FLoader;
  TVarDataTree* FDataTree = nullptr;
};

namespace tlFileTypeFm {

/// Fills AList (cleared first) with the plain extensions of AExtList: items split at
/// ";", trimmed, empty ones skipped; a group token ("<...>") gives the extensions of the
/// group whose FC_EXT it is, in the order of their hash (the notebase's "ExtHashOfGroup";
/// "FMainDB is nil!" without a notebase), a token naming no group gives none; any other
/// item is added as it is.
void ExpandExtList(const QString& AExtList, QStringList& AList);

}  // namespace tlFileTypeFm
