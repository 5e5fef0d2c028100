// TNotebaseBM: the business module of the notebase, the user's main database. It is a
// docbase module for the notebase itself and the hub of the storage layer: it opens the
// notebase for the open dialog (checking the open password first, initialising a new
// one), keeps the list of open docbase modules (itself first) and hands out their
// connections, owns the common-resource database and installs the UI-text library, and
// holds the node icons, the system file icons and the clipboard monitor that remembers
// the node last cut.
//
// One instance, gNotebaseBM, from InitNoteBM(true) to InitNoteBM(false); registered on the
// message bus as "NotebaseBM" and published as the service locator's main module.
//
// The open password gates opening only: the notebase file is not encrypted. It is kept
// as a salted PBKDF2 hash (docs/formats.md), checked before anything writes to the file.
//
// The application ini lies in the program folder, named after the program with ".ini",
// UTF-8; its sections and keys are listed in docs/formats.md. Sections may be kept apart
// per notebase or per computer ("MRS\Work.znb", "QuickFile\{GUID}", FullIniSec). Values
// may be written scrambled (the text scrambler's default key); an empty value is never
// scrambled.
//
// Main thread only.
#pragma once

#include "base/qvLogger.h"
#include "base/qvTypes.h"
#include "base/qvVariant.h"
#include "bus/qvGenMsg.h"
#include "bus/tlShellIntf.h"
#include "tlDocbaseBM.h"
#include "tlKenNodeX.h"
#include "tlMetaRS.h"
#include "ui/qvTB2K.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QMetaObject>
#include <QMimeDatabase>
#include <QPixmap>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QAction;
class TKenbaseBM;
class TMemIniFileEx;
class TStringList;
class TqvList;
class TqvGuard;
class TSqlRequest;
class TMlsTextLibrary;
class TSqlDatabase;
struct TUniRowId;


/// The local author: who the user of this installation is as an author. The identity is
/// the FG_AUTHGUID of the notebase's own summary row (row 1, written when the notebase
/// was made); the profile is that row's author fields, which new kenbases copy. A
/// kenbase whose FG_AUTHGUID is this identity is the user's own: it may be edited and
/// released.
struct TLocalAuthor {
  static constexpr int kFieldCount = 7;
  /// The profile's columns in order: FG_AUTHGUID, FC_AUTHOR, FC_AUTHEMAIL, FC_AUTHTELE,
  /// FC_AUTHIMACC, FC_AUTHWEBSITE, FC_AUTHCOM.
  static const std::array<QString, kFieldCount>& Fields();
  /// Whether the notebase has its own summary row.
  bool Found = false;
  /// The identity; null when the row's value is empty or not a well-formed GUID.
  TGuid Guid;
  /// The profile's values as stored (Null where the row has none), in Fields' order.
  std::array<TVariant, kFieldCount> Values;
  /// Whether AAuthGuid names this author. Summary rows also come from other authors'
  /// packages: an empty or malformed value never matches, nor does anything while the
  /// identity itself is unknown.
  bool Owns(const TVariant& AAuthGuid) const;
};

/// The three identities of a file-information base of this computer.
enum TDbIdType : int { ditDrvLet = 0, ditVolSn = 1, ditDbGuid = 2 };

/// Posted to "NotebaseBM" 50 ms after the clipboard changed, so that it has settled when
/// it is read (plain message, no parameters).
constexpr std::uint32_t AM_ClipboardChanged = 0x83F4;

/// The small icons of files and folders as the desktop shows them, kept as a list that
/// grows on demand: one index per distinct icon (per MIME type), so that trees and lists
/// can hold an index as the design's system image list does. Main thread only.
class TSysImageList {
 public:
  static constexpr int IconSize = 16;
  /// The index of the icon of AFileName (by its name; the file need not exist), or of a
  /// folder with AIsFolder.
  int IconIndexOf(const QString& AFileName, bool AIsFolder);
  /// The index of the icon of an existing file or folder, as the desktop's icon
  /// provider shows it (the file's type read from its name and, when that is unclear,
  /// its contents); by the name alone when the provider has none.
  int IconIndexOfExisting(const QFileInfo& AFile);
  int Count() const { return static_cast<int>(FImages.size()); }
  /// The pictures by index (the list given to views and menus).
  const QList<QPixmap>& Images() const { return FImages; }

