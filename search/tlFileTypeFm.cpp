/*
 * Fills a checkable tree with the file types of a database table and translates between its checks
 * and a list of extensions separated by semicolons. FormCreate loads the rows, gives each node a
 * check box and then has _SetInitCheckState apply the list from the parameter record. OK goes the
 * other way: CheckedExtList walks the groups, and the result replaces the list in the record,
 * which closing by other means leaves alone. The rows must be loaded before checks are set,
 * because ExtOf and TypeIdOf read their fields through the data tree. ExpandExtList needs no
 * dialog, only the notebase.
 */
#include "tlFileTypeFm.h"

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvMls.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "tlSqlRepo.h"
#include "ui/qvTreeLoader.h"
#include "ui/qvVirtualTrees.h"
#include "values/qvUniStr.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The columns of vstFileExt by field name, with their widths (the key column hidden).
struct TColumnDef {
  const char* Field;
  int Caption;  // 0: none
  int Width;
};
// FN_TYPEID has to stay the last entry: the constructor hides the column by position, as count
// minus one.
const TColumnDef kColumns[] = {
    {"FC_EXT", STR_FT_Extension, 115},  {"FC_CNCAP", STR_FT_Name, 154}, {"FC_ENCAP", STR_FT_EnglishName, 148},
    {"FC_REMARK", STR_Remark, 175},     {"FN_TYPEID", 0, 0},
};

}  // namespace

TFileTypeForm::TFileTypeForm(QWidget* AOwner, void* P2, void* P3) : TQuorvForm(AOwner, P2, P3) {
  setObjectName(QStringLiteral("FileTypeForm"));
  setWindowTitle(qvMls::UIText(STR_FT_Caption));
  resize(640, 480);
  vstFileExt = new TqvTreeView(this);
  vstFileExt->setObjectName(QStringLiteral("vstFileExt"));
  vstFileExt->Model().SetColumnCount(static_cast<int>(std::size(kColumns)));
  for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) {
    const TColumnDef& c = kColumns[i];
    vstFileExt->Header().ColumnProps(i).SetDVV(QStringLiteral("FieldName"), TVariant(c.Field));
    if (c.Caption != 0) vstFileExt->Model().SetColumnCaption(i, qvMls::UIText(c.Caption));
    if (c.Width > 0) vstFileExt->setColumnWidth(i, c.Width);
  }
  vstFileExt->setColumnHidden(static_cast<int>(std::size(kColumns)) - 1, true);
  // The mixed state of a group, which CheckedExtList and the final expansion step test, depends on
  // this setting, as does a group's check reaching its extensions.
  vstFileExt->Model().SetAutoTristate(true);

  btnUncheckAll = new QPushButton(qvMls::UIText(STR_FT_SelectNone), this);
  btnUncheckAll->setObjectName(QStringLiteral("btnUncheckAll"));
  btnOK = new QPushButton(qvMls::UIText(STR_OK), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  btnClose = new QPushButton(qvMls::UIText(STR_FT_Close), this);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnUncheckAll);
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnClose);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(vstFileExt, 1);
  lay->addLayout(buttons);

  connect(btnUncheckAll, &QPushButton::clicked, this,
          [this] { qvExcBoundary::RunGuarded([this] { btnUncheckAllClick(); }); });
  connect(btnOK, &QPushButton::clicked, this, [this] { qvExcBoundary::RunGuarded([this] { btnOKClick(); }); });
  connect(btnClose, &QPushButton::clicked, this, [this] { done(mrClose); });
}

TFileTypeForm::~TFileTypeForm() {
  // The loader's data tree clears the view's nodes while both still exist.
  FLoader.reset();
}

void TFileTypeForm::reject() { done(mrClose); }

void TFileTypeForm::FormCreate() {
  TSqlDatabase* db = gsvc.MainDB(nullptr, true);
  FLoader = std::make_unique<TVarTreeLoader>();
  FDataTree = new TVarDataTree(FLoader.get());
  FDataTree->SetTargetTree(vstFileExt);
  FLoader->SetVarDataTree(FDataTree);
  FLoader->Database = db;
  FLoader->KeyField = QStringLiteral("FN_TYPEID");
  FLoader->NodeRecSQL = QStringList{QStringLiteral("select  FN_TYPEID,FC_EXT,FC_CNCAP,FC_ENCAP,FC_REMARK "),
                                    QStringLiteral("from TB_FILETYPE "), QStringLiteral("where FN_PRTID=?")};
  FLoader->ChCountSQL = QStringList{
      QStringLiteral("select case when exists(select 1 from TB_FILETYPE where FN_PRTID=?) then 1  else 0  end")};
  FLoader->IsTreeMode = true;
  FLoader->InitLoader();
  // Every level at once: the groups are few and the initial checks need all rows.
  FLoader->LoadTree(nullptr, 0);
  TqvTreeModel& model = vstFileExt->Model();
  for (TqvNode* n : vstFileExt->Nodes2()) model.SetCheckBox(n, true);
  // Without a record the dialog opens with nothing checked, and btnOKClick has nowhere to put its
  // result.
  auto* rec = static_cast<TFileTypeFormRec*>(Param2());
  _SetInitCheckState(rec ? rec->ExtList : QString());
}

QString TFileTypeForm::ExtOf(TqvNode* ANode) const {
  return FDataTree->GetFieldValue(ANode, TVariant("FC_EXT")).AsString();
}

int TFileTypeForm::TypeIdOf(TqvNode* ANode) const {
  return static_cast<int>(FDataTree->GetFieldValue(ANode, TVariant("FN_TYPEID")).AsInt64());
}

