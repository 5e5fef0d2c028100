// The product record: the running program's identity, version, build and release date,
// and the schema versions its databases and UI-text library must have. One instance
// for the whole run (gAppInfo), filled before anything else and never changed; any
// thread may read it.
#pragma once

#include "base/qvTypes.h"

#include <QDate>
#include <QString>

class TQVProduct {
 public:
  virtual ~TQVProduct() = default;
  /// The product's identity, sent with the new-version check.
  TGuid ProdGuid;
};

class TTessaloon : public TQVProduct {
 public:
  TTessaloon() { PrepCurInst(); }

  int Version = 0;        // major * 100 + minor
  QDate ReleaseDate;
  int BuildNum = 0;
  int MatchingNBT = 0;        // schema version (yyyymmdd) a notebase must have
  int MatchingKBT = 0;        // ... a kenbase
  int MatchingComResDB = 0;   // ... the common-resource database
  int MatchingMlsLib = 0;     // version the UI-text library must have

  /// The long name "Zorvik Tessaloon"; with AWithVer followed by " V%d.%.2d".
  QString AppNameL(bool AWithVer) const;
  /// "V%d.%.2d.%s.%d": version, release date as yyyymmdd, build number.
  static QString LongVerStr(int AVersion, int ABuildNum, const QDate& AReleaseDate);
  QString LongVerStrExe() const;
  /// "<name> <long version>, Product of Zorvik, Release Date: yyyy-mm-dd".
  QString ExeFullName() const;
  /// The digits between the first "V" (any case) and the next ".", then at most two
  /// characters after the first "."; 0 (failure logged) when that is not a number.
  static int VerStrToVer(const QString& AVerStr);

 private:
  void PrepCurInst();
};

/// The program's product record.
const TTessaloon& gAppInfo();
