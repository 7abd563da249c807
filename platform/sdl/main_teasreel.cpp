// The viewer on the real desktop machine. It takes no arguments.
#include "platform/pc.h"
#include "platform/show_folder.h"
#include "show/show.h"

int main() {
    enter_show_folder();
    pc_start();
    teasreel_main();
    pc_exit(0);
}
