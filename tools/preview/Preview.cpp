// The preview's frames and its command line:
//   STATE.json -o OUT.png [--strokes OUT.jsonl] [STATE2.json -o ...]
//   STATE.json --sequence N -o PREFIX   writes PREFIX-000.png ... of a roll into a pull-up
//   ... --sequence N --frames FIRST-LAST   only those frames of it, numbered as in the whole
//   STATE.json -o OUT.png --legend OUT.mvg   the callouts that name every symbol (Legend.h)
#include "tools/preview/Preview.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <windows.h>

#include "testing/gamemodel/GameModel.h"
#include "tools/preview/Legend.h"
#include "tools/preview/Scene.h"

namespace {

constexpr float Degrees = 57.2957795f;
constexpr uint16_t OtherVehicleModel = 400;
// The game's time step counts fiftieths of a second; the manoeuvre spans this much game time,
// whatever the number of frames it is cut into.
constexpr float GameFrameSeconds = 0.02f;
constexpr float ManoeuvreSeconds = 6.0f;
// Steps of the sum that moves the aircraft along its path.
constexpr int ManoeuvreSteps = 200;
// The longest sequence the command line takes: frames are named with three digits or more.
constexpr int MaxSequenceFrames = 10000;

HMODULE Plugin = nullptr;
IDirect3DDevice9* Device = nullptr;
IDirect3DSurface9* BackBuffer = nullptr; // the game's pointer to it is a copy
IStrokeLog* Strokes = nullptr;
int DeviceWidth = 0, DeviceHeight = 0;
// The velocity of the last frame that the plug-in drew, which it keeps for the load factor.
bool LastDrawnKnown = false;
std::array<float, 3> LastDrawnVelocity{};

} // namespace

void PutState(const FlightState& s, const std::array<float, 3>& velocity) {
    GameFlyJet(static_cast<uint16_t>(s.Model), s.PlayerState);
    GameSetAxes(s.Right.data(), s.Forward.data(), s.Up.data());
    GameSetPosition(s.Position[0], s.Position[1], s.Position[2]);
    GameSetVelocity(velocity[0], velocity[1], velocity[2]);
    GameTimeStep() = s.TimeStep;
    for (int i = 0; i < 3; ++i)
        GameWind()[i] = s.Wind[i];
    GameWarnByte() = static_cast<uint8_t>(s.WarnByte);
    if (s.HasGunOffsets) {
        GameGunOffsets()[0] = s.GunOffsets[0];
        GameGunOffsets()[HostSecondGunOffset] = s.GunOffsets[1];
        GameGunPointer() = GameGunRecord();
    } else {
        GameGunPointer() = nullptr;
    }
    GameTerrainScript() = {s.GroundFound, s.Ground, s.WaterFound, s.Water};
    GameSetPool(static_cast<int>(s.Vehicles.size()));
    for (size_t slot = 1; slot < s.Vehicles.size(); ++slot) {
        if (!s.Vehicles[slot].Occupied) {
            GamePool()->Flags[slot] = HostSlotEmpty;
            continue;
        }
        const auto& p = s.Vehicles[slot].Position;
        GameMatrixRecord(int(slot))->Position = {p[0], p[1], p[2], 1};
        GameVehicleSlot(int(slot))->Model = OtherVehicleModel;
    }
}

