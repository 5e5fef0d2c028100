// The UI-text translation sheet, offscreen, on the common-resource database written from
// the template (by the notebase module) with a few texts of its own: choosing languages,
// save generations, the conversion check on save, import and export, ".uitext" round
// trips through the sheet's dialogs, the similar texts and the author details.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <memory>

#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "TestDocbaseBM.h"
#include "bus/qvGSvc.h"
#include "db/qvMemTableModel.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "tlComResDB.h"
#include "tlFileHelper.h"
#include "tlKenNodeX.h"
#include "tlNotebaseBM.h"
#include "tlToolSheetFrm.h"
#include "tlUITextESFrm.h"
#include "tlUITextFile.h"
#include "ui/qvEhLib.h"

namespace {

constexpr int kEn = 1033;
constexpr int kFr = 1036;
constexpr int kDe = 1031;
constexpr int kZh = 2052;

class UITextSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from the template's database.
    for (const char* suffix : {"", "-wal", "-shm"})
      QFile::remove(tlComResDB::DefaultFileName() + QString::fromLatin1(suffix));
    TNotebaseBM::InitNoteBM(true);
    ASSERT_NE(gNotebaseBM, nullptr);
    OpenTemplateNotebase(*gNotebaseBM, dir.filePath(QStringLiteral("Notes.znb")),
                         QStringLiteral("{11111111-2222-3333-4444-555555555555}"),
                         QStringLiteral("{AAAAAAAA-2222-3333-4444-555555555555}"));
    gNotebaseBM->Docbase()->Execute2(
        QStringLiteral("update TB_DBSMRY set FC_AUTHOR='Ada', FC_AUTHEMAIL='ada@example.org', "
                       "FC_AUTHWEBSITE='https://ada.example.org' where FN_DBSID=1"));
    db = gsvc.ComResDB(true);
  }
  void TearDown() override {
    tab.reset();
    TNotebaseBM::InitNoteBM(false);
  }

  // A text of its own: resource name, English wording and, when given, a French one.
  std::int64_t Text(const QString& AName, const QString& AEnglish, const QString& AFrench = QString(),
                    const QString& AGerman = QString()) {
    db->Execute2(QStringLiteral("insert into TB_TEXTMETA (FC_FULLNAME) values (?)"), {}, {AName});
    const std::int64_t id = db->QueryValue(QStringLiteral("select last_insert_rowid()")).AsInt64();
    db->Execute2(QStringLiteral("insert into TB_TEXTREPO (FN_LCID, FN_TMID, FC_TEXT) values (?, ?, ?)"), {},
                 {kEn, id, AEnglish});
    for (const auto& [lcid, text] : {std::pair{kFr, AFrench}, std::pair{kDe, AGerman}})
      if (!text.isNull())
        db->Execute2(QStringLiteral("insert into TB_TEXTREPO (FN_LCID, FN_TMID, FC_TEXT) values (?, ?, ?)"),
                     {}, {lcid, id, text});
    return id;
  }
  TVariant Stored(int ALcid, std::int64_t ATmId) {
    return db->QueryValue(QStringLiteral("select FC_TEXT from TB_TEXTREPO where FN_LCID=? and FN_TMID=?"), {},
                          true, {ALcid, ATmId});
  }
  std::int64_t TotalChanges() { return db->QueryValue(QStringLiteral("select total_changes()")).AsInt64(); }

  TUITextESFrame* Open() {
    tab = std::make_unique<TTabSheet>();
    tab->resize(1000, 800);
    sheet = TBaseFrame::InstFrame<TUITextESFrame>(tab.get());
    return sheet;
  }
  // The user picks a language in a combo (its list closing on the item).
  static int IndexOf(TDBComboBoxEh* ACombo, int ALcid) {
    return static_cast<int>(ACombo->KeyItems.indexOf(QString::number(ALcid)));
  }
  void ChooseFrom(int ALcid) {
    sheet->cbbFromLang->setCurrentIndex(IndexOf(sheet->cbbFromLang, ALcid));
    sheet->cbbFromLangChange();
  }
  // The destination list closes on the item: a refusal shows as the user would see it.
  void ChooseTo(int ALcid) {
    const int i = IndexOf(sheet->cbbToLang, ALcid);
    sheet->cbbToLang->setCurrentIndex(i);
    Q_EMIT sheet->cbbToLang->activated(i);
  }
  void Load(int AFrom, int ATo) {
    ChooseFrom(AFrom);
    ChooseTo(ATo);
    ASSERT_TRUE(sheet->datUIText.Active());
  }
  int Row(const QString& AName) const {
    return sheet->datUIText.FindRow(QStringLiteral("FC_FULLNAME"), TVariant(AName));
  }
  // The user types a target wording into the grid's cell (posted at once).
  void TypeTarget(const QString& AName, const QString& AText) {
    const int row = Row(AName);
    ASSERT_GE(row, 0) << AName.toStdString();
    TqvMemTableModel* m = sheet->grdUIText->Model();
    ASSERT_TRUE(
        m->setData(m->index(row, sheet->grdUIText->ModelColumnOf(QStringLiteral("FC_TOTEXT"))), AText));
  }
  QString Target(const QString& AName) const {
    const int row = Row(AName);
    return row < 0 ? QStringLiteral("<none>")
                   : sheet->datUIText.FieldByName(QStringLiteral("FC_TOTEXT"))
                         .ValueOf(sheet->datUIText.ViewRecord(row))
                         .AsString();
  }
  void Select(const QString& AName) {
    ASSERT_TRUE(sheet->datUIText.Locate(QStringLiteral("FC_FULLNAME"), TVariant(AName)));
  }
  // The similar texts of the current row, once the deferred search ran.
  QStringList Similar() {
    EXPECT_NE(sheet->FNeedLoadSimaText, 0);
    const std::int64_t now = TCU::TickCount64();
    sheet->IdleHandler(now);
    sheet->IdleHandler(now + 1000);
    EXPECT_EQ(sheet->FNeedLoadSimaText, 0);
    QStringList names;
    for (int r = 0; r < sheet->dstSimaText.ViewCount(); ++r)
      names << sheet->dstSimaText.FieldByName(QStringLiteral("FC_FULLNAME"))
                   .ValueOf(sheet->dstSimaText.ViewRecord(r))
                   .AsString();
    return names;
  }
  QString LastBox() const { return boxes.boxes.empty() ? QString() : boxes.boxes.back().text; }

  QTemporaryDir dir;
  RecordingPresenter boxes;
  RecordingDesktop desktop;
  TSqlDatabase* db = nullptr;
  std::unique_ptr<TTabSheet> tab;
  TUITextESFrame* sheet = nullptr;
};

