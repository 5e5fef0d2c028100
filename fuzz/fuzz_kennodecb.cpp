// The node-clipboard record as another program may leave it on the clipboard: any
// bytes under the private format. The record is filled from them the way a paste reads
// it, then every reading of it is taken: title, GUID, identity, the text beside it, and
// the title read as a node link.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "base/qvExc.h"
#include "tlKenNode.h"

// Seeds: records as the program puts them on the clipboard, with and without an owner,
// and a title cut to its limit.
TL_FUZZ_SEEDS(ASeeds) {
  const struct {
    const char* name;
    TNodeCopyMode mode;
    bool owned;
    QString title;
  } records[] = {
      {"copy-branch", ncmCopyBranch, true, QStringLiteral("A branch")},
      {"copy-link", ncmCopyLink, true, QStringLiteral("Notes \u2013 \u7B14\u8BB0")},
      {"cut-long-title", ncmCutBranch, true, QString(100, u'x')},
      {"content", ncmContent, false, QString()},
  };
  for (const auto& r : records) {
    TKenNodeCBRec rec;
    rec.Clear();
    rec.OpMode = static_cast<std::uint8_t>(r.mode);
    if (r.owned) {
      rec.SetDbGuid(QUuid(QStringLiteral("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}")));
      rec.NodeId = 42;
    }
    rec.SetTitle(r.title);
    ASeeds.Add(QString::fromLatin1(r.name), rec.ToBytes());
  }
}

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
