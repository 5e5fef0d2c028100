/*
 * Fills the one product record and turns version numbers into text and back. A version is a single
 * integer, major * 100 + minor, which the formatting routines split with / 100 and % 100 and
 * VerStrToVer puts together again. The record is filled in its constructor, so whoever reaches it
 * through gAppInfo sees it complete.
 */
#include "base/tlAppInfo.h"

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"

void TTessaloon::PrepCurInst() {
  ProdGuid = qvTypes::Create(QStringLiteral("{6C1F3A52-9D4E-4B7A-8E21-3F5D0C9B7A14}"));
  Version = 1022;
  ReleaseDate = QDate(2022, 7, 7);
  BuildNum = 23;
  MatchingNBT = 20220202;
  MatchingKBT = 20220202;
  MatchingComResDB = 20220707;
  MatchingMlsLib = 20220707;
}

QString TTessaloon::AppNameL(bool AWithVer) const {
  const QString name = qvMls::UIText(STR_ProductName);
  if (!AWithVer) return name;
  // %.2d pads the minor part to two digits: 1022 gives V10.22 and 1005 gives V10.05.
  return name + u' ' + Format(QStringLiteral("V%d.%.2d"), {Version / 100, Version % 100});
}

QString TTessaloon::LongVerStr(int AVersion, int ABuildNum, const QDate& AReleaseDate) {
  return Format(QStringLiteral("V%d.%.2d.%s.%d"),
                {AVersion / 100, AVersion % 100, AReleaseDate.toString(QStringLiteral("yyyyMMdd")), ABuildNum});
}

QString TTessaloon::LongVerStrExe() const { return LongVerStr(Version, BuildNum, ReleaseDate); }

QString TTessaloon::ExeFullName() const {
  return AppNameL(false) + u' ' + LongVerStrExe() + QStringLiteral(", Product of ") + QStringLiteral("Zorvik") +
         QStringLiteral(", Release Date: ") + ReleaseDate.toString(QStringLiteral("yyyy-MM-dd"));
}

int TTessaloon::VerStrToVer(const QString& AVerStr) {
  const int v = AVerStr.indexOf(u'V', 0, Qt::CaseInsensitive);
  const int firstDot = AVerStr.indexOf(u'.');
  QString major;
  if (v >= 0) {
    const int dot = AVerStr.indexOf(u'.', v + 1);
    major = dot < 0 ? AVerStr.mid(v + 1) : AVerStr.mid(v + 1, dot - v - 1);
  }
  const QString minor = firstDot < 0 ? QString() : AVerStr.mid(firstDot + 1, 2);
  const QString digits = major + minor;
  bool ok = !digits.isEmpty();
  // V10.22.20220707.23 gives major 10 and minor 22, joined to 1022. The digit test turns away
  // signs and spaces, which toInt would accept; toInt itself clears ok when the number overflows.
  for (QChar c : digits) ok = ok && c >= u'0' && c <= u'9';
  const int result = ok ? digits.toInt(&ok) : 0;
  if (!ok) {
    logger().Error(QStringLiteral("Invalid Version string:%s"), {AVerStr});
    return 0;
  }
  return result;
}

const TTessaloon& gAppInfo() {
  static const TTessaloon info;
  return info;
}