TEST_F(UITextSheetTest, ChoosingLanguagesLoadsTheListOnlyForTwoDifferentOnes) {
  tlUITextESFrm::RegisterSheet();
  EXPECT_NE(TToolSheetFrame::ToolSheetClasses()[ntUITranslate], nullptr);
  Text(QStringLiteral("zz_A"), QStringLiteral("Open"), QStringLiteral("Ouvrir"), QStringLiteral("Offnen"));
  Open();
  EXPECT_EQ(sheet->DocType(), ntUITranslate);
  EXPECT_FALSE(sheet->IsEmpty());
  EXPECT_FALSE(sheet->Modified());
  // Every language of the database, none chosen.
  EXPECT_EQ(sheet->cbbFromLang->count(), 12);
  EXPECT_EQ(sheet->cbbFromLang->currentIndex(), -1);
  EXPECT_EQ(sheet->cbbToLang->currentIndex(), -1);
  EXPECT_FALSE(sheet->datUIText.Active());
  EXPECT_FALSE(sheet->actExport->isEnabled());

  // The source's own language as destination is refused, and nothing loads.
  ChooseFrom(kFr);
  ChooseTo(kFr);
  EXPECT_EQ(LastBox(),
            "The Destination language should different from the Source language, please change your select");
  EXPECT_EQ(sheet->cbbToLang->currentIndex(), -1);
  EXPECT_FALSE(sheet->datUIText.Active());

  ChooseTo(kDe);
  ASSERT_TRUE(sheet->datUIText.Active());
  EXPECT_EQ(sheet->FToLcid, kDe);
  EXPECT_EQ(Target(QStringLiteral("zz_A")), "Offnen");
  QStringList headers;
  for (int c = 0; c < sheet->grdUIText->model()->columnCount(); ++c)
    headers << sheet->grdUIText->model()->headerData(c, Qt::Horizontal).toString();
  EXPECT_EQ(headers, (QStringList{"Resource Name", "Referenced Res", "Français", "Deutsch", "Remark"}));
  const int rows = sheet->datUIText.RecordCount();
  EXPECT_GT(rows, 1000);

  // A refused destination brings back the one loaded; a new source clears the
  // destination and keeps the list until a destination is chosen.
  ChooseTo(kFr);
  EXPECT_EQ(sheet->cbbToLang->Value().AsString(), QString::number(kDe));
  ChooseFrom(kEn);
  EXPECT_EQ(sheet->cbbToLang->currentIndex(), -1);
  EXPECT_EQ(sheet->FToLcid, kDe);
  EXPECT_EQ(sheet->datUIText.RecordCount(), rows);
  ChooseTo(kZh);
  EXPECT_EQ(sheet->FToLcid, kZh);
  EXPECT_EQ(Target(QStringLiteral("zz_A")), "");

  // Without the common-resource database there is no sheet.
  gsvc.SetComResDB(nullptr);
  TTabSheet other;
  try {
    TBaseFrame::InstFrame<TUITextESFrame>(&other);
    ADD_FAILURE() << "made without the database";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "FComResDB is nil!");
  }
  gsvc.SetComResDB(db);
}