namespace {

// A device reset through the game's own patched reset site, as the game resizes its screen.
bool ResetThroughGame(int width, int height) {
    // No window: the device keeps the one it was made on.
    GamePresentParameters() = RealPresentParameters(UINT(width), UINT(height), nullptr);
    GameRegisters r{
        reinterpret_cast<uint32_t>(Device), *reinterpret_cast<uint32_t*>(Device), 0, 0, 0, 0, 0, 0};
    GameRunResult run = GameRun(HostResetSite1, r);
    return run.Resume.eax == D3D_OK;
}

// The device at the state's size, with the game's pointers to it and its back buffer in place.
bool PrepareDevice(int width, int height) {
    if (!Device) {
        Device = CreateRealDevice(UINT(width), UINT(height));
        if (!Device) return false;
        Strokes = OpenStrokeLog(Device);
    } else if (width != DeviceWidth || height != DeviceHeight) {
        // The back buffer must be let go before a reset, as the game does.
        if (BackBuffer) {
            BackBuffer->Release();
            BackBuffer = nullptr;
        }
        GameBackBuffer() = nullptr;
        if (!ResetThroughGame(width, height)) {
            std::fprintf(stderr, "preview: device reset to %dx%d failed\n", width, height);
            return false;
        }
    }
    DeviceWidth = width;
    DeviceHeight = height;
    if (!BackBuffer) BackBuffer = RealBackBuffer(Device);
    GameDevice() = Device;
    GameBackBuffer() = BackBuffer;
    return BackBuffer != nullptr;
}

// Numbers that read back as the same single-precision values.
void PutFloat(FILE* f, float v) {
    std::fprintf(f, "%.9g", double(v));
}

struct Job {
    std::string State, Picture, Strokes, Legend;
    FlightState Loaded;
    int Sequence;    // frames of a roll into a pull-up; Picture is then the frames' prefix
    int First, Last; // the frames of the sequence drawn here
};

std::string FramePicture(const Job& job, int frame) {
    if (job.Sequence == 0) return job.Picture;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%03d.png", frame);
    return job.Picture + suffix;
}

// Whether a file can be made at path: it is opened for appending, so that a file already there
// keeps its contents, and taken away again if it was not there before.
bool CanWrite(const std::string& path, std::string* why) {
    bool existed = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) {
        *why = std::strerror(errno);
        return false;
    }
    std::fclose(f);
    if (!existed) std::remove(path.c_str());
    return true;
}

int Render(const std::vector<Job>& jobs) {
    if (!AttachPlugin()) return 1;
    // The stroke log comes with the device: only our stand-in keeps one, and the strokes file and
    // the legend's callouts are made of it.
    if (!PrepareDevice(jobs.front().Loaded.Width, jobs.front().Loaded.Height)) return 1;
    for (const Job& job : jobs) {
        if (Strokes || (job.Strokes.empty() && job.Legend.empty())) continue;
        bool strokes = !job.Strokes.empty();
        std::fprintf(
            stderr,
            "preview: %s %s: cannot be made without the D3DX stand-in, the only d3dx9_43 "
            "that records the line drawer's calls (not with VANTOR_D3DX=builtin or none)\n",
            strokes ? "--strokes" : "--legend", (strokes ? job.Strokes : job.Legend).c_str());
        return 2;
    }
    int failures = 0;
    for (const Job& job : jobs) {
        int last = job.Sequence > 0 ? std::min(job.Last, job.Sequence - 1) : 0;
        for (int frame = job.Sequence > 0 ? job.First : 0; frame <= last; ++frame) {
            FlightState s = job.Loaded;
            if (job.Sequence > 0) ManoeuvreFrame(&s, frame, job.Sequence);
            std::string picture = FramePicture(job, frame);
            Image image;
            if (!RenderState(s, &image)) return 1;
            const UINT strokes = Strokes ? Strokes->Count() : 0;
            // A frame whose files cannot all be written leaves none of them behind. The strokes
            // go first: the legend draws a second frame into the picture.
            const std::string* failed = nullptr;
            LegendLayout legend;
            if (!job.Strokes.empty() && !WriteStrokes(job.Strokes, Strokes))
                failed = &job.Strokes;
            else if (!job.Legend.empty() && !ComposeLegend(s, &image, &legend))
                failed = &job.Legend;
            else if (!WritePng(picture.c_str(), image))
                failed = &picture;
            else if (!job.Legend.empty() && !WriteLegend(job.Legend, picture, s, legend))
                failed = &job.Legend;
            if (failed) {
                std::fprintf(stderr, "preview: cannot write %s\n", failed->c_str());
                const std::string* outputs[] = {&picture, &job.Strokes, &job.Legend};
                for (const std::string* written : outputs)
                    if (!written->empty()) std::remove(written->c_str());
                ++failures;
                continue;
            }
            // Every frame is counted as it is drawn, also when the output goes to a file.
            if (job.Sequence > 0)
                std::printf("preview: frame %d of %d -> %s", frame + 1, job.Sequence,
                            picture.c_str());
            else
                std::printf("preview: %s -> %s", job.State.c_str(), picture.c_str());
            if (Strokes)
                std::printf(" (%u strokes)\n", strokes);
            else
                std::printf("\n");
            std::fflush(stdout);
        }
    }
    return failures ? 1 : 0;
}

