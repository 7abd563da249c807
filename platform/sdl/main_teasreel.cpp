// The viewer on the real desktop machine. Its options belong to the machine
// (window, scaling); the show itself takes no arguments.
#include "platform/pc.h"
#include "platform/sdl/viewer_options.h"
#include "platform/show_folder.h"
#include "show/show.h"

int main(int argc, char** argv) {
    take_viewer_options(argc, argv);
    enter_show_folder();
    pc_start();
    teasreel_main();
    pc_exit(0);
}
