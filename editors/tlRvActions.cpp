#include "tlRvActions.h"

#include "base/qvExc.h"
#include "base/qvMls.h"
#include "bus/qvGenMsg.h"
#include "bus/tlShellIntf.h"
#include "system/qvDesktopSvc.h"
#include "tlKenNode.h"
#include "tlUniRowId.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>

namespace tlRvActions {

namespace {

// Characters that end a typed address rather than belong to it.
bool IsTrailingPunct(QChar AChar) {
  return QStringLiteral(".!?)]}'\"").contains(AChar);
}

void WarnCannotNavigate(const QString& ATarget) {
  qvExc::ShowWarningMsg(qvMls::UIText(STR_RVA_CannotNavigate), {ATarget}, qvMls::UIText(STR_RVA_Error));
}

}  // namespace

QTextCharFormat HyperlinkStyle() {
  QTextCharFormat f;
  f.setFontUnderline(true);
  f.setForeground(QColor(0, 128, 0));
  return f;
}

QString EncodeTarget(const QString& ATarget) {
  const QString t = ATarget.trimmed();
  if (t.startsWith(QStringLiteral("www."), Qt::CaseInsensitive)) return QStringLiteral("http://") + t;
  static const QRegularExpression mail(QStringLiteral("^[^\\s@:/]+@[^\\s@:/]+\\.[^\\s@:/]+$"));
  if (mail.match(t).hasMatch()) return QStringLiteral("mailto:") + t;
  return t;
}

bool IsUrlText(const QString& AText) {
  static const QRegularExpression url(
      QStringLiteral("^(?:(?:https?|ftp)://[^\\s/?#]+|www\\.[^\\s/?#.]+\\.[^\\s/?#]+|mailto:[^\\s@]+@[^\\s@]+)[^\\s]*$"),
      QRegularExpression::CaseInsensitiveOption);
  return url.match(AText).hasMatch();
}

bool DetectURL(QTextEdit* AEdit) {
  if (!AEdit || AEdit->isReadOnly()) return false;
  QTextCursor caret = AEdit->textCursor();
  if (caret.hasSelection()) return false;
  const QTextBlock block = caret.block();
  const QString text = block.text();
  const int end = caret.position() - block.position();
  int start = end;
  while (start > 0 && !text.at(start - 1).isSpace()) --start;
  int stop = end;
  while (stop > start && IsTrailingPunct(text.at(stop - 1))) --stop;
  const QString word = text.mid(start, stop - start);
  if (word.isEmpty() || !IsUrlText(word)) return false;
  QTextCursor link(AEdit->document());
  link.setPosition(block.position() + start);
  link.setPosition(block.position() + stop, QTextCursor::KeepAnchor);
  // Already a link (typed inside an existing one): nothing to do.
  QTextCursor probe(link);
  probe.setPosition(block.position() + start + 1);
  if (probe.charFormat().isAnchor()) return false;
  QTextCharFormat f = HyperlinkStyle();
  f.setAnchor(true);
  f.setAnchorHref(EncodeTarget(word));
  link.mergeCharFormat(f);
  return true;
}

void TerminateHyperlink(QTextEdit* AEdit) {
  if (!AEdit) return;
  const QTextCharFormat cur = AEdit->currentCharFormat();
  if (!cur.isAnchor() && cur.anchorHref().isEmpty()) return;
  // The format of the character before the link (a cursor's format is the one of the
  // character before it), else the paragraph's own.
  const QTextCursor caret = AEdit->textCursor();
  if (caret.hasSelection()) return;  // typing replaces it; the format would go onto it
  const int blockStart = caret.block().position();
  QTextCursor probe(AEdit->document());
  int pos = caret.position();
  for (; pos > blockStart; --pos) {
    probe.setPosition(pos);
    if (!probe.charFormat().isAnchor()) break;
  }
  QTextCharFormat plain = caret.block().charFormat();
  if (pos > blockStart) {
    probe.setPosition(pos);
    plain = probe.charFormat();
  }
  plain.setAnchor(false);
  plain.setAnchorHref(QString());
  plain.setAnchorNames({});
  AEdit->setCurrentCharFormat(plain);
}

void StyleLinks(QTextDocument& ADoc, int APos, int AEnd) {
  const bool wasModified = ADoc.isModified();
  for (QTextBlock b = ADoc.findBlock(APos); b.isValid() && b.position() <= AEnd; b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      if (frag.position() + frag.length() <= APos || frag.position() >= AEnd) continue;
      const QTextCharFormat f = frag.charFormat();
      if (!f.isAnchor() || f.anchorHref().isEmpty()) continue;
      QTextCharFormat look;
      if (!f.fontUnderline()) look = HyperlinkStyle();
      const QString target = EncodeTarget(f.anchorHref());
      if (target != f.anchorHref()) look.setAnchorHref(target);
      if (look.properties().isEmpty()) continue;
      QTextCursor c(&ADoc);
      c.setPosition(std::max(frag.position(), APos));
      c.setPosition(std::min(frag.position() + frag.length(), AEnd), QTextCursor::KeepAnchor);
      c.mergeCharFormat(look);
    }
  }
  ADoc.setModified(wasModified);
}

bool HasAnchor(const QTextDocument& ADoc, const QString& AName) {
  for (QTextBlock b = ADoc.begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      if (it.fragment().charFormat().anchorNames().contains(AName)) return true;
    }
  }
  return false;
}

void GoToKnode(const QString& ALink) {
  TGuid dbid;
  TRowId nodeId = 0;
  QString cpName;
  bool isNodeLink = false;
  try {
    isNodeLink = TKenNodeRec::ParseLink(ALink, dbid, nodeId, cpName);
  } catch (const EConvertError&) {
    isNodeLink = false;
  }
  qvExc::Verify(isNodeLink, QStringLiteral("Invalid NodeUrl: %s"), {ALink});
  TGenMessage::DonateGenMsg(QStringLiteral("KenTreeFrame"), AM_GoToRow, {QStringLiteral("DataUri"), QStringLiteral("SetFocus")},
                            {TUniRowId::UriStr(dbid, nodeId), false}, true);
}

void GoToLink(QTextEdit* AEdit, const QString& ATarget) {
  if (ATarget.isEmpty()) return;
  if (ATarget.startsWith(u'#')) {
    const QString name = ATarget.mid(1);
    if (AEdit && HasAnchor(*AEdit->document(), name)) {
      AEdit->scrollToAnchor(name);
    } else {
      WarnCannotNavigate(ATarget);
    }
    return;
  }
  if (ATarget.startsWith(QStringLiteral("knode://"), Qt::CaseInsensitive)) {
    GoToKnode(ATarget);
    return;
  }
  const QUrl url(EncodeTarget(ATarget), QUrl::TolerantMode);
  const QString scheme = url.scheme().toLower();
  bool opened = false;
  if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                        scheme == QLatin1String("mailto") || scheme == QLatin1String("ftp"))) {
    opened = qvDesktopSvc::Desktop().OpenUrl(url);
  } else if (url.isValid() && scheme == QLatin1String("file") && url.isLocalFile()) {
    const QString file = url.toLocalFile();
    if (!qvExc::ConfirmYN(qvMls::UIText(STR_RVA_ConfirmOpenFile), {file})) return;
    opened = qvDesktopSvc::Desktop().OpenFile(file);
  }
  if (!opened) WarnCannotNavigate(ATarget);
}

}  // namespace tlRvActions
