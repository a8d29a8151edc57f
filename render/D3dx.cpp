// The plug-in does not import d3dx9_43.dll, so that it loads where the DirectX runtime is not
// installed; the library is bound here instead, once, on first need.
#include "render/D3dx.h"

#include <windows.h>

#include "render/OwnMath.h"
#include "render/OwnTexture.h"

namespace {

enum Function {
    CreateLine,
    CreateTextureFromFileInMemory,
    Multiply,
    Translation,
    Scaling,
    RotationX,
    RotationZ,
    Normalize,
    FunctionCount
};

const char* const FunctionNames[FunctionCount] = {
    "D3DXCreateLine",      "D3DXCreateTextureFromFileInMemory",
    "D3DXMatrixMultiply",  "D3DXMatrixTranslation",
    "D3DXMatrixScaling",   "D3DXMatrixRotationX",
    "D3DXMatrixRotationZ", "D3DXVec3Normalize",
};

bool Bound = false;
FARPROC Found[FunctionCount] = {};

// The library stays loaded for the process's life: objects it made may outlive any frame.
void Bind() {
    Bound = true;
    HMODULE library = LoadLibraryA("d3dx9_43.dll");
    if (!library) return;
    for (int i = 0; i < FunctionCount; ++i)
        Found[i] = GetProcAddress(library, FunctionNames[i]);
}

// The library's function, or null where it has none.
// (The type is named through decltype alone: taking the address would import the function.)
template <class F> F Get(Function which) {
    if (!Bound) Bind();
    return reinterpret_cast<F>(reinterpret_cast<void*>(Found[which]));
}

} // namespace

D3DXMATRIX* MatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
    if (auto f = Get<decltype(&D3DXMatrixMultiply)>(Multiply)) return f(out, a, b);
    return OwnMatrixMultiply(out, a, b);
}

D3DXMATRIX* MatrixTranslation(D3DXMATRIX* out, FLOAT x, FLOAT y, FLOAT z) {
    if (auto f = Get<decltype(&D3DXMatrixTranslation)>(Translation)) return f(out, x, y, z);
    return OwnMatrixTranslation(out, x, y, z);
}

D3DXMATRIX* MatrixScaling(D3DXMATRIX* out, FLOAT sx, FLOAT sy, FLOAT sz) {
    if (auto f = Get<decltype(&D3DXMatrixScaling)>(Scaling)) return f(out, sx, sy, sz);
    return OwnMatrixScaling(out, sx, sy, sz);
}

D3DXMATRIX* MatrixRotationX(D3DXMATRIX* out, FLOAT angle) {
    if (auto f = Get<decltype(&D3DXMatrixRotationX)>(RotationX)) return f(out, angle);
    return OwnMatrixRotationX(out, angle);
}

D3DXMATRIX* MatrixRotationZ(D3DXMATRIX* out, FLOAT angle) {
    if (auto f = Get<decltype(&D3DXMatrixRotationZ)>(RotationZ)) return f(out, angle);
    return OwnMatrixRotationZ(out, angle);
}

D3DXVECTOR3* Vec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v) {
    if (auto f = Get<decltype(&D3DXVec3Normalize)>(Normalize)) return f(out, v);
    return OwnVec3Normalize(out, v);
}

HRESULT CreateLineDrawer(IDirect3DDevice9* device, ID3DXLine** line) {
    if (auto f = Get<decltype(&D3DXCreateLine)>(CreateLine)) return f(device, line);
    *line = nullptr;
    return E_NOTIMPL;
}

bool LineDrawerAvailable() {
    return Get<decltype(&D3DXCreateLine)>(CreateLine) != nullptr;
}

HRESULT CreateTextureFromImage(IDirect3DDevice9* device, const void* image, UINT size,
                               const uint8_t* pixels, UINT width, UINT height,
                               IDirect3DTexture9** texture) {
    if (auto f = Get<decltype(&D3DXCreateTextureFromFileInMemory)>(CreateTextureFromFileInMemory))
        return f(device, image, size, texture);
    return CreateMipTexture(device, pixels, width, height, texture);
}
