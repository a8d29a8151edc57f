// The preview's own frames, through the real plug-in on a real device: what every scenario
// shows, the stroke file against the stroke log, and what a bad state file gets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/Resources.h"
#include "render/Shapes.h"
#include "symbology/Geometry.h"
#include "tools/preview/Legend.h"
#include "tools/preview/Preview.h"

namespace {

using nlohmann::json;

// A model other than the jet: the gate stays shut and the frame is the scene alone.
constexpr int OtherModel = 400;
// How far a channel may stray from the composite's arithmetic (blend and filter rounding).
constexpr int Tolerance = 4;

std::vector<std::string> Scenarios() {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(SCENARIO_DIRECTORY "/*.json", &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do
        names.push_back(found.cFileName);
    while (FindNextFileA(h, &found));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

FlightState Load(const std::string& name) {
    FlightState s;
    std::string error;
    EXPECT_TRUE(LoadFlightState(SCENARIO_DIRECTORY "/" + name, &s, &error)) << error;
    return s;
}

int Channel(D3DCOLOR c, int i) {
    return int((c >> (16 - 8 * i)) & 0xFF);
}

// What one pixel of a frame is, given the scene's pixel under it: the tinted scene, a stroke
// (the tinted scene plus the overlay colour times some luminance, clamped), or neither. Each
// channel bounds the luminance; the pixel is possible when the bounds meet.
enum class Pixel { Scene, Stroke, Wrong };

Pixel Classify(const uint8_t* frame, const uint8_t* scene) {
    float low = 0, high = 1;
    for (int c = 0; c < 3; ++c) {
        int under = (scene[c] * Channel(TintColour, c) + 127) / 255;
        int rise = frame[c] - under;
        float overlay = float(Channel(OverlayColour, c));
        if (frame[c] >= 255 - Tolerance / 2) {
            low = std::max(low, float(255 - under - Tolerance) / overlay);
        } else {
            low = std::max(low, float(rise - Tolerance) / overlay);
            high = std::min(high, float(rise + Tolerance) / overlay);
        }
    }
    if (low > high) return Pixel::Wrong;
    return low > 0 ? Pixel::Stroke : Pixel::Scene;
}

class PreviewFrames : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(AttachPlugin()); }
};

TEST_F(PreviewFrames, EveryScenarioShowsGreenStrokesOverTheTintedScene) {
    std::vector<std::string> names = Scenarios();
    ASSERT_GE(names.size(), 9u) << "scenarios missing from " SCENARIO_DIRECTORY;
    for (const std::string& name : names) {
        FlightState state = Load(name);
        Image frame, scene;
        ASSERT_TRUE(RenderState(state, &frame)) << name;
        UINT strokes = PreviewStrokes()->Count();
        state.Model = OtherModel;
        ASSERT_TRUE(RenderState(state, &scene)) << name;
        EXPECT_EQ(PreviewStrokes()->Count(), 0u) << name;
        ASSERT_EQ(frame.Width, UINT(state.Width)) << name;
        ASSERT_EQ(frame.Height, UINT(state.Height)) << name;

        size_t counts[3] = {0, 0, 0}, total = size_t(frame.Width) * frame.Height;
        size_t firstWrong = total;
        for (size_t i = 0; i < total; ++i) {
            Pixel p = Classify(&frame.Rgba[i * 4], &scene.Rgba[i * 4]);
            ++counts[int(p)];
            if (p == Pixel::Wrong && firstWrong == total) firstWrong = i;
        }
        size_t sceneCount = counts[0], strokeCount = counts[1], wrong = counts[2];
        EXPECT_GT(strokes, 300u) << name;
        // Most of the picture is the scene through the tint, and the strokes are thousands of
        // pixels of the overlay colour; nothing else is on the screen.
        EXPECT_GT(sceneCount, total / 2) << name;
        EXPECT_GT(strokeCount, 5000u) << name;
        EXPECT_EQ(wrong, 0u) << name << ": first at x " << firstWrong % frame.Width << ", y "
                             << firstWrong / frame.Width;
    }
}

float DistanceToSegment(float x, float y, const float* s) {
    float dx = s[2] - s[0], dy = s[3] - s[1];
    float length = dx * dx + dy * dy;
    float t = length > 0 ? ((x - s[0]) * dx + (y - s[1]) * dy) / length : 0;
    t = std::max(0.0f, std::min(1.0f, t));
    return std::hypot(x - (s[0] + t * dx), y - (s[1] + t * dy));
}

// Whether two closed segments share a point, touching and overlapping included.
bool SegmentsMeet(const float* p, const float* q) {
    auto side = [](float ax, float ay, float bx, float by, float cx, float cy) {
        float d = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
        return d > 0 ? 1 : d < 0 ? -1 : 0;
    };
    auto within = [](float a, float b, float c) {
        return std::min(a, b) <= c && c <= std::max(a, b);
    };
    auto onSegment = [&](const float* s, float x, float y) {
        return side(s[0], s[1], s[2], s[3], x, y) == 0 && within(s[0], s[2], x) &&
               within(s[1], s[3], y);
    };
    int d1 = side(q[0], q[1], q[2], q[3], p[0], p[1]),
        d2 = side(q[0], q[1], q[2], q[3], p[2], p[3]);
    int d3 = side(p[0], p[1], p[2], p[3], q[0], q[1]),
        d4 = side(p[0], p[1], p[2], p[3], q[2], q[3]);
    if (d1 * d2 < 0 && d3 * d4 < 0) return true;
    return onSegment(q, p[0], p[1]) || onSegment(q, p[2], p[3]) || onSegment(p, q[0], q[1]) ||
           onSegment(p, q[2], q[3]);
}

bool SegmentMeetsBox(const float* s, const float* box) {
    auto inside = [&](float x, float y) {
        return x >= box[0] && x <= box[2] && y >= box[1] && y <= box[3];
    };
    if (inside(s[0], s[1]) || inside(s[2], s[3])) return true;
    const float edges[4][4] = {{box[0], box[1], box[2], box[1]},
                               {box[2], box[1], box[2], box[3]},
                               {box[2], box[3], box[0], box[3]},
                               {box[0], box[3], box[0], box[1]}};
    for (const auto& e : edges)
        if (SegmentsMeet(s, e)) return true;
    return false;
}

// The legend of its own state, laid out.
void ComposeTheLegend(LegendLayout* layout) {
    FlightState state = Load("legend/legend.json");
    Image frame;
    ASSERT_TRUE(RenderState(state, &frame));
    ASSERT_TRUE(ComposeLegend(state, &frame, layout));
    ASSERT_FALSE(layout->Labels.empty());
    ASSERT_FALSE(layout->Strokes.empty());
}

// Each callout of the legend points at its symbol and at no other: its anchor lies on or right
// beside a line of the display, and no line beside it is also beside another callout's anchor
// (as when the boresight cross's anchor sat on the N of "WARN", or a target box's on the
// horizon line).
TEST_F(PreviewFrames, LegendCalloutsPointAtTheirSymbolsAlone) {
    LegendLayout layout;
    ComposeTheLegend(&layout);
    // 6 pixels of the picture are about 4 display units.
    const float within = 6;
    std::vector<std::vector<size_t>> beside;
    for (const LegendLabel& l : layout.Labels) {
        std::vector<size_t> lines;
        float nearest = 1e9f;
        for (size_t i = 0; i < layout.Strokes.size(); ++i) {
            float d = DistanceToSegment(l.Anchor.X, l.Anchor.Y, layout.Strokes[i].data());
            nearest = std::min(nearest, d);
            if (d < within) lines.push_back(i);
        }
        EXPECT_LT(nearest, within) << l.Anchor.Name << " at " << l.Anchor.X << ", " << l.Anchor.Y;
        beside.push_back(lines);
    }
    for (size_t a = 0; a < beside.size(); ++a)
        for (size_t b = a + 1; b < beside.size(); ++b)
            for (size_t line : beside[a])
                EXPECT_EQ(std::count(beside[b].begin(), beside[b].end(), line), 0)
                    << "the anchors of " << layout.Labels[a].Anchor.Name << " and "
                    << layout.Labels[b].Anchor.Name << " lie on the same line " << line;
}

float SegmentDistance(const float* p, const float* q) {
    if (SegmentsMeet(p, q)) return 0;
    return std::min(std::min(DistanceToSegment(p[0], p[1], q), DistanceToSegment(p[2], p[3], q)),
                    std::min(DistanceToSegment(q[0], q[1], p), DistanceToSegment(q[2], q[3], p)));
}

// In the legend's frame the boresight cross stands alone: no line of another symbol ("WARN", a
// rung) comes within 2 display units of its arms. The gun paths, the frame's last two calls,
// end at the nose by what they show.
TEST_F(PreviewFrames, LegendShowsTheBoresightCrossAlone) {
    FlightState s = Load("legend/legend.json");
    Image frame;
    ASSERT_TRUE(RenderState(s, &frame));
    HostMatrix placement = PlacementOf(s);
    DisplayGeometry g;
    BuildDisplayGeometryFrom(s.View, s.Projection, &placement, &g);
    D3DXMATRIX nose;
    ASSERT_TRUE(PlaceAtVehiclePoint(&g, 0, 1016, 0, g.DisplayBasis, &nose));
    // Display units to the target's pixels, twice the picture's.
    auto toTarget = [&](float x, float y, float* point) {
        D3DXVECTOR4 c = RowTimesMatrix(D3DXVECTOR4(x, y, 0, 1), nose);
        point[0] = (c.x / c.w + 1) * float(s.Width);
        point[1] = (1 - c.y / c.w) * float(s.Height);
    };
    // The cross's own lines, as its shape has them.
    std::vector<std::array<float, 4>> arms;
    for (int i = 0; i < BoresightCross.PolylineCount; ++i) {
        const struct Polyline& strip = BoresightCross.Polylines[i];
        for (int k = 0; k + 1 < strip.VertexCount; ++k) {
            std::array<float, 4> arm;
            toTarget(strip.Vertices[k].x, strip.Vertices[k].y, &arm[0]);
            toTarget(strip.Vertices[k + 1].x, strip.Vertices[k + 1].y, &arm[2]);
            arms.push_back(arm);
        }
    }
    float unit[4];
    toTarget(0, 0, &unit[0]);
    toTarget(1, 0, &unit[2]);
    const float clearance = 2 * std::hypot(unit[2] - unit[0], unit[3] - unit[1]);
    IStrokeLog* log = PreviewStrokes();
    int found = 0;
    ASSERT_GT(log->Count(), 2u);
    for (UINT i = 0; i + 2 < log->Count(); ++i) {
        const StrokeRecord* r = log->Get(i);
        for (UINT k = 0; k < r->SegmentCount; ++k) {
            const float* q = r->Segments + 4 * k;
            for (const auto& arm : arms) {
                bool same = std::hypot(q[0] - arm[0], q[1] - arm[1]) < 1 &&
                            std::hypot(q[2] - arm[2], q[3] - arm[3]) < 1;
                found += same;
                if (same) continue;
                EXPECT_GE(SegmentDistance(q, arm.data()), clearance)
                    << "call " << i << " draws over the boresight cross: " << q[0] << ", " << q[1]
                    << " to " << q[2] << ", " << q[3];
            }
        }
    }
    EXPECT_EQ(found, int(arms.size())) << "the cross's lines";
}

// The leader's points from beside the name up to `reach` pixels before its anchor.
std::vector<float> Trimmed(const std::vector<float>& leader, float reach) {
    std::vector<float> out(leader.begin(), leader.end() - 2);
    const float ax = leader[leader.size() - 2], ay = leader.back();
    while (out.size() >= 2) {
        float x = out[out.size() - 2], y = out.back();
        float d = std::hypot(x - ax, y - ay);
        if (d > reach) {
            out.push_back(ax + (x - ax) * reach / d);
            out.push_back(ay + (y - ay) * reach / d);
            break;
        }
        out.resize(out.size() - 2);
    }
    return out;
}

// A reader follows each leader line to its own symbol: no line meets a line of the display
// (but right at its own anchor), another leader, another symbol's anchor or a name's text, and
// every name is whole on the canvas, beside the picture, apart from the others.
TEST_F(PreviewFrames, LegendLinesCrossNothingAndNamesStayOnTheCanvas) {
    LegendLayout layout;
    ComposeTheLegend(&layout);
    const auto& labels = layout.Labels;
    const float cut[4] = {float(layout.Cut[0]), float(layout.Cut[1]),
                          float(layout.Cut[0] + layout.Cut[2]),
                          float(layout.Cut[1] + layout.Cut[3])};
    for (const LegendLabel& l : labels) {
        const float* b = l.Box;
        // The names are DejaVu Sans at 20 pixels, which takes up to 0.54 of that a character.
        EXPECT_GE(b[2] - b[0], 0.54f * 20 * float(std::strlen(l.Anchor.Name))) << l.Anchor.Name;
        EXPECT_GE(b[3] - b[1], 20.0f) << l.Anchor.Name;
        EXPECT_TRUE(b[0] >= 0 && b[1] >= 0 && b[2] <= float(layout.Width) &&
                    b[3] <= float(layout.Height))
            << l.Anchor.Name << " leaves the canvas";
        EXPECT_TRUE(b[2] < cut[0] || b[0] > cut[2]) << l.Anchor.Name << " stands on the picture";
        // The leader runs from beside the name to the anchor.
        ASSERT_GE(l.Leader.size(), 4u) << l.Anchor.Name;
        EXPECT_FLOAT_EQ(l.Leader[l.Leader.size() - 2], l.Anchor.X) << l.Anchor.Name;
        EXPECT_FLOAT_EQ(l.Leader.back(), l.Anchor.Y) << l.Anchor.Name;
        EXPECT_FLOAT_EQ(l.Leader[0], l.Left ? cut[0] - 10 : cut[2] + 10) << l.Anchor.Name;
        // Its last 14 pixels may touch the symbol it names.
        std::vector<float> leader = Trimmed(l.Leader, 14);
        for (size_t k = 0; k + 3 < leader.size(); k += 2)
            for (const LegendStroke& line : layout.Strokes)
                EXPECT_FALSE(SegmentsMeet(&leader[k], line.data()))
                    << "the line of " << l.Anchor.Name << " crosses the display's line " << line[0]
                    << ", " << line[1] << " to " << line[2] << ", " << line[3];
    }
    for (size_t i = 0; i < labels.size(); ++i) {
        const LegendLabel& a = labels[i];
        for (size_t k = 0; k < labels.size(); ++k) {
            const LegendLabel& b = labels[k];
            for (size_t p = 0; p + 3 < a.Leader.size(); p += 2) {
                const float* segment = &a.Leader[p];
                EXPECT_FALSE(SegmentMeetsBox(segment, b.Box))
                    << "the line of " << a.Anchor.Name << " crosses the name " << b.Anchor.Name;
                if (k == i) continue;
                // The anchor dots have a radius of 3 pixels.
                EXPECT_GE(DistanceToSegment(b.Anchor.X, b.Anchor.Y, segment), 5.0f)
                    << "the line of " << a.Anchor.Name << " runs over the anchor of "
                    << b.Anchor.Name;
                if (k < i) continue;
                for (size_t q = 0; q + 3 < b.Leader.size(); q += 2)
                    EXPECT_FALSE(SegmentsMeet(segment, &b.Leader[q]))
                        << "the lines of " << a.Anchor.Name << " and " << b.Anchor.Name << " cross";
            }
            if (k <= i) continue;
            bool apart = a.Box[2] < b.Box[0] || b.Box[2] < a.Box[0] || a.Box[3] < b.Box[1] ||
                         b.Box[3] < a.Box[1];
            EXPECT_TRUE(apart) << "the names " << a.Anchor.Name << " and " << b.Anchor.Name
                               << " overlap";
        }
    }
}

TEST_F(PreviewFrames, StrokeFileReadsBackToTheStrokeLog) {
    // Another size than the scenarios': the device is reset through the game's own site first.
    FlightState state = Load("gun-crosswind.json");
    state.Width = 800;
    state.Height = 600;
    Image frame;
    ASSERT_TRUE(RenderState(state, &frame));
    EXPECT_EQ(frame.Width, 800u);
    EXPECT_EQ(frame.Height, 600u);
    IStrokeLog* log = PreviewStrokes();
    ASSERT_GT(log->Count(), 300u);
    const char* path = "preview-strokes.jsonl";
    ASSERT_TRUE(WriteStrokes(path, log));

    std::ifstream in(path);
    std::string line;
    UINT index = 0;
    while (std::getline(in, line)) {
        const StrokeRecord* r = log->Get(index);
        ASSERT_NE(r, nullptr) << "more lines than calls";
        json call = json::parse(line);
        ASSERT_EQ(call["matrix"].size(), 16u);
        for (int k = 0; k < 16; ++k)
            ASSERT_EQ(call["matrix"][k].get<float>(), r->Matrix.m[k / 4][k % 4])
                << "call " << index << ", matrix " << k;
        ASSERT_EQ(call["points"].size(), r->PointCount) << "call " << index;
        for (UINT p = 0; p < r->PointCount; ++p) {
            const float* expected = &r->Points[p].x;
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(call["points"][p][c].get<float>(), expected[c])
                    << "call " << index << ", point " << p;
        }
        ASSERT_EQ(call["color"].get<uint32_t>(), r->Colour) << "call " << index;
        ++index;
    }
    EXPECT_EQ(index, log->Count());
}

// What the line drawer was asked to draw, as plain values that outlive the log's next frame.
std::vector<std::vector<float>> Calls(IStrokeLog* log) {
    std::vector<std::vector<float>> calls;
    for (UINT i = 0; i < log->Count(); ++i) {
        const StrokeRecord* r = log->Get(i);
        std::vector<float> call(&r->Matrix.m[0][0], &r->Matrix.m[0][0] + 16);
        for (UINT p = 0; p < r->PointCount; ++p)
            call.insert(call.end(), &r->Points[p].x, &r->Points[p].x + 3);
        calls.push_back(call);
    }
    return calls;
}

TEST_F(PreviewFrames, AFrameDependsOnItsOwnStateAlone) {
    // The plug-in keeps the last drawn velocity for the load factor: a scenario drawn after
    // another one, in the same process, must not show the change between the two.
    FlightState level = Load("level-cruise.json");
    FlightState turn = Load("climb-right-turn.json");
    Image frame;
    ASSERT_TRUE(RenderState(level, &frame));
    std::vector<std::vector<float>> alone = Calls(PreviewStrokes());
    ASSERT_TRUE(RenderState(turn, &frame));
    ASSERT_TRUE(RenderState(level, &frame));
    EXPECT_TRUE(Calls(PreviewStrokes()) == alone);

    // Frames of a sequence drawn in turn skip the frames that set the previous velocity again;
    // a frame so drawn is the frame drawn alone.
    const FlightState start = Load("manoeuvre/roll-pull-up.json");
    FlightState thirty = start, next = start;
    ManoeuvreFrame(&thirty, 30, 48);
    ManoeuvreFrame(&next, 31, 48);
    ASSERT_TRUE(RenderState(thirty, &frame));
    ASSERT_TRUE(RenderState(next, &frame));
    std::vector<std::vector<float>> inTurn = Calls(PreviewStrokes());
    ASSERT_TRUE(RenderState(level, &frame));
    ASSERT_TRUE(RenderState(next, &frame));
    EXPECT_TRUE(Calls(PreviewStrokes()) == inTurn);
}

// Where a world point lands on the screen, in normalised coordinates, and whether it is ahead.
bool Project(const FlightState& s, const std::array<float, 3>& p, float* x, float* y) {
    float view[4] = {0, 0, 0, 0}, clip[4] = {0, 0, 0, 0};
    const float point[4] = {p[0], p[1], p[2], 1};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 4; ++i)
            view[k] += point[i] * s.View.m[i][k];
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 4; ++i)
            clip[k] += view[i] * s.Projection.m[i][k];
    *x = clip[0] / clip[3];
    *y = clip[1] / clip[3];
    return clip[3] > 0;
}

