#include "tlUITextStore.h"

#include "db/qvSQLite3.h"
#include "tlUITextFile.h"

QStringList SaveTargetTexts(TSqlDatabase& ADb, int ALcid, const QList<TUITextRow>& ARows) {
  QStringList refused;
  for (const TUITextRow& row : ARows) {
    if (!SameConversions(row.EnText, row.ToText)) {
      refused << row.FullName;
      continue;
    }
    const TVarRecs key = {ALcid, row.TmId};
    if (ADb.Exists(QStringLiteral("select 1 from TB_TEXTREPO where FN_LCID=? and FN_TMID=?"), {}, key) > 0)
      ADb.Execute2(QStringLiteral("update TB_TEXTREPO set FC_TEXT=? where FN_LCID=? and FN_TMID=?"), {},
                   {row.ToText, ALcid, row.TmId});
    else
      ADb.Execute2(QStringLiteral("insert into TB_TEXTREPO(FN_LCID,FN_TMID,FC_TEXT) values(?,?,?)"), {},
                   {ALcid, row.TmId, row.ToText});
  }
  return refused;
}
