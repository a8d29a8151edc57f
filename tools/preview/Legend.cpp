// The legend's callouts. Each anchor is a point in the frame of its symbol as the plug-in
// places it (PlaceOnDisplay and the bases of the display geometry), so that a callout follows
// its symbol whatever the placement does.
#include "tools/preview/Legend.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <queue>
#include <vector>

#include "symbology/Geometry.h"
#include "tools/preview/Preview.h"

namespace {

enum class Placed {
    AlongVelocity,  // the flight path marker's frame
    AtVehiclePoint, // a vehicle-space point (X, Y, Z)
    LadderRung,     // the rung X degrees above the ground track
    AtVehicle,      // the box of pool slot X
    GunPath,        // gun X's path, point Y of 20
};

struct Callout {
    const char* Name;
    Placed Kind;
    float X, Y, Z;
    float AnchorX, AnchorY; // in the symbol's frame, display units
    bool InInset;           // drawn in the inset's frame: it would hide another symbol
};

// Offsets and sizes as the symbol groups draw them (glyph cells are 12 units, scaled 0.625).
const Callout Callouts[] = {
    {"load factor, g", Placed::AtVehiclePoint, -92, 1120, 64, -28, 0, false},
    {"airspeed box, knots", Placed::AtVehiclePoint, -140, 1120, 0, -40, 0, false},
    {"airspeed scale, tens of knots", Placed::AtVehiclePoint, -140, 1120, 0, 4, 38, false},
    {"C: airspeed pointer", Placed::AtVehiclePoint, -140, 1120, 0, 18, 10, false},
    {"ARM (a fixed label)", Placed::AtVehiclePoint, -140, 1120, 0, 18, -64, false},
    {"Mach number", Placed::AtVehiclePoint, -140, 1120, 0, 18, -80, false},
    {"NAV (a fixed label)", Placed::AtVehiclePoint, -140, 1120, 0, -8, -112, false},
    {"flight path marker", Placed::AlongVelocity, 0, 0, 0, -12, 0, false},
    {"LOW: sinking near the ground", Placed::AlongVelocity, 0, 0, 0, -12, -12, false},
    {"pitch ladder, 5-degree rungs", Placed::LadderRung, 15, 0, 0, -40, 0, false},
    {"target box (every vehicle)", Placed::AtVehicle, 1, 0, 0, -12, 0, false},
    {"gun path, left gun", Placed::GunPath, 0, 0, 0, 0, 0, false},
    {"boresight cross (the nose)", Placed::AtVehiclePoint, 0, 1016, 0, 12, 0, false},
    {"WARN: nose far off the path", Placed::AtVehiclePoint, 0, 1120, 0, 30, 4, true},
    {"horizon line", Placed::LadderRung, 0, 0, 0, 180, 0, false},
    {"heading box, degrees", Placed::AtVehiclePoint, 0, 1120, -80, 12, -4, false},
    {"heading index", Placed::AtVehiclePoint, 0, 1120, -80, 0, 32, false},
    {"heading scale, tens of degrees", Placed::AtVehiclePoint, 0, 1120, -80, 48, 14, false},
    {"altitude box, feet", Placed::AtVehiclePoint, 140, 1120, 0, 52, 0, false},
    {"altitude scale: 01,5 = 1500 ft", Placed::AtVehiclePoint, 140, 1120, 0, -4, 38, false},
    {"R, AL: radar altitude, feet", Placed::AtVehiclePoint, 140, 1120, 0, 4, -72, false},
    {"target box", Placed::AtVehicle, 2, 0, 0, 12, 0, false},
    {"gun path, right gun", Placed::GunPath, 1, 0, 0, 0, 0, false},
};

constexpr int FontSize = 20, LabelSpacing = 30, LeaderGap = 10, TextGap = 6;
// DejaVu Sans at 20 pixels: the height above and below the baseline, and a width per character
// above what it takes for these names (0.47 to 0.54 of the size).
constexpr float TextAscent = 19, TextDescent = 5, TextWidthPerChar = 0.6f * FontSize;
// A leader keeps this far from every other callout's anchor dot, and from the other leaders.
constexpr float AnchorRadius = 3, AnchorClearance = 6, LeaderClearance = 8;
// Leaders are routed on a grid of cells this size, this far from the display's strokes but for
// the last stretch to their own anchor.
constexpr float RouteCell = 4, StrokeClearance = 3, OwnReach = 10;
// A line within the clearance of a stroke passes through a cell whose centre lies this much
// farther at most.
constexpr float CellHalfDiagonal = 0.71f * RouteCell;
// The display's target is twice the picture's size.
constexpr float TargetScale = 2;
// The inset: the second frame, with the warning gate open, around the nose; it lies this far
// from every stroke and anchor of the first.
constexpr int InsetWarnByte = 0xC0;
constexpr float InsetWidth = 200, InsetHeight = 96;
constexpr int InsetMargin = 16;
constexpr const char* InsetFrame = "#a0a0a0";
constexpr int ColumnWidth = 380, Border = 20;
// The picture is cut to the symbols' anchors with this much room around them.
constexpr float CutMargin = 90;
constexpr const char* Canvas = "#202020";
constexpr float LadderDegreesToRadians = 0.017453292f;

// The frame of the callout's symbol, as the plug-in places it.
bool SymbolFrame(const DisplayGeometry* g, const FlightState& s, const Callout& c,
                 D3DXMATRIX* frame) {
    D3DXVECTOR3 v(s.Velocity[0], s.Velocity[1], s.Velocity[2]);
    switch (c.Kind) {
    case Placed::AlongVelocity:
        return PlaceAlongDirection(g, v, g->DisplayBasis, frame);
    case Placed::AtVehiclePoint:
        return PlaceAtVehiclePoint(g, c.X, c.Y, c.Z, g->DisplayBasis, frame);
    case Placed::LadderRung: {
        // The rung's direction: X degrees above the ground track.
        float gh = std::sqrt(v.x * v.x + v.y * v.y);
        float a = c.X * LadderDegreesToRadians;
        D3DXVECTOR3 d(std::cos(a) * v.x / gh, std::cos(a) * v.y / gh, std::sin(a));
        return PlaceAlongDirection(g, d, g->AttitudeBasis, frame);
    }
    case Placed::AtVehicle: {
        size_t slot = size_t(c.X);
        if (slot >= s.Vehicles.size() || !s.Vehicles[slot].Occupied) return false;
        const auto& p = s.Vehicles[slot].Position;
        return PlaceAtWorldPoint(g, D3DXVECTOR3(p[0], p[1], p[2]), g->DisplayBasis, frame);
    }
    case Placed::GunPath:
        break;
    }
    return false;
}

// Where a clip-space point lands in the picture; false behind the camera or outside.
bool InPicture(const D3DXVECTOR4& c, const FlightState& s, float* x, float* y) {
    if (!(c.w > 0)) return false;
    *x = (c.x / c.w + 1) * 0.5f * float(s.Width);
    *y = (1 - c.y / c.w) * 0.5f * float(s.Height);
    return *x >= 0 && *x < float(s.Width) && *y >= 0 && *y < float(s.Height);
}

bool Locate(const DisplayGeometry* g, const FlightState& s, IStrokeLog* strokes, const Callout& c,
            float* x, float* y) {
    if (c.Kind == Placed::GunPath) {
        // The gun paths are the frame's last two line drawer calls, left gun first.
        UINT n = strokes->Count();
        const StrokeRecord* r = n >= 2 ? strokes->Get(n - 2 + UINT(c.X)) : nullptr;
        if (!r || UINT(c.Y) >= r->PointCount) return false;
        const D3DXVECTOR3& p = r->Points[UINT(c.Y)];
        return InPicture(RowTimesMatrix(D3DXVECTOR4(p.x, p.y, p.z, 1), r->Matrix), s, x, y);
    }
    D3DXMATRIX frame;
    if (!SymbolFrame(g, s, c, &frame)) return false;
    return InPicture(RowTimesMatrix(D3DXVECTOR4(c.AnchorX, c.AnchorY, 0, 1), frame), s, x, y);
}

// The lines of the frame just drawn, in the picture's pixels (the target is twice its size).
std::vector<LegendStroke> FrameStrokes(IStrokeLog* log) {
    std::vector<LegendStroke> lines;
    for (UINT i = 0; i < log->Count(); ++i) {
        const StrokeRecord* r = log->Get(i);
        for (UINT k = 0; k < r->SegmentCount; ++k) {
            const float* q = r->Segments + 4 * k;
            lines.push_back(
                {q[0] / TargetScale, q[1] / TargetScale, q[2] / TargetScale, q[3] / TargetScale});
        }
    }
    return lines;
}

// The part of a line inside a rectangle (x0, y0, x1, y1); false when none is.
bool Clip(LegendStroke* l, const float* r) {
    float t0 = 0, t1 = 1;
    const float dx = (*l)[2] - (*l)[0], dy = (*l)[3] - (*l)[1];
    const float p[4] = {-dx, dx, -dy, dy};
    const float q[4] = {(*l)[0] - r[0], r[2] - (*l)[0], (*l)[1] - r[1], r[3] - (*l)[1]};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        float t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
    }
    if (t0 > t1) return false;
    *l = {(*l)[0] + t0 * dx, (*l)[1] + t0 * dy, (*l)[0] + t1 * dx, (*l)[1] + t1 * dy};
    return true;
}

