// Device creation and readback on Wine's d3d9.
#include "testing/realdevice/RealDevice.h"

#include <windows.h>

#include <cstdio>

namespace {
// Class name registered by HiddenWindow on its first successful call and used for every window it
// creates.
const char WindowClass[] = "RealDeviceWindow";

// Registers the class only once per process. If RegisterClassA fails, registered stays false, so a
// later call tries again. Returns null if registration fails or all three creation attempts fail.
HWND HiddenWindow(UINT width, UINT height) {
    static bool registered = false;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (!registered) {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = instance;
        wc.lpszClassName = WindowClass;
        if (!RegisterClassA(&wc)) return nullptr;
        registered = true;
    }
    // Never shown: the back buffer is read, not presented. The first window of a process needs
    // Wine's desktop process, which under 32-bit emulation now and then faults while it starts;
    // Wine starts it again on the next try.
    HWND window = nullptr;
    // The loop stops at the first non-null window. If CreateWindowA fails three times, null is
    // returned and GetLastError holds the last failure for the caller's message.
    for (int attempt = 0; attempt < 3 && !window; ++attempt)
        window = CreateWindowA(WindowClass, "", WS_OVERLAPPEDWINDOW, 0, 0, int(width), int(height),
                               nullptr, nullptr, instance, nullptr);
    return window;
}

// Expands a locked system-memory surface of a known format to RGBA.
bool ExpandToRgba(const D3DSURFACE_DESC& desc, const D3DLOCKED_RECT& locked, Image* out) {
    // The output is sized and zero-filled first. Source rows are stepped by locked.Pitch, not by
    // Width times bytes per pixel, because the pitch may include padding past the row's pixels.
    out->Width = desc.Width;
    out->Height = desc.Height;
    out->Rgba.assign(size_t(desc.Width) * desc.Height * 4, 0);
    for (UINT y = 0; y < desc.Height; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch;
        uint8_t* dst = &out->Rgba[size_t(y) * desc.Width * 4];
        for (UINT x = 0; x < desc.Width; ++x, dst += 4) {
            // Examples: an L8 byte 128 becomes 128, 128, 128, 255. An X8R8G8B8 pixel with memory
            // bytes 10, 20, 30, 7 becomes R 30, G 20, B 10, and alpha 255, since the X byte is
            // ignored.
            if (desc.Format == D3DFMT_L8) {
                dst[0] = dst[1] = dst[2] = row[x];
                dst[3] = 255;
            } else {
                const uint8_t* p = row + size_t(x) * 4; // B, G, R, A in memory
                dst[0] = p[2];
                dst[1] = p[1];
                dst[2] = p[0];
                dst[3] = desc.Format == D3DFMT_A8R8G8B8 ? p[3] : 255;
            }
        }
    }
    // Always succeeds. The bool lets ReadSurface hand its result straight to ok.
    return true;
}
} // namespace

// The depth stencil gets no sample count of its own; it follows MultiSampleType, which is why
// RealMultisampleOffered checks D24S8 with the same count.
D3DPRESENT_PARAMETERS RealPresentParameters(UINT width, UINT height, HWND window,
                                            D3DMULTISAMPLE_TYPE samples) {
    D3DPRESENT_PARAMETERS pp = {};
    pp.MultiSampleType = samples;
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return pp;
}

// Both the back buffer format and the depth format must accept the sample count in windowed mode.
// A Direct3D object is created and released on each call.
bool RealMultisampleOffered(D3DMULTISAMPLE_TYPE samples) {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) return false;
    const bool offered =
        SUCCEEDED(d3d->CheckDeviceMultiSampleType(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL,
                                                  D3DFMT_X8R8G8B8, TRUE, samples, nullptr)) &&
        SUCCEEDED(d3d->CheckDeviceMultiSampleType(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_D24S8,
                                                  TRUE, samples, nullptr));
    d3d->Release();
    return offered;
}

