/*
 * Loads database rows into a tree view and keeps their values in the nodes. TCustomTreeLoader runs
 * one statement for the children of a parent and another that tells whether a new node has
 * children, then goes down level by level; derived classes fill a node from a row and read its key
 * back. TVarDataTree lays out an array of variants in each node's data and serves cell texts and
 * edits from it, and TVarTreeLoader copies rows into that array. TRecTreeLoader leaves the filling
 * to a callback and reads an integer key from the node's record. The tree and its columns must be
 * set up before a load.
 */
#include "ui/qvTreeLoader.h"

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "values/qvVarHelper.h"
#include "values/qvXData.h"

#include <QSet>

#include <cmath>
#include <cstring>
#include <new>

namespace {

// A key on the path from the root: integral numbers by value whatever their width and
// type, other keys by their text (a number's apart from a text's).
struct TPathKey {
  bool IsNum = false;
  std::int64_t Num = 0;
  QString Text;

  explicit TPathKey(const TVariant& AKey) {
    // Null and empty keys keep the defaults, so they equal one another and differ from numbers and
    // from the prefixed texts.
    if (AKey.IsNullOrEmpty()) return;
    if (AKey.IsOrdinal()) {
      IsNum = true;
      Num = AKey.AsInt64();
    } else if (AKey.IsNumeric()) {
      const double d = AKey.AsDouble();
      // The limit lies below the largest 64-bit integer, so the cast cannot overflow; NaN and
      // infinity fail the test and go to the text form. Thus 3.0 equals the integer 3, 2.5 becomes
      // a text starting with n, and the text 3 becomes s3.
      if (d == std::trunc(d) && std::fabs(d) < 9.0e18) {
        IsNum = true;
        Num = static_cast<std::int64_t>(d);
      } else {
        Text = u'n' + AKey.AsString();
      }
    } else {
      Text = u's' + AKey.AsString();
    }
  }
  bool operator==(const TPathKey& A) const { return IsNum == A.IsNum && Num == A.Num && Text == A.Text; }
};

// Uses just the part that distinguishes keys of the same kind, so equal keys hash alike, as QSet
// requires.
size_t qHash(const TPathKey& AKey, size_t ASeed = 0) {
  return AKey.IsNum ? ::qHash(AKey.Num, ASeed) : ::qHash(AKey.Text, ASeed);
}

// The comma-separated field list, each name checked and quoted.
QString QuoteFieldList(const QString& AFields) {
  QStringList quoted;
  // Trimmed before quoting, or the blank after the comma in "Name, Kind" would become part of the
  // identifier.
  for (const QString& f : AFields.split(u',', Qt::SkipEmptyParts)) quoted.append(qvSQLite3::QuoteIdent(f.trimmed()));
  return quoted.join(u',');
}

}  // namespace

// ---------------------------------------------------------------------------
// TCustomTreeLoader

TCustomTreeLoader::TCustomTreeLoader(QObject* AOwner) : QObject(AOwner) {}

// Derived parts are already gone here, so the call names this class's own version.
TCustomTreeLoader::~TCustomTreeLoader() { TCustomTreeLoader::UninitLoader(); }

