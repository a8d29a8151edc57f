// The display's own objects: what is made, at what size, how often, and what a failure leaves.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "RenderFixture.h"
#include "testing/DebugOutput.h"
#include "testing/realdevice/RealDevice.h"

namespace {

using Resources = RecordedGame;

bool AllFive() {
    return TargetTexture && TargetSurface && ProfileTexture && LineDrawer && QuadBuffer;
}

// The quads as the vertex buffer holds them.
std::vector<QuadVertex> ReadQuads() {
    std::vector<QuadVertex> v(8);
    void* data = nullptr;
    if (FAILED(QuadBuffer->Lock(0, 0, &data, D3DLOCK_READONLY)) || !data) return {};
    std::memcpy(v.data(), data, 8 * sizeof(QuadVertex));
    QuadBuffer->Unlock();
    return v;
}

const DeviceCall* FindCall(const RecordingDevice* device, const char* method) {
    for (const DeviceCall& c : device->Calls())
        if (std::strcmp(c.Method, method) == 0) return &c;
    return nullptr;
}

// The device reset to a windowed back buffer of this size, as the game resets it.
HRESULT ResetTo(RecordingDevice* device, UINT width, UINT height) {
    D3DPRESENT_PARAMETERS pp = RealPresentParameters(width, height, nullptr);
    return device->Reset(&pp);
}

TEST_F(Resources, FirstCallMakesAllFiveAtTwiceTheBackBuffer) {
    EXPECT_TRUE(EnsureResources());
    ASSERT_TRUE(AllFive());

    const DeviceCall* create = FindCall(device, "CreateTexture");
    ASSERT_NE(create, nullptr);
    // The first texture made is the target (the profile texture comes after it).
    const std::vector<uint32_t> target{2048,      1536,           0, D3DUSAGE_RENDERTARGET,
                                       D3DFMT_L8, D3DPOOL_DEFAULT};
    EXPECT_EQ(std::vector<uint32_t>(create->Args.begin(), create->Args.begin() + 6), target);

    D3DSURFACE_DESC desc{};
    ASSERT_EQ(TargetSurface->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Width, 2048u);
    EXPECT_EQ(desc.Height, 1536u);
    EXPECT_EQ(desc.Format, D3DFMT_L8);
    IDirect3DSurface9* level0 = nullptr;
    ASSERT_EQ(TargetTexture->GetSurfaceLevel(0, &level0), D3D_OK);
    EXPECT_EQ(level0, TargetSurface);
    level0->Release();

    const DeviceCall* buffer = FindCall(device, "CreateVertexBuffer");
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(
        std::vector<uint32_t>(buffer->Args.begin(), buffer->Args.begin() + 4),
        (std::vector<uint32_t>{224, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT}));
    const DeviceCall* lock = FindCall(device, "Lock");
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->Args.back(), uint32_t(D3DLOCK_DISCARD));

    EXPECT_EQ(LineDrawer->GetPattern(), 1u);
    EXPECT_EQ(LineDrawer->GetWidth(), 3.2f);
    EXPECT_TRUE(LineDrawer->GetAntialias());
    EXPECT_FALSE(LineDrawer->GetGLLines());
    EXPECT_EQ(LineDrawer->GetPatternScale(), 1.0f);
    EXPECT_STREQ(strokes->Settings(),
                 "SetPattern SetWidth SetAntialias SetGLLines SetPatternScale");
}