TEST_F(UITextSheetTest, SaveWritesTheRowsEditedSinceTheLastSaveAndRefusesChangedConversions) {
  const std::int64_t a = Text(QStringLiteral("zz_A"), QStringLiteral("Open"));
  const std::int64_t b = Text(QStringLiteral("zz_B"), QStringLiteral("Close"));
  const std::int64_t msg = Text(QStringLiteral("zz_Msg"), QStringLiteral("Saved %d of %s"));
  const std::int64_t count = Text(QStringLiteral("zz_Count"), QStringLiteral("%d items"));
  Open();
  Load(kEn, kDe);
  TypeTarget(QStringLiteral("zz_A"), QStringLiteral("Offnen"));
  EXPECT_TRUE(sheet->Modified());
  EXPECT_TRUE(sheet->actSave->isEnabled());
  sheet->actSave->trigger();
  EXPECT_EQ(Stored(kDe, a).AsString(), "Offnen");
  EXPECT_FALSE(sheet->Modified());
  EXPECT_FALSE(sheet->actSave->isEnabled());

  // A second save without edits writes nothing.
  const std::int64_t before = TotalChanges();
  sheet->SaveToDB();
  EXPECT_EQ(TotalChanges(), before);

  // An edit after a save writes only that row: A, changed behind the sheet, stays.
  db->Execute2(QStringLiteral("update TB_TEXTREPO set FC_TEXT='elsewhere' where FN_LCID=? and FN_TMID=?"), {},
               {kDe, a});
  TypeTarget(QStringLiteral("zz_B"), QStringLiteral("Schliessen"));
  // A wording with other conversions than the English text's is listed, not written.
  TypeTarget(QStringLiteral("zz_Msg"), QStringLiteral("%s von %d gespeichert"));
  sheet->actSave->trigger();
  EXPECT_EQ(Stored(kDe, b).AsString(), "Schliessen");
  EXPECT_EQ(Stored(kDe, a).AsString(), "elsewhere");
  EXPECT_TRUE(Stored(kDe, msg).IsNullOrEmpty());
  EXPECT_EQ(LastBox(),
            "These texts were not saved because their placeholders differ from those of the English "
            "text:\r\nzz_Msg");
  // The refused row stays pending, and is not thrown away: another destination is
  // refused like a failed save (the former one stays); a close asks, and No keeps it.
  EXPECT_TRUE(sheet->Modified());
  TypeTarget(QStringLiteral("zz_Msg"), QStringLiteral("%s von %d"));
  ChooseTo(kZh);
  EXPECT_EQ(LastBox(),
            "These texts were not saved because their placeholders differ from those of the English "
            "text:\r\nzz_Msg");
  EXPECT_EQ(sheet->FToLcid, kDe);
  EXPECT_EQ(sheet->cbbToLang->Value().AsString(), QString::number(kDe));
  EXPECT_EQ(Target(QStringLiteral("zz_Msg")), "%s von %d");
  boxes.answers.push_back(IDNO);
  EXPECT_THROW(sheet->SaveContent(), EAbort);
  EXPECT_TRUE(sheet->Modified());
  EXPECT_EQ(Target(QStringLiteral("zz_Msg")), "%s von %d");
  // Mended, the next save writes it alone.
  TypeTarget(QStringLiteral("zz_Msg"), QStringLiteral("%d von %s gespeichert"));
  const std::int64_t beforeMend = TotalChanges();
  sheet->SaveToDB();
  EXPECT_EQ(Stored(kDe, msg).AsString(), "%d von %s gespeichert");
  EXPECT_EQ(TotalChanges(), beforeMend + 1);
  EXPECT_FALSE(sheet->Modified());

  // A row without a translation is no translation to check: its remark edited, it saves.
  const std::size_t boxCount = boxes.boxes.size();
  TqvMemTableModel* m = sheet->grdUIText->Model();
  ASSERT_TRUE(m->setData(
      m->index(Row(QStringLiteral("zz_Count")), sheet->grdUIText->ModelColumnOf(QStringLiteral("FC_REMARK"))),
      QStringLiteral("plural")));
  sheet->actSave->trigger();
  EXPECT_EQ(boxes.boxes.size(), boxCount) << LastBox().toStdString();
  EXPECT_FALSE(sheet->Modified());
  EXPECT_EQ(Stored(kDe, count).AsString(), "");
  EXPECT_EQ(sheet->datUIText.FieldByName(QStringLiteral("FC_REMARK"))
                .ValueOf(sheet->datUIText.ViewRecord(Row(QStringLiteral("zz_Count"))))
                .AsString(),
            "plural");

  // An edit typed into the target page is pending until the row is posted: Cancel drops it.
  Select(QStringLiteral("zz_B"));
  sheet->FTextPages.ToText->setFocus();
  sheet->FTextPages.ToText->selectAll();
  QTest::keyClicks(sheet->FTextPages.ToText, QStringLiteral("Zu"));
  EXPECT_TRUE(sheet->datUIText.Editing());
  EXPECT_TRUE(sheet->Modified());
  EXPECT_TRUE(sheet->actCancel->isEnabled());
  sheet->actCancel->trigger();
  EXPECT_EQ(Target(QStringLiteral("zz_B")), "Schliessen");
  EXPECT_FALSE(sheet->Modified());
}

