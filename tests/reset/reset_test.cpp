// Device resets through the game's four patched reset sites, on Wine's real Direct3D 9: the
// real plug-in attached, the game's present parameters set and its back buffer fetched anew as
// the game does. Each frame after a reset must equal a fresh device's frame pixel for pixel, and
// the device's reference count and free texture memory must come back.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "testing/gamemodel/GameModel.h"
#include "testing/realdevice/RealDevice.h"

namespace {

std::string PluginPath() {
    return GameBuildFolder() + "vantor.asi";
}

struct Mode {
    UINT Width, Height;
    D3DMULTISAMPLE_TYPE Samples;
    bool operator<(const Mode& o) const {
        return std::tie(Width, Height, Samples) < std::tie(o.Width, o.Height, o.Samples);
    }
};

std::string Name(const Mode& m) {
    char s[40];
    std::snprintf(s, sizeof s, "%ux%u, %d samples", m.Width, m.Height, int(m.Samples));
    return s;
}

const GameSite ResetSites[] = {GameSite::Reset1, GameSite::Reset2, GameSite::Reset3,
                               GameSite::Reset4};

// The game's camera: at the aircraft, looking along +y with z up; 70 degrees across.
void SetCamera(IDirect3DDevice9* device, const Mode& m) {
    D3DMATRIX view = {}, projection = {};
    view._11 = 1;
    view._23 = 1;
    view._32 = 1;
    view._44 = 1;
    const float across = 1.0f / std::tan(35.0f * 3.14159265f / 180.0f);
    const float nearZ = 1.0f, farZ = 5000.0f;
    projection._11 = across;
    projection._22 = across * float(m.Width) / float(m.Height);
    projection._33 = farZ / (farZ - nearZ);
    projection._34 = 1;
    projection._43 = -nearZ * farZ / (farZ - nearZ);
    device->SetTransform(D3DTS_VIEW, &view);
    device->SetTransform(D3DTS_PROJECTION, &projection);
}

// One game frame: the scene in bands, the camera, the DrawInterface site; the back buffer.
bool DrawFrame(IDirect3DDevice9* device, const Mode& m, Image* picture) {
    GameFlyJet(HostJetModel);
    GameSetVelocity(0.3f, 2.4f, 0.05f);
    const D3DCOLOR bands[4] = {0xFF305070, 0xFF6090C0, 0xFF406030, 0xFF203010};
    if (FAILED(device->BeginScene())) return false;
    for (UINT b = 0; b < 4; ++b) {
        const D3DRECT r{0, LONG(b * m.Height / 4), LONG(m.Width), LONG((b + 1) * m.Height / 4)};
        device->Clear(1, &r, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, bands[b], 1.0f, 0);
    }
    SetCamera(device, m);
    GameRunDrawInterface();
    device->EndScene();
    return ReadBackBuffer(device, picture);
}

int PixelsDiffering(const Image& a, const Image& b) {
    if (a.Width != b.Width || a.Height != b.Height || a.Rgba.empty()) return -1;
    int n = 0;
    for (size_t i = 0; i < a.Rgba.size(); i += 4)
        n += a.Rgba[i] != b.Rgba[i] || a.Rgba[i + 1] != b.Rgba[i + 1] ||
             a.Rgba[i + 2] != b.Rgba[i + 2];
    return n;
}

ULONG References(IDirect3DDevice9* device) {
    device->AddRef();
    return device->Release();
}

HWND DeviceWindow(IDirect3DDevice9* device) {
    D3DDEVICE_CREATION_PARAMETERS p{};
    device->GetCreationParameters(&p);
    return p.hFocusWindow;
}

// A fresh device's frame for each mode: a fresh copy of the plug-in on a fresh device, two
// frames (the second follows a drawn one, as every frame after a reset does), then both let go.
std::map<Mode, Image>* References_;

const Image* Reference(const Mode& m) {
    auto found = References_->find(m);
    if (found != References_->end()) return &found->second;
    GameReset();
    IDirect3DDevice9* device = CreateRealDevice(m.Width, m.Height, m.Samples);
    if (!device) return nullptr;
    GameDevice() = device;
    GameBackBuffer() = RealBackBuffer(device);
    HMODULE copy = GameLoadPlugin(PluginPath());
    Image first, second;
    const bool drawn = copy && DrawFrame(device, m, &first) && DrawFrame(device, m, &second);
    GameEndPlugin(copy);
    GameBackBuffer()->Release();
    GameBackBuffer() = nullptr;
    GameDevice() = nullptr;
    HWND window = DeviceWindow(device);
    device->Release();
    DestroyWindow(window);
    GameReset();
    if (!drawn) return nullptr;
    Image& stored = (*References_)[m];
    stored = second;
    return &stored;
}

// The game: one device and the plug-in attached to its reset sites.
class RealReset : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { References_ = new std::map<Mode, Image>; }
    static void TearDownTestSuite() {
        delete References_;
        References_ = nullptr;
    }