// Slots for a column's names, top to bottom: as near their anchors' heights as the spacing
// lets them, within [top, bottom].
std::vector<float> Slots(std::vector<float> heights, float top, float bottom) {
    std::sort(heights.begin(), heights.end());
    float next = top;
    for (float& y : heights) {
        y = std::max(y, next);
        next = y + LabelSpacing;
    }
    float last = bottom;
    for (auto y = heights.rbegin(); y != heights.rend(); ++y) {
        *y = std::min(*y, last);
        last = *y - LabelSpacing;
    }
    return heights;
}

float Cross(float ax, float ay, float bx, float by, float cx, float cy) {
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

bool Crossing(const float* p, const float* q) {
    float d1 = Cross(q[0], q[1], q[2], q[3], p[0], p[1]);
    float d2 = Cross(q[0], q[1], q[2], q[3], p[2], p[3]);
    float d3 = Cross(p[0], p[1], p[2], p[3], q[0], q[1]);
    float d4 = Cross(p[0], p[1], p[2], p[3], q[2], q[3]);
    return ((d1 > 0) != (d2 > 0)) && ((d3 > 0) != (d4 > 0));
}

float DistanceToSegment(const float* s, float x, float y) {
    float dx = s[2] - s[0], dy = s[3] - s[1];
    float t = ((x - s[0]) * dx + (y - s[1]) * dy) / std::max(dx * dx + dy * dy, 1e-6f);
    t = std::max(0.0f, std::min(1.0f, t));
    return std::hypot(x - (s[0] + t * dx), y - (s[1] + t * dy));
}

// The straight line from beside a name to its anchor: where the names' slots are settled.
std::array<float, 4> Straight(const LegendLabel& l) {
    return {l.Leader[0], l.Leader[1], l.Anchor.X, l.Anchor.Y};
}

// Two straight leaders a reader could confuse: they cross, or one passes over the other's
// anchor.
bool Confusable(const LegendLabel& a, const LegendLabel& b) {
    std::array<float, 4> p = Straight(a), q = Straight(b);
    return Crossing(p.data(), q.data()) ||
           DistanceToSegment(p.data(), b.Anchor.X, b.Anchor.Y) < AnchorClearance ||
           DistanceToSegment(q.data(), a.Anchor.X, a.Anchor.Y) < AnchorClearance;
}

void SetSlot(LegendLabel* l, float baseline) {
    l->Baseline = baseline;
    l->Box[1] = baseline - TextAscent;
    l->Box[3] = baseline + TextDescent;
    l->Leader[1] = baseline - FontSize / 3.0f;
}

// Two confusable leaders swap their names' slots. For crossing lines the swap makes the two
// shorter in sum, so the swaps end with no two straight lines of the column crossing.
void Uncross(std::vector<LegendLabel*>* column) {
    // The bound only guards against rounding on nearly parallel lines.
    for (int pass = 0, swapped = 1; swapped && pass < 1000; ++pass) {
        swapped = 0;
        for (size_t i = 0; i < column->size(); ++i)
            for (size_t k = i + 1; k < column->size(); ++k) {
                LegendLabel* a = (*column)[i];
                LegendLabel* b = (*column)[k];
                if (!Confusable(*a, *b)) continue;
                float y = a->Baseline;
                SetSlot(a, b->Baseline);
                SetSlot(b, y);
                swapped = 1;
            }
    }
}

// ---- routing the leaders ------------------------------------------------------------------
// A grid over the space between the two columns. A leader's cost is its length, times
// StrokeCost over a cell near a stroke of the display and TakenCost over a cell of another
// leader or anchor: the cheapest route crosses nothing when it can, and as little as it can
// when it cannot.

enum CellKind : uint8_t { Free = 0, NearStroke = 1, Taken = 2 };
constexpr float StrokeCost = 1e4f, TakenCost = 1e7f;

struct RouteGrid {
    float X0, Y0;
    int Columns, Rows;
    std::vector<uint8_t> Strokes; // NearStroke where a display stroke passes near
    std::vector<uint8_t> Leaders; // Taken where a routed leader or another anchor lies
    int Index(float x, float y) const {
        int c = std::max(0, std::min(Columns - 1, int((x - X0) / RouteCell)));
        int r = std::max(0, std::min(Rows - 1, int((y - Y0) / RouteCell)));
        return r * Columns + c;
    }
    float CentreX(int i) const { return X0 + (float(i % Columns) + 0.5f) * RouteCell; }
    float CentreY(int i) const { return Y0 + (float(i / Columns) + 0.5f) * RouteCell; }
};

// Marks every cell whose centre lies within `reach` of the line.
void Mark(RouteGrid* g, std::vector<uint8_t>* cells, const float* l, float reach, uint8_t kind) {
    float length = std::hypot(l[2] - l[0], l[3] - l[1]);
    int steps = std::max(1, int(length));
    int span = int(std::ceil(reach / RouteCell)) + 1;
    for (int k = 0; k <= steps; ++k) {
        float x = l[0] + (l[2] - l[0]) * float(k) / float(steps);
        float y = l[1] + (l[3] - l[1]) * float(k) / float(steps);
        int centre = g->Index(x, y);
        int c0 = centre % g->Columns, r0 = centre / g->Columns;
        for (int r = std::max(0, r0 - span); r <= std::min(g->Rows - 1, r0 + span); ++r)
            for (int c = std::max(0, c0 - span); c <= std::min(g->Columns - 1, c0 + span); ++c) {
                int i = r * g->Columns + c;
                if (std::hypot(g->CentreX(i) - x, g->CentreY(i) - y) <= reach)
                    (*cells)[size_t(i)] = std::max((*cells)[size_t(i)], kind);
            }
    }
}

// What a cell holds for the leader of `own`: its own symbol's strokes near its anchor do not
// count.
uint8_t KindAt(const RouteGrid& g, int i, const LegendLabel& own) {
    uint8_t leaders = g.Leaders[size_t(i)];
    bool home = std::hypot(g.CentreX(i) - own.Anchor.X, g.CentreY(i) - own.Anchor.Y) <= OwnReach;
    uint8_t strokes = home ? uint8_t(Free) : g.Strokes[size_t(i)];
    return std::max(leaders, strokes);
}

float CostOf(uint8_t kind) {
    return kind == Taken ? TakenCost : kind == NearStroke ? StrokeCost : 1.0f;
}

// The worst cell a straight line from a to b passes.
uint8_t WorstOnLine(const RouteGrid& g, const LegendLabel& own, float ax, float ay, float bx,
                    float by) {
    int steps = std::max(1, int(std::hypot(bx - ax, by - ay)));
    uint8_t worst = Free;
    for (int k = 0; k <= steps; ++k) {
        float t = float(k) / float(steps);
        worst = std::max(worst, KindAt(g, g.Index(ax + (bx - ax) * t, ay + (by - ay) * t), own));
    }
    return worst;
}

// The cheapest route through the grid from beside the name to the anchor, straightened: each
// point is joined to the farthest later one that a straight line reaches over cells no worse
// than the route's own between them.
void Route(const RouteGrid& g, LegendLabel* l) {
    const float sx = l->Leader[0], sy = l->Leader[1];
    const int from = g.Index(sx, sy), to = g.Index(l->Anchor.X, l->Anchor.Y);
    std::vector<float> cost(g.Strokes.size(), 1e30f);
    std::vector<int> before(g.Strokes.size(), -1);
    using Entry = std::pair<float, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    cost[size_t(from)] = 0;
    open.push({0, from});
    while (!open.empty()) {
        auto [c, i] = open.top();
        open.pop();
        if (c > cost[size_t(i)]) continue;
        if (i == to) break;
        int col = i % g.Columns, row = i / g.Columns;
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) {
                int r = row + dr, cc = col + dc;
                if ((!dr && !dc) || r < 0 || cc < 0 || r >= g.Rows || cc >= g.Columns) continue;
                int k = r * g.Columns + cc;
                float step = (dr && dc ? 1.41421356f : 1.0f) * CostOf(KindAt(g, k, *l));
                if (c + step < cost[size_t(k)]) {
                    cost[size_t(k)] = c + step;
                    before[size_t(k)] = i;
                    open.push({c + step, k});
                }
            }
    }
    std::vector<int> cells;
    for (int i = to; i != -1; i = before[size_t(i)])
        cells.push_back(i);
    std::reverse(cells.begin(), cells.end());
    // The route's points: beside the name, the cells' centres, the anchor.
    std::vector<float> xs{sx}, ys{sy};
    for (size_t k = 1; k + 1 < cells.size(); ++k) {
        xs.push_back(g.CentreX(cells[k]));
        ys.push_back(g.CentreY(cells[k]));
    }
    xs.push_back(l->Anchor.X);
    ys.push_back(l->Anchor.Y);
    l->Leader = {sx, sy};
    for (size_t i = 0; i + 1 < xs.size();) {
        size_t j = xs.size() - 1;
        while (j > i + 1 && WorstOnLine(g, *l, xs[i], ys[i], xs[j], ys[j]) != Free)
            --j;
        l->Leader.push_back(xs[j]);
        l->Leader.push_back(ys[j]);
        i = j;
    }
}

