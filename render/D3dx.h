// D3DX9 where the player has it, the display's own code where not. d3dx9_43.dll is looked for
// once, on the first call of any of these (never from DllMain, which runs under the loader's
// lock); with it, every call goes to its function of the same name with the same arguments.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <cstdint>

D3DXMATRIX* MatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b);
D3DXMATRIX* MatrixTranslation(D3DXMATRIX* out, FLOAT x, FLOAT y, FLOAT z);
D3DXMATRIX* MatrixScaling(D3DXMATRIX* out, FLOAT sx, FLOAT sy, FLOAT sz);
D3DXMATRIX* MatrixRotationX(D3DXMATRIX* out, FLOAT angle);
D3DXMATRIX* MatrixRotationZ(D3DXMATRIX* out, FLOAT angle);
D3DXVECTOR3* Vec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v);

// D3DXCreateLine; E_NOTIMPL, with *line left null, where the library has none.
HRESULT CreateLineDrawer(IDirect3DDevice9* device, ID3DXLine** line);
// D3DXCreateTextureFromFileInMemory of the image; where the library is missing, the same texture
// made on the device from the image's pixels.
HRESULT CreateTextureFromImage(IDirect3DDevice9* device, const void* image, UINT size,
                               const uint8_t* pixels, UINT width, UINT height,
                               IDirect3DTexture9** texture);

// Whether CreateLineDrawer can make one.
bool LineDrawerAvailable();