// Builds the SQL when a table is given, otherwise keeps the texts already in NodeRecSQL and
// ChCountSQL; a null database likewise keeps the former one. For table T, key Id, parent field Pid
// and other field Name the row statement is, apart from quoting, select Id,Pid,Name from T where
// Pid=?.
void TCustomTreeLoader::InitLoader(TSqlDatabase* ADatabase, const QString& ATableName, const QString& AKeyField,
                                   const QString& APrtKeyField, const QString& OtherFields) {
  if (ADatabase) Database = ADatabase;
  if (!ATableName.isEmpty()) {
    const QString table = qvSQLite3::QuoteIdent(ATableName);
    const QString key = qvSQLite3::QuoteIdent(AKeyField);
    const QString others = QuoteFieldList(OtherFields);
    if (!APrtKeyField.isEmpty()) {
      const QString prt = qvSQLite3::QuoteIdent(APrtKeyField);
      const QString fields = others.isEmpty() ? key + u',' + prt : key + u',' + prt + u',' + others;
      NodeRecSQL = QStringList{QStringLiteral("select %1 from %2 where %3=?").arg(fields, table, prt)};
      // Yields 1 or 0 instead of a true count, so SQLite can stop at the first child found.
      ChCountSQL = QStringList{
          QStringLiteral("select case when exists(select 1 from %1 where %2=?) then 1  else 0  end ").arg(table, prt)};
    } else {
      const QString fields = others.isEmpty() ? key : key + u',' + others;
      // Without a parent field the statement has no parameter, and the parameter count below then
      // makes the load a flat list.
      NodeRecSQL = QStringList{QStringLiteral("select %1 from %2").arg(fields, table)};
      ChCountSQL.clear();
    }
  }
  FNodeRecord.reset();
  FChCounter.reset();
  // Cleared before the checks and Prepare calls, so that if one of them throws, the next LoadTree
  // initialises again instead of using half-made statements.
  FLoaderInited = false;
  FOwnRowsPrepared = false;
  if (!OnGetChData) {
    qvExc::Assert(!NodeRecSQL.join(QString()).trimmed().isEmpty(), QStringLiteral("Specify NodeRecSQL"));
    qvExc::Assert(Database != nullptr, QStringLiteral("FDatabase is nil"));
    FNodeRecord = Database->Prepare(NodeRecSQL.join(u'\n'));
    // The mode follows from the statement itself, so hand-written SQL with a parameter is loaded
    // as a tree too. When OnGetChData supplies the rows, IsTreeMode stays as it was set.
    IsTreeMode = FNodeRecord->ParamCount() >= 1;
  }
  if (IsTreeMode && !OnGetChNum) {
    qvExc::Assert(!ChCountSQL.join(QString()).trimmed().isEmpty(), QStringLiteral("Specify ChCountSQL"));
    qvExc::Assert(Database != nullptr, QStringLiteral("FDatabase is nil"));
    FChCounter = Database->Prepare(ChCountSQL.join(u'\n'));
  }
  FLoaderInited = true;
}

// Drops the prepared statements but keeps the database and the SQL texts, from which the next
// LoadTree prepares them again.
void TCustomTreeLoader::UninitLoader() {
  FNodeRecord.reset();
  FChCounter.reset();
  FLoaderInited = false;
  FOwnRowsPrepared = false;
}

TVariant TCustomTreeLoader::NodeKey(TqvNode* ANode) {
  if (OnGetNodeKey) {
    TVariant key;
    OnGetNodeKey(this, ANode, key);
    return key;
  }
  // The root of the load may have no key in its data, such as the model's own root, so the key
  // given to LoadTree stands in for it.
  if (ANode == FRootInLoad) return FBrRootKey;
  return KeyInNodeData(ANode);
}

int TCustomTreeLoader::ChildrenOf(TqvNode* ANode) {
  if (OnGetChNum) {
    int count = 0;
    OnGetChNum(this, ANode, count);
    return count;
  }
  // SQLite refuses to bind a parameter while a statement is still being stepped, so the reset
  // comes first.
  FChCounter->Reset();
  FChCounter->PVV(1, NodeKey(ANode));  // the one parameter: the former value is replaced
  if (FChCounter->Step() != qvSqlite3Api::SQLITE_ROW_) return 0;
  return static_cast<int>(FChCounter->ColumnInt(0));
}

// Reads one whole level into detached nodes and replaces the content of ANodes with them. The rows
// are read to the end before the caller goes deeper, because the next level resets and reuses the
// same statement.
void TCustomTreeLoader::LoadChildren(TqvTreeModel& AModel, TqvNode* AParent, const TVariant& AKey,
                                     std::vector<TqvNode*>& ANodes) {
  TSqlRequest* rows = nullptr;
  if (OnGetChData) {
    OnGetChData(this, AParent, rows);
    qvExc::Assert(rows != nullptr, QStringLiteral("OnGetChData gave no statement"));
  } else {
    rows = FNodeRecord.get();
    rows->Reset();
    if (IsTreeMode) rows->PVV(1, AKey);  // the one parameter: the former value is replaced
  }
  TqvDetachedNodes batch{AModel, {}};
  const bool ownRows = rows == FNodeRecord.get();
  bool prepared = ownRows && FOwnRowsPrepared;
  while (rows->Step() == qvSqlite3Api::SQLITE_ROW_) {
    // PrepareFill runs at the first row, so not at all for an empty result. The loader's own
    // statement needs it once per load; one from OnGetChData gets it on each call, as it may be a
    // different statement every time.
    if (!prepared) {
      PrepareFill(*rows);
      prepared = true;
      FOwnRowsPrepared = ownRows;
    }
    TqvNode* node = AModel.NewDetached(AParent);
    batch.Nodes.push_back(node);
    DoFillNode(node, *rows);
    // Comes after DoFillNode, because the child check normally reads the node's key from the data
    // just filled in.
    if (IsTreeMode) AModel.SetHasChildren(node, ChildrenOf(node) > 0);
  }
  ANodes = std::move(batch.Nodes);
  // A moved-from vector has no guaranteed content; clearing it makes sure the batch no longer
  // holds nodes that now belong to the caller.
  batch.Nodes.clear();
}

