// The cost of a frame: DrawDisplay entered through the game's own DrawInterface site, on the
// recording device with logging off and a line drawer that only counts, so that what is timed
// is the display's own work; the stand-in's matrix functions replaced where they would count as
// the plug-in's; the own stroke drawer with each matrix library a player may have; and the
// submission of a drawn frame on Wine's real Direct3D 9. Prints a table and writes the figures
// as JSON.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <float.h>
#include <new>
#include <string>
#include <vector>

#include "host/HostInterface.h"
#include "host/Patching.h"
#include "render/DrawDisplay.h"
#include "render/OwnMath.h"
#include "render/Resources.h"
#include "render/StrokeDrawer.h"
#include "symbology/Groups.h"
#include "symbology/Symbology.h"
#include "testing/d3dx/StrokeLog.h"
#include "testing/gamemodel/GameModel.h"
#include "testing/realdevice/RealDevice.h"
#include "testing/recdevice/RecordingDevice.h"

// ---- heap allocations made by anything linked into this module ------------------------------

namespace {
volatile long Allocations = 0;
// Where the first allocations of a traced stretch came from, for finding them in the map file.
bool Tracing = false;
void* Callers[16];
int CallerCount = 0;
void Note(void* caller) {
    ++Allocations;
    if (Tracing && CallerCount < 16) Callers[CallerCount++] = caller;
}

} // namespace

extern "C" {
void* __real_malloc(size_t);
void* __real_calloc(size_t, size_t);
void* __real_realloc(void*, size_t);
void* __wrap_malloc(size_t n) {
    Note(__builtin_return_address(0));
    return __real_malloc(n);
}
void* __wrap_calloc(size_t n, size_t size) {
    Note(__builtin_return_address(0));
    return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, size_t n) {
    Note(__builtin_return_address(0));
    return __real_realloc(p, n);
}
}

