// The display's own stroke drawer on the recording device: the quads it makes at the edges, its
// joints, its taking over from a line drawer that refuses, drawing without any line drawer,
// batching, and every vertex of the preview's frames against those it made when this was written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "RenderFixture.h"
#include "render/StrokeDrawer.h"
#include "render/StrokeGeometry.h"
#include "tools/preview/Preview.h"

namespace {

// Keeps the vertices of every DrawPrimitiveUP (the stand-in's one call per stroke) and of every
// DrawPrimitive from StrokeBuffer (the own drawer's batches), in call order.
class CapturingDevice : public RecordingDevice {
  public:
    CapturingDevice(UINT w, UINT h) : RecordingDevice(w, h) {}
    HRESULT WINAPI DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data,
                                   UINT stride) override {
        if (type == D3DPT_TRIANGLELIST && stride == sizeof(QuadVertex) && data) {
            auto* v = static_cast<const QuadVertex*>(data);
            StrokeVertices.insert(StrokeVertices.end(), v, v + count * 3);
        }
        return RecordingDevice::DrawPrimitiveUP(type, count, data, stride);
    }
    HRESULT WINAPI DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override {
        const StreamSource s = PeekStreamSource(0);
        if (StrokeBuffer && s.Buffer == StrokeBuffer) {
            EXPECT_EQ(type, D3DPT_TRIANGLELIST);
            EXPECT_EQ(s.Stride, sizeof(QuadVertex));
            EXPECT_EQ(PeekFVF(), QuadVertexFormat);
            EXPECT_FALSE(PeekLocked(StrokeBuffer)) << "drawn while still locked";
            auto* v = static_cast<const QuadVertex*>(PeekBufferBytes(StrokeBuffer)) + start;
            StrokeVertices.insert(StrokeVertices.end(), v, v + count * 3);
            Batches.push_back(count);
        }
        return RecordingDevice::DrawPrimitive(type, start, count);
    }
    std::vector<QuadVertex> StrokeVertices;
    std::vector<UINT> Batches; // primitives of each own draw
};

class OwnStrokes : public ::testing::Test {
  protected:
    CapturingDevice* device = nullptr;
    IStrokeLog* strokes = nullptr;

    void Start(UINT width, UINT height) {
        Stop();
        device = new CapturingDevice(width, height);
        GameDevice() = device;
        GameBackBuffer() = device->BackBuffer();
        strokes = OpenStrokeLog(device);
        ASSERT_NE(strokes, nullptr) << "our d3dx9_43.dll stand-in was not loaded";
        strokes->Reset();
    }
    void TearDown() override { Stop(); }
    void Stop() {
        if (!device) return;
        ReleaseResources();
        if (strokes) {
            strokes->Reset();
            strokes->Release();
            strokes = nullptr;
        }
        EXPECT_EQ(device->LiveDefaultPoolObjects(), 0);
        GameDevice() = nullptr;
        GameBackBuffer() = nullptr;
        device->Release();
        device = nullptr;
    }
    void Frame() {
        device->ClearCalls();
        device->StrokeVertices.clear();
        device->Batches.clear();
        strokes->Mark();
        GameRunDrawInterface();
    }
    // Draws from StrokeBuffer.
    int OwnDraws() const { return int(device->Batches.size()); }
};

// A camera behind the jet looking along +y, as the game sets one, with traffic ahead.
void FlyWithTraffic(IDirect3DDevice9* device, int vehicles) {
    D3DXMATRIX view(1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, -6, 25, 1);
    const float zn = 0.5f, zf = 3000, s = 1.428f;
    D3DXMATRIX projection(s * 0.75f, 0, 0, 0, 0, s, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0,
                          -zn * zf / (zf - zn), 0);
    device->SetTransform(D3DTS_VIEW, &view);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    PatchDrawInterfaceCall();
    GameFlyJet();
    GameSetVelocity(0, 80, 2);
    GameSetPool(vehicles + 1);
    for (int i = 1; i <= vehicles; ++i) {
        GameMatrixRecord(i)->Position = {float((i * 37) % 600 - 300), float(400 + (i * 53) % 1500),
                                         float((i * 11) % 120 - 60), 1};
        GameVehicleSlot(i)->Model = 400;
        GameVehicleSlot(i)->Matrix = GameMatrixRecord(i);
    }
}