// What a save refused does not lock the sheet: Cancel on the console bar takes it back,
// and a close asks once whether to let it go.
TEST_F(UITextSheetTest, CancelOrACloseLetsGoOfTextsTheSaveRefused) {
  const std::int64_t msg =
      Text(QStringLiteral("zz_Msg"), QStringLiteral("Saved %d of %s"), QString(), QStringLiteral("%d von %s"));
  const std::int64_t b = Text(QStringLiteral("zz_B"), QStringLiteral("Close"));
  Open();
  Load(kEn, kDe);
  tab->show();
  QWidget* save = sheet->tbConsole->widgetForAction(sheet->actSave);
  QWidget* cancel = sheet->tbConsole->widgetForAction(sheet->actCancel);
  ASSERT_NE(save, nullptr);
  ASSERT_NE(cancel, nullptr);
  const QString refusal = QStringLiteral(
      "These texts were not saved because their placeholders differ from those of the English text:\r\nzz_Msg");

  TypeTarget(QStringLiteral("zz_Msg"), QStringLiteral("%s von %d"));
  QTest::mouseClick(save, Qt::LeftButton);
  EXPECT_EQ(LastBox(), refusal);
  ASSERT_TRUE(cancel->isEnabled());
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_EQ(Target(QStringLiteral("zz_Msg")), "%d von %s");
  EXPECT_FALSE(sheet->Modified());
  EXPECT_FALSE(cancel->isEnabled());
  EXPECT_FALSE(save->isEnabled());
  EXPECT_EQ(Stored(kDe, msg).AsString(), "%d von %s");

  // Refused again, beside a good edit: the close asks once and names it. No keeps the
  // sheet with its row pending; Yes lets the row go and the close goes on.
  TypeTarget(QStringLiteral("zz_Msg"), QStringLiteral("%s"));
  TypeTarget(QStringLiteral("zz_B"), QStringLiteral("Schliessen"));
  const std::size_t before = boxes.boxes.size();
  boxes.answers.push_back(IDNO);
  EXPECT_THROW(sheet->SaveContent(), EAbort);
  ASSERT_EQ(boxes.boxes.size(), before + 1);
  EXPECT_EQ(LastBox(),
            "These texts cannot be saved because their placeholders differ from those of the English "
            "text:\r\nzz_Msg\r\n\r\nDiscard these edits and close?");
  EXPECT_EQ(Stored(kDe, b).AsString(), "Schliessen");
  EXPECT_TRUE(sheet->Modified());
  EXPECT_EQ(Target(QStringLiteral("zz_Msg")), "%s");
  boxes.answers.push_back(IDYES);
  sheet->SaveContent();
  EXPECT_EQ(boxes.boxes.size(), before + 2);
  EXPECT_FALSE(sheet->Modified());
  EXPECT_EQ(Target(QStringLiteral("zz_Msg")), "%d von %s");
  EXPECT_EQ(Stored(kDe, msg).AsString(), "%d von %s");
  sheet->SaveContent();  // nothing left to ask about
  EXPECT_EQ(boxes.boxes.size(), before + 2);
}

