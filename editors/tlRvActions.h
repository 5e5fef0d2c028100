// The rich-text action routines the editors share: the hyperlink style, turning a typed
// web address into a link, ending a link where the caret is, encoding link targets and
// following a clicked link.
//
// Following a link: "#name" scrolls to that anchor of the document; "knode://" links
// select their node in the knowledge tree (AM_GoToRow to "KenTreeFrame"); http, https,
// mailto and ftp addresses open with the desktop's program; a "file:" link opens the
// file only after the user agreed, and never runs a program (the desktop services
// refuse executables); any other target is refused with a warning. Links come from
// bodies of received kenbases too, so a link alone never decides what runs.
// Main thread only.
#pragma once

#include <QString>
#include <QTextCharFormat>

class QTextCursor;
class QTextDocument;
class QTextEdit;

namespace tlRvActions {

/// The text style of links (style 4 "Jump 1" of the rich-text sheets): underlined, green.
QTextCharFormat HyperlinkStyle();
/// A link's target as it is stored: "www." addresses get "http://", bare e-mail
/// addresses "mailto:"; other targets are only trimmed.
QString EncodeTarget(const QString& ATarget);
/// Whether AText is a web address this editor turns into a link when typed.
bool IsUrlText(const QString& AText);

/// When the word just before the caret of AEdit is a web address (not a link yet), it
/// becomes a link in the hyperlink style. True when a link was made.
bool DetectURL(QTextEdit* AEdit);
/// Ends the hyperlink style at the caret: what is typed next is plain text in the format
/// of the text before the link.
void TerminateHyperlink(QTextEdit* AEdit);
/// Gives every link between APos and AEnd that has no look of its own (not underlined)
/// the hyperlink style and an encoded target. Leaves the document's modified flag alone.
void StyleLinks(QTextDocument& ADoc, int APos, int AEnd);

/// Follows a clicked link of AEdit's document (see the unit's comment).
void GoToLink(QTextEdit* AEdit, const QString& ATarget);
/// Selects the node of a "knode://" link in the knowledge tree without focusing it;
/// "Invalid NodeUrl: %s" for a link that is not a node link.
void GoToKnode(const QString& ALink);
/// Whether the document holds an anchor of that name.
bool HasAnchor(const QTextDocument& ADoc, const QString& AName);

}  // namespace tlRvActions
