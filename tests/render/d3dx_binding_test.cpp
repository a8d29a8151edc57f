// The real plug-in in a process that has not loaded d3dx9_43.dll: it looks for the library only
// at the first drawn frame, never while it attaches (under the loader's lock), and where there is
// none it loads, attaches and draws with its own resources. The module runs twice: with our
// stand-in (d3dx_binding_tests) and with no d3dx9_43 at all (d3dx_absent_tests, VANTOR_D3DX=none).
// It imports no d3dx9_43 of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testing/gamemodel/GameModel.h"
#include "testing/recdevice/RecordingDevice.h"
#include "tests/d3dx/WhichD3dx.h"

namespace {

std::vector<const DeviceCall*> CallsOf(RecordingDevice* device, const char* method) {
    std::vector<const DeviceCall*> found;
    for (const DeviceCall& call : device->Calls())
        if (std::strcmp(call.Method, method) == 0) found.push_back(&call);
    return found;
}

// Each level of a texture, its texels rows top first.
std::vector<std::vector<D3DCOLOR>> Texels(IDirect3DTexture9* texture) {
    std::vector<std::vector<D3DCOLOR>> levels(texture->GetLevelCount());
    for (UINT i = 0; i < levels.size(); ++i) {
        D3DSURFACE_DESC desc;
        texture->GetLevelDesc(i, &desc);
        D3DLOCKED_RECT locked;
        if (FAILED(texture->LockRect(i, &locked, nullptr, D3DLOCK_READONLY))) continue;
        for (UINT y = 0; y < desc.Height; ++y)
            for (UINT x = 0; x < desc.Width; ++x)
                levels[i].push_back(reinterpret_cast<const D3DCOLOR*>(
                    static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch)[x]);
        texture->UnlockRect(i);
    }
    return levels;
}

TEST(D3dxBinding, PluginLooksForD3dxAtTheFirstDrawnFrameAndDrawsWithOrWithoutIt) {
    const std::string way = D3dxWay();
    ASSERT_TRUE(way == "standin" || way == "none") << way;
    ASSERT_EQ(GetModuleHandleA("d3dx9_43.dll"), nullptr) << "loaded before the plug-in";

    GameReset();
    RecordingDevice* device = CreateRecordingDevice(640, 480);
    GameDevice() = device;
    GameBackBuffer() = device->BackBuffer();

    HMODULE plugin = GameLoadPlugin(GameBuildFolder() + "vantor.asi");
    ASSERT_NE(plugin, nullptr) << "LoadLibrary of the plug-in failed, error " << GetLastError();
    const uintptr_t site = GameSiteAddress(GameSite::DrawInterface);
    ASSERT_EQ(*reinterpret_cast<const uint8_t*>(site), 0xE8) << "DrawInterface not patched";
    uint32_t displacement;
    std::memcpy(&displacement, reinterpret_cast<const void*>(site + 1), 4);
    MEMORY_BASIC_INFORMATION target{};
    VirtualQuery(reinterpret_cast<const void*>(site + 5 + displacement), &target, sizeof target);
    EXPECT_EQ(target.AllocationBase, plugin) << "DrawInterface does not lead into the plug-in";
    EXPECT_EQ(GetModuleHandleA("d3dx9_43.dll"), nullptr) << "d3dx9_43 was loaded at attach";

    GameFlyJet();
    GameRunDrawInterface();
    HMODULE d3dx = GetModuleHandleA("d3dx9_43.dll");
    if (way == "none") {
        EXPECT_EQ(d3dx, nullptr);
        EXPECT_EQ(LoadLibraryA("d3dx9_43.dll"), nullptr) << "this run has a d3dx9_43 after all";
    } else {
        ASSERT_NE(d3dx, nullptr) << "the drawn frame did not load d3dx9_43";
        EXPECT_FALSE(IsWineBuiltin(d3dx)) << "not our stand-in";
    }

    // Every resource, the line drawer only where D3DX9 has one; then the whole composite.
    const auto textures = CallsOf(device, "CreateTexture");
    ASSERT_EQ(textures.size(), 2u);
    const std::vector<uint32_t> target2x = {
        1280, 960, 0, D3DUSAGE_RENDERTARGET, D3DFMT_L8, D3DPOOL_DEFAULT};
    const std::vector<uint32_t> profile = {2, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED};
    EXPECT_EQ(std::vector<uint32_t>(textures[0]->Args.begin(), textures[0]->Args.begin() + 6),
              target2x);
    EXPECT_EQ(std::vector<uint32_t>(textures[1]->Args.begin(), textures[1]->Args.begin() + 6),
              profile);
    // Without D3DX9 the own drawer's vertex buffer comes too, and its one batch of strokes
    // before the composite's two quads.
    const size_t ownBatches = way == "none" ? 1 : 0;
    EXPECT_EQ(CallsOf(device, "CreateVertexBuffer").size(), 1u + ownBatches);
    const auto draws = CallsOf(device, "DrawPrimitive");
    ASSERT_EQ(draws.size(), 2u + ownBatches) << "the strokes or the composite did not run";
    if (ownBatches) {
        EXPECT_EQ(draws[0]->Args[0], uint32_t(D3DPT_TRIANGLELIST));
        EXPECT_GT(draws[0]->Args[2], 100u) << "the own drawer drew too few triangles";
    }
    EXPECT_EQ(CallsOf(device, "DrawPrimitiveUP").empty(), way == "none")
        << "strokes drawn by a line drawer: " << CallsOf(device, "DrawPrimitiveUP").size();

    // The profile texture, as bound while strokes are drawn.
    IDirect3DTexture9* bound = nullptr;
    for (const DeviceCall* call : CallsOf(device, "SetTexture")) {
        auto* texture = reinterpret_cast<IDirect3DBaseTexture9*>(uintptr_t(call->Args[1]));
        D3DSURFACE_DESC desc{};
        if (call->Args[0] == 0 && texture &&
            SUCCEEDED(static_cast<IDirect3DTexture9*>(texture)->GetLevelDesc(0, &desc)) &&
            desc.Width == 2) {
            bound = static_cast<IDirect3DTexture9*>(texture);
            break;
        }
    }
    ASSERT_NE(bound, nullptr) << "no profile texture bound";
    const D3DCOLOR black = 0xFF000000, white = 0xFFFFFFFF, grey = 0xFF808080;
    EXPECT_EQ(Texels(bound),
              (std::vector<std::vector<D3DCOLOR>>{
                  {black, black, white, white, white, white, black, black}, {grey, grey}, {grey}}));

    // All there: the next frame makes nothing and draws again.
    device->ClearCalls();
    GameRunDrawInterface();
    EXPECT_EQ(CallsOf(device, "CreateTexture").size(), 0u);
    EXPECT_EQ(CallsOf(device, "CreateVertexBuffer").size(), 0u);
    EXPECT_EQ(CallsOf(device, "DrawPrimitive").size(), 2u + ownBatches);

    GameEndPlugin(plugin);
    GameReset();
    EXPECT_EQ(device->LiveDefaultPoolObjects(), 0);
    GameDevice() = nullptr;
    GameBackBuffer() = nullptr;
    device->Release();
}

} // namespace
