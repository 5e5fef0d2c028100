/*
 * Moves destination wordings in two directions: from loaded rows into the database, and from an
 * imported file into loaded rows. Both paths apply the same conversion check and skip a failing
 * text while the rest go on. The import changes only the rows in memory, so storing them takes a
 * separate save.
 */
#include "tlUITextStore.h"

#include <QHash>

#include "db/qvSQLite3.h"
#include "tlUITextFile.h"

QStringList SaveTargetTexts(TSqlDatabase& ADb, int ALcid, const QList<TUITextRow>& ARows) {
  QStringList refused;
  for (const TUITextRow& row : ARows) {
    // A blank target is no translation: nothing to build a message from, nothing to check.
    if (!row.ToText.trimmed().isEmpty() && !SameConversions(row.EnText, row.ToText)) {
      refused << row.FullName;
      continue;
    }
    const TVarRecs key = {ALcid, row.TmId};
    // The lookup picks update or insert, so saving the same row again overwrites its wording.
    if (ADb.Exists(QStringLiteral("select 1 from TB_TEXTREPO where FN_LCID=? and FN_TMID=?"), {}, key) > 0)
      ADb.Execute2(QStringLiteral("update TB_TEXTREPO set FC_TEXT=? where FN_LCID=? and FN_TMID=?"), {},
                   {row.ToText, ALcid, row.TmId});
    else
      ADb.Execute2(QStringLiteral("insert into TB_TEXTREPO(FN_LCID,FN_TMID,FC_TEXT) values(?,?,?)"), {},
                   {ALcid, row.TmId, row.ToText});
  }
  return refused;
}

bool ApplyUITextFile(const TUITextFile& AFile, int ADestLcid, QList<TUITextRow>& ARows, QStringList& ARefused,
                     QList<qsizetype>* AChanged) {
  if (AFile.Lcid != ADestLcid) return false;
  QHash<QString, qsizetype> byName;
  // If two rows share a name, the later one replaces the earlier here and alone receives the text.
  for (qsizetype i = 0; i < ARows.size(); ++i) byName.insert(ARows[i].FullName, i);
  for (const auto& [name, text] : AFile.Texts) {
    const auto it = byName.constFind(name);
    // A blank wording is no translation (this program leaves such texts out of its files).
    if (it == byName.cend() || text.trimmed().isEmpty()) continue;
    TUITextRow& row = ARows[*it];
    if (!SameConversions(row.EnText, text)) {
      ARefused << name;
      continue;
    }
    row.ToText = text;
    // The index is recorded even when the new wording equals the old one.
    if (AChanged) AChanged->append(*it);
  }
  return true;
}
