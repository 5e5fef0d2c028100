// TKenbaseBM: the business module of one open kenbase, a further docbase the user
// created or received and registered in the notebase. The notebase module opens it on
// demand (when its anchor is expanded or its GUID is asked for) and keeps it in its
// list of open docbases until the notebase module ends; registration and creation open
// a kenbase only for the length of the operation.
//
// A kenbase may come from another computer: its file is checked as a kenbase of the
// current schema (never upgraded here) and always opened as a foreign file (trusted
// schema off, defensive mode on). A kenbase registered read-only is opened read-only,
// refuses every alteration and is never written, not even by the recovery of its
// external files.
//
// Main thread only, like every docbase module.
#pragma once

#include "tlDocbaseBM.h"

#include <QString>

class TKenbaseBM : public TDocbaseBM {
  Q_OBJECT
 public:
  explicit TKenbaseBM(QObject* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
  ~TKenbaseBM() override;

  /// Checks the file as a kenbase of the current schema without upgrading (raising the
  /// check's text), opens it read-only or read-write as a foreign file and, for
  /// writing, completes or rolls back the pending file transactions of its bodies.
  void ConnectDocbase(const QString& ADocBaseFile, bool AOpenReadOnly) override;
  /// Reading is always granted; alteration is refused when the kenbase was opened
  /// read-only: false, or with ToRaiseExc EqvException "Current kenbase is Readonly,
  /// Requested operation is prohibited".
  bool CheckPriv(TDocbasePriv APriv, bool ToRaiseExc) override;

  /// Caches the kenbase's display name (its summary row's name, or the second name
  /// when the name's language is not the user's).
  void InitKenbase();
  const QString& KenBaseName() const { return FKenBaseName; }

 private:
  QString FKenBaseName;
};
