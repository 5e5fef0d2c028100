// The ".uitext" translation file: the ini reader, the unescaping and the checks on
// what it returns.
#include "FuzzSupport.h"
#include "tlUITextFile.h"

TL_FUZZ_SEEDS(ASeeds) {
  TUITextFile file;
  file.Lcid = 2052;
  file.Author = QStringLiteral("Mira");
  file.Remark = QStringLiteral("two\r\nlines \\");
  file.Texts = {{QStringLiteral("sSave"), QStringLiteral("Saved: %s\n\\")},
                {QStringLiteral("sOpen"), QStringLiteral("\u6253\u5f00")}};
  ASeeds.Add("translation", file.Build());
  ASeeds.Add("odd-escapes", "[General]\nDataName=TessalUIText\nFN_LCID=x\n[UIText]\na=\\\nb=\\q\\\\\\r\n");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QByteArray input = tlFuzz::Bytes(AData, ASize);
  tlFuzz::Refusable([&] {
    const TUITextFile file = TUITextFile::Parse(input);
    for (const auto& [name, text] : file.Texts) {
      SameConversions(name, text);
      // What was read is written back and read again unchanged.
      tlFuzz::Check(TUITextFile::UnEscape(TUITextFile::Escape(text)) == text, "uitext: escape round trip");
    }
  });
  return 0;
}