::testing::AssertionResult SameVertices(const QuadVertex* got, const QuadVertex* want, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (std::memcmp(&got[i], &want[i], sizeof(QuadVertex)) != 0)
            return ::testing::AssertionFailure()
                   << "vertex " << i << " is (" << got[i].x << ", " << got[i].y << ", u "
                   << got[i].u << ", v " << got[i].v << "), the line drawer's (" << want[i].x
                   << ", " << want[i].y << ", u " << want[i].u << ", v " << want[i].v << ")";
    return ::testing::AssertionSuccess();
}

// ---- the quads at the edges ----------------------------------------------------------------

// Points (x, y, z) go to clip (x, y, z - 0.1, z): a perspective whose eye is at z = 0 and whose
// near plane is at 0.1. The viewport is 1280 x 960, so clip (0, 0) is pixel (640, 480).
const D3DXMATRIX Perspective(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -0.1f, 0);

struct Corner {
    float X, Y, U, V;
};
struct EdgeCase {
    const char* Name;
    UINT BackBufferWidth; // 640: StrokeWidth 2.0; 1920: 6.0
    D3DXVECTOR3 From, To;
    int Quads;
    Corner Corners[4]; // the quad's corners in the order of its two triangles: a b c, c b e
};
const EdgeCase EdgeCases[] = {
    {"across the middle, width 2",
     640,
     {-0.5f, 0, 1},
     {0.5f, 0, 1},
     1,
     {{319.5f, 480.5f, 0, 0},
      {319.5f, 478.5f, 0, 1},
      {959.5f, 480.5f, 1, 0},
      {959.5f, 478.5f, 1, 1}}},
    {"down the middle, width 6",
     1920,
     {0, 0.5f, 1},
     {0, -0.5f, 1},
     1,
     {{636.5f, 239.5f, 0, 0},
      {642.5f, 239.5f, 0, 1},
      {636.5f, 719.5f, 1, 0},
      {642.5f, 719.5f, 1, 1}}},
    // Cut where it leaves: u spans what is left.
    {"leaving the viewport on the right",
     640,
     {0, 0, 1},
     {2, 0, 1},
     1,
     {{639.5f, 480.5f, 0, 0},
      {639.5f, 478.5f, 0, 1},
      {1279.5f, 480.5f, 1, 0},
      {1279.5f, 478.5f, 1, 1}}},
    // Toward a point behind the eye the stroke runs up and off the top edge.
    {"reaching behind the eye, width 6",
     1920,
     {0, 0, 1},
     {0, 1, -1},
     1,
     {{642.5f, 479.5f, 0, 0},
      {636.5f, 479.5f, 0, 1},
      {642.5f, -0.5f, 1, 0},
      {636.5f, -0.5f, 1, 1}}},
    // Toward a point just short of the near plane: cut where it crosses that plane.
    {"cut at the near plane",
     640,
     {0, 0, 1},
     {0, 0.02f, 0.02f},
     1,
     {{640.5f, 479.5f, 0, 0},
      {638.5f, 479.5f, 0, 1},
      {640.5f, 391.33673f, 1, 0},
      {638.5f, 391.33673f, 1, 1}}},
    {"wholly behind the eye", 640, {0, 0, -1}, {0.5f, 0, -1}, 0, {}},
    // A point: a quad of no area, so nothing shows.
    {"of zero length",
     640,
     {0.25f, 0.25f, 1},
     {0.25f, 0.25f, 1},
     1,
     {{799.5f, 360.5f, 0, 0},
      {799.5f, 358.5f, 0, 1},
      {799.5f, 360.5f, 1, 0},
      {799.5f, 358.5f, 1, 1}}},
};

