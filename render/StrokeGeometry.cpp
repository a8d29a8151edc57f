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

// The signed distance of p from plane k: the near plane z >= 0, the four side planes |x| <= w,
// |y| <= w. No far plane: the display's symbols lie exactly on it. The last plane keeps w away
// from 0 so that the divide stays finite.
constexpr int ClipPlaneCount = 6;
float PlaneDistance(const Clip& p, int plane) {
    switch (plane) {
    case 0:
        return p.Z;
    case 1:
        return p.W - p.X;
    case 2:
        return p.W + p.X;
    case 3:
        return p.W - p.Y;
    case 4:
        return p.W + p.Y;
    default:
        return p.W - 1e-6f;
    }
}

// Keeps the part of a..b inside every plane; cutA and cutB tell which ends moved.
bool ClipSegment(Clip& a, Clip& b, bool& cutA, bool& cutB) {
    float t0 = 0.0f, t1 = 1.0f;
    for (int plane = 0; plane < ClipPlaneCount; ++plane) {
        const float da = PlaneDistance(a, plane), db = PlaneDistance(b, plane);
        if (da < 0.0f && db < 0.0f) return false;
        if (da < 0.0f) {
            const float t = da / (da - db);
            if (t > t0) t0 = t;
        } else if (db < 0.0f) {
            const float t = da / (da - db);
            if (t < t1) t1 = t;
        }
        if (t0 > t1) return false;
    }
    const Clip d{b.X - a.X, b.Y - a.Y, b.Z - a.Z, b.W - a.W};
    const Clip na{a.X + t0 * d.X, a.Y + t0 * d.Y, a.Z + t0 * d.Z, a.W + t0 * d.W};
    const Clip nb{a.X + t1 * d.X, a.Y + t1 * d.Y, a.Z + t1 * d.Z, a.W + t1 * d.W};
    cutA = t0 > 0.0f;
    cutB = t1 < 1.0f;
    a = na;
    b = nb;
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

} // namespace

int MapStroke(const D3DXVECTOR3* points, DWORD count, const D3DXMATRIX& transform,
              const D3DVIEWPORT9& viewport, StrokeSegment* out) {
    int n = 0;
    Clip a = ToClip(points[0], transform);
    for (DWORD i = 0; i + 1 < count; ++i) {
        const Clip next = ToClip(points[i + 1], transform);
        Clip p = a, q = next;
        bool cutP = false, cutQ = false;
        if (ClipSegment(p, q, cutP, cutQ)) {
            StrokeSegment& s = out[n++];
            ToPixels(viewport, p, &s.X0, &s.Y0);
            ToPixels(viewport, q, &s.X1, &s.Y1);
            s.Join0 = i > 0 && !cutP;
            s.Join1 = i + 2 < count && !cutQ;
        }
        a = next;
    }
    return n;
}

void WidenSegment(const StrokeSegment* segments, int count, int k, float width, D3DCOLOR colour,
                  QuadVertex* out) {
    const float h = width * 0.5f;
    const StrokeSegment& s = segments[k];
    const Direction d = DirectionOf(s);
    Direction o0{-d.Y * h, d.X * h}, o1 = o0;
    float e0 = 0.0f, e1 = 0.0f;
    if (s.Join0 &&
        !(k > 0 && segments[k - 1].Join1 && Mitre(DirectionOf(segments[k - 1]), d, h, &o0)))
        e0 = h;
    if (s.Join1 &&
        !(k + 1 < count && segments[k + 1].Join0 && Mitre(d, DirectionOf(segments[k + 1]), h, &o1)))
        e1 = h;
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
