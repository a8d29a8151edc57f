// D3DX9's matrix and vector functions, term for term as that library defines them, so that a
// display without it places every symbol where it would with it. Sums, lengths and quotients are
// formed in double and rounded once, as the x87 code of D3DX9 on 32-bit Windows forms them in
// extended precision: a product or a length then neither loses bits nor overflows or vanishes
// where single precision would.
#include "render/OwnMath.h"

#include <cmath>

namespace {
D3DXMATRIX* Identity(D3DXMATRIX* out) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out->m[r][c] = r == c ? 1.0f : 0.0f;
    return out;
}
} // namespace

D3DXMATRIX* OwnMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = float(double(a->m[i][0]) * b->m[0][j] + double(a->m[i][1]) * b->m[1][j] +
                              double(a->m[i][2]) * b->m[2][j] + double(a->m[i][3]) * b->m[3][j]);
    *out = r;
    return out;
}

D3DXMATRIX* OwnMatrixTranslation(D3DXMATRIX* out, FLOAT x, FLOAT y, FLOAT z) {
    Identity(out);
    out->_41 = x;
    out->_42 = y;
    out->_43 = z;
    return out;
}

D3DXMATRIX* OwnMatrixScaling(D3DXMATRIX* out, FLOAT sx, FLOAT sy, FLOAT sz) {
    Identity(out);
    out->_11 = sx;
    out->_22 = sy;
    out->_33 = sz;
    return out;
}

D3DXMATRIX* OwnMatrixRotationX(D3DXMATRIX* out, FLOAT angle) {
    const float c = float(std::cos(double(angle))), s = float(std::sin(double(angle)));
    Identity(out);
    out->_22 = c;
    out->_23 = s;
    out->_32 = -s;
    out->_33 = c;
    return out;
}

D3DXMATRIX* OwnMatrixRotationZ(D3DXMATRIX* out, FLOAT angle) {
    const float c = float(std::cos(double(angle))), s = float(std::sin(double(angle)));
    Identity(out);
    out->_11 = c;
    out->_12 = s;
    out->_21 = -s;
    out->_22 = c;
    return out;
}

D3DXMATRIX* OwnMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m) {
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = m->m[j][i];
    *out = r;
    return out;
}

// The zero vector stays zero rather than becoming NaN.
D3DXVECTOR3* OwnVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v) {
    const double x = v->x, y = v->y, z = v->z;
    const double length = std::sqrt(x * x + y * y + z * z);
    if (length == 0.0) {
        out->x = out->y = out->z = 0.0f;
    } else {
        const D3DXVECTOR3 r(float(x / length), float(y / length), float(z / length));
        *out = r;
    }
    return out;
}

D3DXVECTOR3* OwnVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
    const double x = v->x, y = v->y, z = v->z;
    const double w = m->_14 * x + m->_24 * y + m->_34 * z + m->_44;
    const D3DXVECTOR3 r(float((m->_11 * x + m->_21 * y + m->_31 * z + m->_41) / w),
                        float((m->_12 * x + m->_22 * y + m->_32 * z + m->_42) / w),
                        float((m->_13 * x + m->_23 * y + m->_33 * z + m->_43) / w));
    *out = r;
    return out;
}
