/*
 * Opens the notebase, keeps the list of docbases open beside it, and looks after comments on
 * files, registered kenbases and the application ini. An open request first checks the password on
 * a look-only connection, then connects for writing and does the set-up and upkeep in one
 * transaction; a failure at any step is answered to the form and disconnects. PrepDocbase is the
 * way to a kenbase by GUID: it returns an open module or opens the registered file and adds it to
 * FDocBases, while FDetached holds those whose file is being replaced. Comments on files hang on
 * rows of TB_CMNTPATH, tied to the disk by a pair of volume base and inode, so SyncFibList must
 * run before MaintCmntPath.
 */
#include "tlNotebaseBM.h"

#include "base/qvAppDir.h"
#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvIniFiles.h"
#include "base/qvMls.h"
#include "base/qvResGuard.h"
#include "base/qvSysUtils.h"
#include "base/tlAppInfo.h"
#include "bus/qvGSvc.h"
#include "db/qvDataCloner.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "tlComResDB.h"
#include "stores/qvCrypto.h"
#include "system/qvCommUtils.h"
#include "system/qvThread.h"
#include "system/qvVolume.h"
#include "tlDBMaintBM.h"
#include "tlDBPacker.h"
#include "tlDocbaseTemplate.h"
#include "tlFileHelper.h"
#include "tlKenbaseBM.h"
#include "tlKenNode.h"
#include "tlSqlRepo.h"
#include "tlUniRowId.h"
#include "tlUpGraderBM.h"
#include "tlUtilBM.h"
#include "system/qvDesktopSvc.h"
#include "ui/qvEhLib.h"
#include "ui/qvMlsLib.h"
#include "ui/qvTreeModel.h"
#include "values/qvDynVars.h"
#include "values/qvList.h"
#include "values/qvStrings.h"
#include "values/qvUniStr.h"
#include "values/qvXData.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// The instance that InitNoteBM creates and deletes. It is set only once the constructor has
// returned, whereas NotebaseBM() is already set inside the constructor.
TNotebaseBM* gNotebaseBM = nullptr;

namespace {

const QString kNoteBaseSec = QStringLiteral("NoteBase");

// The scrambler's default key (a Null key).
QString Scramble(const QString& AValue) {
  // Empty text is passed through unchanged, here and in Unscramble, so an entry without a value
  // still reads as empty.
  return AValue.isEmpty() ? AValue : qvCrypto::EncryptUtf8String(AValue, TVariant::Null());
}
QString Unscramble(const QString& AValue) {
  return AValue.isEmpty() ? AValue : qvCrypto::DecryptUtf8String(AValue, TVariant::Null());
}

// The loaded file when no ini object is given.
const TMemIniFileEx& IniOrFile(const TMemIniFileEx* AIniFile, std::unique_ptr<TMemIniFileEx>& AHolder) {
  // Without an ini object the returned reference points into AHolder, so the caller must keep the
  // holder alive as long as it uses the reference.
  if (AIniFile != nullptr) return *AIniFile;
  AHolder = TNotebaseBM::AppIniFile();
  return *AHolder;
}

const QString kTargetName = QStringLiteral("NotebaseBM");
const QString kPwdScheme = QStringLiteral("pbkdf2-sha256");
// The salt length applies to new hashes only: CheckPassword takes the salt at whatever length the
// stored text holds, as long as it is not empty.
constexpr int kSaltSize = 16;
// This is the digest size of SHA-256, so PBKDF2 derives exactly one block. CheckPassword refuses a
// stored hash of another length.
constexpr int kHashSize = 32;
// A stored count above this is taken for damage, not honoured: opening would hang.
constexpr std::int64_t kMaxPwdIterations = 100'000'000;

// The logon name of the user running the program.
QString LogonName() {
  // The effective user counts, not the one who logged on; the environment is asked only when the
  // user has no entry in the password database.
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr)
    return QString::fromLocal8Bit(pw->pw_name);
  return qEnvironmentVariable("USER");
}

// The time the program was built, as the executable's modification time says.
QString BuildTimeText() {
  const QFileInfo exe(QCoreApplication::applicationFilePath());
  return exe.exists() ? exe.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

// The password goes in as UTF-8 bytes. HashPassword and CheckPassword both depend on this function
// giving the same bytes for the same input, so a change of encoding, digest or length would make
// every stored hash fail to match.
QByteArray Pbkdf2(const QString& APassword, const QByteArray& ASalt, int AIterations) {
  const QByteArray pwd = APassword.toUtf8();
  QByteArray out(kHashSize, '\0');
  const int ok = PKCS5_PBKDF2_HMAC(pwd.constData(), static_cast<int>(pwd.size()),
                                   reinterpret_cast<const unsigned char*>(ASalt.constData()),
                                   static_cast<int>(ASalt.size()), AIterations, EVP_sha256(), kHashSize,
                                   reinterpret_cast<unsigned char*>(out.data()));
  qvExc::Verify(ok == 1, QStringLiteral("PBKDF2 failed"));
  return out;
}

// What a notebase holds of its login: its own summary row and the hash row.
struct TLoginRows {
  bool HasSummary = false;
  bool HasHash = false;
  QString Hash;
};

// Reports the two rows separately instead of judging them, because the callers need all the
// combinations: both mean an existing notebase, neither a possible new one, and one alone damage.
// It is used on the look-only connection and again on the writing one.
TLoginRows ReadLoginRows(TSqlDatabase& ADb) {
  TLoginRows rows;
  rows.HasSummary = ADb.Exists(QStringLiteral("select 1 from TB_DBSMRY where FN_DBSID=1")) != 0;
  rows.HasHash = ADb.Exists(QStringLiteral("select 1 from TB_SYSCONF where FC_NAME=?"), {},
                            {QString::fromLatin1(TNotebaseBM::PwdHashName)}) != 0;
  if (rows.HasHash) rows.Hash = ADb.GetConfigValue(QString::fromLatin1(TNotebaseBM::PwdHashName));
  return rows;
}

// A notebase with only one of the two was damaged (or tampered with): neither a new one
// nor one whose password can be checked.
[[noreturn]] void RaiseDamaged(const QString& AFile) {
  throw EVerifyException(Format(qvMls::UIText(STR_NotebaseDamaged), {AFile}));
}

// Whether the node table holds nothing but rows of the template: only such a file is a
// new notebase. One that lost its summary and login rows but holds nodes of its own is
// damaged, and setting it up anew would give it another identity and overwrite titles.
bool HoldsOnlyTemplateNodes(TSqlDatabase& ADb) {
  // A row counts as the template's when its id, parent and attributes, joined with slashes, form a
  // known key. Titles are not compared, so a renamed template node still passes while a moved one
  // does not. An empty table passes too.
  const QSet<QString>& keys = tlDocbaseTemplate::TemplateNodeKeys();
  auto rows = ADb.Prepare(QStringLiteral("select FN_NODEID, FN_PNODEID, FN_ATTRIBX from TB_KENNODE"));
  while (rows->Step2(true))
    if (!keys.contains(QStringLiteral("%1/%2/%3").arg(rows->FVI(0)).arg(rows->FVI(1)).arg(rows->FVI(2))))
      return false;
  return true;
}

[[noreturn]] void RaiseNotANotebase(const QString& AFile) {
  throw EVerifyException(Format(qvMls::UIText(STR_FileFormatUnknown), {AFile}));
}


}  // namespace

// ---- The system icons.

int TSysImageList::IconIndexOf(const QString& AFileName, bool AIsFolder) {
  // MatchExtension judges by the name alone, so this works for a file that does not exist and
  // reads nothing from the disk.
  const QMimeType mime = AIsFolder ? FMimeDb.mimeTypeForName(QStringLiteral("inode/directory"))
                                   : FMimeDb.mimeTypeForFile(AFileName, QMimeDatabase::MatchExtension);
  // Pictures are shared per MIME type: two text files get the same index, and a folder uses a
  // fixed key whatever its name.
  const QString key = AIsFolder ? QStringLiteral("inode/directory") : mime.name();
  if (const auto it = FIndexOfKey.constFind(key); it != FIndexOfKey.constEnd()) return it.value();
  // The desktop's theme first; without one the style's generic file or folder icon.
  QIcon icon = QIcon::fromTheme(mime.iconName());
  if (icon.isNull()) icon = QIcon::fromTheme(mime.genericIconName());
  if (icon.isNull())
    icon = FIconProvider.icon(AIsFolder ? QAbstractFileIconProvider::Folder : QAbstractFileIconProvider::File);
  return Append(key, icon);
}

// For a file that exists the type may also be found from its content, so a file without an
// extension can still get a fitting picture. It shares the key map with IconIndexOf, so whichever
// method meets a type first decides its picture for both.
int TSysImageList::IconIndexOfExisting(const QFileInfo& AFile) {
  const bool folder = AFile.isDir();
  const QString key = folder ? QStringLiteral("inode/directory") : FMimeDb.mimeTypeForFile(AFile).name();
  if (const auto it = FIndexOfKey.constFind(key); it != FIndexOfKey.constEnd()) return it.value();
  const QIcon icon = FIconProvider.icon(AFile);
  // Falls back to the look-up by name, which ends at the style's generic icon.
  if (icon.isNull()) return IconIndexOf(AFile.fileName(), folder);
  return Append(key, icon);
}

// The new index is the size of the list before the append: with three pictures held, the next one
// gets 3. Pictures are added at the end, so indexes handed out earlier keep their meaning.
int TSysImageList::Append(const QString& AKey, const QIcon& AIcon) {
  QPixmap pixmap = AIcon.pixmap(IconSize, IconSize);
  // An icon that yields no picture gets a transparent one. The key then still has an index, and
  // the failed look-up is not repeated for each file of that type.
  if (pixmap.isNull()) {
    pixmap = QPixmap(IconSize, IconSize);
    pixmap.fill(Qt::transparent);
  }
  const int index = static_cast<int>(FImages.size());
  FImages.append(pixmap);
  FIndexOfKey.insert(AKey, index);
  return index;
}

// ---- Life.

TNotebaseBM::TNotebaseBM(QObject* AOwner, void* P2, void* P3) : TDocbaseBM(AOwner, P2, P3) {
  // The level is read and set before anything else is done, so that the lines of the start-up
  // itself are already filtered by it.
  const TqvLogLevel level = LogLevelOf(IniReadString(nullptr, QStringLiteral("General"), QStringLiteral("LogLevel"), false));
  logger().SetLogLevel(level);
  logger().Info(QStringLiteral("%s %s @ %s, Log level is: %s(%d)"),
                {gAppInfo().AppNameL(true), QStringLiteral("Release"), BuildTimeText(), qvLogger::EnumName(level),
                 static_cast<int>(level)});
  logger().Info(QStringLiteral("OS: %s V%s B%d"),
                {QSysInfo::prettyProductName(), QSysInfo::kernelVersion(), 0});
  // If the constructor throws, the destructor does not run. Whatever the steps below register
  // outside this object must therefore be taken back in the handler.
  try {
    _InitComResDB();
    _InitMlsLib();
    RestoreNodeIconList(FNodeIcons, QStringLiteral("ImgLstNode"));
    FSysIcons = std::make_unique<TSysImageList>();
    // The list frees the kenbase modules it holds; the notebase module takes itself out
    // before the list goes.
    FDocBases = std::make_unique<TqvList>(TItemConstructor{},
                                          [](void* AItem) { delete static_cast<TDocbaseBM*>(AItem); }, nullptr,
                                          true);
    // The module is a member of its own list, so that the searches by GUID or file and
    // UnprepCachedReq treat the notebase like any kenbase.
    FDocBases->Add(this);
    NotebaseBM() = this;
    qvGenMsg::RegMsgTarget(kTargetName, this);
    // Disk-file identities find the file-information base of a path's volume here.
    // The resolver finds the module when it is asked, so it never outlives one.
    FPrevFibResolver = TUniRowId::SetFibResolver([](QChar ADrive) {
      // The previous resolver is kept by the assignment around this lambda, and the destructor
      // puts it back.
      auto* module = static_cast<TNotebaseBM*>(NotebaseBM());
      return module ? module->_FibOfLetter(ADrive) : TGuid();
    });
  } catch (...) {
    // NotebaseBM() is cleared only if it got as far as naming this object; an earlier value is
    // left alone.
    if (NotebaseBM() == this) NotebaseBM() = nullptr;
    // Must come before the members are destroyed: the list deletes what it holds, and here that
    // would be the object whose constructor is still unwinding.
    if (FDocBases) FDocBases->Extract(this, true);
    if (FMlsLib && qvMls::MlsInst() == FMlsLib) qvMls::SetMlsInst(nullptr);
    tlComResDB::DoneComResDB(FComResDB);
    throw;
  }
}

TNotebaseBM::~TNotebaseBM() {
  qvTypes::MarkDestroying(this);
  // The sources of new calls are cut first: no clipboard change and no message may reach the
  // module while its parts are being taken down.
  _EnableClipboardMonitor(false);
  qvGenMsg::UnregMsgTarget(kTargetName);
  // The resolver is put back only while this module is the registered one, so a module that was
  // replaced does not undo its successor's resolver.
  if (NotebaseBM() == this) TUniRowId::SetFibResolver(std::move(FPrevFibResolver));
  if (FDocBases) {
    // Without this the list would delete the module a second time from within its own destructor.
    FDocBases->Extract(this, true);
    FDocBases.reset();  // frees the kenbase modules, each closing its database
  }
  try {
    // Within a destructor this call runs TNotebaseBM's own version, which also withdraws the main
    // database. A failure is only logged, since an exception leaving a destructor ends the
    // program.
    DisconnectDocbase();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("TNotebaseBM: disconnect failed"), {});
  }
  // Cleared after the disconnect, so code that runs while the database closes can still find the
  // module.
  if (NotebaseBM() == this) NotebaseBM() = nullptr;
  // The texts fall back to the built-in English ones: the library goes with the module,
  // not at the end of the process, when what it needs to close may be gone already.
  if (FMlsLib && qvMls::MlsInst() == FMlsLib) qvMls::SetMlsInst(nullptr);
  // The current language instance was unset just before, so no text look-up is left pointing at
  // the freed library.
  FMlsLib.reset();
  tlComResDB::DoneComResDB(FComResDB);
}

// Repeated calls do nothing in either direction: a second start keeps the existing module, and a
// second end finds none.
void TNotebaseBM::InitNoteBM(bool DoInit) {
  if (DoInit) {
    if (gNotebaseBM != nullptr) return;
    gNotebaseBM = new TNotebaseBM();
    // Reached only when the constructor succeeded; if it throws, both this registration and
    // gNotebaseBM stay as they were.
    gsvc.SetMainBM(gNotebaseBM);
    return;
  }
  if (gNotebaseBM == nullptr) return;
  TNotebaseBM* module = gNotebaseBM;
  // Both global references are dropped before the delete, so nothing that runs during the
  // destruction can reach the module through them.
  if (gsvc.MainBM(false) == module) gsvc.SetMainBM(nullptr);
  gNotebaseBM = nullptr;
  try {
    delete module;
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("InitNoteBM(False)"), {});
  }
}

void TNotebaseBM::_InitComResDB() { FComResDB = tlComResDB::InitComResDB(); }

void TNotebaseBM::_InitMlsLib() {
  FMlsLib = qvMlsLib::PrepMlsLib();
  qvMls::SetMlsInst(FMlsLib);
}

// The comparison is exact, so a missing entry, "0", "4" or " 1" all give the warning level, the
// same as "2".
TqvLogLevel TNotebaseBM::LogLevelOf(const QString& AIniValue) {
  if (AIniValue == u"1") return TqvLogLevel::llError;
  if (AIniValue == u"2") return TqvLogLevel::llWarning;
  if (AIniValue == u"3") return TqvLogLevel::llInfo;
  return TqvLogLevel::llWarning;
}

// ---- The docbase module.

