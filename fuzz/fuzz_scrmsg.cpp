// The online notices as they come from the server: a notice list (its [MsgList] read,
// hostile names left out) and a notice package checked and unpacked into its folder.
// Input: a chunk with the list's bytes, then the package's bytes.
#include "FuzzSupport.h"
#include "base/qvIniFiles.h"
#include "stores/qvZipArchive.h"
#include "tlScrMsgBM.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

QByteArray List(const QList<QPair<QString, QString>>& AItems) {
  TMemIniFileEx ini;
  for (const auto& i : AItems) ini.WriteString(QStringLiteral("MsgList"), i.first, i.second);
  return ini.SaveToBytes(TIniEncoding::ieUTF8);
}

QByteArray Package(const QList<QPair<QString, QByteArray>>& AEntries, bool AStore) {
  TMemoryStream out;
  {
    auto zip = TqvZipArchive::CreateFromStream(&out, QStringLiteral("seed"));
    zip->SetStoreEntries(AStore);
    for (const auto& e : AEntries) zip->AddFromBytes(e.first, e.second);
    zip->Save();
  }
  return out.ToBytes();
}

// Every file and folder below AFolder, relative to it.
QStringList Listing(const QString& AFolder) {
  QStringList r;
  QDirIterator it(AFolder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) r << it.next().mid(AFolder.size() + 1);
  r.sort();
  return r;
}

}  // namespace

TL_FUZZ_SEEDS(ASeeds) {
  const QByteArray page = "<html><body>Notice</body></html>";
  const auto seed = [&](const char* AName, const QByteArray& AList, const QByteArray& APackage) {
    ASeeds.Add(QString::fromLatin1(AName), tlFuzz::TFuzzInputWriter().Chunk(AList).Rest(APackage).Bytes());
  };
  seed("two-notices", List({{"News", "V1.02"}, {"Tips_2", "V10.30"}}),
       Package({{QStringLiteral("index.htm"), page}, {QStringLiteral("logo.png"), QByteArray(300, 'p')}}, false));
  seed("stored-entries", List({{"a.b-c", "v0.01"}}), Package({{QStringLiteral("index.htm"), page}}, true));
  seed("empty", List({}), Package({}, true));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  tlFuzz::TFuzzInput in(AData, ASize);
  const QByteArray list = in.Chunk();
  const QByteArray package = in.Rest();

  tlFuzz::Refusable([&] {
    for (const tlScrMsg::TMsgItem& item : tlScrMsg::ParseMsgList(list))
      tlFuzz::Check(tlScrMsg::IsPlainNoticeName(item.Name), "scrmsg: a listed name that is no plain name");
  });

  const QString scratch = tlFuzz::ScratchFolder() + QStringLiteral("/scrmsg_%1").arg(::getpid());
  QDir(scratch).removeRecursively();
  QDir().mkpath(scratch);
  const QString file = scratch + QStringLiteral("/in.smp");
  {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly)) return 0;
    f.write(package);
  }
  const QString folder = scratch + QStringLiteral("/notice");
  bool refused = false;
  tlFuzz::Refusable([&] {
    try {
      tlScrMsg::UnpackPackage(file, folder);
    } catch (const EScrMsgRefused&) {
      refused = true;
      throw;
    }
  });
  // A refused package is refused before its folder is touched.
  tlFuzz::Check(!refused || !QFileInfo::exists(folder), "scrmsg: a refused package touched its folder");
  // Only files directly in the notice's folder, within the bound.
  qint64 total = 0;
  for (const QString& name : Listing(scratch)) {
    if (name == QLatin1String("in.smp") || name == QLatin1String("notice")) continue;
    tlFuzz::Check(name.startsWith(QLatin1String("notice/")) && name.count(u'/') == 1,
                  "scrmsg: a package wrote outside its folder");
    const QFileInfo info(scratch + u'/' + name);
    tlFuzz::Check(info.isFile() && !info.isSymLink(), "scrmsg: a package made something but a plain file");
    total += info.size();
  }
  tlFuzz::Check(total <= tlScrMsg::kMaxUnpackedSize, "scrmsg: a package unpacked beyond its bound");
  QDir(scratch).removeRecursively();
  return 0;
}