// Replaces the children of BrRootNode, or of the model's root when that is null, and returns the
// number of direct children, not of all nodes loaded.
unsigned TCustomTreeLoader::LoadTree(TqvNode* BrRootNode, const TVariant& BrRootKey) {
  qvExc::Verify(BrRootNode != nullptr || !BrRootKey.IsNullOrEmpty(),
                QStringLiteral(" The subtree's root node and its key cannot both be empty "));
  if (!FLoaderInited) InitLoader();
  TqvTreeView* tree = GetTargetTree();
  qvExc::Assert(tree != nullptr, QStringLiteral("The loader has no target tree"));
  TqvTreeModel& model = tree->Model();
  TqvNode* root = BrRootNode ? BrRootNode : model.RootNode();
  FBrRootNode = BrRootNode;
  FRootInLoad = root;
  FBrRootKey = BrRootKey;
  FOwnRowsPrepared = false;  // the tree's columns may have changed since the last load
  // While FRootInLoad points to the root, NodeKey would just return the empty key that was passed
  // in, so it is cleared for this one call.
  if (BrRootKey.IsNullOrEmpty()) {
    FRootInLoad = nullptr;  // the root's key comes from the event or its data
    FBrRootKey = NodeKey(root);
    FRootInLoad = root;
  }

  tree->BeginUpdate();
  // A destructor does the closing, so EndUpdate also runs when loading throws, and in both cases
  // after attachTop.
  struct TEndUpdate {
    TqvTreeView* Tree;
    ~TEndUpdate() { Tree->EndUpdate(); }
  } endUpdate{tree};

  model.DeleteChildren(root, false);
  // Asked about a parent whose children are already loaded: a refusal keeps those children and
  // stops only the levels below them.
  const auto canLoad = [&](TqvNode* AParent) {
    bool can = true;
    if (OnLoadQuery) OnLoadQuery(this, tree, AParent, can);
    return can;
  };

  // The subtree is built detached below the root's new children, which join the tree in
  // one batch at the end (also when a deeper level fails: the nodes made so far stay), so
  // views hear one insertion instead of one per parent.
  std::vector<TqvNode*> top;
  LoadChildren(model, root, FBrRootKey, top);
  // Taken now, because attachTop moves the nodes out of the vector.
  const auto count = static_cast<unsigned>(top.size());
  const auto attachTop = [&] {
    model.AttachChildren(root, std::move(top));
    model.SetHasChildren(root, count > 0);
  };
  try {
    // Depth first with an explicit stack; the keys on the path from the root catch cycles.
    struct TFrame {
      // Points to top or to a node's Children. Neither list changes while its frame is on the
      // stack: new nodes go below the child being visited, and top is moved only after the loop.
      const std::vector<TqvNode*>* Kids;
      std::size_t Next;
      TPathKey Key;
    };
    std::vector<TFrame> stack;
    QSet<TPathKey> onPath;
    std::vector<TqvNode*> grandKids;
    if (IsTreeMode && !top.empty() && canLoad(root)) {
      TPathKey key(FBrRootKey);
      // The root's key counts as part of the path. Loading from key 0 with rows 1 under 0 and 0
      // under 1 visits 1, puts it on the path, then meets 0 again and stops there.
      onPath.insert(key);
      stack.push_back({&top, 0, std::move(key)});
    }
    while (!stack.empty()) {
      TFrame& frame = stack.back();
      if (frame.Next >= frame.Kids->size()) {
        // The key leaves the path with its frame, so the same key in another branch is no cycle
        // and loads normally.
        onPath.remove(frame.Key);
        stack.pop_back();
        continue;
      }
      // Next moves on before anything is pushed, since push_back may reallocate the stack and
      // leave frame dangling.
      TqvNode* child = (*frame.Kids)[frame.Next++];
      // LoadChildren has set this flag from the child check, so leaves cost no further row query.
      if (!child->HasChildren) continue;
      const TVariant key = NodeKey(child);
      TPathKey pathKey(key);
      if (onPath.contains(pathKey)) {
        logger().Error(
            QStringLiteral("The tree rows lead back to the key %s on their own path; the subtree stops there"),
            {key.IsNullOrEmpty() ? QString() : key.AsString()});
        model.SetHasChildren(child, false);
        continue;
      }
      LoadChildren(model, child, key, grandKids);
      model.AttachDetached(child, std::move(grandKids));
      grandKids.clear();
      // OnGetChNum may promise children that the row statement does not deliver; there is then
      // nothing to descend into.
      if (!child->Children.empty() && canLoad(child)) {
        onPath.insert(pathKey);
        stack.push_back({&child->Children, 0, std::move(pathKey)});
      }
    }
  } catch (...) {
    attachTop();
    throw;
  }
  attachTop();
  return count;
}

