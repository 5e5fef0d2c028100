/*
 * Resolves numeric text ids to captions and maps locales to the LCIDs used as language keys.
 * UIText reads the selected LCID, copies the provider pointer under the lock and searches through
 * that copy, with the compiled-in table behind it. The pointer, the selected LCID and the cached
 * system LCID are process-wide state; the two LCIDs are atomics, so reading them takes no lock.
 * Find, Iter and ToIdTextPairs walk caption lists and reach UIText through T().
 */
#include "base/qvMls.h"

#include "base/qvExc.h"
#include "base/qvVariant.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

namespace {

using qvMlsDef::kEnglishLcid;

std::mutex gProviderLock;  // guards gMultiLang itself, not the provider's lookups
std::shared_ptr<IMultiLangSupport> gMultiLang;
std::atomic<std::uint32_t> gCurrLcid{kEnglishLcid};
// The cache is 64 bits wide so that -1 lies outside every 32-bit LCID; 0 stays a real cached
// answer for a system language that is not in the table.
constexpr std::int64_t kSystemLcidUnknown = -1;
std::atomic<std::int64_t> gSystemLcid{kSystemLcidUnknown};

// Returning a copy of the shared pointer keeps the provider alive for a whole lookup, even when
// SetMlsInst swaps it meanwhile, and leaves the lock free during the search.
std::shared_ptr<IMultiLangSupport> installed() {
  std::lock_guard<std::mutex> lock(gProviderLock);
  return gMultiLang;
}

QString builtinOrId(int ATmid) {
  if (const char16_t* text = qvMls::BuiltinText(ATmid)) return QString::fromUtf16(text);
  return QLatin1Char('#') + QString::number(ATmid);
}

// The twelve languages of the common-resource database. Dutch is Belgian (2067),
// Portuguese is European (2070) and Spanish is the modern sort (3082), as there.
constexpr TLcidLocale kLcids[] = {
    {1025, QLocale::Arabic, QLocale::SaudiArabia, QLocale::AnyScript, "Arabic"},
    {1028, QLocale::Chinese, QLocale::Taiwan, QLocale::TraditionalChineseScript,
     "Chinese (Traditional)"},
    {1031, QLocale::German, QLocale::Germany, QLocale::AnyScript, "German"},
    {1033, QLocale::English, QLocale::UnitedStates, QLocale::AnyScript, "English"},
    {1036, QLocale::French, QLocale::France, QLocale::AnyScript, "French"},
    {1041, QLocale::Japanese, QLocale::Japan, QLocale::AnyScript, "Japanese"},
    {1049, QLocale::Russian, QLocale::Russia, QLocale::AnyScript, "Russian"},
    {1055, QLocale::Turkish, QLocale::Turkey, QLocale::AnyScript, "Turkish"},
    {2052, QLocale::Chinese, QLocale::China, QLocale::SimplifiedChineseScript,
     "Chinese (Simplified)"},
    {2067, QLocale::Dutch, QLocale::Belgium, QLocale::AnyScript, "Dutch"},
    {2070, QLocale::Portuguese, QLocale::Portugal, QLocale::AnyScript, "Portuguese"},
    {3082, QLocale::Spanish, QLocale::Spain, QLocale::AnyScript, "Spanish"},
};

}  // namespace

// The text is looked up on each call and not stored, so a list built once follows a later change
// of language.
QString TIidRes::T() const { return qvMls::UIText(Rs); }
QString TSidRes::T() const { return qvMls::UIText(Rs); }