// Every leader routed, the nearest anchors first; each then bars the cells it takes to the
// leaders after it.
void RouteLeaders(LegendLayout* layout, float left, float right) {
    RouteGrid g;
    g.X0 = left - RouteCell;
    g.Y0 = 0;
    g.Columns = int((right - left) / RouteCell) + 3;
    g.Rows = int(float(layout->Height) / RouteCell) + 1;
    g.Strokes.assign(size_t(g.Columns * g.Rows), Free);
    for (const LegendStroke& l : layout->Strokes)
        Mark(&g, &g.Strokes, l.data(), StrokeClearance + CellHalfDiagonal, NearStroke);
    // The inset's frame is crossed only by the leaders of what it shows.
    const int* r = layout->Inset;
    const float frame[4][4] = {
        {float(r[0]), float(r[1]), float(r[0] + r[2]), float(r[1])},
        {float(r[0] + r[2]), float(r[1]), float(r[0] + r[2]), float(r[1] + r[3])},
        {float(r[0] + r[2]), float(r[1] + r[3]), float(r[0]), float(r[1] + r[3])},
        {float(r[0]), float(r[1] + r[3]), float(r[0]), float(r[1])}};
    std::vector<LegendLabel*> order;
    for (LegendLabel& l : layout->Labels)
        order.push_back(&l);
    std::stable_sort(order.begin(), order.end(), [](const LegendLabel* a, const LegendLabel* b) {
        return std::fabs(a->Anchor.X - a->Leader[0]) < std::fabs(b->Anchor.X - b->Leader[0]);
    });
    std::vector<uint8_t> taken(g.Strokes.size(), Free);
    for (LegendLabel* l : order) {
        g.Leaders = taken;
        for (const LegendLabel& other : layout->Labels) {
            if (&other == l) continue;
            const float dot[4] = {other.Anchor.X, other.Anchor.Y, other.Anchor.X, other.Anchor.Y};
            Mark(&g, &g.Leaders, dot, AnchorClearance + AnchorRadius, Taken);
        }
        bool inside = l->Anchor.X > float(r[0]) && l->Anchor.X < float(r[0] + r[2]) &&
                      l->Anchor.Y > float(r[1]) && l->Anchor.Y < float(r[1] + r[3]);
        for (const auto& edge : frame)
            Mark(&g, &g.Leaders, edge, StrokeClearance + CellHalfDiagonal,
                 inside ? NearStroke : Taken);
        Route(g, l);
        for (size_t k = 0; k + 3 < l->Leader.size(); k += 2)
            Mark(&g, &taken, &l->Leader[k], LeaderClearance, Taken);
    }
}