    IDirect3DDevice9* device = nullptr;
    HMODULE plugin = nullptr;
    Mode mode{};

    void Open(const Mode& m) {
        mode = m;
        // The fresh device's frame first: its copy of the plug-in is gone before this one comes.
        ASSERT_NE(Reference(m), nullptr) << "no fresh-device frame at " << Name(m);
        device = CreateRealDevice(m.Width, m.Height, m.Samples);
        ASSERT_NE(device, nullptr);
        GameDevice() = device;
        GameBackBuffer() = RealBackBuffer(device);
        GamePresentParameters() =
            RealPresentParameters(m.Width, m.Height, DeviceWindow(device), m.Samples);
        plugin = GameLoadPlugin(PluginPath());
        ASSERT_NE(plugin, nullptr);
        ASSERT_EQ(*reinterpret_cast<uint8_t*>(HostDrawInterfaceSite), 0xE8) << "not attached";
        Image picture;
        ASSERT_TRUE(DrawFrame(device, m, &picture));
    }
    void SetUp() override {
        if (!RealMultisampleOffered(D3DMULTISAMPLE_NONE))
            GTEST_SKIP() << "no real Direct3D 9 device here";
    }
    void TearDown() override {
        GameEndPlugin(plugin);
        if (GameBackBuffer()) GameBackBuffer()->Release();
        GameBackBuffer() = nullptr;
        GameDevice() = nullptr;
        if (device) {
            HWND window = DeviceWindow(device);
            device->Release();
            DestroyWindow(window);
        }
    }

    // The game's reset at a site: its present parameters set, its back buffer let go of, the
    // site run with the device in EAX (and its table in ECX), the new back buffer fetched.
    HRESULT ResetAt(GameSite site, const D3DPRESENT_PARAMETERS& parameters) {
        GamePresentParameters() = parameters;
        if (GameBackBuffer()) GameBackBuffer()->Release();
        GameBackBuffer() = nullptr;
        IDirect3DDevice9* game = device;
        GameRegisters r{
            reinterpret_cast<uint32_t>(game), *reinterpret_cast<uint32_t*>(game), 0, 0, 0, 0, 0, 0};
        GameRunResult run = GameRun(GameSiteAddress(site), r);
        EXPECT_EQ(run.ResumePoint, GameSiteAddress(site) + GameSiteLength(site));
        const HRESULT hr = HRESULT(run.Resume.eax);
        if (SUCCEEDED(hr)) GameBackBuffer() = RealBackBuffer(device);
        return hr;
    }
    HRESULT ResetAt(GameSite site, const Mode& m) {
        mode = m;
        return ResetAt(site,
                       RealPresentParameters(m.Width, m.Height, DeviceWindow(device), m.Samples));
    }

    // The next frame against the fresh device's; false when it differs.
    bool ExpectFreshFrame(const std::string& what) {
        Image picture;
        EXPECT_TRUE(DrawFrame(device, mode, &picture)) << what;
        const Image* reference = Reference(mode);
        EXPECT_NE(reference, nullptr) << what;
        if (!reference) return false;
        const int differing = PixelsDiffering(picture, *reference);
        EXPECT_EQ(differing, 0) << what << ": pixels differing from a fresh device's frame at "
                                << Name(mode) << " (-1: another size)";
        ++framesCompared;
        return differing == 0;
    }

    int framesCompared = 0;
};

// ---- sizes and sample counts, through every site ---------------------------------------------

