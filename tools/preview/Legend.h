// The legend: one frame with every symbol of the display named by a callout.
#pragma once

#include <string>
#include <vector>

#include "testing/d3dx/StrokeLog.h"
#include "tools/preview/FlightState.h"

// A symbol's name, the column it stands in, and its anchor in the picture (pixels).
struct LegendAnchor {
    const char* Name;
    bool Left;
    float X, Y;
};

// The anchors of the frame just drawn from `state`. False, saying which, when a symbol is not in
// the picture.
bool PlaceLegend(const FlightState& state, IStrokeLog* strokes, std::vector<LegendAnchor>* anchors);

// Writes, for the frame just drawn from `state` into `picture`, ImageMagick drawing commands
// (MVG) for a canvas that holds the picture between two columns of names, each with a line to
// its symbol. The anchors come from the plug-in's own placement of each symbol, the gun paths'
// from the frame's last two line drawer calls. The commands cover the whole canvas, whose size
// is on the first line ("viewbox 0 0 W H"): `convert -size WxH xc:black -draw "$(cat OUT.mvg)"`.
bool WriteLegend(const std::string& path, const std::string& picture, const FlightState& state,
                 IStrokeLog* strokes);