// The anchors of the callouts of the main frame or of the inset's, in the picture.
// The mean of their symbols' own origins goes to `centre`.
bool PlaceCallouts(const FlightState& s, IStrokeLog* strokes, bool inset,
                   std::vector<LegendAnchor>* anchors, float* centre) {
    HostMatrix placement = PlacementOf(s);
    DisplayGeometry g;
    BuildDisplayGeometryFrom(s.View, s.Projection, &placement, &g);
    anchors->clear();
    for (const Callout& c : Callouts) {
        if (c.InInset != inset) continue;
        LegendAnchor a{c.Name, 0, 0};
        if (!Locate(&g, s, strokes, c, &a.X, &a.Y)) {
            std::fprintf(stderr, "preview: the legend's %s is not in the picture\n", c.Name);
            return false;
        }
        anchors->push_back(a);
        Callout origin = c;
        origin.AnchorX = origin.AnchorY = 0;
        float x = 0, y = 0;
        Locate(&g, s, strokes, origin, &x, &y);
        centre[0] += x;
        centre[1] += y;
    }
    for (int i = 0; i < 2; ++i)
        centre[i] /= float(std::max<size_t>(1, anchors->size()));
    return true;
}

// How much of the display lies near a rectangle of the picture: lines and anchors.
int Crowding(const std::vector<LegendStroke>& lines, const std::vector<LegendAnchor>& anchors,
             const float* r) {
    const float m = float(InsetMargin);
    const float around[4] = {r[0] - m, r[1] - m, r[2] + m, r[3] + m};
    int n = 0;
    for (LegendStroke l : lines)
        n += Clip(&l, around);
    for (const LegendAnchor& a : anchors)
        n += a.X >= around[0] && a.X <= around[2] && a.Y >= around[1] && a.Y <= around[3];
    return n;
}

} // namespace

