// Stroke geometry: clipping, the viewport mapping and the widening into quads.
#include "render/StrokeGeometry.h"

#include <cmath>

namespace {

struct Clip {
    float X, Y, Z, W;
};

Clip ToClip(const D3DXVECTOR3& p, const D3DXMATRIX& m) {
    return {p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41,
            p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42,
            p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43,
            p.x * m._14 + p.y * m._24 + p.z * m._34 + m._44};
}

// The signed distances of p from the clip planes: the near plane z >= 0, the four side planes
// |x| <= w, |y| <= w. No far plane: the display's symbols lie exactly on it. The last plane keeps
// w away from 0 so that the divide stays finite. Out has a bit for each plane p lies outside.
constexpr int ClipPlaneCount = 6;
struct ClipPoint {
    Clip C;
    float Distance[ClipPlaneCount];
    unsigned Out;
};

ClipPoint ToClipPoint(const D3DXVECTOR3& p, const D3DXMATRIX& m) {
    ClipPoint r;
    r.C = ToClip(p, m);
    r.Distance[0] = r.C.Z;
    r.Distance[1] = r.C.W - r.C.X;
    r.Distance[2] = r.C.W + r.C.X;
    r.Distance[3] = r.C.W - r.C.Y;
    r.Distance[4] = r.C.W + r.C.Y;
    r.Distance[5] = r.C.W - 1e-6f;
    r.Out = 0;
    for (int plane = 0; plane < ClipPlaneCount; ++plane)
        r.Out |= unsigned(r.Distance[plane] < 0.0f) << plane;
    return r;
}

// Keeps the part of a..b inside every plane, as na..nb; cutA and cutB tell which ends moved.
bool ClipSegment(const ClipPoint& a, const ClipPoint& b, Clip& na, Clip& nb, bool& cutA,
                 bool& cutB) {
    if (a.Out & b.Out) return false;
    float t0 = 0.0f, t1 = 1.0f;
    if (a.Out | b.Out) {
        for (int plane = 0; plane < ClipPlaneCount; ++plane) {
            const float da = a.Distance[plane], db = b.Distance[plane];
            if (da < 0.0f) {
                const float t = da / (da - db);
                if (t > t0) t0 = t;
            } else if (db < 0.0f) {
                const float t = da / (da - db);
                if (t < t1) t1 = t;
            }
            if (t0 > t1) return false;
        }
    }
    const Clip& p = a.C;
    const Clip d{b.C.X - p.X, b.C.Y - p.Y, b.C.Z - p.Z, b.C.W - p.W};
    na = {p.X + t0 * d.X, p.Y + t0 * d.Y, p.Z + t0 * d.Z, p.W + t0 * d.W};
    nb = {p.X + t1 * d.X, p.Y + t1 * d.Y, p.Z + t1 * d.Z, p.W + t1 * d.W};
    cutA = t0 > 0.0f;
    cutB = t1 < 1.0f;
    return true;
}

// Clip x -1 at the viewport's left edge, +1 at its right edge, y down; pixel i covers [i, i + 1).
void ToPixels(const D3DVIEWPORT9& vp, const Clip& c, float* x, float* y) {
    *x = float(vp.X) + (c.X / c.W + 1.0f) * 0.5f * float(vp.Width);
    *y = float(vp.Y) + (1.0f - c.Y / c.W) * 0.5f * float(vp.Height);
}

struct Direction {
    float X, Y;
};

Direction DirectionOf(const StrokeSegment& s) {
    const float dx = s.X1 - s.X0, dy = s.Y1 - s.Y0;
    const float length = sqrtf(dx * dx + dy * dy);
    return length > 0.0f ? Direction{dx / length, dy / length} : Direction{1.0f, 0.0f};
}

// The offset from a joint to its corner on the left of both segments (a mitre), so that the two
// quads share an edge there and neither gap nor overlap brightens the joint. False when the turn
// is too sharp for a mitre of sensible length.
bool Mitre(Direction a, Direction b, float h, Direction* out) {
    float mx = -a.Y - b.Y, my = a.X + b.X;
    const float length = sqrtf(mx * mx + my * my);
    if (length < 1e-6f) return false;
    mx /= length;
    my /= length;
    const float c = mx * -a.Y + my * a.X; // cosine of half the turn
    if (c < 0.25f) return false;
    *out = {mx * h / c, my * h / c};
    return true;
}

// One end of a quad: the offset to its left corner, and how far it reaches past the end.
struct QuadEnd {
    Direction Offset;
    float Reach;
};

void WriteQuad(const StrokeSegment& s, Direction d, const QuadEnd& start, const QuadEnd& end,
               D3DCOLOR colour, QuadVertex* out) {
    const Direction o0 = start.Offset, o1 = end.Offset;
    const float e0 = start.Reach, e1 = end.Reach;
    // Direct3D 9 puts pixel centres at integer coordinates of pre-transformed vertices.
    const float x0 = s.X0 - d.X * e0 - 0.5f, y0 = s.Y0 - d.Y * e0 - 0.5f;
    const float x1 = s.X1 + d.X * e1 - 0.5f, y1 = s.Y1 + d.Y * e1 - 0.5f;
    const QuadVertex a{x0 + o0.X, y0 + o0.Y, 0.0f, 1.0f, colour, 0.0f, 0.0f};
    const QuadVertex b{x0 - o0.X, y0 - o0.Y, 0.0f, 1.0f, colour, 0.0f, 1.0f};
    const QuadVertex c{x1 + o1.X, y1 + o1.Y, 0.0f, 1.0f, colour, 1.0f, 0.0f};
    const QuadVertex e{x1 - o1.X, y1 - o1.Y, 0.0f, 1.0f, colour, 1.0f, 1.0f};
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out[3] = c;
    out[4] = b;
    out[5] = e;
}

} // namespace

