// setup on a terminal.
#include "platform/pc.h"
#include "platform/show_folder.h"
#include "platform/terminal/setup_options.h"
#include "setup/setup.h"

// Runs setup_main between pc_start, which installs the signal handlers, and pc_exit, which
// restores the terminal.
int main(int argc, char** argv) {
    take_setup_options(argc, argv);
    enter_show_folder_for_setup();
    pc_start();
    setup_main();
    pc_exit(0);
}