void TNotebaseBM::ConnectDocbase(const QString& ADocBaseFile, bool AOpenReadOnly) {
  // The notebase is always open for writing: its transactions, the computer's row and
  // the recovery of its external files need it.
  Q_UNUSED(AOpenReadOnly);
  try {
    // By this point _CheckLogin has accepted the password in the opening path, so an older schema
    // may now be upgraded.
    TUpGraderBM::CheckDBSchema(ADocBaseFile, {kfNoteBase}, true, umSafeUpgrade);
    // Read-write: the pending file transactions of its bodies are completed or rolled
    // back as the connection is taken (qvBlobRW::RecoverExtStorage).
    SetDocbase(std::make_unique<TSqlDatabase>(ADocBaseFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn), false);
    gsvc.SetMainDB(Docbase());
    logger().Info(QStringLiteral("CompId=%d, CompGuid=%s, CompName=%s "),
                  {TUtilBM::CompId(), TUtilBM::CompGuidStr(), QSysInfo::machineHostName()});
  } catch (...) {
    logger().Warning(QStringLiteral("Connect Notebase Error, dbf=%s"), {ADocBaseFile});
    // The qualified name runs this class's version directly. It also takes back the main database
    // if it had been published before the failure.
    TNotebaseBM::DisconnectDocbase();
    throw;
  }
}

void TNotebaseBM::DisconnectDocbase() {
  // The pointer is taken before the base class closes the database. Afterwards it serves only for
  // the comparison and must not be dereferenced.
  TSqlDatabase* const db = Docbase();
  TDocbaseBM::DisconnectDocbase();
  // The main database is withdrawn only if it is still this one, so a disconnect does not disturb
  // another database set meanwhile.
  if (db != nullptr && gsvc.MainDB(nullptr, false) == db) gsvc.SetMainDB(nullptr);
}

// Every privilege is granted, because ConnectDocbase opens the notebase for writing whatever the
// caller asked for.
bool TNotebaseBM::CheckPriv(TDocbasePriv, bool) { return true; }

// ---- Opening.

void TNotebaseBM::ProcAM_ReqOpenNoteBase(TMessage& AMsg) {
  // The request is checked, connected, set up in one transaction and then answered. The handler
  // lets no exception out: the form gets code 0 on success, or 1 with the text of the failure.
  const TGenMessage msg = TGenMessage::From(AMsg);
  // The file name and the form are declared outside the try block because the handler needs them
  // for its answer and its log lines.
  QString file;
  // A guarded pointer: if the form is destroyed while the file is being opened, it turns null, and
  // the answer is logged instead of being sent to a dead object.
  QPointer<QObject> form;
  const auto answer = [&](int ARstCode, const QString& ARstMsg) {
    if (form.isNull()) {
      logger().Warning(QStringLiteral("Open Notebase[%s]: no form to answer"), {file});
      return;
    }
    TGenMessage rst;
    rst.Init(AM_OpenNbRst, {QStringLiteral("RstCode"), QStringLiteral("RstMsg")}, {ARstCode, ARstMsg},
             GENMSG_FLAG_DONATE);
    rst.DeliverGenMsg(form, true);
  };
  try {
    msg.Validate();
    file = msg.PVS(QStringLiteral("DataFile"));
    form = msg.Params->GetObject(QStringLiteral("OpenForm"));
    // The password as typed; it is only ever hashed, never logged or stored.
    const QString password = msg.PVS(QStringLiteral("Cipwd"));
    // The check uses a connection of its own and has closed it by the time it returns. Its verdict
    // is passed on, so that _InnerOpenNB can compare it with what the writing connection sees.
    const TLoginState login = _CheckLogin(file, password);
    ConnectDocbase(file, false);
    // The summary row, the password hash, the titles, the volume bases and the comment upkeep are
    // committed together, so a failure leaves no half set-up notebase. The returned flag tells
    // commit and rollback whether a transaction was already running.
    const bool wasActive = SafeStartTx();
    try {
      _InnerOpenNB(password, login);
      SafeCommitTx(wasActive);
    } catch (...) {
      SafeRollbackTx(wasActive);
      throw;
    }
    logger().Info(QStringLiteral("Opened Notebase: %s"), {Docbase()->FileName()});
    // The monitor first: the answer is the last step, so exactly one answer goes out.
    _EnableClipboardMonitor(true);
    answer(0, QString());
  } catch (...) {
    // The exception is kept now, because the steps below can raise and catch others of their own
    // before it is logged.
    const std::exception_ptr exc = std::current_exception();
    _EnableClipboardMonitor(false);
    try {
      // Answer, log and disconnect are guarded separately, so a failure in one does not keep the
      // next from running.
      answer(1, qvExcBoundary::MessageOf(exc));
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("Open Notebase[%s]: answer failed"), {file});
    }
    logger().Exc(exc, QStringLiteral("Open Notebase[%s] exception!"), {file});
    try {
      DisconnectDocbase();
    } catch (...) {
      // The original failure has been answered and logged already, so this second one is only
      // recorded.
      logger().Exc(std::current_exception(), QStringLiteral("Open Notebase[%s]: disconnect failed"), {file});
    }
  }
}

// Decides what kind of file this is without changing it. Both login rows lead to the password
// check; neither, with only template nodes, means lsNew; neither, with other nodes, means the file
// is no notebase; one alone means damage.
TNotebaseBM::TLoginState TNotebaseBM::_CheckLogin(const QString& AFile, const QString& APassword) {
  // An older schema is upgraded only once the password is known to be right.
  QString checkText;
  const TSchemaCheckResult check = TUpGraderBM::CheckDBSchema(AFile, {kfNoteBase}, umNoUpgrade, checkText);
  // A lower schema version is let through, since ConnectDocbase upgrades it later. Every other
  // finding ends the attempt with the text of the check.
  if (check != scrNoError && check != scrLowVer) throw EqvException(checkText);
  TLoginRows rows;
  bool templateNodes = false;
  {
    // A look that leaves nothing beside the file: a wrong password leaves it as it was.
    TSqlDatabase peek(AFile, qvSqlite3Api::LookFlags(AFile), TDbOrigin::dboOwn);
    // Only plain values leave this block, so the connection is closed before the slow hashing and
    // before the file is opened for writing.
    rows = ReadLoginRows(peek);
    // The node table is scanned only when both login rows are missing; for an existing notebase
    // the answer would not be used.
    if (!rows.HasSummary && !rows.HasHash) templateNodes = HoldsOnlyTemplateNodes(peek);
  }
  if (!rows.HasSummary && !rows.HasHash) {
    if (!templateNodes) RaiseNotANotebase(AFile);
    return TLoginState::lsNew;
  }
  // One of the two rows is missing at this point, as the case of neither has returned or raised
  // above.
  if (!rows.HasSummary || !rows.HasHash) RaiseDamaged(AFile);
  bool matches = false;
  bool scrambled = false;
  try {
    // False means a wrong password; an exception means that the stored text itself cannot be used,
    // which the handler turns into the report of damage.
    matches = CheckPassword(APassword, rows.Hash);
    // Earlier builds hashed the scrambled form of the password: such a notebase still
    // opens with the password as typed, and its hash is made anew from that.
    if (!matches && !APassword.isEmpty()) matches = scrambled = CheckPassword(Scramble(APassword), rows.Hash);
  } catch (const EVerifyException&) {
    RaiseDamaged(AFile);
  }
  // Raised outside the try block, so a wrong password is not mistaken for a damaged hash.
  qvExc::Verify(matches, qvMls::UIText(STR_InvalidPassword));
  return scrambled ? TLoginState::lsScrambledHash : TLoginState::lsExisting;
}

// Runs inside the transaction of the open request. It sets up a new notebase or renews an old form
// of hash, then does the upkeep that every opening needs.
void TNotebaseBM::_InnerOpenNB(const QString& APassword, TLoginState ALoginState) {
  TSqlDatabase& db = *Docbase();
  // What the check saw must still hold on the connection that writes.
  const TLoginRows rows = ReadLoginRows(db);
  // The same test as in _CheckLogin. The file may have changed between the look and this
  // connection, so a different outcome is refused rather than set up or overwritten.
  const bool isNew = !rows.HasSummary && !rows.HasHash;
  if (isNew != (ALoginState == TLoginState::lsNew)) RaiseDamaged(db.FileName());
  // Repeated on this connection because everything below gives the file a new identity and new
  // titles, which must not happen to a notebase with nodes of its own.
  if (isNew && !HoldsOnlyTemplateNodes(db)) RaiseNotANotebase(db.FileName());

  if (isNew) {
    qvBlobRW::MaskPackMode(db, -1);
    // One moment is used for both the creation and the release date, so the two are equal in a new
    // notebase.
    const TDateTime now = qvTypes::FromQDateTime(QDateTime::currentDateTime());
    const QString name = QString::fromUtf16(qvMls::BuiltinText(STR_ZorvikNotebase));
    const std::uint32_t lcid = qvMls::SystemLcid();
    TDynVarsEh summary;
    summary.SetValue(QStringLiteral("FG_DBGUID"), qvTypes::ToString(qvTypes::NewGuid()));
    summary.SetValue(QStringLiteral("FN_DBTYPE"), static_cast<int>(kfNoteBase));
    summary.SetValue(QStringLiteral("FC_NAME"), name);
    // FC_NAME holds the built-in text and FC_NAME2 the one in the language in use; without a
    // language library both are the same.
    summary.SetValue(QStringLiteral("FC_NAME2"), qvMls::MlsInst() ? qvMls::UIText(STR_ZorvikNotebase) : name);
    // The column never gets 0: a system that reports no language id is stored with the default id.
    summary.SetValue(QStringLiteral("FN_LCID"), static_cast<std::int64_t>(lcid != 0 ? lcid : 1033));
    summary.SetValue(QStringLiteral("FD_CREATEDATE"), TVariant::DateTime(now));
    summary.SetValue(QStringLiteral("FN_VERSION"), 100);
    summary.SetValue(QStringLiteral("FG_VERGUID"), qvTypes::ToString(qvTypes::NewGuid()));
    summary.SetValue(QStringLiteral("FN_BUILDNUM"), 1);
    summary.SetValue(QStringLiteral("FD_RELDATE"), TVariant::DateTime(now));
    summary.SetValue(QStringLiteral("FG_AUTHGUID"), qvTypes::ToString(qvTypes::NewGuid()));
    summary.SetValue(QStringLiteral("FC_AUTHOR"), LogonName());
    summary.SetValue(QStringLiteral("FC_AUTHCOM"), QString());
    summary.SetValue(QStringLiteral("FC_AUTHEMAIL"), QStringLiteral("someone@example.com"));
    summary.SetValue(QStringLiteral("FC_AUTHIMACC"), QStringLiteral("@someone:example.org"));
    summary.SetValue(QStringLiteral("FC_AUTHWEBSITE"), QStringLiteral("https://www.example.com/"));
    RegisterSelf(summary);

    // With the summary row this makes the file an existing notebase at the next opening. Both are
    // written in the same transaction, because one without the other is taken for damage.
    db.Execute2(QStringLiteral("insert into TB_SYSCONF (FN_CFGITMID, FC_NAME, FC_VALUE) values (?, ?, ?)"), {},
                {PwdHashRowId, QString::fromLatin1(PwdHashName), HashPassword(APassword)});

    // These nodes come with the template under fixed negative ids. Only their titles are replaced,
    // by texts in the language in use.
    const struct {
      TRowId NodeId;
      int TextId;
    } titles[] = {{-1, STR_WelcomeTitle}, {-90, STR_TempContainer}, {-92, STR_ThisComputerFiles},
                  {-95, STR_RecycleBin}};
    for (const auto& t : titles)
      db.Execute2(QStringLiteral("update TB_KENNODE set FC_TITLE =? where FN_NODEID=?"), {},
                  {qvMls::UIText(t.TextId), static_cast<std::int64_t>(t.NodeId)});
    TransUFCfg(db);
    db.Execute2(QStringLiteral("delete from TB_SYSCONF where FC_NAME='SV.KBT'"));
  } else if (ALoginState == TLoginState::lsScrambledHash) {
    // The hash is made from the password as typed, so the next login matches at the first attempt
    // and the second slow derivation is not needed.
    db.Execute2(QStringLiteral("update TB_SYSCONF set FC_VALUE=? where FC_NAME=?"), {},
                {HashPassword(APassword), QString::fromLatin1(PwdHashName)});
  }
  // Done for new and existing notebases alike, and before MaintCmntPath, which asks _FibOfLetter
  // for the base of a path's volume.
  SyncFibList();
  MaintCmntPath();
}

// Puts the title and the value list of three user fields into the language in use. These are
// updates only, so a field whose row is absent is skipped without an error.
void TNotebaseBM::TransUFCfg(TSqlDatabase& ADocbase) {
  const struct {
    int Id;
    int Title;
    int List;
  } fields[] = {{1, STR_UFKnowledgeType, STR_UFKnowledgeTypeList},
                {2, STR_UFGranularity, STR_UFGranularityList},
                {3, STR_UFTaskState, STR_UFTaskStateList}};
  for (const auto& f : fields)
    ADocbase.Execute2(QStringLiteral("update TB_UFCFG set FC_TITLE=?, FC_VL=? where FN_UFCID=?"), {},
                      {qvMls::UIText(f.Title), qvMls::UIText(f.List), f.Id});
}

