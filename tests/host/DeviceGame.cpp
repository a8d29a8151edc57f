/*
 * Hooks a recording device into the simulated game before each test, and after each test ends the
 * plug-in before releasing that device. DrawFrame runs one DrawInterface pass in the jet and
 * counts the DrawPrimitive calls it made. ExpectReset runs the game from a reset site and checks
 * whose reset answered, using counts taken just before the run.
 */
#include "tests/host/DeviceGame.h"

void DeviceGame::SetUp() {
    GameDevice() = device;
    GameBackBuffer() = device->BackBuffer();
}

void DeviceGame::TearDown() {
    // The plug-in is ended while the device still exists, since the objects it created belong to
    // that device.
    plugin.reset();
    device->Release();
}

int DeviceGame::DrawFrame() {
    // Clearing first makes the returned count cover this frame alone.
    device->ClearCalls();
    GameFlyJet(HostJetModel);
    GameInterfaceByte() = 0x6B;
    GameRunResult run;
    EXPECT_EQ(GameRunDrawInterface(&run), 0x6B);
    EXPECT_EQ(run.ResumePoint, HostDrawInterfaceResume);
    // Equal stack pointers at entry and resume show the patched path popped whatever it pushed.
    EXPECT_EQ(run.Resume.esp, run.Entry.esp);
    return device->CountCalls("DrawPrimitive");
}

// Where the plug-in's handler is on the way its objects are released first (the device refuses
// otherwise), then the reset, direct or through the other module's handler, reaches the game.
void DeviceGame::ExpectReset(uintptr_t entry, uintptr_t resume, Reached how) {
    // The counts are taken before the run so the checks compare increments, not totals.
    const int resets = device->ResetCalls(), foreignResets = GameForeign.Reset;
    // A result that only the foreign handler returns shows in the resume eax whose reset answered.
    GameForeignResetResult = 0x0C4A1BED;
    IDirect3DDevice9* game = device;
    // The first register holds the device pointer and the second the object's first dword, its
    // function table; the rest are fixed marker values.
    GameRegisters r{reinterpret_cast<uint32_t>(game),
                    *reinterpret_cast<uint32_t*>(game),
                    0x3D3D3D3D,
                    0xB0B0B0B0,
                    0,
                    0xBEBEBEBE,
                    0x51515151,
                    0xD1D1D1D1};
    GameRunResult run = GameRun(entry, r);
    EXPECT_EQ(run.ResumePoint, resume);
    EXPECT_EQ(run.Resume.esp, run.Entry.esp);
    // Ours and Chained pass through the plug-in's handler, which must have released every
    // default-pool object.
    if (how != Reached::TheirsAlone) {
        EXPECT_EQ(device->LiveDefaultPoolObjects(), 0);
    }
    if (how != Reached::Ours) {
        EXPECT_EQ(GameForeign.Reset, foreignResets + 1);
        EXPECT_EQ(device->ResetCalls(), resets);
        EXPECT_EQ(run.Resume.eax, 0x0C4A1BEDu);
    } else {
        EXPECT_EQ(GameForeign.Reset, foreignResets);
        EXPECT_EQ(device->ResetCalls(), resets + 1);
        EXPECT_EQ(run.Resume.eax, static_cast<uint32_t>(D3D_OK));
    }
}
