// The named-string container (the statement repositories' format), in UTF-8 and UTF-16.
#include "FuzzSupport.h"
#include "db/qvMStrHolder.h"

TL_FUZZ_SEEDS(ASeeds) {
  const QString text = QStringLiteral(
      "-- the repository\r\n|Name: SelNode\r\nSELECT * FROM TB_KENNODE\r\n  WHERE FC_ID = ?\r\n\r\n"
      "|NAME:UpdTitle\nUPDATE TB_KENNODE SET FC_TITLE = ? -- keep\n  -- a comment\n"
      "|name: Fmt\rSELECT %d, '%s'\r");
  ASeeds.Add("utf8", text.toUtf8());
  // FF FE marks little-endian UTF-16. utf16() yields units in the host's byte order, so mark and
  // text agree on a little-endian machine; each unit takes two bytes, hence size() * 2.
  QByteArray utf16("\xFF\xFE", 2);
  utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
  ASeeds.Add("utf16", utf16);
  ASeeds.Add("bom-utf8", "\xEF\xBB\xBF|Name:A\nx\n|Name:a\ny\n");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  TMStrHolder holder;
  if (!tlFuzz::Refusable([&] { holder.LoadFromBytes(tlFuzz::Bytes(AData, ASize)); })) {
    tlFuzz::Check(holder.Names().isEmpty(), "named strings: a failed load left sections");
    return 0;
  }
  for (const QString& name : holder.Names()) {
    tlFuzz::Check(holder.Contains(name), "named strings: a listed name is missing");
    const QStringList& lines = holder.Lines(name);
    holder.Text(name);
    // With three lines, index 2 is the last valid one and has to be answered without a refusal; an
    // empty section would give -1, so it is skipped.
    if (!lines.isEmpty()) holder.Line(name, int(lines.size()) - 1);
    // One past the end, 3 in that case, may be refused.
    tlFuzz::Refusable([&] { holder.Line(name, int(lines.size())); });
    // The arguments suit the Fmt seed's %d and %s in order; other sections may not match them, so
    // a refusal is allowed.
    tlFuzz::Refusable([&] { holder.Format(name, {42, QStringLiteral("text"), 2.5}); });
  }
  return 0;
}
