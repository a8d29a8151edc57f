// The legend: one frame with every symbol of the display named by a callout.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "testing/d3dx/StrokeLog.h"
#include "testing/realdevice/RealDevice.h"
#include "tools/preview/FlightState.h"

// A symbol's name and its anchor in the picture (pixels).
struct LegendAnchor {
    const char* Name;
    float X, Y;
};

// A line of the display, x0, y0, x1, y1, in the picture's pixels or on the canvas.
using LegendStroke = std::array<float, 4>;

// The anchors of the frame just drawn from `state`, with the display's strokes of that frame.
// False, saying which, when a symbol is not in the picture. The symbols shown in the inset (see
// ComposeLegend) are left out.
bool PlaceLegend(const FlightState& state, IStrokeLog* strokes, std::vector<LegendAnchor>* anchors,
                 std::vector<LegendStroke>* lines);

// One callout on the canvas: the name's text box (an upper bound of what the font draws), its
// baseline, and the leader line from beside the name to the anchor.
struct LegendLabel {
    LegendAnchor Anchor; // on the canvas
    bool Left;           // the name stands left of the picture, right-aligned
    float TextX, Baseline;
    float Box[4];              // left, top, right, bottom
    std::vector<float> Leader; // x, y of each point, from beside the name to the anchor
};

// The canvas: the picture cut to its symbols between two columns of names.
struct LegendLayout {
    int Width, Height;
    float PictureX, PictureY; // where the picture's origin lands
    int Cut[4];               // the shown part of the picture on the canvas: x, y, width, height
    int Inset[4];             // where the inset lies on the canvas: x, y, width, height
    std::vector<LegendLabel> Labels;
    std::vector<LegendStroke> Strokes; // every line of the display seen on the canvas
};

// The legend of the frame just drawn from `state` into `picture`: a symbol that would hide
// another one ("WARN" lies on the boresight cross) is drawn in a second frame, and the part
// of it around that symbol is pasted into `picture` as an inset where the first frame shows no
// symbol. Then every callout is placed: the leftmost half of the anchors named on the left, the
// rest on the right, each column's names in slots near their anchors' heights, and each leader
// routed from its name to its anchor around the display's strokes, the other anchors and the
// other leaders; where no route exists, across as few strokes as it can.
bool ComposeLegend(const FlightState& state, Image* picture, LegendLayout* layout);

// Writes ImageMagick drawing commands (MVG) for the canvas of `layout`, with the picture at
// `picture`. The commands cover the whole canvas, whose size is on the first line
// ("viewbox 0 0 W H"): `convert -size WxH xc:black -draw "$(cat OUT.mvg)"`.
bool WriteLegend(const std::string& path, const std::string& picture, const FlightState& state,
                 const LegendLayout& layout);
