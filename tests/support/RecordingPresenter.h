// A message-box presenter for tests: records every box and sound and answers from
// a queue of prepared answers (IDOK when none is queued). Installs itself while alive.
#pragma once

#include "base/qvExc.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

class RecordingPresenter final : public IMsgPresenter {
 public:
  struct Box {
    QString text;
    QString caption;
    unsigned flags;
  };

  RecordingPresenter() : FPrevious(qvExc::SetPresenter(this)) {}
  ~RecordingPresenter() override { qvExc::SetPresenter(FPrevious); }

  int MessageBox(const QString& AText, const QString& ACaption, unsigned AFlags) override {
    boxes.push_back({AText, ACaption, AFlags});
    if (onBox) onBox();
    if (answers.empty()) return IDOK;
    const int a = answers.front();
    answers.pop_front();
    return a;
  }
  void Beep(unsigned AType) override { beeps.push_back(AType); }

  std::vector<Box> boxes;
  std::vector<unsigned> beeps;
  std::deque<int> answers;  // 0 simulates a box that cannot be shown
  std::function<void()> onBox;  // run while a box is up (what a posted event could do)

 private:
  IMsgPresenter* FPrevious;
};
