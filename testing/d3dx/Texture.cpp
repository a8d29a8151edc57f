// The texture loader: any image stb_image decodes, made into a texture by the display's own
// code, as D3DX's defaults make it.
#include <d3dx9.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#include <stb_image.h>

#include <cstdint>

#include "render/OwnTexture.h"
#include "testing/d3dx/Internal.h"

extern "C" HRESULT WINAPI D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* device,
                                                            const void* data, UINT size,
                                                            IDirect3DTexture9** texture) {
    if (!device || !data || !size || !texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    HRESULT hr;
    if (TakeCreateFailure(StrokeLogCreateTexture, &hr)) return hr;

    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(static_cast<const stbi_uc*>(data), int(size), &width,
                                            &height, &channels, 4);
    if (!pixels) return D3DXERR_INVALIDDATA;
    hr = CreateMipTexture(device, pixels, UINT(width), UINT(height), texture);
    stbi_image_free(pixels);
    return hr;
}
