// A texture made from pixels in memory as D3DX9's loader makes it from an image file with its
// defaults: the image's size, the full mip chain, A8R8G8B8, managed. Used for the profile texture
// where d3dx9_43.dll is missing, and by the test stand-in's loader.
#pragma once

#include <d3d9.h>

#include <cstdint>

// rgba: width * height texels, top row first, 4 bytes each in R, G, B, A order. Each lower level
// is the rounded mean of the (up to) 2x2 block above it. On failure *texture stays null and the
// device's answer is returned (D3DERR_INVALIDCALL when a level could not be written).
HRESULT CreateMipTexture(IDirect3DDevice9* device, const uint8_t* rgba, UINT width, UINT height,
                         IDirect3DTexture9** texture);
