// Stroke geometry: clipping, the viewport mapping and the widening into quads.
#include "render/StrokeGeometry.h"

#include <emmintrin.h>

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

// Widening works on four segments or joints at once, each lane rounded as the scalar formula
// beside it; where a formula would not divide (a segment of no length, a turn too sharp for a
// mitre) its lane divides by 1 and is not used.
struct Direction {
    float X, Y;
};

// The most segments widened from one set of directions and mitres.
constexpr int WidenBlock = 32;
// Lanes are filled four at a time: room for a block, the segments either side and the rest of
// the last four.
constexpr int LaneRoom = WidenBlock + 4;

__m128 Select(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Segment k's unit direction: (dx, dy) / sqrt(dx * dx + dy * dy), or (1, 0) where that length
// is not above 0.
void Directions(const StrokeSegment* s, int n, float* x, float* y) {
    float dx[LaneRoom], dy[LaneRoom];
    for (int k = 0; k < n; ++k) {
        dx[k] = s[k].X1 - s[k].X0;
        dy[k] = s[k].Y1 - s[k].Y0;
    }
    for (int k = n; k % 4; ++k)
        dx[k] = dy[k] = 0.0f;
    const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
    for (int k = 0; k < n; k += 4) {
        const __m128 vx = _mm_loadu_ps(dx + k), vy = _mm_loadu_ps(dy + k);
        const __m128 length = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(vx, vx), _mm_mul_ps(vy, vy)));
        const __m128 some = _mm_cmpgt_ps(length, zero);
        const __m128 divisor = Select(some, length, one);
        _mm_storeu_ps(x + k, Select(some, _mm_div_ps(vx, divisor), one));
        _mm_storeu_ps(y + k, Select(some, _mm_div_ps(vy, divisor), zero));
    }
}

// The mitre of the joint between segments j and j + 1 (directions a and b): the offset from the
// joint to its corner on the left of both, so that the two quads share an edge there and neither
// gap nor overlap brightens the joint. With s = (-a.y - b.y, a.x + b.x) and m = s / |s|, the
// cosine of half the turn is c = m.x * -a.y + m.y * a.x and the offset m * h / c; none where |s|
// is below 1e-6 or c below 0.25 (a turn too sharp for a mitre of sensible length).
void Mitres(const float* x, const float* y, int n, float h, float* mx, float* my, bool* mitred) {
    const __m128 sign = _mm_set1_ps(-0.0f), one = _mm_set1_ps(1.0f), hh = _mm_set1_ps(h);
    for (int j = 0; j < n; j += 4) {
        const __m128 ax = _mm_loadu_ps(x + j), ay = _mm_loadu_ps(y + j);
        const __m128 bx = _mm_loadu_ps(x + j + 1), by = _mm_loadu_ps(y + j + 1);
        const __m128 nay = _mm_xor_ps(ay, sign);
        const __m128 sx = _mm_sub_ps(nay, by), sy = _mm_add_ps(ax, bx);
        const __m128 length = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(sx, sx), _mm_mul_ps(sy, sy)));
        const __m128 room = _mm_cmpnlt_ps(length, _mm_set1_ps(1e-6f));
        const __m128 divisor = Select(room, length, one);
        const __m128 ux = _mm_div_ps(sx, divisor), uy = _mm_div_ps(sy, divisor);
        const __m128 c = _mm_add_ps(_mm_mul_ps(ux, nay), _mm_mul_ps(uy, ax));
        const __m128 wide = _mm_and_ps(room, _mm_cmpnlt_ps(c, _mm_set1_ps(0.25f)));
        const __m128 cosine = Select(wide, c, one);
        _mm_storeu_ps(mx + j, _mm_div_ps(_mm_mul_ps(ux, hh), cosine));
        _mm_storeu_ps(my + j, _mm_div_ps(_mm_mul_ps(uy, hh), cosine));
        const int bits = _mm_movemask_ps(wide);
        for (int i = 0; i < 4; ++i)
            mitred[j + i] = (bits >> i) & 1;
    }
}

// One end of a quad: the offset to its left corner, and how far it reaches past the end.
struct QuadEnd {
    Direction Offset;
    float Reach;
};

// The last 12 bytes of each corner's vertex (colour, u, v) as the upper lanes of a 16-byte store,
// whose 4 bytes more the next vertex's first store overwrites.
struct Tails {
    __m128 A, B, C, E;
};

Tails TailsOf(D3DCOLOR colour) {
    const __m128 c = _mm_castsi128_ps(_mm_set1_epi32(int(colour)));
    return {_mm_move_ss(_mm_setr_ps(0.0f, 0.0f, 0.0f, 0.0f), c),
            _mm_move_ss(_mm_setr_ps(0.0f, 0.0f, 1.0f, 0.0f), c),
            _mm_move_ss(_mm_setr_ps(0.0f, 1.0f, 0.0f, 0.0f), c),
            _mm_move_ss(_mm_setr_ps(0.0f, 1.0f, 1.0f, 0.0f), c)};
}

