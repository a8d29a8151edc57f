// The Direct3D objects the display owns, created lazily on the game's device and released
// before every device reset.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

// One full-screen quad vertex: D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1.
struct QuadVertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
    float u, v;
};
static_assert(sizeof(QuadVertex) == 28, "QuadVertex is 28 bytes");

constexpr DWORD QuadVertexFormat = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr D3DCOLOR OverlayColour = 0xFF80FF40;
constexpr D3DCOLOR TintColour = 0xFFF8E2F2;
constexpr UINT OverlayQuadStart = 0; // vertices 0 to 3
constexpr UINT TintQuadStart = 4;    // vertices 4 to 7

extern IDirect3DTexture9* TargetTexture;
extern IDirect3DSurface9* TargetSurface;
extern IDirect3DTexture9* ProfileTexture;
extern ID3DXLine* LineDrawer;
extern IDirect3DVertexBuffer9* QuadBuffer;
// The own stroke drawer's vertices (render/StrokeDrawer.h), made only where that drawer draws,
// and the stroke width for the back buffer it was made for.
extern IDirect3DVertexBuffer9* StrokeBuffer;
extern float StrokeBufferWidth;
// Whether ProfileTexture is the display's own (render/OwnTexture.h) rather than the library's.
extern bool ProfileTextureOwn;
// The target's width over twice the back buffer's: 1 unless the device cannot make a texture
// that large, and the strokes are drawn at it.
extern float TargetScale;
// The largest texture the device said it can make, asked after it refused a target; 0 until
// then. A target is never made larger.
extern UINT LargestTargetWidth, LargestTargetHeight;

// The 2x4 image laid across every stroke, and its pixels.
constexpr unsigned ProfileWidth = 2, ProfileHeight = 4;
extern const unsigned char ProfileImage[78];
extern const unsigned char ProfilePixels[ProfileWidth * ProfileHeight * 4];

// The line width in target pixels for a back buffer of the given width.
float StrokeWidth(UINT backBufferWidth);

// Creates whichever resources are missing; true when all the frame needs exist afterwards (the
// line drawer only where D3DX9 has one). A target the device refused in every format is not
// asked for again until the device is reset, or, refused for lack of memory, for a while.
bool EnsureResources();
// Replaces the profile texture with the display's own, where it is not that already; true when
// it is. bound: the texture is on stage 0, where the own one takes its place.
bool MakeOwnProfileTexture(IDirect3DDevice9* device, bool bound);
// Makes StrokeBuffer for the game's current back buffer, where it is missing; true when it exists.
bool EnsureStrokeBuffer();
void ReleaseResources();