TEST_F(OwnStrokes, QuadCornersAndTextureCoordinatesAtTheEdges) {
    for (const EdgeCase& row : EdgeCases) {
        SCOPED_TRACE(row.Name);
        Start(row.BackBufferWidth, row.BackBufferWidth * 3 / 4);
        const D3DVIEWPORT9 viewport{0, 0, 1280, 960, 0, 1};
        device->SetViewport(&viewport);
        // No line drawer: every stroke is the own drawer's.
        ASSERT_EQ(LineDrawer, nullptr);
        device->ClearCalls();
        const D3DXVECTOR3 points[2] = {row.From, row.To};
        ASSERT_EQ(DrawStroke(points, 2, &Perspective, 0xFFFFFFFF), D3D_OK);
        FlushStrokes();
        // Outside a pass nothing unbinds the buffer.
        device->SetStreamSource(0, nullptr, 0, 0);
        ASSERT_EQ(device->StrokeVertices.size(), size_t(6 * row.Quads));
        EXPECT_EQ(device->CountCalls("DrawPrimitive"), row.Quads);
        if (row.Quads == 0) continue;
        const int order[6] = {0, 1, 2, 2, 1, 3};
        for (int i = 0; i < 6; ++i) {
            const QuadVertex& v = device->StrokeVertices[i];
            const Corner& c = row.Corners[order[i]];
            EXPECT_NEAR(v.x, c.X, 1e-3f) << "vertex " << i;
            EXPECT_NEAR(v.y, c.Y, 1e-3f) << "vertex " << i;
            EXPECT_EQ(v.u, c.U) << "vertex " << i;
            EXPECT_EQ(v.v, c.V) << "vertex " << i;
            EXPECT_EQ(v.z, 0.0f);
            EXPECT_EQ(v.rhw, 1.0f);
            EXPECT_EQ(v.colour, 0xFFFFFFFFu);
        }
    }
}

// ---- the joints -------------------------------------------------------------------------------

// A turn up to 2 acos(0.25), about 151.04 degrees, is mitred: both quads end on the same two
// corners, h / cos(half the turn) from the joint along the bisector (h, half the width). A sharper
// one is not: each quad reaches h past the joint, square to its own segment.
struct JoinCase {
    const char* Name;
    double TurnDeg; // from the first segment's direction to the second's, clockwise on screen
    bool Mitred;
};
const JoinCase JoinCases[] = {
    {"a right angle", 90.0, true},
    {"just inside the mitre limit", 150.9, true},
    {"just beyond the mitre limit", 151.2, false},
    {"a turn back on itself but for a few degrees", 175.0, false},
};

TEST_F(OwnStrokes, JointsAreMitredUpToTheLimitAndSquareBeyondIt) {
    constexpr double Half = 3.0, Length = 200.0; // width 6 at 1920 pixels across
    constexpr double JointX = 640.0, JointY = 480.0;
    const D3DXMATRIX identity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    for (const JoinCase& row : JoinCases) {
        SCOPED_TRACE(row.Name);
        Start(1920, 1440);
        const D3DVIEWPORT9 viewport{0, 0, 1280, 960, 0, 1};
        device->SetViewport(&viewport);
        const double turn = row.TurnDeg * 3.14159265358979 / 180;
        const double d0[2] = {1, 0}, d1[2] = {std::cos(turn), std::sin(turn)};
        // Pixels through the 1280 x 960 viewport back to clip space.
        auto clip = [](double x, double y) {
            return D3DXVECTOR3(float(x / 640 - 1), float(1 - y / 480), 0.5f);
        };
        const D3DXVECTOR3 points[3] = {clip(JointX - d0[0] * Length, JointY - d0[1] * Length),
                                       clip(JointX, JointY),
                                       clip(JointX + d1[0] * Length, JointY + d1[1] * Length)};
        ASSERT_EQ(DrawStroke(points, 3, &identity, 0xFFFFFFFF), D3D_OK);
        FlushStrokes();
        device->SetStreamSource(0, nullptr, 0, 0);
        ASSERT_EQ(device->StrokeVertices.size(), 12u);
        // The corners at the joint: the first quad's end (c, e), the second's start (a, b).
        const QuadVertex* v = device->StrokeVertices.data();
        const QuadVertex ends[4] = {v[2], v[5], v[6], v[7]};
        double want[4][2];
        if (row.Mitred) {
            double mx = -d0[1] - d1[1], my = d0[0] + d1[0];
            const double length = std::hypot(mx, my);
            const double reach = Half / std::cos(turn / 2) / length;
            mx *= reach;
            my *= reach;
            const double left[2] = {JointX + mx, JointY + my},
                         right[2] = {JointX - mx, JointY - my};
            for (int i = 0; i < 4; ++i) {
                want[i][0] = (i % 2 ? right : left)[0];
                want[i][1] = (i % 2 ? right : left)[1];
            }
        } else {
            const double* d[2] = {d0, d1};
            for (int i = 0; i < 4; ++i) {
                const double* di = d[i / 2];
                const double past = i / 2 ? -Half : Half, side = i % 2 ? -Half : Half;
                want[i][0] = JointX + di[0] * past - di[1] * side;
                want[i][1] = JointY + di[1] * past + di[0] * side;
            }
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(ends[i].x, want[i][0] - 0.5, 2e-3) << "corner " << i;
            EXPECT_NEAR(ends[i].y, want[i][1] - 0.5, 2e-3) << "corner " << i;
        }
    }
}

