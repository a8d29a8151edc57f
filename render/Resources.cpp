// The display's own Direct3D objects: made on first need, each into an empty slot, and given
// back before every device reset.
#include "render/Resources.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "host/HostInterface.h"
#include "render/D3dx.h"
#include "render/OwnTexture.h"
#include "render/StrokeDrawer.h"

IDirect3DTexture9* TargetTexture = nullptr;
IDirect3DSurface9* TargetSurface = nullptr;
IDirect3DTexture9* ProfileTexture = nullptr;
ID3DXLine* LineDrawer = nullptr;
IDirect3DVertexBuffer9* QuadBuffer = nullptr;
IDirect3DVertexBuffer9* StrokeBuffer = nullptr;
float StrokeBufferWidth = 0.0f;
bool ProfileTextureOwn = false;
float TargetScale = 1.0f;
UINT LargestTargetWidth = 0, LargestTargetHeight = 0;

// 2x4 RGBA: black, white, white, black from the top. Laid across a stroke it gives the stroke a
// bright core and dark edges.
const unsigned char ProfileImage[78] = {
    // signature
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a,
    // IHDR
    0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04,
    0x08, 0x06, 0x00, 0x00, 0x00, 0xa4, 0xef, 0xee, 0x39,
    // IDAT
    0x00, 0x00, 0x00, 0x15, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x60, 0x60, 0xf8, 0x0f,
    0xc6, 0xff, 0xa1, 0x00, 0xc1, 0x80, 0x49, 0x01, 0x00, 0x60, 0xd1, 0x13, 0xed, 0x81, 0xcd, 0x7b,
    0x3d,
    // IEND
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// The same image's texels, R, G, B, A each, top row first.
const unsigned char ProfilePixels[ProfileWidth * ProfileHeight * 4] = {
    0,   0,   0,   255, 0,   0,   0,   255, // black
    255, 255, 255, 255, 255, 255, 255, 255, // white
    255, 255, 255, 255, 255, 255, 255, 255, // white
    0,   0,   0,   255, 0,   0,   0,   255, // black
};

float StrokeWidth(UINT backBufferWidth) {
    if (backBufferWidth <= 640) return 2.0f;
    return static_cast<float>(static_cast<double>(backBufferWidth) / 320.0);
}

namespace {

constexpr UINT QuadVertexCount = 8;
constexpr UINT QuadBufferBytes = QuadVertexCount * sizeof(QuadVertex);
static_assert(QuadBufferBytes == 224, "two quads of four vertices");

// The overlay quad, then the tint quad, both over the whole back buffer. The half-pixel shift
// puts every screen pixel centre on the shared corner of a 2x2 block of target texels.
void FillQuads(QuadVertex* v, UINT width, UINT height) {
    const float right = static_cast<float>(width) - 0.5f;
    const float bottom = static_cast<float>(height) - 0.5f;
    const D3DCOLOR colours[2] = {OverlayColour, TintColour};
    for (int quad = 0; quad < 2; ++quad) {
        QuadVertex* q = v + 4 * quad;
        q[0] = {-0.5f, -0.5f, 0.0f, 1.0f, colours[quad], 0.0f, 0.0f};
        q[1] = {right, -0.5f, 0.0f, 1.0f, colours[quad], 1.0f, 0.0f};
        q[2] = {-0.5f, bottom, 0.0f, 1.0f, colours[quad], 0.0f, 1.0f};
        q[3] = {right, bottom, 0.0f, 1.0f, colours[quad], 1.0f, 1.0f};
    }
}

void CreateStrokeBuffer(IDirect3DDevice9* device, UINT width) {
    device->CreateVertexBuffer(StrokeBufferVertices * sizeof(QuadVertex),
                               D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                               &StrokeBuffer, nullptr);
    StrokeBufferWidth = StrokeWidth(width) * TargetScale;
}

// The formats the target may take, in the order tried: luminance, as the composite reads it;
// then the two RGB formats every Direct3D 9 driver must render to, whose three channels white
// strokes fill alike, so that the composite reads them the same.
struct TargetFormat {
    D3DFORMAT Format;
    const char* Name;
};
const TargetFormat TargetFormats[] = {
    {D3DFMT_L8, "D3DFMT_L8"},
    {D3DFMT_X8R8G8B8, "D3DFMT_X8R8G8B8"},
    {D3DFMT_A8R8G8B8, "D3DFMT_A8R8G8B8"},
};

// A target refused for lack of memory is asked for again after this many drawn frames, about a
// second's worth; any other refusal waits for the next device reset or a new device.
constexpr UINT RetryFrames = 60;

enum TargetWait { NoWait, WaitForReset, WaitForMemory };
TargetWait Waiting = NoWait;
IDirect3DDevice9* WaitingDevice = nullptr;
UINT RetryCountdown = 0;
// Each refusal is told once between resets, not on every retry.
bool RefusalTold = false;

bool TargetWaits(IDirect3DDevice9* device) {
    if (Waiting == NoWait) return false;
    if (device != WaitingDevice || (Waiting == WaitForMemory && --RetryCountdown == 0)) {
        Waiting = NoWait;
        RefusalTold = RefusalTold && device == WaitingDevice;
        return false;
    }
    return true;
}

bool ShortOfMemory(HRESULT hr) {
    return hr == E_OUTOFMEMORY || hr == D3DERR_OUTOFVIDEOMEMORY;
}

// For a modder's debug viewer (or Wine's +debugstr): why the display is missing. Nothing is
// shown to the player.
void TellRefusal(UINT width, UINT height, const char* format, HRESULT hr) {
    if (RefusalTold) return;
    char line[160];
    std::snprintf(line, sizeof line,
                  "VANTOR: the device refused the display's target, %u x %u %s: 0x%08lX\n", width,
                  height, format, static_cast<unsigned long>(hr));
    OutputDebugStringA(line);
}

// Twice the back buffer, or the largest target of its proportions that the device can make.
void FitTarget(UINT w, UINT h, UINT* width, UINT* height) {
    UINT tw = 2 * w, th = 2 * h;
    if (LargestTargetWidth && tw > LargestTargetWidth) {
        th = UINT(uint64_t(th) * LargestTargetWidth / tw);
        tw = LargestTargetWidth;
    }
    if (LargestTargetHeight && th > LargestTargetHeight) {
        tw = UINT(uint64_t(tw) * LargestTargetHeight / th);
        th = LargestTargetHeight;
    }
    *width = tw > 0 ? tw : 1;
    *height = th > 0 ? th : 1;
    // The strokes are drawn at the target's scale, so that they keep their width on the screen.
    TargetScale = tw == 2 * w ? 1.0f : float(*width) / float(2 * w);
}

bool TryTarget(IDirect3DDevice9* device, UINT width, UINT height, const TargetFormat& f,
               bool* shortOfMemory) {
    const HRESULT hr = device->CreateTexture(width, height, 0, D3DUSAGE_RENDERTARGET, f.Format,
                                             D3DPOOL_DEFAULT, &TargetTexture, nullptr);
    if (TargetTexture) return true;
    TellRefusal(width, height, f.Name, hr);
    *shortOfMemory = *shortOfMemory || ShortOfMemory(hr);
    return false;
}

void MakeTarget(IDirect3DDevice9* device, UINT w, UINT h) {
    UINT width, height;
    FitTarget(w, h, &width, &height);
    bool shortOfMemory = false;
    if (TryTarget(device, width, height, TargetFormats[0], &shortOfMemory)) return;
    // The device is asked what it can make only after it refused, so that one that takes the
    // target sees the calls it always did.
    D3DCAPS9 caps{};
    if (SUCCEEDED(device->GetDeviceCaps(&caps)) && caps.MaxTextureWidth && caps.MaxTextureHeight) {
        LargestTargetWidth = caps.MaxTextureWidth;
        LargestTargetHeight = caps.MaxTextureHeight;
    }
    const UINT refusedWidth = width, refusedHeight = height;
    FitTarget(w, h, &width, &height);
    for (const TargetFormat& f : TargetFormats) {
        if (&f == TargetFormats && width == refusedWidth && height == refusedHeight) continue;
        if (TryTarget(device, width, height, f, &shortOfMemory)) return;
    }
    Waiting = shortOfMemory ? WaitForMemory : WaitForReset;
    WaitingDevice = device;
    RetryCountdown = RetryFrames;
    if (!RefusalTold) {
        char line[100];
        if (shortOfMemory)
            std::snprintf(line, sizeof line,
                          "VANTOR: no display for now; the target is asked for every %u frames\n",
                          RetryFrames);
        else
            std::snprintf(line, sizeof line, "VANTOR: no display until the device is reset\n");
        OutputDebugStringA(line);
    }
    RefusalTold = true;
}

} // namespace

bool MakeOwnProfileTexture(IDirect3DDevice9* device, bool bound) {
    if (ProfileTexture && ProfileTextureOwn) return true;
    IDirect3DTexture9* own = nullptr;
    if (FAILED(CreateMipTexture(device, ProfilePixels, ProfileWidth, ProfileHeight, &own)) || !own)
        return false;
    // The library's texture is let go only once nothing samples it.
    if (bound) device->SetTexture(0, own);
    if (ProfileTexture) {
        ProfileTexture->Release();
        ProfileTexture = nullptr;
    }
    ProfileTexture = own;
    ProfileTextureOwn = true;
    return true;
}

bool EnsureStrokeBuffer() {
    IDirect3DDevice9* device = HostDevice();
    IDirect3DSurface9* backBuffer = HostBackBuffer();
    D3DSURFACE_DESC desc{};
    if (!StrokeBuffer && device && backBuffer && SUCCEEDED(backBuffer->GetDesc(&desc)))
        CreateStrokeBuffer(device, desc.Width);
    return StrokeBuffer != nullptr;
}

bool EnsureResources() {
    IDirect3DDevice9* device = HostDevice();
    IDirect3DSurface9* backBuffer = HostBackBuffer();
    if (!device || !backBuffer) return false;
    // A device that refused every target costs no more than a closed gate until it is reset.
    if (!TargetTexture && TargetWaits(device)) return false;
    D3DSURFACE_DESC desc{};
    if (FAILED(backBuffer->GetDesc(&desc))) return false;
    const UINT w = desc.Width, h = desc.Height;

    if (!TargetTexture) {
        MakeTarget(device, w, h);
        if (TargetSurface) {
            TargetSurface->Release();
            TargetSurface = nullptr;
        }
        if (TargetTexture) TargetTexture->GetSurfaceLevel(0, &TargetSurface);
    } else if (!TargetSurface) {
        // A surface fetch that failed on an earlier frame; without it the target could not be
        // drawn into until the next reset.
        TargetTexture->GetSurfaceLevel(0, &TargetSurface);
    }

    // Without D3DX9 there is no line drawer to make, and none to wait for.
    const bool lineDrawerAvailable = LineDrawerAvailable();
    // The own stroke drawer samples a texture whose levels are all box-filtered, as Microsoft's
    // loader makes them: other loaders (Wine's) point-sample the smaller levels, which strokes
    // narrower than four target pixels read.
    if (!lineDrawerAvailable || LineDrawerRefuses)
        MakeOwnProfileTexture(device, false);
    else if (!ProfileTexture)
        CreateTextureFromImage(device, ProfileImage, sizeof ProfileImage, ProfilePixels,
                               ProfileWidth, ProfileHeight, &ProfileTexture);

    if (!LineDrawer && lineDrawerAvailable) {
        LineDrawerRefuses = false;
        CreateLineDrawer(device, &LineDrawer);
        if (LineDrawer) {
            LineDrawer->SetPattern(0x00000001);
            LineDrawer->SetWidth(StrokeWidth(w) * TargetScale);
            LineDrawer->SetAntialias(TRUE);
            LineDrawer->SetGLLines(FALSE);
            LineDrawer->SetPatternScale(1.0f);
        }
    }

    if (!QuadBuffer) {
        QuadVertex quads[QuadVertexCount];
        FillQuads(quads, w, h);
        device->CreateVertexBuffer(QuadBufferBytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                                   D3DPOOL_DEFAULT, &QuadBuffer, nullptr);
        if (QuadBuffer) {
            void* data = nullptr;
            if (SUCCEEDED(QuadBuffer->Lock(0, 0, &data, D3DLOCK_DISCARD)) && data) {
                std::memcpy(data, quads, QuadBufferBytes);
                QuadBuffer->Unlock();
            } else {
                // The buffer is written only once in its life: one that could not be filled
                // is dropped and made again on the next frame.
                QuadBuffer->Release();
                QuadBuffer = nullptr;
            }
        }
    }

    // Made only where the own drawer draws, so that a working line drawer sees the calls it
    // always did.
    const bool ownStrokes = OwnStrokesNeeded(LineDrawer);
    if (ownStrokes && !StrokeBuffer) CreateStrokeBuffer(device, w);

    return TargetTexture && TargetSurface && ProfileTexture &&
           (LineDrawer || !lineDrawerAvailable) && QuadBuffer && (!ownStrokes || StrokeBuffer);
}

void ReleaseResources() {
    // The surface belongs to the texture: it goes first.
    if (TargetSurface) {
        TargetSurface->Release();
        TargetSurface = nullptr;
    }
    if (TargetTexture) {
        TargetTexture->Release();
        TargetTexture = nullptr;
    }
    if (ProfileTexture) {
        ProfileTexture->Release();
        ProfileTexture = nullptr;
    }
    ProfileTextureOwn = false;
    if (LineDrawer) {
        LineDrawer->Release();
        LineDrawer = nullptr;
    }
    LineDrawerRefuses = false;
    if (QuadBuffer) {
        QuadBuffer->Release();
        QuadBuffer = nullptr;
    }
    DropStrokes();
    if (StrokeBuffer) {
        StrokeBuffer->Release();
        StrokeBuffer = nullptr;
    }
    // A reset brings a new size, and perhaps a target the device can make.
    Waiting = NoWait;
    RefusalTold = false;
}
