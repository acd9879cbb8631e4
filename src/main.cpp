/*
 * Hands the command line to run_main, whose result becomes the exit status.
 */
#include "src/cli.h"

int main(int argc, char** argv) { return yarra::run_main(argc, argv); }
