/*
 * Keeps UI texts in a flex-record library and answers lookups by language and text id. At start,
 * PrepMlsLib opens the library, compares its stored version with the expected one and, on a
 * mismatch or a failed check, replaces the files from the embedded resources before InitMlsLib
 * installs it. A lookup goes from FindText through GetTextData, which builds a search key, lets
 * the base class find the record and decodes it. FindText, AddText and CloseXLib share the
 * object's monitor, so a search does not overlap an insertion or a close. The selected language is
 * held separately and does not steer FindText, whose caller passes the languages to try.
 */
#include "ui/qvMlsLib.h"

#include "base/qvExc.h"
#include "base/qvIniFiles.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/tlAppInfo.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLite3Req.h"
#include "stores/qvStreams.h"

#include <QDateTime>
#include <QLocale>

#include <cstring>

namespace {

// Copies the bytes instead of casting the pointer, so a record may start at an unaligned address.
// The value is taken in the machine's own byte order.
std::int32_t rd32(const void* P) {
  std::int32_t v;
  std::memcpy(&v, P, 4);
  return v;
}

QString iniSection() { return QString::fromLatin1(TMlsTextLibrary::kIniSection); }

// The selected language's row; the doubled blanks are as the statement has always been.
const char kLangSql[] =
    "select t.FN_CHARSET,ifnull(t.FC_RVALANGNAME,t.FC_ENLANGNAME) from TB_SYSCONF  c  inner join "
    "TB_TRANSLATION t  on c.FC_VALUE=t.FN_LCID  where c.FC_NAME='USR.CurTrans' ";

}  // namespace

// Once the delegated constructor has finished, the object counts as built, so an exception while
// reading the language still runs the destructor.
TMlsTextLibrary::TMlsTextLibrary(const QString& ALibBaseName, const QString& ALibFolder, bool AutoCreate)
    : TMlsTextLibrary(TBuildOnly{}, ALibBaseName, ALibFolder, AutoCreate) {
  // The selected language comes from the common-resource database, which is open
  // before the library is made ("FComResDB is nil!" otherwise).
  ReadLangSettings(*gsvc.ComResDB(true));
}

TMlsTextLibrary::TMlsTextLibrary(TBuildOnly, const QString& ALibBaseName, const QString& ALibFolder,
                                 bool AutoCreate) {
  qvExc::Verify(qvThread::IsMainThread(), QStringLiteral("Must be called in MAIN thread"));
  FMinRecSize = qvMlsDef::kMinInstSize;
  FMaxRecSize = qvMlsDef::kMaxInstSize;
  SetInitBagCnt(1);
  SetXLibNaming(ALibBaseName.isEmpty() ? QString::fromLatin1(kDefBaseName) : ALibBaseName,
                ALibFolder.isEmpty() ? QString::fromLatin1(kDefFolder) : ALibFolder, AutoCreate);
}

TMlsTextLibrary::~TMlsTextLibrary() {
  try {
    CloseXLib();
  } catch (...) {
    // An exception leaving a destructor would end the program, so a failed close is only logged.
    logger().Exc(std::current_exception());
  }
}

void TMlsTextLibrary::ReadLangSettings(TSqlDatabase& AComResDB) {
  std::uint32_t lcid = 0;
  std::int16_t charSet = 0;
  QString name;
  {
    auto req = AComResDB.Prepare(
        QStringLiteral("select FC_VALUE from TB_SYSCONF where FC_NAME='USR.CurTrans'"));
    if (req->Step2(true)) lcid = static_cast<std::uint32_t>(req->FVI(0));
  }
  {
    // The inner join gives no row when the selected language is absent from TB_TRANSLATION. The
    // language id read above is then kept, with character set 0 and an empty name.
    auto req = AComResDB.Prepare(QString::fromLatin1(kLangSql));
    if (req->Step2(true)) {
      charSet = static_cast<std::int16_t>(req->FVI(0));
      name = req->FVS(1);
    }
  }
  SetLangSettings(lcid, charSet, name);
}

void TMlsTextLibrary::SetLangSettings(std::uint32_t ALcid, std::int16_t ACharSet, const QString& ARvaLangName) {
  FCurrLcid = ALcid;
  FCurCharSet = ACharSet;
  FRvaLangName = ARvaLangName;
}

std::int32_t TMlsTextLibrary::MlsLibVer() const {
  return IsOpen() ? LibIni()->ReadInteger(iniSection(), QStringLiteral("MlsLibVer"), 0) : 0;
}

void TMlsTextLibrary::SetMlsLibVer(std::int32_t AValue) {
  if (IsOpen()) LibIni()->WriteInteger(iniSection(), QStringLiteral("MlsLibVer"), AValue);
}

void TMlsTextLibrary::AddText(std::uint32_t ALcid, int ATmid, const QString& AText) {
  // Encoded first: a text that does not fit is refused before the library changes.
  const QByteArray rec = qvMlsDef::EncodeTextRec(qvMlsDef::CombTextId(ALcid, ATmid), AText);
  qvExc::Verify(IsOpen(), QStringLiteral(" Flex Lib Is Closed!"));
  qvThread::EnterEx(*this, kLockTimeoutMS, QStringLiteral("Enter TMlsTextLibrary instance"));
  try {
    AddFlexRec(rec.constData(), static_cast<std::int32_t>(rec.size()));
  } catch (...) {
    // Released here and on the normal path below; a monitor left held would make lookups from
    // other threads time out as Busy.
    qvThread::ExitEx(*this);
    throw;
  }
  qvThread::ExitEx(*this);
}

