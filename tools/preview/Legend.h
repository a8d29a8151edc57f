// The legend: one frame with every symbol of the display named by a callout.
#pragma once

#include <string>
#include <vector>

#include "testing/d3dx/StrokeLog.h"
#include "tools/preview/FlightState.h"

// A symbol's name and its anchor in the picture (pixels).
struct LegendAnchor {
    const char* Name;
    float X, Y;
};

// The anchors of the frame just drawn from `state`. False, saying which, when a symbol is not in
// the picture.
bool PlaceLegend(const FlightState& state, IStrokeLog* strokes, std::vector<LegendAnchor>* anchors);

// One callout on the canvas: the name's text box (an upper bound of what the font draws), its
// baseline, and the leader line from beside the name to the anchor.
struct LegendLabel {
    LegendAnchor Anchor; // on the canvas
    bool Left;           // the name stands left of the picture, right-aligned
    float TextX, Baseline;
    float Box[4];    // left, top, right, bottom
    float Leader[4]; // x0, y0 beside the name, x1, y1 the anchor
};

// The canvas: the picture cut to its symbols between two columns of names.
struct LegendLayout {
    int Width, Height;
    float PictureX, PictureY; // where the picture's origin lands
    int Cut[4];               // the shown part of the picture on the canvas: x, y, width, height
    std::vector<LegendLabel> Labels;
};

// Places every callout of the frame just drawn from `state`: the leftmost half of the anchors
// named on the left, the rest on the right, each column's names in slots near their anchors'
// heights and given to the anchors so that no two leader lines cross.
bool LayOutLegend(const FlightState& state, IStrokeLog* strokes, LegendLayout* layout);

// Writes, for the frame just drawn from `state` into `picture`, ImageMagick drawing commands
// (MVG) for a canvas that holds the picture between two columns of names, each with a line to
// its symbol. The anchors come from the plug-in's own placement of each symbol, the gun paths'
// from the frame's last two line drawer calls. The commands cover the whole canvas, whose size
// is on the first line ("viewbox 0 0 W H"): `convert -size WxH xc:black -draw "$(cat OUT.mvg)"`.
bool WriteLegend(const std::string& path, const std::string& picture, const FlightState& state,
                 IStrokeLog* strokes);
