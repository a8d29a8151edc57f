// The legend's callouts. Each anchor is a point in the frame of its symbol as the plug-in
// places it (PlaceOnDisplay and the bases of the display geometry), so that a callout follows
// its symbol whatever the placement does.
#include "tools/preview/Legend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "symbology/Geometry.h"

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
};

// Offsets and sizes as the symbol groups draw them (glyph cells are 12 units, scaled 0.625).
const Callout Callouts[] = {
    {"load factor, g", Placed::AtVehiclePoint, -92, 1120, 64, -28, 0},
    {"airspeed box, knots", Placed::AtVehiclePoint, -140, 1120, 0, -40, 0},
    {"airspeed scale, tens of knots", Placed::AtVehiclePoint, -140, 1120, 0, 4, 38},
    {"C: airspeed pointer", Placed::AtVehiclePoint, -140, 1120, 0, 18, 10},
    {"ARM (a fixed label)", Placed::AtVehiclePoint, -140, 1120, 0, 18, -64},
    {"Mach number", Placed::AtVehiclePoint, -140, 1120, 0, 18, -80},
    {"NAV (a fixed label)", Placed::AtVehiclePoint, -140, 1120, 0, -8, -112},
    {"flight path marker", Placed::AlongVelocity, 0, 0, 0, -12, 0},
    {"LOW: sinking near the ground", Placed::AlongVelocity, 0, 0, 0, -12, -12},
    {"pitch ladder, 5-degree rungs", Placed::LadderRung, 15, 0, 0, -40, 0},
    {"target box (every vehicle)", Placed::AtVehicle, 1, 0, 0, -12, 0},
    {"gun path, left gun", Placed::GunPath, 0, 0, 0, 0, 0},
    {"boresight cross (the nose)", Placed::AtVehiclePoint, 0, 1016, 0, 12, 0},
    {"WARN: nose far off the path", Placed::AtVehiclePoint, 0, 1120, 0, 30, 4},
    {"horizon line", Placed::LadderRung, 0, 0, 0, 180, 0},
    {"heading box, degrees", Placed::AtVehiclePoint, 0, 1120, -80, 12, -4},
    {"heading index", Placed::AtVehiclePoint, 0, 1120, -80, 0, 32},
    {"heading scale, tens of degrees", Placed::AtVehiclePoint, 0, 1120, -80, 48, 14},
    {"altitude box, feet", Placed::AtVehiclePoint, 140, 1120, 0, 52, 0},
    {"altitude scale: 01,5 = 1500 ft", Placed::AtVehiclePoint, 140, 1120, 0, -4, 38},
    {"R, AL: radar altitude, feet", Placed::AtVehiclePoint, 140, 1120, 0, 4, -72},
    {"target box", Placed::AtVehicle, 2, 0, 0, 12, 0},
    {"gun path, right gun", Placed::GunPath, 1, 0, 0, 0, 0},
};

constexpr int FontSize = 20, LabelSpacing = 30, LeaderGap = 10, TextGap = 6;
// DejaVu Sans at 20 pixels: the height above and below the baseline, and a width per character
// above what it takes for these names (0.47 to 0.54 of the size).
constexpr float TextAscent = 19, TextDescent = 5, TextWidthPerChar = 0.6f * FontSize;
// A leader keeps this far from every other callout's anchor dot (radius 3).
constexpr float AnchorClearance = 6;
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

// Two leaders a reader could confuse: they cross, or one passes over the other's anchor.
bool Confusable(const LegendLabel& a, const LegendLabel& b) {
    return Crossing(a.Leader, b.Leader) ||
           DistanceToSegment(a.Leader, b.Anchor.X, b.Anchor.Y) < AnchorClearance ||
           DistanceToSegment(b.Leader, a.Anchor.X, a.Anchor.Y) < AnchorClearance;
}

