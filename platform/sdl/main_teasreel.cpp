// The viewer on the real desktop machine. It takes no arguments.
#include "platform/pc.h"
#include "show/show.h"

int main() {
    pc_start();
    teasreel_main();
    pc_exit(0);
}