// ---------------------------------------------------------------------------
// TVarDataTree

TVarDataTree::TVarDataTree(QObject* AOwner) : QObject(AOwner) {}

// The tree may outlive this object, and its model's handlers capture this, so they have to be
// taken out first.
TVarDataTree::~TVarDataTree() { Unbind(); }

void TVarDataTree::Unbind() {
  if (!FTree) return;
  disconnect(FTreeGone);
  TqvTreeModel& model = FTree->Model();
  model.OnGetText = {};
  model.OnNewText = {};
  // The cleanup callback of the former layout carries its own slot count, so it does not depend on
  // FSlots.
  model.SetNodeDataSize(static_cast<int>(sizeof(void*)));  // clears the tree
  FTree = nullptr;
  FSlots = 0;
}

// Binds the tree and fixes the slot count from its present columns. Columns added later have no
// slot, and passing the same tree again changes nothing; to take up new columns, pass null first,
// which clears the tree.
void TVarDataTree::SetTargetTree(TqvTreeView* ATree) {
  if (ATree == FTree) return;
  Unbind();
  if (!ATree) return;
  FTree = ATree;
  // When destroyed is emitted the tree view part of the object is already gone, so the pointer is
  // only forgotten and the model is not touched.
  FTreeGone = connect(ATree, &QObject::destroyed, this, [this] {
    FTree = nullptr;
    FSlots = 0;
  });
  // Slot 0 holds the node's tag and column c uses slot c + 1, so three columns give four slots.
  const int nSlots = ATree->ColumnCount() + 1;
  FSlots = nSlots;
  TqvTreeModel& model = ATree->Model();
  // Node data is plain memory, so the first callback constructs the variants in place and the
  // second destroys them. Both capture nSlots by value and so cover the same number of slots.
  model.SetNodeDataSize(
      nSlots * static_cast<int>(sizeof(TVariant)),
      [nSlots](void* AData) {
        auto* v = static_cast<TVariant*>(AData);
        for (int i = 0; i < nSlots; ++i) new (v + i) TVariant();
      },
      [nSlots](void* AData) {
        auto* v = static_cast<TVariant*>(AData);
        for (int i = 0; i < nSlots; ++i) v[i].~TVariant();
      });
  model.OnGetText = [this](TqvNode* ANode, int AColumn, QString& AText) { CellText(ANode, AColumn, AText); };
  model.OnNewText = [this](TqvNode* ANode, int AColumn, const QVariant& AValue) { NewValue(ANode, AColumn, AValue); };
}

TVariant* TVarDataTree::Values(TqvNode* ANode) const {
  qvExc::Assert(FTree && ANode, QStringLiteral("No tree bound or no node"));
  return static_cast<TVariant*>(FTree->Model().GetNodeData(ANode));
}