bool ComposeLegend(const FlightState& s, Image* picture, LegendLayout* layout) {
    std::vector<LegendAnchor> anchors, insetAnchors;
    float centre[2] = {0, 0};
    if (!PlaceCallouts(s, PreviewStrokes(), false, &anchors, centre)) return false;
    std::vector<LegendStroke> lines = FrameStrokes(PreviewStrokes());

    float x0 = float(s.Width), y0 = float(s.Height), x1 = 0, y1 = 0;
    for (const LegendAnchor& a : anchors) {
        x0 = std::min(x0, a.X);
        y0 = std::min(y0, a.Y);
        x1 = std::max(x1, a.X);
        y1 = std::max(y1, a.Y);
    }
    // The part of the picture that holds the symbols, and where it goes on the canvas.
    const int cutX = std::max(0, int(x0 - CutMargin)), cutY = std::max(0, int(y0 - CutMargin));
    const int cutW = std::min(s.Width, int(x1 + CutMargin)) - cutX;
    const int cutH = std::min(s.Height, int(y1 + CutMargin)) - cutY;
    layout->Width = cutW + 2 * ColumnWidth;
    layout->Height = cutH + 2 * Border;
    layout->PictureX = float(ColumnWidth - cutX);
    layout->PictureY = float(Border - cutY);
    layout->Cut[0] = ColumnWidth;
    layout->Cut[1] = Border;
    layout->Cut[2] = cutW;
    layout->Cut[3] = cutH;

    // The inset: the second frame around its symbols' anchors, where the first shows least.
    FlightState second = s;
    second.WarnByte = InsetWarnByte;
    Image other;
    if (!RenderState(second, &other)) return false;
    centre[0] = centre[1] = 0;
    if (!PlaceCallouts(second, PreviewStrokes(), true, &insetAnchors, centre)) return false;
    const float ix = centre[0], iy = centre[1];
    const float from[4] = {std::round(ix - InsetWidth / 2), std::round(iy - InsetHeight / 2),
                           std::round(ix + InsetWidth / 2), std::round(iy + InsetHeight / 2)};
    float best[4] = {0, 0, 0, 0};
    int least = -1;
    for (int y = cutY + cutH - InsetMargin - int(InsetHeight); y >= cutY + InsetMargin; y -= 8)
        for (int x = cutX + InsetMargin; float(x + InsetMargin) + InsetWidth <= float(cutX + cutW);
             x += 8) {
            const float r[4] = {float(x), float(y), float(x) + InsetWidth, float(y) + InsetHeight};
            int n = Crowding(lines, anchors, r);
            if (least < 0 || n < least) {
                least = n;
                std::copy(r, r + 4, best);
            }
        }
    if (least != 0 || from[0] < 0 || from[1] < 0 || from[2] > float(s.Width) ||
        from[3] > float(s.Height)) {
        std::fprintf(stderr, "preview: the legend finds no free place for its inset\n");
        return false;
    }
    const int dx = int(best[0] - from[0]), dy = int(best[1] - from[1]);
    for (int y = int(from[1]); y < int(from[3]); ++y)
        std::copy_n(&other.Rgba[(size_t(y) * other.Width + size_t(from[0])) * 4],
                    size_t(InsetWidth) * 4,
                    &picture->Rgba[(size_t(y + dy) * picture->Width + size_t(from[0] + dx)) * 4]);
    layout->Inset[0] = int(best[0] + layout->PictureX);
    layout->Inset[1] = int(best[1] + layout->PictureY);
    layout->Inset[2] = int(InsetWidth);
    layout->Inset[3] = int(InsetHeight);

    // The display's lines as the canvas shows them: the first frame's in the cut, the second
    // frame's in the inset.
    layout->Strokes.clear();
    const float cut[4] = {float(cutX), float(cutY), float(cutX + cutW), float(cutY + cutH)};
    for (LegendStroke l : lines)
        if (Clip(&l, cut))
            layout->Strokes.push_back({l[0] + layout->PictureX, l[1] + layout->PictureY,
                                       l[2] + layout->PictureX, l[3] + layout->PictureY});
    for (LegendStroke l : FrameStrokes(PreviewStrokes()))
        if (Clip(&l, from))
            layout->Strokes.push_back(
                {l[0] + float(dx) + layout->PictureX, l[1] + float(dy) + layout->PictureY,
                 l[2] + float(dx) + layout->PictureX, l[3] + float(dy) + layout->PictureY});
    for (LegendAnchor& a : insetAnchors) {
        a.X += float(dx);
        a.Y += float(dy);
        anchors.push_back(a);
    }

    // The leftmost half of the anchors is named on the left: every left leader then stays left
    // of every right one.
    std::stable_sort(anchors.begin(), anchors.end(),
                     [](const LegendAnchor& a, const LegendAnchor& b) { return a.X < b.X; });
    auto& labels = layout->Labels;
    labels.clear();
    const float leftLine = ColumnWidth - LeaderGap, rightLine = ColumnWidth + cutW + LeaderGap;
    for (size_t i = 0; i < anchors.size(); ++i) {
        LegendLabel l{};
        l.Anchor = anchors[i];
        l.Anchor.X += layout->PictureX;
        l.Anchor.Y += layout->PictureY;
        l.Left = i < (anchors.size() + 1) / 2;
        float lineX = l.Left ? leftLine : rightLine;
        l.TextX = lineX + (l.Left ? -TextGap : TextGap);
        float width = TextWidthPerChar * float(std::strlen(l.Anchor.Name));
        l.Box[0] = l.Left ? l.TextX - width : l.TextX;
        l.Box[2] = l.Left ? l.TextX : l.TextX + width;
        l.Leader = {lineX, 0};
        labels.push_back(l);
    }
    for (bool left : {true, false}) {
        std::vector<LegendLabel*> column;
        std::vector<float> heights;
        for (LegendLabel& l : labels)
            if (l.Left == left) {
                column.push_back(&l);
                heights.push_back(l.Anchor.Y);
            }
        std::sort(column.begin(), column.end(), [](const LegendLabel* a, const LegendLabel* b) {
            return a->Anchor.Y < b->Anchor.Y;
        });
        std::vector<float> slots = Slots(heights, Border + FontSize, float(Border + cutH));
        for (size_t i = 0; i < column.size(); ++i)
            SetSlot(column[i], slots[i]);
        Uncross(&column);
    }
    RouteLeaders(layout, leftLine, rightLine);
    return true;
}