// The six vertices a b c, c b e of a quad: x y, z 0, rhw 1, then the corner's tail.
void WriteQuad(const StrokeSegment& s, Direction d, const QuadEnd& start, const QuadEnd& end,
               const Tails& tails, QuadVertex* out) {
    // Both ends at once: X0 - d.X * e0 - 0.5 (X0 + d.X * -e0 to the bit), X1 + d.X * e1 - 0.5, and
    // the same in y. Direct3D 9 puts pixel centres at integer coordinates of pre-transformed
    // vertices.
    const __m128 at = _mm_sub_ps(
        _mm_add_ps(_mm_setr_ps(s.X0, s.Y0, s.X1, s.Y1),
                   _mm_mul_ps(_mm_setr_ps(d.X, d.Y, d.X, d.Y),
                              _mm_setr_ps(-start.Reach, -start.Reach, end.Reach, end.Reach))),
        _mm_set1_ps(0.5f));
    const __m128 offset = _mm_setr_ps(start.Offset.X, start.Offset.Y, end.Offset.X, end.Offset.Y);
    const __m128 left = _mm_add_ps(at, offset), right = _mm_sub_ps(at, offset);
    const __m128 zw = _mm_setr_ps(0.0f, 1.0f, 0.0f, 1.0f);
    const __m128 a = _mm_movelh_ps(left, zw), c = _mm_movehl_ps(zw, left);
    const __m128 b = _mm_movelh_ps(right, zw), e = _mm_movehl_ps(zw, right);
    char* bytes = reinterpret_cast<char*>(out);
    constexpr int V = sizeof(QuadVertex), Tail = 16;
    auto put = [bytes](int at, __m128 v) {
        _mm_storeu_ps(reinterpret_cast<float*>(bytes + at), v);
    };
    put(0, a);
    put(Tail, tails.A);
    put(V, b);
    put(V + Tail, tails.B);
    put(2 * V, c);
    put(2 * V + Tail, tails.C);
    put(3 * V, c);
    put(3 * V + Tail, tails.C);
    put(4 * V, b);
    put(4 * V + Tail, tails.B);
    put(5 * V, e);
    // The last tail without the 4 bytes more: colour and u, then v.
    _mm_storel_pi(reinterpret_cast<__m64*>(bytes + 5 * V + Tail), tails.E);
    _mm_store_ss(reinterpret_cast<float*>(bytes + 5 * V + Tail + 8),
                 _mm_shuffle_ps(tails.E, tails.E, _MM_SHUFFLE(2, 2, 2, 2)));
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
    const float h = width * 0.5f;
    const Tails tails = TailsOf(colour);
    if (count == 1 && first == 0 && last == 1) {
        // A lone segment, as most of the display's are: no joint to mitre.
        const StrokeSegment& s = segments[0];
        const float dx = s.X1 - s.X0, dy = s.Y1 - s.Y0;
        const float length = _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(dx * dx + dy * dy)));
        Direction d{1.0f, 0.0f};
        if (length > 0.0f) {
            float q[4];
            _mm_storeu_ps(q, _mm_div_ps(_mm_setr_ps(dx, dy, 0.0f, 0.0f), _mm_set1_ps(length)));
            d = {q[0], q[1]};
        }
        QuadEnd start{{-d.Y * h, d.X * h}, 0.0f}, finish = start;
        if (s.Join0) start.Reach = h;
        if (s.Join1) finish.Reach = h;
        WriteQuad(s, d, start, finish, tails, out);
        return;
    }
    for (int block = first; block < last; block += WidenBlock) {
        const int end = last - block < WidenBlock ? last : block + WidenBlock;
        // The directions of the block's segments and of those either side, from segment lo on,
        // and the mitres of the joints between them.
        const int lo = block > 0 ? block - 1 : 0, hi = end < count ? end + 1 : count;
        float x[LaneRoom + 1], y[LaneRoom + 1], mx[LaneRoom], my[LaneRoom];
        bool mitred[LaneRoom];
        Directions(segments + lo, hi - lo, x, y);
        Mitres(x, y, hi - lo - 1, h, mx, my, mitred);
        for (int k = block; k < end; ++k) {
            const StrokeSegment& s = segments[k];
            const int i = k - lo;
            const Direction d{x[i], y[i]};
            QuadEnd start{{-d.Y * h, d.X * h}, 0.0f}, finish = start;
            if (s.Join0) {
                if (k > 0 && segments[k - 1].Join1 && mitred[i - 1])
                    start.Offset = {mx[i - 1], my[i - 1]};
                else
                    start.Reach = h;
            }
            if (s.Join1) {
                if (k + 1 < count && segments[k + 1].Join0 && mitred[i])
                    finish.Offset = {mx[i], my[i]};
                else
                    finish.Reach = h;
            }
            WriteQuad(s, d, start, finish, tails, out);
            out += StrokeVerticesPerSegment;
        }
    }
}
