// What the text-store tests share: a notebase made from the template and opened by the
// notebase module (the main thread's connection), a read-only connection of its own as
// the background engine has, and a stand-in for the editor manager ("EditorBM") that
// answers AM_NeedPureText with the file's bytes read as UTF-8 ("FAIL" fails), counts the
// requests and notes where the files were and whether they existed.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <vector>

#include "TestDocbaseBM.h"
#include "base/qvAppDir.h"
#include "bus/qvGenMsg.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "tlEdtrBM.h"
#include "tlKenNodeX.h"
#include "tlNotebaseBM.h"
#include "tlUtilBM.h"

/// The editor manager's side of the text request.
class TFakePureText : public QObject, public IMsgReceiver {
 public:
  TFakePureText() { qvGenMsg::RegMsgTarget(QStringLiteral("EditorBM"), this); }
  ~TFakePureText() override { qvGenMsg::UnregMsgTarget(QStringLiteral("EditorBM")); }

  void ProcAM_NeedPureText(TMessage& AMsg) {
    const TGenMessage m = TGenMessage::From(AMsg);
    const QString file = m.PVS(QStringLiteral("FileName"));
    if (delayMS > 0) QThread::msleep(delayMS);  // a conversion that takes its time
    files.push_back(file);
    existed.push_back(QFileInfo(file).isFile());
    QFile f(file);
    const QString text = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    const bool ok = text != QLatin1String("FAIL");
    m.SetParam(QStringLiteral("Text"), ok ? text : QStringLiteral("broken body"));
    m.SetParam(QStringLiteral("Succ"), ok);
  }
  QV_BEGIN_MSG_MAP(IMsgReceiver)
  QV_MSG(AM_NeedPureText, ProcAM_NeedPureText)
  QV_END_MSG_MAP()

  int Requests() const { return int(files.size()); }

  std::vector<QString> files;
  std::vector<bool> existed;
  unsigned long delayMS = 0;
};

class TextStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir(qvAppDir::ProgramFolder() + QStringLiteral("/AppData")).removeRecursively();
    TUtilBM::InitUtilBM(true);
    TNotebaseBM::InitNoteBM(true);
    guid = qvTypes::ToString(qvTypes::NewGuid());
    file = dir.filePath(QStringLiteral("Notes.znb"));
    OpenTemplateNotebase(*gNotebaseBM, file, guid, guid);
    nb = gNotebaseBM->Docbase();
    ro = std::make_unique<TSqlDatabase>(file, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboOwn);
  }
  void TearDown() override {
    ro.reset();
    TNotebaseBM::InitNoteBM(false);
    TUtilBM::InitUtilBM(false);
  }

  std::int32_t Node(const QString& ATitle, TKenNodeType AType = ntDocRvf) {
    return gNotebaseBM->NewKenNode(0, ATitle, 1.0, AType, QString());
  }
  /// A blob holding ABytes (packed and enciphered, as bodies are stored).
  std::int32_t Blob(const QByteArray& ABytes, int ABdt = bdtKenNode) {
    TqvBlobWriter w(nb, 0, pkmBoth, false);
    w.OptFields().FN_BDT = int(ABdt);
    if (!ABytes.isEmpty())
      w.WriteBuffer(ABytes.constData(), ABytes.size());
    else
      w.WriteFromStream(new TMemoryStream(), true);
    w.CloseBlob();
    return w.BlobId();
  }
  void Set(std::int32_t ANode, const QString& AField, const TVariant& AValue) {
    nb->Execute2(QStringLiteral("update TB_KENNODE set %1=? where FN_NODEID=?").arg(AField), {},
                 {AValue, ANode});
  }
  /// Rewrites blob ABlob with ABytes.
  void Rewrite(std::int32_t ABlob, const QByteArray& ABytes) {
    TqvBlobWriter w(nb, ABlob, pkmBoth, false);
    w.WriteBuffer(ABytes.constData(), ABytes.size());
    w.CloseBlob();
  }
  /// An attachment of ANode.
  std::int32_t Attach(std::int32_t ANode, const QString& AName, const QString& ARemark) {
    TqvBlobWriter w(nb, 0, pkmBoth, false);
    w.OptFields().FN_BDT = int(bdtNodeAtt);
    w.OptFields().FN_INT1 = ANode;
    w.OptFields().FC_TXT1 = AName;
    w.OptFields().FC_TXT2 = ARemark;
    w.OptFields().FC_ORIGNAME = AName + QStringLiteral(".txt");
    w.OptFields().FC_OWNER = QStringLiteral("TB_KENNODE.%1").arg(ANode);
    w.WriteBuffer("x", 1);
    w.CloseBlob();
    return w.BlobId();
  }
  QString StoreFolder() const { return qvAppDir::ProgramFolder() + QStringLiteral("/AppData/DocTB"); }

  QTemporaryDir dir;
  QString guid;
  QString file;
  TSqlDatabase* nb = nullptr;
  std::unique_ptr<TSqlDatabase> ro;
  TFakePureText editor;
};