// Takes a column index or a field name. With four slots the valid indexes are 0 to 2; a column
// without a slot counts as not found.
int TVarDataTree::ColumnOf(const TVariant& AColumnIdent) const {
  qvExc::Assert(FTree != nullptr, QStringLiteral("No tree bound"));
  int column = -1;
  if (AColumnIdent.IsOrdinal()) {
    const std::int64_t i = AColumnIdent.AsInt64();
    if (i >= 0 && i < FSlots - 1) column = static_cast<int>(i);
  } else if (AColumnIdent.IsText() && !AColumnIdent.AsString().isEmpty()) {
    column = FTree->Header().GetFieldColumn(AColumnIdent);
    if (column >= FSlots - 1) column = -1;
  }
  // Callers add 1 to the result, so a -1 let through would read or overwrite the tag in slot 0.
  qvExc::VerifyExists(column >= 0, QStringLiteral(" AColumnIdent = %s"),
                      {AColumnIdent.IsNullOrEmpty() ? QString() : AColumnIdent.AsString()});
  return column;
}

TVariant TVarDataTree::GetFieldValue(TqvNode* ANode, const TVariant& AColumnIdent) const {
  return Values(ANode)[ColumnOf(AColumnIdent) + 1];
}

void TVarDataTree::SetFieldValue(TqvNode* ANode, const TVariant& AColumnIdent, const TVariant& AValue) {
  Values(ANode)[ColumnOf(AColumnIdent) + 1] = AValue;
  FTree->Model().InvalidateNode(ANode);
}

// An empty name returns the whole tag; otherwise the tag is read as text holding named values. A
// missing name and an empty value both come back as unassigned.
TVariant TVarDataTree::GetNodeTag(TqvNode* ANode, const QString& ADataName) const {
  const TVariant& tag = Values(ANode)[0];
  if (ADataName.isEmpty()) return tag;
  const QString value = TXtraData::GetValue(tag.IsNullOrEmpty() ? QString() : tag.AsString(), ADataName);
  return value.isEmpty() ? TVariant() : TVariant(value);
}

// An empty name replaces the whole tag, including named values stored in it. A named value is
// changed in a copy of the text, which is then written back; a null value is stored as an empty
// text.
void TVarDataTree::SetNodeTag(TqvNode* ANode, const QString& ADataName, const TVariant& AValue) {
  TVariant& tag = Values(ANode)[0];
  if (ADataName.isEmpty()) {
    tag = AValue;
    return;
  }
  QString xdata = tag.IsNullOrEmpty() ? QString() : tag.AsString();
  TXtraData::SetValue(xdata, ADataName, AValue.IsNullOrEmpty() ? QString() : AValue.AsString());
  tag = xdata;
}

void TVarDataTree::SetFieldsEx(TqvNode* ANode, const TVarRecs& FldValPairs) {
  // Names and values alternate, so four elements set two fields. An odd count is refused before
  // anything is written, but an unknown field name stops midway and leaves the earlier pairs set.
  qvExc::Verify(FldValPairs.size() % 2 == 0, QStringLiteral("FldValPairs should have even elements"));
  for (std::size_t i = 0; i + 1 < FldValPairs.size(); i += 2)
    SetFieldValue(ANode, TVariant(qvVarRecHelper::AsString(FldValPairs[i])), TVH::FrVarRec(FldValPairs[i + 1]));
}

void TVarDataTree::CellText(TqvNode* ANode, int AColumn, QString& AText) {
  AText.clear();
  if (AColumn < 0 || AColumn + 1 >= FSlots) return;
  const QString fieldName =
      FTree->Header().ColumnProps(AColumn).GetDVV(QStringLiteral("FieldName")).AsString();
  const TVariant& value = Values(ANode)[AColumn + 1];
  bool handled = false;
  if (OnGetText) OnGetText(this, ANode, fieldName, value, AText, handled);
  // Unless the handler sets handled, the standard text for the field's type replaces whatever it
  // put in AText.
  if (!handled) AText = qvSQLite3::VarToStdText(value, qvSQLite3::SQLTypeByFieldName(fieldName));
}