// Brings the stored bases of this computer in line with the volumes present. A volume is matched
// by serial, then by letter, else it gets a new base; a base left without a volume is marked as
// not enrolled instead of being deleted.
void TNotebaseBM::SyncFibList() {
  qvExc::VerifyEmpty(Docbase() != nullptr, QStringLiteral("FDocbase"));
  TSqlDatabase& db = *Docbase();
  // The changes belong together, so the caller must have started a transaction; _InnerOpenNB runs
  // inside the one of the open request.
  qvExc::Assert(db.TransactionActive(), QStringLiteral("Assertion failure"));
  // Set again below only when a row is really written, so it tells whether this run changed
  // anything.
  FFibChanged = false;
  // An empty variant asks for the stored letters without changing them.
  const QString included = AxIncDrivers(TVariant());
  TUtilBM::CompId();  // this computer's row, and so its GUID
  const TGuidStr comp = TUtilBM::CompGuidStr();

  // This computer's bases, present or not, by letter. The machine GUID is bound.
  struct TFib {
    std::int64_t Id;
    QString Letter;
    std::int64_t Serial;  // unsigned 32 bits in the 64-bit column
    QString Label;
    bool Enrolled;
    bool Handled = false;
  };
  std::vector<TFib> fibs;
  {
    // The rows are read into memory first, so the reading statement is finished before the same
    // table is updated.
    auto rows = db.Prepare(tlUtilBM::SqlRepoF(QStringLiteral("SQL_FibList"), {QString()}));
    rows->BindArray({comp});
    while (rows->Step2(true))
      fibs.push_back({rows->FVI(QStringLiteral("FN_NODEID")), rows->FVS(QStringLiteral("FC_TITLE")),
                      rows->FVI(QStringLiteral("FN_NODEDATA")), rows->FVS(QStringLiteral("FC_USERFIELD0")),
                      !rows->ColumnNull(rows->ColumnIndex(QStringLiteral("FD_ENROLLDATE")))});
  }
  const TVariant now = TVariant::DateTime(qvTypes::FromQDateTime(QDateTime::currentDateTime()));

  // The volumes that take part: those with a letter slot (the journal-capable local
  // volumes of the provider), included by letter (case-sensitive) unless none is named.
  std::vector<TVolumeInfo> volumes;
  // Letters are compared in upper case on the volume's side only, so the stored list has to hold
  // capital letters to match.
  for (const TVolumeInfo& v : qvVolume::Provider().Volumes())
    if (!v.Letter.isNull() && (included.isEmpty() || included.contains(v.Letter.toUpper())))
      volumes.push_back(v);
  const auto letterOf = [](const TVolumeInfo& AVolume) { return QString(AVolume.Letter.toUpper()); };

  // Brings one base in line with its volume and keeps the copy in memory equal to the row, since
  // later searches in this run read that copy.
  const auto updateFib = [&](TFib& AFib, const TVolumeInfo& AVolume) {
    const QString letter = letterOf(AVolume);
    const std::int64_t serial = AVolume.Serial;
    // A base that is not enrolled counts as changed even when the rest is equal, so that a
    // returning volume gets its date again. The coalesce in the statement keeps an existing date
    // and fills in only a missing one.
    const bool change = AFib.Letter != letter || AFib.Serial != serial || AFib.Label != AVolume.Label || !AFib.Enrolled;
    if (change) {
      db.Execute2(QStringLiteral("update TB_KENNODE set FC_TITLE=?, FN_NODEDATA=?, FC_USERFIELD0=?, "
                                 "FD_ENROLLDATE=coalesce(FD_ENROLLDATE, ?) where FN_NODEID=?"),
                  {}, {letter, serial, AVolume.Label, TVarRec(now), AFib.Id});
      AFib.Letter = letter;
      AFib.Serial = serial;
      AFib.Label = AVolume.Label;
      AFib.Enrolled = true;
      FFibChanged = true;
    }
    // Set even when nothing was written: it stops a second volume from taking the same base and
    // the last loop from unenrolling it.
    AFib.Handled = true;
  };

  // First by serial, then the rest by letter (a volume formatted anew keeps its base).
  std::vector<const TVolumeInfo*> waiting;
  // All serial matches are made before any letter is tried. Otherwise a volume that merely took
  // over a letter could claim the base of another volume that is still present under a different
  // letter.
  for (const TVolumeInfo& v : volumes) {
    auto it = std::find_if(fibs.begin(), fibs.end(),
                           [&](const TFib& f) { return !f.Handled && f.Serial == std::int64_t(v.Serial); });
    if (it != fibs.end())
      updateFib(*it, v);
    else
      waiting.push_back(&v);
  }
  // Example: a base has letter D and serial 7, and the volume in D now has serial 9. No serial
  // matches, so the volume waits, is found here by D, and the base keeps its node id while its
  // serial becomes 9.
  for (const TVolumeInfo* v : waiting) {
    const QString letter = letterOf(*v);
    // Bases already taken by serial are left out, although their letter may have just been updated
    // to the one searched for.
    auto it = std::find_if(fibs.begin(), fibs.end(), [&](const TFib& f) { return !f.Handled && f.Letter == letter; });
    if (it != fibs.end()) {
      updateFib(*it, *v);
      continue;
    }
    // The new base goes below node -92, the one titled from STR_ThisComputerFiles, with this
    // computer's GUID as its source and a fresh GUID of its own.
    const std::int64_t id = db.SmpIns(
        QStringLiteral("TB_KENNODE"),
        QStringLiteral("FN_PNODEID;FC_SOURCE;FG_ORIGBASE;FN_NODEDATA;FC_TITLE;FN_ATTRIBX;FN_VISUALX;FC_USERFIELD0;"
                       "FD_ENROLLDATE"),
        {-92, comp, qvTypes::ToString(qvTypes::NewGuid()), std::int64_t(v->Serial), letter,
         static_cast<int>(ntFibAnch), static_cast<int>(TKenNodeTypeHelper::DefaultIconIndex(ntFibAnch)), v->Label,
         TVarRec(now)});
    // Added as enrolled and handled, so the loop below leaves the new base alone.
    fibs.push_back({id, letter, std::int64_t(v->Serial), v->Label, true, true});
    FFibChanged = true;
  }
  // The bases whose volume is gone, no longer eligible or excluded stay, unenrolled: a
  // volume that comes back finds its base again by serial.
  for (TFib& f : fibs) {
    // A base without a date is skipped, so a volume that stays away does not count as a change at
    // each opening.
    if (f.Handled || !f.Enrolled) continue;
    db.Execute2(QStringLiteral("update TB_KENNODE set FD_ENROLLDATE=NULL where FN_NODEID=?"), {}, {f.Id});
    f.Enrolled = false;
    FFibChanged = true;
  }
}

// An empty variant reads the letters to include; any other value stores them and gives back an
// empty string.
QString TNotebaseBM::AxIncDrivers(const TVariant& AIncDrivers) {
  return _AxCompInfo(QStringLiteral("FC_INCDRIVERS"), AIncDrivers);
}

QString TNotebaseBM::AxExcFolders(const TVariant& AExcFolders) {
  return _AxCompInfo(QStringLiteral("FC_EXCFOLDERS"), AExcFolders);
}

// Reads or writes one column of this computer's row in TB_COMPINFO, so a notebase used on several
// computers keeps separate settings for each. AColumn goes into the statement as a name and must
// come from the code, not from input.
QString TNotebaseBM::_AxCompInfo(const QString& AColumn, const TVariant& AValue) {
  qvExc::Verify(Docbase() != nullptr, QStringLiteral("FMainDB is nil!"));
  TSqlDatabase& db = *Docbase();
  const std::int64_t compId = TUtilBM::CompId();
  if (AValue.IsEmpty()) {
    const TVariant v = db.SmpSel(QStringLiteral("TB_COMPINFO"), AColumn, {compId}, QStringLiteral("FN_COMPID"));
    // A missing row and a NULL column both read as empty text, so the caller cannot tell them
    // apart.
    return v.IsNullOrEmpty() ? QString() : v.AsString();
  }
  db.SmpUpd(QStringLiteral("TB_COMPINFO"), AColumn, {TVarRec(AValue)}, {compId}, QStringLiteral("FN_COMPID"));
  // A write does not return the stored value.
  return {};
}

// Converts between the three names of a volume base on this computer: letter, volume serial and
// GUID. The type and length of AXId decide which one was given, and ARetType which one is wanted;
// an empty variant means that nothing matched.
TVariant TNotebaseBM::GetDbidByDbid(const TVariant& AXId, TDbIdType ARetType) {
  qvExc::VerifyEmpty(Docbase() != nullptr, QStringLiteral("FDocbase"));
  TSqlDatabase& db = *Docbase();
  TSqlRequest* req = db.PrepCachedReq(QStringLiteral("DbidByDrvLet"),
                                      tlUtilBM::SqlRepoF(QStringLiteral("SQL_DbidByDbid"), {TUtilBM::CompId()}));
  // The statement takes all three names at once. Those not given hold "|", which is neither a
  // drive letter nor a GUID, or the serial 0.
  QString letter = QStringLiteral("|");
  std::int64_t serial = 0;
  QString guid = QStringLiteral("|");
  if (AXId.IsOrdinal() && AXId.VarType() != varBoolean) {
    // The serial may arrive as a signed 32-bit number while the column holds it unsigned: -1
    // becomes 4294967295. Casting straight to 64 bits would keep -1 and find nothing.
    serial = static_cast<std::int64_t>(static_cast<std::uint32_t>(AXId.AsInt64()));
  } else if (AXId.IsText()) {
    const QString text = AXId.AsString();
    // One character is a letter and is compared in upper case. A GUID has 38 characters in its
    // braced form, 36 plus the two braces. Any other length raises.
    if (text.size() == 1)
      letter = text.toUpper();
    else if (text.size() == 38)
      guid = text;
    else
      qvExc::RaiseExc(QStringLiteral("AId has an Invalid length: %s"), {text});
  }
  // The request is cached and outlives this call, so it is reset on every way out, exceptions
  // included. The return value is built before the guard runs and does not depend on the open row.
  struct TReset {
    TSqlRequest* Req;
    ~TReset() { Req->Reset(); }
  } reset{req};
  req->Reset();
  // Bindings survive a reset in SQLite, so the values of the previous call are cleared before new
  // ones are bound.
  req->ClearBindings();
  req->BindArray({letter, serial, guid});
  if (!req->Step2(true)) return {};
  switch (ARetType) {
    case ditDrvLet:
      return TVariant(req->FVS(0).left(1));
    case ditVolSn:
      // The reverse of the widening above: 4294967295 is returned as -1.
      return TVariant(static_cast<std::int32_t>(static_cast<std::uint32_t>(req->FVI(1))));
    case ditDbGuid:
      return TVariant(req->FVS(2));
  }
  qvExc::RaiseUnhandled(QStringLiteral("ARetType=%d"), {static_cast<int>(ARetType)});
}

// ---- Comments and commented paths ----

namespace {

// The name is used for SAVEPOINT, ROLLBACK TO and RELEASE alike; the three must agree.
const QString kMaintSavepoint = QStringLiteral("MaintCmntPath");

// Whether a label list holds no label: NULL, empty, or only separators (";" is what
// removing the last label leaves).
bool LabelsEmpty(const QString& ALabels) {
  for (const QChar c : ALabels)
    if (c != u';' && !c.isSpace()) return false;
  return true;
}

// Whether the file now at ANewPath can be the one that was at AOldPath: a rename keeps
// the folder, a move keeps the name. With both changed the inode was reused.
bool RenamedOrMoved(const QString& AOldPath, const QString& ANewPath) {
  const QFileInfo o(AOldPath);
  const QFileInfo n(ANewPath);
  // Example: /a/x.txt passes as /a/y.txt or /b/x.txt, but not as /b/y.txt, where both parts
  // differ.
  return o.fileName() == n.fileName() || o.path() == n.path();
}

// Whether APath names inode ARefNo on the volume in letter slot ALetter (lstat: a link
// is itself, not its target).
bool SameInodeOnVolume(const QString& APath, std::uint64_t ARefNo, QChar ALetter) {
  TVolumeInfo vol;
  struct stat file {};
  struct stat root {};
  // An inode number is unique only within one file system, so the device of the path must also
  // equal that of the volume's mount point. The tests stop at the first that fails, and an
  // unreadable path counts as no match.
  return !APath.isEmpty() && !ALetter.isNull() && qvVolume::VolumeOfLetter(ALetter, vol) &&
         ::lstat(QFile::encodeName(APath).constData(), &file) == 0 &&
         ::stat(QFile::encodeName(vol.MountPath).constData(), &root) == 0 && file.st_dev == root.st_dev &&
         static_cast<std::uint64_t>(file.st_ino) == ARefNo;
}

// The letter slot of the volume that holds APath; null when none does.
QChar LetterOfPath(const QString& APath) {
  TVolumeInfo vol;
  return qvVolume::VolumeOfPath(APath, vol) ? vol.Letter.toUpper() : QChar();
}

TVariant NullIfEmpty(const QString& AText) { return AText.isEmpty() ? TVariant::Null() : TVariant(AText); }

}  // namespace

// Answers with a null GUID when the letter is unknown, no notebase is open or the caller is on
// another thread. The thread test comes before the look-up because that uses the notebase's
// connection and its cached request.
TGuid TNotebaseBM::_FibOfLetter(QChar ADrive) {
  if (ADrive.isNull() || Docbase() == nullptr || !qvThread::IsMainThread()) return {};
  const TVariant v = GetDbidByDbid(TVariant(QString(ADrive)), ditDbGuid);
  TGuid guid;
  return v.IsNullOrEmpty() || !qvTypes::TryCreate(v.AsString(), guid) ? TGuid() : guid;
}

// Finds the id under which a comment is stored. Documents and commented paths are their own owner;
// a file, a folder or an anchor to one is represented by its commented path. False means that
// there is none, or that it could not be found or made.
bool TNotebaseBM::GetDirOwner(TKenNodeType AOwnerType, const TUniRowId& AOwnerUri, TUniRowId& ADirOwner,
                              bool ToCreate) {
  ADirOwner = TUniRowId();
  if (TKenNodeTypeHelper::IsDocType(AOwnerType) || TKenNodeTypeHelper::IsCmntPath(AOwnerType)) {
    ADirOwner = AOwnerUri;
  } else if (TKenNodeTypeHelper::IsFileAnch(AOwnerType)) {
    // A path that came along in Extra is used as it is; otherwise it is read from the anchor's
    // node.
    const QString path =
        AOwnerUri.Extra.isEmpty() ? GetFileNameByUri(AOwnerType, AOwnerUri, TVariant()) : AOwnerUri.Extra;
    if (!logger().Assert(TCU::IsValidFullPath(path, false), QStringLiteral("%s: %s"),
                         {qvMls::UIText(STR_InvalidFilename), path}))
      return false;
    // The null base and inode 0 mark the entry as incomplete, so FileEntryToCmntPath tries to
    // complete it from the disk by its path.
    FileEntryToCmntPath(AOwnerType, TUniRowId::ValueOf(TGuid(), 0, path), ADirOwner, ToCreate);
  } else if (TKenNodeTypeHelper::IsFileEntry(AOwnerType)) {
    FileEntryToCmntPath(AOwnerType, AOwnerUri, ADirOwner, ToCreate);
  } else {
    qvExc::RaiseUnhandled(QStringLiteral("AOwnerType is \"%s\" "), {TKenNodeTypeHelper::Caption(AOwnerType)});
  }
  // The look-up reports "not found" only by leaving the id empty, so that is what decides the
  // result.
  return ADirOwner.IsNotEmpty(false);
}

// Returns the id of the owner's comment, making the record, and the commented path if needed, when
// ToCreate is set. The result 0 means that there is no comment; without ToCreate nothing is
// written.
std::int64_t TNotebaseBM::PrepCmntRecForOwner(TKenNodeType AOwnerType, const TUniRowId& AOwnerUri,
                                              bool ToCreate) {
  qvExc::Assert(AOwnerUri.IsNotEmpty(true), QStringLiteral("AOwnerUri is nil"));
  qvExc::VerifyEmpty(Docbase() != nullptr, QStringLiteral("FDocbase"));
  TSqlDatabase& db = *Docbase();
  TUniRowId owner;
  if (!GetDirOwner(AOwnerType, AOwnerUri, owner, ToCreate)) return 0;
  const TVariant id =
      db.QueryValue(QStringLiteral("select FN_CMNTID from TB_COMMENT where FG_DBGUID=? and FN_ROWID=?"), {},
                    true, {owner.DbidStr(), owner.RowId});
  if (!id.IsNullOrEmpty()) return id.AsInt64();
  if (!ToCreate) return 0;
  // A comment on a file, whether reached directly or through an anchor, is stored as one on a
  // commented file, and likewise for folders. Both ways therefore lead to the same record with the
  // same type.
  int type = static_cast<int>(AOwnerType);
  if (AOwnerType == ntFileAnch || AOwnerType == ntFile) type = ntCmntFile;
  if (AOwnerType == ntFolderAnch || AOwnerType == ntFolder) type = ntCmntFolder;
  // A document or commented path gives its Extra as the name; for files and anchors only the last
  // part of the path is taken, so /a/b.txt gives b.txt.
  const bool selfNamed =
      TKenNodeTypeHelper::IsDocType(AOwnerType) || TKenNodeTypeHelper::IsCmntPath(AOwnerType);
  const QString name = selfNamed ? owner.Extra : QFileInfo(owner.Extra).fileName();
  return db.SmpIns(QStringLiteral("TB_COMMENT"), QStringLiteral("FG_DBGUID;FN_ROWID;FN_TYPE;FC_NAME"),
                   {owner.DbidStr(), owner.RowId, type, name});
}