TEST(PreviewManoeuvre, FliesThePathWithTheCameraBehindAndARealisticPull) {
    const FlightState start = Load("manoeuvre/roll-pull-up.json");
    const int frames = 48;
    float highest = 0;
    for (int i = 0; i < frames; ++i) {
        FlightState s = start;
        ManoeuvreFrame(&s, i, frames);
        // The chase camera follows: the aircraft stays in the middle of the picture.
        float x, y;
        ASSERT_TRUE(Project(s, s.Position, &x, &y)) << "frame " << i;
        EXPECT_LT(std::fabs(x), 0.1f) << "frame " << i;
        EXPECT_LT(std::fabs(y), 0.5f) << "frame " << i;
        // The load factor the display computes, over one game frame's change of velocity.
        ASSERT_TRUE(s.HasPreviousVelocity);
        float n = s.Up[2];
        for (int k = 0; k < 3; ++k)
            n += (s.Velocity[k] - s.PreviousVelocity[k]) * s.Up[k] * 245.16625f / s.TimeStep;
        EXPECT_GT(n, 0.3f) << "frame " << i;
        EXPECT_LT(n, 9.0f) << "frame " << i;
        highest = std::max(highest, n);
    }
    EXPECT_GT(highest, 3.0f);
    // Six seconds at the starting speed, per fiftieth of a second.
    FlightState last = start;
    ManoeuvreFrame(&last, frames - 1, frames);
    float distance = 0;
    for (int k = 0; k < 3; ++k)
        distance += (last.Position[k] - start.Position[k]) * (last.Position[k] - start.Position[k]);
    float speed =
        std::sqrt(start.Velocity[0] * start.Velocity[0] + start.Velocity[1] * start.Velocity[1] +
                  start.Velocity[2] * start.Velocity[2]);
    EXPECT_GT(std::sqrt(distance), 0.8f * 300 * speed);
    EXPECT_LT(std::sqrt(distance), 300 * speed);
    EXPECT_GT(last.Position[2], start.Position[2]);
}