// A driver that cannot render to luminance gets an RGB target of the same size, which white
// strokes fill alike in every channel.
TEST_F(Resources, TargetIsRgbWhereLuminanceCannotBeRendered) {
    device->RefuseRenderTargetFormat(D3DFMT_L8);
    EXPECT_TRUE(EnsureResources());
    ASSERT_TRUE(AllFive());
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(TargetSurface->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(desc.Width, 2048u);
    EXPECT_EQ(desc.Height, 1536u);
    EXPECT_EQ(desc.Usage, DWORD(D3DUSAGE_RENDERTARGET));
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
    EXPECT_EQ(TargetTexture->GetLevelCount(), 12u);
}

TEST_F(Resources, LaterCallsOnlyReadTheBackBufferSize) {
    ASSERT_TRUE(EnsureResources());
    void* before[5] = {TargetTexture, TargetSurface, ProfileTexture, LineDrawer, QuadBuffer};
    device->ClearCalls();
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_TRUE(EnsureResources());
    void* after[5] = {TargetTexture, TargetSurface, ProfileTexture, LineDrawer, QuadBuffer};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(before[i], after[i]) << i;
    ASSERT_EQ(device->Calls().size(), 3u);
    for (const DeviceCall& c : device->Calls()) {
        EXPECT_STREQ(c.Method, "GetDesc");
        EXPECT_EQ(c.Args[0], Raw(device->BackBuffer()));
    }
}

TEST_F(Resources, QuadsCoverTheBackBufferWithAHalfPixelShift) {
    ASSERT_TRUE(EnsureResources());
    const std::vector<QuadVertex> v = ReadQuads();
    ASSERT_EQ(v.size(), 8u);
    struct Corner {
        float x, y, u, v;
    };
    const Corner corners[4] = {{-0.5f, -0.5f, 0, 0},
                               {1023.5f, -0.5f, 1, 0},
                               {-0.5f, 767.5f, 0, 1},
                               {1023.5f, 767.5f, 1, 1}};
    for (int i = 0; i < 8; ++i) {
        const Corner& c = corners[i % 4];
        SCOPED_TRACE(i);
        EXPECT_EQ(v[i].x, c.x);
        EXPECT_EQ(v[i].y, c.y);
        EXPECT_EQ(v[i].z, 0.0f);
        EXPECT_EQ(v[i].rhw, 1.0f);
        EXPECT_EQ(v[i].u, c.u);
        EXPECT_EQ(v[i].v, c.v);
        EXPECT_EQ(v[i].colour, i < 4 ? 0xFF80FF40u : 0xFFF8E2F2u);
    }
}

TEST_F(Resources, ReleaseGivesBackEveryObjectAndANewSizeIsMadeAfterReset) {
    ASSERT_TRUE(EnsureResources());
    // The surface before its texture; the line drawer shows as the device reference it gives
    // back when it goes.
    const std::vector<uint32_t> order = {Raw(TargetSurface), Raw(TargetTexture),
                                         Raw(ProfileTexture), Raw(device), Raw(QuadBuffer)};
    device->ClearCalls();
    device->LogReleases(true);
    ReleaseResources();
    device->LogReleases(false);
    std::vector<uint32_t> released;
    for (const DeviceCall& c : device->Calls())
        released.push_back(std::strcmp(c.Method, "Release") == 0 ? c.Args[0] : 0);
    EXPECT_EQ(released, order);
    EXPECT_FALSE(TargetTexture || TargetSurface || ProfileTexture || LineDrawer || QuadBuffer);
    EXPECT_EQ(device->LiveDefaultPoolObjects(), 0);

    ASSERT_EQ(ResetTo(device, 1280, 720), D3D_OK);

    ASSERT_TRUE(EnsureResources());
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(TargetSurface->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Width, 2560u);
    EXPECT_EQ(desc.Height, 1440u);
    EXPECT_EQ(LineDrawer->GetWidth(), 4.0f);
    const std::vector<QuadVertex> v = ReadQuads();
    ASSERT_EQ(v.size(), 8u);
    EXPECT_EQ(v[3].x, 1279.5f);
    EXPECT_EQ(v[3].y, 719.5f);
    EXPECT_EQ(v[7].x, 1279.5f);
    EXPECT_EQ(v[7].y, 719.5f);
}

TEST_F(Resources, ReleaseWithNothingMadeMakesNoCall) {
    ReleaseResources();
    ReleaseResources();
    EXPECT_TRUE(device->Calls().empty());
    EXPECT_FALSE(TargetTexture || TargetSurface || ProfileTexture || LineDrawer || QuadBuffer);
}

TEST(StrokeWidth, FollowsTheBackBufferWidth) {
    const struct {
        UINT width;
        float expected;
    } cases[] = {{320, 2.0f},  {640, 2.0f},  {641, 2.003125f},
                 {1024, 3.2f}, {1280, 4.0f}, {1920, 6.0f}};
    for (const auto& c : cases) {
        EXPECT_EQ(StrokeWidth(c.width), c.expected) << c.width;
        // And the line drawer made on a back buffer of that width gets it.
        RecordingDevice* device = CreateRecordingDevice(c.width, c.width * 3 / 4);
        GameDevice() = device;
        GameBackBuffer() = device->BackBuffer();
        ASSERT_TRUE(EnsureResources());
        EXPECT_EQ(LineDrawer->GetWidth(), c.expected) << c.width;
        ReleaseResources();
        GameDevice() = nullptr;
        GameBackBuffer() = nullptr;
        device->Release();
    }
}

TEST_F(Resources, ProfileImageDecodesToBlackWhiteWhiteBlack) {
    ASSERT_TRUE(EnsureResources());
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(ProfileTexture->GetLevelDesc(0, &desc), D3D_OK);
    ASSERT_EQ(desc.Width, 2u);
    ASSERT_EQ(desc.Height, 4u);
    ASSERT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(ProfileTexture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    const uint32_t rows[4] = {0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 2; ++x) {
            const auto* row = static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch;
            uint32_t texel;
            std::memcpy(&texel, row + 4 * x, 4);
            EXPECT_EQ(texel, rows[y]) << x << "," << y;
        }
    ProfileTexture->UnlockRect(0);
}

// One creation step failing: EnsureResources says so, keeps what it made, and the next call
// makes only what is missing. Without the back buffer's size nothing is made. (A target the
// device refuses is not asked for on the next call: see the refusing devices below.)
TEST_F(Resources, AFailedCreationIsRetriedOnTheNextCall) {
    const struct {
        const char* name;
        const char* method; // a device or object method, or null for a D3DX creation
        StrokeLogCreate which;
        int nth;
        HRESULT result;
        const char* made; // the members there after the failing call, "-" for one missing
    } cases[] = {
        {"level-0 surface", "GetSurfaceLevel", StrokeLogCreateLine, 1, E_OUTOFMEMORY, "T-PLQ"},
        {"profile texture", nullptr, StrokeLogCreateTexture, 1, E_OUTOFMEMORY, "TS-LQ"},
        {"line drawer", nullptr, StrokeLogCreateLine, 1, E_OUTOFMEMORY, "TSP-Q"},
        {"quad buffer", "CreateVertexBuffer", StrokeLogCreateLine, 1, E_OUTOFMEMORY, "TSPL-"},
        {"quad buffer lock", "Lock", StrokeLogCreateLine, 1, E_OUTOFMEMORY, "TSPL-"},
        {"back-buffer description", "GetDesc", StrokeLogCreateLine, 1, E_OUTOFMEMORY, "-----"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.method)
            device->FailCall(c.method, c.nth, c.result);
        else
            strokes->FailCreate(c.which, c.nth, c.result);
        EXPECT_FALSE(EnsureResources());
        void* made[5] = {TargetTexture, TargetSurface, ProfileTexture, LineDrawer, QuadBuffer};
        std::string there;
        for (int i = 0; i < 5; ++i)
            there += made[i] ? "TSPLQ"[i] : '-';
        EXPECT_EQ(there, c.made);
        EXPECT_TRUE(EnsureResources());
        EXPECT_TRUE(AllFive());
        void* now[5] = {TargetTexture, TargetSurface, ProfileTexture, LineDrawer, QuadBuffer};
        for (int i = 0; i < 5; ++i)
            if (made[i]) {
                EXPECT_EQ(made[i], now[i]) << "remade member " << i;
            }
        ReleaseResources();
        device->ClearFailures();
    }
}

// ---- a device that refuses the target ----------------------------------------------------

constexpr int RefusalFrames = 1000;
constexpr D3DFORMAT NoFormat = D3DFMT_FORCE_DWORD;

struct RefusingDevice {
    const char* name;
    UINT width, height;    // the back buffer
    UINT largest;          // the largest texture the device makes, 0 for its default (8192)
    D3DFORMAT refused;     // D3DFMT_UNKNOWN: every format; NoFormat: none
    HRESULT answer;        // what the refusal answers (D3D_OK: yes, and no texture)
    int takesTargetsAfter; // from this frame on the device makes targets again; 0: never
    // What the display gets:
    D3DFORMAT made; // NoFormat: no target
    UINT targetWidth, targetHeight;
    int drawnFrames;       // of RefusalFrames
    int creations;         // render-target creations in RefusalFrames frames
    const char* firstTold; // in the first line for the debugger, or null for none
    int told;              // lines for the debugger
    int creationsAfterReset;
};

const RefusingDevice RefusingDevices[] = {
    {"L8 refused, invalid call", 1024, 768, 0, D3DFMT_L8, D3DERR_INVALIDCALL, 0, D3DFMT_X8R8G8B8,
     2048, 1536, 1000, 2, "2048 x 1536 D3DFMT_L8: 0x8876086C", 1, 2},
    {"L8 refused, out of video memory", 1024, 768, 0, D3DFMT_L8, D3DERR_OUTOFVIDEOMEMORY, 0,
     D3DFMT_X8R8G8B8, 2048, 1536, 1000, 2, "2048 x 1536 D3DFMT_L8: 0x8876017C", 1, 2},
    {"every format refused", 1024, 768, 0, D3DFMT_UNKNOWN, D3DERR_NOTAVAILABLE, 0, NoFormat, 0, 0,
     0, 3, "2048 x 1536 D3DFMT_L8: 0x8876086A", 4, 3},
    {"largest texture 2048, back buffer 1920 wide", 1920, 1080, 2048, NoFormat, D3D_OK, 0,
     D3DFMT_L8, 2048, 1152, 1000, 2, "3840 x 2160 D3DFMT_L8: 0x8876086C", 1, 1},
    {"L8 said yes to and not made", 1024, 768, 0, D3DFMT_L8, D3D_OK, 0, D3DFMT_X8R8G8B8, 2048, 1536,
     1000, 2, "2048 x 1536 D3DFMT_L8: 0x00000000", 1, 2},
    // Asked again at frames 60 and 120.
    {"out of memory for 100 frames", 1024, 768, 0, D3DFMT_UNKNOWN, E_OUTOFMEMORY, 100, D3DFMT_L8,
     2048, 1536, 880, 7, "2048 x 1536 D3DFMT_L8: 0x8007000E", 4, 1},
};

bool CreatesTarget(const DeviceCall& c) {
    return std::strcmp(c.Method, "CreateTexture") == 0 && c.Args.size() > 3 &&
           c.Args[3] == D3DUSAGE_RENDERTARGET;
}

int TargetCreations(const RecordingDevice* device) {
    int n = 0;
    for (const DeviceCall& c : device->Calls())
        n += CreatesTarget(c);
    return n;
}

TEST_F(Resources, ADeviceThatRefusesTheTargetIsAskedOnceUntilItsNextReset) {
    for (const RefusingDevice& c : RefusingDevices) {
        SCOPED_TRACE(c.name);
        ReleaseResources();
        GameDevice() = nullptr;
        device->Release();
        StartDevice(c.width, c.height);
        GameFlyJet();
        LargestTargetWidth = LargestTargetHeight = 0;
        if (c.largest) device->SetLargestTexture(c.largest, c.largest);
        if (c.refused != NoFormat) device->RefuseRenderTarget(c.refused, c.answer);
        DebugOutput().clear();
        device->ClearCalls();

        int drawn = 0, creations = 0;
        std::string costly;
        for (int frame = 0; frame < RefusalFrames; ++frame) {
            if (frame == c.takesTargetsAfter && frame > 0) device->AllowRenderTargets();
            DrawDisplay();
            const bool draws = device->CountCalls("DrawPrimitive") == 2;
            drawn += draws;
            const int made = TargetCreations(device);
            creations += made;
            // A frame that neither draws nor asks for the target makes no device call at all,
            // as with the gate closed.
            if (!draws && made == 0 && !device->Calls().empty() && costly.empty())
                costly = std::to_string(frame) + ": " + device->Calls().front().Method;
            device->ClearCalls();
        }
        std::printf("%s: %d of %d frames drawn, %d target creations, %zu lines told\n", c.name,
                    drawn, RefusalFrames, creations, DebugOutput().size());
        EXPECT_EQ(drawn, c.drawnFrames);
        EXPECT_EQ(creations, c.creations);
        EXPECT_EQ(costly, "");

        if (c.made == NoFormat) {
            EXPECT_EQ(TargetTexture, nullptr);
        } else {
            ASSERT_NE(TargetSurface, nullptr);
            D3DSURFACE_DESC desc{};
            ASSERT_EQ(TargetSurface->GetDesc(&desc), D3D_OK);
            EXPECT_EQ(desc.Format, c.made);
            EXPECT_EQ(desc.Width, c.targetWidth);
            EXPECT_EQ(desc.Height, c.targetHeight);
            // The strokes keep their width on the screen: narrower in a smaller target.
            ASSERT_NE(LineDrawer, nullptr);
            EXPECT_FLOAT_EQ(LineDrawer->GetWidth(),
                            StrokeWidth(c.width) * float(c.targetWidth) / float(2 * c.width));
        }

        const std::vector<std::string> told = DebugOutput();
        EXPECT_EQ(int(told.size()), c.told);
        if (!told.empty()) {
            EXPECT_NE(told[0].find(c.firstTold), std::string::npos) << told[0];
        }

        // A reset (as the game's, through the hooks) lets the device be asked again.
        ReleaseResources();
        ASSERT_EQ(ResetTo(device, c.width, c.height), D3D_OK);
        device->ClearCalls();
        DrawDisplay();
        EXPECT_EQ(TargetCreations(device), c.creationsAfterReset);
        EXPECT_EQ(device->CountCalls("DrawPrimitive"), c.made == NoFormat ? 0 : 2);
    }
    LargestTargetWidth = LargestTargetHeight = 0;
}

} // namespace
