// The SQL tree loader: fills a TqvTreeView from an SQLite database. One statement yields
// the children of a parent key, another tells whether a node has children, and the
// loader walks down from a root node or a root key, either the whole subtree at once or
// one level (OnLoadQuery), the caller loading deeper levels when a node is expanded.
// A tree keeps, per node, one value per column (TVarDataTree with TVarTreeLoader) or a
// record of the caller's own layout (TRecTreeLoader).
//
// The statements InitLoader builds take their table and field names from the program's
// constants; every name is checked as an identifier and quoted. A subtree whose rows lead
// back to a key already on the path from the root (a damaged or foreign database) stops
// there and is logged; the walk keeps its own stack, so depth never exhausts the stack.
// A reload replaces the root's children. Main thread only.
#pragma once

#include "db/qvSQLite3.h"
#include "ui/qvDynProps.h"
#include "ui/qvVirtualTrees.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class TVarDataTree;

class TCustomTreeLoader : public QObject, public TDynPropsCarrier {
  Q_OBJECT
 public:
  using TGetChDataEvent = std::function<void(TCustomTreeLoader* ASender, TqvNode* APrtNode, TSqlRequest*& ADataSet)>;
  using TGetChNumEvent = std::function<void(TCustomTreeLoader* ASender, TqvNode* APrtNode, int& AChNum)>;
  using TGetNodeKeyEvent = std::function<void(TCustomTreeLoader* ASender, TqvNode* ANode, TVariant& ANodeKey)>;
  using TLoadQueryEvent =
      std::function<void(TCustomTreeLoader* ASender, TqvTreeView* ATree, TqvNode* APrtNode, bool& CanLoad)>;
  using TFillNodeEvent = std::function<void(TCustomTreeLoader* ASender, TqvNode* ANode, TSqlRequest& ANodeRecord)>;

  explicit TCustomTreeLoader(QObject* AOwner = nullptr);
  ~TCustomTreeLoader() override;

  /// Loads the children of the root (and, without OnLoadQuery, everything below);
  /// returns how many children the root has.
  unsigned LoadTree(TqvNode* BrRootNode, const TVariant& BrRootKey);
  /// Builds the statements from the names (with a table name) or takes those of the
  /// properties, and prepares them.
  virtual void InitLoader(TSqlDatabase* ADatabase = nullptr, const QString& ATableName = {},
                          const QString& AKeyField = {}, const QString& APrtKeyField = {},
                          const QString& OtherFields = {});
  virtual void UninitLoader();

  bool IsTreeMode = true;
  TqvNode* BrRootNode() const { return FBrRootNode; }
  const TVariant& BrRootKey() const { return FBrRootKey; }
  TSqlDatabase* Database = nullptr;
  QStringList NodeRecSQL;
  QStringList ChCountSQL;
  bool LoaderInited() const { return FLoaderInited; }

  TGetChDataEvent OnGetChData;
  TGetChNumEvent OnGetChNum;
  TGetNodeKeyEvent OnGetNodeKey;
  TLoadQueryEvent OnLoadQuery;

 protected:
  virtual TqvTreeView* GetTargetTree() = 0;
  virtual TVariant KeyInNodeData(TqvNode* ANode) = 0;
  virtual void DoFillNode(TqvNode* ANode, TSqlRequest& ANodeRecord) = 0;
  /// Called before rows are filled from ARows (the row statement): once per parent for
  /// statements given by OnGetChData, once per load for the loader's own statement,
  /// whose columns stay the same from parent to parent.
  virtual void PrepareFill(TSqlRequest&) {}

 private:
  TVariant NodeKey(TqvNode* ANode);
  int ChildrenOf(TqvNode* ANode);
  /// Loads the rows of AParent's children into new detached nodes, filled and marked
  /// as having children or not, given back in ANodes.
  void LoadChildren(TqvTreeModel& AModel, TqvNode* AParent, const TVariant& AKey, std::vector<TqvNode*>& ANodes);

  TqvNode* FBrRootNode = nullptr;
  TqvNode* FRootInLoad = nullptr;
  TVariant FBrRootKey;
  std::unique_ptr<TSqlRequest> FNodeRecord;
  std::unique_ptr<TSqlRequest> FChCounter;
  bool FLoaderInited = false;
  bool FOwnRowsPrepared = false;  // PrepareFill ran for FNodeRecord in this load
};

/// The per-column values of a tree's nodes. Node data: one variant more than the tree
/// has columns; variant 0 is the node's tag, variant n + 1 the value of the column whose
/// logical index is n. The columns must exist before the tree is bound.
class TVarDataTree : public QObject, public TDynPropsCarrier {
  Q_OBJECT
 public:
  using TGetTextEvent = std::function<void(TVarDataTree* ASender, TqvNode* ANode, const QString& AFieldName,
                                           const TVariant& AVarVal, QString& CellText, bool& Handled)>;
  using TNewTextEvent = std::function<void(TVarDataTree* ASender, TqvNode* ANode, const QString& AFieldName,
                                           const QString& NewText, TVariant& AVarVal, bool& Handled)>;

