// Node-link text ("knode://{GUID}/id#name"): links arrive in pasted text, documents and
// other people's kenbases. A link that parses is written again and must read back to
// the same database, node and name.
#include "FuzzSupport.h"
#include "tlKenNode.h"

TL_FUZZ_SEEDS(ASeeds) {
  const TGuid g = qvTypes::Create(QStringLiteral("{7AAEA57E-3497-413D-868A-B4CE663467D7}"));
  ASeeds.Add("database", TKenNodeRec::KnodeLink(g, 0, QString()).toUtf8());
  ASeeds.Add("node", TKenNodeRec::KnodeLink(g, 42, QString()).toUtf8());
  ASeeds.Add("named", TKenNodeRec::KnodeLink(g, -7, QStringLiteral("Chapter 2 # notes")).toUtf8());
  ASeeds.Add("hash-before-slash", QByteArray("knode://{7AAEA57E-3497-413D-868A-B4CE663467D7}#x}/5"));
  ASeeds.Add("big-id", QByteArray("KNODE://{7AAEA57E-3497-413D-868A-B4CE663467D7}/99999999999"));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QString text = tlFuzz::Text(AData, ASize);
  TGuid db;
  TRowId node = 0;
  QString name;
  bool parsed = false;
  if (!tlFuzz::Refusable([&] { parsed = TKenNodeRec::ParseLink(text, db, node, name); }) || !parsed)
    return 0;
  QString again;
  // The writer refuses the empty GUID, which the reader lets through.
  if (!tlFuzz::Refusable([&] { again = TKenNodeRec::KnodeLink(db, node, name); })) return 0;
  TGuid db2;
  TRowId node2 = 1;
  QString name2;
  bool reparsed = false;
  tlFuzz::Check(tlFuzz::Refusable([&] { reparsed = TKenNodeRec::ParseLink(again, db2, node2, name2); }) && reparsed,
                "node link: a written link does not parse");
  tlFuzz::Check(db2 == db && node2 == node, "node link: database or node changed on the way back");
  tlFuzz::Check(name2 == (node != 0 ? name.trimmed() : QString()), "node link: the name changed on the way back");
  return 0;
}
