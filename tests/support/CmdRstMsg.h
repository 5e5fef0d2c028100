// What the reply windows of the background-engine tests and benchmarks share: the result
// records an AM_BgCmdRst message carries (one, or a list of them), and a reply window
// that only counts results and notes the end of the command.
#pragma once

#include <cstdint>
#include <functional>

#include "bus/qvGenMsg.h"
#include "tlBackCmd.h"
#include "tlUtilBM.h"
#include "values/qvList.h"

/// Calls AEach (when given) for every result record of an AM_BgCmdRst message; returns
/// their number.
inline int ForEachCmdRst(TMessage& AMsg, const std::function<void(const TCmdRstRec&)>& AEach = {}) {
  if (AMsg.LParam.Value() == 0) {
    const auto rec = AMsg.WParam.Shared<TCmdRstRec>();
    if (!rec) return 0;
    if (AEach) AEach(*rec);
    return 1;
  }
  auto* list = AMsg.WParam.As<TqvList>();
  if (!list) return 0;
  if (AEach)
    for (int i = 0; i < list->Count(); ++i) AEach(*static_cast<const TCmdRstRec*>(list->GetItem(i)));
  return list->Count();
}

/// A reply window that counts results and notes the command's end and its elapsed time.
class TRstCounter : public QObject, public IMsgReceiver {
 public:
  int results = 0;
  bool ended = false;
  std::int64_t elapsedMS = 0;

  void Reset() {
    results = 0;
    ended = false;
    elapsedMS = 0;
  }
  void ProcAM_CmdProgress(TMessage& AMsg) {
    const auto p = TCmdProgress::FromMsg(AMsg);
    if (p && (p->Stage == csTotalEnd || p->Stage == csCanceled)) {
      ended = true;
      elapsedMS = p->ElapseMS;
    }
  }
  void ProcAM_BgCmdRst(TMessage& AMsg) { results += ForEachCmdRst(AMsg); }
  QV_BEGIN_MSG_MAP(IMsgReceiver)
  QV_MSG(AM_CmdProgress, ProcAM_CmdProgress)
  QV_MSG(AM_BgCmdRst, ProcAM_BgCmdRst)
  QV_END_MSG_MAP()
};