// A whole number from first to last, all of the argument.
bool Count(const char* text, int first, int last, int* value) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < first || v > last) return false;
    *value = static_cast<int>(v);
    return true;
}

} // namespace

bool AttachPlugin() {
    // The plug-in pins itself: a fresh start needs a fresh copy. Letting go of the one before
    // as at process exit releases what it made on the device.
    GameEndPlugin(Plugin);
    LastDrawnKnown = false;
    GameReset();
    Plugin = Plugin ? GameLoadPlugin("vantor.asi") : LoadLibraryA("vantor.asi");
    if (!Plugin)
        std::fprintf(stderr, "preview: cannot load vantor.asi (error %lu)\n", GetLastError());
    return Plugin != nullptr;
}

bool RenderState(const FlightState& s, Image* picture) {
    if (!PrepareDevice(s.Width, s.Height)) return false;
    Device->BeginScene();
    // The plug-in already holds the previous velocity when the last frame drew it (frames of a
    // sequence in turn): the frames that would set it again are left out.
    bool holds = s.HasPreviousVelocity && LastDrawnKnown && LastDrawnVelocity == s.PreviousVelocity;
    if (!holds) {
        // A frame outside the jet first, as when the player climbs in: the plug-in lets go of
        // the velocity of whatever it drew before, so that a picture depends on its own state.
        FlightState away = s;
        away.Model = OtherVehicleModel;
        PutState(away, s.Velocity);
        GameRunDrawInterface();
        if (s.HasPreviousVelocity) {
            // An unrecorded frame first, so that the load factor shows the change.
            PutState(s, s.PreviousVelocity);
            GameRunDrawInterface();
        }
    }
    DrawScene(Device, s);
    PutState(s, s.Velocity);
    if (Strokes) Strokes->Mark();
    GameRunDrawInterface();
    Device->EndScene();
    // A frame with the display draws strokes; one without makes the plug-in forget. Without
    // the log, every frame is drawn from the start.
    LastDrawnKnown = Strokes && Strokes->CallCount() > 0;
    LastDrawnVelocity = s.Velocity;
    if (!ReadBackBuffer(Device, picture)) {
        std::fprintf(stderr, "preview: cannot read the back buffer\n");
        return false;
    }
    return true;
}

IStrokeLog* PreviewStrokes() {
    return Strokes;
}

bool WriteStrokes(const std::string& path, IStrokeLog* log) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    for (UINT i = 0; i < log->Count(); ++i) {
        const StrokeRecord* r = log->Get(i);
        std::fputs("{\"matrix\": [", f);
        for (int k = 0; k < 16; ++k) {
            if (k) std::fputs(", ", f);
            PutFloat(f, r->Matrix.m[k / 4][k % 4]);
        }
        std::fputs("], \"points\": [", f);
        for (UINT p = 0; p < r->PointCount; ++p) {
            std::fputs(p ? ", [" : "[", f);
            PutFloat(f, r->Points[p].x);
            std::fputs(", ", f);
            PutFloat(f, r->Points[p].y);
            std::fputs(", ", f);
            PutFloat(f, r->Points[p].z);
            std::fputs("]", f);
        }
        std::fprintf(f, "], \"color\": %lu}\n", static_cast<unsigned long>(r->Colour));
    }
    return std::fclose(f) == 0;
}

