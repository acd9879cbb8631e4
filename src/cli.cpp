#include "cli.h"

namespace yarra {

int run_main(int, char**) { return 0; }

}  // namespace yarra
