/*
 * Builds a plain-text report on one database and shows it in a read-only text view. The
 * constructor does all the work in order: it checks the notebase, resolves the GUID to an open
 * database, creates the widgets and then fills the view. StatLines gathers the text by querying
 * the database it is given and touches no form state, so it can run without a dialog. Copying and
 * saving both take the text already in the view and do not query again. The replaceable clock
 * affects only the file name offered for saving.
 */
#include "tlDBStatInfoFm.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "system/qvDesktopSvc.h"
#include "tlDBMaintBM.h"
#include "tlKenNodeX.h"
#include "tlMetaRS.h"
#include "tlNotebaseBM.h"
#include "tlSqlRepo.h"
#include "ui/qvButtons.h"
#include "ui/qvRichView.h"

namespace {

using qvMls::UIText;

// The static is built on first call and starts empty; Now reads an empty slot as the system clock.
TDBStatInfoForm::TClock& ClockSlot() {
  static TDBStatInfoForm::TClock clock;
  return clock;
}

QDateTime Now() { return ClockSlot() ? ClockSlot()() : QDateTime::currentDateTime(); }

// Node types that the type groups leave out: this computer's files, the temporary
// container and the recycle bin.
bool CountedType(int AType) { return AType != ntThisComputer && AType != ntTempContainer && AType != ntRecycleBin; }

QString Labelled(int ALabel, const QString& AValue) { return UIText(ALabel) + QStringLiteral(" : ") + AValue; }

QString Group(int ATitle) { return QStringLiteral("==== ") + UIText(ATitle) + QStringLiteral(" ===="); }

const QString kBlankLine = QStringLiteral("  ");

}  // namespace

TDBStatInfoForm::TDBStatInfoForm(QWidget* AOwner, void* P2, void* P3) : TQuorvForm(AOwner, P2, P3) {
  setObjectName(QStringLiteral("DBStatInfoForm"));
  // Must come first: the lines below and _StatDBInfo use gNotebaseBM without testing it again.
  qvExc::Verify(gNotebaseBM != nullptr && gNotebaseBM->Docbase() != nullptr, QStringLiteral("FMainDB is nil!"));
  // The GUID text names a docbase to open: only a braced GUID is taken.
  const QString dbid = FormRec().DBID.trimmed();
  TGuid guid;
  // 32 hex digits, 4 hyphens and 2 braces make 38 characters, so the same GUID without braces (36)
  // is refused.
  qvExc::Verify(qvTypes::TryCreate(dbid, guid) && !guid.isNull() && dbid.size() == 38,
                UIText(STR_FindDocbaseFail), {dbid});
  // The pointer is borrowed, and the form does not free it. _StatDBInfo later compares it with the
  // notebase's own database.
  FDocbase = guid == gNotebaseBM->DBGuid() ? gNotebaseBM->Docbase() : gNotebaseBM->PrepDocbase(guid, true)->Docbase();
  qvExc::Verify(FDocbase != nullptr, UIText(STR_FindDocbaseFail), {dbid});

  auto* top = new QVBoxLayout(this);
  redtInfo = new QTextEdit(this);
  redtInfo->setObjectName(QStringLiteral("redtInfo"));
  redtInfo->setReadOnly(true);
  redtInfo->setLineWrapMode(QTextEdit::NoWrap);
  top->addWidget(redtInfo, 1);
  auto* buttons = new QHBoxLayout;
  btnSave = new TqvButton(this);
  btnSave->setObjectName(QStringLiteral("btnSave"));
  btnCopy = new TqvButton(this);
  btnCopy->setObjectName(QStringLiteral("btnCopy"));
  buttons->addWidget(btnSave);
  buttons->addWidget(btnCopy);
  buttons->addStretch(1);
  top->addLayout(buttons);
  resize(560, 480);
  // RunGuarded surrounds the handler because an exception must not travel through Qt's signal
  // dispatch.
  connect(btnSave, &QPushButton::clicked, this, [this] { qvExcBoundary::RunGuarded([this] { btnSaveClick(); }); });
  connect(btnCopy, &QPushButton::clicked, this, [this] { qvExcBoundary::RunGuarded([this] { btnCopyClick(); }); });
  _Localize();
  // Needs FDocbase and redtInfo set. An exception raised by a query here leaves the constructor,
  // so no form comes into being.
  _StatDBInfo();
}

TDBStatInfoForm::~TDBStatInfoForm() = default;

TDBStatInfoForm::TClock TDBStatInfoForm::SetClock(TClock AClock) {
  TClock previous = std::move(ClockSlot());
  ClockSlot() = std::move(AClock);
  return previous;
}

void TDBStatInfoForm::_Localize() {
  setWindowTitle(UIText(STR_DM_DocbaseInfo));
  btnSave->setText(UIText(STR_DS_SaveToFile));
  btnCopy->setText(UIText(STR_DS_CopyToClipboard));
}