// Finds the commented path of a disk entry in three steps: by exact path, then by base and inode,
// and last by making a new row. Without ToCreate it only reads. With it, references are also
// corrected, and a comment follows its renamed or moved file.
void TNotebaseBM::FileEntryToCmntPath(TKenNodeType AEntryType, const TUniRowId& AFileEntry,
                                      TUniRowId& ACmntPath, bool ToCreate) {
  qvExc::VerifyEmpty(Docbase() != nullptr, QStringLiteral("FDocbase"));
  TSqlDatabase& db = *Docbase();
  // Cleared first, so each early return below means "not found".
  ACmntPath = TUniRowId();
  const bool folderLike = TKenNodeTypeHelper::IsFolder(AEntryType);
  // Every look-up by path includes the kind, so a file and a folder that had the same path at
  // different times are not confused.
  const TKenNodeType kind = folderLike ? ntCmntFolder : ntCmntFile;

  // Complete the entry: a full one by its inode, a path from the disk.
  TUniRowId e = AFileEntry;
  // After this step the entry may have both names, only a path or neither; the code below handles
  // all three.
  if (e.IsFullId(false) && e.Extra.isEmpty())
    e.Extra = GetFileNameByUri(folderLike ? ntFolder : ntFile, e, TVariant());
  else if (!e.IsFullId(false) && TCU::IsValidFullPath(e.Extra, true))
    e.ComplByFile(e.Extra);
  // Fixed after the completion: a path that could be read on the disk now counts as full, one that
  // could not stays a bare path.
  const bool full = e.IsFullId(false);
  const QString path = e.Extra;
  const std::int64_t compId = TUtilBM::CompId();

  // A second path that differs only in case cannot be stored beside the first: the
  // stored unique index ignores case, so it is refused plainly instead.
  const auto refuseCaseClash = [&](std::int64_t AExceptPathId) {
    // With /a/Readme.txt stored, /a/readme.txt is refused and both spellings are named. The row
    // being renamed and an equal spelling are left out of the search. NOCASE folds only ASCII
    // letters.
    const TVariant other = db.QueryValue(
        QStringLiteral("select FC_PATH from TB_CMNTPATH where FC_PATH=? COLLATE NOCASE and FN_NODETYPE=? and "
                       "FN_PATHID<>? and FC_PATH<>?"),
        {}, true, {path, static_cast<int>(kind), AExceptPathId, path});
    if (!other.IsNullOrEmpty())
      qvExc::Verify(false, qvMls::UIText(STR_CmntPathCaseClash), {path, other.AsString()});
  };
  // The pair (base, inode) names one path: a claim another path still holds is stale
  // once the disk shows the file here.
  const auto writeRef = [&](std::int64_t APathId, std::int64_t APrnId) {
    // Claims of other paths are removed before this path's own reference is written, so the pair
    // is not held twice even for a moment.
    db.Execute2(QStringLiteral("delete from TB_PATHREFNO where FG_DBID=? and FN_REFNO=? and FN_PATHID<>?"),
                {}, {e.DbidStr(), e.RowId, APathId});
    // A nonzero APrnId means that the path has a reference already, which is rewritten in place; 0
    // adds a new one.
    if (APrnId != 0)
      db.Execute2(QStringLiteral("update TB_PATHREFNO set FG_DBID=?, FN_REFNO=? where FN_PRNID=?"), {},
                  {e.DbidStr(), e.RowId, APrnId});
    else
      db.SmpIns(QStringLiteral("TB_PATHREFNO"), QStringLiteral("FN_PATHID;FG_DBID;FN_REFNO"),
                {APathId, e.DbidStr(), e.RowId});
  };

  // By its exact path.
  if (!path.isEmpty()) {
    const QString cond =
        QStringLiteral(" WHERE p.FC_PATH = ? AND p.FN_NODETYPE = %1 ").arg(static_cast<int>(kind));
    auto rows = db.Prepare(tlUtilBM::SqlRepoF(QStringLiteral("SQL_PathRefNo"), {compId, compId, cond}));
    rows->BindArray({path});
    std::int64_t pathId = 0;
    // The path can come back in several rows, one for each reference. The first reference is
    // noted, also one with the same base, and whether one already holds exactly this base and
    // inode.
    std::int64_t firstPrn = 0;
    std::int64_t samePrn = 0;
    bool hasPair = false;
    while (rows->Step2(true)) {
      pathId = rows->FVI(QStringLiteral("FN_PATHID"));
      const std::int64_t prn = rows->FVI(QStringLiteral("FN_PRNID"));
      // The path exists but has no reference in this row; pathId is set above and still counts.
      if (prn == 0) continue;
      if (firstPrn == 0) firstPrn = prn;
      if (rows->FVS(QStringLiteral("FG_DBID")) == e.DbidStr()) {
        samePrn = prn;
        hasPair = hasPair || rows->FVI(QStringLiteral("FN_REFNO")) == e.RowId;
      }
    }
    // The reading statement is closed before the tables it reads are changed.
    rows.reset();
    if (pathId != 0) {
      // The reference with the same base is preferred: if the path holds base A with inode 100 and
      // the disk now says A with 200, that row becomes 200. Only when no base matches is the first
      // reference turned over to the new base.
      if (ToCreate && full && !hasPair) {
        writeRef(pathId, samePrn != 0 ? samePrn : firstPrn);
      } else if (ToCreate && !full && firstPrn != 0 && QFileInfo::exists(path)) {
        // The path holds a file this computer cannot name by inode: its old reference no
        // longer holds. A missing path keeps it, so that the maintenance can follow it.
        db.Execute2(QStringLiteral("delete from TB_PATHREFNO where FN_PRNID=?"), {}, {firstPrn});
      }
      ACmntPath = TUniRowId::ValueOf(DBID_CmntPath, pathId, path);
      return;
    }
  }

  // By its inode: the file may be known under another path (renamed or moved).
  std::int64_t pathId = 0;
  QString oldPath;
  if (full) {
    // Reached only when the path is not stored under this kind, so a hit here means that the same
    // inode was known under another path, or that the entry has no path.
    auto rows = db.Prepare(tlUtilBM::SqlRepoF(QStringLiteral("SQL_FileEntry2CmntPath"), {e.RowId}));
    rows->BindArray({e.DbidStr()});
    std::int64_t prnId = 0;
    while (pathId == 0 && rows->Step2(true)) {
      pathId = rows->FVI(QStringLiteral("FN_PATHID"));
      oldPath = rows->FVS(QStringLiteral("FC_PATH"));
      prnId = rows->FVI(QStringLiteral("FN_PRNID"));
    }
    rows.reset();
    // Both names are known but the disk does not confirm the new one, so nothing is moved and the
    // stored path is returned.
    if (pathId != 0 && !path.isEmpty() && oldPath != path && !QFileInfo::exists(path)) {
      // The entry names a path the disk does not show: the comment stays where it was.
      ACmntPath = TUniRowId::ValueOf(DBID_CmntPath, pathId, oldPath);
      return;
    }
    if (pathId != 0 && !path.isEmpty() && oldPath != path) {
      // The letter is needed to find where the base's volume is mounted now. Without one the check
      // below fails, and the entry is treated as another file.
      const TVariant letter = GetDbidByDbid(TVariant(e.DbidStr()), ditDrvLet);
      const QChar let = letter.IsNullOrEmpty() ? QChar() : letter.AsString().at(0);
      // Two conditions must hold before a comment moves: the paths look like one rename or one
      // move, and the disk shows this very inode at the new path. An inode number alone is no
      // proof, since file systems give freed numbers to new files.
      if (!RenamedOrMoved(oldPath, path) ||
          !SameInodeOnVolume(path, static_cast<std::uint64_t>(e.RowId), let)) {
        // Another file took the inode: the old path's comment stays with the old path.
        logger().Warning(QStringLiteral("Inode %d reused: %s is not %s"), {e.RowId, path, oldPath});
        if (ToCreate) db.Execute2(QStringLiteral("delete from TB_PATHREFNO where FN_PRNID=?"), {}, {prnId});
        // From here the entry counts as unknown, so with ToCreate it gets a row of its own below.
        pathId = 0;
      }
    }
  } else if (path.isEmpty()) {
    // Neither an inode nor a path is known, so there is nothing to look for.
    return;
  }

  if (pathId == 0) {
    // A row cannot be made without a path, even when the inode is known.
    if (!ToCreate || path.isEmpty()) return;
    // With 0 no row is exempt, since the path has none yet.
    refuseCaseClash(0);
    const QChar letter = LetterOfPath(path);
    pathId =
        db.SmpIns(QStringLiteral("TB_CMNTPATH"), QStringLiteral("FC_PATH;FC_DRVLET;FN_NODETYPE;FG_INITDBID"),
                  {path, letter.isNull() ? TVariant::Null() : TVariant(QString(letter)),
                   static_cast<int>(kind), full ? TVariant(e.DbidStr()) : TVariant::Null()});
    // A path that cannot be tied to an inode is stored without a reference, and MaintCmntPath can
    // add one later.
    if (full) writeRef(pathId, 0);
    ACmntPath = TUniRowId::ValueOf(DBID_CmntPath, pathId, path);
    return;
  }
  // Found by inode: with ToCreate the comment moves along with the file.
  if (ToCreate && !path.isEmpty() && path != oldPath) {
    // The row itself is exempt, so a file renamed only in case, from X to x, does not clash with
    // its own old spelling.
    refuseCaseClash(pathId);
    const QChar letter = LetterOfPath(path);
    // Only the path row changes. The comment is attached to its id, so it follows without being
    // touched, and the reference stays because it is the one that led here.
    db.Execute2(QStringLiteral("update TB_CMNTPATH set FC_PATH=?, FC_DRVLET=?, FN_NODETYPE=?, FG_INITDBID=? "
                               "where FN_PATHID=?"),
                {},
                {path, letter.isNull() ? TVariant::Null() : TVariant(QString(letter)), static_cast<int>(kind),
                 e.DbidStr(), pathId});
  }
  // Without ToCreate a moved file is reported under its new path, while the stored row keeps the
  // old one.
  ACmntPath = TUniRowId::ValueOf(DBID_CmntPath, pathId, path.isEmpty() ? oldPath : path);
}

// The way back from a commented path to its base and inode on this computer. The result is empty
// when the statement finds no row for it here.
TUniRowId TNotebaseBM::CmntPathToFileEntry(const TUniRowId& ACmntPathUri) {
  qvExc::VerifyEmpty(Docbase() != nullptr, QStringLiteral("FDocbase"));
  auto rows = Docbase()->Prepare(
      tlUtilBM::SqlRepoF(QStringLiteral("SQL_CmntPath2HostUri"), {ACmntPathUri.RowId, TUtilBM::CompId()}));
  if (!rows->Step2(true)) return {};
  return TUniRowId::ValueOf(rows->FVS(QStringLiteral("FG_DBID")), rows->FVI(QStringLiteral("FN_REFNO")),
                            rows->FVS(QStringLiteral("FC_PATH")));
}

// One row of "SQL_PathRefNo", read before anything changes.
struct TNotebaseBM::TCmntPathRow {
  std::int64_t PathId = 0;
  QString Path;
  TKenNodeType Kind = ntCmntFile;
  // 0 when the path has no comment record.
  std::int64_t CmntId = 0;
  QString Name;
  // True when neither a label nor any comment text is left, so the row is not worth keeping.
  bool Empty = false;
  // 0 when no reference to the disk is stored; the two members below then have no meaning.
  std::int64_t PrnId = 0;
  QString RefBase;
  std::int64_t RefNo = 0;
  // Null when the base has no single letter on this computer.
  QChar RefLetter;
};

// Brings the commented paths in line with the disk at each opening: empty ones are removed,
// references renewed, and files that moved are followed by inode. The rows are read completely
// first, because the work on them changes the same tables.
void TNotebaseBM::MaintCmntPath() {
  qvExc::VerifyEmpty(Docbase() != nullptr, QStringLiteral("FDocbase"));
  TSqlDatabase& db = *Docbase();
  qvExc::Assert(db.TransactionActive(), QStringLiteral("Assertion failure"));
  const std::int64_t compId = TUtilBM::CompId();
  std::vector<TCmntPathRow> rows;
  {
    auto req = db.Prepare(tlUtilBM::SqlRepoF(QStringLiteral("SQL_PathRefNo"), {compId, compId, QString()}));
    const int postil = req->ColumnIndex(QStringLiteral("FN_POSTIL"));
    const int xdata = req->ColumnIndex(QStringLiteral("FC_XDATA_PT"));
    while (req->Step2(true)) {
      TCmntPathRow r;
      r.PathId = req->FVI(QStringLiteral("FN_PATHID"));
      r.Path = req->FVS(QStringLiteral("FC_PATH"));
      // Any type other than a commented folder is handled as a file.
      r.Kind = req->FVI(QStringLiteral("FN_NODETYPE")) == ntCmntFolder ? ntCmntFolder : ntCmntFile;
      r.CmntId = req->FVI(QStringLiteral("FN_CMNTID"));
      r.Name = req->FVS(QStringLiteral("FC_NAME"));
      // Both parts must be empty: a path with only a label, or only a text, is kept.
      r.Empty =
          LabelsEmpty(req->FVS(QStringLiteral("FC_LABEL"))) && TUtilBM::FieldIsBlank(*req, postil, xdata);
      r.PrnId = req->FVI(QStringLiteral("FN_PRNID"));
      r.RefBase = req->FVS(QStringLiteral("FG_DBID"));
      r.RefNo = req->FVI(QStringLiteral("FN_REFNO"));
      const QString letter = req->FVS(QStringLiteral("FC_DRVLET_DB"));
      r.RefLetter = letter.size() == 1 ? letter.at(0).toUpper() : QChar();
      rows.push_back(std::move(r));
    }
  }
  // A row that fails is undone alone and skipped: the maintenance never makes the
  // notebase unopenable.
  std::vector<std::int64_t> gone;
  for (const TCmntPathRow& r : rows) {
    // A path with several references comes in several rows. Once the first has deleted it, the
    // others describe something that no longer exists.
    if (std::find(gone.begin(), gone.end(), r.PathId) != gone.end()) continue;
    // The savepoint lies inside the transaction of the opening, so the work of one row can be
    // undone without losing that of the others.
    db.Execute2(QStringLiteral("SAVEPOINT ") + kMaintSavepoint);
    try {
      _MaintCmntPathRow(r, gone);
      db.Execute2(QStringLiteral("RELEASE ") + kMaintSavepoint);
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("MaintCmntPath: commented path %d (%s) skipped"),
                   {r.PathId, r.Path}, TqvLogLevel::llError);
      // A failure that ended the whole transaction cannot be skipped.
      if (!db.TransactionActive()) throw;
      db.Execute2(QStringLiteral("ROLLBACK TO ") + kMaintSavepoint);
      // Rolling back to a savepoint leaves it in place, so it has to be released as well before
      // the next row opens one of the same name.
      db.Execute2(QStringLiteral("RELEASE ") + kMaintSavepoint);
    }
  }
}