// Replacing the global allocation functions counts every new of this module, libstdc++'s own
// included; they take their memory past the malloc counter so that nothing is counted twice.
void* operator new(size_t n) {
    Note(__builtin_return_address(0));
    if (void* p = __real_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    Note(__builtin_return_address(0));
    return __real_malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept {
    return operator new(n, t);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

namespace {

// ---- the game's frame, entered at its own site ---------------------------------------------

// The site's call returns to 0x704F66, where the game model keeps a resume stub for its
// register harness. For timing, that stub's first byte becomes a return, so that the site can
// be called like a function: the game's own call instruction, DrawDisplay, back.
using SiteEntry = uint8_t (*)();
const SiteEntry EnterSite = reinterpret_cast<SiteEntry>(HostDrawInterfaceSite);

class DirectReturn {
  public:
    DirectReturn() : at_(reinterpret_cast<uint8_t*>(HostDrawInterfaceResume)), saved_(*at_) {
        const uint8_t ret = 0xC3;
        PatchBytes(HostDrawInterfaceResume, &ret, 1);
        FlushInstructionCache(GetCurrentProcess(), at_, 1);
    }
    ~DirectReturn() {
        PatchBytes(HostDrawInterfaceResume, &saved_, 1);
        FlushInstructionCache(GetCurrentProcess(), at_, 1);
    }

  private:
    uint8_t* at_;
    uint8_t saved_;
};

double TicksPerMicrosecond() {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return double(f.QuadPart) / 1e6;
}

int64_t Now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

struct Spread {
    double Median, P99, P10;
};

Spread Percentiles(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&v](double q) {
        size_t i = std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5));
        return v[i];
    };
    return {at(0.5), at(0.99), at(0.1)};
}

// Each sample is one frame, or the mean of `batch` frames for frames too short for the clock.
std::vector<double> TimeFrames(int samples, int batch, double ticksPerUs) {
    std::vector<double> us;
    us.reserve(samples);
    for (int s = 0; s < samples; ++s) {
        const int64_t t0 = Now();
        for (int i = 0; i < batch; ++i)
            EnterSite();
        const int64_t t1 = Now();
        us.push_back(double(t1 - t0) / ticksPerUs / batch);
    }
    return us;
}

// ---- which matrix functions the plug-in calls -----------------------------------------------

// The plug-in binds D3DX's matrix functions by name at its first frame. The stand-in's exports
// of them are pointed here first, so that each figure can pick what they do: the library's
// (what a Wine or Proton player's d3dx9_43 does), the plug-in's own (a player without the
// runtime), or a replay of the outputs recorded from the library, a call and a copy each (so
// that a figure leaves out what Microsoft's library would cost a Windows player).
enum MathWay { LibraryMath, OwnMath, RecordMath, ReplayMath };
MathWay Way = LibraryMath;

// The outputs of one frame's calls, in order; the replay starts again at the end.
constexpr int TapeLength = 4096;
struct TapeEntry {
    unsigned char Bytes[sizeof(D3DXMATRIX)];
};
TapeEntry Tape[TapeLength];
int TapeUsed = 0, TapeAt = 0;

template <class T> T* Replayed(T* out) {
    if (TapeAt >= TapeUsed) TapeAt = 0;
    std::memcpy(static_cast<void*>(out), Tape[TapeAt++].Bytes, sizeof *out);
    return out;
}
template <class T> T* Recorded(T* out) {
    if (TapeUsed < TapeLength)
        std::memcpy(Tape[TapeUsed++].Bytes, static_cast<const void*>(out), sizeof *out);
    return out;
}

decltype(&D3DXMatrixMultiply) LibraryMultiply;
decltype(&D3DXMatrixTranslation) LibraryTranslation;
decltype(&D3DXMatrixScaling) LibraryScaling;
decltype(&D3DXMatrixRotationX) LibraryRotationX;
decltype(&D3DXMatrixRotationZ) LibraryRotationZ;
decltype(&D3DXVec3Normalize) LibraryNormalize;

#define ROUTED(Name, Own, Library, Result, Parameters, Arguments)                                  \
    Result* WINAPI Name Parameters {                                                               \
        switch (Way) {                                                                             \
        case OwnMath:                                                                              \
            return Own Arguments;                                                                  \
        case ReplayMath:                                                                           \
            return Replayed(out);                                                                  \
        case RecordMath:                                                                           \
            return Recorded(Library Arguments);                                                    \
        default:                                                                                   \
            return Library Arguments;                                                              \
        }                                                                                          \
    }
ROUTED(RoutedMultiply, OwnMatrixMultiply, LibraryMultiply, D3DXMATRIX,
       (D3DXMATRIX * out, const D3DXMATRIX* a, const D3DXMATRIX* b), (out, a, b))
ROUTED(RoutedTranslation, OwnMatrixTranslation, LibraryTranslation, D3DXMATRIX,
       (D3DXMATRIX * out, FLOAT x, FLOAT y, FLOAT z), (out, x, y, z))
ROUTED(RoutedScaling, OwnMatrixScaling, LibraryScaling, D3DXMATRIX,
       (D3DXMATRIX * out, FLOAT x, FLOAT y, FLOAT z), (out, x, y, z))
ROUTED(RoutedRotationX, OwnMatrixRotationX, LibraryRotationX, D3DXMATRIX,
       (D3DXMATRIX * out, FLOAT angle), (out, angle))
ROUTED(RoutedRotationZ, OwnMatrixRotationZ, LibraryRotationZ, D3DXMATRIX,
       (D3DXMATRIX * out, FLOAT angle), (out, angle))
ROUTED(RoutedNormalize, OwnVec3Normalize, LibraryNormalize, D3DXVECTOR3,
       (D3DXVECTOR3 * out, const D3DXVECTOR3* v), (out, v))
#undef ROUTED

// Points the module's export `name` at `to` and gives what it pointed at before.
bool Redirect(HMODULE module, const char* name, void* to, void** before) {
    auto* base = reinterpret_cast<uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (!dir.VirtualAddress) return false;
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    auto* functions = reinterpret_cast<DWORD*>(base + exports->AddressOfFunctions);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        if (std::strcmp(reinterpret_cast<const char*>(base + names[i]), name) != 0) continue;
        DWORD* slot = &functions[ordinals[i]];
        *before = base + *slot;
        DWORD old = 0;
        if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return false;
        // An address below the module's wraps around, as the loader adds it to the base.
        *slot = DWORD(reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(base));
        VirtualProtect(slot, sizeof *slot, old, &old);
        return true;
    }
    return false;
}

// Before the plug-in's first frame, which binds the library.
bool RouteMath() {
    HMODULE library = GetModuleHandleA("d3dx9_43.dll");
    if (!library) return false;
    struct Route {
        const char* Name;
        void* To;
        void** Library;
    };
    const Route routes[] = {
        {"D3DXMatrixMultiply", reinterpret_cast<void*>(&RoutedMultiply),
         reinterpret_cast<void**>(&LibraryMultiply)},
        {"D3DXMatrixTranslation", reinterpret_cast<void*>(&RoutedTranslation),
         reinterpret_cast<void**>(&LibraryTranslation)},
        {"D3DXMatrixScaling", reinterpret_cast<void*>(&RoutedScaling),
         reinterpret_cast<void**>(&LibraryScaling)},
        {"D3DXMatrixRotationX", reinterpret_cast<void*>(&RoutedRotationX),
         reinterpret_cast<void**>(&LibraryRotationX)},
        {"D3DXMatrixRotationZ", reinterpret_cast<void*>(&RoutedRotationZ),
         reinterpret_cast<void**>(&LibraryRotationZ)},
        {"D3DXVec3Normalize", reinterpret_cast<void*>(&RoutedNormalize),
         reinterpret_cast<void**>(&LibraryNormalize)},
    };
    for (const Route& r : routes)
        if (!Redirect(library, r.Name, r.To, r.Library)) return false;
    return true;
}

