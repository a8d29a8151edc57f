// How a stroke becomes triangles: its points through a transform, clipped in homogeneous clip
// space, mapped through a viewport and widened into quads of pre-transformed vertices with the
// profile texture laid across them. Shared by the display's own stroke drawer and the test line
// drawer, so that both draw the same pixels.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include "render/Resources.h"

// A piece of a stroke in viewport pixels (x right, y down). Join0 and Join1: that end is an
// inner vertex of the strip, where the previous or next segment continues.
struct StrokeSegment {
    float X0, Y0, X1, Y1;
    bool Join0, Join1;
};

// Two triangles per segment.
constexpr int StrokeVerticesPerSegment = 6;

// Clips and maps the polyline's count - 1 segments; writes those left after clipping to out
// (room for count - 1) and returns how many.
int MapStroke(const D3DXVECTOR3* points, DWORD count, const D3DXMATRIX& transform,
              const D3DVIEWPORT9& viewport, StrokeSegment* out);

// The six vertices of each of segments[first, last) of segments[0, count), written in turn from
// out: `width` pixels across, centred on the segment, u along it from 0 to 1, v across it from 0
// on its left to 1 on its right. Inner joints are mitred where the turn allows; elsewhere both
// ends of a joint reach past it.
void WidenSegments(const StrokeSegment* segments, int count, int first, int last, float width,
                   D3DCOLOR colour, QuadVertex* out);