// Handles one row. An empty one is deleted; a path that exists gets its inode checked or its
// reference added; a path that is gone is looked up by inode. Where the answer is uncertain the
// row is left for a later opening.
void TNotebaseBM::_MaintCmntPathRow(const TCmntPathRow& ARow, std::vector<std::int64_t>& APathGone) {
  TSqlDatabase& db = *Docbase();
  if (ARow.Empty) {
    // Its trigger takes the reference rows and the comment along.
    db.Execute2(QStringLiteral("delete from TB_CMNTPATH where FN_PATHID=?"), {}, {ARow.PathId});
    // Noted so that MaintCmntPath skips further rows of the same path.
    APathGone.push_back(ARow.PathId);
    return;
  }
  const auto dropRef = [&] {
    db.Execute2(QStringLiteral("delete from TB_PATHREFNO where FN_PRNID=?"), {}, {ARow.PrnId});
  };
  std::optional<bool> isFolder = ARow.Kind == ntCmntFolder;
  if (TCU::PathExists(ARow.Path, isFolder)) {
    const std::uint64_t refNo = TCU::GetFileRefNo(ARow.Path);
    // Raises on purpose: the caller undoes and logs this row alone. Storing 0 would lose the means
    // to follow the file later.
    qvExc::Verify(refNo != 0, QStringLiteral("The inode of %s cannot be read"), {ARow.Path});
    if (ARow.PrnId != 0) {
      // A program that saves by writing a new file and renaming it over the old one changes the
      // inode under the same path. The path wins here and the reference is brought up to date.
      if (static_cast<std::uint64_t>(ARow.RefNo) != refNo)
        db.Execute2(QStringLiteral("update TB_PATHREFNO set FN_REFNO=? where FN_PRNID=?"), {},
                    {static_cast<std::int64_t>(refNo), ARow.PrnId});
      return;
    }
    // The base of the path's volume on this computer (letters are per computer).
    const TGuid base = _FibOfLetter(LetterOfPath(ARow.Path));
    // A path on a volume without a base stays without a reference; that is no error, and it is
    // tried again at the next opening.
    if (!base.isNull())
      db.SmpIns(QStringLiteral("TB_PATHREFNO"), QStringLiteral("FN_PATHID;FG_DBID;FN_REFNO"),
                {ARow.PathId, qvTypes::ToString(base), static_cast<std::int64_t>(refNo)});
    return;
  }
  // The path is gone: its comment waits unless the file can be followed by inode.
  if (ARow.PrnId == 0) return;
  // Inode 0 names no file, so such a reference could never lead to one.
  if (ARow.RefNo == 0) {
    dropRef();
    return;
  }
  // Without the utility module the answer counts as unknown, so nothing is removed merely because
  // nobody could be asked.
  TUtilBM* util = TUtilBM::Instance();
  QString found;
  const TRefNoLookup answer =
      util ? util->LookupFileByRefNo(ARow.RefLetter, static_cast<std::uint64_t>(ARow.RefNo), found)
           : TRefNoLookup::rnlUnknown;
  // The volume may be absent or not yet indexed. Keeping the reference leaves the chance to follow
  // the file at a later opening.
  if (answer == TRefNoLookup::rnlUnknown) return;
  // Here it is certain that the inode is gone. The reference goes, but the comment stays with its
  // path and waits for a file to appear there again.
  if (answer == TRefNoLookup::rnlNoSuchFile) {
    dropRef();
    return;
  }
  // An inode found under a path where both folder and name differ is taken for a new file that got
  // the old number, so the comment does not move to it.
  if (!RenamedOrMoved(ARow.Path, found)) {
    logger().Warning(QStringLiteral("Inode %d reused: %s is not %s"), {ARow.RefNo, found, ARow.Path});
    dropRef();
    return;
  }
  const QFileInfo fi(found);
  const QChar letter = LetterOfPath(found);
  // The kind is read from the disk again and the base is the one of the reference. The inode
  // itself needs no update, since it is what led to the file.
  db.Execute2(
      QStringLiteral(
          "update TB_CMNTPATH set FC_PATH=?, FN_NODETYPE=?, FC_DRVLET=?, FG_INITDBID=? where FN_PATHID=?"),
      {},
      {found, fi.isDir() ? static_cast<int>(ntCmntFolder) : static_cast<int>(ntCmntFile),
       NullIfEmpty(letter.isNull() ? QString(ARow.RefLetter) : QString(letter)), ARow.RefBase, ARow.PathId});
  // The comment carries a copy of the file name, which is rewritten only after a rename. A move to
  // another folder leaves the name equal.
  if (ARow.CmntId != 0 && fi.fileName() != ARow.Name)
    db.Execute2(QStringLiteral("update TB_COMMENT set FC_NAME=? where FN_CMNTID=?"), {},
                {fi.fileName(), ARow.CmntId});
}

// Returns a cached request standing on the comment's row, or null when the owner has none. It
// belongs to the database's cache, so the caller reads from it and does not free it. Nothing is
// created by asking.
TSqlRequest* TNotebaseBM::QueryComment(TKenNodeType AOwnerType, const TUniRowId& AOwnerUri,
                                       TqvGuard& AGuard) {
  qvExc::VerifyEmpty(Docbase() != nullptr, QStringLiteral("FDocbase"));
  TUniRowId owner;
  if (!GetDirOwner(AOwnerType, AOwnerUri, owner, false)) return nullptr;
  TSqlRequest* req = Docbase()->PrepCachedReq(QStringLiteral("CRN_Comment"),
                                              tlUtilBM::SqlRepo(QStringLiteral("SQL_Comment")), &AGuard);
  return req->ResetBindStep2({owner.DbidStr(), owner.RowId}, 1, true) ? req : nullptr;
}

// Finds the path behind an id: for a file entry by volume letter and inode, for a commented path
// from its row, for an anchor from its node data. An unresolved entry gives empty text; a type
// outside these three groups raises.
QString TNotebaseBM::GetFileNameByUri(TKenNodeType ANodeType, const TUniRowId& AUri, const TVariant& AXData) {
  qvExc::VerifyEmpty(Docbase() != nullptr, QStringLiteral("FDocbase"));
  if (TKenNodeTypeHelper::IsFileEntry(ANodeType)) {
    const TVariant let = GetDbidByDbid(TVariant(AUri.DbidStr()), ditDrvLet);
    // The base has no volume on this computer, so the inode cannot be looked up.
    if (let.IsEmpty() || let.IsNull()) return {};
    const QString letter = let.AsString();
    qvExc::Verify(letter.size() == 1 && letter.at(0).toUpper() >= u'A' && letter.at(0).toUpper() <= u'Z',
                  qvMls::UIText(STR_InvalidDriveLetter), {letter});
    TUtilBM* util = TUtilBM::Instance();
    return util ? util->GetFileNameByRefNo(letter.at(0), static_cast<std::uint64_t>(AUri.RowId)) : QString();
  }
  if (TKenNodeTypeHelper::IsCmntPath(ANodeType)) {
    const TVariant v = Docbase()->QueryValue(QStringLiteral("select FC_PATH from TB_CMNTPATH where FN_PATHID=?"), {},
                                             true, {AUri.RowId});
    return v.IsNull() || v.IsEmpty() ? QString() : v.AsString();
  }
  if (TKenNodeTypeHelper::IsFileAnch(ANodeType)) {
    const QString item = ANodeType == ntFileAnch ? QStringLiteral("AnchFile") : QStringLiteral("AnchFolder");
    // Node data the caller already has is used directly, which avoids opening the anchor's
    // docbase.
    if (!AXData.IsEmpty()) return TXtraData::GetValue(AXData.AsString(), item);
    // The anchor may lie in a kenbase that is not open yet. It is opened here, and a failure to do
    // so raises.
    TDocbaseBM* db = PrepDocbase(AUri.DBID, true);
    return db->GetXData(static_cast<TRowId>(AUri.RowId), item);
  }
  qvExc::RaiseUnhandled(QStringLiteral("ANodeType = %s"), {TKenNodeTypeHelper::Caption(ANodeType)});
}

// ---- The open password.

int& TNotebaseBM::PwdHashIterations() {
  // Returned by reference so that the number can be changed at run time. It affects new hashes
  // only, because each stored hash carries its own count.
  static int iterations = 600'000;
  return iterations;
}

// Gives one text of four parts joined by "$": scheme, rounds, salt and hash. Neither Base64 nor
// the scheme name contains "$", so CheckPassword can split it without doubt.
QString TNotebaseBM::HashPassword(const QString& APassword) {
  const int iterations = PwdHashIterations();
  qvExc::Assert(iterations > 0, QStringLiteral("PwdHashIterations must be above 0"));
  QByteArray salt(kSaltSize, '\0');
  // A new salt each time makes the same password give a different text at each call, so two stored
  // texts can never be compared to see whether the passwords are equal.
  qvExc::Verify(RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltSize) == 1,
                QStringLiteral("No random bytes for the password salt"));
  const QByteArray hash = Pbkdf2(APassword, salt, iterations);
  return kPwdScheme + u'$' + QString::number(iterations) + u'$' + QString::fromLatin1(salt.toBase64()) + u'$' +
         QString::fromLatin1(hash.toBase64());
}

// Derives the hash again with the salt and the rounds found in the stored text and compares. A
// text of another form raises EVerifyException; false is returned only for a well-formed text that
// does not match.
bool TNotebaseBM::CheckPassword(const QString& APassword, const QString& AStoredHash) {
  const QStringList parts = AStoredHash.split(u'$');
  qvExc::Verify(parts.size() == 4 && parts[0] == kPwdScheme, QStringLiteral("Unknown password hash form"));
  bool ok = false;
  const std::int64_t iterations = parts[1].toLongLong(&ok);
  // The upper limit also lies below the largest int, 2147483647, so the narrowing cast further
  // down keeps the value.
  qvExc::Verify(ok && iterations > 0 && iterations <= kMaxPwdIterations,
                QStringLiteral("Invalid password hash rounds"));
  const auto salt = QByteArray::fromBase64Encoding(parts[2].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  const auto stored = QByteArray::fromBase64Encoding(parts[3].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  // The stored hash must have exactly the derived length, because the comparison below reads that
  // many bytes from both.
  qvExc::Verify(salt && stored && !salt.decoded.isEmpty() && stored.decoded.size() == kHashSize,
                QStringLiteral("Invalid password hash"));
  const QByteArray hash = Pbkdf2(APassword, salt.decoded, static_cast<int>(iterations));
  // The comparison takes the same time wherever the first difference lies, so the duration tells
  // nothing about how much was right.
  return CRYPTO_memcmp(hash.constData(), stored.decoded.constData(), kHashSize) == 0;
}

// Checks a password against the notebase that is open. A wrong one gives false, while a missing or
// malformed hash raises the report of damage.
bool TNotebaseBM::VerifyOpenPassword(const QString& APassword) {
  qvExc::Verify(Docbase() != nullptr, QStringLiteral("FMainDB is nil!"));
  const TLoginRows rows = ReadLoginRows(*Docbase());
  if (!rows.HasHash) RaiseDamaged(Docbase()->FileName());
  try {
    return CheckPassword(APassword, rows.Hash);
  } catch (const EVerifyException&) {
    RaiseDamaged(Docbase()->FileName());
  }
}

void TNotebaseBM::StoreOpenPassword(const QString& APassword) {
  qvExc::Verify(Docbase() != nullptr, QStringLiteral("FMainDB is nil!"));
  TSqlDatabase& db = *Docbase();
  // The slow hashing before the transaction, so the database is held only for the write.
  const QString hash = HashPassword(APassword);
  db.ExecInSafeTx([&] {
    db.Execute2(QStringLiteral("update TB_SYSCONF set FC_VALUE=? where FC_NAME=?"), {},
                {hash, QString::fromLatin1(PwdHashName)});
    // Exactly one row must have changed. Otherwise the exception leaves the body before its end,
    // and the new password is not reported as stored.
    if (db.LastChangeCount() != 1) RaiseDamaged(db.FileName());
  });
}

// ---- Open docbases.

bool TNotebaseBM::FindDocbase(const TGuid& ADocBaseId, TDocbaseBM*& ADocbaseBM, bool ToRaiseExc) {
  ADocbaseBM = nullptr;
  for (void* item : *FDocBases) {
    auto* bm = static_cast<TDocbaseBM*>(item);
    // A module without a database, such as one detached for an update, stays in the list but is
    // passed over here.
    if (bm->Docbase() != nullptr && bm->DBGuid() == ADocBaseId) {
      ADocbaseBM = bm;
      return true;
    }
  }
  if (ToRaiseExc)
    qvExc::Verify(false, qvMls::UIText(STR_FindDocbaseFail), {qvTypes::ToString(ADocBaseId)});
  return false;
}

// Finds an open docbase by its file, whatever way the path is written: links and relative parts
// are resolved on both sides. A file that does not exist has no canonical path, so its absolute
// path is compared.
bool TNotebaseBM::FindDocbase(const QString& ADBFile, TDocbaseBM*& ADocbaseBM) {
  ADocbaseBM = nullptr;
  const auto canonical = [](const QString& AFile) {
    const QFileInfo fi(AFile);
    const QString c = fi.canonicalFilePath();
    return c.isEmpty() ? fi.absoluteFilePath() : c;
  };
  const QString wanted = canonical(ADBFile);
  for (void* item : *FDocBases) {
    auto* bm = static_cast<TDocbaseBM*>(item);
    if (bm->Docbase() != nullptr && canonical(bm->Docbase()->FileName()) == wanted) {
      ADocbaseBM = bm;
      return true;
    }
  }
  return false;
}

void TNotebaseBM::UnprepCachedReq(const QString& ARequestName) {
  // Each open database has its own cache, so the named request is dropped from all of them, the
  // notebase's included.
  qvExc::Assert(!ARequestName.isEmpty(), QStringLiteral("ARequestName isnil"));
  for (void* item : *FDocBases)
    if (TSqlDatabase* db = static_cast<TDocbaseBM*>(item)->Docbase()) db->UnprepCachedReq(ARequestName);
}

// The notebase module itself is counted too.
int TNotebaseBM::DocbaseCount() const { return FDocBases->Count(); }

TDocbaseBM* TNotebaseBM::DocbaseAt(int AIndex) const { return static_cast<TDocbaseBM*>(FDocBases->GetItem(AIndex)); }

void TNotebaseBM::ProcAM_GetDocBase(TMessage& AMsg) {
  // The caller finds the database under "Database" in its parameters. When it cannot be opened,
  // the exception is logged and a null pointer is handed back.
  const TGenMessage msg = TGenMessage::From(AMsg);
  TSqlDatabase* db = nullptr;
  try {
    db = PrepDocbase(msg.PVGuid(QStringLiteral("DBGID")), true)->Docbase();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("ProcAM_GetDocBase"), {});
  }
  if (msg.Params) msg.SetParam(QStringLiteral("Database"), TVariant::Pointer(db));
}

// ---- Kenbases.

namespace {

const QString kSummaryTable = QStringLiteral("TB_DBSMRY");

// The GUID text as this program writes it (braced, upper case): a received kenbase may
// spell its GUID in lower case, and the registration and every lookup use one spelling.
TGuidStr CanonicalGuid(const QString& AGuidStr) {
  TGuid g;
  qvExc::Verify(TSH::IsGuid(AGuidStr) && qvTypes::TryCreate(AGuidStr, g), qvMls::UIText(STR_KenbaseFileInvalid));
  return qvTypes::ToString(g);
}

bool PathTaken(const QString& APath) {
  // lstat looks at the entry itself, so a link whose target is missing also counts as taken.
  struct stat st {};
  return ::lstat(QFile::encodeName(APath).constData(), &st) == 0;
}

// FN_BRIEF and FN_RELNOTE of a summary row (0 for NULL or a missing row).
void ReadSummaryBlobs(TSqlDatabase& ADb, std::int64_t ASummaryId, TRowId& ABrief, TRowId& ARelNote) {
  ABrief = 0;
  ARelNote = 0;
  for (TSQLRower r : ADb.GetRowSet(QStringLiteral("select FN_BRIEF, FN_RELNOTE from TB_DBSMRY where FN_DBSID=?"), {},
                                   {ASummaryId})) {
    ABrief = r.FieldNull(0) ? 0 : static_cast<TRowId>(r.FVI(0));
    ARelNote = r.FieldNull(1) ? 0 : static_cast<TRowId>(r.FVI(1));
    break;
  }
}

}  // namespace

// Creates a kenbase file, gives it its identity and registers it in the notebase, returning the id
// of the registration. If a step fails, what this call made is removed again and the exception
// goes on.
std::int64_t TNotebaseBM::NewKenbase(const QString& ADestFile) {
  qvExc::VerifyEmpty(Docbase() != nullptr, QStringLiteral("FDocbase"));
  const QString dest = QFileInfo(ADestFile).absoluteFilePath();
  const QString destExt = TDBMaintBM::ExtStgFolderOf(dest);
  // The user's file (or a folder of bodies under its name) is never written over.
  for (const QString& p : {dest, destExt})
    if (PathTaken(p)) throw EVerifyException(Format(qvMls::UIText(STR_KenbaseDestExists), {p}));

  // Tells the handler whether the destination is this call's own file. Until the rename has
  // succeeded, a file found there belongs to someone else and must not be deleted.
  bool created = false;
  std::unique_ptr<TKenbaseBM> kenbase;
  try {
    // Made beside the destination and moved in only where nothing stands meanwhile.
    const QString temp = tlDBPacker::NewTempBeside(dest, false);
    try {
      TDBMaintBM::CreateKenbaseTemp(temp);
      // The test at the start can be out of date by now. A rename that refuses to replace closes
      // that gap, and the handler below removes only the temporary file.
      if (!tlDBPacker::RenameNoReplace(temp, dest))
        throw EVerifyException(Format(qvMls::UIText(STR_KenbaseDestExists), {dest}));
    } catch (...) {
      QFile::remove(temp);
      TDBMaintBM::RemoveLogFiles(temp);
      throw;
    }
    // From here on the handler may delete the destination.
    created = true;

    kenbase = std::make_unique<TKenbaseBM>();
    kenbase->ConnectDocbase(dest, false);
    TSqlDatabase& ken = *kenbase->Docbase();
    qvBlobRW::MaskPackMode(ken, -1);

    const TDateTime now = qvTypes::FromQDateTime(QDateTime::currentDateTime());
    // Only the last extension is cut off, so a file a.b.ext gives the name a.b.
    const QString name = QFileInfo(dest).completeBaseName();
    const std::uint32_t lcid = qvMls::SystemLcid();
    TDynVarsEh summary;
    summary.SetValue(QStringLiteral("FG_DBGUID"), qvTypes::ToString(qvTypes::NewGuid()));
    summary.SetValue(QStringLiteral("FN_DBTYPE"), static_cast<int>(kfKenBase));
    summary.SetValue(QStringLiteral("FC_NAME"), name);
    summary.SetValue(QStringLiteral("FC_NAME2"), name);
    summary.SetValue(QStringLiteral("FN_LCID"), static_cast<std::int64_t>(lcid != 0 ? lcid : 1033));
    summary.SetValue(QStringLiteral("FD_CREATEDATE"), TVariant::DateTime(now));
    summary.SetValue(QStringLiteral("FN_VERSION"), 100);
    summary.SetValue(QStringLiteral("FG_VERGUID"), qvTypes::ToString(qvTypes::NewGuid()));
    summary.SetValue(QStringLiteral("FN_BUILDNUM"), 1);
    summary.SetValue(QStringLiteral("FD_RELDATE"), TVariant::DateTime(now));
    // The author is the local author: the notebase's.
    const TLocalAuthor author = LocalAuthor();
    // Without an author row in the notebase the author fields are simply not set.
    if (author.Found)
      for (std::size_t i = 0; i < author.Values.size(); ++i) summary.SetValue(TLocalAuthor::Fields()[i], author.Values[i]);
    kenbase->RegisterSelf(summary);
    // Registered for reading and writing. The module used here ends with this call; PrepDocbase
    // opens the kenbase again when it is needed.
    return _RegKenbase(*kenbase, false);
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("New Kenbase file:%s"), {dest});
    // The database is closed before its files are removed.
    if (kenbase) {
      try {
        kenbase->DisconnectDocbase();
      } catch (...) {
        logger().Exc(std::current_exception(), QStringLiteral("NewKenbase: disconnect failed"), {});
      }
    }
    if (created) {
      // Only what this call made: the file, and the folder of bodies if one was begun
      // (nothing stood there when the call started).
      QFile::remove(dest);
      TDBMaintBM::RemoveLogFiles(dest);
      // rmdir removes only an empty folder, and a link is left alone, so bodies that were already
      // written are not deleted here.
      if (QFileInfo(destExt).isDir() && !QFileInfo(destExt).isSymLink()) QDir().rmdir(destExt);
    }
    throw;
  }
}

