// The legend's callouts. Each anchor is a point in the frame of its symbol as the plug-in
// places it (PlaceOnDisplay and the bases of the display geometry), so that a callout follows
// its symbol whatever the placement does.
#include "tools/preview/Legend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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
    bool Left; // which column the name stands in
    Placed Kind;
    float X, Y, Z;
    float AnchorX, AnchorY; // in the symbol's frame, display units
};

// Offsets and sizes as the symbol groups draw them (glyph cells are 12 units, scaled 0.625).
const Callout Callouts[] = {
    {"load factor, g", true, Placed::AtVehiclePoint, -92, 1120, 64, -28, 0},
    {"airspeed box, knots", true, Placed::AtVehiclePoint, -140, 1120, 0, -40, 0},
    {"airspeed scale, tens of knots", true, Placed::AtVehiclePoint, -140, 1120, 0, 4, 38},
    {"C: airspeed pointer", true, Placed::AtVehiclePoint, -140, 1120, 0, 18, 10},
    {"ARM (a fixed label)", true, Placed::AtVehiclePoint, -140, 1120, 0, 18, -64},
    {"Mach number", true, Placed::AtVehiclePoint, -140, 1120, 0, 18, -80},
    {"NAV (a fixed label)", true, Placed::AtVehiclePoint, -140, 1120, 0, -8, -112},
    {"flight path marker", true, Placed::AlongVelocity, 0, 0, 0, -12, 0},
    {"LOW: sinking near the ground", true, Placed::AlongVelocity, 0, 0, 0, -12, -12},
    {"pitch ladder, 5-degree rungs", true, Placed::LadderRung, 5, 0, 0, -40, 0},
    {"target box (every vehicle)", true, Placed::AtVehicle, 1, 0, 0, -12, 0},
    {"gun path, left gun", true, Placed::GunPath, 0, 0, 0, 0, 0},
    {"boresight cross (the nose)", false, Placed::AtVehiclePoint, 0, 1016, 0, 12, 0},
    {"WARN: nose far off the path", false, Placed::AtVehiclePoint, 0, 1120, 0, 30, 4},
    {"horizon line", false, Placed::LadderRung, 0, 0, 0, 180, 0},
    {"heading box, degrees", false, Placed::AtVehiclePoint, 0, 1120, -80, 12, -4},
    {"heading index", false, Placed::AtVehiclePoint, 0, 1120, -80, 0, 32},
    {"heading scale, tens of degrees", false, Placed::AtVehiclePoint, 0, 1120, -80, 48, 14},
    {"altitude box, feet", false, Placed::AtVehiclePoint, 140, 1120, 0, 52, 0},
    {"altitude scale: 01,5 = 1500 ft", false, Placed::AtVehiclePoint, 140, 1120, 0, -4, 38},
    {"R, AL: radar altitude, feet", false, Placed::AtVehiclePoint, 140, 1120, 0, 4, -72},
    {"target box", false, Placed::AtVehicle, 2, 0, 0, 12, 0},
    {"gun path, right gun", false, Placed::GunPath, 1, 0, 0, 0, 0},
};

constexpr int FontSize = 20, LabelSpacing = 30, LeaderGap = 10;
constexpr int ColumnWidth = 340, Border = 20;
// The picture is cut to the symbols' anchors with this much room around them.
constexpr float CutMargin = 90;
constexpr const char* Canvas = "#202020";
constexpr float LadderDegreesToRadians = 0.017453292f;

struct Anchor {
    LegendAnchor At; // moved onto the canvas
    float LabelY;    // where its name stands
};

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

