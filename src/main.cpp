/*
 * Passes the command line to tavik::main::run and returns its result.
 */
#include "tools/main.h"

int main(int argc, char** argv) { return tavik::main::run(argc, argv); }