namespace {

// The attitude and velocity at fraction t of the manoeuvre, from the state at its start: a roll
// to 60 degrees, then a pull-up of 30 degrees in the bank that turns the heading 25 degrees, the
// flight path lagging the nose by up to 5 degrees while the pull lasts.
void ManoeuvreAttitude(const FlightState& start, float t, FlightState* s) {
    auto ease = [](float t) { return t <= 0 ? 0.0f : t >= 1 ? 1.0f : t * t * (3 - 2 * t); };
    float heading = std::atan2(start.Forward[0], start.Forward[1]) * Degrees;
    float pitch = std::asin(start.Forward[2]) * Degrees;
    const std::array<float, 3>& v = start.Velocity;
    float speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    float roll = 60 * ease(2 * t);
    float pull = ease(2 * t - 1);
    float nose = pitch + 30 * pull;
    heading += 25 * pull * pull;
    SetAttitude(s, heading, nose - 5 * std::sin(3.14159265f * pull), roll);
    std::array<float, 3> path = s->Forward;
    SetAttitude(s, heading, nose, roll);
    for (int k = 0; k < 3; ++k)
        s->Velocity[k] = speed * path[k];
}

// The whole state at fraction t: the aircraft moved along its path (the game adds the velocity
// once per fiftieth of a second), and the chase camera behind it again.
void ManoeuvreAt(const FlightState& start, float t, FlightState* s) {
    *s = start;
    std::array<float, 3> travelled{};
    FlightState step = start;
    const float fiftieths = t * ManoeuvreSeconds / GameFrameSeconds;
    for (int k = 0; k < ManoeuvreSteps; ++k) {
        ManoeuvreAttitude(start, t * (float(k) + 0.5f) / ManoeuvreSteps, &step);
        for (int i = 0; i < 3; ++i)
            travelled[i] += step.Velocity[i] * fiftieths / ManoeuvreSteps;
    }
    ManoeuvreAttitude(start, t, s);
    for (int i = 0; i < 3; ++i)
        s->Position[i] = start.Position[i] + travelled[i];
    s->Vehicles[0].Position = s->Position;
    if (s->Chase) PlaceChaseCamera(s);
}

} // namespace

void ManoeuvreFrame(FlightState* s, int i, int n) {
    const FlightState start = *s;
    float t = n > 1 ? float(i) / float(n - 1) : 0.0f;
    // Frame i - 1 exactly as drawn before, so that the plug-in is seen to hold its velocity.
    float earlier = n > 1 ? float(i - 1) / float(n - 1) : -GameFrameSeconds / ManoeuvreSeconds;
    float dt = t - earlier;
    // The game runs at one frame per picture: its time step spans the game time between two
    // pictures, and the load factor measures the change of velocity since the one before.
    FlightState before;
    ManoeuvreAt(start, earlier, &before);
    ManoeuvreAt(start, t, s);
    s->TimeStep = dt * ManoeuvreSeconds / GameFrameSeconds;
    s->HasPreviousVelocity = true;
    s->PreviousVelocity = before.Velocity;
}

int PreviewMain(int argc, char** argv) {
    std::vector<Job> jobs;
    bool usable = argc > 1;
    for (int i = 1; i < argc && usable; ++i) {
        std::string a = argv[i];
        if (a == "-o" || a == "--strokes" || a == "--legend" || a == "--sequence" ||
            a == "--frames") {
            usable = i + 1 < argc && !jobs.empty();
            if (!usable) break;
            Job& job = jobs.back();
            const char* value = argv[++i];
            if (a == "--sequence") {
                usable = Count(value, 1, MaxSequenceFrames, &job.Sequence);
            } else if (a == "--frames") {
                const char* dash = std::strchr(value, '-');
                usable =
                    dash &&
                    Count(std::string(value, dash).c_str(), 0, MaxSequenceFrames - 1, &job.First) &&
                    Count(dash + 1, job.First, MaxSequenceFrames - 1, &job.Last);
            } else {
                (a == "-o" ? job.Picture : a == "--strokes" ? job.Strokes : job.Legend) = value;
            }
        } else {
            usable = !a.empty() && a[0] != '-';
            jobs.push_back({a, "", "", "", {}, 0, 0, INT_MAX});
        }
    }
    for (const Job& j : jobs)
        usable = usable && !j.Picture.empty();
    if (!usable) {
        std::fprintf(
            stderr,
            "usage: preview STATE.json -o OUT.png [--strokes OUT.jsonl] [--legend OUT.mvg] ...\n"
            "       preview STATE.json --sequence N -o PREFIX [--frames FIRST-LAST]\n"
            "       (N from 1 to %d)\n",
            MaxSequenceFrames);
        return 2;
    }
    // Every state and every output is checked before anything is drawn or written.
    for (Job& job : jobs) {
        std::string error;
        if (!LoadFlightState(job.State, &job.Loaded, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
        const std::pair<const char*, std::string> outputs[] = {{"-o", FramePicture(job, job.First)},
                                                               {"--strokes", job.Strokes},
                                                               {"--legend", job.Legend}};
        for (const auto& output : outputs) {
            if (output.second.empty() || CanWrite(output.second, &error)) continue;
            std::fprintf(stderr, "preview: %s %s: cannot write the file (%s)\n", output.first,
                         output.second.c_str(), error.c_str());
            return 2;
        }
    }
    return Render(jobs);
}