const std::array<QString, TLocalAuthor::kFieldCount>& TLocalAuthor::Fields() {
  // The order must equal that of the columns in LocalAuthorOf, which fills the values by position
  // and reads the GUID from the first.
  static const std::array<QString, kFieldCount> fields{
      QStringLiteral("FG_AUTHGUID"),  QStringLiteral("FC_AUTHOR"),      QStringLiteral("FC_AUTHEMAIL"),
      QStringLiteral("FC_AUTHTELE"),  QStringLiteral("FC_AUTHIMACC"),   QStringLiteral("FC_AUTHWEBSITE"),
      QStringLiteral("FC_AUTHCOM")};
  return fields;
}

// An author without a valid GUID owns nothing, and neither does an empty one match. The GUIDs are
// compared as values, so spaces around the text or the case of its letters make no difference.
bool TLocalAuthor::Owns(const TVariant& AAuthGuid) const {
  if (Guid.isNull() || AAuthGuid.IsNullOrEmpty()) return false;
  TGuid other;
  return qvTypes::TryCreate(AAuthGuid.AsString().trimmed(), other) && other == Guid;
}

TLocalAuthor TNotebaseBM::LocalAuthor() {
  qvExc::VerifyEmpty(Docbase() != nullptr, QStringLiteral("FDocbase"));
  return LocalAuthorOf(*Docbase());
}

TLocalAuthor TNotebaseBM::LocalAuthorOf(TSqlDatabase& ADb) {
  TLocalAuthor author;
  for (TSQLRower r : ADb.GetRowSet(
           QStringLiteral("select FG_AUTHGUID, FC_AUTHOR, FC_AUTHEMAIL, FC_AUTHTELE, FC_AUTHIMACC, "
                          "FC_AUTHWEBSITE, FC_AUTHCOM from TB_DBSMRY where FN_DBSID=1"))) {
    author.Found = true;
    // NULL is kept apart from empty text, so copying the fields into another summary row keeps the
    // difference.
    for (std::size_t i = 0; i < author.Values.size(); ++i) {
      const int col = static_cast<int>(i);
      author.Values[i] = r.FieldNull(col) ? TVariant::Null() : TVariant(r.FVS(col));
    }
    break;
  }
  // A missing or malformed GUID leaves the author's null, and Owns then answers false for
  // everything.
  TGuid guid;
  if (!author.Values[0].IsNullOrEmpty() && qvTypes::TryCreate(author.Values[0].AsString().trimmed(), guid))
    author.Guid = guid;
  return author;
}

std::int64_t TNotebaseBM::RegisterKenbase(const QString& AZkbFile, bool ARegReadOnly) {
  qvExc::VerifyEmpty(Docbase() != nullptr, QStringLiteral("FDocbase"));
  // Only for the registration: the module does not join the list of open docbases.
  TKenbaseBM kenbase(this);
  // The file is opened read-only even when it is registered for writing, since registration only
  // reads it. ARegReadOnly is stored in the notebase for later openings.
  kenbase.ConnectDocbase(QFileInfo(AZkbFile).absoluteFilePath(), true);
  return _RegKenbase(kenbase, ARegReadOnly);
}

// Checks the file's type and GUID, refuses a second registration, and copies the summary row into
// the notebase. The result is the FN_DBSID of the registration.
std::int64_t TNotebaseBM::_RegKenbase(TKenbaseBM& AKenbase, bool ARegReadOnly) {
  TSqlDatabase* ken = AKenbase.Docbase();
  qvExc::VerifyEmpty(ken != nullptr, QStringLiteral("AKenbase"));
  qvExc::Verify(ken->DbType() == kfKenBase, qvMls::UIText(STR_KenbaseFileInvalid));
  // The GUID names the kenbase in keys, links and statements of the notebase: only the
  // braced form is taken.
  const QString guid =
      ken->QueryValue(QStringLiteral("select FG_DBGUID from TB_DBSMRY where FN_DBSID=1")).AsString();
  // Needed before SyncDBSumary, which would otherwise update the existing registration instead of
  // refusing a second one.
  CheckDupReg(CanonicalGuid(guid));
  const bool wasActive = SafeStartTx();
  try {
    const std::int64_t id = SyncDBSumary(*ken, false);
    // Set after the copy, because the flag belongs to this registration and must not depend on
    // what the kenbase's own row says.
    Docbase()->Execute2(QStringLiteral("update TB_DBSMRY set FB_READONLY=? where FN_DBSID=?"), {},
                        {ARegReadOnly ? 1 : 0, id});
    SafeCommitTx(wasActive);
    return id;
  } catch (...) {
    // The copied row and the flag are undone together, so no registration remains without the
    // chosen access.
    SafeRollbackTx(wasActive);
    logger().Warning(QStringLiteral("%s: %s"),
                     {QString::fromLatin1(metaObject()->className()) + QStringLiteral("._RegKenbase"), ken->FileName()});
    throw;
  }
}

// Raises for the first row found with this GUID, so the loop never goes round twice. The
// notebase's own row is searched as well.
void TNotebaseBM::CheckDupReg(const TGuidStr& ADBID) {
  qvExc::VerifyEmpty(Docbase() != nullptr, QStringLiteral("FDocbase"));
  for (TSQLRower r : Docbase()->GetRowSet(
           QStringLiteral("select FC_NAME, FN_VERSION from TB_DBSMRY where FG_DBGUID=? order by FN_DBSID"), {},
           {ADBID})) {
    const std::int64_t version = r.FVI(1);
    // The version is stored as hundreds: 205 is shown as V2.05 and 100 as V1.00.
    const QString verText = Format(QStringLiteral("V%d.%.2d"), {version / 100, version % 100});
    qvExc::Verify(false, qvMls::UIText(STR_KenbaseRegistered), {r.FVS(0), verText});
  }
}

// Copies the summary row between a kenbase and its registration, in the direction ToKenbase gives,
// and returns the id of the destination row. Towards the notebase a missing registration is added;
// towards the kenbase it must exist.
std::int64_t TNotebaseBM::SyncDBSumary(TSqlDatabase& AKenbase, bool ToKenbase) {
  qvExc::VerifyEmpty(Docbase() != nullptr, QStringLiteral("FDocbase"));
  TSqlDatabase& notebase = *Docbase();
  const TGuidStr guid = CanonicalGuid(AKenbase.DbGuidStr());
  // The notebase's own row is never a registration.
  qvExc::Verify(guid != CheckedDBGuidStr(), qvMls::UIText(STR_KenbaseFileInvalid));
  // The canonical spelling of the GUID is searched for, which is also the one stored below. A
  // registration is therefore found again even if the kenbase spells its own GUID differently.
  const TVariant regRow = notebase.QueryValue(
      QStringLiteral("select FN_DBSID from TB_DBSMRY where FG_DBGUID=? and FN_DBSID<>1 order by FN_DBSID"), {}, true,
      {guid});
  const bool hasReg = !regRow.IsNullOrEmpty();

  TSqlDatabase* src = nullptr;
  TSqlDatabase* dest = nullptr;
  TVariant srcKey, destKey, dbFile;
  if (ToKenbase) {
    qvExc::Verify(hasReg, qvMls::UIText(STR_KenbaseRegInfoMissing), {guid});
    src = &notebase;
    dest = &AKenbase;
    srcKey = regRow;
    destKey = TVariant(std::int64_t{1});
    // The file name only has meaning in the notebase, so the kenbase's own row gets NULL.
    dbFile = TVariant::Null();
  } else {
    src = &AKenbase;
    dest = &notebase;
    srcKey = TVariant(std::int64_t{1});
    // A null key means that there is no row to update, so the copy becomes a new one.
    destKey = hasReg ? regRow : TVariant::Null();
    // The path is converted for storage; PrepDocbase converts the stored text the other way, by
    // the second argument 1, before it opens the file.
    dbFile = notebase.SwitchDbFile(QFileInfo(AKenbase.FileName()).absoluteFilePath(), 2);
  }

  TqvDataCloner cloner(src, dest, kSummaryTable, kSummaryTable, QStringLiteral("FN_DBSID"), QStringLiteral("FN_DBSID"));
  // The file name and the GUID are bound by the callback below. The brief and the release note are
  // left out because their ids are valid only in the source database; they are copied separately.
  cloner.InitFieldMap(QStringLiteral("*"), QStringLiteral("FC_DBFILE;FG_DBGUID"),
                      QStringLiteral("FN_BRIEF;FN_RELNOTE;FN_TAG;FN_ALTVER;FD_CREATION;FD_UPDATION"));
  const int dbFileParam = cloner.ParamIndexOfFld(QStringLiteral("FC_DBFILE"));
  const int guidParam = cloner.ParamIndexOfFld(QStringLiteral("FG_DBGUID"));
  cloner.SetOnBindUpdateParam([&](TqvDataCloner&, TSqlRequest&, void*, bool, TSqlRequest& ADestReq) {
    if (dbFile.IsNull())
      ADestReq.BindNull(dbFileParam);
    else
      ADestReq.BindText(dbFileParam, dbFile.AsString());
    // Written in the canonical spelling, not as the source row has it.
    ADestReq.BindText(guidParam, guid);
  });
  const std::int64_t destId = cloner.CloneRecord(srcKey, destKey, true).AsInt64();

  // The brief and the release note travel as copies owned by the destination row.
  TRowId srcBlobs[2], destBlobs[2];
  ReadSummaryBlobs(*src, srcKey.AsInt64(), srcBlobs[0], srcBlobs[1]);
  // Read after the row was copied, since a new registration gets its id only then.
  ReadSummaryBlobs(*dest, destId, destBlobs[0], destBlobs[1]);
  const QString fields[2] = {QStringLiteral("FN_BRIEF"), QStringLiteral("FN_RELNOTE")};
  std::unique_ptr<TqvBlobCloner> blobs;
  for (int i = 0; i < 2; ++i) {
    // A source without this text leaves the destination's as it is.
    if (srcBlobs[i] == 0) continue;
    // Made at the first text to copy, so a kenbase without any needs none.
    if (!blobs) blobs = std::make_unique<TqvBlobCloner>(src, dest);
    TBlobOptField opt;
    opt.Clear();
    opt.FC_OWNER = kSummaryTable + u'.' + QString::number(destId) + u'.' + fields[i];
    // Into the destination's own blob row when it has one, else into a new row.
    const TRowId copy = blobs->CloneBlob(srcBlobs[i], destBlobs[i], true, &opt);
    // The row must name the copy, which has an id of its own in the destination.
    qvBlobRW::BindBlobToOwner(*dest, kSummaryTable, destId, copy, fields[i]);
  }
  return destId;
}

// Returns the module of a docbase, opening the registered kenbase if needed. The list keeps
// ownership, so the caller must not delete the result. Without ToRaiseExc a failure is logged and
// gives null.
TDocbaseBM* TNotebaseBM::PrepDocbase(const TGuid& APkgGuid, bool ToRaiseExc) {
  TDocbaseBM* found = nullptr;
  if (FindDocbase(APkgGuid, found, false)) return found;
  std::unique_ptr<TKenbaseBM> kenbase;
  try {
    // A kenbase whose file is being updated is not opened beside its detached module; one
    // whose module could not reconnect after an update is tried again on that module.
    const TGuidStr guidText = qvTypes::ToString(APkgGuid);
    if (const auto it = FDetached.find(guidText); it != FDetached.end()) {
      if (it->second.Updating) throw EVerifyException(Format(qvMls::UIText(STR_KenbaseUpdating), {guidText}));
      if (it->second.Module) return _ReattachDocbase(guidText);
      // The entry has neither an update nor a module left, so it no longer says anything and the
      // normal way below applies.
      FDetached.erase(it);
    }
    qvExc::VerifyEmpty(Docbase() != nullptr, QStringLiteral("FDocbase"));
    TSqlDatabase& notebase = *Docbase();
    const TGuidStr guid = qvTypes::ToString(APkgGuid);
    bool registered = false;
    QString file;
    bool readOnly = false;
    for (TSQLRower r : notebase.GetRowSet(
             QStringLiteral("select FG_VERGUID, FC_DBFILE, FB_READONLY from TB_DBSMRY where FG_DBGUID=? and "
                            "FN_DBSID<>1 order by FN_DBSID"),
             {}, {guid})) {
      // Kept apart from the file name, so that an unknown GUID and a registration without a file
      // give different messages.
      registered = true;
      file = r.FieldNull(1) ? QString() : r.FVS(1);
      readOnly = !r.FieldNull(2) && r.FVI(2) != 0;
      break;
    }
    qvExc::Verify(registered, qvMls::UIText(STR_KenbaseRegInfoMissing), {guid});
    qvExc::Verify(!file.trimmed().isEmpty(), qvMls::UIText(STR_KenbaseDataFileMissing), {guid});
    // The stored form of the path is turned back into one that can be opened on this computer.
    const QString path = notebase.SwitchDbFile(file, 1);
    if (!QFileInfo(path).isFile()) throw EVerifyException(Format(qvMls::UIText(STR_FileNotExists), {path}));
    kenbase = std::make_unique<TKenbaseBM>();
    kenbase->ConnectDocbase(path, readOnly);
    // Another kenbase put in the registered one's place would answer for a GUID that
    // is not its own.
    qvExc::Verify(kenbase->DBGuid() == APkgGuid, qvMls::UIText(STR_KenbaseGuidMismatch), {path, guid});
    // Called only after the GUID was confirmed, as it takes the name from the open database.
    kenbase->InitKenbase();
    // Added before the pointer is released: if the list raises, the module is still freed by its
    // holder.
    FDocBases->Add(kenbase.get());
    return kenbase.release();
  } catch (...) {
    if (ToRaiseExc) throw;
    logger().Exc(std::current_exception(), QStringLiteral("PrepDocbase"), {});
    return nullptr;
  }
}