bool WriteLegend(const std::string& path, const std::string& picture, const FlightState& s,
                 const LegendLayout& layout) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // The whole picture goes in, and the canvas's own colour covers it outside the cut.
    const int width = layout.Width, height = layout.Height;
    const int* cut = layout.Cut;
    std::fprintf(f, "viewbox 0 0 %d %d\n", width, height);
    std::fprintf(f, "image over %.0f,%.0f %d,%d '%s'\n", layout.PictureX, layout.PictureY, s.Width,
                 s.Height, picture.c_str());
    const int covers[4][4] = {{0, 0, cut[0], height},
                              {cut[0] + cut[2], 0, width, height},
                              {0, 0, width, cut[1]},
                              {0, cut[1] + cut[3], width, height}};
    for (const auto& r : covers)
        std::fprintf(f, "stroke none fill '%s' rectangle %d,%d %d,%d\n", Canvas, r[0], r[1],
                     r[2] - 1, r[3] - 1);
    const int* in = layout.Inset;
    std::fprintf(f, "stroke '%s' stroke-width 2 fill none rectangle %d,%d %d,%d\n", InsetFrame,
                 in[0], in[1], in[0] + in[2], in[1] + in[3]);
    std::fprintf(f, "font DejaVu-Sans\nfont-size %d\nstroke-width 1.5\n", FontSize);
    for (const LegendLabel& l : layout.Labels) {
        std::fprintf(f, "stroke '#ffd040' fill none polyline");
        for (size_t k = 0; k + 1 < l.Leader.size(); k += 2)
            std::fprintf(f, " %.1f,%.1f", l.Leader[k], l.Leader[k + 1]);
        std::fprintf(f, "\nstroke '#ffd040' fill '#ffd040' circle %.1f,%.1f %.1f,%.1f\n",
                     l.Anchor.X, l.Anchor.Y, l.Anchor.X + AnchorRadius, l.Anchor.Y);
        std::fprintf(f, "stroke none fill white text-anchor %s text %.1f,%.1f '%s'\n",
                     l.Left ? "end" : "start", l.TextX, l.Baseline, l.Anchor.Name);
    }
    return std::fclose(f) == 0;
}