void TVarDataTree::NewValue(TqvNode* ANode, int AColumn, const QVariant& AValue) {
  if (AColumn < 0 || AColumn + 1 >= FSlots) return;
  const QString fieldName =
      FTree->Header().ColumnProps(AColumn).GetDVV(QStringLiteral("FieldName")).AsString();
  const bool isText = AValue.typeId() == QMetaType::QString;
  // For a value that is not text the handler receives an empty string here, not a converted one.
  const QString text = isText ? AValue.toString() : QString();
  TVariant value;
  bool handled = false;
  if (OnNewText) OnNewText(this, ANode, fieldName, text, value, handled);
  if (!handled) {
    // A cell editor that works on typed values leaves its value; text is converted.
    value = isText ? qvSQLite3::StdTextToVar(text, qvSQLite3::SQLTypeByFieldName(fieldName))
                   : TVariant::FromQVariant(AValue);
  }
  // Applies to the handler's value as well: after an edit the slot holds a null, not an unassigned
  // variant.
  if (value.IsEmpty()) value = TVariant::Null();
  Values(ANode)[AColumn + 1] = value;
}

// ---------------------------------------------------------------------------
// TVarTreeLoader

TVarTreeLoader::TVarTreeLoader(QObject* AOwner) : TCustomTreeLoader(AOwner) {}

TVarTreeLoader::~TVarTreeLoader() = default;

// The caller must keep the returned loader as long as the tree is shown. It owns the TVarDataTree,
// whose destructor unbinds and thereby clears the tree. Binding comes before LoadTree because the
// load takes its target tree from there.
std::unique_ptr<TVarTreeLoader> TVarTreeLoader::LoadTreeEx(TSqlDatabase* ADatabase, const QString& ATableName,
                                                           const QString& AKeyField, const QString& APrtKeyField,
                                                           const QString& OtherFields, const TVariant& ABrRootKey,
                                                           TqvTreeView* ATargetTree, TqvNode* ABrRootNode) {
  auto loader = std::make_unique<TVarTreeLoader>();
  loader->InitLoader(ADatabase, ATableName, AKeyField, APrtKeyField, OtherFields);
  auto* data = new TVarDataTree(loader.get());
  data->SetTargetTree(ATargetTree);
  loader->SetVarDataTree(data);
  loader->LoadTree(ABrRootNode, ABrRootKey);
  return loader;
}

void TVarTreeLoader::InitLoader(TSqlDatabase* ADatabase, const QString& ATableName, const QString& AKeyField,
                                const QString& APrtKeyField, const QString& OtherFields) {
  TCustomTreeLoader::InitLoader(ADatabase, ATableName, AKeyField, APrtKeyField, OtherFields);
  // An empty name keeps the former KeyField, so the InitLoader call that LoadTree makes on its own
  // does not wipe it.
  if (!AKeyField.isEmpty()) KeyField = AKeyField;
}

TVariant TVarTreeLoader::GetFieldValue(TqvNode* ANode, const TVariant& AColumnIdent) const {
  qvExc::Assert(FVarDataTree != nullptr, QStringLiteral("FVarDataTree is nil"));
  return FVarDataTree->GetFieldValue(ANode, AColumnIdent);
}

void TVarTreeLoader::SetFieldValue(TqvNode* ANode, const TVariant& AColumnIdent, const TVariant& AValue) {
  qvExc::Assert(FVarDataTree != nullptr, QStringLiteral("FVarDataTree is nil"));
  FVarDataTree->SetFieldValue(ANode, AColumnIdent, AValue);
}

TqvTreeView* TVarTreeLoader::GetTargetTree() { return FVarDataTree ? FVarDataTree->TargetTree() : nullptr; }

TVariant TVarTreeLoader::KeyInNodeData(TqvNode* ANode) {
  qvExc::Assert(!KeyField.isEmpty(), QStringLiteral("FKeyField is empty"));
  // PrepareFill caches the slot, which spares a header lookup per node. Slot 0 is the tag and so
  // cannot be the key; without a usable slot the lookup goes by name and raises if the tree has no
  // such column.
  if (FKeySlot > 0 && FVarDataTree && FKeySlot < FVarDataTree->SlotCount()) return FVarDataTree->Values(ANode)[FKeySlot];
  return GetFieldValue(ANode, TVariant(KeyField));
}

