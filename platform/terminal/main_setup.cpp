// setup on a terminal.
#include "platform/pc.h"
#include "platform/show_folder.h"
#include "setup/setup.h"

int main() {
    enter_show_folder_for_setup();
    pc_start();
    setup_main();
    pc_exit(0);
}
