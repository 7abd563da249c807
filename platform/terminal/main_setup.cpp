// setup on a terminal.
#include "platform/pc.h"
#include "setup/setup.h"

int main() {
    pc_start();
    setup_main();
    pc_exit(0);
}