// ---- bad state files ----

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const char* path) {
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

std::string WriteState(const std::string& name, const std::string& text) {
    std::string path = "preview-" + name + ".json";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The preview's command line in this process, with what it says on stderr.
int RunPreview(std::vector<std::string> args, std::string* said) {
    args.insert(args.begin(), "preview.dll");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    std::fflush(stderr);
    int saved = _dup(2);
    int capture = _open("preview-stderr.txt", _O_WRONLY | _O_CREAT | _O_TRUNC, 0600);
    _dup2(capture, 2);
    int code = PreviewMain(int(argv.size()), argv.data());
    std::fflush(stderr);
    _dup2(saved, 2);
    _close(saved);
    _close(capture);
    *said = Read("preview-stderr.txt");
    said->erase(std::remove(said->begin(), said->end(), '\r'), said->end());
    return code;
}

struct BadState {
    std::string Name;
    std::string From; // replaced in a good scenario
    std::string To;
    std::string Message; // what follows "FILE: ", or begins it
};

// The scenario's vehicle list grown to n entries (it holds 4).
std::string ManyVehicles(int n) {
    std::string list = "\"vehicles\": [";
    for (int i = 4; i < n; ++i)
        list += "[1, 2, 3], ";
    return list;
}

// The lines are those of level-cruise.json, with its caption on the second.
const BadState BadStates[] = {
    {"json", "\"wind\"", "wind", "not valid JSON at line 14, column 3: syntax error"},
    {"missing", "\"time_step\": 1.0,", "", "time_step: missing"},
    {"unknown", "\"warn_byte\"", "\"warn_bite\"", "warn_bite: unknown field"},
    {"type", "\"fov_deg\": 70", "\"fov_deg\": \"wide\"", "camera.chase.fov_deg: must be a number"},
    {"range", "\"warn_byte\": 0", "\"warn_byte\": 300", "warn_byte: must lie from 0 to 255"},
    {"infinite", "\"time_step\": 1.0", "\"time_step\": -1e999",
     "not valid JSON at line 13, column 21: number overflow parsing '-1e999'"},
    // More vehicles than the simulated pool holds once wrote past it and crashed the tool.
    {"pool", "\"vehicles\": [", ManyVehicles(20000), "vehicles: must hold at most 9999 vehicles"},
    {"pool-full", "\"vehicles\": [", ManyVehicles(10000),
     "vehicles: must hold at most 9999 vehicles"},
    {"wrap", "\"position\"", "\"player_state\": 18446744073709551615, \"position\"",
     "aircraft.player_state: must lie from -2147483648 to 2147483647"},
    {"nul", "\"vehicles\"", std::string("\0\"vehicles\"", 11),
     "not valid JSON at line 27, column 3: a NUL byte"},
    {"camera", "\"chase\"", "\"view\": [], \"chase\"",
     "camera: needs either chase or view and projection, not both"},
    {"long-name", "\"warn_byte\"", "\"" + std::string(1 << 20, 'w') + "\"",
     std::string(40, 'w') + "...: unknown field"},
};

TEST(PreviewBadStates, GetTheirMessageAndCodeTwoWithNothingWritten) {
    const std::string good = Read(SCENARIO_DIRECTORY "/level-cruise.json");
    ASSERT_FALSE(good.empty());
    for (const BadState& c : BadStates) {
        std::string text = good;
        size_t at = text.find(c.From);
        ASSERT_NE(at, std::string::npos) << c.Name;
        text.replace(at, c.From.size(), c.To);
        std::string path = WriteState(c.Name, text);
        DeleteFileA("bad.png");
        DeleteFileA("bad.jsonl");
        std::string said;
        // A good state before the bad one is not drawn either: all are checked first.
        EXPECT_EQ(RunPreview({SCENARIO_DIRECTORY "/level-cruise.json", "-o", "good.png", path, "-o",
                              "bad.png", "--strokes", "bad.jsonl"},
                             &said),
                  2)
            << c.Name;
        EXPECT_EQ(said.substr(0, path.size() + 2 + c.Message.size()), path + ": " + c.Message)
            << c.Name;
        // A line for each error of the file (a renamed field is also a missing one).
        for (size_t line = 0, end; line < said.size(); line = end + 1) {
            end = std::min(said.find('\n', line), said.size());
            EXPECT_EQ(said.compare(line, path.size() + 2, path + ": "), 0)
                << c.Name << ": " << said;
        }
        EXPECT_EQ(said.back(), '\n') << c.Name;
        EXPECT_FALSE(Exists("good.png")) << c.Name;
        EXPECT_FALSE(Exists("bad.png")) << c.Name;
        EXPECT_FALSE(Exists("bad.jsonl")) << c.Name;
    }
    std::string said;
    EXPECT_EQ(RunPreview({"no-such-state.json", "-o", "bad.png"}, &said), 2);
    EXPECT_EQ(said, "no-such-state.json: cannot read the file\n");
    EXPECT_EQ(RunPreview({SCENARIO_DIRECTORY "/level-cruise.json"}, &said), 2);
    EXPECT_NE(said.find("usage: preview"), std::string::npos) << said;
    EXPECT_EQ(RunPreview({SCENARIO_DIRECTORY "/level-cruise.json", "--sequence", "4", "--frames",
                          "3-1", "-o", "bad"},
                         &said),
              2);
    EXPECT_NE(said.find("usage: preview"), std::string::npos) << said;
    EXPECT_FALSE(Exists("bad.png"));
    EXPECT_FALSE(Exists("bad-003.png"));

    // An output that cannot be written: refused before anything is drawn, and no other output
    // of the run is left behind.
    const char* const unwritable[][2] = {{"-o", "no-such-folder/bad.png"},
                                         {"--strokes", "no-such-folder/bad.jsonl"},
                                         {"--legend", "no-such-folder/bad.mvg"}};
    for (const auto& output : unwritable) {
        DeleteFileA("good.png");
        std::vector<std::string> args = {SCENARIO_DIRECTORY "/level-cruise.json", "-o", "good.png"};
        if (std::strcmp(output[0], "-o") == 0) args = {SCENARIO_DIRECTORY "/level-cruise.json"};
        args.push_back(output[0]);
        args.push_back(output[1]);
        EXPECT_EQ(RunPreview(args, &said), 2) << output[0];
        EXPECT_EQ(said, std::string("preview: ") + output[0] + " " + output[1] +
                            ": cannot write the file (No such file or directory)\n");
        EXPECT_FALSE(Exists("good.png")) << output[0];
    }
}

} // namespace