void TFileTypeForm::_SetInitCheckState(const QString& AExtList) {
  TqvTreeModel& model = vstFileExt->Model();
  vstFileExt->BeginUpdate();
  // Ends the update on every way out, including the exception that Verify raises further down.
  struct TEnd {
    TqvTreeView* Tree;
    ~TEnd() { Tree->EndUpdate(); }
  } end{vstFileExt};
  vstFileExt->expandAll();

  if (!AExtList.isEmpty()) {
    // With a separator at both ends only whole items match: "txt;pdf" becomes ";txt;pdf;", in
    // which a row "tx" is not found because ";tx;" does not occur.
    QString list = AExtList;
    if (!list.startsWith(u';')) list.prepend(u';');
    if (!list.endsWith(u';')) list.append(u';');
    // The items not matched yet, sorted, each once (letter case aside).
    QStringList pending;
    for (const QString& item : AExtList.split(u';', Qt::SkipEmptyParts))
      if (!pending.contains(item, Qt::CaseInsensitive)) pending << item;
    pending.sort(Qt::CaseInsensitive);

    for (TqvNode* n : vstFileExt->Nodes2()) {
      if (TypeIdOf(n) < 0) continue;
      const QString ext = ExtOf(n);
      if (ext.isEmpty() || !list.contains(u';' + ext + u';', Qt::CaseInsensitive)) continue;
      // A group row is matched by its token just as an extension is by its name, so "<msw>" checks
      // the group itself and is thereby no longer pending.
      model.SetCheckState(n, Qt::Checked);
      pending.removeIf([&](const QString& AItem) { return AItem.compare(ext, Qt::CaseInsensitive) == 0; });
    }

    if (!pending.isEmpty()) {
      // The ungrouped group must be the last one at the top level. If it is not, or the table gave
      // no groups, this raises rather than hanging the unknown items under some other group.
      TqvNode* group = model.LastChild(nullptr);
      qvExc::Verify(group != nullptr && TypeIdOf(group) == kGrpUnknown, QStringLiteral("This node is not GRP_Unknown"));
      // Added rows get the keys -1, -2 and so on, a range the matching loop above passes over.
      int tempId = 0;
      for (const QString& item : pending) {
        TqvNode* n = model.AddChild(group);
        FDataTree->SetFieldsEx(n, {"FC_EXT", item, "FN_TYPEID", --tempId});
        model.SetCheckBox(n, true);
        model.SetCheckState(n, Qt::Checked);
      }
    }
  }

  // Takes back the expandAll above group by group. It runs for an empty list too, where nothing
  // has been checked and just the ungrouped group stays open.
  for (TqvNode* g = model.FirstChild(nullptr); g; g = model.NextSibling(g))
    vstFileExt->SetExpanded(g, model.CheckState(g) == Qt::PartiallyChecked || TypeIdOf(g) == kGrpUnknown);
}

// Collects in tree order. With two extensions in the group "<msw>", both checked give "<msw>", one
// checked gives that extension alone, and none gives nothing.
QString TFileTypeForm::CheckedExtList() {
  TqvTreeModel& model = vstFileExt->Model();
  QString result;
  for (TqvNode* g = model.FirstChild(nullptr); g; g = model.NextSibling(g)) {
    const Qt::CheckState state = model.CheckState(g);
    if (state != Qt::PartiallyChecked && TypeIdOf(g) != kGrpUnknown) {
      if (state == Qt::Checked) TSH::AddSepItem(result, QStringLiteral(";"), ExtOf(g));
      continue;
    }
    // The ungrouped group comes here even when fully checked. Its added rows exist in the tree
    // alone, so a group token could not bring them back when ExpandExtList reads the table.
    for (TqvNode* c = model.FirstChild(g); c; c = model.NextSibling(c))
      if (model.CheckState(c) == Qt::Checked) TSH::AddSepItem(result, QStringLiteral(";"), ExtOf(c));
  }
  return result;
}

void TFileTypeForm::btnUncheckAllClick() {
  TqvTreeModel& model = vstFileExt->Model();
  for (TqvNode* g = model.FirstChild(nullptr); g; g = model.NextSibling(g)) model.SetCheckState(g, Qt::Unchecked);
}

void TFileTypeForm::btnOKClick() {
  // The list is complete before the record is touched, so an exception while reading the checks
  // leaves the caller's list as it was.
  const QString list = CheckedExtList();
  if (auto* rec = static_cast<TFileTypeFormRec*>(Param2())) rec->ExtList = list;
  done(mrOk);
}

namespace tlFileTypeFm {

void ExpandExtList(const QString& AExtList, QStringList& AList) {
  AList.clear();
  for (const QString& raw : AExtList.split(u';')) {
    const QString item = raw.trimmed();
    if (item.isEmpty()) continue;
    if (item.size() >= 2 && item.startsWith(u'<') && item.endsWith(u'>')) {
      // The token is bound as a value, never put into the statement's text.
      TSqlDatabase* db = gsvc.MainDB(nullptr, true);
      // Appending matters because earlier items are already in AList: "txt;<msw>" gives txt
      // followed by the members of the group.
      db->QueryList(tlUtilBM::SqlRepo(QStringLiteral("ExtHashOfGroup")), {}, AList, TSqlColRef(1), nullptr, -1,
                    true /*AAppend*/, {item});
      continue;
    }
    // Repeats are kept: an extension named by itself and also contained in a listed group appears
    // twice.
    AList << item;
  }
}

}  // namespace tlFileTypeFm