TEST_F(UITextSheetTest, TextTypedIntoAnOpenCellIsSavedOnClose) {
  const std::int64_t a = Text(QStringLiteral("zz_A"), QStringLiteral("Open"));
  Open();
  Load(kEn, kDe);
  tab->show();
  // The cell editor is open and typed into, nothing handed to the list yet.
  const QModelIndex cell = sheet->grdUIText->model()->index(
      Row(QStringLiteral("zz_A")), sheet->grdUIText->ModelColumnOf(QStringLiteral("FC_TOTEXT")));
  sheet->grdUIText->setCurrentIndex(cell);
  sheet->grdUIText->edit(cell);
  auto* editor = qobject_cast<QLineEdit*>(sheet->grdUIText->indexWidget(cell));
  if (!editor) editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  QTest::keyClicks(editor, QStringLiteral("Offnen"));
  EXPECT_FALSE(sheet->datUIText.Editing());
  EXPECT_TRUE(sheet->Modified());
  sheet->SaveContent();
  EXPECT_EQ(Stored(kDe, a).AsString(), "Offnen");
  EXPECT_FALSE(sheet->Modified());
}

TEST_F(UITextSheetTest, AuthorDetailsAreSavedForTheDestinationAndRefreshedFromTheProfile) {
  Open();
  Load(kEn, kDe);
  EXPECT_TRUE(sheet->edtAuthor->text().isEmpty());
  // Filled from the local author profile: an edit that Save writes.
  sheet->actRefreshAuthor->trigger();
  EXPECT_EQ(sheet->edtAuthor->text(), "Ada");
  EXPECT_EQ(sheet->edtAuthMail->text(), "ada@example.org");
  EXPECT_EQ(sheet->edtAuthWeb->text(), "https://ada.example.org");
  EXPECT_TRUE(sheet->actSave->isEnabled());
  sheet->mmoAuthRemark->setPlainText(QStringLiteral("first\nsecond"));
  sheet->actSave->trigger();
  EXPECT_EQ(
      db->QueryValue(QStringLiteral("select FC_AUTHOR||'|'||FC_AUTHMAIL||'|'||FC_AUTHWEB||'|'||FC_REMARK "
                                    "from TB_TRANSLATION where FN_LCID=?"),
                     {}, true, {kDe})
          .AsString(),
      "Ada|ada@example.org|https://ada.example.org|first\nsecond");
  // Another destination shows its own (empty) details; typing marks them.
  ChooseTo(kZh);
  EXPECT_TRUE(sheet->edtAuthor->text().isEmpty());
  EXPECT_FALSE(sheet->Modified());
  sheet->edtAuthor->setFocus();
  QTest::keyClicks(sheet->edtAuthor, QStringLiteral("Li"));
  EXPECT_TRUE(sheet->Modified());
  ChooseTo(kDe);  // saves the open list and the details first
  EXPECT_EQ(
      db->QueryValue(QStringLiteral("select FC_AUTHOR from TB_TRANSLATION where FN_LCID=?"), {}, true, {kZh})
          .AsString(),
      "Li");
  EXPECT_EQ(sheet->edtAuthor->text(), "Ada");
}

