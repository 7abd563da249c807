// The desktop kit's timer thread against the main flow: the callback runs
// under the kit lock while the main flow changes volumes, pans, effects and
// music and stores into tick_count. Meant for a ThreadSanitizer build too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/kit.h"
#include "sound/sound_control.h"
#include "tests/test_sound_support.h"

namespace {

TEST(KitThreads, TheTimerThreadAndTheMainFlowShareTheKit) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    SoundSetup setup{CARD_SB_16, 0, 0x220, 7, 1, 22050};
    ASSERT_EQ(kit_start(&setup), 0);
    timer_install();
    timer_set_rate(100);
    timer_set_callback(timer_tick);
    kit_setup_voices(7, 200);

    SampleRecord sample = sample_record(2000, SAMPLE_LOOP);
    sample.loop_end = 2000;
    sample.period = 428;
    sample.data = pc_mem_alloc(sample.length);
    std::memcpy(pc_mem_ptr(sample.data), ramp(2000).data(), 2000);
    ASSERT_EQ(kit_upload_sample(&sample), 0);
    ModuleRecord module{};
    Bytes song = song_header(6, {0, 0});
    std::memcpy(module.song, song.data(), song.size());
    Bytes pattern = pattern_block();
    module.patterns[0] = pattern.data();
    module.samples[0] = &sample;

    tick_count = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    uint32_t seen = 0;
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        if (i % 40 == 0) kit_play_music(&module);
        if (i % 40 == 30) kit_stop_music();
        kit_set_music_volume(i);
        kit_set_sound_volume(255 - i);
        kit_set_pan(i % 7, i % 129);
        if (i % 10 == 0) kit_play_sample(6, &sample);
        seen += tick_count.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(seen, 0u);
    uint32_t before = tick_count.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(tick_count.load(), before + 10);  // the thread keeps calling
    timer_remove();
    uint32_t after = tick_count.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(tick_count.load(), after);  // and stops with the timer
    kit_stop_music();
    kit_release_sample_data(&sample);
    pc_mem_free(sample.data);
    kit_shutdown();
}

}  // namespace
