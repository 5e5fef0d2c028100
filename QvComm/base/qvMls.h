// UI-text lookup. Every caption and message is a text with a numeric id (the
// STR_ ids generated from resources/uitexts/catalogue.tsv); UIText gives it in the
// selected language. The English texts are compiled in; translations come from a
// provider (the UI-text library) installed with SetMlsInst.
//
// Lookup order for UIText(id): when no provider is installed, or the selected
// language is English (1033) and English was not asked for explicitly, the
// built-in English text. Otherwise the provider is searched for the selected
// language (1033 first when AEngVer), then the other language of the pair
// (1033 or the selected one), then the system language when it is neither; a text
// none of them has is "#" and the id. A provider that cannot get its lock within
// its time-out gives the built-in English text rather than failing; without a
// provider, an id outside the catalogue is "#" and the id.
//
// Lookups may run on any thread. SetMlsInst runs on the main thread, once before
// worker threads start and once at the end.
#pragma once

#include "base/qvMlsDef.h"
#include "qvUITextIds.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

class TVariant;

/// One row of the built-in English table.
struct TBuiltinText {
  int Id;
  const char* Name;  // the STR_ symbol
  const char16_t* Text;
};

/// An integer code paired with a UI text (lists of captions searched by code).
struct TIidRes {
  int Id;
  int Rs;  // a TUITextId
  QString T() const;
};

/// A text code paired with a UI text.
struct TSidRes {
  QString Id;
  int Rs;  // a TUITextId
  QString T() const;
};

/// One language the program knows by LCID.
struct TLcidLocale {
  std::uint32_t Lcid;
  QLocale::Language Language;
  QLocale::Territory Territory;
  QLocale::Script Script;
  const char* EnLangName;
};

namespace qvMls {

/// The text of ATmid in the selected language (see the top of this header).
QString UIText(int ATmid, bool AEngVer = false);

/// The built-in English table, sorted by id (generated).
std::span<const TBuiltinText> BuiltinTexts();
/// The built-in English text of ATmid, or null when the catalogue has no such id.
const char16_t* BuiltinText(int ATmid);

/// The selected language (USR.CurTrans); 1033 until set.
std::uint32_t CurrLcid();
void SetCurrLcid(std::uint32_t ALcid);
/// The system's language at start (from QLocale::system(); 0 when it is not one
/// of the known languages). SetSystemLcid overrides it (start-up and tests).
std::uint32_t SystemLcid();
void SetSystemLcid(std::uint32_t ALcid);

/// Installs AProvider as the source of translations, replacing (and releasing)
/// the previous one; null removes it. A provider that reports a language makes it
/// the selected language. Main thread only ("Must be called in MAIN thread").
void SetMlsInst(std::shared_ptr<IMultiLangSupport> AProvider);
/// The installed provider; with AVerify and none installed, EVerifyException
/// "gMultiLang is nil".
std::shared_ptr<IMultiLangSupport> MlsInst(bool AVerify = false);

/// The languages the program knows (those of the common-resource database).
std::span<const TLcidLocale> LcidTable();
/// The LCID of ALocale: an exact match of language and territory (or script for
/// Chinese), else the table's entry for the language; 0 when the language is unknown.
std::uint32_t LocaleToLcid(const QLocale& ALocale);
/// The locale of a known LCID; the C locale for an unknown one.
QLocale LcidToLocale(std::uint32_t ALcid);

/// The text of the first item whose Id is AId; none raises the unhandled-branch
/// error "AId=%d".
QString Find(std::span<const TIidRes> AItems, int AId);
/// Calls AProc (index as an integer, Id as text, text) for each item in order,
/// from index 1 with ASkipFirst, up to the last but one with ASkipLast.
void Iter(std::span<const TSidRes> AItems,
          const std::function<void(const TVariant&, const TVariant&, const QString&)>& AProc,
          bool ASkipFirst = false, bool ASkipLast = false);
/// Id and text of each item in turn (twice the item count).
QStringList ToIdTextPairs(std::span<const TSidRes> AItems);

}  // namespace qvMls