void TVarTreeLoader::PrepareFill(TSqlRequest& ARows) {
  // Which result column feeds which column of the tree, looked up once per statement run.
  FColMap.clear();
  FKeySlot = -1;
  if (FVarDataTree && FVarDataTree->TargetTree() && !KeyField.isEmpty()) {
    const int c = FVarDataTree->TargetTree()->Header().GetFieldColumn(TVariant(KeyField));
    if (c >= 0 && c + 1 < FVarDataTree->SlotCount()) FKeySlot = c + 1;
  }
  // Stands after the key slot lookup, because a custom OnFillNode needs no column map but the key
  // is still read from the node.
  if (OnFillNode || !FVarDataTree || !FVarDataTree->TargetTree()) return;
  TqvTreeView* tree = FVarDataTree->TargetTree();
  for (int c = 0; c + 1 < FVarDataTree->SlotCount(); ++c) {
    const QString name = tree->Header().ColumnProps(c).GetDVV(QStringLiteral("FieldName")).AsString();
    // A column without a field name takes nothing from the row and its slot stays unassigned. A
    // named one must exist in the result, or FieldIndexOrRaise raises.
    if (name.isEmpty()) continue;
    FColMap.push_back({c + 1, ARows.FieldIndexOrRaise(name, "TVarTreeLoader.DoFillNode"),
                       qvSQLite3::SQLTypeByFieldName(name)});
  }
}

void TVarTreeLoader::DoFillNode(TqvNode* ANode, TSqlRequest& ANodeRecord) {
  if (OnFillNode) {
    OnFillNode(this, ANode, ANodeRecord);
    return;
  }
  qvExc::Assert(FVarDataTree != nullptr, QStringLiteral("FVarDataTree is nil"));
  TVariant* values = FVarDataTree->Values(ANode);
  for (const TColMap& m : FColMap) values[m.Slot] = ANodeRecord.FVV(m.Col, m.FieldType);
}

// ---------------------------------------------------------------------------
// TRecTreeLoader

TRecTreeLoader::TRecTreeLoader(QObject* AOwner) : TCustomTreeLoader(AOwner) {}

// The loader exists for this call only, so AFillNodeProc must not keep the pointer it receives.
// The nodes stay in the tree afterwards, since this loader does not bind itself to the tree's
// model.
unsigned TRecTreeLoader::LoadTreeEx(TSqlDatabase* ADatabase, const QString& ATableName, const QString& AKeyField,
                                    const QString& APrtKeyField, const QString& OtherFields,
                                    const TVariant& ABrRootKey, TqvTreeView* ATargetTree, TqvNode* ABrRootNode,
                                    const TFillNodeEvent& AFillNodeProc) {
  TRecTreeLoader loader;
  loader.InitLoader(ADatabase, ATableName, AKeyField, APrtKeyField, OtherFields);
  loader.SetTargetTree(ATargetTree);
  loader.FillNodeProc = AFillNodeProc;
  return loader.LoadTree(ABrRootNode, ABrRootKey);
}

TVariant TRecTreeLoader::KeyInNodeData(TqvNode* ANode) {
  void* data = FTargetTree ? FTargetTree->GetNodeData(ANode) : nullptr;
  // The key takes four bytes, so a KeyOffset of 8 needs at least 12 bytes of node data; with less
  // the key is unassigned.
  if (!data || FTargetTree->NodeDataSize() < KeyOffset + 4) return {};
  std::int32_t key = 0;
  // Copied bytewise, as KeyOffset need not be aligned for a 32-bit integer.
  std::memcpy(&key, static_cast<std::byte*>(data) + KeyOffset, sizeof key);
  return TVariant(key);
}

void TRecTreeLoader::DoFillNode(TqvNode* ANode, TSqlRequest& ANodeRecord) {
  // OnFillNode takes precedence over FillNodeProc. With neither set, the first row raises, while
  // an empty result loads without complaint.
  if (OnFillNode)
    OnFillNode(this, ANode, ANodeRecord);
  else if (FillNodeProc)
    FillNodeProc(this, ANode, ANodeRecord);
  else
    qvExc::RaiseUnhandled(QStringLiteral("DoFillNode"));
}
