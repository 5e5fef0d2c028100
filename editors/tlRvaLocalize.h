// The texts of the rich-text actions in the UI language: the actions' message indices
// mapped to UI texts (so a translation of the program translates them too), the list
// comma of the language, the names of the measuring units and the removal of an
// accelerator mark.
// Any thread for the lookups; the provider's answers as qvMls gives them.
#pragma once

#include <QString>

namespace RVALocalize {

/// Message indices of the rich-text actions that have a text of the program.
enum : int {
  rvam_CF_RVF = 338,          // "RichView Format"
  rvam_Error = 339,           // "Error"
  rvam_Transparent = 404,     // "Tr&ansparent"
  rvam_Auto = 405,            // "&Auto"
  rvam_CannotNavigate = 473,  // Cannot navigate to "%s"
  rvam_CF_RTF = 693,          // "Rich text format"
  rvam_CF_URL = 700,          // "URL"
};
/// Measuring units of the rich-text dialogs (the low 7 bits of a units value).
enum TRVAUnits : int { rvuInches = 0, rvuCentimeters, rvuMillimeters, rvuPicas, rvuPixels, rvuPoints };

/// The UI-text id of a message index; 0 when the index has none.
int RVA_TextId(int AIndex);
/// The text of a message index in the UI language (empty for an index without a text).
QString RVA_GetS(int AIndex);
inline QString RVA_GetSW(int AIndex) { return RVA_GetS(AIndex); }
inline QString RVA_GetSAsIs(int AIndex) { return RVA_GetS(AIndex); }
/// A blank, the text, a blank.
QString RVA_GetSH(int AIndex);
inline QString RVA_GetSHW(int AIndex) { return RVA_GetSH(AIndex); }
inline QString RVA_GetSHAsIs(int AIndex) { return RVA_GetSH(AIndex); }

/// The character set and the action-text language name of the UI language (the
/// translation provider's; "gMultiLang is nil" without one).
int RVA_GetCharset();
QString RVA_GetLanguageName();
/// The list comma for a character set and language name: "，" for 134 and 136 (Chinese),
/// "،" for 178 (Arabic), "՝" for Armenian (character set 1), else ",".
QString RVA_CommaFor(int ACharset, const QString& ALanguageName);
/// The list comma of the UI language.
QString RVA_GetComma();
inline QString RVA_GetCommaW() { return RVA_GetComma(); }
inline QString RVA_GetCommaAsIs() { return RVA_GetComma(); }
/// The name of a measuring unit (only the low 7 bits of AUnits count): the long name
/// with AFullName, else the short one.
QString RVA_GetUnitsName(int AUnits, bool AFullName);
inline QString RVA_GetUnitsNameAsIs(int AUnits, bool AFullName) {
  return RVA_GetUnitsName(AUnits, AFullName);
}
/// A blank, the message's text, the comma, a blank, the unit's short name, a blank.
QString RVA_GetSHUnits(int AIndex, int AUnits);
inline QString RVA_GetSHUnitsAsIs(int AIndex, int AUnits) { return RVA_GetSHUnits(AIndex, AUnits); }
/// No help file.
inline QString RVA_GetHelpFile() { return {}; }
/// AText in lower case and in upper case, by the rules of the UI language; a
/// character may become more than one ("\u00DF" in upper case is "SS").
QString RVA_LowerCase(const QString& AText);
QString RVA_UpperCase(const QString& AText);
/// The text's length (in UTF-16 code units, as positions in a document count).
inline int RVA_StrHigh(const QString& AText) { return static_cast<int>(AText.size()); }
/// The text without its first single "&" (one neither preceded nor followed by another
/// "&"); unchanged when there is none.
QString RVADeleteAmp(const QString& AText);

}  // namespace RVALocalize
