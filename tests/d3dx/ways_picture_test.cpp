// The real plug-in on Wine's real Direct3D 9, the same flight states drawn the three ways players
// may have d3dx9_43: our stand-in (as Microsoft's draws), Wine's own (whose line drawer refuses
// to draw) and none at all. The module runs once per way (scripts/wine-run, VANTOR_D3DX); the
// stand-in's run writes the reference pictures, the others compare theirs with them. It imports
// no d3dx9_43 of its own: anything of the library is looked up by name.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/Resources.h"
#include "testing/gamemodel/GameModel.h"
#include "tests/d3dx/WhichD3dx.h"
#include "tools/preview/Preview.h"

namespace {

// Slots of the interfaces' method tables, in the order the platform headers declare them.
constexpr int DrawPrimitiveSlot = 81;
constexpr int DrawPrimitiveUPSlot = 83;
constexpr int DrawTransformSlot = 6;

// A model other than the jet: the gate stays shut and the frame is the scene alone.
constexpr int OtherModel = 400;
// A symbol pixel: the frame's green stands at least this far above the tinted scene's green.
constexpr int SymbolRise = 32;
// A differing pixel: some channel differs from the reference's at all. Every one must lie
// within this many pixels (across and down) of a symbol pixel of either picture.
constexpr int NearSymbol = 2;
// What the other ways must keep of the reference: its symbol pixels, and the whole picture.
constexpr double KeptSymbolsAtLeast = 0.995;
constexpr double DifferingAtMost = 0.0005;
// Of the reference's pixels at least this many per million are symbol pixels.
constexpr size_t ReferenceSymbolsPerMillion = 2000;

constexpr char PictureFolder[] = "d3dx-ways\\";

struct StateCase {
    const char* Name;
    const char* File;
    bool Guns; // the gun record put in, with the gun paths' offsets
};

// Screen sizes players have, drawn one after the other in one run: each change of size is a
// device reset in the middle of the run, and the first frame at the new size is compared.
struct Resolution {
    int Width, Height;
};
const Resolution Resolutions[] = {{640, 480}, {800, 600}, {1280, 960}, {1920, 1080}};

const StateCase States[] = {
    {"level", "level-cruise.json", false},
    {"banked-climb", "climb-right-turn.json", false},
    {"inverted", "inverted.json", false},
    {"targets-and-guns", "traffic.json", true},
};

// What reached the device and the line drawer while the hooks were in.
struct Counts {
    int Strokes = 0;       // DrawTransform calls of any line drawer
    int Refused = 0;       // of them, answered E_NOTIMPL
    int LineDraws = 0;     // DrawPrimitiveUP calls from d3dx9_43
    int OwnBatches = 0;    // DrawPrimitive triangle lists from the plug-in
    UINT OwnTriangles = 0; // in them
};
Counts Seen;
HMODULE D3dx = nullptr;

using DrawPrimitiveFunction = HRESULT(WINAPI*)(IDirect3DDevice9*, D3DPRIMITIVETYPE, UINT, UINT);
using DrawPrimitiveUPFunction = HRESULT(WINAPI*)(IDirect3DDevice9*, D3DPRIMITIVETYPE, UINT,
                                                 const void*, UINT);
using DrawTransformFunction = HRESULT(WINAPI*)(ID3DXLine*, const D3DXVECTOR3*, DWORD,
                                               const D3DXMATRIX*, D3DCOLOR);
DrawPrimitiveFunction DrawPrimitive = nullptr;
DrawPrimitiveUPFunction DrawPrimitiveUP = nullptr;
DrawTransformFunction DrawTransform = nullptr;

HMODULE ModuleAt(const void* address) {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCSTR>(address), &module);
    return module;
}

// The plug-in and its fresh copies are the process's only .asi files.
bool FromPlugin(const void* address) {
    const std::string path = ModulePath(ModuleAt(address));
    return path.size() > 4 && _stricmp(path.c_str() + path.size() - 4, ".asi") == 0;
}

