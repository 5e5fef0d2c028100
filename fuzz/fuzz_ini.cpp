// The ini parser and every reader of values, in each text encoding.
#include <QBuffer>
#include <QFile>

#include "FuzzSupport.h"
#include "base/qvIniFiles.h"

namespace {

// Most results are dropped, since the reads only have to return. Those inside Refusable may reject
// a value they cannot convert; the others must cope with any text, as an exception from them would
// end the run.
void readAll(const TMemIniFileEx& AIni) {
  const QStringList sections = AIni.ReadSections();
  for (const QString& section : sections) {
    AIni.SectionExists(section);
    AIni.ReadSectionValues(section);
    for (const QString& key : AIni.ReadSection(section)) {
      AIni.ValueExists(section, key);
      AIni.ReadString(section, key);
      AIni.ReadInteger(section, key, -1);
      AIni.ReadBool(section, key, true);
      tlFuzz::Refusable([&] { AIni.ReadInt64(section, key); });
      tlFuzz::Refusable([&] { AIni.ReadUInt64(section, key); });
      tlFuzz::Refusable([&] {
        QBuffer buf;
        buf.open(QIODevice::ReadWrite);
        // The buffer starts empty, so the returned count must equal its final size.
        const std::int64_t n = AIni.ReadBinaryStream(section, key, buf);
        tlFuzz::Check(n == buf.size(), "ini: binary value count differs from bytes written");
      });
    }
  }
}

}  // namespace

TL_FUZZ_SEEDS(ASeeds) {
  TMemIniFileEx ini;
  ini.WriteString(QStringLiteral("FlexLib"), QStringLiteral("LibClass"), QStringLiteral("TMlsTextLibrary"));
  ini.WriteInteger(QStringLiteral("FlexLib"), QStringLiteral("BagCount"), 8);
  ini.WriteInt64(QStringLiteral("Sizes"), QStringLiteral("Big"), -1234567890123LL);
  ini.WriteString(QStringLiteral("Sizes"), QStringLiteral("Hex"), QStringLiteral("0xFFFFFFFF"));
  ini.WriteBool(QStringLiteral("Flags"), QStringLiteral("On"), true);
  QBuffer bin;
  // The literal is split because the b of "binary" would otherwise be read as another hex digit
  // after FF. The length is given because the data starts with a zero byte: 4 + 6 = 10.
  bin.setData(QByteArray("\x00\x01\xFE\xFF" "binary", 10));
  bin.open(QIODevice::ReadOnly);
  ini.WriteBinaryStream(QStringLiteral("Data"), QStringLiteral("Blob"), bin);
  ini.WriteString(QStringLiteral("Text"), QStringLiteral("Name"), QStringLiteral("Noto \u00e9t\u00e9 \u4e2d\u6587"));
  ASeeds.Add("utf8", ini.SaveToBytes(TIniEncoding::ieUTF8));
  ASeeds.Add("utf16le", ini.SaveToBytes(TIniEncoding::ieUTF16LE));
  ASeeds.Add("utf16be", ini.SaveToBytes(TIniEncoding::ieUTF16BE));
  // Mixes line feeds with CR LF and adds a comment, a line without an equals sign and spaces
  // around a value.
  ASeeds.Add("no-mark", "; comment\n[A]\nx=1\nlone line\n[B]\r\ny = $10 \r\n");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QByteArray input = tlFuzz::Bytes(AData, ASize);
  for (TIniEncoding enc : {TIniEncoding::ieNone, TIniEncoding::ieUTF8, TIniEncoding::ieUTF16LE,
                           TIniEncoding::ieUTF16BE}) {
    TMemIniFileEx ini;
    // A refusal under one encoding only skips to the next; the same bytes may load under another.
    if (!tlFuzz::Refusable([&] { ini.LoadFromBytes(input, enc); })) continue;
    readAll(ini);
    // What was read can be written and read back.
    const QByteArray saved = ini.SaveToBytes();
    TMemIniFileEx again;
    // Not inside Refusable: the parser has to accept whatever SaveToBytes wrote.
    again.LoadFromBytes(saved);
    readAll(again);
    auto clone = ini.Clone();
    clone->SetStrings(ini.GetStrings());
    // The readers below take no encoding, so one pass over them is enough for each input.
    if (enc != TIniEncoding::ieNone) continue;
    // The stream constructor and the one-call readers take the same bytes.
    QBuffer buf;
    // QBuffer accepts new data only while closed, so this comes before open.
    buf.setData(input);
    buf.open(QIODevice::ReadWrite);
    tlFuzz::Refusable([&] {
      TMemIniFileEx onStream(&buf);
      readAll(onStream);
    });
  }
  const QString file = tlFuzz::ScratchFolder() + QStringLiteral("/fuzz.ini");
  {
    // Truncated for each input, so no tail of a longer earlier one remains, and closed by the
    // block before the file is read by name.
    QFile f(file);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(input);
  }
  tlFuzz::Refusable([&] {
    TMemIniFileEx onFile(file);
    const QStringList sections = onFile.ReadSections();
    // The first section and key serve as a sample that surely exists; an input without either has
    // nothing to ask for.
    if (!sections.isEmpty()) {
      const QStringList keys = onFile.ReadSection(sections.front());
      if (!keys.isEmpty()) {
        qvIniFiles::IniReadString(file, sections.front(), keys.front());
        qvIniFiles::IniReadBool(file, sections.front(), keys.front());
      }
    }
  });
  return 0;
}