// Closes a kenbase so that its file can be replaced, but keeps its module alive for those who
// point to it. Each call that succeeds must be followed by EndDocbaseUpdate with the same GUID; a
// second start for the same GUID raises.
void TNotebaseBM::BeginDocbaseUpdate(const TGuid& AGuid) {
  const TGuidStr guid = qvTypes::ToString(AGuid);
  // An entry is made even when the kenbase is not open. That is what keeps PrepDocbase from
  // opening the file in the middle of the update.
  TDetachedDocbase& entry = FDetached[guid];
  if (entry.Updating) throw EVerifyException(Format(qvMls::UIText(STR_KenbaseUpdating), {guid}));
  // A module left detached by an earlier failed reconnection is simply kept: the update
  // may well mend what made it fail.
  TDocbaseBM* open = nullptr;
  // The notebase module never detaches itself, even if its own GUID is given.
  if (!entry.Module && FindDocbase(AGuid, open, false) && open != this) {
    entry.Module = open;
    // The file and the kind of access are noted while the database is still open, because the
    // reconnection has nothing else to go by.
    entry.File = open->Docbase()->FileName();
    entry.ReadOnly = open->OpenReadOnly();
  }
  entry.Updating = true;
  if (entry.Module) entry.Module->DisconnectDocbase();
}

// Ends the update and reconnects the module if one was detached. A call without a running update
// does nothing, so it may be repeated.
void TNotebaseBM::EndDocbaseUpdate(const TGuid& AGuid) {
  const TGuidStr guid = qvTypes::ToString(AGuid);
  const auto it = FDetached.find(guid);
  if (it == FDetached.end() || !it->second.Updating) return;
  it->second.Updating = false;
  // The kenbase was not open, or its module is gone by now. PrepDocbase will open the file anew
  // when asked.
  if (!it->second.Module) {
    FDetached.erase(it);
    return;
  }
  try {
    _ReattachDocbase(guid);
  } catch (...) {
    const std::exception_ptr exc = std::current_exception();
    logger().Exc(exc, QStringLiteral("EndDocbaseUpdate: reopen %s"), {it->second.File}, TqvLogLevel::llError);
    // The entry stays with its module and without the updating mark, so the next PrepDocbase tries
    // the reconnection again.
    throw EqvException(
        Format(qvMls::UIText(STR_KenbaseReopenFailed), {it->second.File, qvExcBoundary::MessageOf(exc)}));
  }
}

bool TNotebaseBM::DocbaseUpdating(const TGuid& AGuid) const {
  const auto it = FDetached.find(qvTypes::ToString(AGuid));
  return it != FDetached.end() && it->second.Updating;
}

// Connects the same module object to the file again, so pointers held to it stay valid through the
// update. Its entry is removed only on success.
TDocbaseBM* TNotebaseBM::_ReattachDocbase(const TGuidStr& AGuid) {
  const auto it = FDetached.find(AGuid);
  qvExc::Assert(it != FDetached.end() && it->second.Module, QStringLiteral("_ReattachDocbase: no detached module"));
  // Taken out before the entry is erased, as it is still needed afterwards.
  TDocbaseBM* module = it->second.Module.data();
  module->ConnectDocbase(it->second.File, it->second.ReadOnly);
  try {
    // Another kenbase put in the file's place would answer for a GUID that is not its own.
    qvExc::Verify(qvTypes::ToString(module->DBGuid()) == AGuid, qvMls::UIText(STR_KenbaseGuidMismatch), {it->second.File, AGuid});
    // The name may have changed with the new file, so it is read again.
    if (auto* kenbase = qobject_cast<TKenbaseBM*>(module)) kenbase->InitKenbase();
  } catch (...) {
    // The wrong file is closed at once; the module goes back to being detached and is not found by
    // its GUID.
    module->DisconnectDocbase();
    throw;
  }
  // Removed before the signal, so that a receiver asking for this kenbase finds it connected and
  // not detached.
  FDetached.erase(it);
  emit module->Reconnected();
  return module;
}

// Finds the node that anchors a docbase in the notebase. A missing row and an id of 0 both count
// as no anchor, which raises or is logged with 0 as the result.
TRowId TNotebaseBM::GetHostNode(const TGuid& ADocGuid, bool ToRaiseExc) {
  qvExc::VerifyEmpty(Docbase() != nullptr, QStringLiteral("FDocbase"));
  const TGuidStr guid = qvTypes::ToString(ADocGuid);
  const TVariant v = Docbase()->QueryValue(
      QStringLiteral("select FN_HOSTNODEID from VW_DATABASE where FG_DBGUID=?"), {}, true, {guid});
  const TRowId id = v.IsNullOrEmpty() ? 0 : static_cast<TRowId>(v.AsInt64());
  if (id != 0) return id;
  const QString msg = Format(qvMls::UIText(STR_FindKenbaseAnchorFailed), {guid});
  if (ToRaiseExc) throw EqvException(msg);
  logger().Warning(QStringLiteral("%s"), {msg});
  return 0;
}

void TNotebaseBM::GetBaseVer(const TGuidStr& ADBGuid, int& AVer, std::int64_t& AAltVer, QString& ABasePkg) {
  qvExc::VerifyEmpty(Docbase() != nullptr, QStringLiteral("FDocbase"));
  // Set first, so an unknown GUID gives version 0, alternate version 0 and an empty package
  // instead of leaving the caller's old values.
  AVer = 0;
  AAltVer = 0;
  ABasePkg.clear();
  for (TSQLRower r : Docbase()->GetRowSet(tlUtilBM::SqlRepo(QStringLiteral("SQL_BaseVer")), {}, {ADBGuid})) {
    AVer = static_cast<int>(r.FVI(0));
    AAltVer = r.FVI(1);
    ABasePkg = r.FVS(2);
    break;
  }
}

// Loads the children of a tree node from the docbase they belong to. Below a kenbase anchor that
// is the kenbase itself, otherwise the module that loaded the node; the root belongs to this
// module.
int TNotebaseBM::LoadChildNode(QAbstractItemModel* ATree, const QModelIndex& ABrRootNode, TRowId ABrRootId) {
  auto* tree = qobject_cast<TqvTreeModel*>(ATree);
  qvExc::Assert(tree != nullptr, QStringLiteral("ATree is not a TqvTreeModel"));
  TqvNode* node = tree->NodeOf(ABrRootNode);
  // The root and an unknown index carry no record, and are treated as nodes of the notebase.
  const TKenNodeRec* rec = node != nullptr && !tree->IsRoot(node) ? TKenNodeRec::OfTreeNode(*tree, node) : nullptr;
  TDocbaseBM* owner = nullptr;
  TRowId parent = ABrRootId;
  if (rec != nullptr && rec->NodeType() == ntKbAnch) {
    // The anchor shows its kenbase's top level, which must open: the tree gets the
    // exception.
    const TUniRowId target(TXtraData::GetValue(rec->XData(), QStringLiteral("RefUri")));
    owner = PrepDocbase(target.DBID, true);
    // In the kenbase the top level has parent 0; the anchor's own id is valid only in the
    // notebase.
    parent = 0;
  } else {
    owner = rec != nullptr ? rec->FOwnerDBBM.data() : nullptr;
  }
  // This module's own nodes (also an anchor of the notebase itself) are loaded here,
  // not through the override again.
  if (owner == nullptr || owner == this) return TDocbaseBM::LoadChildNode(ATree, ABrRootNode, parent);
  return owner->LoadChildNode(ATree, ABrRootNode, parent);
}

// ---- The clipboard monitor.

void TNotebaseBM::_EnableClipboardMonitor(bool AEnabled) {
  // The connection itself is the state, so switching to the state already held does nothing and
  // the signal is never connected twice.
  if (AEnabled == static_cast<bool>(FCbmConnection)) return;
  if (!AEnabled) {
    QObject::disconnect(FCbmConnection);
    // Cleared so that the test above sees the monitor as off.
    FCbmConnection = {};
    return;
  }
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard != nullptr) FCbmConnection = connect(clipboard, &QClipboard::dataChanged, this, [this] { cbmNodeChange(); });
}

void TNotebaseBM::cbmNodeChange() {
  try {
    // Sent as a message, so the clipboard is read in ProcAM_ClipboardChanged and not inside the
    // signal of the program's own copy or cut.
    qvGenMsg::DeliverMsg(kTargetName, AM_ClipboardChanged, 0, 0, true, 50);
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("cbmNodeChange"), {});
  }
}

void TNotebaseBM::ProcAM_ClipboardChanged(TMessage&) {
  // Remembers the branch now on the clipboard for cutting, by a hash of its id. Any other content,
  // also a plain copy, sets 0 and so takes the cut mark away.
  TKenNodeCBRec rec;
  rec.Clear();
  if (rec.FillWithCB() && rec.OpMode == static_cast<std::uint8_t>(ncmCutBranch))
    FCutdNodeId = rec.UniRID().GetHashCode(false);
  else
    FCutdNodeId = 0;
}

// ---- Pictures.

void TNotebaseBM::RestoreNodeIconList(QList<QPixmap>& AImageList, const QString& AResName) {
  // Cuts a horizontal strip into square pictures as wide as the strip is high. A strip of 64 by 16
  // gives four pictures; a remainder narrower than a square is dropped.
  AImageList.clear();
  const QImage strip(QStringLiteral(":/") + AResName, "PNG");
  qvExc::Verify(!strip.isNull() && strip.height() > 0, QStringLiteral("The picture strip %s cannot be read"),
                {AResName});
  const int size = strip.height();
  for (int x = 0; x + size <= strip.width(); x += size)
    AImageList.append(QPixmap::fromImage(strip.copy(x, 0, size, size)));
}

int TNotebaseBM::NodeIconOverlay(int AOverlay) {
  // The overlay pictures follow the pictures a node may use (make_node_icons.py).
  constexpr int kCutMarkImage = 96;
  return AOverlay == kOverlayCut ? kCutMarkImage : -1;
}

QPixmap TNotebaseBM::NodeIconWithOverlay(const QPixmap& APicture, int AOverlay) const {
  // Without an overlay, or when the list is too short to hold its picture, the plain picture is
  // returned.
  const int i = NodeIconOverlay(AOverlay);
  if (i < 0 || i >= FNodeIcons.size()) return APicture;
  // Pixmaps share their data until one is painted on, so drawing on this copy leaves the picture
  // in the list unchanged.
  QPixmap out = APicture;
  QPainter p(&out);
  p.drawPixmap(0, 0, FNodeIcons[i]);
  return out;
}

// Loaded at the first call and kept until the process ends, so the reference stays valid. If
// loading raises, the next call tries again.
const QList<QPixmap>& TNotebaseBM::SmallIcons() {
  static const QList<QPixmap> icons = [] {
    QList<QPixmap> list;
    RestoreNodeIconList(list, QStringLiteral("ImgLstSmall"));
    return list;
  }();
  return icons;
}

// ---- The application ini and file names.

QString TNotebaseBM::AppIniFileName() {
  return qvAppDir::ProgramFolder() + u'/' + qvAppDir::ProgramName() + QStringLiteral(".ini");
}

// Every call loads the file afresh. Changes made to the object reach the disk only through
// UpdateFile.
std::unique_ptr<TMemIniFileEx> TNotebaseBM::AppIniFile() {
  // The background worker saves the volume letters into the same file: each holds the
  // file's lock from its load to its save.
  return TMemIniFileEx::CreateLocked(AppIniFileName(), TIniEncoding::ieUTF8);
}

// Builds the name of a section that belongs to one notebase, one computer or one fixed name,
// joined by a backslash: "Layout" with "Main" gives Layout\Main. Empty text or %n stands for the
// file name of the open notebase and raises without one; %m stands for this computer's GUID.
QString TNotebaseBM::FullIniSec(const QString& APrtSec, const QString& ASubSec) {
  QString sub;
  if (ASubSec.isEmpty() || ASubSec.compare(QStringLiteral("%n"), Qt::CaseInsensitive) == 0) {
    const TDocbaseBM* notebase = NotebaseBM();
    qvExc::Verify(notebase != nullptr && notebase->Docbase() != nullptr, qvMls::UIText(STR_OpenDocbaseFirst));
    sub = QFileInfo(notebase->Docbase()->FileName()).fileName();
  } else if (ASubSec.compare(QStringLiteral("%m"), Qt::CaseInsensitive) == 0) {
    sub = TUtilBM::CompGuidStr();
  } else {
    sub = ASubSec;
  }
  return APrtSec + u'\\' + sub;
}

// Reads from the given ini object, or from the file when there is none. DeBase64 runs the value
// through Unscramble, so it must match the flag used when the value was written.
QString TNotebaseBM::IniReadString(const TMemIniFileEx* AIniFile, const QString& ASecName, const QString& AKeyName,
                                   bool DeBase64) {
  const QString value = AIniFile != nullptr ? AIniFile->ReadString(ASecName, AKeyName)
                                            : qvIniFiles::IniReadString(AppIniFileName(), ASecName, AKeyName);
  return DeBase64 ? Unscramble(value) : value;
}

void TNotebaseBM::IniWriteString(TMemIniFileEx* AIniFile, const QString& ASecName, const QString& AKeyName,
                                 const QString& AValue, bool EnBase64) {
  const QString value = EnBase64 ? Scramble(AValue) : AValue;
  // A given object is changed in memory only, and the caller saves it. Several values can so be
  // written with one save.
  if (AIniFile != nullptr) {
    AIniFile->WriteString(ASecName, AKeyName, value);
    return;
  }
  // A new file is written as UTF-8, an existing one keeps its encoding.
  std::unique_ptr<TMemIniFileEx> ini = AppIniFile();
  ini->WriteString(ASecName, AKeyName, value);
  ini->UpdateFile();
}

// Returns the lines of a section as "key=value". With DeBase64 only the values are unscrambled,
// since the keys are stored plainly.
std::unique_ptr<TStringList> TNotebaseBM::IniReadSecValues(const TMemIniFileEx* AIniFile, const QString& ASecName,
                                                           bool DeBase64) {
  std::unique_ptr<TMemIniFileEx> holder;
  const TMemIniFileEx& ini = IniOrFile(AIniFile, holder);
  auto list = std::make_unique<TStringList>();
  for (const QString& line : ini.ReadSectionValues(ASecName)) {
    // The first "=" divides the line, so a value may contain others: a=b=c has the key a and the
    // value b=c.
    const int eq = line.indexOf(u'=');
    if (!DeBase64 || eq < 0) {
      list->Add(line);
      continue;
    }
    list->Add(line.left(eq + 1) + Unscramble(line.mid(eq + 1)));
  }
  return list;
}