// Each way in its own turns, the turns alternating, so that every way sees the same load of this
// shared machine; the samples of each way together.
template <int Ways, class F>
std::array<std::vector<double>, Ways> Alternating(int turns, F sampleTurn) {
    std::array<std::vector<double>, Ways> samples;
    for (int turn = 0; turn < turns; ++turn)
        for (int way = 0; way < Ways; ++way)
            sampleTurn(way, &samples[size_t(way)]);
    return samples;
}

// ---- the flight state ----------------------------------------------------------------------

// A camera behind and above the jet, looking along +y; a 70 degree vertical field of view.
void SetCamera(IDirect3DDevice9* device, float aspect) {
    D3DMATRIX view = {};
    const float ex = 0, ey = -25, ez = 306;
    view._11 = 1;
    view._32 = 1;
    view._23 = 1;
    view._41 = -ex;
    view._42 = -ez;
    view._43 = -ey;
    view._44 = 1;
    device->SetTransform(D3DTS_VIEW, &view);

    const float zn = 0.5f, zf = 3000, yScale = 1 / std::tan(0.5f * 70 * 3.14159265f / 180);
    D3DMATRIX projection = {};
    projection._11 = yScale / aspect;
    projection._22 = yScale;
    projection._33 = zf / (zf - zn);
    projection._34 = 1;
    projection._43 = -zn * zf / (zf - zn);
    device->SetTransform(D3DTS_PROJECTION, &projection);
}

// Level flight at 300 m, 100 m/s, climbing a little, in a light wind; ground found below.
void Fly() {
    GameFlyJet();
    GameSetPosition(0, 0, 300);
    GameSetVelocity(0, 100, 3);
    GameTimeStep() = 1.0f / 30;
    GameWind()[0] = 2;
    GameWind()[1] = 1;
    GameWind()[2] = 0;
    GameInterfaceByte() = 0x5A;
    GameTerrainScript().GroundFound = true;
    GameTerrainScript().Ground = 12;
}

// `occupied` slots: slot 0 the player's jet, the others ahead of it and within the view.
void SetTraffic(int occupied) {
    GameSetPool(std::max(occupied, 1));
    if (occupied == 0) GamePool()->Flags[0] = HostSlotEmpty;
    for (int i = 1; i < occupied; ++i) {
        HostMatrix* m = GameMatrixRecord(i);
        m->Right = {1, 0, 0, 0};
        m->Forward = {0, 1, 0, 0};
        m->Up = {0, 0, 1, 0};
        m->Position = {float((i * 37) % 600 - 300), float(400 + (i * 53) % 1500),
                       float(250 + (i * 11) % 120), 1};
        GameVehicleSlot(i)->Model = 400;
    }
}

// A line drawer that does nothing at all: the frame timed with it is the display's own work
// and its device calls, without the stand-in's clipping and mapping of every stroke.
class NullLine : public ID3DXLine {
  public:
    HRESULT WINAPI QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG WINAPI AddRef() override { return 1; }
    ULONG WINAPI Release() override { return 1; }
    HRESULT WINAPI GetDevice(IDirect3DDevice9**) override { return E_NOTIMPL; }
    HRESULT WINAPI Begin() override { return S_OK; }
    HRESULT WINAPI Draw(const D3DXVECTOR2*, DWORD, D3DCOLOR) override { return S_OK; }
    HRESULT WINAPI DrawTransform(const D3DXVECTOR3*, DWORD, const D3DXMATRIX*, D3DCOLOR) override {
        return S_OK;
    }
    HRESULT WINAPI SetPattern(DWORD) override { return S_OK; }
    DWORD WINAPI GetPattern() override { return 0; }
    HRESULT WINAPI SetPatternScale(FLOAT) override { return S_OK; }
    FLOAT WINAPI GetPatternScale() override { return 1; }
    HRESULT WINAPI SetWidth(FLOAT) override { return S_OK; }
    FLOAT WINAPI GetWidth() override { return 1; }
    HRESULT WINAPI SetAntialias(WINBOOL) override { return S_OK; }
    WINBOOL WINAPI GetAntialias() override { return TRUE; }
    HRESULT WINAPI SetGLLines(WINBOOL) override { return S_OK; }
    WINBOOL WINAPI GetGLLines() override { return FALSE; }
    HRESULT WINAPI End() override { return S_OK; }
    HRESULT WINAPI OnLostDevice() override { return S_OK; }
    HRESULT WINAPI OnResetDevice() override { return S_OK; }
};

// ---- where the time goes ---------------------------------------------------------------------

// The pieces of a drawn frame, each timed alone over many runs, with the line drawer doing
// nothing: the symbol groups in drawing order, the geometry, the resources check.
struct Piece {
    const char* Name;
    double Us;
};

template <class F> double MeanUs(F f, int runs, double ticksPerUs) {
    const int64_t t0 = Now();
    for (int i = 0; i < runs; ++i)
        f();
    return double(Now() - t0) / ticksPerUs / runs;
}

