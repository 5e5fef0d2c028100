/*
 * Hands out SQL texts by name from one shared holder, as a whole section, a single line or a
 * formatted section. FillXFld works on a text already fetched and does not touch the holder.
 */
#include "tlSqlRepo.h"

#include <QRegularExpression>

#include "base/qvExc.h"

namespace tlUtilBM {

const TMStrHolder& SqlRepoHolder() {
  // A function-local static: its one-time initialisation is thread-safe, and the
  // holder is only read afterwards.
  static const TMStrHolder holder = [] {
    TMStrHolder h;
    h.LoadFromRes(QString::fromLatin1(SqlRepoResName));
    return h;
  }();
  return holder;
}

QString SqlRepo(const QString& ASqlName, int ALineNo) {
  const TMStrHolder& h = SqlRepoHolder();
  return ALineNo == -1 ? h.Text(ASqlName) : h.Line(ASqlName, ALineNo);
}

QString SqlRepoF(const QString& ASqlName, const TVarRecs& AArgs) {
  return SqlRepoHolder().Format(ASqlName, AArgs);
}

// Each name brings its own leading comma: columns A and B give ", A, B" and ", kn.A, kn.B".
QString FillXFld(const QString& ASql, const QStringList& AColumns) {
  static const QRegularExpression ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
  QString plain, prefixed;
  for (const QString& col : AColumns) {
    // Column names cannot be bound as parameters, so each is checked before it joins the text.
    qvExc::Verify(ident.match(col).hasMatch(), QStringLiteral("Invalid column name: %s"), {col});
    plain += QStringLiteral(", ") + col;
    prefixed += QStringLiteral(", kn.") + col;
  }
  if (AColumns.isEmpty()) plain = prefixed = QStringLiteral(" ");
  QString s = ASql;
  s.replace(QStringLiteral("$XFLD2$"), prefixed);
  s.replace(QStringLiteral("$XFLD$"), plain);
  return s;
}

}  // namespace tlUtilBM
