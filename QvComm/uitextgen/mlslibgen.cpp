// Build step: the UI-text library that the program carries.
//
//   mlslibgen <packed ini> <packed bag>
//
// Builds a UI-text library of the built-in English texts (the catalogue, compiled
// into QvComm) in a private temporary program folder with TMlsTextLibrary itself,
// stamps it with the version the program expects, and writes its ini and its one bag
// in the program's LZMA stream form: the resources "MlsTextLibIni" and "MlsTextLibBag".
#include "base/qvExc.h"
#include "base/qvMls.h"
#include "base/tlAppInfo.h"
#include "stores/qvStreams.h"
#include "ui/qvMlsLib.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mlslibgen <packed ini> <packed bag>\n");
    return 2;
  }
  // The library and its file transactions live below the program folder: a private one.
  QTemporaryDir home;
  if (!home.isValid()) {
    std::fprintf(stderr, "mlslibgen: no temporary folder\n");
    return 1;
  }
  qputenv("TESSALOON_HOME", home.path().toLocal8Bit());
  QCoreApplication app(argc, argv);
  try {
    QString iniFile;
    QString bagFile;
    {
      TMlsTextLibrary lib{TMlsTextLibrary::TBuildOnly{}};
      lib.OpenXLib();
      for (const TBuiltinText& t : qvMls::BuiltinTexts())
        lib.AddText(qvMlsDef::kEnglishLcid, t.Id, QString::fromUtf16(t.Text));
      lib.SetMlsLibVer(gAppInfo().MatchingMlsLib);
      lib.SaveXLib();
      iniFile = lib.IniFileName();
      bagFile = lib.BagFileName(0);
      lib.CloseXLib();
    }
    qvStreams::LzmaEncodeFile(iniFile, QString::fromLocal8Bit(argv[1]), QFileInfo(iniFile).size());
    qvStreams::LzmaEncodeFile(bagFile, QString::fromLocal8Bit(argv[2]), QFileInfo(bagFile).size());
  } catch (const Exception& e) {
    std::fprintf(stderr, "mlslibgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
