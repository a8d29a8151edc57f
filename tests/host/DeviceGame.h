// The simulated game with a recording device, running the plug-in's sites as the game does: a
// frame through DrawInterface in the jet, the device reset through a reset site.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "testing/recdevice/RecordingDevice.h"
#include "tests/host/Plugin.h"

// Whose handler a reset site reaches: the plug-in's, which resets the device; the plug-in's,
// then the other module's it chained; or another module's alone, which leaves the plug-in out.
enum class Reached { Ours, Chained, TheirsAlone };

class DeviceGame : public ::testing::Test {
  protected:
    RecordingDevice* device = CreateRecordingDevice(640, 480);
    PromptCatcher prompts{IDYES};
    std::unique_ptr<LoadedPlugin> plugin;

    void SetUp() override;
    void TearDown() override;

    // One frame in the jet; the number of quads and strokes' draws it made.
    int DrawFrame();
    // The game's device reset entered at `entry`, which resumes at `resume`.
    void ExpectReset(uintptr_t entry, uintptr_t resume, Reached how);
};