TEST_F(UITextSheetTest, ExportAndImportCarryTheWordingsOfTheDestination) {
  const std::int64_t a = Text(QStringLiteral("zz_A"), QStringLiteral("Two lines"));
  Text(QStringLiteral("zz_B"), QStringLiteral("Blank"));
  Text(QStringLiteral("zz_Msg"), QStringLiteral("Saved: %s"));
  Open();
  Load(kEn, kDe);
  const QString twoLines = QStringLiteral("Zeile 1\r\nZeile 2 \\ Ende\n");
  TypeTarget(QStringLiteral("zz_A"), twoLines);
  TypeTarget(QStringLiteral("zz_Msg"), QStringLiteral("Gespeichert: %d"));

  // The author and the e-mail are required: the Author Info tab is shown.
  const QString file = dir.filePath(QStringLiteral("de.uitext"));
  desktop.chosen = file;
  sheet->actExport->trigger();
  EXPECT_EQ(LastBox(), "The identifier must have a value: Author");
  EXPECT_EQ(sheet->pgcMain->currentWidget(), sheet->tabAuthor);
  EXPECT_FALSE(QFile::exists(file));
  sheet->actRefreshAuthor->trigger();
  sheet->actExport->trigger();
  ASSERT_TRUE(QFile::exists(file));
  ASSERT_FALSE(desktop.calls.isEmpty());
  const QString pick = desktop.calls.back();
  EXPECT_TRUE(pick.startsWith(QStringLiteral("selectsave UI Text File(*.uitext) (*.uitext)|") +
                              TTLFileTypeHelper::DefaultFolder(kfLang) + QStringLiteral("|TessalUIText_")))
      << pick.toStdString();
  EXPECT_EQ(TUITextESFrame::ExportFileName(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7))),
            "TessalUIText_20260304_050607.uitext");
  // The mismatching wording is listed and left out; so is the blank one.
  ASSERT_GE(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[boxes.boxes.size() - 2].text,
            "These texts were not exported because their placeholders differ from those of the English "
            "text:\r\nzz_Msg");
  EXPECT_EQ(LastBox(), "Data Exported: " + QDir::toNativeSeparators(file) + "\r\nYou can open it by NotePad");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const TUITextFile written = TUITextFile::Parse(f.readAll());
  EXPECT_EQ(written.Lcid, kDe);
  EXPECT_EQ(written.Author, "Ada");
  QStringList names;
  for (const auto& [name, text] : written.Texts)
    if (name.startsWith(QStringLiteral("zz_"))) names << name;
  EXPECT_EQ(names, QStringList{"zz_A"});

  // Changed since, then imported: the file's wording comes back; the text left out of
  // the file keeps its wording; the imported rows are posted for the next save.
  TypeTarget(QStringLiteral("zz_A"), QStringLiteral("anders"));
  TypeTarget(QStringLiteral("zz_B"), QStringLiteral("Bleibt"));
  sheet->actSave->trigger();
  sheet->actImport->trigger();
  EXPECT_EQ(Target(QStringLiteral("zz_A")), twoLines);
  EXPECT_EQ(Target(QStringLiteral("zz_B")), "Bleibt");
  EXPECT_TRUE(sheet->Modified());
  sheet->actSave->trigger();
  EXPECT_EQ(Stored(kDe, a).AsString(), twoLines);

  // A file of another language changes nothing; one whose wording has other
  // conversions imports the rest and lists that text; a blank wording (left out by
  // this program, written by another) leaves the text's wording as it is.
  struct TCase {
    int Lcid;
    QList<QPair<QString, QString>> Texts;
    const char* Box;  // null: no box
    const char* TargetA;
    const char* Raw = nullptr;  // the file as written elsewhere, in place of Lcid and Texts
  };
  const TCase cases[] = {
      {kZh,
       {{"zz_A", "neu"}},
       "The language of the text in the date file is 中文(简体), it is not identical to the current "
       "destination.",
       "anders"},
      {4242,
       {{"zz_A", "neu"}},
       "The language of the text in the date file is Unknown, it is not identical to the "
       "current destination.",
       "anders"},
      {kDe,
       {{"zz_A", "neu"}, {"zz_Msg", "Neu: %d"}},
       "These texts were not imported because their placeholders differ from those of the English "
       "text:\r\nzz_Msg",
       "neu"},
      {kDe,
       {},
       nullptr,
       "anders",
       "[General]\r\nDataName=TessalUIText\r\nFN_LCID=1031\r\n[UIText]\r\nzz_A=\r\n"},
      {kDe,
       {},
       nullptr,
       "anders",
       "[General]\nDataName=TessalUIText\nFN_LCID=1031\n[UIText]\nzz_A= \\r\\n \n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Raw ? c.Raw : std::to_string(c.Lcid).c_str());
    TypeTarget(QStringLiteral("zz_A"), QStringLiteral("anders"));
    TUITextFile other;
    other.Lcid = c.Lcid;
    other.Texts = c.Texts;
    QFile o(file);
    ASSERT_TRUE(o.open(QIODevice::WriteOnly | QIODevice::Truncate));
    o.write(c.Raw ? QByteArray(c.Raw) : other.Build());
    o.close();
    const std::size_t boxCount = boxes.boxes.size();
    sheet->actImport->trigger();
    if (c.Box)
      EXPECT_EQ(LastBox(), QString::fromUtf8(c.Box));
    else
      EXPECT_EQ(boxes.boxes.size(), boxCount) << LastBox().toStdString();
    EXPECT_EQ(Target(QStringLiteral("zz_A")), QString::fromUtf8(c.TargetA));
    EXPECT_EQ(Target(QStringLiteral("zz_Msg")), "Gespeichert: %d");
  }
}