// ---- widening in parts -------------------------------------------------------------------------

// The drawer widens a stroke in parts where a batch fills up, and the widening itself works in
// blocks: a part must give the vertices the whole would, its joints with the segments either side
// included. A zigzag of 40 segments whose turns alternate between mitred and not.
TEST(StrokeGeometry, WideningInPartsGivesTheVerticesOfTheWhole) {
    constexpr int Points = 41;
    D3DXVECTOR3 points[Points];
    for (int i = 0; i < Points; ++i)
        points[i] = {-0.9f + 0.045f * float(i), (i % 2 ? 0.3f : -0.3f) * (i % 4 < 2 ? 1 : 0.05f),
                     0.5f};
    const D3DXMATRIX identity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    const D3DVIEWPORT9 viewport{0, 0, 1280, 960, 0, 1};
    StrokeSegment segments[Points - 1];
    const int n = MapStroke(points, Points, identity, viewport, segments);
    ASSERT_EQ(n, Points - 1);
    std::vector<QuadVertex> whole(size_t(n) * StrokeVerticesPerSegment), parts(whole.size());
    WidenSegments(segments, n, 0, n, 6.0f, 0xFFFFFFFF, whole.data());
    const int splits[] = {1, 2, 5, 31, 32, 33, 39};
    for (int split : splits) {
        SCOPED_TRACE(split);
        WidenSegments(segments, n, 0, split, 6.0f, 0xFFFFFFFF, parts.data());
        WidenSegments(segments, n, split, n, 6.0f, 0xFFFFFFFF,
                      parts.data() + split * StrokeVerticesPerSegment);
        EXPECT_TRUE(SameVertices(parts.data(), whole.data(), whole.size()));
    }
    for (int k = 0; k < n; ++k)
        WidenSegments(segments, n, k, k + 1, 6.0f, 0xFFFFFFFF,
                      parts.data() + k * StrokeVerticesPerSegment);
    EXPECT_TRUE(SameVertices(parts.data(), whole.data(), whole.size())) << "one at a time";
}

// A stroke of one segment takes a shorter way; its quad must be the one that segment gets among
// others, its ends reaching past where they are marked as joined (to segments clipped away) and
// not where they are not.
TEST(StrokeGeometry, ALoneSegmentIsWidenedAsAmongOthers) {
    const bool marks[][2] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& m : marks) {
        SCOPED_TRACE(std::to_string(m[0]) + std::to_string(m[1]));
        // Between two others that do not join it: they leave its ends as it marks them.
        const StrokeSegment among[3] = {{100.0f, 50.0f, 140.0f, 60.0f, false, false},
                                        {150.5f, 70.25f, 310.0f, 90.75f, m[0], m[1]},
                                        {320.0f, 100.0f, 330.0f, 140.0f, false, false}};
        QuadVertex three[18], one[6];
        WidenSegments(among, 3, 0, 3, 6.0f, 0xFF00FF00, three);
        WidenSegments(among + 1, 1, 0, 1, 6.0f, 0xFF00FF00, one);
        EXPECT_TRUE(SameVertices(one, three + 6, 6));
    }
}