TEST_F(RealReset, EverySiteResetsToEachModeAndTheNextFrameIsAFreshDevicesFrame) {
    std::vector<Mode> modes = {{320, 240, D3DMULTISAMPLE_NONE},
                               {256, 160, D3DMULTISAMPLE_NONE},
                               {704, 396, D3DMULTISAMPLE_NONE},
                               {400, 300, D3DMULTISAMPLE_NONE}};
    if (RealMultisampleOffered(D3DMULTISAMPLE_4_SAMPLES))
        modes.push_back({320, 240, D3DMULTISAMPLE_4_SAMPLES});
    else
        std::printf("reset: the device offers no 4-sample back buffer; sizes only\n");
    for (const Mode& m : modes)
        ASSERT_NE(Reference(m), nullptr) << Name(m);
    ASSERT_NO_FATAL_FAILURE(Open(modes[0]));

    // Per mode: the device's references and free texture memory right after a reset (nothing
    // of the plug-in alive) and after the frame that follows (its objects made again).
    struct Counts {
        ULONG AfterReset, AfterFrame;
        UINT MemoryAfterReset, MemoryAfterFrame;
    };
    std::map<Mode, Counts> first;
    int resets = 0;
    const int cycles = 2;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        for (size_t i = 0; i < modes.size(); ++i) {
            // Every mode once, each from the one before it; the sites in turn.
            const Mode& m = modes[(i + 1) % modes.size()];
            const GameSite site = ResetSites[resets % 4];
            const std::string what = "reset " + std::to_string(resets + 1) + " at site " +
                                     std::to_string(int(site)) + " to " + Name(m);
            ASSERT_EQ(ResetAt(site, m), D3D_OK) << what;
            ++resets;
            Counts now{References(device), 0, device->GetAvailableTextureMem(), 0};
            ExpectFreshFrame(what);
            now.AfterFrame = References(device);
            now.MemoryAfterFrame = device->GetAvailableTextureMem();
            auto seen = first.find(m);
            if (seen == first.end()) {
                first[m] = now;
                continue;
            }
            EXPECT_EQ(now.AfterReset, seen->second.AfterReset) << what << ": references";
            EXPECT_EQ(now.AfterFrame, seen->second.AfterFrame) << what << ": references";
            EXPECT_EQ(now.MemoryAfterReset, seen->second.MemoryAfterReset) << what << ": memory";
            EXPECT_EQ(now.MemoryAfterFrame, seen->second.MemoryAfterFrame) << what << ": memory";
        }
    }
    for (const auto& [m, c] : first)
        std::printf("reset: %s: references %lu after the reset, %lu after the frame; free "
                    "texture memory %u after the reset, %u after the frame\n",
                    Name(m).c_str(), c.AfterReset, c.AfterFrame, c.MemoryAfterReset,
                    c.MemoryAfterFrame);
    std::printf("reset: %d resets over %zu modes in %d cycles, %d frames compared\n", resets,
                modes.size(), cycles, framesCompared);
}

// ---- the edges ---------------------------------------------------------------------------------

// A reset with nothing drawn since the one before: the handler finds nothing to release.
TEST_F(RealReset, TwoResetsWithNoFrameBetween) {
    ASSERT_NO_FATAL_FAILURE(Open({320, 240, D3DMULTISAMPLE_NONE}));
    for (GameSite site : ResetSites) {
        ASSERT_EQ(ResetAt(site, Mode{256, 160, D3DMULTISAMPLE_NONE}), D3D_OK) << int(site);
        ASSERT_EQ(ResetAt(site, Mode{320, 240, D3DMULTISAMPLE_NONE}), D3D_OK) << int(site);
        ExpectFreshFrame("two resets at site " + std::to_string(int(site)));
    }
}

// A refused reset, then a good one with nothing drawn between (Wine 8.0 itself can fail when a
// device a refused reset left waiting is drawn on): the refusal reaches the game, the good reset
// goes through and the frame is a fresh device's.
TEST_F(RealReset, RefusedResetThenAGoodOne) {
    ASSERT_NO_FATAL_FAILURE(Open({320, 240, D3DMULTISAMPLE_NONE}));
    for (GameSite site : ResetSites) {
        D3DPRESENT_PARAMETERS bad =
            RealPresentParameters(400, 300, DeviceWindow(device), D3DMULTISAMPLE_NONE);
        bad.SwapEffect = D3DSWAPEFFECT(0);
        EXPECT_EQ(ResetAt(site, bad), D3DERR_INVALIDCALL) << int(site);
        ASSERT_EQ(ResetAt(site, Mode{400, 300, D3DMULTISAMPLE_NONE}), D3D_OK) << int(site);
        ExpectFreshFrame("refused, then good at site " + std::to_string(int(site)));
    }
}

