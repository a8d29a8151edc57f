// The matrix and vector functions: the display's own, exported under D3DX's names.
#include <d3dx9.h>

#include "render/OwnMath.h"

extern "C" {

// Each export here passes its arguments unchanged to the display's own Own function for the same
// operation and returns that function's result. A D3DX caller and the display therefore get the
// same numbers from one implementation.
D3DXMATRIX* WINAPI D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
    return OwnMatrixMultiply(out, a, b);
}

D3DXMATRIX* WINAPI D3DXMatrixTranslation(D3DXMATRIX* out, FLOAT x, FLOAT y, FLOAT z) {
    return OwnMatrixTranslation(out, x, y, z);
}

D3DXMATRIX* WINAPI D3DXMatrixScaling(D3DXMATRIX* out, FLOAT sx, FLOAT sy, FLOAT sz) {
    return OwnMatrixScaling(out, sx, sy, sz);
}

D3DXMATRIX* WINAPI D3DXMatrixRotationX(D3DXMATRIX* out, FLOAT angle) {
    return OwnMatrixRotationX(out, angle);
}

D3DXMATRIX* WINAPI D3DXMatrixRotationZ(D3DXMATRIX* out, FLOAT angle) {
    return OwnMatrixRotationZ(out, angle);
}

D3DXMATRIX* WINAPI D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m) {
    return OwnMatrixTranspose(out, m);
}

// Nothing is checked here. A zero-length vector, a zero w or a null pointer behaves as
// OwnVec3Normalize or OwnVec3TransformCoord makes it behave.
D3DXVECTOR3* WINAPI D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v) {
    return OwnVec3Normalize(out, v);
}

D3DXVECTOR3* WINAPI D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v,
                                           const D3DXMATRIX* m) {
    return OwnVec3TransformCoord(out, v, m);
}

} // extern "C"
