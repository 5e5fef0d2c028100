// Program entry: the application object, then the main block (tlStartUp).
#include "base/qvExcBoundary.h"
#include "tlStartUp.h"

int main(int argc, char** argv) {
  TqvApplication app(argc, argv);
  tlStartUp::WireModules();
  return tlStartUp::RunMainBlock(app);
}
