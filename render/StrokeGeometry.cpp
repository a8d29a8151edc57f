// Stroke geometry: clipping, the viewport mapping and the widening into quads.
#include "render/StrokeGeometry.h"

#include <xmmintrin.h>

#include <cmath>

namespace {

// Mapping works on four floats at once. Each lane is rounded exactly as the same sum, product or
// quotient of single floats would be (no fused or reordered operations), so the pixels are those
// of the scalar formulas written beside each step.

// A point in clip space, x y z w, with a bit for each plane it lies outside.
struct ClipPoint {
    __m128 C;
    unsigned Out;
};

// The signed distance of p from plane k: the near plane z >= 0, the four side planes |x| <= w,
// |y| <= w. No far plane: the display's symbols lie exactly on it. The last plane keeps w away
// from 0 so that the divide stays finite.
constexpr int ClipPlaneCount = 6;
float PlaneDistance(const float* p, int plane) {
    const float x = p[0], y = p[1], z = p[2], w = p[3];
    switch (plane) {
    case 0:
        return z;
    case 1:
        return w - x;
    case 2:
        return w + x;
    case 3:
        return w - y;
    case 4:
        return w + y;
    default:
        return w - 1e-6f;
    }
}

ClipPoint ToClipPoint(const D3DXVECTOR3& p, const D3DXMATRIX& m) {
    // Column j: p.x * m._1j + p.y * m._2j + p.z * m._3j + m._4j.
    const __m128 c =
        _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(p.x), _mm_loadu_ps(&m._11)),
                                         _mm_mul_ps(_mm_set1_ps(p.y), _mm_loadu_ps(&m._21))),
                              _mm_mul_ps(_mm_set1_ps(p.z), _mm_loadu_ps(&m._31))),
                   _mm_loadu_ps(&m._41));
    // w - x, w + x, w - y, w + y (w - x is w + -x to the bit), then z and w - 1e-6.
    const __m128 w = _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 xxyy = _mm_shuffle_ps(c, c, _MM_SHUFFLE(1, 1, 0, 0));
    const __m128 sides = _mm_add_ps(w, _mm_mul_ps(xxyy, _mm_setr_ps(-1.0f, 1.0f, -1.0f, 1.0f)));
    const __m128 zw = _mm_sub_ps(c, _mm_setr_ps(0.0f, 0.0f, 0.0f, 1e-6f));
    const __m128 zero = _mm_setzero_ps();
    const unsigned out = unsigned(_mm_movemask_ps(_mm_cmplt_ps(sides, zero))) |
                         (unsigned(_mm_movemask_ps(_mm_cmplt_ps(zw, zero))) & 0xCu) << 2;
    return {c, out};
}

// Keeps the part of a..b inside every plane, as na..nb; cutA and cutB tell which ends moved.
bool ClipSegment(const ClipPoint& a, const ClipPoint& b, __m128& na, __m128& nb, bool& cutA,
                 bool& cutB) {
    if (a.Out & b.Out) return false;
    float t0 = 0.0f, t1 = 1.0f;
    if (a.Out | b.Out) {
        float pa[4], pb[4];
        _mm_storeu_ps(pa, a.C);
        _mm_storeu_ps(pb, b.C);
        for (int plane = 0; plane < ClipPlaneCount; ++plane) {
            const float da = PlaneDistance(pa, plane), db = PlaneDistance(pb, plane);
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
    // a + t (b - a), lane by lane.
    const __m128 d = _mm_sub_ps(b.C, a.C);
    na = _mm_add_ps(a.C, _mm_mul_ps(_mm_set1_ps(t0), d));
    nb = _mm_add_ps(a.C, _mm_mul_ps(_mm_set1_ps(t1), d));
    cutA = t0 > 0.0f;
    cutB = t1 < 1.0f;
    return true;
}

// Both ends into the viewport's pixels, x0 y0 x1 y1: x = X + (x / w + 1) * 0.5 * Width and
// y = Y + (1 - y / w) * 0.5 * Height, where 1 - y / w is (-y / w) + 1 to the bit. Clip x -1 at the
// viewport's left edge, +1 at its right edge, y down; pixel i covers [i, i + 1).
void ToPixels(__m128 corner, __m128 size, __m128 p, __m128 q, StrokeSegment* s) {
    const __m128 xy = _mm_shuffle_ps(p, q, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128 ww = _mm_shuffle_ps(p, q, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 t = _mm_div_ps(_mm_mul_ps(xy, _mm_setr_ps(1.0f, -1.0f, 1.0f, -1.0f)), ww);
    const __m128 pixels = _mm_add_ps(
        corner, _mm_mul_ps(_mm_mul_ps(_mm_add_ps(t, _mm_set1_ps(1.0f)), _mm_set1_ps(0.5f)), size));
    float out[4];
    _mm_storeu_ps(out, pixels);
    s->X0 = out[0];
    s->Y0 = out[1];
    s->X1 = out[2];
    s->Y1 = out[3];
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
    const __m128 corner =
        _mm_setr_ps(float(viewport.X), float(viewport.Y), float(viewport.X), float(viewport.Y));
    const __m128 size = _mm_setr_ps(float(viewport.Width), float(viewport.Height),
                                    float(viewport.Width), float(viewport.Height));
    int n = 0;
    ClipPoint a = ToClipPoint(points[0], transform);
    for (DWORD i = 0; i + 1 < count; ++i) {
        const ClipPoint next = ToClipPoint(points[i + 1], transform);
        __m128 p, q;
        bool cutP = false, cutQ = false;
        if (ClipSegment(a, next, p, q, cutP, cutQ)) {
            StrokeSegment& s = out[n++];
            ToPixels(corner, size, p, q, &s);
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
