// The profile texture as the display makes it without D3DX9, against what Wine's builtin
// d3dx9_43 makes of the same image, on a real device in this same process. The module runs with
// VANTOR_D3DX=builtin (tests/d3dx/CMakeLists.txt) and does not import d3dx9_43 itself.
#include <gtest/gtest.h>

#include <d3dx9.h>

#include <cstdint>
#include <vector>

#include "render/OwnTexture.h"
#include "render/Resources.h"
#include "testing/realdevice/RealDevice.h"
#include "tests/d3dx/WhichD3dx.h"

namespace {

using CreateFromMemory = HRESULT(WINAPI*)(IDirect3DDevice9*, const void*, UINT,
                                          IDirect3DTexture9**);

struct Level {
    D3DSURFACE_DESC Desc;
    std::vector<D3DCOLOR> Texels; // rows top first
};

std::vector<Level> Levels(IDirect3DTexture9* texture) {
    std::vector<Level> levels(texture->GetLevelCount());
    for (UINT i = 0; i < levels.size(); ++i) {
        Level& level = levels[i];
        texture->GetLevelDesc(i, &level.Desc);
        D3DLOCKED_RECT locked;
        if (FAILED(texture->LockRect(i, &locked, nullptr, D3DLOCK_READONLY))) continue;
        for (UINT y = 0; y < level.Desc.Height; ++y)
            for (UINT x = 0; x < level.Desc.Width; ++x)
                level.Texels.push_back(reinterpret_cast<const D3DCOLOR*>(
                    static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch)[x]);
        texture->UnlockRect(i);
    }
    return levels;
}

TEST(ProfileTexture, OwnIsWhatWinesBuiltinLoaderMakesOfTheImage) {
    ASSERT_EQ(D3dxWay(), "builtin") << "run this module with VANTOR_D3DX=builtin";
    HMODULE wine = LoadLibraryA("d3dx9_43.dll");
    ASSERT_TRUE(IsWineBuiltin(wine)) << ModulePath(wine) << " is not Wine's builtin";
    auto theirs = reinterpret_cast<CreateFromMemory>(
        reinterpret_cast<void*>(GetProcAddress(wine, "D3DXCreateTextureFromFileInMemory")));
    ASSERT_NE(theirs, nullptr);

    IDirect3DDevice9* device = CreateRealDevice(64, 48);
    ASSERT_NE(device, nullptr);
    IDirect3DTexture9 *own = nullptr, *wines = nullptr;
    ASSERT_EQ(CreateMipTexture(device, ProfilePixels, ProfileWidth, ProfileHeight, &own), D3D_OK);
    ASSERT_EQ(theirs(device, ProfileImage, sizeof ProfileImage, &wines), D3D_OK);
    const std::vector<Level> ours = Levels(own), theirLevels = Levels(wines);

    // Size, chain, format, pool and usage: D3DX's defaults for a 2x4 RGBA image.
    ASSERT_EQ(ours.size(), 3u);
    ASSERT_EQ(theirLevels.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        const D3DSURFACE_DESC &a = ours[i].Desc, &b = theirLevels[i].Desc;
        EXPECT_EQ(a.Width, b.Width) << "level " << i;
        EXPECT_EQ(a.Height, b.Height) << "level " << i;
        EXPECT_EQ(a.Format, b.Format) << "level " << i;
        EXPECT_EQ(a.Pool, b.Pool) << "level " << i;
        EXPECT_EQ(a.Usage, b.Usage) << "level " << i;
        EXPECT_EQ(a.Type, b.Type) << "level " << i;
    }
    EXPECT_EQ(ours[0].Desc.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(ours[0].Desc.Pool, D3DPOOL_MANAGED);

    // The image itself: black, white, white, black rows.
    const D3DCOLOR black = 0xFF000000, white = 0xFFFFFFFF;
    const std::vector<D3DCOLOR> image = {black, black, white, white, white, white, black, black};
    EXPECT_EQ(ours[0].Texels, image);
    EXPECT_EQ(theirLevels[0].Texels, image);

    // Below it the two differ, and knowingly: D3DX9's default mip filter is a box filter, each
    // texel the mean of the 2x2 block above (0x80 from black and white, rounded up); Wine's
    // loader samples the block's first texel instead.
    const D3DCOLOR grey = 0xFF808080;
    EXPECT_EQ(ours[1].Texels, (std::vector<D3DCOLOR>{grey, grey}));
    EXPECT_EQ(ours[2].Texels, (std::vector<D3DCOLOR>{grey}));
    for (size_t i = 1; i < theirLevels.size(); ++i) {
        const Level &level = theirLevels[i], &above = theirLevels[i - 1];
        for (UINT y = 0; y < level.Desc.Height; ++y)
            for (UINT x = 0; x < level.Desc.Width; ++x)
                EXPECT_EQ(level.Texels[y * level.Desc.Width + x],
                          above.Texels[2 * y * above.Desc.Width + 2 * x])
                    << "Wine's level " << i << " at " << x << ", " << y;
    }

    own->Release();
    wines->Release();
    device->Release();
}

} // namespace
