// The new-version document, as it comes over the network: the decoding (byte-order mark,
// else UTF-8, else Windows-1252), the names, the release note and the comparison.
#include "FuzzSupport.h"
#include "base/tlAppInfo.h"
#include "tlUpdateFm.h"

TL_FUZZ_SEEDS(ASeeds) {
  const QByteArray doc = "ProdName=Tessaloon\r\nProdVer=V10.30\r\nDownloadURL=https://zorvik.example/dl\r\n"
                         "[ReleaseNote]\r\nNew search.\r\n\r\nFewer clicks.\r\n";
  ASeeds.Add("newer", doc);
  ASeeds.Add("utf8-mark", QByteArray("\xEF\xBB\xBF") + doc);
  ASeeds.Add("windows-1252", "prodname=Caf\xE9\nPRODVER=Vx.y\n[ReleaseNote] \nnone\n");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QByteArray input = tlFuzz::Bytes(AData, ASize);
  const TVerInfo info = TUpdateForm::ParseVerInfo(TUpdateForm::DecodeVerInfo(input));
  // A name's value is one line.
  for (const QString& v : {info.ProdName, info.ProdVer, info.DownloadURL})
    tlFuzz::Check(!v.contains(u'\n') && !v.contains(u'\r'), "verinfo: a value spans lines");
  TUpdateForm::IsNewer(gAppInfo().LongVerStrExe(), info.ProdVer);
  return 0;
}