// Names in a column keep their anchors' order from top to bottom, as near their anchors'
// heights as the spacing lets them.
void Spread(std::vector<Anchor>* column, float top, float bottom) {
    std::sort(column->begin(), column->end(),
              [](const Anchor& a, const Anchor& b) { return a.At.Y < b.At.Y; });
    float next = top;
    for (Anchor& a : *column) {
        a.LabelY = std::max(a.At.Y, next);
        next = a.LabelY + LabelSpacing;
    }
    float last = bottom;
    for (auto a = column->rbegin(); a != column->rend(); ++a) {
        a->LabelY = std::min(a->LabelY, last);
        last = a->LabelY - LabelSpacing;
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
        LegendAnchor a{c.Name, c.Left, 0, 0};
        if (!Locate(&g, s, strokes, c, &a.X, &a.Y)) {
            std::fprintf(stderr, "preview: the legend's %s is not in the picture\n", c.Name);
            return false;
        }
        anchors->push_back(a);
    }
    return true;
}

bool WriteLegend(const std::string& path, const std::string& picture, const FlightState& s,
                 IStrokeLog* strokes) {
    std::vector<LegendAnchor> anchors;
    if (!PlaceLegend(s, strokes, &anchors)) return false;
    std::vector<Anchor> left, right;
    float x0 = float(s.Width), y0 = float(s.Height), x1 = 0, y1 = 0;
    for (const LegendAnchor& a : anchors) {
        x0 = std::min(x0, a.X);
        y0 = std::min(y0, a.Y);
        x1 = std::max(x1, a.X);
        y1 = std::max(y1, a.Y);
        (a.Left ? left : right).push_back({a, 0});
    }
    // The part of the picture that holds the symbols, and where it goes on the canvas.
    const int cutX = std::max(0, int(x0 - CutMargin)), cutY = std::max(0, int(y0 - CutMargin));
    const int cutW = std::min(s.Width, int(x1 + CutMargin)) - cutX;
    const int cutH = std::min(s.Height, int(y1 + CutMargin)) - cutY;
    const float dx = float(ColumnWidth - cutX), dy = float(Border - cutY);
    for (auto* column : {&left, &right}) {
        for (Anchor& a : *column) {
            a.At.X += dx;
            a.At.Y += dy;
        }
        Spread(column, Border + FontSize, float(Border + cutH));
    }

    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // The whole picture goes in, and the canvas's own colour covers it outside the cut.
    const int width = cutW + 2 * ColumnWidth, height = cutH + 2 * Border;
    std::fprintf(f, "viewbox 0 0 %d %d\n", width, height);
    std::fprintf(f, "image over %.0f,%.0f %d,%d '%s'\n", dx, dy, s.Width, s.Height,
                 picture.c_str());
    const int covers[4][4] = {{0, 0, ColumnWidth, height},
                              {ColumnWidth + cutW, 0, width, height},
                              {0, 0, width, Border},
                              {0, Border + cutH, width, height}};
    for (const auto& r : covers)
        std::fprintf(f, "stroke none fill '%s' rectangle %d,%d %d,%d\n", Canvas, r[0], r[1],
                     r[2] - 1, r[3] - 1);
    std::fprintf(f, "font DejaVu-Sans\nfont-size %d\nstroke-width 1.5\n", FontSize);
    for (const auto* column : {&left, &right}) {
        for (const Anchor& a : *column) {
            bool onLeft = a.At.Left;
            float labelX = onLeft ? ColumnWidth - LeaderGap : ColumnWidth + cutW + LeaderGap;
            float lineY = a.LabelY - FontSize / 3.0f;
            std::fprintf(f, "stroke '#ffd040' fill none line %.1f,%.1f %.1f,%.1f\n", labelX, lineY,
                         a.At.X, a.At.Y);
            std::fprintf(f, "stroke '#ffd040' fill '#ffd040' circle %.1f,%.1f %.1f,%.1f\n", a.At.X,
                         a.At.Y, a.At.X + 3, a.At.Y);
            std::fprintf(f, "stroke none fill white text-anchor %s text %.1f,%.1f '%s'\n",
                         onLeft ? "end" : "start", labelX + (onLeft ? -6 : 6), a.LabelY, a.At.Name);
        }
    }
    return std::fclose(f) == 0;
}
