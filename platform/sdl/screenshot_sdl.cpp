// Screenshots of the desktop machine: PrintScreen or F12 saves the frame.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dac_store.h"
#include "platform/png_file.h"
#include "platform/sdl/desktop.h"
#include "platform/sdl/desktop_machine.h"
#include "platform/sdl/viewer_options.h"

// The machine's frame as it is now (video memory through the DAC), as an
// indexed PNG named teasreel-NNNN.png, the first free name, in the folder the
// viewer was started in (named in the message when that is not the current one).
void desktop::save_screenshot() {
    char* here = getcwd(nullptr, 0);
    const std::string current = here != nullptr ? here : "";
    std::free(here);
    for (int n = 1; n <= 9999; ++n) {
        const std::string path = screenshot_path(desktop_choices.screenshot_folder, current, n);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            std::fprintf(stderr, "teasreel: cannot save a screenshot as %s: %s\n", path.c_str(), std::strerror(errno));
            return;
        }
        close(fd);
        if (write_png_indexed(path, WIDTH, HEIGHT, video_memory, dac_entries())) {
            std::fprintf(stderr, "teasreel: screenshot saved as %s\n", path.c_str());
        } else {
            unlink(path.c_str());
            std::fprintf(stderr, "teasreel: cannot write the screenshot %s\n", path.c_str());
        }
        return;
    }
    std::fprintf(stderr, "teasreel: no screenshot saved: teasreel-0001.png to teasreel-9999.png all exist\n");
}