// On any failure after the window exists, the window is destroyed. On success it stays alive as
// the device's hDeviceWindow.
IDirect3DDevice9* CreateRealDevice(UINT width, UINT height, D3DMULTISAMPLE_TYPE samples) {
    HWND window = HiddenWindow(width, height);
    if (!window) {
        fprintf(stderr, "CreateRealDevice: no window (error %lu)\n", GetLastError());
        return nullptr;
    }
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) {
        fprintf(stderr, "CreateRealDevice: Direct3DCreate9 failed (is an X display set?)\n");
        DestroyWindow(window);
        return nullptr;
    }
    D3DPRESENT_PARAMETERS pp = RealPresentParameters(width, height, window, samples);
    IDirect3DDevice9* device = nullptr;
    HRESULT hr = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                   D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
    // The device keeps its own reference to the Direct3D object.
    d3d->Release();
    if (FAILED(hr) || !device) {
        fprintf(stderr, "CreateRealDevice: CreateDevice %ux%u, %d samples failed, hr 0x%08lx\n",
                width, height, int(samples), static_cast<unsigned long>(hr));
        DestroyWindow(window);
        return nullptr;
    }
    return device;
}

IDirect3DSurface9* RealBackBuffer(IDirect3DDevice9* device) {
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &surface))) return nullptr;
    return surface;
}

// Accepts any render target, including a multisampled one, which is resolved first. Only the three
// formats ExpandToRgba knows are read.
bool ReadSurface(IDirect3DDevice9* device, IDirect3DSurface9* surface, Image* out) {
    D3DSURFACE_DESC desc;
    if (!surface || FAILED(surface->GetDesc(&desc))) {
        fprintf(stderr, "ReadSurface: no surface\n");
        return false;
    }
    if (desc.Format != D3DFMT_X8R8G8B8 && desc.Format != D3DFMT_A8R8G8B8 &&
        desc.Format != D3DFMT_L8) {
        fprintf(stderr, "ReadSurface: format %d is not read\n", int(desc.Format));
        return false;
    }
    // The resolve target has D3DMULTISAMPLE_NONE, so the recursive call goes straight to the plain
    // readback and recurses no further. The plain target is released whether the StretchRect or
    // the read fails.
    if (desc.MultiSampleType != D3DMULTISAMPLE_NONE) {
        // Samples cannot be read back: resolve them into a plain target of the same format.
        IDirect3DSurface9* plain = nullptr;
        if (FAILED(device->CreateRenderTarget(desc.Width, desc.Height, desc.Format,
                                              D3DMULTISAMPLE_NONE, 0, FALSE, &plain, nullptr))) {
            fprintf(stderr, "ReadSurface: no target to resolve samples into\n");
            return false;
        }
        bool ok = SUCCEEDED(device->StretchRect(surface, nullptr, plain, nullptr, D3DTEXF_NONE)) &&
                  ReadSurface(device, plain, out);
        plain->Release();
        return ok;
    }
    // GetRenderTargetData needs a system-memory destination of the same size and format as the
    // source, so the copy mirrors desc.
    IDirect3DSurface9* copy = nullptr;
    HRESULT hr = device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                     D3DPOOL_SYSTEMMEM, &copy, nullptr);
    if (FAILED(hr)) {
        fprintf(stderr, "ReadSurface: system-memory surface failed, hr 0x%08lx\n",
                static_cast<unsigned long>(hr));
        return false;
    }
    bool ok = false;
    D3DLOCKED_RECT locked;
    if (FAILED(hr = device->GetRenderTargetData(surface, copy))) {
        fprintf(stderr, "ReadSurface: GetRenderTargetData failed, hr 0x%08lx\n",
                static_cast<unsigned long>(hr));
    } else if (FAILED(hr = copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        fprintf(stderr, "ReadSurface: LockRect failed, hr 0x%08lx\n",
                static_cast<unsigned long>(hr));
    } else {
        ok = ExpandToRgba(desc, locked, out);
        // Unlocked before the release below, so the copy is never released while locked.
        copy->UnlockRect();
    }
    // Reached on every path once the copy exists, so it is released whether or not the read
    // worked.
    copy->Release();
    return ok;
}

bool ReadBackBuffer(IDirect3DDevice9* device, Image* out) {
    // RealBackBuffer returns an AddRef'd surface, which is released below whatever ReadSurface
    // answers.
    IDirect3DSurface9* back = RealBackBuffer(device);
    if (!back) {
        fprintf(stderr, "ReadBackBuffer: no back buffer\n");
        return false;
    }
    bool ok = ReadSurface(device, back, out);
    back->Release();
    return ok;
}