std::optional<qvMlsDef::TMlsTextRec> TMlsTextLibrary::GetTextData(std::int32_t AKey) {
  if (!IsOpen()) return std::nullopt;
  char partial[qvMlsDef::kHeaderSize] = {};
  // The key sits at offset 4, where FlexRec_Id reads it; the rest of the header stays zero because
  // the search needs only the key.
  std::memcpy(partial + 4, &AKey, 4);
  const std::uint8_t* rec = FindRecByXRec(partial);
  if (!rec) return std::nullopt;
  // The bag's checks guarantee FlexRec_Size bytes behind a record it hands out.
  return qvMlsDef::DecodeTextRec(
      std::span(reinterpret_cast<const char*>(rec), static_cast<std::size_t>(FlexRec_Size(rec))));
}

TMlsFindResult TMlsTextLibrary::FindText(std::span<const std::uint32_t> ALcids, int ATmid, QString& AText) {
  // Taken before the try block, so a time-out returns without releasing a monitor that was not
  // entered.
  if (!Monitor().TryEnter(kLockTimeoutMS)) {
    logger().Warning(QStringLiteral("Enter TMlsTextLibrary instance"));
    return TMlsFindResult::Busy;
  }
  TMlsFindResult result = TMlsFindResult::Missing;
  try {
    // The order of ALcids is the priority: the first language that has the text wins. For language
    // 1033 and text 5 the key is 1033 * 65536 + 5 = 67698693. AText is left untouched when nothing
    // matches.
    for (const std::uint32_t lcid : ALcids) {
      if (auto rec = GetTextData(qvMlsDef::CombTextId(lcid, ATmid))) {
        AText = rec->Text;
        result = TMlsFindResult::Found;
        break;
      }
    }
  } catch (...) {
    Monitor().Exit();
    throw;
  }
  Monitor().Exit();
  return result;
}

std::unique_ptr<TFlexRecBag> TMlsTextLibrary::NewFlexRecBag(std::int32_t ABagId) {
  return std::make_unique<TMlsTextBag>(this, ABagId);
}

std::int32_t TMlsTextLibrary::FlexRec_Id(const void* ARec) const {
  return rd32(static_cast<const std::uint8_t*>(ARec) + 4);
}

std::int32_t TMlsTextLibrary::FlexRec_Size(const std::uint8_t* ARec) const {
  // The length at offset 8 comes from the file, so it is range-checked before a size is computed
  // from it.
  const std::int32_t len = rd32(ARec + 8);
  return qvMlsDef::TextFitsRec(len) ? qvMlsDef::InstSize(len) : 0;
}

QString TMlsTextLibrary::FlexRecToString(TFlexRecBag*, const std::uint8_t* ARec) const {
  const auto rec = qvMlsDef::DecodeTextRec(
      std::span(reinterpret_cast<const char*>(ARec), static_cast<std::size_t>(FlexRec_Size(ARec))));
  return rec ? rec->ToString() : QStringLiteral("<invalid text record>");
}

void TMlsTextLibrary::SaveXIni(TMemIniFileEx& ANewXIni) {
  TFlexRecLibrary::SaveXIni(ANewXIni);
  const QString now = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  // Checked after the base class has filled the ini: an existing creation stamp is preserved and
  // only the update stamp is rewritten.
  const QString key = ANewXIni.ValueExists(iniSection(), QStringLiteral("FD_CREATION"))
                          ? QStringLiteral("FD_UPDATION")
                          : QStringLiteral("FD_CREATION");
  ANewXIni.WriteString(iniSection(), key, now);
}

void TMlsTextLibrary::CloseXLib() {
  // Makes a repeated close harmless, as when the destructor follows an explicit CloseXLib.
  if (!IsOpen()) return;
  qvThread::HoldAndExec(*this, [this] { TFlexRecLibrary::CloseXLib(); });
}

namespace qvMlsLib {

std::shared_ptr<TMlsTextLibrary> PrepMlsLib(std::int32_t AExpectedVer) {
  qvExc::Verify(qvThread::IsMainThread(), QStringLiteral("Must be called in MAIN thread"));
  const std::int32_t expected = AExpectedVer != 0 ? AExpectedVer : gAppInfo().MatchingMlsLib;
  auto lib = std::make_shared<TMlsTextLibrary>();
  try {
    lib->OpenXLib();
    // A library without a version key reads as 0, so it is replaced unless 0 is expected.
    if (lib->MlsLibVer() == expected) return lib;
    logger().Info(QStringLiteral("The UI-text library has version %d, %d expected: written anew"),
                  {lib->MlsLibVer(), expected});
    // Closed without saving: the old files are replaced as a whole.
    lib->SetAutoSave(false);
    lib->CloseXLib();
    // Switched back on because this same object is reopened below and must save later additions.
    lib->SetAutoSave(true);
  } catch (const Exception&) {
    // Files that fail the library's checks would stop every start of the program,
    // while the embedded copy is at hand: they are replaced like an old version.
    logger().Exc(std::current_exception());
    lib->SetAutoSave(false);
    lib->CloseXLib();
    lib->SetAutoSave(true);
  }
  // A library that once grew to more bags keeps no stale bag beside the fresh copy.
  TFlexRecLibrary::DelXLib(lib->LibBaseName(), lib->LibFolder());
  // Both files must be in place before the second OpenXLib. That call is outside the try block, so
  // a failure there reaches the caller instead of starting another replacement.
  qvStreams::QvzResToFile(QString::fromLatin1(kResIni), lib->IniFileName());
  qvStreams::QvzResToFile(QString::fromLatin1(kResBag), lib->BagFileName(0));
  lib->OpenXLib();
  return lib;
}

// The provider is installed only after preparation succeeds; if PrepMlsLib throws, SetMlsInst is
// not reached.
void InitMlsLib() { qvMls::SetMlsInst(PrepMlsLib()); }

}  // namespace qvMlsLib
