#include "db/qvDataSource.h"

#include <algorithm>

TDataSource::TDataSource(QObject* AOwner, TMemTableEh* ADataSet) : QObject(AOwner) {
  FTable.SetDataSet(ADataSet);
}

TDataSource::~TDataSource() {
  // Links are detached before QObject announces the destruction: whoever hears of it
  // finds its link without a source.
  const std::vector<TDataLink*> links = std::move(FLinks);
  FLinks.clear();
  for (TDataLink* l : links) {
    l->FDataSource = nullptr;
    try {
      l->Rebind(nullptr);
    } catch (...) {  // nothing may leave a destructor
    }
  }
}

void TDataSource::SetDataSet(TMemTableEh* ADataSet) {
  if (DataSet() == ADataSet) return;
  FTable.SetDataSet(ADataSet);
  const std::vector<TDataLink*> links = FLinks;  // a handler may unbind a link
  for (TDataLink* l : links)
    if (std::find(FLinks.begin(), FLinks.end(), l) != FLinks.end()) l->Rebind(ADataSet);
}

TDataLink::~TDataLink() {
  if (FDataSource) std::erase(FDataSource->FLinks, this);
  FDataSource = nullptr;
}

void TDataLink::SetDataSource(TDataSource* ASource) {
  if (FDataSource == ASource) return;
  if (FDataSource) std::erase(FDataSource->FLinks, this);
  FDataSource = ASource;
  if (FDataSource) FDataSource->FLinks.push_back(this);
  Rebind(FDataSource ? FDataSource->DataSet() : nullptr);
}

void TDataLink::Rebind(TMemTableEh* ADataSet) {
  if (DataSet() == ADataSet) return;
  const bool wasActive = Active();
  SetDataSet(ADataSet);
  if (Active() != wasActive)
    ActiveChanged();
  else if (wasActive)
    DataSetChanged();  // from one open table to another: everything shown changed
}
