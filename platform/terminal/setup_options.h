// The terminal machine's command line for setup: --help and --version, as a
// Linux program has them. The setup program itself takes no arguments.
#pragma once

// Prints the help or the version and exits with 0, or the usage on standard
// error and exits with 2 for anything else on the command line.
void take_setup_options(int argc, char** argv);
