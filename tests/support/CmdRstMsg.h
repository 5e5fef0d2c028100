// What the reply windows of the background-engine tests and benchmarks share: the result
// records an AM_BgCmdRst message carries (one, or a list of them), and a reply window
// that only counts results and notes the end of the command.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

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

/// A reply window: progress in order, and every result's group, identity and title.
class TRstReceiver : public QObject, public IMsgReceiver {
 public:
  struct TProg {
    int Stage;
    int Progress;
    QString Desc;
  };
  struct TRst {
    QString Group, Uri, Title;
    int Type;
  };
  std::vector<TProg> progress;
  std::vector<TRst> results;

  void ProcAM_CmdProgress(TMessage& AMsg) {
    const auto p = TCmdProgress::FromMsg(AMsg);
    if (!p) return;
    progress.push_back({p->Stage, p->Progress, p->ProgDesc});
  }
  void Take(const TCmdRstRec& ARec) {
    results.push_back({ARec.GetXPart(TCmdRstRec::xpGroup), ARec.GetXPart(TCmdRstRec::xpNodeUri), ARec.Title,
                       int(ARec.AxNodeType())});
  }
  void ProcAM_BgCmdRst(TMessage& AMsg) {
    ForEachCmdRst(AMsg, [this](const TCmdRstRec& ARec) { Take(ARec); });
  }
  QV_BEGIN_MSG_MAP(IMsgReceiver)
  QV_MSG(AM_CmdProgress, ProcAM_CmdProgress)
  QV_MSG(AM_BgCmdRst, ProcAM_BgCmdRst)
  QV_END_MSG_MAP()

  bool Ended() const {
    for (const TProg& p : progress)
      if (p.Stage == csTotalEnd || p.Stage == csCanceled) return true;
    return false;
  }
  std::multiset<QString> Titles() const {
    std::multiset<QString> r;
    for (const TRst& x : results) r.insert(x.Title);
    return r;
  }
  /// Section texts begun, and ended, in order.
  std::vector<QString> Sections(int AStage) const {
    std::vector<QString> r;
    for (const TProg& p : progress)
      if (p.Stage == AStage) r.push_back(p.Desc);
    return r;
  }
  void Clear() {
    progress.clear();
    results.clear();
  }
};