int MapStroke(const D3DXVECTOR3* points, DWORD count, const D3DXMATRIX& transform,
              const D3DVIEWPORT9& viewport, StrokeSegment* out) {
    int n = 0;
    ClipPoint a = ToClipPoint(points[0], transform);
    // The pixels of the last end mapped, and the clip point they came from: a segment that
    // starts where the one before ended starts on the same pixels.
    Clip mapped{0.0f, 0.0f, 0.0f, 0.0f};
    float mappedX = 0.0f, mappedY = 0.0f;
    bool haveMapped = false;
    for (DWORD i = 0; i + 1 < count; ++i) {
        const ClipPoint next = ToClipPoint(points[i + 1], transform);
        Clip p, q;
        bool cutP = false, cutQ = false;
        if (ClipSegment(a, next, p, q, cutP, cutQ)) {
            StrokeSegment& s = out[n++];
            if (haveMapped && p.X == mapped.X && p.Y == mapped.Y && p.W == mapped.W) {
                s.X0 = mappedX;
                s.Y0 = mappedY;
            } else {
                ToPixels(viewport, p, &s.X0, &s.Y0);
            }
            ToPixels(viewport, q, &s.X1, &s.Y1);
            mapped = q;
            mappedX = s.X1;
            mappedY = s.Y1;
            haveMapped = true;
            s.Join0 = i > 0 && !cutP;
            s.Join1 = i + 2 < count && !cutQ;
        }
        a = next;
    }
    return n;
}

void WidenSegments(const StrokeSegment* segments, int count, int first, int last, float width,
                   D3DCOLOR colour, QuadVertex* out) {
    if (first >= last) return;
    const float h = width * 0.5f;
    Direction d = DirectionOf(segments[first]);
    QuadEnd start{{-d.Y * h, d.X * h}, 0.0f};
    if (segments[first].Join0 && !(first > 0 && segments[first - 1].Join1 &&
                                   Mitre(DirectionOf(segments[first - 1]), d, h, &start.Offset)))
        start.Reach = h;
    for (int k = first; k < last; ++k) {
        const StrokeSegment& s = segments[k];
        const bool more = k + 1 < count;
        const Direction next = more ? DirectionOf(segments[k + 1]) : d;
        // The joint with the next segment, mitred once for both of its quads.
        const bool joined = s.Join1 && more && segments[k + 1].Join0;
        Direction corner{0.0f, 0.0f};
        const bool mitred = joined && Mitre(d, next, h, &corner);
        QuadEnd end{{-d.Y * h, d.X * h}, 0.0f};
        if (mitred)
            end.Offset = corner;
        else if (s.Join1)
            end.Reach = h;
        WriteQuad(s, d, start, end, colour, out);
        out += StrokeVerticesPerSegment;
        if (!more) break;
        start = {{-next.Y * h, next.X * h}, 0.0f};
        if (mitred)
            start.Offset = corner;
        else if (segments[k + 1].Join0)
            start.Reach = h;
        d = next;
    }
}