HRESULT WINAPI CountDrawPrimitive(IDirect3DDevice9* device, D3DPRIMITIVETYPE type, UINT start,
                                  UINT count) {
    if (type == D3DPT_TRIANGLELIST && FromPlugin(__builtin_return_address(0))) {
        ++Seen.OwnBatches;
        Seen.OwnTriangles += count;
    }
    return DrawPrimitive(device, type, start, count);
}

HRESULT WINAPI CountDrawPrimitiveUP(IDirect3DDevice9* device, D3DPRIMITIVETYPE type, UINT count,
                                    const void* vertices, UINT stride) {
    if (D3dx && ModuleAt(__builtin_return_address(0)) == D3dx) ++Seen.LineDraws;
    return DrawPrimitiveUP(device, type, count, vertices, stride);
}

HRESULT WINAPI CountDrawTransform(ID3DXLine* line, const D3DXVECTOR3* points, DWORD count,
                                  const D3DXMATRIX* transform, D3DCOLOR colour) {
    const HRESULT hr = DrawTransform(line, points, count, transform, colour);
    ++Seen.Strokes;
    if (hr == E_NOTIMPL) ++Seen.Refused;
    return hr;
}

// Puts hook in the slot of the method table that object shares with every object of its kind;
// answers what was there.
template <class F> F Swap(void* object, int slot, F hook) {
    void** table = *static_cast<void***>(object);
    DWORD old;
    VirtualProtect(&table[slot], sizeof(void*), PAGE_READWRITE, &old);
    F was = reinterpret_cast<F>(table[slot]);
    table[slot] = reinterpret_cast<void*>(hook);
    VirtualProtect(&table[slot], sizeof(void*), old, &old);
    return was;
}

FlightState Load(const StateCase& c) {
    FlightState s;
    std::string error;
    EXPECT_TRUE(LoadFlightState(std::string(SCENARIO_DIRECTORY "/") + c.File, &s, &error)) << error;
    if (c.Guns) {
        s.HasGunOffsets = true;
        s.GunOffsets = {-4.0f, 4.0f};
    }
    return s;
}

std::string PicturePath(const std::string& way, const StateCase& c, const Resolution& r,
                        const char* what) {
    return std::string(PictureFolder) + way + "-" + c.Name + "-" + std::to_string(r.Width) + "x" +
           std::to_string(r.Height) + what + ".png";
}

int Channel(D3DCOLOR c, int i) {
    return int((c >> (16 - 8 * i)) & 0xFF);
}

bool IsSymbol(const uint8_t* frame, const uint8_t* scene) {
    const int under = (scene[1] * Channel(TintColour, 1) + 127) / 255;
    return frame[1] - under >= SymbolRise;
}

struct Figures {
    size_t Symbols = 0, ReferenceSymbols = 0, Kept = 0, Differing = 0, Total = 0;
    size_t AwayFromSymbols = 0; // differing pixels that are not near a symbol
    int Largest = 0;            // the largest difference of a channel
};

Figures Compare(const Image& frame, const Image& scene, const Image& reference,
                const Image& referenceScene) {
    Figures f;
    const int width = int(frame.Width), height = int(frame.Height);
    f.Total = size_t(width) * height;
    std::vector<bool> symbols(f.Total);
    for (size_t i = 0; i < f.Total; ++i) {
        const bool symbol = IsSymbol(&frame.Rgba[i * 4], &scene.Rgba[i * 4]);
        const bool referenceSymbol = IsSymbol(&reference.Rgba[i * 4], &referenceScene.Rgba[i * 4]);
        f.Symbols += symbol;
        f.ReferenceSymbols += referenceSymbol;
        f.Kept += symbol && referenceSymbol;
        symbols[i] = symbol || referenceSymbol;
    }
    auto nearSymbol = [&](int x, int y) {
        for (int v = std::max(0, y - NearSymbol); v <= std::min(height - 1, y + NearSymbol); ++v)
            for (int u = std::max(0, x - NearSymbol); u <= std::min(width - 1, x + NearSymbol); ++u)
                if (symbols[size_t(v) * width + u]) return true;
        return false;
    };
    for (size_t i = 0; i < f.Total; ++i) {
        int largest = 0;
        for (int c = 0; c < 3; ++c)
            largest =
                std::max(largest, std::abs(frame.Rgba[i * 4 + c] - reference.Rgba[i * 4 + c]));
        if (largest == 0) continue;
        ++f.Differing;
        f.Largest = std::max(f.Largest, largest);
        if (!nearSymbol(int(i % width), int(i / width))) ++f.AwayFromSymbols;
    }
    return f;
}