std::vector<Piece> Breakdown(IDirect3DDevice9* device, double ticksPerUs) {
    const HostVehicle* v = GamePlayerRecord()->Vehicle;
    DisplayGeometry g{};
    BuildDisplayGeometry(device, v, &g);
    TextBuffer text;
    const Altitudes alt = MeasureAltitudes(v->Matrix);
    const int n = 2000;
    std::vector<Piece> out;
    out.push_back({"EnsureResources", MeanUs([] { EnsureResources(); }, n, ticksPerUs)});
    out.push_back({"BuildDisplayGeometry",
                   MeanUs([&] { BuildDisplayGeometry(device, v, &g); }, n, ticksPerUs)});
    out.push_back(
        {"flight path marker", MeanUs([&] { DrawFlightPathMarker(&g, v); }, n, ticksPerUs)});
    out.push_back({"WARN cue", MeanUs([&] { DrawWarnCue(&g, v); }, n, ticksPerUs)});
    out.push_back({"boresight cross", MeanUs([&] { DrawBoresightCross(&g); }, n, ticksPerUs)});
    out.push_back(
        {"air data group", MeanUs([&] { DrawAirDataGroup(&g, v, text); }, n, ticksPerUs)});
    out.push_back({"altitude measure (2 host calls)",
                   MeanUs([&] { MeasureAltitudes(v->Matrix); }, n, ticksPerUs)});
    out.push_back(
        {"altitude group", MeanUs([&] { DrawAltitudeGroup(&g, alt, text); }, n, ticksPerUs)});
    out.push_back({"LOW cue", MeanUs([&] { DrawLowCue(&g, v, alt); }, n, ticksPerUs)});
    out.push_back({"pitch ladder", MeanUs([&] { DrawPitchLadder(&g, v, text); }, n, ticksPerUs)});
    out.push_back({"heading group", MeanUs([&] { DrawHeadingGroup(&g, text); }, n, ticksPerUs)});
    out.push_back({"target boxes (20 slots)", MeanUs([&] { DrawTargetBoxes(&g); }, n, ticksPerUs)});
    out.push_back({"gun paths", MeanUs([&] { DrawGunPaths(&g, v); }, n, ticksPerUs)});
    return out;
}

// ---- per-frame counts ------------------------------------------------------------------------

struct FrameCounts {
    UINT DrawTransforms;
    int DeviceCalls;     // the display's own
    int LineDrawerCalls; // made by the line drawer on the display's behalf
    long Allocations;
    uint32_t StackBytes;
    bool AlRight;
};

// Calls the stand-in line drawer makes on the device: fixed per Begin/End, and per stroke.
void LineDrawerCost(RecordingDevice* device, int* fixed, int* perStroke) {
    const D3DXVECTOR3 points[2] = {{0, 0, 0.5f}, {0.1f, 0.1f, 0.5f}};
    const D3DXMATRIX identity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    device->SetLogging(true);
    device->ClearCalls();
    LineDrawer->Begin();
    LineDrawer->End();
    *fixed = int(device->Calls().size());
    device->ClearCalls();
    LineDrawer->Begin();
    for (int i = 0; i < 10; ++i)
        LineDrawer->DrawTransform(points, 2, &identity, 0xFFFFFFFF);
    LineDrawer->End();
    *perStroke = (int(device->Calls().size()) - *fixed) / 10;
    device->ClearCalls();
    device->SetLogging(false);
}

FrameCounts CountOneFrame(RecordingDevice* device, IStrokeLog* strokes) {
    int fixed = 0, perStroke = 0;
    LineDrawerCost(device, &fixed, &perStroke);

    FrameCounts c{};
    device->SetLogging(true);
    device->ClearCalls();
    strokes->Mark();
    GameRunResult run;
    const uint8_t al = GameRunDrawInterface(&run);
    c.DrawTransforms = strokes->CallCount();
    const int all = int(device->Calls().size());
    c.LineDrawerCalls = fixed + perStroke * int(c.DrawTransforms);
    c.DeviceCalls = all - c.LineDrawerCalls;
    c.StackBytes = run.StackUsed;
    c.AlRight = al == GameInterfaceByte();
    device->ClearCalls();
    device->SetLogging(false);

    // Allocations over many frames, logging off as in the timed runs.
    strokes->Mark();
    DirectReturn direct;
    const long before = Allocations;
    Tracing = true;
    for (int i = 0; i < 100; ++i)
        EnterSite();
    Tracing = false;
    c.Allocations = Allocations - before;
    return c;
}

std::string Machine() {
    std::string cpu = "unknown CPU";
    if (FILE* f = std::fopen("Z:\\proc\\cpuinfo", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "model name", 10) != 0) continue;
            const char* colon = std::strchr(line, ':');
            if (!colon) continue;
            cpu = colon + 1;
            cpu.erase(0, cpu.find_first_not_of(" \t"));
            cpu.erase(cpu.find_last_not_of(" \t\r\n") + 1);
            break;
        }
        std::fclose(f);
    }
    // scripts/wine-run goes through qemu-user exactly when this handler is enabled.
    bool emulated = false;
    if (FILE* f = std::fopen("Z:\\proc\\sys\\fs\\binfmt_misc\\qemu-i386", "r")) {
        char state[16] = "";
        emulated = std::fgets(state, sizeof state, f) && std::strncmp(state, "enabled", 7) == 0;
        std::fclose(f);
    }
    SYSTEM_INFO si;
    GetNativeSystemInfo(&si);
    char text[700];
    std::snprintf(text, sizeof text,
                  "i686 Windows code under Wine%s on x86_64 %s, %lu processors%s",
                  emulated ? " and qemu-user emulation" : "", cpu.c_str(),
                  static_cast<unsigned long>(si.dwNumberOfProcessors),
                  emulated ? " shared; times are inflated by the emulation" : " shared");
    return text;
}