TEST_F(UITextSheetTest, SimilarTextsAreTheCloseSourceWordingsBestFirst) {
  Text(QStringLiteral("zz_A"), QStringLiteral("a"), QStringLiteral("abcd"));
  Text(QStringLiteral("zz_Half"), QStringLiteral("b"), QStringLiteral("abef"), QStringLiteral("halb"));
  Text(QStringLiteral("zz_Near"), QStringLiteral("c"), QStringLiteral("abcx"), QStringLiteral("nah"));
  Text(QStringLiteral("zz_Case"), QStringLiteral("d"), QStringLiteral("ABCD"), QStringLiteral("gleich"));
  Text(QStringLiteral("zz_Long"), QStringLiteral("e"), QStringLiteral("abcd and then some more"));
  Text(QStringLiteral("zz_Empty"), QStringLiteral("f"), QStringLiteral(""));
  Open();
  Load(kFr, kDe);
  Select(QStringLiteral("zz_A"));
  // Ratio 0.5 ("abef") is not listed, nor a wording more than 10 characters longer.
  EXPECT_EQ(Similar(), (QStringList{"zz_Case", "zz_Near"}));
  EXPECT_DOUBLE_EQ(sheet->dstSimaText.FieldByName(QStringLiteral("FF_SIMARATIO")).AsFloat(), 1.0);

  // "Copy Text" puts the similar text's wording into the row without posting it.
  ASSERT_TRUE(sheet->actCopyText->isEnabled());
  sheet->actCopyText->trigger();
  EXPECT_TRUE(sheet->datUIText.Editing());
  EXPECT_EQ(sheet->datUIText.FieldByName(QStringLiteral("FC_TOTEXT")).AsString(), "gleich");
  EXPECT_EQ(sheet->FTextPages.ToText->toPlainText(), "gleich");
  EXPECT_FALSE(sheet->FTextModified);
  sheet->actCancel->trigger();

  // An empty source wording has no similar texts.
  Select(QStringLiteral("zz_Empty"));
  EXPECT_TRUE(Similar().isEmpty());
  EXPECT_FALSE(sheet->actCopyText->isEnabled());
}

