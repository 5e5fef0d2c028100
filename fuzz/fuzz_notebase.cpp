// A notebase file as it may reach the program (damaged, tampered with, from another
// program): any bytes as the file, opened by the notebase module with the request the
// open dialog sends, with the right or a wrong password. The module answers exactly once;
// a refused password writes nothing to the file.
// Input: U8 flags (bit 0: the right password), then the file's bytes.
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QObject>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "OpenNotebaseForm.h"
#include "base/qvMls.h"
#include "bus/qvGenMsg.h"
#include "bus/tlShellIntf.h"
#include "db/qvSQLite3.h"
#include "tlDocbaseTemplate.h"
#include "tlNotebaseBM.h"

namespace {

const QString kRight = QStringLiteral("right horse");
const QString kWrong = QStringLiteral("wrong horse");

// The program's application object offers every event to the message bus first; the
// fuzz process's plain one gets the same through this filter.
class TBusFilter : public QObject {
 public:
  bool eventFilter(QObject* AReceiver, QEvent* AEvent) override {
    return qvGenMsg::HandleWinMsgEvent(AReceiver, AEvent);
  }
};

// Opens AFile through the module as the open dialog does; the answers given.
std::vector<TOpenNotebaseForm::TAnswer> Open(const QString& AFile, const QString& APassword) {
  static TBusFilter* filter = [] {
    auto* f = new TBusFilter;
    QCoreApplication::instance()->installEventFilter(f);
    return f;
  }();
  (void)filter;
  TNotebaseBM::PwdHashIterations() = 1000;  // fast; a stored hash keeps its own count
  TNotebaseBM::InitNoteBM(true);
  const std::vector<TOpenNotebaseForm::TAnswer> answers = TOpenNotebaseForm::Ask(AFile, APassword);
  TNotebaseBM::InitNoteBM(false);
  qvMls::SetMlsInst(nullptr);
  return answers;
}

// A notebase made by the module itself with the right password, in one file; with
// ADamage its summary row or its password row is gone afterwards.
QByteArray MadeNotebase(int ADamage) {
  const QString file = tlFuzz::ScratchFolder() + QStringLiteral("/seed.znb");
  tlFuzz::RemoveDatabase(file);
  tlDocbaseTemplate::WriteTemplate(file);
  Open(file, kRight);
  {
    TSqlDatabase db(file, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    if (ADamage == 1) db.Execute2(QStringLiteral("delete from TB_DBSMRY where FN_DBSID=1"));
    if (ADamage == 2) db.Execute2(QStringLiteral("update TB_SYSCONF set FC_VALUE='pbkdf2-sha256$1000$AAAA$' "
                                                 "where FC_NAME='SYS.PwdHash'"));
  }
  return tlFuzz::TakeDatabase(file);
}

}  // namespace

TL_FUZZ_SEEDS(ASeeds) {
  const QString file = tlFuzz::ScratchFolder() + QStringLiteral("/template.znb");
  tlFuzz::RemoveDatabase(file);
  tlDocbaseTemplate::WriteTemplate(file);
  const QByteArray fresh = tlFuzz::TakeDatabase(file);
  const struct {
    const char* Name;
    QByteArray Bytes;
  } files[] = {{"new", fresh}, {"made", MadeNotebase(0)}, {"no-summary", MadeNotebase(1)},
               {"bad-hash", MadeNotebase(2)}};
  for (const auto& f : files)
    for (std::uint8_t right : {0, 1})
      ASeeds.Add(QStringLiteral("%1-%2").arg(QString::fromLatin1(f.Name), right ? "right" : "wrong"),
                 QByteArray(1, static_cast<char>(right)) + f.Bytes);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize == 0) return 0;
  tlFuzz::Init();
  const bool right = (AData[0] & 1) != 0;
  const QString file = tlFuzz::ScratchFolder() + QStringLiteral("/fuzz_notebase_%1.znb").arg(::getpid());
  tlFuzz::RemoveDatabase(file);
  const QByteArray bytes = tlFuzz::Bytes(AData + 1, ASize - 1);
  {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly)) return 0;
    f.write(bytes);
  }
  const auto answers = Open(file, right ? kRight : kWrong);
  tlFuzz::Check(answers.size() == 1, "notebase open: not exactly one answer");
  if (answers[0].Code != 0 && answers[0].Msg == qvMls::UIText(STR_InvalidPassword))
    tlFuzz::Check(tlFuzz::FileBytes(file) == bytes, "notebase open: a refused password wrote to the file");
  tlFuzz::RemoveDatabase(file);
  return 0;
}