namespace qvMls {

QString UIText(int ATmid, bool AEngVer) {
  const std::uint32_t cur = CurrLcid();
  if (!AEngVer && cur == kEnglishLcid) return builtinOrId(ATmid);
  const std::shared_ptr<IMultiLangSupport> provider = installed();
  if (!provider) return builtinOrId(ATmid);

  // Three slots are enough: add runs three times and drops 0 and repeats. With 1031 selected on a
  // 1036 system the chain is 1031, 1033, 1036; with AEngVer it is 1033, 1031, 1036.
  std::array<std::uint32_t, 3> chain{};
  std::size_t n = 0;
  const auto add = [&](std::uint32_t ALcid) {
    if (ALcid != 0 && std::find(chain.begin(), chain.begin() + n, ALcid) == chain.begin() + n)
      chain[n++] = ALcid;
  };
  const std::uint32_t first = AEngVer ? kEnglishLcid : cur;
  add(first);
  add(first == kEnglishLcid ? cur : kEnglishLcid);
  add(SystemLcid());  // 1033 is already in the chain, so only a third language adds

  QString text;
  switch (provider->FindText(std::span(chain.data(), n), ATmid, text)) {
    case TMlsFindResult::Found:
      return text;
    case TMlsFindResult::Missing:
      // The installed library lacks the text in every language asked: "#" and the id
      // show the gap, rather than an English text in a translated window.
      return QLatin1Char('#') + QString::number(ATmid);
    case TMlsFindResult::Busy:
      break;
  }
  // The provider was busy past its time-out: a caller loading a caption must not
  // fail for that, so it gets the English text.
  return builtinOrId(ATmid);
}

const char16_t* BuiltinText(int ATmid) {
  const auto texts = BuiltinTexts();
  // The binary search needs the table sorted by id. It stops at the first id not below ATmid,
  // which may be a larger one or the end, so both cases are checked before the text is used.
  const auto it = std::lower_bound(texts.begin(), texts.end(), ATmid,
                                   [](const TBuiltinText& e, int id) { return e.Id < id; });
  return it != texts.end() && it->Id == ATmid ? it->Text : nullptr;
}

std::uint32_t CurrLcid() { return gCurrLcid.load(); }
void SetCurrLcid(std::uint32_t ALcid) { gCurrLcid.store(ALcid); }

std::uint32_t SystemLcid() {
  std::int64_t v = gSystemLcid.load();
  if (v == kSystemLcidUnknown) {
    v = LocaleToLcid(QLocale::system());
    std::int64_t expected = kSystemLcidUnknown;
    // If another thread or SetSystemLcid stored a value since the load, the exchange fails and
    // puts that value in expected; it wins, so a late detection does not undo an override.
    if (!gSystemLcid.compare_exchange_strong(expected, v)) v = expected;
  }
  return static_cast<std::uint32_t>(v);
}
void SetSystemLcid(std::uint32_t ALcid) { gSystemLcid.store(ALcid); }

void SetMlsInst(std::shared_ptr<IMultiLangSupport> AProvider) {
  const QCoreApplication* app = QCoreApplication::instance();
  qvExc::Verify(!app || QThread::currentThread() == app->thread(),
                QStringLiteral("Must be called in MAIN thread"));
  std::shared_ptr<IMultiLangSupport> previous;
  {
    std::lock_guard<std::mutex> lock(gProviderLock);
    previous = std::exchange(gMultiLang, AProvider);
  }
  previous.reset();  // released outside the lock; lookups in flight keep their copy
  // A null provider, or one reporting 0, leaves the selected LCID as it was; after a removal
  // CurrLcid still returns the old language although UIText gives built-in texts.
  if (AProvider && AProvider->GetLCID() != 0) SetCurrLcid(AProvider->GetLCID());
}

std::shared_ptr<IMultiLangSupport> MlsInst(bool AVerify) {
  std::shared_ptr<IMultiLangSupport> p = installed();
  if (AVerify) qvExc::Verify(p != nullptr, QStringLiteral("gMultiLang is nil"));
  return p;
}

std::span<const TLcidLocale> LcidTable() { return kLcids; }

std::uint32_t LocaleToLcid(const QLocale& ALocale) {
  const QLocale::Language lang = ALocale.language();
  const TLcidLocale* byLanguage = nullptr;
  for (const TLcidLocale& e : kLcids) {
    if (e.Language != lang) continue;
    if (lang == QLocale::Chinese) {
      // Chinese is told apart by script: Traditional in Taiwan, Hong Kong and Macau.
      if (ALocale.script() == e.Script) return e.Lcid;
      continue;
    }
    if (e.Territory == ALocale.territory()) return e.Lcid;
    // The language's row is kept in case no territory fits: German in Austria gets 1031, Dutch in
    // the Netherlands 2067.
    if (!byLanguage) byLanguage = &e;
  }
  if (lang == QLocale::Chinese) return 2052;  // a Chinese locale without a known script
  return byLanguage ? byLanguage->Lcid : 0;
}

QLocale LcidToLocale(std::uint32_t ALcid) {
  for (const TLcidLocale& e : kLcids)
    if (e.Lcid == ALcid) return QLocale(e.Language, e.Script, e.Territory);
  return QLocale::c();
}

QString Find(std::span<const TIidRes> AItems, int AId) {
  for (const TIidRes& item : AItems)
    if (item.Id == AId) return item.T();
  qvExc::RaiseUnhandled(QStringLiteral("AId=%d"), {AId});
}

void Iter(std::span<const TSidRes> AItems,
          const std::function<void(const TVariant&, const TVariant&, const QString&)>& AProc,
          bool ASkipFirst, bool ASkipLast) {
  const qsizetype first = ASkipFirst ? 1 : 0;
  // The bound is inclusive and signed, so an empty list gives -1 or -2 and the loop does not
  // start. Five items with both flags give indexes 1 to 3, counted in the full list.
  const qsizetype last = static_cast<qsizetype>(AItems.size()) - (ASkipLast ? 2 : 1);
  for (qsizetype i = first; i <= last; ++i) {
    const TSidRes& item = AItems[static_cast<std::size_t>(i)];
    AProc(TVariant(static_cast<int>(i)), TVariant(item.Id), item.T());
  }
}

QStringList ToIdTextPairs(std::span<const TSidRes> AItems) {
  QStringList pairs;
  pairs.reserve(static_cast<qsizetype>(AItems.size()) * 2);
  for (const TSidRes& item : AItems) pairs << item.Id << item.T();
  return pairs;
}

}  // namespace qvMls