QStringList TDBStatInfoForm::StatLines(TSqlDatabase& ADocbase, bool AIsNotebase) {
  QStringList lines;
  const QString file = ADocbase.FileName();
  lines << Labelled(STR_DS_MainDataFile, QFileInfo(file).absoluteFilePath());
  lines << Labelled(STR_DS_ExtStg, TDBMaintBM::ExtStgFolderOf(file));
  lines << Labelled(STR_DS_ProductName, ADocbase.DbName(false));
  lines << Format(UIText(STR_DS_Dbid), {ADocbase.DbGuidStr()});
  lines << Labelled(STR_DS_SchemaVersion, ADocbase.GetConfigValue(QStringLiteral("SYS.DBSV")));
  lines << kBlankLine;

  lines << Group(STR_DS_NodeCountOfTypes);
  std::int64_t total = 0;
  for (TSQLRower r : ADocbase.GetRowSet(tlUtilBM::SqlRepo(QStringLiteral("NODETYPE_CNT")))) {
    // A skipped type is missing from the total too: counts of 5 and 7 plus a recycle bin row of 1
    // give 12.
    const int type = static_cast<int>(r.FVI(0));
    if (!CountedType(type)) continue;
    const std::int64_t count = r.FVI(1);
    lines << Format(QStringLiteral("%s : %d"), {qvMls::Find(tlMetaRS::NodeTypeCaptions(), type), count});
    total += count;
  }
  lines << Format(UIText(STR_DS_Total), {total});
  if (AIsNotebase) {
    // An empty result is reported as 0 instead of -1; a count of 8 is shown as 7.
    const TVariant inBin =
        ADocbase.QueryValue(tlUtilBM::SqlRepo(QStringLiteral("SUBTREE_CNT")), {int(-95)}, true, {});
    // The count includes the recycle bin itself.
    lines << Labelled(STR_DS_NodeInRecycleBin, QString::number(inBin.IsNullOrEmpty() ? 0 : inBin.AsInt64() - 1));
  }

  lines << kBlankLine;
  lines << Group(STR_DS_AttachmentInfo);
  // An aggregate without GROUP BY returns one row even when nothing matches: the count is 0 and
  // the sums are NULL, hence the null tests.
  for (TSQLRower r : ADocbase.GetRowSet(QStringLiteral(
           "select count(*), sum(FN_ORIGSIZE),sum(FN_PKGSIZE) from TB_BLOB where FN_BDT=10"))) {
    const std::int64_t orig = r.FieldNull(1) ? 0 : r.FVI(1);
    const std::int64_t packed = r.FieldNull(2) ? 0 : r.FVI(2);
    lines << Labelled(STR_DS_Count, QString::number(r.FVI(0)));
    lines << Labelled(STR_DS_OrigSize, TCU::GetSizeDesc(orig));
    lines << Labelled(STR_DS_PackedSize, TCU::GetSizeDesc(packed));
    // Without original bytes the ratio line is left out, which avoids dividing by zero. 50 packed
    // bytes of 200 give 25.00%.
    if (orig > 0)
      lines << Labelled(STR_DS_Ratio, Format(QStringLiteral("%.2f%%"), {double(packed) * 100.0 / double(orig)}));
  }

  lines << kBlankLine;
  lines << Group(STR_DS_ExtStg);
  // Selects by save mode, not by FN_BDT, so a blob that meets both conditions is counted here and
  // under the attachments.
  for (TSQLRower r :
       ADocbase.GetRowSet(QStringLiteral("select count(*),sum(FN_PKGSIZE) from TB_BLOB where FN_SAVEMODE=2"))) {
    lines << Labelled(STR_DS_Count, QString::number(r.FVI(0)));
    lines << Labelled(STR_DS_Size, TCU::GetSizeDesc(r.FieldNull(1) ? 0 : r.FVI(1)));
  }

  lines << kBlankLine;
  lines << Group(STR_DS_UpdateDate);
  // SQLite keeps the highest number an AUTOINCREMENT table has handed out in sqlite_sequence. If
  // that entry or the matching row is absent, the loop does not run and the heading stands alone.
  for (TSQLRower r : ADocbase.GetRowSet(QStringLiteral(
           "select FD_CREATION,FN_ALTVER from TB_ALTVER where FN_ALTVER = "
           "(select seq from sqlite_sequence where name = 'TB_ALTVER')"))) {
    // In this mask mm is the month and nn the minutes.
    lines << Labelled(STR_DS_LastAlterTime,
                      r.FieldNull(0) ? QString() : qvSysUtils::FormatDateTime(r.FVD(0, true), QStringLiteral("yyyy-mm-dd hh:nn:ss")));
    lines << Labelled(STR_DS_LastAlterVersion, QString::number(r.FVI(1)));
  }
  lines << kBlankLine;
  return lines;
}

void TDBStatInfoForm::_StatDBInfo() {
  redtInfo->clear();
  // The normal text style of the view: Arial 10 where the font is installed.
  QFont font(QStringLiteral("Arial"), 10);
  redtInfo->document()->setDefaultFont(font);
  // Plain text keeps characters such as < in names from being read as markup.
  redtInfo->setPlainText(StatLines(*FDocbase, FDocbase == gNotebaseBM->Docbase()).join(u'\n'));
}

// Only the last extension is dropped: "my.notes.db" starts the name with "my.notes".
QString TDBStatInfoForm::ReportFileName(const QString& ADbFile, const QDateTime& ANow) {
  return QFileInfo(ADbFile).completeBaseName() + QStringLiteral("_DbStat_") +
         qvSysUtils::FormatDateTime(qvTypes::FromQDateTime(ANow), QStringLiteral("yyyymmdd_hhnnsszzz"));
}

void TDBStatInfoForm::btnCopyClick() {
  // QTextEdit copies just the selection, so everything is selected first, and it stays selected
  // afterwards.
  redtInfo->selectAll();
  redtInfo->copy();
}

void TDBStatInfoForm::btnSaveClick() {
  const QString file = FDocbase->FileName();
  QString chosen;
  // Cancelling the picker returns before anything is written.
  if (!qvDesktopSvc::Desktop().SelectSaveFile(chosen, UIText(STR_DS_TextFilter), QFileInfo(file).absolutePath(),
                                              ReportFileName(file, Now()), QString(), QStringLiteral("txt")))
    return;
  // UTF-8 always: titles in any script survive.
  qvRichView::SaveTextToFile(*redtInfo->document(), chosen, true);
}
