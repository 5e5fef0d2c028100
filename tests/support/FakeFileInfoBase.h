// A stand-in for the file-information bases of this computer, installed while it lives:
// a known inode is found; an unknown one is "no such file" while the index counts as
// current, else "cannot tell".
#pragma once

#include <QHash>
#include <QString>

#include "tlSearchIntf.h"

class TFakeFib final : public IFileInfoBaseSvc {
 public:
  TFakeFib() { tlSearchIntf::SetFileInfoBase(this); }
  ~TFakeFib() override { tlSearchIntf::SetFileInfoBase(nullptr); }
  void DelFibFile(TSqlDatabase&, bool) override {}
  QString FileNameByRefNo(QChar, std::uint64_t AFileRefNo) override { return known.value(AFileRefNo); }
  TRefNoLookup LookupRefNo(QChar, std::uint64_t AFileRefNo, QString& APath) override {
    APath = known.value(AFileRefNo);
    if (!APath.isEmpty()) return TRefNoLookup::rnlFound;
    return current ? TRefNoLookup::rnlNoSuchFile : TRefNoLookup::rnlUnknown;
  }
  QHash<std::uint64_t, QString> known;
  bool current = true;
};
