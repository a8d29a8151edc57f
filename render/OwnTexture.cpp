// Box-filtered mip levels, as D3DX9's loader makes them by default, written straight into a
// managed texture.
#include "render/OwnTexture.h"

#include <vector>

namespace {
// One mip level in memory: its size and its texels, 4 bytes each in R, G, B, A order, with rows
// packed and no padding between them.
struct Level {
    UINT Width, Height;
    std::vector<uint8_t> Rgba;
};

Level HalfSize(const Level& a) {
    // Each side halves until it reaches 1 and then stays at 1. fx and fy count the source texels
    // along each side that feed one new texel: a 4x1 level becomes 2x1, with fx 2 and fy 1.
    Level b{a.Width > 1 ? a.Width / 2 : 1, a.Height > 1 ? a.Height / 2 : 1, {}};
    b.Rgba.resize(size_t(b.Width) * b.Height * 4);
    const UINT fx = a.Width > 1 ? 2 : 1, fy = a.Height > 1 ? 2 : 1;
    for (UINT y = 0; y < b.Height; ++y)
        for (UINT x = 0; x < b.Width; ++x)
            for (int c = 0; c < 4; ++c) {
                unsigned sum = 0;
                for (UINT dy = 0; dy < fy; ++dy)
                    for (UINT dx = 0; dx < fx; ++dx)
                        sum += a.Rgba[((y * fy + dy) * a.Width + x * fx + dx) * 4 + c];
                const unsigned n = fx * fy;
                // Adding n / 2 before dividing rounds to the nearest value: four texels summing to
                // 255 give (255 + 2) / 4 = 64.
                b.Rgba[(y * b.Width + x) * 4 + c] = uint8_t((sum + n / 2) / n);
            }
    return b;
}

bool Fill(IDirect3DTexture9* texture, UINT index, const Level& level) {
    D3DLOCKED_RECT locked;
    if (FAILED(texture->LockRect(index, &locked, nullptr, 0))) return false;
    for (UINT y = 0; y < level.Height; ++y) {
        // Locked rows lie Pitch bytes apart, and Pitch can exceed Width * 4, so each row start is
        // found from the pitch.
        auto* row = static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch;
        for (UINT x = 0; x < level.Width; ++x) {
            const uint8_t* p = &level.Rgba[(size_t(y) * level.Width + x) * 4];
            row[x * 4 + 0] = p[2]; // A8R8G8B8 lies in memory as B, G, R, A
            row[x * 4 + 1] = p[1];
            row[x * 4 + 2] = p[0];
            row[x * 4 + 3] = p[3];
        }
    }
    texture->UnlockRect(index);
    return true;
}
} // namespace

HRESULT CreateMipTexture(IDirect3DDevice9* device, const uint8_t* rgba, UINT width, UINT height,
                         IDirect3DTexture9** texture) {
    *texture = nullptr;
    IDirect3DTexture9* made = nullptr;
    // A level count of 0 asks for the whole chain down to 1x1, and GetLevelCount then reports how
    // many levels the device made.
    const HRESULT hr = device->CreateTexture(width, height, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                             &made, nullptr);
    if (FAILED(hr)) return hr;
    if (!made) return D3DERR_INVALIDCALL;
    // The source is copied, so rgba must hold width * height * 4 bytes.
    Level level{width, height, std::vector<uint8_t>(rgba, rgba + size_t(width) * height * 4)};
    const DWORD levels = made->GetLevelCount();
    for (DWORD i = 0; i < levels; ++i) {
        // Each level is halved from the level before it, not from the source pixels.
        if (i > 0) level = HalfSize(level);
        if (!Fill(made, i, level)) {
            // If a level cannot be locked, the whole texture is dropped and *texture is left null.
            made->Release();
            return D3DERR_INVALIDCALL;
        }
    }
    *texture = made;
    return D3D_OK;
}