TEST_F(UITextSheetTest, TheFilterRowAndTheHeaderNarrowAndOrderTheList) {
  Text(QStringLiteral("zz_Alpha"), QStringLiteral("one"), QString(), QStringLiteral("Eins"));
  Text(QStringLiteral("zz_Beta"), QStringLiteral("two"), QString(), QStringLiteral("Zwei"));
  Open();
  Load(kEn, kDe);
  auto shown = [&] {
    QStringList names;
    for (int r = 0; r < sheet->datUIText.ViewCount(); ++r)
      if (sheet->RowShown(r))
        names << sheet->datUIText.FieldByName(QStringLiteral("FC_FULLNAME"))
                     .ValueOf(sheet->datUIText.ViewRecord(r))
                     .AsString();
    return names;
  };
  sheet->SetColumnFilter(QStringLiteral("FC_FULLNAME"), QStringLiteral("ZZ_"));
  EXPECT_EQ(shown(), (QStringList{"zz_Alpha", "zz_Beta"}));
  sheet->SetColumnFilter(QStringLiteral("FC_TOTEXT"), QStringLiteral("wei"));
  EXPECT_EQ(shown(), QStringList{"zz_Beta"});
  sheet->SetColumnFilter(QStringLiteral("FC_TOTEXT"), QString());
  // A header click orders by that column, a second one reverses; the filter holds.
  sheet->HeaderClicked(sheet->grdUIText->ModelColumnOf(QStringLiteral("FC_TOTEXT")));
  sheet->HeaderClicked(sheet->grdUIText->ModelColumnOf(QStringLiteral("FC_TOTEXT")));
  EXPECT_EQ(shown(), (QStringList{"zz_Beta", "zz_Alpha"}));
}

}  // namespace