// ---- taking over from a line drawer that cannot draw ----------------------------------------

TEST_F(OwnStrokes, TakeOverAtTheFirstRefusedStrokeDrawsItAndEveryLaterOne) {
    Start(1024, 768);
    FlyWithTraffic(device, 3);
    // What the line drawer draws when it works: every stroke, one call each.
    Frame();
    const UINT all = strokes->CallCount();
    ASSERT_GT(all, 100u);
    const std::vector<QuadVertex> reference = device->StrokeVertices;
    size_t beforeFifth = 0;
    for (UINT i = 0; i < 4; ++i)
        beforeFifth += 6 * strokes->Get(i)->SegmentCount;
    EXPECT_EQ(OwnDraws(), 0);
    EXPECT_EQ(StrokeBuffer, nullptr) << "made where the line drawer draws";

    // The fifth stroke is refused: the line drawer drew four, the own drawer that one and the rest.
    ReleaseResources();
    strokes->FailDraw(5, E_NOTIMPL);
    Frame();
    EXPECT_EQ(strokes->CallCount(), 4u) << "the line drawer asked again after refusing";
    ASSERT_NE(StrokeBuffer, nullptr);
    ASSERT_EQ(device->StrokeVertices.size(), reference.size());
    EXPECT_EQ(OwnDraws(), 1);
    EXPECT_TRUE(SameVertices(device->StrokeVertices.data(), reference.data(), reference.size()));
    EXPECT_EQ(device->Batches.at(0), (reference.size() - beforeFifth) / 3);

    // Later frames: the line drawer is not asked at all.
    Frame();
    EXPECT_EQ(strokes->CallCount(), 0u);
    EXPECT_EQ(device->CountCalls("DrawPrimitiveUP"), 0);
    EXPECT_EQ(OwnDraws(), 1);
    ASSERT_EQ(device->StrokeVertices.size(), reference.size());
    EXPECT_TRUE(SameVertices(device->StrokeVertices.data(), reference.data(), reference.size()));

    // A reset ends that line drawer's life; the next one is asked again.
    ReleaseResources();
    Frame();
    EXPECT_EQ(strokes->CallCount(), all);
    EXPECT_EQ(OwnDraws(), 0);
    EXPECT_EQ(StrokeBuffer, nullptr);
}

// Every device state the recording device keeps, as the frame may touch it.
struct FullState {
    std::vector<DWORD> Values;
    IDirect3DBaseTexture9* Texture;
    DWORD Fvf;
    IDirect3DVertexDeclaration9* Declaration;
    StreamSource Stream;
    D3DVIEWPORT9 Viewport;
};
FullState TakeAll(const RecordingDevice* d) {
    FullState s{};
    for (int r = 0; r < 256; ++r)
        s.Values.push_back(d->PeekRenderState(D3DRENDERSTATETYPE(r)));
    for (DWORD unit = 0; unit < 2; ++unit) {
        for (int t = 1; t < 14; ++t)
            s.Values.push_back(d->PeekSamplerState(unit, D3DSAMPLERSTATETYPE(t)));
        for (int t = 1; t < 33; ++t)
            s.Values.push_back(d->PeekTextureStageState(unit, D3DTEXTURESTAGESTATETYPE(t)));
    }
    s.Texture = d->PeekTexture(0);
    s.Fvf = d->PeekFVF();
    s.Declaration = d->PeekVertexDeclaration();
    s.Stream = d->PeekStreamSource(0);
    s.Viewport = d->PeekViewport();
    return s;
}

