/*
 * Looks up and assembles UI texts for the rich-text actions. A message index is first mapped to a
 * text id, which qvMls turns into words; the padded and unit captions are built from these pieces.
 * Nothing is cached here, so each call asks qvMls again.
 */
#include "tlRvaLocalize.h"

#include <QLocale>
#include <utility>

#include "base/qvExc.h"
#include "base/qvMls.h"

namespace RVALocalize {

namespace {
constexpr std::pair<int, int> kTexts[] = {
    {rvam_CF_RVF, STR_RVX_FmtRichView},
    {rvam_Error, STR_RVA_Error},
    {rvam_Transparent, STR_EB_Transparent},
    {rvam_Auto, STR_EB_Auto},
    {rvam_CannotNavigate, STR_RVA_CannotNavigate},
    {rvam_CF_RTF, STR_RVX_FmtRtf},
    {rvam_CF_URL, STR_RVX_FmtUrl},
};
// Both unit tables are indexed by TRVAUnits and must keep its order and have the same length, as
// one range check serves both.
constexpr int kUnitShort[] = {STR_RVX_UnitIn, STR_RVX_UnitCm, STR_RVX_UnitMm,
                              STR_RVX_UnitPc, STR_RVX_UnitPx, STR_RVX_UnitPt};
constexpr int kUnitLong[] = {STR_RVX_UnitInches, STR_RVX_UnitCentimeters, STR_RVX_UnitMillimeters,
                             STR_RVX_UnitPicas,  STR_RVX_UnitPixels,      STR_RVX_UnitPoints};
}  // namespace

int RVA_TextId(int AIndex) {
  for (const auto& [index, id] : kTexts)
    if (index == AIndex) return id;
  return 0;
}

QString RVA_GetS(int AIndex) {
  const int id = RVA_TextId(AIndex);
  return id == 0 ? QString() : qvMls::UIText(id);
}

QString RVA_GetSH(int AIndex) { return u' ' + RVA_GetS(AIndex) + u' '; }

int RVA_GetCharset() { return qvMls::MlsInst(true)->GetCharSet(); }

QString RVA_GetLanguageName() { return qvMls::MlsInst(true)->GetRvaLangName(); }

QString RVA_CommaFor(int ACharset, const QString& ALanguageName) {
  switch (ACharset) {
    case 1:  // the default character set: Armenian is told by its name
      return ALanguageName == QLatin1String("Armenian") ? QStringLiteral("\u055D") : QStringLiteral(",");
    case 134:  // simplified Chinese
    case 136:  // traditional Chinese
      return QStringLiteral("\uFF0C");
    case 178:  // Arabic
      return QStringLiteral("\u060C");
    default:
      return QStringLiteral(",");
  }
}

QString RVA_GetComma() {
  // One provider answers both questions, so the character set and the name belong together.
  const auto mls = qvMls::MlsInst(true);
  return RVA_CommaFor(mls->GetCharSet(), mls->GetRvaLangName());
}

QString RVA_GetUnitsName(int AUnits, bool AFullName) {
  // Higher bits are dropped: 0x81 gives 1, centimetres. A result of 6 or more has no name and
  // yields an empty text.
  const int u = AUnits & 0x7F;
  if (u < 0 || u >= static_cast<int>(std::size(kUnitShort))) return {};
  return qvMls::UIText(AFullName ? kUnitLong[u] : kUnitShort[u]);
}

QString RVA_GetSHUnits(int AIndex, int AUnits) {
  // An index without a text still gets the comma and the unit.
  return u' ' + RVA_GetS(AIndex) + RVA_GetComma() + u' ' + RVA_GetUnitsName(AUnits, false) + u' ';
}

QString RVADeleteAmp(const QString& AText) {
  for (qsizetype i = 0; i < AText.size(); ++i) {
    if (AText.at(i) != u'&') continue;
    const bool before = i > 0 && AText.at(i - 1) == u'&';
    const bool after = i + 1 < AText.size() && AText.at(i + 1) == u'&';
    // A doubled "&" stands for a literal one and stays: "A && B &C" becomes "A && B C". Only the
    // first single mark goes.
    if (before || after) continue;
    QString out = AText;
    out.remove(i, 1);
    return out;
  }
  return AText;
}

// QLocale() is the application's default locale, so the result follows QLocale::setDefault.
QString RVA_LowerCase(const QString& AText) { return QLocale().toLower(AText); }

QString RVA_UpperCase(const QString& AText) { return QLocale().toUpper(AText); }

}  // namespace RVALocalize