std::string JsonEscaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// ---- the own stroke drawer -------------------------------------------------------------------

// The line drawer refuses its first stroke, as Wine's does: from then on every stroke of its
// life is the display's own.
void TakeOverStrokes(IStrokeLog* strokes) {
    strokes->FailDraw(1, E_NOTIMPL);
    GameRunDrawInterface();
}

struct OwnCounts {
    int DrawCalls, DeviceCalls;
    long Allocations;
};

// Draw calls of one frame as the device sees them: with the line drawer, the stand-in draws each
// stroke with a call of its own, as a platform line drawer does.
int DrawCallsOfAFrame(RecordingDevice* device, IStrokeLog* strokes) {
    strokes->SetRasterize(TRUE);
    device->SetLogging(true);
    device->ClearCalls();
    GameRunDrawInterface();
    const int draws = device->CountCalls("DrawPrimitive") + device->CountCalls("DrawPrimitiveUP");
    device->ClearCalls();
    device->SetLogging(false);
    strokes->SetRasterize(FALSE);
    return draws;
}

OwnCounts CountOwnFrame(RecordingDevice* device) {
    OwnCounts c{};
    device->SetLogging(true);
    device->ClearCalls();
    GameRunDrawInterface();
    c.DeviceCalls = int(device->Calls().size());
    c.DrawCalls = device->CountCalls("DrawPrimitive") + device->CountCalls("DrawPrimitiveUP");
    device->ClearCalls();
    device->SetLogging(false);
    DirectReturn direct;
    const long before = Allocations;
    for (int i = 0; i < 100; ++i)
        EnterSite();
    c.Allocations = Allocations - before;
    return c;
}

// ---- on Wine's real Direct3D 9 ---------------------------------------------------------------

// Small, so that filling pixels on the CPU does not hide what the frame's calls cost.
constexpr UINT RealWidth = 128, RealHeight = 72;
constexpr int RealTurns = 10, RealFramesPerTurn = 32;

struct RealFigures {
    bool Measured;
    Spread OnePerStroke, Own;
};

// The submission of one drawn frame: from the game's site until the display's calls return.
// The device then finishes the frame, untimed, before the next one starts.
double SubmissionUs(IDirect3DDevice9* device, IDirect3DQuery9* done, double ticksPerUs) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF5F8CC4, 1.0f, 0);
    device->BeginScene();
    const int64_t t0 = Now();
    EnterSite();
    const int64_t t1 = Now();
    device->EndScene();
    done->Issue(D3DISSUE_END);
    while (done->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE) {
    }
    return double(t1 - t0) / ticksPerUs;
}

// The same frames with the stand-in's line drawer (one draw per stroke, as D3DX's) and with the
// own drawer, in alternating turns.
RealFigures MeasureRealDevice(double ticksPerUs) {
    RealFigures f{};
    IDirect3DDevice9* device = CreateRealDevice(RealWidth, RealHeight);
    if (!device) return f;
    IDirect3DSurface9* backBuffer = RealBackBuffer(device);
    IDirect3DQuery9* done = nullptr;
    device->CreateQuery(D3DQUERYTYPE_EVENT, &done);
    IStrokeLog* strokes = OpenStrokeLog(device);
    if (backBuffer && done && strokes) {
        GameDevice() = device;
        GameBackBuffer() = backBuffer;
        SetCamera(device, float(RealWidth) / RealHeight);
        strokes->Reset();
        strokes->SetLogging(FALSE);
        const auto samples = Alternating<2>(RealTurns, [&](int way, std::vector<double>* out) {
            ReleaseResources();
            if (way == 1) TakeOverStrokes(strokes);
            DirectReturn direct;
            for (int i = 0; i < 3; ++i)
                SubmissionUs(device, done, ticksPerUs);
            for (int i = 0; i < RealFramesPerTurn; ++i)
                out->push_back(SubmissionUs(device, done, ticksPerUs));
        });
        ReleaseResources();
        f = {true, Percentiles(samples[0]), Percentiles(samples[1])};
        strokes->Reset();
    }
    if (strokes) {
        strokes->Release();
        strokes = nullptr;
    }
    if (done) {
        done->Release();
        done = nullptr;
    }
    if (backBuffer) {
        backBuffer->Release();
        backBuffer = nullptr;
    }
    device->Release();
    return f;
}

} // namespace

