#pragma once

namespace yarra {

// The process entry: command line, runtime, one run, exit status.
int run_main(int argc, char** argv);

}  // namespace yarra