// ---- a real lost device ------------------------------------------------------------------------

// A fullscreen device on the whole X screen, on a window of its own; null where none can be had.
IDirect3DDevice9* CreateFullscreenDevice(UINT width, UINT height, HWND* window) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "FullscreenGame";
    RegisterClassA(&wc);
    *window = CreateWindowA("FullscreenGame", "game", WS_POPUP | WS_VISIBLE, 0, 0, int(width),
                            int(height), nullptr, nullptr, wc.hInstance, nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!*window || !d3d) return nullptr;
    D3DPRESENT_PARAMETERS pp = RealPresentParameters(width, height, *window);
    pp.Windowed = FALSE;
    IDirect3DDevice9* device = nullptr;
    d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, *window,
                      D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
    d3d->Release();
    return device;
}

void PumpMessages() {
    for (int i = 0; i < 20; ++i) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(10);
    }
}

// A window of another thread, with a message loop of its own: to Windows another application,
// whose activation sends the game's thread WM_ACTIVATEAPP, as switching away does.
struct OtherApplication {
    HWND Window = nullptr;
    HANDLE Thread = nullptr;
    HANDLE Ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);

    OtherApplication() {
        Thread = CreateThread(nullptr, 0, &Run, this, 0, nullptr);
        WaitForSingleObject(Ready, 10000);
    }
    ~OtherApplication() {
        Close();
        CloseHandle(Ready);
    }
    void Close() {
        if (!Thread) return;
        PostMessageA(Window, WM_CLOSE, 0, 0);
        WaitForSingleObject(Thread, 10000);
        CloseHandle(Thread);
        Thread = nullptr;
    }
    static DWORD WINAPI Run(void* self) {
        auto* o = static_cast<OtherApplication*>(self);
        o->Window = CreateWindowA("FullscreenGame", "other", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64,
                                  nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        SetEvent(o->Ready);
        MSG msg;
        while (o->Window && GetMessageA(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_CLOSE && msg.hwnd == o->Window) {
                DestroyWindow(o->Window);
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        return 0;
    }
};

// Another window taking the focus makes a fullscreen device lost; back in front the game
// resets it through a patched site and draws a fresh device's frame.
TEST_F(RealReset, FocusLossMakesTheDeviceLostThenResetAndDraw) {
    const Mode screen{UINT(GetSystemMetrics(SM_CXSCREEN)), UINT(GetSystemMetrics(SM_CYSCREEN)),
                      D3DMULTISAMPLE_NONE};
    HWND window = nullptr;
    device = CreateFullscreenDevice(screen.Width, screen.Height, &window);
    if (!device) {
        if (window) DestroyWindow(window);
        GTEST_SKIP() << "no fullscreen device at " << Name(screen) << " under this X server";
    }
    mode = screen;
    GameDevice() = device;
    GameBackBuffer() = RealBackBuffer(device);
    plugin = GameLoadPlugin(PluginPath());
    ASSERT_NE(plugin, nullptr);
    Image picture;
    ASSERT_TRUE(DrawFrame(device, mode, &picture));
    PumpMessages();
    ASSERT_EQ(device->TestCooperativeLevel(), D3D_OK);

    OtherApplication other;
    SetForegroundWindow(other.Window);
    PumpMessages();
    const HRESULT lost = device->TestCooperativeLevel();
    if (lost == D3D_OK) {
        GTEST_SKIP() << "losing the focus did not make the device lost under this X server";
    }
    EXPECT_EQ(lost, D3DERR_DEVICELOST);
    other.Close();
    ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    PumpMessages();
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);

    D3DPRESENT_PARAMETERS pp = RealPresentParameters(screen.Width, screen.Height, window);
    pp.Windowed = FALSE;
    ASSERT_EQ(ResetAt(GameSite::Reset2, pp), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    ASSERT_TRUE(DrawFrame(device, mode, &picture));
    // Only now the fresh device's frame: making it gives the game's sites back.
    const Image* reference = Reference(screen);
    ASSERT_NE(reference, nullptr) << Name(screen);
    EXPECT_EQ(PixelsDiffering(picture, *reference), 0) << "after the lost device";
    std::printf("reset: a focus loss made the fullscreen device at %s lost (0x%08lx), then reset "
                "and drawn\n",
                Name(screen).c_str(), static_cast<unsigned long>(lost));
}

} // namespace