extern "C" __declspec(dllexport) int ModuleMain(int argc, char** argv) {
    const char* outPath = argc > 1 ? argv[1] : "out/bench.json";
    const int drawnFrames = argc > 2 ? std::atoi(argv[2]) : 10000;
    const double ticksPerUs = TicksPerMicrosecond();

    GameReset();
    constexpr UINT width = 1920, height = 1080;
    RecordingDevice* device = CreateRecordingDevice(width, height);
    device->SetLogging(false);
    GameDevice() = device;
    GameBackBuffer() = device->BackBuffer();
    SetCamera(device, float(width) / height);
    IStrokeLog* strokes = OpenStrokeLog(device);
    if (!strokes) {
        std::fprintf(stderr, "bench: the D3DX stand-in was not loaded\n");
        return 2;
    }
    strokes->Reset();
    strokes->SetRasterize(FALSE);
    strokes->SetLogging(FALSE);
    if (!RouteMath()) {
        std::fprintf(stderr, "bench: cannot route the stand-in's matrix functions\n");
        return 2;
    }

    if (!WriteBranchPatch(HostDrawInterfaceSite, 0xE8, reinterpret_cast<uintptr_t>(&DrawDisplay),
                          5)) {
        std::fprintf(stderr, "bench: cannot patch the DrawInterface site\n");
        return 2;
    }

    Fly();
    SetTraffic(20);
    // The game model records every call of the terrain functions in a vector; grown once here
    // and kept (GameReset clears it but keeps its capacity), its growth is not counted below.
    for (int i = 0; i < 300; ++i)
        GameRunDrawInterface();
    GameReset();
    GameDevice() = device;
    GameBackBuffer() = device->BackBuffer();
    WriteBranchPatch(HostDrawInterfaceSite, 0xE8, reinterpret_cast<uintptr_t>(&DrawDisplay), 5);
    Fly();
    SetTraffic(20);
    const FrameCounts counts = CountOneFrame(device, strokes);

    Spread drawn, closed, refused, withoutLine, ownCode;
    std::vector<Piece> pieces;
    struct SlotFigure {
        int Occupied;
        double MedianUs;
    };
    std::vector<SlotFigure> slots;
    {
        DirectReturn direct;
        for (int i = 0; i < 200; ++i)
            EnterSite();
        drawn = Percentiles(TimeFrames(drawnFrames, 1, ticksPerUs));

        NullLine nothing;
        ID3DXLine* line = LineDrawer;
        LineDrawer = &nothing;
        // One frame's matrix function outputs, for the replay.
        EnterSite();
        TapeUsed = TapeAt = 0;
        Way = RecordMath;
        EnterSite();
        if (TapeUsed == TapeLength) {
            std::fprintf(stderr, "bench: a frame makes more than %d matrix function calls\n",
                         TapeLength);
            return 2;
        }
        // The replay must end with the frame's last call, or it would hand out wrong matrices.
        Way = ReplayMath;
        TapeAt = 0;
        EnterSite();
        if (TapeAt != TapeUsed) {
            std::fprintf(stderr, "bench: a replayed frame made %d matrix function calls, not %d\n",
                         TapeAt, TapeUsed);
            return 2;
        }
        // With the stand-in's matrix functions, and with the replay: what a Windows player pays
        // for the plug-in's own code, Microsoft's library aside.
        const auto samples = Alternating<2>(10, [&](int way, std::vector<double>* out) {
            Way = way == 0 ? LibraryMath : ReplayMath;
            TapeAt = 0;
            const std::vector<double> us = TimeFrames(200, 1, ticksPerUs);
            out->insert(out->end(), us.begin(), us.end());
        });
        Way = LibraryMath;
        withoutLine = Percentiles(samples[0]);
        ownCode = Percentiles(samples[1]);
        pieces = Breakdown(device, ticksPerUs);
        LineDrawer = line;

        const int sizes[] = {0, 100, 1000, 10000};
        const int frames[] = {2000, 1000, 200, 30};
        for (int k = 0; k < 4; ++k) {
            SetTraffic(sizes[k]);
            EnterSite();
            slots.push_back({sizes[k], Percentiles(TimeFrames(frames[k], 1, ticksPerUs)).Median});
        }

        // On foot: no vehicle. Batches of 100 frames, the clock being coarse at this scale.
        SetTraffic(20);
        GamePlayerRecord()->Vehicle = nullptr;
        GamePlayerRecord()->State = 1;
        std::vector<double> us = TimeFrames(drawnFrames, 100, ticksPerUs);
        for (double& u : us)
            u *= 1000;
        closed = Percentiles(us);

        // A device that refused the target in every format, between its refusal and the next
        // reset: it must cost no more than the closed gate.
        Fly();
        ReleaseResources();
        device->RefuseRenderTarget(D3DFMT_UNKNOWN, D3DERR_NOTAVAILABLE);
        EnterSite();
        us = TimeFrames(drawnFrames, 100, ticksPerUs);
        for (double& u : us)
            u *= 1000;
        refused = Percentiles(us);
        device->AllowRenderTargets();
        ReleaseResources();
    }

    // With the line drawer as it is, then with the own drawer after the line drawer refused.
    Fly();
    SetTraffic(20);
    strokes->Mark();
    const int lineDraws = DrawCallsOfAFrame(device, strokes);
    TakeOverStrokes(strokes);
    const OwnCounts own = CountOwnFrame(device);
    Spread ownDrawn, ownMathDrawn;
    double ownFull = 0;
    {
        DirectReturn direct;
        for (int i = 0; i < 200; ++i)
            EnterSite();
        // With the library's matrix functions (a Wine or Proton player's d3dx9_43), and with the
        // plug-in's own (a player without the runtime).
        const auto samples = Alternating<2>(10, [&](int way, std::vector<double>* out) {
            Way = way == 0 ? LibraryMath : OwnMath;
            const std::vector<double> us = TimeFrames(drawnFrames / 10, 1, ticksPerUs);
            out->insert(out->end(), us.begin(), us.end());
        });
        Way = LibraryMath;
        ownDrawn = Percentiles(samples[0]);
        ownMathDrawn = Percentiles(samples[1]);
        SetTraffic(10000);
        EnterSite();
        ownFull = Percentiles(TimeFrames(30, 1, ticksPerUs)).Median;
        SetTraffic(20);
    }
    ReleaseResources();
    const RealFigures real = MeasureRealDevice(ticksPerUs);
    // Direct3D left the x87 unit at single precision, at which printf's digits of a figure come
    // out wrong ("6.:0"): back to the process's start-up state for the report.
    _fpreset();
    GameDevice() = device;
    GameBackBuffer() = device->BackBuffer();

    // Least squares over the four pool sizes.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const SlotFigure& s : slots) {
        sx += s.Occupied;
        sy += s.MedianUs;
        sxx += double(s.Occupied) * s.Occupied;
        sxy += s.Occupied * s.MedianUs;
    }
    const double n = double(slots.size());
    const double perSlotNs = (n * sxy - sx * sy) / (n * sxx - sx * sx) * 1000;
    const double budgetRatio = drawn.Median / 16667.0;
    const std::string machine = Machine();

    std::printf("Vantor frame cost, %d frames per figure unless noted\n", drawnFrames);
    std::printf("  %-44s %12s %12s\n", "", "median", "p99");
    std::printf("  %-44s %9.2f us %9.2f us\n", "drawn frame, 20 occupied slots", drawn.Median,
                drawn.P99);
    std::printf("  %-44s %9.2f us %9.2f us\n", "  the same with a line drawer doing nothing",
                withoutLine.Median, withoutLine.P99);
    std::printf("  %-44s %9.2f us %9.2f us\n", "  and the stand-in's matrix functions replayed",
                ownCode.Median, ownCode.P99);
    std::printf(
        "      %-40s %9.2f us\n",
        ("the stand-in's matrix functions (" + std::to_string(TapeUsed) + " calls)").c_str(),
        withoutLine.Median - ownCode.Median);
    double inPieces = 0;
    for (const Piece& p : pieces) {
        std::printf("      %-40s %9.2f us\n", p.Name, p.Us);
        inPieces += p.Us;
    }
    std::printf("      %-40s %9.2f us\n", "frame minus the pieces (timed alone, warm)",
                withoutLine.Median - inPieces);
    std::printf("  %-44s %9.1f ns %9.1f ns\n", "closed gate (on foot), batches of 100",
                closed.Median, closed.P99);
    std::printf("  %-44s %9.1f ns %9.1f ns\n", "target refused, until a reset, batches of 100",
                refused.Median, refused.P99);
    for (const SlotFigure& s : slots)
        std::printf("  %-44s %9.2f us\n",
                    ("drawn frame, " + std::to_string(s.Occupied) + " occupied slots").c_str(),
                    s.MedianUs);
    std::printf("  %-44s %9.1f ns\n", "cost per occupied slot (least squares)", perSlotNs);
    std::printf("  per drawn frame: %u DrawTransform calls, %d device calls by the display "
                "(+%d by the line drawer), %ld heap allocations, %u stack bytes, AL %s\n",
                counts.DrawTransforms, counts.DeviceCalls, counts.LineDrawerCalls,
                counts.Allocations / 100, counts.StackBytes, counts.AlRight ? "right" : "WRONG");
    for (int i = 0; i < CallerCount; ++i)
        std::printf("  allocation %d from %p (bench.dll at %p)\n", i, Callers[i],
                    static_cast<void*>(GetModuleHandleA("bench.dll")));
    std::printf("  with the line drawer: %d draw calls per frame (2 + one per stroke)\n",
                lineDraws);
    std::printf("  %-44s %9.2f us %9.2f us\n", "own stroke drawer: drawn frame, 20 slots",
                ownDrawn.Median, ownDrawn.P99);
    std::printf("  %-44s %9.2f us %9.2f us\n", "  the same with the plug-in's matrix functions",
                ownMathDrawn.Median, ownMathDrawn.P99);
    std::printf("  %-44s %9.2f us\n", "own stroke drawer: drawn frame, 10000 slots", ownFull);
    std::printf("  own stroke drawer, per drawn frame: %d draw calls, %d device calls, %ld heap "
                "allocations\n",
                own.DrawCalls, own.DeviceCalls, own.Allocations / 100);
    if (real.Measured)
        std::printf("  real device (Wine's Direct3D 9), %ux%u, submission of a drawn frame, %d "
                    "frames each, median (p10): one draw per stroke %.0f us (%.0f), own drawer "
                    "%.0f us (%.0f), ratio %.2f\n",
                    RealWidth, RealHeight, RealTurns * RealFramesPerTurn, real.OnePerStroke.Median,
                    real.OnePerStroke.P10, real.Own.Median, real.Own.P10,
                    real.OnePerStroke.Median / real.Own.Median);
    else
        std::printf("  real device: none on this machine\n");
    std::printf("  budget ratio (median drawn frame / 16.7 ms): %.5f\n", budgetRatio);
    std::printf("  machine: %s\n", machine.c_str());

    // Written aside and moved into place whole: a figures file is either complete or absent.
    const std::string partial = std::string(outPath) + ".partial";
    FILE* f = std::fopen(partial.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "bench: cannot write %s\n", outPath);
        return 1;
    }
    std::fprintf(f, "{\n  \"drawn_frame_us\": {\"median\": %.3f, \"p99\": %.3f},\n", drawn.Median,
                 drawn.P99);
    std::fprintf(f,
                 "  \"own_code_us\": {\"median\": %.3f, \"p99\": %.3f, \"standin_math_calls\": %d, "
                 "\"standin_math_us\": %.3f},\n",
                 ownCode.Median, ownCode.P99, TapeUsed, withoutLine.Median - ownCode.Median);
    std::fprintf(f, "  \"closed_gate_ns\": {\"median\": %.2f, \"p99\": %.2f},\n", closed.Median,
                 closed.P99);
    std::fprintf(f, "  \"refused_target_ns\": {\"median\": %.2f, \"p99\": %.2f},\n", refused.Median,
                 refused.P99);
    std::fprintf(f, "  \"slots\": [");
    for (size_t i = 0; i < slots.size(); ++i)
        std::fprintf(f, "%s{\"occupied\": %d, \"median_us\": %.3f}", i ? ", " : "",
                     slots[i].Occupied, slots[i].MedianUs);
    std::fprintf(f, "],\n  \"per_slot_ns\": %.2f,\n", perSlotNs);
    std::fprintf(f,
                 "  \"per_frame\": {\"draw_transform_calls\": %u, \"device_calls\": %d, "
                 "\"heap_allocations\": %.2f, \"stack_bytes\": %u},\n",
                 counts.DrawTransforms, counts.DeviceCalls, counts.Allocations / 100.0,
                 counts.StackBytes);
    std::fprintf(f, "  \"line_drawer_draw_calls\": %d,\n", lineDraws);
    std::fprintf(f,
                 "  \"own_drawer\": {\"drawn_frame_us\": {\"median\": %.3f, \"p99\": %.3f}, "
                 "\"own_math_frame_us\": {\"median\": %.3f, \"p99\": %.3f}, "
                 "\"drawn_frame_10000_slots_us\": %.3f, \"draw_calls\": %d, \"device_calls\": %d, "
                 "\"heap_allocations\": %.2f},\n",
                 ownDrawn.Median, ownDrawn.P99, ownMathDrawn.Median, ownMathDrawn.P99, ownFull,
                 own.DrawCalls, own.DeviceCalls, own.Allocations / 100.0);
    if (real.Measured)
        std::fprintf(f,
                     "  \"real_device\": {\"back_buffer\": [%u, %u], \"frames\": %d, "
                     "\"one_draw_per_stroke_submit_us\": {\"median\": %.1f, \"p10\": %.1f}, "
                     "\"own_drawer_submit_us\": {\"median\": %.1f, \"p10\": %.1f}, \"ratio\": "
                     "%.3f},\n",
                     RealWidth, RealHeight, RealTurns * RealFramesPerTurn, real.OnePerStroke.Median,
                     real.OnePerStroke.P10, real.Own.Median, real.Own.P10,
                     real.OnePerStroke.Median / real.Own.Median);
    else
        std::fprintf(f, "  \"real_device\": null,\n");
    std::fprintf(f, "  \"machine\": \"%s\",\n  \"budget_ratio\": %.6f\n}\n",
                 JsonEscaped(machine).c_str(), budgetRatio);
    const bool written = !std::ferror(f);
    if (std::fclose(f) != 0 || !written ||
        !MoveFileExA(partial.c_str(), outPath, MOVEFILE_REPLACE_EXISTING)) {
        std::fprintf(stderr, "bench: cannot write %s\n", outPath);
        std::remove(partial.c_str());
        return 1;
    }
    std::printf("wrote %s\n", outPath);

    ReleaseResources();
    strokes->Reset();
    strokes->Release();
    GameDevice() = nullptr;
    GameBackBuffer() = nullptr;
    device->Release();
    std::fflush(stdout);
    return counts.AlRight ? 0 : 1;
}
