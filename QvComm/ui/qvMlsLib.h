// The UI-text library: the translated texts of every language, kept as a flex-record
// library ("QvMlsTextLib" in "AppData" below the program folder, one bag) whose
// records are the text records of qvMlsDef, keyed ALcid << 16 | text id. It is the
// provider that qvMls::SetMlsInst installs; the lookup module owns the fallback
// chain, the library only answers FindText.
//
// The build embeds a library made from the text catalogue (at least the English
// texts, 1033) as the resources "MlsTextLibIni" and "MlsTextLibBag", packed in the
// program's LZMA stream form. InitMlsLib writes them out when the library is missing
// or carries another MlsLibVer than the program expects, opens the library and
// installs it. Translations of other languages are added with AddText.
//
// Threads: lookups (FindText) may come from any thread and hold the library's
// monitor for one search, giving up after 500 ms (Busy, so the caller falls back to
// the built-in English text). Creating, preparing, adding texts, saving and closing
// happen on the main thread; AddText and closing take the monitor too.
#pragma once

#include "base/qvMlsDef.h"
#include "stores/qvFlexRec.h"
#include "system/qvThread.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class TSqlDatabase;

/// The one bag of the UI-text library (default locator: key and position).
class TMlsTextBag : public TFlexRecBag {
 public:
  using TFlexRecBag::TFlexRecBag;
  QString ClassName() const override { return QStringLiteral("TMlsTextBag"); }
};

class TMlsTextLibrary : public TFlexRecLibrary, public IMultiLangSupport, public TqvLockable {
 public:
  /// Section of the library ini that holds MlsLibVer, FD_CREATION and FD_UPDATION.
  static constexpr const char* kIniSection = "QvMlsTextLib";
  static constexpr const char* kDefBaseName = "QvMlsTextLib";
  static constexpr const char* kDefFolder = "AppData";
  static constexpr std::int32_t kSchemaVer = 20220202;
  /// Monitor time-out of a lookup, and its log text.
  static constexpr int kLockTimeoutMS = 500;

  /// Main thread only ("Must be called in MAIN thread"). Names the library (empty:
  /// the defaults; a relative folder lies below the program folder), one bag, record
  /// sizes 16..4096; does not open it. The selected language, its character set and
  /// its name are read from the common-resource database of the service locator
  /// (ReadLangSettings); without one, EVerifyException "FComResDB is nil!".
  explicit TMlsTextLibrary(const QString& ALibBaseName = {}, const QString& ALibFolder = {},
                           bool AutoCreate = true);
  /// The build step that makes the embedded library has no common-resource database:
  /// the same, with no language read (0, 0 and empty).
  struct TBuildOnly {};
  TMlsTextLibrary(TBuildOnly, const QString& ALibBaseName = {}, const QString& ALibFolder = {},
                  bool AutoCreate = true);
  ~TMlsTextLibrary() override;

  /// Reads USR.CurTrans from TB_SYSCONF and its character set and rich-text language
  /// name from TB_TRANSLATION (0, 0 and empty for what is missing).
  void ReadLangSettings(TSqlDatabase& AComResDB);
  void SetLangSettings(std::uint32_t ALcid, std::int16_t ACharSet, const QString& ARvaLangName);

  /// MlsLibVer of section "QvMlsTextLib" in the library ini; 0 when the library is
  /// not open or the key is absent. Writing needs an open library (saved with it).
  std::int32_t MlsLibVer() const;
  void SetMlsLibVer(std::int32_t AValue);

  /// Adds the text of ATmid in ALcid, replacing one that is there. A text of more
  /// than 2041 code units raises EVerifyException and changes nothing. The library
  /// must be open. Saved by SaveXLib or when the library closes.
  void AddText(std::uint32_t ALcid, int ATmid, const QString& AText);
  /// The record under AKey (CombTextId), or nothing. Caller holds the monitor or is
  /// the only user.
  std::optional<qvMlsDef::TMlsTextRec> GetTextData(std::int32_t AKey);

  // IMultiLangSupport.
  TMlsFindResult FindText(std::span<const std::uint32_t> ALcids, int ATmid, QString& AText) override;
  std::uint32_t GetLCID() const override { return FCurrLcid; }
  std::int16_t GetCharSet() const override { return FCurCharSet; }
  QString GetRvaLangName() const override { return FRvaLangName; }

  // Flex-record library.
  std::unique_ptr<TFlexRecBag> NewFlexRecBag(std::int32_t ABagId) override;
  std::int32_t FlexRec_SchemaVer() const override { return kSchemaVer; }
  std::int32_t FlexRec_Id(const void* ARec) const override;
  /// InstSize(TextLen); 0 (refused by the library's checks) for a length out of range.
  std::int32_t FlexRec_Size(const std::uint8_t* ARec) const override;
  QString FlexRecToString(TFlexRecBag* ABag, const std::uint8_t* ARec) const override;
  /// The base ini, then FD_CREATION (first save) or FD_UPDATION, local time.
  void SaveXIni(TMemIniFileEx& ANewXIni) override;
  /// Closes under the monitor, so that no lookup reads a bag being freed.
  void CloseXLib() override;
  QString ClassName() const override { return QStringLiteral("TMlsTextLibrary"); }

 private:
  std::uint32_t FCurrLcid = 0;
  std::int16_t FCurCharSet = 0;
  QString FRvaLangName;
};

namespace qvMlsLib {

/// Names of the embedded copies of the library's ini and bag 0.
inline constexpr const char* kResIni = "MlsTextLibIni";
inline constexpr const char* kResBag = "MlsTextLibBag";

/// Creates the library with the defaults and opens it; when its MlsLibVer differs
/// from AExpectedVer (gAppInfo().MatchingMlsLib when 0), closes it, writes the
/// embedded ini and bag over its files and opens it again. Main thread only.
std::shared_ptr<TMlsTextLibrary> PrepMlsLib(std::int32_t AExpectedVer = 0);
/// PrepMlsLib, then installs the library as the program's UI-text provider.
void InitMlsLib();

}  // namespace qvMlsLib
