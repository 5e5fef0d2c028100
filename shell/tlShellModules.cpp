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

}  // namespace tlShellModules
