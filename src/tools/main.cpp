#include "tools/main.h"

#include "foundation/util.h"

namespace tavik::main {

int run(int, char**) {
  util::log_and_print("[%s] Tavik version %s\n", "tavik", util::version.c_str());
  return 0;
}

}  // namespace tavik::main
