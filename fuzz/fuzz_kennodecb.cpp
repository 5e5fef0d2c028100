// The node-clipboard record as another program may leave it on the clipboard: any
// bytes under the private format. The record is filled from them the way a paste reads
// it, then every reading of it is taken: title, GUID, identity, the text beside it, and
// the title read as a node link.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "base/qvExc.h"
#include "tlKenNode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QByteArray bytes(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
  TKenNodeCBRec rec;
  rec.Clear();
  if (!rec.FillWithBytes(bytes)) return 0;
  try {
    const QString title = rec.TitleText();
    (void)rec.UniRID(title).ToString(true);
    if (!rec.DbGuid().isNull()) (void)rec.ClipText();
    TGuid guid;
    TRowId id = 0;
    QString name;
    (void)TKenNodeRec::ParseLink(title, guid, id, name);
  } catch (const Exception&) {
    // A refusal of the program's own: bytes that are no record or no link.
  }
  return 0;
}