 private:
  int Append(const QString& AKey, const QIcon& AIcon);
  QHash<QString, int> FIndexOfKey;
  QList<QPixmap> FImages;
  QMimeDatabase FMimeDb;
  QFileIconProvider FIconProvider;
};

class TNotebaseBM : public TDocbaseBM {
  Q_OBJECT
 public:
  explicit TNotebaseBM(QObject* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
  ~TNotebaseBM() override;

  /// True: creates the module unless it exists and makes it the main business module.
  /// False: clears the main module and frees the module (a failure is logged).
  static void InitNoteBM(bool DoInit);

  // ---- The application ini.
  /// The program folder, "/", the program name and ".ini".
  static QString AppIniFileName();
  /// A new ini object loaded from that file (UTF-8); the caller decides whether to
  /// save it (SafeUpdateFile). It holds the file's lock (TIniFileLock) until it is
  /// destroyed, as every writer of the file does: keep it only for one read-modify-write.
  static std::unique_ptr<TMemIniFileEx> AppIniFile();
  /// APrtSec + "\" + X: X is the open notebase's file name without folder when ASubSec
  /// is empty or "%n", this computer's GUID when it is "%m" (markers in any case), else
  /// ASubSec. The notebase's name without an open notebase raises EVerifyException.
  static QString FullIniSec(const QString& APrtSec, const QString& ASubSec);
  /// The value from AIniFile, or with null directly from the file (empty when missing);
  /// with DeBase64 a non-empty value is unscrambled.
  static QString IniReadString(const TMemIniFileEx* AIniFile, const QString& ASecName, const QString& AKeyName,
                               bool DeBase64);
  /// With EnBase64 a non-empty value is scrambled first. Into AIniFile (the caller
  /// saves it), or with null into the file, which is saved at once.
  static void IniWriteString(TMemIniFileEx* AIniFile, const QString& ASecName, const QString& AKeyName,
                             const QString& AValue, bool EnBase64);
  /// The section's lines "name=value" in file order, each value unscrambled with
  /// DeBase64; from AIniFile, or with null from the file.
  static std::unique_ptr<TStringList> IniReadSecValues(const TMemIniFileEx* AIniFile, const QString& ASecName,
                                                       bool DeBase64);
  /// The notebase files the open dialog offers: the existing files named in section
  /// "NoteBase" (normalised as notebase names), then the existing ".znb" files directly
  /// in the program folder; each once.
  static void ReadZnbList(TStringList& AZnbList);

  // ---- Docbase file names.
  /// A file name for a new notebase (or kenbase) that does not exist yet: the kind's
  /// default folder, "/MyNotebase" ("/MyKenbase"), "", " (1)", " (2)" ... whichever is
  /// free, then ".znb" (".zkb").
  static QString DefDocbaseName(bool AForNotebase);
  /// A relative name taken against the kind's default folder; the kind's extension
  /// appended unless the name ends with it (any case). An empty name fails the
  /// assertion "AFileName is nil".
  static QString NormQvFilename(const QString& AFileName, TTLFileType AFileType);
  // ---- The docbase module.
  /// Checks (and safely upgrades) the file's schema as a notebase, opens it read-write
  /// and publishes it as the main database, then completes or rolls back the pending
  /// file transactions of its bodies. On failure the module stays unconnected.
  void ConnectDocbase(const QString& ADocBaseFile, bool AOpenReadOnly) override;
  /// The inherited disconnection, then the main database is cleared.
  void DisconnectDocbase() override;
  bool CheckPriv(TDocbasePriv APriv, bool ToRaiseExc) override;
  /// A kenbase anchor (type 23) is filled with the top level of its kenbase, opened on
  /// demand (raising when it cannot be); any other node by its record's owner module
  /// (this module for the tree's root and for records without owner).
  int LoadChildNode(QAbstractItemModel* ATree, const QModelIndex& ABrRootNode, TRowId ABrRootId) override;

  // ---- Kenbases.
  /// Creates a kenbase file ADestFile from the template and registers it (read-write);
  /// returns the registration's summary id. A destination that exists, as a file or as
  /// its ".zxs" folder, is refused before anything is written ("%s already exists; a new
  /// kenbase never replaces an existing file or folder."); the file is written beside it
  /// and moved in without replacing. A failure removes what this call created.
  std::int64_t NewKenbase(const QString& ADestFile);
  /// The local author identity and profile (TLocalAuthor), read from the notebase's own
  /// summary row. Without a notebase: EVerifyException "FDocbase".
  TLocalAuthor LocalAuthor();
  /// The same from the notebase connection ADb.
  static TLocalAuthor LocalAuthorOf(TSqlDatabase& ADb);
  /// Registers the existing kenbase AZkbFile (checked, opened read-only for the length
  /// of the call); returns the registration's summary id.
  std::int64_t RegisterKenbase(const QString& AZkbFile, bool ARegReadOnly);
  /// Fails EVerifyException with the duplicate text ("... existing version:  <name> ,
  /// V1.02") when a summary row with the GUID ADBID is in the notebase.
  void CheckDupReg(const TGuidStr& ADBID);
  /// Copies the summary between the kenbase's own row 1 and its registration row (to
  /// the kenbase with ToKenbase, else to the notebase, a new row when there is none),
  /// with its brief and release note; FC_DBFILE is NULL in the kenbase and the file's
  /// path relative to the notebase's folder in the registration. Takes the caller's
  /// transaction. Returns the destination row's FN_DBSID.
  std::int64_t SyncDBSumary(TSqlDatabase& AKenbase, bool ToKenbase);
  /// The open module of the docbase APkgGuid; a registered kenbase is opened on demand
  /// (read-only when registered so) and joins the list of open docbases. On failure:
  /// raised with ToRaiseExc, else logged and null.
  TDocbaseBM* PrepDocbase(const TGuid& APkgGuid, bool ToRaiseExc);
  /// Marks the kenbase AGuid as being updated in its file: its open module (if any) lets
  /// go of its connection and keeps its place in the list, and until EndDocbaseUpdate
  /// PrepDocbase refuses the GUID ("...is being updated...") rather than open a second
  /// module on the same file. A kenbase already being updated fails the same way.
  void BeginDocbaseUpdate(const TGuid& AGuid);
  /// Ends BeginDocbaseUpdate: the module that was open takes a new connection to the
  /// same file (read-only as before). When that fails the module stays listed, detached,
  /// and this raises "...could not be opened again..."; each later PrepDocbase of the GUID
  /// tries the same module again, so one module answers for the GUID.
  void EndDocbaseUpdate(const TGuid& AGuid);
  /// Whether the kenbase AGuid is between BeginDocbaseUpdate and EndDocbaseUpdate.
  bool DocbaseUpdating(const TGuid& AGuid) const;
  /// The notebase node id of the kenbase's anchor; without one 0, logged, or with
  /// ToRaiseExc EqvException "Find Kenbase anchor failed: DBGUID= %s".
  TRowId GetHostNode(const TGuid& ADocGuid, bool ToRaiseExc);
  /// The newest full release package of the docbase ADBGuid in the pack log: its
  /// version, alteration version and file; 0, 0 and empty when there is none.
  void GetBaseVer(const TGuidStr& ADBGuid, int& AVer, std::int64_t& AAltVer, QString& ABasePkg);

  // ---- Open docbases.
  /// The first open module whose database GUID is ADocBaseId; none: false, or with
  /// ToRaiseExc EVerifyException "Find doc base fail: dbid is %s".
  bool FindDocbase(const TGuid& ADocBaseId, TDocbaseBM*& ADocbaseBM, bool ToRaiseExc);
  /// The first open module whose database file is ADBFile (canonical paths compared
  /// exactly: file names are case-sensitive here).
  bool FindDocbase(const QString& ADBFile, TDocbaseBM*& ADocbaseBM);
  /// Drops the named cached statement in the connection of every open module; an empty
  /// name fails the assertion "ARequestName isnil".
  void UnprepCachedReq(const QString& ARequestName);
  int DocbaseCount() const;
  TDocbaseBM* DocbaseAt(int AIndex) const;

  // ---- Notebase contents.
  /// Writes the captions and pick lists of user fields 1 to 3 in the current UI
  /// language into TB_UFCFG of ADocbase.
  static void TransUFCfg(TSqlDatabase& ADocbase);
  /// Brings this computer's file-information-base nodes (type 17 under -92, FC_SOURCE
  /// this computer's GUID) in line with its volumes (qvVolume::Provider(), those with a
  /// letter slot and included by AxIncDrivers): matched first by serial, then by letter,
  /// else added; the rest lose their enrolment date. Never deletes a node and never
  /// touches another computer's. Sets FibChanged. Must run inside a transaction of the
  /// notebase (an assertion otherwise, before any change).
  void SyncFibList();
  /// FC_INCDRIVERS of this computer's TB_COMPINFO row: read with an unassigned argument
  /// (NULL and a missing row read as empty), else written (the empty text returned).
  /// Without a notebase: EVerifyException "FMainDB is nil!".
  QString AxIncDrivers(const TVariant& AIncDrivers);
  /// FC_EXCFOLDERS of the same row, alike.
  QString AxExcFolders(const TVariant& AExcFolders);
  /// One identity of a file-information base of this computer from another: AXId is a
  /// serial (an ordinal, unsigned), a letter (a one-character text, any case) or a GUID
  /// (38 characters); another text length raises "AId has an Invalid length: %s". The
  /// result is unassigned when no base matches.
  TVariant GetDbidByDbid(const TVariant& AXId, TDbIdType ARetType);
  /// Brings the commented paths up to date on this computer ("SQL_PathRefNo"): an empty
  /// comment loses its path; an existing path gets its current inode recorded; a missing
  /// path follows its file by inode when the look-up finds it renamed or moved (the inode
  /// confirmed on its device and the name or the folder unchanged; otherwise the inode
  /// was reused and its reference row goes); a reference row goes only when the look-up
  /// definitely says "no such file". Each row runs under a savepoint: a row that fails
  /// (a moved path the unique index refuses, an unreadable file) is rolled back, logged
  /// and skipped. Must run inside a transaction of the notebase ("Assertion failure").
  void MaintCmntPath();

  // ---- Comments. The owner of a comment is a node with a body (1, 2, 3, 10) or a
  // commented path (33, 34) itself; a file or folder entry (31, 32) or anchor (19, 20)
  // stands for the commented path of its file or folder. Paths are compared exactly
  // (file names are case-sensitive here), while the stored unique index on commented
  // paths ignores case: a second path that differs only in case is refused with
  // STR_CmntPathCaseClash. Changes take the caller's transaction.
  /// The direct owner of an owner (see above) into ADirOwner; the empty identity (false)
  /// when there is none, nothing being created without ToCreate. An anchor whose path is
  /// not a valid full path is logged ("Invalid filename: <path>") and has none. Another
  /// type raises "AOwnerType is \"%s\" ".
  bool GetDirOwner(TKenNodeType AOwnerType, const TUniRowId& AOwnerUri, TUniRowId& ADirOwner, bool ToCreate);
  /// The comment id of the owner's direct owner; with ToCreate the comment row is made
  /// when missing (FN_TYPE 33 or 34 for entries and anchors, named after the file or the
  /// node's title). 0 when there is none. An empty AOwnerUri fails "AOwnerUri is nil".
  std::int64_t PrepCmntRecForOwner(TKenNodeType AOwnerType, const TUniRowId& AOwnerUri, bool ToCreate);
  /// The commented path (DBID_CmntPath, path id, path) of a file or folder entry or
  /// anchor, found by its exact path, else (a full entry) by its inode reference row,
  /// which is followed only when the inode is confirmed and the name or the folder
  /// unchanged. With ToCreate the path, its reference row and a moved path's new place
  /// are written. Empty when there is none.
  void FileEntryToCmntPath(TKenNodeType AEntryType, const TUniRowId& AFileEntry, TUniRowId& ACmntPath,
                           bool ToCreate);
  /// The file entry (base GUID, inode, path) of a commented path on this computer
  /// ("SQL_CmntPath2HostUri"); the empty identity when it has none here.
  TUniRowId CmntPathToFileEntry(const TUniRowId& ACmntPathUri);
  /// The comment row of the owner's direct owner, without creating anything: the cached
  /// statement "CRN_Comment" ("SQL_Comment") positioned on the row and reset when AGuard
  /// ends; null when there is no direct owner or no comment. Another owner type raises
  /// "AOwnerType is \"%s\" ".
  TSqlRequest* QueryComment(TKenNodeType AOwnerType, const TUniRowId& AOwnerUri, TqvGuard& AGuard);
  /// The disk path behind an identity: entries (31, 32) by inode on the volume of their
  /// file-information base on this computer (empty when it has none or the disk does not
  /// confirm the file; "Invalid Drive Letter: %s" for a letter that is not one); commented
  /// paths (33, 34) from TB_CMNTPATH; anchors (19, 20) from AXData when it is not
  /// unassigned, else from the node's extra data ("AnchFile", "AnchFolder"). Another type
  /// raises "ANodeType = %s".
  QString GetFileNameByUri(TKenNodeType ANodeType, const TUniRowId& AUri, const TVariant& AXData);

  // ---- Node paths and menus. They keep no state; main thread only.
  /// Appends the ancestor list of the node to AnctList: one full row identity per node,
  /// with the title as its extra text, from the node up to the top-level node of its
  /// docbase and, for a kenbase node, on from the kenbase's anchor up to the top-level
  /// node of the notebase. True when that chain reached the notebase's top level without
  /// a break (no docbase, a missing parent, a parent cycle, no anchor) and gained an
  /// entry; the entries added before a break stay.
  bool FullKenPath(const TUniRowId& AUniNodeId, TStringList& AnctList);
  /// The titles of the ancestor list, top-level node first, joined by ASepChar; empty
  /// titles are skipped; an unknown node gives the empty text.
  QString FullNodePath(const TUniRowId& AUniNodeId, QChar ASepChar);
  /// Rebuilds the ancestor items of APrtItem (a QMenu or QToolBar) after SepItem (all
  /// its items without one): at most 12, the node first, captioned with their level (0,
  /// -1, ... going on across a kenbase's anchor) and title, cut to 32 characters; each
  /// carries "QAType" 10 and "UniRID" (short identity) and calls AItemClickEvent, or
  /// the knowledge tree's QAL_ItemClick without one. Then the placeholder when no item
  /// was added. An empty ANodeUri only removes the old items. Never raises for a
  /// docbase or anchor it cannot find (logged).
  void AddAncestorItem(QWidget* APrtItem, QAction* SepItem, const TUniRowId& ANodeUri,
                       const TNotifyEvent& AItemClickEvent = {});
  /// Appends the disabled "<No Data>" item; with AFollowSepOnly only when the last
  /// item of APrtItem is a separator.
  static void AddNoDataItem(QWidget* APrtItem, bool AFollowSepOnly);
  /// Rebuilds the web-search items of APrtItem right after ASepItem (at the start
  /// without one): the items there that carry "SrchUrl" are removed, then one item per
  /// service of "SYS.SearchSvc" in the common-resource database (the built-in line when
  /// it has none) searches ATextToSrch, or the product's name when that is empty. The
  /// address is "https://" + the line with the text percent-encoded in place of "%s"; a
  /// line that gives no valid https address is skipped and logged.
  void AddSrchInetItem(QWidget* APrtItem, const QString& ATextToSrch, QAction* ASepItem);
  /// Opens the "SrchUrl" of the clicked web-search item in the user's browser (only an
  /// https address).
  static void SearchInetItemClick(QObject* Sender);
  /// The service line used when the common-resource database holds none.
  static constexpr const char* DefSearchSvc = "www.duckduckgo.com/?q=%s";
  /// The index in SysIcons of the small icon of APath: the icon of the existing folder
  /// (IsFolder) or file, else the icon its name stands for. An empty path or no icon at
  /// all: logged, 0.
  int GetFileIconIndex(const QString& APath, bool IsFolder);
  /// Fills the code and caption lists of AComboOrColumn (a TDBComboBoxEh or
  /// TDBGridColumnEh) with the value types of AValidTypes, in the fixed table order.
  static void InitDataTypeComboBox(QObject* AComboOrColumn, TLiteDataTypes AValidTypes);

  // ---- Pictures.
  /// Fills AImageList with the pictures of the strip resource AResName (":/" + name): a
  /// PNG whose height is the size of each square picture, cut from left to right.
  static void RestoreNodeIconList(QList<QPixmap>& AImageList, const QString& AResName);
  /// The node icons ("ImgLstNode"), by the icon index of a node.
  const QList<QPixmap>& NodeIcons() const { return FNodeIcons; }
  /// The overlays of the node icons: overlay 1 is the cut mark.
  static constexpr int kOverlayCut = 1;
  /// The index in the node icons of overlay AOverlay; -1 for none.
  static int NodeIconOverlay(int AOverlay);
  /// APicture with overlay AOverlay of the node icons drawn over it (unchanged for an
  /// overlay the list does not have).
  QPixmap NodeIconWithOverlay(const QPixmap& APicture, int AOverlay) const;
  /// The small pictures ("ImgLstSmall") of commands and tab pins, read once; the same for
  /// every notebase, so also there before one is open. Main thread.
  static const QList<QPixmap>& SmallIcons();
  static constexpr int kSmallAddNewNode = 0;
  static constexpr int kSmallOpenNodeDoc = 1;
  static constexpr int kSmallAddSiblingNode = 2;
  TSysImageList& SysIcons() { return *FSysIcons; }

  // ---- The open password.
  /// The count of PBKDF2 rounds for new hashes (600,000; tests set fewer). A stored
  /// hash keeps the count it was made with.
  static int& PwdHashIterations();
  /// "pbkdf2-sha256$rounds$salt$hash" (salt and hash in Base64) of APassword's UTF-8
  /// bytes with a new random 16-byte salt.
  static QString HashPassword(const QString& APassword);
  /// Whether APassword matches the stored form; a stored form that cannot be read
  /// raises EVerifyException (a damaged notebase).
  static bool CheckPassword(const QString& APassword, const QString& AStoredHash);
  /// The name and id of the TB_SYSCONF row that holds the hash (a system row: not
  /// tracked, never packed as a user setting).
  static constexpr const char* PwdHashName = "SYS.PwdHash";
  static constexpr int PwdHashRowId = -30;
  /// Whether APassword is the open notebase's password. Without a notebase:
  /// EVerifyException "FMainDB is nil!"; a missing or unreadable hash: the damaged text.
  bool VerifyOpenPassword(const QString& APassword);
  /// Replaces the open notebase's hash by a new one of APassword (new salt, the current
  /// round count) in one nesting-safe transaction; a failure leaves the old one in force.
  void StoreOpenPassword(const QString& APassword);

  /// "LogLevel" of the application ini as a level: "1" error, "2" warning, "3"
  /// information; anything else (a missing key too) warning.
  static TqvLogLevel LogLevelOf(const QString& AIniValue);

  // ---- Properties.
  std::uint32_t CutNodeId() const { return FCutdNodeId; }
  /// Forgets the cut node (its record was pasted).
  void ClearCutNodeId() { FCutdNodeId = 0; }
  TSqlDatabase* ComResDB() const { return FComResDB.get(); }
  bool FibChanged() const { return FFibChanged; }
  /// Whether the clipboard monitor is on (between a successful open and destruction).
  bool ClipboardMonitorOn() const { return static_cast<bool>(FCbmConnection); }

  // ---- Message handlers.
  /// AM_ReqOpenNoteBase: opens (or initialises) "DataFile" with the password "Cipwd"
  /// and posts one AM_OpenNbRst to "OpenForm". Never raises.
  void ProcAM_ReqOpenNoteBase(TMessage& AMsg);
  /// AM_GetDocBase: writes the connection of "DBGID" into "Database" (null when none);
  /// a registered kenbase is opened on demand.
  void ProcAM_GetDocBase(TMessage& AMsg);
  /// AM_ClipboardChanged: CutNodeId from the node record on the clipboard.
  void ProcAM_ClipboardChanged(TMessage& AMsg);

  QV_BEGIN_MSG_MAP(TDocbaseBM)
  QV_MSG(AM_ReqOpenNoteBase, ProcAM_ReqOpenNoteBase)
  QV_MSG(AM_GetDocBase, ProcAM_GetDocBase)
  QV_MSG(AM_ClipboardChanged, ProcAM_ClipboardChanged)
  QV_END_MSG_MAP()

 private:
  /// What the notebase holds of its login before anything is written. lsScrambledHash: a
  /// hash that earlier builds made from the scrambled password; the open re-hashes the
  /// password as typed.
  enum class TLoginState { lsNew, lsExisting, lsScrambledHash };
  /// The schema check without upgrade, a read-only look at the summary row and the hash
  /// row, and the password check of an existing notebase. Writes nothing.
  TLoginState _CheckLogin(const QString& AFile, const QString& APassword);
  /// Inside the open transaction: initialises a new notebase, then the lists of this
  /// computer.
  void _InnerOpenNB(const QString& APassword, TLoginState ALoginState);
  void _InitComResDB();
  void _InitMlsLib();
  void _EnableClipboardMonitor(bool AEnabled);
  /// Reads (AValue unassigned) or writes a column of this computer's TB_COMPINFO row.
  QString _AxCompInfo(const QString& AColumn, const TVariant& AValue);
  /// Registers the connected kenbase AKenbase in one transaction of the notebase.
  std::int64_t _RegKenbase(TKenbaseBM& AKenbase, bool ARegReadOnly);
  /// One node of an ancestor chain.
  struct TAncestor {
    TGuid DbId;
    TRowId NodeId = 0;
    QString Title;
  };
  /// The ancestor chain of FullKenPath into AChain; true when it was not broken.
  bool _AncestorChain(const TUniRowId& AUniNodeId, std::vector<TAncestor>& AChain);
  /// The open module of a docbase for the path helpers; null (logged) when none.
  TDocbaseBM* _PathDocbase(const TGuid& ADbId);
  /// The clipboard monitor's change event.
  void cbmNodeChange();
  /// The GUID of this computer's file-information base of the volume with letter slot
  /// ADrive; the empty GUID when it has none (or off the main thread, without notebase).
  TGuid _FibOfLetter(QChar ADrive);
  /// One row of MaintCmntPath; APathGone collects the paths deleted.
  struct TCmntPathRow;
  void _MaintCmntPathRow(const TCmntPathRow& ARow, std::vector<std::int64_t>& APathGone);

  std::unique_ptr<TSqlDatabase> FComResDB;
  std::shared_ptr<TMlsTextLibrary> FMlsLib;
  std::unique_ptr<TqvList> FDocBases;
  /// A module detached from its kenbase file by BeginDocbaseUpdate (Module null when none
  /// was open), keyed by the GUID text; Updating until EndDocbaseUpdate. An entry that is
  /// not updating is a module whose reconnection failed.
  struct TDetachedDocbase {
    QPointer<TDocbaseBM> Module;
    QString File;
    bool ReadOnly = false;
    bool Updating = false;
  };
  std::map<TGuidStr, TDetachedDocbase> FDetached;
  /// Connects the detached module of AGuid again; drops the entry on success, raises
  /// (the entry kept) otherwise.
  TDocbaseBM* _ReattachDocbase(const TGuidStr& AGuid);
  std::uint32_t FCutdNodeId = 0;
  bool FFibChanged = false;
  QList<QPixmap> FNodeIcons;
  std::unique_ptr<TSysImageList> FSysIcons;
  QMetaObject::Connection FCbmConnection;
  std::function<TGuid(QChar)> FPrevFibResolver;
};

/// The notebase module; null outside InitNoteBM(true) .. InitNoteBM(false).
extern TNotebaseBM* gNotebaseBM;