// Collects the known notebases: first those named in the ini, in their order, then those lying in
// the program's folder. Files that are gone are left out, and a path already listed is not added
// again.
void TNotebaseBM::ReadZnbList(TStringList& AZnbList) {
  AZnbList.Clear();
  auto addExisting = [&AZnbList](const QString& AFile) {
    if (QFileInfo(AFile).isFile() && !qvStrings::Contains(AZnbList, AFile)) AZnbList.Add(AFile);
  };
  const std::unique_ptr<TMemIniFileEx> ini = AppIniFile();
  for (const QString& line : ini->ReadSectionValues(kNoteBaseSec)) {
    const int eq = line.indexOf(u'=');
    const QString file = eq < 0 ? QString() : line.mid(eq + 1);
    // An entry may be a bare name; it is completed with the default folder and extension before
    // the file is looked for.
    if (!file.isEmpty()) addExisting(NormQvFilename(file, kfNoteBase));
  }
  const QDir programDir(qvAppDir::ProgramFolder());
  const QStringList found = programDir.entryList({QStringLiteral("*") + TTLFileTypeHelper::Ext(kfNoteBase)},
                                                 QDir::Files | QDir::Hidden, QDir::Unsorted);
  for (const QString& name : found) addExisting(programDir.filePath(name));
}

// The "%s" in the name is the place where GetUniqueFileName puts what makes it unique, so a
// proposed name does not hit an existing file.
QString TNotebaseBM::DefDocbaseName(bool AForNotebase) {
  const TTLFileType kind = AForNotebase ? kfNoteBase : kfKenBase;
  const QString base = AForNotebase ? QStringLiteral("/MyNotebase") : QStringLiteral("/MyKenbase");
  return TCU::GetUniqueFileName(TTLFileTypeHelper::DefaultFolder(kind) + base + QStringLiteral("%s") +
                                    TTLFileTypeHelper::Ext(kind),
                                false);
}

// A relative name is placed in the default folder of its kind, an absolute one keeps its folder,
// and the extension is added only where it is missing. Normalising a name twice therefore changes
// nothing more.
QString TNotebaseBM::NormQvFilename(const QString& AFileName, TTLFileType AFileType) {
  qvExc::Assert(!AFileName.isEmpty(), QStringLiteral("AFileName is nil"));
  QString name = AFileName;
  if (QDir::isRelativePath(name)) name = TSH::EnsureSuffix(TTLFileTypeHelper::DefaultFolder(AFileType), QStringLiteral("/")) + name;
  return TSH::EnsureSuffix(name, TTLFileTypeHelper::Ext(AFileType));
}

// ---- Node paths and menus.

namespace {

// Counts the node itself as well, so the menu shows levels 0 to -11.
constexpr int kMaxAncestorItems = 12;
constexpr int kAncestorCaptionLen = 32;
constexpr int kQATypeAncestor = 10;
// The property holds the address of a search item and also marks it: HasSrchUrl recognises earlier
// items by it.
const QString kSrchUrl = QStringLiteral("SrchUrl");

// Appends the ancestors of ANodeId in ADb, the node first ("NodeAncestor": the node and
// its ancestors, level 0 first; it never steps onto a node it has passed, so a parent
// cycle ends). True when the walk reached a top-level node (parent 0); false when the
// rows ran out first: a missing parent, a cycle, or no such node.
template <class TAddProc>
bool WalkAncestors(TSqlDatabase& ADb, TRowId ANodeId, const TAddProc& AAdd) {
  const QString sql = tlUtilBM::FillXFld(tlUtilBM::SqlRepo(QStringLiteral("NodeAncestor")), {});
  for (TSQLRower r : ADb.GetRowSet(sql, {static_cast<std::int64_t>(ANodeId)})) {
    // The columns are node id, parent id and title. The node is passed on before its parent is
    // tested, so a top-level node is part of the chain.
    AAdd(r.FVI(0), r.FVS(2));
    if (r.FVI(1) == 0) return true;
  }
  return false;
}

// Removes the item from AParent and frees it when it is its own. Deferred: the item may
// be the one whose click is running.
void FreeItem(QWidget* AParent, QAction* AItem) {
  AParent->removeAction(AItem);
  if (AItem->parent() == AParent) AItem->deleteLater();
}

bool HasSrchUrl(QAction* AItem) {
  auto* item = qobject_cast<TDynPropsAction*>(AItem);
  return item != nullptr && item->DynPropsIfAny() != nullptr && item->DynPropsIfAny()->HasVar(kSrchUrl);
}

// The address of one search service line: "https://" + the line with the text,
// percent-encoded as UTF-8, in place of "%s". Invalid when the line gives no https
// address of a host.
QUrl SearchUrl(const QString& ALine, const QString& AText) {
  // A line without the placeholder would ignore the searched text, so it gives an invalid address
  // and is skipped by the caller.
  if (!ALine.contains(QStringLiteral("%s"))) return {};
  QString address = ALine;
  // Encoding the text keeps it within its place in the address: "a b&c" becomes a%20b%26c and
  // cannot begin another parameter.
  address.replace(QStringLiteral("%s"), QString::fromLatin1(QUrl::toPercentEncoding(AText)));
  const QUrl url(QStringLiteral("https://") + address, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty()) return {};
  return url;
}

}  // namespace

TDocbaseBM* TNotebaseBM::_PathDocbase(const TGuid& ADbId) {
  TDocbaseBM* bm = PrepDocbase(ADbId, false);
  if (bm == nullptr || bm->Docbase() == nullptr) {
    logger().Warning(QStringLiteral("PrepDocbase fail: DBGUID= ") + qvTypes::ToString(ADbId));
    return nullptr;
  }
  return bm;
}

// Collects the way from a node up to the notebase's top level, the node first and across a
// kenbase's anchor if there is one. False means that the chain broke off; what was found until
// then remains in AChain.
bool TNotebaseBM::_AncestorChain(const TUniRowId& AUniNodeId, std::vector<TAncestor>& AChain) {
  TDocbaseBM* bm = _PathDocbase(AUniNodeId.DBID);
  if (bm == nullptr) return false;
  // Makes the callback for one docbase, because a chain can run through two and each link must
  // carry the GUID of its own.
  const auto add = [&AChain](const TGuid& ADbId) {
    return [&AChain, ADbId](std::int64_t ANodeId, const QString& ATitle) {
      AChain.push_back({ADbId, static_cast<TRowId>(ANodeId), ATitle});
    };
  };
  if (!WalkAncestors(*bm->Docbase(), static_cast<TRowId>(AUniNodeId.RowId), add(AUniNodeId.DBID))) return false;
  // A node of the notebase has reached the top already, so there is no anchor to go on from.
  if (bm == this) return true;
  // A kenbase's top-level nodes hang below its anchor in the notebase; no anchor (it
  // was deleted) is logged by GetHostNode and breaks the chain.
  const TRowId anchor = Docbase() != nullptr ? GetHostNode(AUniNodeId.DBID, false) : 0;
  if (anchor == 0) return false;
  return WalkAncestors(*Docbase(), anchor, add(DBGuid()));
}

// Adds the chain to the list, from the node upwards, without clearing the list first. The result
// is false for a broken chain even though its known part was added.
bool TNotebaseBM::FullKenPath(const TUniRowId& AUniNodeId, TStringList& AnctList) {
  std::vector<TAncestor> chain;
  const bool whole = _AncestorChain(AUniNodeId, chain);
  for (const TAncestor& a : chain) AnctList.Add(TUniRowId::ValueOf(a.DbId, a.NodeId, a.Title).ToString(true));
  return whole && !chain.empty();
}

// Joins the titles from the top level down: a chain of C, B, A with "/" gives A/B/C. Nodes without
// a title are left out, and a broken chain gives the part that could be read.
QString TNotebaseBM::FullNodePath(const TUniRowId& AUniNodeId, QChar ASepChar) {
  TStringList list;
  FullKenPath(AUniNodeId, list);
  QString path;
  for (int i = list.Count() - 1; i >= 0; --i) {
    const QString title = TUniRowId(list[i]).Extra;
    if (!title.isEmpty()) TSH::AddSepItem(path, QString(ASepChar), title);
  }
  return path;
}

// Rebuilds the list of ancestors in a menu behind SepItem. Everything after the separator is taken
// to belong to the earlier list and is removed, so no other item may stand there.
void TNotebaseBM::AddAncestorItem(QWidget* APrtItem, QAction* SepItem, const TUniRowId& ANodeUri,
                                  const TNotifyEvent& AItemClickEvent) {
  qvExc::Assert(APrtItem != nullptr, QStringLiteral("APrtItem is nil"));
  const QList<QAction*> items = APrtItem->actions();
  // If the separator is null or not in the menu, indexOf gives -1 and the loop starts at 0, which
  // empties the whole menu.
  for (qsizetype i = items.indexOf(SepItem) + 1; i < items.size(); ++i) FreeItem(APrtItem, items[i]);
  // Without a node the old list is removed and nothing is put in its place.
  if (ANodeUri.IsEmpty(false)) return;

  std::vector<TAncestor> chain;
  try {
    _AncestorChain(ANodeUri, chain);
  } catch (...) {
    // A docbase that cannot be read ends the list where it is; the menu is completed.
    logger().Exc(std::current_exception(), QStringLiteral("AddAncestorItem: %s"), {ANodeUri.ToString(false)},
                 TqvLogLevel::llWarning);
  }
  // Without a handler of the caller's, a click goes to the tree frame. That is looked up at the
  // moment of the click, so it may be absent when the menu is built.
  const TNotifyEvent onClick = AItemClickEvent ? AItemClickEvent : TNotifyEvent([](QObject* ASender) {
    if (IKenTreeFrame* frame = tlShellIntf::KenTreeFrame()) frame->QAL_ItemClick(ASender);
  });
  // The levels count downwards: 0 is the node, -1 its parent. The number is part of the caption,
  // and its size is compared with the limit.
  int level = 0;
  for (const TAncestor& a : chain) {
    if (-level >= kMaxAncestorItems) break;
    // Shortened before the "&" is doubled, so the cut cannot split a doubled pair.
    QString caption = TSH::ExtLeft(QString::number(level) + u' ' + a.Title, kAncestorCaptionLen, true);
    // A title's "&" is shown, not taken for an accelerator.
    caption.replace(u'&', QStringLiteral("&&"));
    TDynPropsAction* item = qvTB2K::AddNewItem(APrtItem, caption, QString(), -1, onClick, false, -1);
    item->SetDVV(QStringLiteral("QAType"), kQATypeAncestor);
    // The id travels with the item, so the handler can tell which node was chosen.
    item->SetDVV(QStringLiteral("UniRID"), TUniRowId::UriStr(a.DbId, a.NodeId));
    --level;
  }
  // Takes effect only when no ancestor was added and the separator is still the last item.
  AddNoDataItem(APrtItem, true);
}

void TNotebaseBM::AddNoDataItem(QWidget* APrtItem, bool AFollowSepOnly) {
  qvExc::Assert(APrtItem != nullptr, QStringLiteral("APrtItem is nil"));
  const QList<QAction*> items = APrtItem->actions();
  // With AFollowSepOnly a menu that is empty or ends in a normal item is left as it is.
  if (AFollowSepOnly && (items.isEmpty() || !items.last()->isSeparator())) return;
  TDynPropsAction* item = qvTB2K::AddNewItem(APrtItem, qvMls::UIText(STR_NoData), QString(), -1, {}, false, -1);
  item->setEnabled(false);
}

// Rebuilds the web search items behind ASepItem, one for each usable line of the configured
// services. The lines come from the common resource database, with a built-in list as the default.
void TNotebaseBM::AddSrchInetItem(QWidget* APrtItem, const QString& ATextToSrch, QAction* ASepItem) {
  qvExc::Assert(APrtItem != nullptr, QStringLiteral("APrtItem is nil"));
  qvExc::Verify(FComResDB != nullptr, QStringLiteral("FComResDB is nil!"));
  const QString services = FComResDB->GetConfigValue(QStringLiteral("SYS.SearchSvc"), QString::fromLatin1(DefSearchSvc));

  // The previous set: the items right after the separator that carry an address.
  const QList<QAction*> items = APrtItem->actions();
  const qsizetype sepIndex = items.indexOf(ASepItem);
  // Stops at the first item without a search address, so items of other origin further down the
  // menu are kept.
  for (qsizetype i = sepIndex + 1; i < items.size() && HasSrchUrl(items[i]); ++i) FreeItem(APrtItem, items[i]);

  // An empty text is replaced by the product name, so each item still leads to a real search.
  const QString text = ATextToSrch.isEmpty() ? qvMls::UIText(STR_ProductName) : ATextToSrch;
  // The items are inserted at fixed positions, so they keep the order of the lines and stay ahead
  // of whatever follows. The old ones have left the menu already, even though they are freed
  // later.
  int at = static_cast<int>(sepIndex) + 1;
  for (const QString& rawLine : services.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts)) {
    const QString line = rawLine.trimmed();
    if (line.isEmpty()) continue;
    const QUrl url = SearchUrl(line, text);
    // One bad line costs only its own item.
    if (!url.isValid()) {
      logger().Warning(QStringLiteral("Search service skipped, no valid https address: %s"), {line});
      continue;
    }
    QString caption = TSH::ExtBetween(line, QStringLiteral("."));
    // A line from which no short name can be taken shows the host instead.
    if (caption.isEmpty()) caption = url.host();
    TDynPropsAction* item = qvTB2K::AddNewItem(APrtItem, caption, QString(), -1, &TNotebaseBM::SearchInetItemClick,
                                               false, at++);
    item->SetDVV(kSrchUrl, url.toString(QUrl::FullyEncoded));
  }
}

void TNotebaseBM::SearchInetItemClick(QObject* Sender) {
  auto* item = qobject_cast<TDynPropsAction*>(Sender);
  if (item == nullptr) return;
  const QString address = item->GetDVV(kSrchUrl).AsString();
  const QUrl url(address, QUrl::StrictMode);
  // The address is tested again because it is read back from a property of the item, and only an
  // https address with a host may be given to the desktop.
  if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty()) {
    logger().Warning(QStringLiteral("SearchInetItemClick: not an https address: %s"), {address});
    return;
  }
  IDesktopServices& desktop = qvDesktopSvc::Desktop();
  if (!desktop.OpenUrl(url))
    logger().Warning(QStringLiteral("SearchInetItemClick: %s: %s"), {address, desktop.LastError().Text});
}

// An existing path gets the icon fitting the actual file, a missing one that of its name and the
// given kind. A negative index is logged and replaced by 0, so the caller always has one to draw.
int TNotebaseBM::GetFileIconIndex(const QString& APath, bool IsFolder) {
  int index = -1;
  if (!APath.isEmpty()) {
    std::optional<bool> kind = IsFolder;
    index = TCU::PathExists(APath, kind) ? FSysIcons->IconIndexOfExisting(QFileInfo(APath))
                                         : FSysIcons->IconIndexOf(APath, IsFolder);
  }
  if (index < 0) {
    logger().Assert(false, QStringLiteral("SHGetFileInfo return 0, APath is: %s"), {APath});
    return 0;
  }
  return index;
}

// Fills the list with the allowed types only, in the order of the caption table and with the type
// code as each entry's id. An empty set gives an empty list.
void TNotebaseBM::InitDataTypeComboBox(QObject* AComboOrColumn, TLiteDataTypes AValidTypes) {
  std::vector<TIidRes> items;
  for (const TIidRes& t : tlMetaRS::LiteDataTypeCaptions())
    if (AValidTypes.Contains(t.Id)) items.push_back(t);
  qvEhLib::CreateBizCode(AComboOrColumn, items, false, false);
}