TEST(D3dxWays, EveryWayLoadsAndDrawsTheReferencePictures) {
    const std::string way = D3dxWay();
    ASSERT_TRUE(way == "standin" || way == "builtin" || way == "none") << way;
    ASSERT_EQ(GetModuleHandleA("d3dx9_43.dll"), nullptr) << "d3dx9_43 came with this module";
    CreateDirectoryA(PictureFolder, nullptr);

    // A first frame makes the device and lets the plug-in bind the process's d3dx9_43.
    ASSERT_TRUE(AttachPlugin()) << "the plug-in did not load";
    Image frame, scene;
    ASSERT_TRUE(RenderState(Load(States[0]), &frame));
    IDirect3DDevice9* device = GameDevice();
    ASSERT_NE(device, nullptr);
    D3dx = GetModuleHandleA("d3dx9_43.dll");
    if (way == "none") {
        ASSERT_EQ(D3dx, nullptr);
        EXPECT_EQ(LoadLibraryA("d3dx9_43.dll"), nullptr) << "this run has a d3dx9_43 after all";
    } else {
        ASSERT_NE(D3dx, nullptr);
        EXPECT_EQ(IsWineBuiltin(D3dx), way == "builtin") << ModulePath(D3dx);
        EXPECT_EQ(PreviewStrokes() != nullptr, way == "standin") << "the stand-in's stroke log";
    }

    // The counting hooks, then a fresh copy of the plug-in: its line drawer is made at its
    // first frame, and its whole life is counted.
    DrawPrimitive = Swap(device, DrawPrimitiveSlot, &CountDrawPrimitive);
    DrawPrimitiveUP = Swap(device, DrawPrimitiveUPSlot, &CountDrawPrimitiveUP);
    ID3DXLine* line = nullptr;
    if (D3dx) {
        auto create = reinterpret_cast<decltype(&D3DXCreateLine)>(
            reinterpret_cast<void*>(GetProcAddress(D3dx, "D3DXCreateLine")));
        ASSERT_NE(create, nullptr);
        ASSERT_EQ(create(device, &line), D3D_OK);
        DrawTransform = Swap(line, DrawTransformSlot, &CountDrawTransform);
    }
    ASSERT_TRUE(AttachPlugin()) << "the plug-in did not load again";

    // Size by size, each state at each.
    const int stateCount = int(sizeof States / sizeof States[0]);
    for (int k = 0; k < int(sizeof Resolutions / sizeof Resolutions[0]) * stateCount; ++k) {
        const Resolution& res = Resolutions[k / stateCount];
        const StateCase& c = States[k % stateCount];
        FlightState state = Load(c);
        state.Width = res.Width;
        state.Height = res.Height;
        SCOPED_TRACE(std::to_string(res.Width) + "x" + std::to_string(res.Height));
        // The previous velocity's frame is drawn too.
        const int drawn = state.HasPreviousVelocity ? 2 : 1;
        const Counts before = Seen;
        ASSERT_TRUE(RenderState(state, &frame)) << c.Name;
        const int strokes = Seen.Strokes - before.Strokes;
        const int lineDraws = Seen.LineDraws - before.LineDraws;
        const int batches = Seen.OwnBatches - before.OwnBatches;
        const UINT triangles = Seen.OwnTriangles - before.OwnTriangles;
        state.Model = OtherModel;
        ASSERT_TRUE(RenderState(state, &scene)) << c.Name;
        ASSERT_TRUE(WritePng(PicturePath(way, c, res, "").c_str(), frame)) << c.Name;
        ASSERT_TRUE(WritePng(PicturePath(way, c, res, "-scene").c_str(), scene)) << c.Name;
        std::printf("%s, %s, %dx%d: %d drawn frames, %d DrawTransform calls, %d draws by the line "
                    "drawer, %d batches of %u triangles by the own drawer\n",
                    way.c_str(), c.Name, res.Width, res.Height, drawn, strokes, lineDraws, batches,
                    triangles);

        // Who drew: the line drawer, one draw per stroke that clipping leaves on the screen;
        // or the own drawer, in one batch a frame.
        if (way == "standin") {
            EXPECT_GT(strokes, 300 * drawn) << c.Name;
            EXPECT_GT(lineDraws, 150) << c.Name;
            EXPECT_LE(lineDraws, strokes) << c.Name;
            EXPECT_EQ(batches, 0) << c.Name;
        } else {
            EXPECT_EQ(lineDraws, 0) << c.Name;
            EXPECT_EQ(batches, drawn) << c.Name;
            EXPECT_GT(triangles, 600u) << c.Name;
        }

        Image reference, referenceScene;
        if (way == "standin") {
            reference = frame;
            referenceScene = scene;
        } else {
            ASSERT_TRUE(ReadPng(PicturePath("standin", c, res, "").c_str(), &reference))
                << "the stand-in's run (d3dx_ways_tests) writes the reference";
            ASSERT_TRUE(ReadPng(PicturePath("standin", c, res, "-scene").c_str(), &referenceScene));
        }
        ASSERT_EQ(reference.Width, frame.Width) << c.Name;
        ASSERT_EQ(reference.Height, frame.Height) << c.Name;
        // The scene is this module's own: the same in every way, or the reference is of
        // other states.
        ASSERT_TRUE(referenceScene.Rgba == scene.Rgba) << c.Name << ": the reference is stale";
        const Figures f = Compare(frame, scene, reference, referenceScene);
        std::printf("%s, %s, %dx%d: %zu symbol pixels, reference %zu, kept %zu (%.2f %%); %zu of "
                    "%zu pixels differ (%.3f %%), by up to %d, %zu of them away from the symbols\n",
                    way.c_str(), c.Name, res.Width, res.Height, f.Symbols, f.ReferenceSymbols,
                    f.Kept, 100.0 * double(f.Kept) / double(f.ReferenceSymbols), f.Differing,
                    f.Total, 100.0 * double(f.Differing) / double(f.Total), f.Largest,
                    f.AwayFromSymbols);
        EXPECT_GT(f.ReferenceSymbols, ReferenceSymbolsPerMillion * f.Total / 1000000) << c.Name;
        EXPECT_GE(double(f.Kept), KeptSymbolsAtLeast * double(f.ReferenceSymbols)) << c.Name;
        EXPECT_LE(double(f.Differing), DifferingAtMost * double(f.Total)) << c.Name;
        EXPECT_EQ(f.AwayFromSymbols, 0u) << c.Name << ": the pictures differ off the symbols";
        // Without the library, the plug-in's own texture and stroke geometry are the ones our
        // stand-in uses: nothing may differ at all.
        if (way == "none") {
            EXPECT_EQ(f.Differing, 0u) << c.Name;
        }
    }
    std::fflush(stdout);

    // Wine's line drawer was asked once in each line drawer's life (one per size, made anew
    // after each reset) and refused; the stroke was drawn all the same, and the rest went to the
    // own drawer straight away.
    const int lineDrawers = int(sizeof Resolutions / sizeof Resolutions[0]);
    if (way == "builtin") {
        EXPECT_EQ(Seen.Strokes, lineDrawers);
        EXPECT_EQ(Seen.Refused, lineDrawers);
    } else if (way == "standin") {
        EXPECT_EQ(Seen.Refused, 0);
    }

    Swap(device, DrawPrimitiveSlot, DrawPrimitive);
    Swap(device, DrawPrimitiveUPSlot, DrawPrimitiveUP);
    if (line) {
        Swap(line, DrawTransformSlot, DrawTransform);
        line->Release();
    }
}

} // namespace