// Where D3DX is missing there is no line drawer: no Begin or End brackets the strokes, so
// nothing but the pass puts the states back.
TEST_F(OwnStrokes, WithoutALineDrawerEveryStrokeIsOwnAndEveryStateComesBack) {
    Start(1024, 768);
    FlyWithTraffic(device, 3);
    Frame();
    const std::vector<QuadVertex> reference = device->StrokeVertices;
    ASSERT_FALSE(reference.empty());

    // The slot empties as the pass begins, as if there had never been a line drawer.
    static ProbeLine vanishing;
    vanishing.OnBegin = [] { LineDrawer = nullptr; };
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        UseProbeLine(&vanishing);
        vanishing.Draws = vanishing.Ends = 0;
        const FullState before = TakeAll(device);
        Frame();
        EXPECT_EQ(vanishing.Draws, 0);
        EXPECT_EQ(vanishing.Ends, 0);
        EXPECT_EQ(OwnDraws(), 1);
        EXPECT_EQ(device->CountCalls("DrawPrimitive"), 3); // the strokes, tint and overlay
        ASSERT_EQ(device->StrokeVertices.size(), reference.size());
        EXPECT_TRUE(
            SameVertices(device->StrokeVertices.data(), reference.data(), reference.size()));
        const FullState after = TakeAll(device);
        for (size_t i = 0; i < before.Values.size(); ++i)
            EXPECT_EQ(after.Values[i], before.Values[i])
                << (i < 256 ? "render state " : "sampler or stage state at ") << i;
        EXPECT_EQ(after.Texture, before.Texture);
        EXPECT_EQ(after.Fvf, before.Fvf);
        EXPECT_EQ(after.Declaration, before.Declaration);
        EXPECT_EQ(after.Stream.Buffer, before.Stream.Buffer);
        EXPECT_EQ(after.Stream.Stride, before.Stream.Stride);
        EXPECT_EQ(std::memcmp(&after.Viewport, &before.Viewport, sizeof before.Viewport), 0);
    }
}

// The stroke buffer refused when first asked for, its lock failing, or its lock succeeding
// without memory: that frame goes without its strokes, nothing is asked for again within it, no
// lock is left held, and the next frame draws them all.
struct StrokeFault {
    const char* Name;
    void (*Arm)(RecordingDevice* device);
    bool Made; // the stroke buffer exists when the fault hits
};
const StrokeFault StrokeFaults[] = {
    // The quad buffer is the frame's first, the stroke buffer its second.
    {"creation refused",
     [](RecordingDevice* d) { d->FailCall("CreateVertexBuffer", 2, E_OUTOFMEMORY); }, false},
    {"lock failing", [](RecordingDevice* d) { d->FailCall("Lock", 1, D3DERR_INVALIDCALL); }, true},
    {"lock without memory", [](RecordingDevice* d) { d->LockWithoutMemory(1); }, true},
};

TEST_F(OwnStrokes, AFailedStrokeBufferCostsThatFrameOnly) {
    for (const StrokeFault& c : StrokeFaults) {
        SCOPED_TRACE(c.Name);
        Start(1024, 768);
        FlyWithTraffic(device, 3);
        strokes->RefuseDraws(E_NOTIMPL);
        Frame();
        ASSERT_EQ(OwnDraws(), 1);
        const std::vector<QuadVertex> reference = device->StrokeVertices;
        if (!c.Made) ReleaseResources();

        c.Arm(device);
        Frame();
        EXPECT_EQ(OwnDraws(), 0);
        EXPECT_EQ(device->CountCalls("CreateVertexBuffer"), c.Made ? 0 : 2);
        EXPECT_EQ(device->CountCalls("Lock"), 1) << "the one batch's, or the new quads'";
        if (StrokeBuffer) {
            EXPECT_FALSE(RecordingDevice::PeekLocked(StrokeBuffer));
        }

        Frame();
        EXPECT_EQ(OwnDraws(), 1);
        ASSERT_EQ(device->StrokeVertices.size(), reference.size());
        EXPECT_TRUE(
            SameVertices(device->StrokeVertices.data(), reference.data(), reference.size()));
    }
}

