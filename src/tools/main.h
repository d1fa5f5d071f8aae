#pragma once
// The run driver: the command line, the fixed order of a run, its end.

namespace tavik::main {

// Runs the program for this command line; gives the exit status.
int run(int argc, char** argv);

}  // namespace tavik::main
