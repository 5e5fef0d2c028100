// Program entry: the application object, then the main block (tlStartUp).
#include "base/qvExcBoundary.h"
#include "system/qvCommUtils.h"
#include "tlStartUp.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
  TCU::TuneHeap();  // before the first thread
  TqvApplication app(argc, argv);
  try {
    tlStartUp::WireModules();
    return tlStartUp::RunMainBlock(app);
  } catch (...) {
    // The main block routes its own failures; anything left is logged and shown, and the
    // process ends with a failure instead of std::terminate.
    qvExcBoundary::HandleException(std::current_exception());
    std::fputs("Tessaloon: the program failed to start or to end; see its log.\n", stderr);
    return 1;
  }
}