// The pool can hold 10000 vehicles, each a box: the buffer is drawn whenever it is full.
TEST_F(OwnStrokes, AFrameLargerThanTheBufferIsDrawnInFullBatches) {
    Start(1024, 768);
    FlyWithTraffic(device, GameMaxSlots - 1);
    strokes->SetRasterize(FALSE);
    Frame();
    UINT segments = 0;
    for (UINT i = 0; i < strokes->Count(); ++i)
        segments += strokes->Get(i)->SegmentCount;
    const UINT perBatch = StrokeBufferVertices / 3;
    ASSERT_GT(2 * segments, 2 * perBatch) << "the frame fits one batch";

    strokes->FailDraw(1, E_NOTIMPL);
    Frame();
    UINT drawn = 0;
    for (size_t i = 0; i < device->Batches.size(); ++i) {
        drawn += device->Batches[i];
        if (i + 1 < device->Batches.size()) {
            EXPECT_EQ(device->Batches[i], perBatch) << i;
        }
    }
    EXPECT_EQ(drawn, 2 * segments);
    EXPECT_EQ(OwnDraws(), int((2 * segments + perBatch - 1) / perBatch));
    EXPECT_EQ(device->CountCalls("Lock"), OwnDraws());
    printf("%u segments in %d draws\n", segments, OwnDraws());
}

// ---- every vertex of the preview's frames ----------------------------------------------------

// The own drawer's vertices of a whole frame, as a count and a 64-bit FNV-1a hash of their
// bytes. The table below was written from the drawer as it was when its widening was made
// cheaper: any change of a vertex byte fails here; a wanted change of the pictures writes the
// table again from the figures this test prints when it fails.
uint64_t HashOf(const std::vector<QuadVertex>& vertices) {
    uint64_t h = 0xcbf29ce484222325ull;
    const auto* p = reinterpret_cast<const unsigned char*>(vertices.data());
    for (size_t i = 0; i < vertices.size() * sizeof(QuadVertex); ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

struct FrameVertices {
    const char* File;  // under scenarios/
    int Manoeuvre;     // frame of the 48 of the roll into a pull-up from the file, or -1
    int Width, Height; // 0: the file's own
    size_t Count;
    uint64_t Hash;
};
const FrameVertices PreviewFrames[] = {
#include "own-vertices.inc"
};

TEST_F(OwnStrokes, EveryVertexOfThePreviewFramesAsWhenWritten) {
    for (const FrameVertices& row : PreviewFrames) {
        FlightState s;
        std::string error;
        ASSERT_TRUE(LoadFlightState(std::string(SCENARIO_DIRECTORY "/") + row.File, &s, &error))
            << error;
        if (row.Width) {
            s.Width = row.Width;
            s.Height = row.Height;
            if (s.Chase) PlaceChaseCamera(&s);
        }
        if (row.Manoeuvre >= 0) ManoeuvreFrame(&s, row.Manoeuvre, 48);
        const std::string name = std::string(row.File) + " frame " + std::to_string(row.Manoeuvre) +
                                 " at " + std::to_string(s.Width) + "x" + std::to_string(s.Height);
        SCOPED_TRACE(name);
        GameReset();
        Start(UINT(s.Width), UINT(s.Height));
        PatchDrawInterfaceCall();
        device->SetTransform(D3DTS_VIEW, &s.View);
        device->SetTransform(D3DTS_PROJECTION, &s.Projection);
        // As Wine's line drawer: the first stroke refused, every stroke the own drawer's.
        strokes->FailDraw(1, E_NOTIMPL);
        // As the preview draws it: a frame outside the jet, the previous velocity's, the state's.
        FlightState away = s;
        away.Model = 400;
        PutState(away, s.Velocity);
        GameRunDrawInterface();
        if (s.HasPreviousVelocity) {
            PutState(s, s.PreviousVelocity);
            GameRunDrawInterface();
        }
        PutState(s, s.Velocity);
        Frame();
        EXPECT_EQ(strokes->CallCount(), 0u) << "the line drawer drew";
        const uint64_t hash = HashOf(device->StrokeVertices);
        EXPECT_TRUE(device->StrokeVertices.size() == row.Count && hash == row.Hash)
            << "now {\"" << row.File << "\", " << row.Manoeuvre << ", " << row.Width << ", "
            << row.Height << ", " << device->StrokeVertices.size() << ", 0x" << std::hex << hash
            << "ull},";
    }
}

} // namespace
