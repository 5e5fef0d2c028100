// What HTML pasted or dropped into a rich-text editor may bring: its text is parsed into
// a document fragment, and every picture it carries written out in a data: address is
// decoded and held by the document. Both are bounded, so that a clipboard of any size
// cannot take the program's memory: at most kMaxHtmlChars characters of HTML and
// kMaxPictureBytes for the pictures as shown (4 bytes a pixel). Pictures named by any
// other address are never fetched (the editors answer them with none) and cost nothing.
// Main thread only (documents and fragments are the GUI thread's).
#pragma once

#include "base/qvExc.h"

#include <QString>
#include <QTextDocumentFragment>

#include <cstdint>
#include <optional>

class QMimeData;
class QTextDocument;
class QTextEdit;

/// Pasted HTML above a bound; the message says which and by how much.
QV_EXCEPTION_CLASS(EPasteTooLarge, EqvException);

namespace tlPastedHtml {

inline constexpr std::int64_t kMaxHtmlChars = 64 * 1024 * 1024;
inline constexpr std::int64_t kMaxPictureBytes = 256 * 1024 * 1024;

/// The bytes the pictures of AHtml's fragment written out in data: addresses take when
/// decoded (width x height x 4, each address once; one whose header tells no size, or
/// that is not a picture, counts nothing: it would not show).
std::int64_t PictureBytes(const QTextDocumentFragment& AFragment);
/// The fragment AHtml makes for AContext (its resource provider; may be null), checked
/// against both bounds first; EPasteTooLarge above one of them.
QTextDocumentFragment Fragment(const QString& AHtml, const QTextDocument* AContext);
/// For an editor's paste or drop: the fragment, or none after the user was told why
/// (a warning box).
std::optional<QTextDocumentFragment> FragmentForPaste(const QString& AHtml, const QTextDocument* AContext);
/// For an editor's paste or drop: puts ASource's rich text (Qt's own, else HTML) into
/// AEdit at its caret, within the bounds, or tells the user why not. False when AEdit
/// takes no rich text or ASource holds none: the caller pastes its other formats.
bool InsertPastedHtml(QTextEdit* AEdit, const QMimeData* ASource);

}  // namespace tlPastedHtml