void SetSlot(LegendLabel* l, float baseline) {
    l->Baseline = baseline;
    l->Box[1] = baseline - TextAscent;
    l->Box[3] = baseline + TextDescent;
    l->Leader[1] = baseline - FontSize / 3.0f;
}

// Two confusable leaders swap their names' slots. For crossing lines the swap makes the two
// shorter in sum, so the swaps end with no two lines of the column crossing.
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

} // namespace

bool PlaceLegend(const FlightState& s, IStrokeLog* strokes, std::vector<LegendAnchor>* anchors) {
    HostMatrix placement{{s.Right[0], s.Right[1], s.Right[2], 0},
                         {s.Forward[0], s.Forward[1], s.Forward[2], 0},
                         {s.Up[0], s.Up[1], s.Up[2], 0},
                         {s.Position[0], s.Position[1], s.Position[2], 1}};
    DisplayGeometry g;
    BuildDisplayGeometryFrom(s.View, s.Projection, &placement, &g);
    anchors->clear();
    for (const Callout& c : Callouts) {
        LegendAnchor a{c.Name, 0, 0};
        if (!Locate(&g, s, strokes, c, &a.X, &a.Y)) {
            std::fprintf(stderr, "preview: the legend's %s is not in the picture\n", c.Name);
            return false;
        }
        anchors->push_back(a);
    }
    return true;
}

bool LayOutLegend(const FlightState& s, IStrokeLog* strokes, LegendLayout* layout) {
    std::vector<LegendAnchor> anchors;
    if (!PlaceLegend(s, strokes, &anchors)) return false;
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

    // The leftmost half of the anchors is named on the left: every left leader then stays left
    // of every right one.
    std::vector<LegendAnchor> byX = anchors;
    std::stable_sort(byX.begin(), byX.end(),
                     [](const LegendAnchor& a, const LegendAnchor& b) { return a.X < b.X; });
    auto& labels = layout->Labels;
    labels.clear();
    for (size_t i = 0; i < byX.size(); ++i) {
        LegendLabel l{};
        l.Anchor = byX[i];
        l.Anchor.X += layout->PictureX;
        l.Anchor.Y += layout->PictureY;
        l.Left = i < (byX.size() + 1) / 2;
        float lineX = l.Left ? ColumnWidth - LeaderGap : ColumnWidth + cutW + LeaderGap;
        l.TextX = lineX + (l.Left ? -TextGap : TextGap);
        float width = TextWidthPerChar * float(std::strlen(l.Anchor.Name));
        l.Box[0] = l.Left ? l.TextX - width : l.TextX;
        l.Box[2] = l.Left ? l.TextX : l.TextX + width;
        l.Leader[0] = lineX;
        l.Leader[2] = l.Anchor.X;
        l.Leader[3] = l.Anchor.Y;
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
    return true;
}

bool WriteLegend(const std::string& path, const std::string& picture, const FlightState& s,
                 IStrokeLog* strokes) {
    LegendLayout layout;
    if (!LayOutLegend(s, strokes, &layout)) return false;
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
    std::fprintf(f, "font DejaVu-Sans\nfont-size %d\nstroke-width 1.5\n", FontSize);
    for (const LegendLabel& l : layout.Labels) {
        std::fprintf(f, "stroke '#ffd040' fill none line %.1f,%.1f %.1f,%.1f\n", l.Leader[0],
                     l.Leader[1], l.Leader[2], l.Leader[3]);
        std::fprintf(f, "stroke '#ffd040' fill '#ffd040' circle %.1f,%.1f %.1f,%.1f\n", l.Anchor.X,
                     l.Anchor.Y, l.Anchor.X + 3, l.Anchor.Y);
        std::fprintf(f, "stroke none fill white text-anchor %s text %.1f,%.1f '%s'\n",
                     l.Left ? "end" : "start", l.TextX, l.Baseline, l.Anchor.Name);
    }
    return std::fclose(f) == 0;
}