  explicit TVarDataTree(QObject* AOwner = nullptr);
  ~TVarDataTree() override;

  TqvTreeView* TargetTree() const { return FTree; }
  /// Binds the tree (clearing it) and unbinds the former one (clearing it too).
  void SetTargetTree(TqvTreeView* ATree);

  TVariant GetFieldValue(TqvNode* ANode, const TVariant& AColumnIdent) const;
  void SetFieldValue(TqvNode* ANode, const TVariant& AColumnIdent, const TVariant& AValue);
  /// Variant 0, or with a data name the value of that item of its extra-data text.
  TVariant GetNodeTag(TqvNode* ANode, const QString& ADataName = {}) const;
  void SetNodeTag(TqvNode* ANode, const QString& ADataName, const TVariant& AValue);
  /// Pairs of column identifier and value.
  void SetFieldsEx(TqvNode* ANode, const TVarRecs& FldValPairs);
  /// The logical column an identifier names (an ordinal, or a field name).
  int ColumnOf(const TVariant& AColumnIdent) const;
  /// The node's variants (SlotCount() of them).
  TVariant* Values(TqvNode* ANode) const;
  int SlotCount() const { return FSlots; }

  TGetTextEvent OnGetText;
  TNewTextEvent OnNewText;

 private:
  void Unbind();
  void CellText(TqvNode* ANode, int AColumn, QString& AText);
  void NewValue(TqvNode* ANode, int AColumn, const QVariant& AValue);

  QPointer<TqvTreeView> FTree;
  QMetaObject::Connection FTreeGone;
  int FSlots = 0;
};

class TVarTreeLoader : public TCustomTreeLoader {
  Q_OBJECT
 public:
  explicit TVarTreeLoader(QObject* AOwner = nullptr);
  ~TVarTreeLoader() override;

  /// A new loader (the caller owns it) with a TVarDataTree of its own bound to
  /// ATargetTree, prepared and loaded. Freeing it unbinds the tree, which clears it.
  static std::unique_ptr<TVarTreeLoader> LoadTreeEx(TSqlDatabase* ADatabase, const QString& ATableName,
                                                    const QString& AKeyField, const QString& APrtKeyField,
                                                    const QString& OtherFields, const TVariant& ABrRootKey,
                                                    TqvTreeView* ATargetTree, TqvNode* ABrRootNode);

  void InitLoader(TSqlDatabase* ADatabase = nullptr, const QString& ATableName = {}, const QString& AKeyField = {},
                  const QString& APrtKeyField = {}, const QString& OtherFields = {}) override;
  TVariant GetFieldValue(TqvNode* ANode, const TVariant& AColumnIdent) const;
  void SetFieldValue(TqvNode* ANode, const TVariant& AColumnIdent, const TVariant& AValue);

  QString KeyField;
  TVarDataTree* VarDataTree() const { return FVarDataTree; }
  void SetVarDataTree(TVarDataTree* AValue) { FVarDataTree = AValue; }
  TFillNodeEvent OnFillNode;

 protected:
  TqvTreeView* GetTargetTree() override;
  TVariant KeyInNodeData(TqvNode* ANode) override;
  void DoFillNode(TqvNode* ANode, TSqlRequest& ANodeRecord) override;
  void PrepareFill(TSqlRequest& ARows) override;

 private:
  QPointer<TVarDataTree> FVarDataTree;
  struct TColMap {
    int Slot;      // variant index in the node data
    int Col;       // result column
    int FieldType; // by the field name's prefix
  };
  std::vector<TColMap> FColMap;
  int FKeySlot = -1;  // the key column's variant, once a load has looked it up
};

class TRecTreeLoader : public TCustomTreeLoader {
  Q_OBJECT
 public:
  explicit TRecTreeLoader(QObject* AOwner = nullptr);

  /// A loader that lives for this call only: prepared, bound to ATargetTree and
  /// AFillNodeProc, loaded. Returns the number of the root's children.
  static unsigned LoadTreeEx(TSqlDatabase* ADatabase, const QString& ATableName, const QString& AKeyField,
                             const QString& APrtKeyField, const QString& OtherFields, const TVariant& ABrRootKey,
                             TqvTreeView* ATargetTree, TqvNode* ABrRootNode, const TFillNodeEvent& AFillNodeProc);

  TqvTreeView* TargetTree() const { return FTargetTree; }
  void SetTargetTree(TqvTreeView* ATree) { FTargetTree = ATree; }
  /// Byte offset of the 32-bit integer key inside the node's data.
  int KeyOffset = 0;
  TFillNodeEvent OnFillNode;
  TFillNodeEvent FillNodeProc;

 protected:
  TqvTreeView* GetTargetTree() override { return FTargetTree; }
  TVariant KeyInNodeData(TqvNode* ANode) override;
  void DoFillNode(TqvNode* ANode, TSqlRequest& ANodeRecord) override;

 private:
  QPointer<TqvTreeView> FTargetTree;
};
