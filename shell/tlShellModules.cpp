/*
 * Keeps the program's one table of entries, built on first use, and chains navigator makers inside
 * it.
 */
#include "tlShellModules.h"

namespace tlShellModules {

TShellModules& Modules() {
  static TShellModules modules;
  return modules;
}

void StopBgEngine() {
  TShellModules& m = Modules();
  if (m.BgEngineExists && m.BgEngineExists() && m.DispBackCmd) m.DispBackCmd(kBgCmdStopAll, nullptr);
}

void AddNavFrameMaker(TNavType ANavType, const std::function<TNavFrame*(QWidget* APage)>& AMaker) {
  TShellModules& m = Modules();
  // Copied before the entry is replaced, so the lambda falls back to the older maker, not itself;
  // the latest maker for a type wins.
  auto previous = m.CreateNavFrame;
  m.CreateNavFrame = [ANavType, AMaker, previous](TNavType AType, QWidget* APage) -> TNavFrame* {
    if (AType == ANavType) return AMaker(APage);
    return previous ? previous(AType, APage) : nullptr;
  };
}

}  // namespace tlShellModules
