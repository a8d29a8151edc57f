// The recording device: every IDirect3DDevice9 method, logged, with Direct3D 9's rules where
// the product depends on them.
#include "Internal.h"

#include <algorithm>

namespace recdevice {

namespace {

// Short name for the result most refusals in this file use.
constexpr HRESULT kInvalid = D3DERR_INVALIDCALL;

// Length of a full mip chain: one level plus one for each halving of the longer side. 256x64 gives
// 9, 5x3 gives 3 (5x3, 2x1, 1x1), and 1x1 gives 1.
UINT MipCount(UINT w, UINT h) {
    UINT n = 1;
    for (UINT m = std::max(w, h); m > 1; m >>= 1)
        ++n;
    return n;
}

// Builds a surface description; fields not set here stay zero.
D3DSURFACE_DESC SurfaceDesc(UINT w, UINT h, D3DFORMAT f, DWORD usage, D3DPOOL pool,
                            D3DMULTISAMPLE_TYPE ms = D3DMULTISAMPLE_NONE, DWORD quality = 0) {
    D3DSURFACE_DESC d{};
    d.Format = f;
    d.Type = D3DRTYPE_SURFACE;
    d.Usage = usage;
    d.Pool = pool;
    d.MultiSampleType = ms;
    d.MultiSampleQuality = quality;
    d.Width = w;
    d.Height = h;
    return d;
}

// Gives the caller its own reference: the value is AddRef'd before it is stored, and null is
// stored as null.
template <class T> void Out(T** out, T* value) {
    if (value) value->AddRef();
    *out = value;
}

} // namespace

// --- the device's own plumbing ---

HRESULT RecordingDevice::Impl::Injected(const char* method) {
    // Every rule for the method counts down on each call until one reaches zero. That rule's
    // result is returned and the rule removed, and rules after it are not counted down in that
    // call. With a rule of 3 for Present, the first two calls pass, the third gets the rule's
    // result, and later calls pass again.
    for (auto it = Failures.begin(); it != Failures.end(); ++it) {
        if (it->Method != method) continue;
        if (--it->Remaining > 0) continue;
        HRESULT hr = it->Result;
        Failures.erase(it);
        return hr;
    }
    return D3D_OK;
}

DeviceState& RecordingDevice::Impl::Target() {
    // While a state block is being recorded, setters write into the block instead of the device.
    // Getters read State directly, so they don't see those values.
    return Recording ? Recording->State : State;
}
StateMask* RecordingDevice::Impl::Mask() {
    // Null when not recording, so setters test it to decide whether to mark what they changed.
    return Recording ? &Recording->Mask : nullptr;
}

void RecordingDevice::Impl::BindRenderTarget(DWORD index, IDirect3DSurface9* s) {
    Assign(RenderTargets[index], s);
    // Only slot 0 resets the viewport and scissor. For an 800x600 surface the viewport becomes 0,0
    // at 800x600 with depth 0 to 1, and the scissor 0,0 to 800,600. Other slots, and null in slot
    // 0, leave both alone.
    if (index == 0 && s) {
        // A new first target brings a viewport and scissor rectangle over the whole of it.
        const D3DSURFACE_DESC& d = static_cast<Surface*>(s)->Desc;
        State.Viewport = D3DVIEWPORT9{0, 0, d.Width, d.Height, 0.0f, 1.0f};
        State.Scissor = RECT{0, 0, LONG(d.Width), LONG(d.Height)};
    }
}

RecordingDevice::RecordingDevice(UINT w, UINT h) : impl_(new Impl) {
    Impl& d = *impl_;
    d.Self = this;
    // The back buffer and automatic depth surface are implicit: they are not registered, their own
    // count starts at 0, and the device owns them rather than their references.
    d.Back =
        new Surface(&d, SurfaceDesc(w, h, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT),
                    nullptr, true, false);
    d.AutoDepth =
        new Surface(&d, SurfaceDesc(w, h, D3DFMT_D24S8, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT),
                    nullptr, true, false);
    // Binding after Defaults leaves the viewport and scissor taken from the back buffer in place.
    d.Defaults(w, h, true);
    d.BindRenderTarget(0, d.Back);
    // The automatic depth surface is always bound at creation, unlike after a Reset without
    // EnableAutoDepthStencil.
    Assign(d.DepthStencil, static_cast<IDirect3DSurface9*>(d.AutoDepth));
}

RecordingDevice::~RecordingDevice() {
    Impl& d = *impl_;
    // Teardown order: a pending recording block and the state's bindings go first, and the target
    // and depth slots are emptied before the implicit surfaces are deleted. Then every object
    // still registered is orphaned so it no longer reaches the device.
    if (d.Recording) d.Recording->Release();
    ReleaseAll(d.State);
    for (auto*& rt : d.RenderTargets)
        Assign(rt, static_cast<IDirect3DSurface9*>(nullptr));
    Assign(d.DepthStencil, static_cast<IDirect3DSurface9*>(nullptr));
    delete d.Back;
    delete d.AutoDepth;
    // Iterates a copy of the set, then clears Live here, because ~Tracked erases itself only while
    // its Dev is set.
    for (Tracked* t : std::vector<Tracked*>(d.Live.begin(), d.Live.end()))
        t->Orphan();
    d.Live.clear();
}

RecordingDevice* CreateRecordingDevice(UINT backBufferWidth, UINT backBufferHeight) {
    return new RecordingDevice(backBufferWidth, backBufferHeight);
}

// --- IUnknown ---

HRESULT WINAPI RecordingDevice::QueryInterface(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    // Only IUnknown and IDirect3DDevice9 are answered; any other id clears out and returns
    // E_NOINTERFACE.
    if (IsEqualGUID(riid, __uuidof(IUnknown)) || IsEqualGUID(riid, __uuidof(IDirect3DDevice9))) {
        AddRef();
        *out = static_cast<IDirect3DDevice9*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG WINAPI RecordingDevice::AddRef() {
    return ++impl_->Refs;
}

ULONG WINAPI RecordingDevice::Release() {
    // The release is noted before the count drops; at zero the device deletes itself, which runs
    // the teardown in the destructor.
    impl_->NoteRelease(static_cast<IDirect3DDevice9*>(this));
    ULONG r = --impl_->Refs;
    if (r == 0) delete this;
    return r;
}

// --- device, display, cursor, swap chains ---

HRESULT WINAPI RecordingDevice::TestCooperativeLevel() {
    if (HRESULT hr = impl_->Enter("TestCooperativeLevel")) return hr;
    // Returns whatever SetCooperativeLevel stored, for example a lost-device code, until a
    // successful Reset puts back D3D_OK.
    return impl_->CooperativeLevel;
}

UINT WINAPI RecordingDevice::GetAvailableTextureMem() {
    impl_->Enter("GetAvailableTextureMem");
    // A fixed 256 MB; the Enter result is dropped because only a count can be returned.
    return 256u << 20;
}

HRESULT WINAPI RecordingDevice::EvictManagedResources() {
    return impl_->Enter("EvictManagedResources");
}

HRESULT WINAPI RecordingDevice::GetDirect3D(IDirect3D9** out) {
    // There is no IDirect3D9 behind this device, so the call is logged, out cleared and the call
    // refused.
    impl_->Enter("GetDirect3D", out);
    if (out) *out = nullptr;
    return kInvalid;
}

HRESULT WINAPI RecordingDevice::GetDeviceCaps(D3DCAPS9* caps) {
    if (HRESULT hr = impl_->Enter("GetDeviceCaps", caps)) return hr;
    if (!caps) return kInvalid;
    // A plain shader model 3 card without texture size restrictions.
    *caps = D3DCAPS9{};
    caps->DeviceType = D3DDEVTYPE_HAL;
    caps->DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_DRAWPRIMITIVES2EX;
    caps->PrimitiveMiscCaps = D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_BLENDOP |
                              D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW;
    caps->RasterCaps = D3DPRASTERCAPS_SCISSORTEST;
    // Both blend factor masks get the same value.
    caps->SrcBlendCaps = caps->DestBlendCaps = 0x1FFF;
    caps->TextureCaps = D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPMAP;
    caps->TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                              D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR |
                              D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR;
    caps->TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_CLAMP;
    // The size limits come from SetLargestTexture, and CreateTexture checks the same two values,
    // so a test that lowers them changes the caps and creation together.
    caps->MaxTextureWidth = impl_->LargestTextureWidth;
    caps->MaxTextureHeight = impl_->LargestTextureHeight;
    caps->MaxTextureAspectRatio = 8192;
    // Stage, clip plane, stream and render target counts use the same constants that
    // SetTextureStageState, SetClipPlane, SetStreamSource and SetRenderTarget check. What the caps
    // promise is therefore what those setters accept.
    caps->MaxTextureBlendStages = kStages;
    caps->MaxSimultaneousTextures = kStages;
    caps->MaxActiveLights = 8;
    caps->MaxUserClipPlanes = kClipPlanes;
    caps->MaxPointSize = 64.0f;
    caps->MaxPrimitiveCount = 0xFFFFF;
    caps->MaxVertexIndex = 0xFFFFFF;
    caps->MaxStreams = kStreams;
    caps->MaxStreamStride = 255;
    caps->VertexShaderVersion = D3DVS_VERSION(3, 0);
    caps->MaxVertexShaderConst = kVsFloat;
    caps->PixelShaderVersion = D3DPS_VERSION(3, 0);
    caps->PixelShader1xMaxValue = 8.0f;
    caps->NumSimultaneousRTs = kRenderTargets;
    caps->StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                                  D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) {
    if (HRESULT hr = impl_->Enter("GetDisplayMode", swapChain, mode)) return hr;
    // Reports the back buffer's current size, so the mode follows Reset; only swap chain 0 exists.
    if (swapChain != 0 || !mode) return kInvalid;
    *mode = D3DDISPLAYMODE{impl_->Back->Desc.Width, impl_->Back->Desc.Height, 60, D3DFMT_X8R8G8B8};
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* p) {
    if (HRESULT hr = impl_->Enter("GetCreationParameters", p)) return hr;
    if (!p) return kInvalid;
    *p = D3DDEVICE_CREATION_PARAMETERS{D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                       D3DCREATE_HARDWARE_VERTEXPROCESSING};
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::SetCursorProperties(UINT x, UINT y, IDirect3DSurface9* s) {
    // Cursors are not supported; the call is only logged and refused.
    impl_->Enter("SetCursorProperties", x, y, s);
    return kInvalid;
}

void WINAPI RecordingDevice::SetCursorPosition(int x, int y, DWORD flags) {
    impl_->Enter("SetCursorPosition", x, y, flags);
}

WINBOOL WINAPI RecordingDevice::ShowCursor(WINBOOL show) {
    impl_->Enter("ShowCursor", show);
    // Returns the previous setting and stores the new one.
    WINBOOL was = impl_->CursorShown;
    impl_->CursorShown = show;
    return was;
}

HRESULT WINAPI RecordingDevice::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pp,
                                                          IDirect3DSwapChain9** out) {
    // Only the implicit swap chain exists, and it is never handed out as an object.
    impl_->Enter("CreateAdditionalSwapChain", pp, out);
    if (out) *out = nullptr;
    return kInvalid;
}

HRESULT WINAPI RecordingDevice::GetSwapChain(UINT i, IDirect3DSwapChain9** out) {
    impl_->Enter("GetSwapChain", i, out);
    if (out) *out = nullptr;
    return kInvalid;
}

UINT WINAPI RecordingDevice::GetNumberOfSwapChains() {
    impl_->Enter("GetNumberOfSwapChains");
    return 1;
}

HRESULT WINAPI RecordingDevice::Reset(D3DPRESENT_PARAMETERS* pp) {
    Impl& d = *impl_;
    // Counted before Enter, so ResetCalls includes calls that an injected failure refused.
    ++d.Resets;
    if (HRESULT hr = d.Enter("Reset", pp)) return hr;
    if (!pp) return kInvalid;
    // Direct3D refuses while the application still holds video memory or the implicit surfaces.
    auto held = [&d](Surface* s) {
        ULONG own = 0;
        for (auto* rt : d.RenderTargets)
            own += rt == s;
        own += d.DepthStencil == s;
        return s->Refs > own;
    };
    if (held(d.Back) || held(d.AutoDepth)) return kInvalid;
    // Any registered default-pool object blocks Reset. Texture levels are never registered, so
    // only their texture counts.
    for (Tracked* t : d.Live)
        if (t->DefaultPool) return kInvalid;
    // A result set by SetResetResult comes into play only after the real preconditions pass. It
    // leaves the device exactly as it was.
    if (d.ResetResult != D3D_OK) return d.ResetResult;

    // Zero sizes and an unknown format are filled in and written back into the caller's
    // parameters. The back buffer itself is always X8R8G8B8, whatever format was asked for.
    if (pp->BackBufferWidth == 0) pp->BackBufferWidth = d.Back->Desc.Width;
    if (pp->BackBufferHeight == 0) pp->BackBufferHeight = d.Back->Desc.Height;
    if (pp->BackBufferFormat == D3DFMT_UNKNOWN) pp->BackBufferFormat = D3DFMT_X8R8G8B8;
    UINT w = pp->BackBufferWidth, h = pp->BackBufferHeight;
    bool autoDepth = pp->EnableAutoDepthStencil;
    // All bindings are dropped before the surfaces are resized.
    for (auto*& rt : d.RenderTargets)
        Assign(rt, static_cast<IDirect3DSurface9*>(nullptr));
    Assign(d.DepthStencil, static_cast<IDirect3DSurface9*>(nullptr));
    d.Back->Resize(w, h, D3DFMT_X8R8G8B8);
    D3DFORMAT depth = pp->AutoDepthStencilFormat;
    // The automatic depth surface is resized even when it is not enabled. It takes D24S8 unless an
    // enabled request names a known format.
    d.AutoDepth->Resize(w, h, autoDepth && depth != D3DFMT_UNKNOWN ? depth : D3DFMT_D24S8);
    d.Defaults(w, h, autoDepth);
    d.BindRenderTarget(0, d.Back);
    // Without EnableAutoDepthStencil the depth slot stays empty, so a Clear with depth or stencil
    // flags then fails.
    if (autoDepth) Assign(d.DepthStencil, static_cast<IDirect3DSurface9*>(d.AutoDepth));
    // A scene left open before Reset is closed, and the cooperative level returns to D3D_OK so
    // Present and TestCooperativeLevel succeed.
    d.InScene = false;
    d.CooperativeLevel = D3D_OK;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::Present(const RECT* src, const RECT* dst, HWND window,
                                        const RGNDATA* dirty) {
    if (HRESULT hr = impl_->Enter("Present", src, dst, window, dirty)) return hr;
    // Nothing is shown. Any cooperative level other than D3D_OK reports device lost, whatever
    // exact code was set.
    return impl_->CooperativeLevel == D3D_OK ? D3D_OK : D3DERR_DEVICELOST;
}

HRESULT WINAPI RecordingDevice::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                              IDirect3DSurface9** out) {
    HRESULT hr = impl_->Enter("GetBackBuffer", swapChain, index, type, out);
    // The out pointer is cleared before an injected failure is returned, so callers never see a
    // stale value. The back buffer comes back with a reference added.
    if (!out) return kInvalid;
    *out = nullptr;
    if (hr) return hr;
    if (swapChain != 0 || index != 0) return kInvalid;
    Out(out, static_cast<IDirect3DSurface9*>(impl_->Back));
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::GetRasterStatus(UINT swapChain, D3DRASTER_STATUS* status) {
    impl_->Enter("GetRasterStatus", swapChain, status);
    return kInvalid;
}

HRESULT WINAPI RecordingDevice::SetDialogBoxMode(WINBOOL enable) {
    impl_->Enter("SetDialogBoxMode", enable);
    return kInvalid;
}

void WINAPI RecordingDevice::SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) {
    impl_->Enter("SetGammaRamp", swapChain, flags, ramp);
    // Only swap chain 0 stores a ramp; GetGammaRamp returns the last one stored.
    if (swapChain == 0 && ramp) impl_->Gamma = *ramp;
}

void WINAPI RecordingDevice::GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) {
    impl_->Enter("GetGammaRamp", swapChain, ramp);
    if (swapChain == 0 && ramp) *ramp = impl_->Gamma;
}

// --- resources ---

HRESULT WINAPI RecordingDevice::CreateTexture(UINT w, UINT h, UINT levels, DWORD usage,
                                              D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DTexture9** out, HANDLE* shared) {
    // Checks run in this order: an injected failure wins over everything, and a refused format is
    // reported before the size limit is checked.
    HRESULT hr = impl_->Enter("CreateTexture", w, h, levels, usage, format, pool, out, shared);
    if (!out) return kInvalid;
    *out = nullptr;
    if (hr) return hr;
    if (!w || !h || shared) return kInvalid;
    UINT full = MipCount(w, h);
    // AUTOGENMIPMAP textures always have one level. Otherwise 0 levels means the full chain, so a
    // 256x64 texture asked for 0 gets 9, and asking for 10 fails.
    if (usage & D3DUSAGE_AUTOGENMIPMAP) {
        if (levels > 1) return kInvalid;
        levels = 1;
    } else if (levels == 0) {
        levels = full;
    } else if (levels > full) {
        return kInvalid;
    }
    // Render target and depth usage require the default pool, and dynamic textures can't be
    // managed.
    if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT)
        return kInvalid;
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return kInvalid;
    // The single format from RefuseRenderTargetFormat fails with D3DERR_NOTAVAILABLE, separate
    // from the list RefuseRenderTarget builds.
    if ((usage & D3DUSAGE_RENDERTARGET) && format == impl_->RefusedTargetFormat)
        return D3DERR_NOTAVAILABLE;
    if (w > impl_->LargestTextureWidth || h > impl_->LargestTextureHeight) return kInvalid;
    // The list is searched in the order entries were added. An entry for D3DFMT_UNKNOWN matches
    // every format and returns its own result.
    if (usage & D3DUSAGE_RENDERTARGET)
        for (const auto& refusal : impl_->TargetRefusals)
            if (refusal.first == D3DFMT_UNKNOWN || refusal.first == format) return refusal.second;
    *out = new Texture(impl_.get(), w, h, levels, usage, format, pool);
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::CreateVolumeTexture(UINT w, UINT h, UINT depth, UINT levels,
                                                    DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                                    IDirect3DVolumeTexture9** out, HANDLE* shared) {
    // Volume textures are not supported; the call is logged and refused with out cleared.
    impl_->Enter("CreateVolumeTexture", w, h, depth, levels, usage, format, pool, out, shared);
    if (out) *out = nullptr;
    return kInvalid;
}

HRESULT WINAPI RecordingDevice::CreateCubeTexture(UINT edge, UINT levels, DWORD usage,
                                                  D3DFORMAT format, D3DPOOL pool,
                                                  IDirect3DCubeTexture9** out, HANDLE* shared) {
    // Cube textures are not supported either.
    impl_->Enter("CreateCubeTexture", edge, levels, usage, format, pool, out, shared);
    if (out) *out = nullptr;
    return kInvalid;
}

HRESULT WINAPI RecordingDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf,
                                                   D3DPOOL pool, IDirect3DVertexBuffer9** out,
                                                   HANDLE* shared) {
    HRESULT hr = impl_->Enter("CreateVertexBuffer", length, usage, fvf, pool, out, shared);
    if (!out) return kInvalid;
    *out = nullptr;
    if (hr) return hr;
    // Zero length, shared handles and the scratch pool are refused, and dynamic usage can't be
    // combined with the managed pool.
    if (!length || shared || pool == D3DPOOL_SCRATCH) return kInvalid;
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return kInvalid;
    // Field order follows D3DVERTEXBUFFER_DESC: format, type, usage, pool, size, FVF. GetType and
    // GetDesc read it back.
    D3DVERTEXBUFFER_DESC d{D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage, pool, length, fvf};
    *out = new VertexBuffer(impl_.get(), d);
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format,
                                                  D3DPOOL pool, IDirect3DIndexBuffer9** out,
                                                  HANDLE* shared) {
    HRESULT hr = impl_->Enter("CreateIndexBuffer", length, usage, format, pool, out, shared);
    if (!out) return kInvalid;
    *out = nullptr;
    if (hr) return hr;
    if (!length || shared || pool == D3DPOOL_SCRATCH) return kInvalid;
    // Only 16- and 32-bit index formats are accepted.
    if (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) return kInvalid;
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return kInvalid;
    D3DINDEXBUFFER_DESC d{format, D3DRTYPE_INDEXBUFFER, usage, pool, length};
    *out = new IndexBuffer(impl_.get(), d);
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::CreateRenderTarget(UINT w, UINT h, D3DFORMAT format,
                                                   D3DMULTISAMPLE_TYPE ms, DWORD quality,
                                                   WINBOOL lockable, IDirect3DSurface9** out,
                                                   HANDLE* shared) {
    HRESULT hr =
        impl_->Enter("CreateRenderTarget", w, h, format, ms, quality, lockable, out, shared);
    if (!out) return kInvalid;
    *out = nullptr;
    if (hr) return hr;
    if (!w || !h || shared) return kInvalid;
    // The single refused format applies here too; the TargetRefusals list is consulted only by
    // CreateTexture.
    if (format == impl_->RefusedTargetFormat) return D3DERR_NOTAVAILABLE;
    *out = new Surface(
        impl_.get(), SurfaceDesc(w, h, format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, ms, quality),
        nullptr, false, lockable);
    // The surface is standalone and in the default pool, so it registers and blocks Reset until
    // released.
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::CreateDepthStencilSurface(UINT w, UINT h, D3DFORMAT format,
                                                          D3DMULTISAMPLE_TYPE ms, DWORD quality,
                                                          WINBOOL discard, IDirect3DSurface9** out,
                                                          HANDLE* shared) {
    HRESULT hr =
        impl_->Enter("CreateDepthStencilSurface", w, h, format, ms, quality, discard, out, shared);
    if (!out) return kInvalid;
    *out = nullptr;
    if (hr) return hr;
    if (!w || !h || shared) return kInvalid;
    // Depth surfaces are lockable only in the two lockable depth formats; discard is only logged.
    bool lockable = format == D3DFMT_D16_LOCKABLE || format == D3DFMT_D32F_LOCKABLE;
    *out = new Surface(
        impl_.get(), SurfaceDesc(w, h, format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, ms, quality),
        nullptr, false, lockable);
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::UpdateSurface(IDirect3DSurface9* src, const RECT* srcRect,
                                              IDirect3DSurface9* dst, const POINT* dstPoint) {
    if (HRESULT hr = impl_->Enter("UpdateSurface", src, srcRect, dst, dstPoint)) return hr;
    // No pixels are copied by any of the transfer calls here; they succeed whenever both surfaces
    // are given.
    return src && dst ? D3D_OK : kInvalid;
}

HRESULT WINAPI RecordingDevice::UpdateTexture(IDirect3DBaseTexture9* src,
                                              IDirect3DBaseTexture9* dst) {
    if (HRESULT hr = impl_->Enter("UpdateTexture", src, dst)) return hr;
    return src && dst ? D3D_OK : kInvalid;
}

HRESULT WINAPI RecordingDevice::GetRenderTargetData(IDirect3DSurface9* rt, IDirect3DSurface9* dst) {
    if (HRESULT hr = impl_->Enter("GetRenderTargetData", rt, dst)) return hr;
    return rt && dst ? D3D_OK : kInvalid;
}

HRESULT WINAPI RecordingDevice::GetFrontBufferData(UINT swapChain, IDirect3DSurface9* dst) {
    // Reading the front buffer is not supported.
    impl_->Enter("GetFrontBufferData", swapChain, dst);
    return kInvalid;
}

HRESULT WINAPI RecordingDevice::StretchRect(IDirect3DSurface9* src, const RECT* srcRect,
                                            IDirect3DSurface9* dst, const RECT* dstRect,
                                            D3DTEXTUREFILTERTYPE filter) {
    if (HRESULT hr = impl_->Enter("StretchRect", src, srcRect, dst, dstRect, filter)) return hr;
    return src && dst ? D3D_OK : kInvalid;
}

HRESULT WINAPI RecordingDevice::ColorFill(IDirect3DSurface9* s, const RECT* rect, D3DCOLOR color) {
    if (HRESULT hr = impl_->Enter("ColorFill", s, rect, color)) return hr;
    // No pixels are written; only a missing surface fails.
    return s ? D3D_OK : kInvalid;
}

HRESULT WINAPI RecordingDevice::CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT format,
                                                            D3DPOOL pool, IDirect3DSurface9** out,
                                                            HANDLE* shared) {
    HRESULT hr = impl_->Enter("CreateOffscreenPlainSurface", w, h, format, pool, out, shared);
    if (!out) return kInvalid;
    *out = nullptr;
    if (hr) return hr;
    // The managed pool is refused. Usage 0 means the surface can't be bound as a render target,
    // and it is always lockable.
    if (!w || !h || shared || pool == D3DPOOL_MANAGED) return kInvalid;
    *out = new Surface(impl_.get(), SurfaceDesc(w, h, format, 0, pool), nullptr, false, true);
    return D3D_OK;
}

// --- targets and scenes ---

HRESULT WINAPI RecordingDevice::SetRenderTarget(DWORD index, IDirect3DSurface9* s) {
    if (HRESULT hr = impl_->Enter("SetRenderTarget", index, s)) return hr;
    // Slot 0 must always hold a surface; other slots may be cleared with null.
    if (index >= kRenderTargets || (index == 0 && !s)) return kInvalid;
    // The usage test accepts the back buffer, surfaces from CreateRenderTarget and levels of
    // render-target textures.
    if (s && !(static_cast<Surface*>(s)->Desc.Usage & D3DUSAGE_RENDERTARGET)) return kInvalid;
    impl_->BindRenderTarget(index, s);
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::GetRenderTarget(DWORD index, IDirect3DSurface9** out) {
    HRESULT hr = impl_->Enter("GetRenderTarget", index, out);
    if (!out) return kInvalid;
    *out = nullptr;
    if (hr) return hr;
    if (index >= kRenderTargets) return kInvalid;
    // An empty slot gives D3DERR_NOTFOUND with out left null.
    if (!impl_->RenderTargets[index]) return D3DERR_NOTFOUND;
    Out(out, impl_->RenderTargets[index]);
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::SetDepthStencilSurface(IDirect3DSurface9* s) {
    if (HRESULT hr = impl_->Enter("SetDepthStencilSurface", s)) return hr;
    // Null unbinds the depth surface; anything bound must have depth-stencil usage, as the
    // automatic one does.
    if (s && !(static_cast<Surface*>(s)->Desc.Usage & D3DUSAGE_DEPTHSTENCIL)) return kInvalid;
    Assign(impl_->DepthStencil, s);
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::GetDepthStencilSurface(IDirect3DSurface9** out) {
    HRESULT hr = impl_->Enter("GetDepthStencilSurface", out);
    if (!out) return kInvalid;
    *out = nullptr;
    if (hr) return hr;
    if (!impl_->DepthStencil) return D3DERR_NOTFOUND;
    Out(out, impl_->DepthStencil);
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::BeginScene() {
    if (HRESULT hr = impl_->Enter("BeginScene")) return hr;
    // BeginScene twice without EndScene fails, as does EndScene outside a scene; Reset also closes
    // a scene.
    if (impl_->InScene) return kInvalid;
    impl_->InScene = true;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::EndScene() {
    if (HRESULT hr = impl_->Enter("EndScene")) return hr;
    if (!impl_->InScene) return kInvalid;
    impl_->InScene = false;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::Clear(DWORD count, const D3DRECT* rects, DWORD flags,
                                      D3DCOLOR color, float z, DWORD stencil) {
    if (HRESULT hr = impl_->Enter("Clear", count, rects, flags, color, z, stencil)) return hr;
    // Rectangles are required whenever count is non-zero, and depth or stencil clears need a bound
    // depth surface.
    if (count && !rects) return kInvalid;
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !impl_->DepthStencil) return kInvalid;
    return D3D_OK;
}

// --- fixed-function state ---

HRESULT WINAPI RecordingDevice::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) {
    if (HRESULT hr = impl_->Enter("SetTransform", state, m)) return hr;
    // States at or past kTransforms are refused before anything is stored.
    if (!m || unsigned(state) >= kTransforms) return kInvalid;
    impl_->Target().Transforms[state] = *m;
    // When recording, only this matrix is marked, so the block later captures or applies just it.
    if (auto* mask = impl_->Mask()) mask->Transforms.set(state);
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* m) {
    if (HRESULT hr = impl_->Enter("GetTransform", state, m)) return hr;
    if (!m || unsigned(state) >= kTransforms) return kInvalid;
    *m = impl_->State.Transforms[state];
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) {
    if (HRESULT hr = impl_->Enter("MultiplyTransform", state, m)) return hr;
    if (!m || unsigned(state) >= kTransforms) return kInvalid;
    // The given matrix first, then the current one, as Direct3D composes row vectors.
    const D3DMATRIX a = *m, b = impl_->State.Transforms[state];
    // The product is computed row by row: r[i][j] sums m[i][k] times current[k][j] over k. The
    // current matrix is read from the device's own state and the result is written through Target.
    D3DMATRIX r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
    impl_->Target().Transforms[state] = r;
    if (auto* mask = impl_->Mask()) mask->Transforms.set(state);
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::SetViewport(const D3DVIEWPORT9* vp) {
    if (HRESULT hr = impl_->Enter("SetViewport", vp)) return hr;
    if (!vp) return kInvalid;
    // Stored as given, without any check against the render target's size.
    impl_->Target().Viewport = *vp;
    if (auto* mask = impl_->Mask()) mask->Viewport = true;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::GetViewport(D3DVIEWPORT9* vp) {
    if (HRESULT hr = impl_->Enter("GetViewport", vp)) return hr;
    if (!vp) return kInvalid;
    *vp = impl_->State.Viewport;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::SetMaterial(const D3DMATERIAL9* m) {
    if (HRESULT hr = impl_->Enter("SetMaterial", m)) return hr;
    if (!m) return kInvalid;
    impl_->Target().Material = *m;
    if (auto* mask = impl_->Mask()) mask->Material = true;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::GetMaterial(D3DMATERIAL9* m) {
    if (HRESULT hr = impl_->Enter("GetMaterial", m)) return hr;
    if (!m) return kInvalid;
    *m = impl_->State.Material;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::SetLight(DWORD index, const D3DLIGHT9* light) {
    if (HRESULT hr = impl_->Enter("SetLight", index, light)) return hr;
    if (!light) return kInvalid;
    auto& lights = impl_->Target().Lights;
    auto it = lights.find(index);
    // A light set for the first time starts disabled; setting an existing index keeps its enabled
    // flag.
    if (it == lights.end())
        lights[index] = Light{*light, FALSE};
    else
        it->second.Value = *light;
    if (auto* mask = impl_->Mask()) mask->Lights = true;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::GetLight(DWORD index, D3DLIGHT9* light) {
    if (HRESULT hr = impl_->Enter("GetLight", index, light)) return hr;
    auto it = impl_->State.Lights.find(index);
    // An index never set or enabled is refused.
    if (!light || it == impl_->State.Lights.end()) return kInvalid;
    *light = it->second.Value;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::LightEnable(DWORD index, WINBOOL enable) {
    if (HRESULT hr = impl_->Enter("LightEnable", index, enable)) return hr;
    auto& lights = impl_->Target().Lights;
    auto it = lights.find(index);
    if (it == lights.end()) {
        // Enabling a light never set brings Direct3D's default white directional light.
        D3DLIGHT9 l{};
        l.Type = D3DLIGHT_DIRECTIONAL;
        l.Diffuse = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 0.0f};
        l.Direction = D3DVECTOR{0.0f, 0.0f, 1.0f};
        // The new light is created disabled and then enabled or disabled by the line below.
        it = lights.emplace(index, Light{l, FALSE}).first;
    }
    it->second.Enabled = enable ? TRUE : FALSE;
    if (auto* mask = impl_->Mask()) mask->Lights = true;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::GetLightEnable(DWORD index, WINBOOL* enable) {
    if (HRESULT hr = impl_->Enter("GetLightEnable", index, enable)) return hr;
    auto it = impl_->State.Lights.find(index);
    if (!enable || it == impl_->State.Lights.end()) return kInvalid;
    *enable = it->second.Enabled;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::SetClipPlane(DWORD index, const float* plane) {
    if (HRESULT hr = impl_->Enter("SetClipPlane", index, plane)) return hr;
    if (!plane || index >= kClipPlanes) return kInvalid;
    // 16 bytes are the plane's four floats.
    std::memcpy(impl_->Target().ClipPlanes[index], plane, 16);
    if (auto* mask = impl_->Mask()) mask->ClipPlanes.set(index);
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::GetClipPlane(DWORD index, float* plane) {
    if (HRESULT hr = impl_->Enter("GetClipPlane", index, plane)) return hr;
    if (!plane || index >= kClipPlanes) return kInvalid;
    std::memcpy(plane, impl_->State.ClipPlanes[index], 16);
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    if (HRESULT hr = impl_->Enter("SetRenderState", state, value)) return hr;
    // Render states at or past kRenderStates are refused.
    if (unsigned(state) >= kRenderStates) return kInvalid;
    impl_->Target().RenderStates[state] = value;
    if (auto* mask = impl_->Mask()) mask->RenderStates.set(state);
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
    if (HRESULT hr = impl_->Enter("GetRenderState", state, value)) return hr;
    if (!value || unsigned(state) >= kRenderStates) return kInvalid;
    *value = impl_->State.RenderStates[state];
    return D3D_OK;
}

// --- state blocks ---

HRESULT WINAPI RecordingDevice::CreateStateBlock(D3DSTATEBLOCKTYPE type,
                                                 IDirect3DStateBlock9** out) {
    HRESULT hr = impl_->Enter("CreateStateBlock", type, out);
    if (!out) return kInvalid;
    *out = nullptr;
    if (hr) return hr;
    // Refused while recording, and only the three Direct3D block types are accepted.
    if (impl_->Recording) return kInvalid;
    if (type != D3DSBT_ALL && type != D3DSBT_PIXELSTATE && type != D3DSBT_VERTEXSTATE)
        return kInvalid;
    // The pixel and vertex kinds hold everything as well; the product uses none of them.
    auto* sb = new StateBlock(impl_.get());
    // Every entry is marked, so the new block captures the full device state now and Apply later
    // restores all of it.
    sb->Mask.SetAll();
    Transfer(impl_->State, sb->State, sb->Mask);
    *out = sb;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::BeginStateBlock() {
    if (HRESULT hr = impl_->Enter("BeginStateBlock")) return hr;
    if (impl_->Recording) return kInvalid;
    // The new block collects setter writes through Target and Mask until EndStateBlock.
    impl_->Recording = new StateBlock(impl_.get());
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::EndStateBlock(IDirect3DStateBlock9** out) {
    HRESULT hr = impl_->Enter("EndStateBlock", out);
    if (!out) return kInvalid;
    *out = nullptr;
    if (hr) return hr;
    // Fails when no recording is in progress.
    if (!impl_->Recording) return kInvalid;
    *out = impl_->Recording;
    // The recorded block is handed over as it stands, without an added reference, and recording
    // ends.
    impl_->Recording = nullptr;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::SetClipStatus(const D3DCLIPSTATUS9* status) {
    if (HRESULT hr = impl_->Enter("SetClipStatus", status)) return hr;
    if (!status) return kInvalid;
    // Clip status lives on the device only and is not part of any state block.
    impl_->ClipStatus = *status;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::GetClipStatus(D3DCLIPSTATUS9* status) {
    if (HRESULT hr = impl_->Enter("GetClipStatus", status)) return hr;
    if (!status) return kInvalid;
    *status = impl_->ClipStatus;
    return D3D_OK;
}

// --- textures and samplers ---

HRESULT WINAPI RecordingDevice::GetTexture(DWORD stage, IDirect3DBaseTexture9** out) {
    HRESULT hr = impl_->Enter("GetTexture", stage, out);
    if (!out) return kInvalid;
    *out = nullptr;
    if (hr) return hr;
    // SamplerSlot maps the stage number to an index into Textures; a negative value means there is
    // no such sampler.
    int slot = SamplerSlot(stage);
    if (slot < 0) return kInvalid;
    Out(out, impl_->State.Textures[slot]);
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
    if (HRESULT hr = impl_->Enter("SetTexture", stage, texture)) return hr;
    int slot = SamplerSlot(stage);
    if (slot < 0) return kInvalid;
    Assign(impl_->Target().Textures[slot], texture);
    if (auto* mask = impl_->Mask()) mask->Textures.set(slot);
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                                     DWORD* value) {
    if (HRESULT hr = impl_->Enter("GetTextureStageState", stage, type, value)) return hr;
    if (!value || stage >= kStages || unsigned(type) >= kStageTypes) return kInvalid;
    *value = impl_->State.StageStates[stage][type];
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                                     DWORD value) {
    if (HRESULT hr = impl_->Enter("SetTextureStageState", stage, type, value)) return hr;
    if (stage >= kStages || unsigned(type) >= kStageTypes) return kInvalid;
    impl_->Target().StageStates[stage][type] = value;
    // Stage states share one flat mask: the bit is stage times kStageTypes plus type.
    if (auto* mask = impl_->Mask()) mask->StageStates.set(stage * kStageTypes + type);
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type,
                                                DWORD* value) {
    if (HRESULT hr = impl_->Enter("GetSamplerState", sampler, type, value)) return hr;
    int slot = SamplerSlot(sampler);
    if (!value || slot < 0 || unsigned(type) >= kSamplerTypes) return kInvalid;
    *value = impl_->State.SamplerStates[slot][type];
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type,
                                                DWORD value) {
    if (HRESULT hr = impl_->Enter("SetSamplerState", sampler, type, value)) return hr;
    int slot = SamplerSlot(sampler);
    if (slot < 0 || unsigned(type) >= kSamplerTypes) return kInvalid;
    impl_->Target().SamplerStates[slot][type] = value;
    // Sampler states use the same flattening with kSamplerTypes per slot.
    if (auto* mask = impl_->Mask()) mask->SamplerStates.set(slot * kSamplerTypes + type);
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::ValidateDevice(DWORD* passes) {
    if (HRESULT hr = impl_->Enter("ValidateDevice", passes)) return hr;
    if (!passes) return kInvalid;
    *passes = 1;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::SetPaletteEntries(UINT palette, const PALETTEENTRY* entries) {
    // Palettes are not supported; each palette call is logged and refused.
    impl_->Enter("SetPaletteEntries", palette, entries);
    return kInvalid;
}

HRESULT WINAPI RecordingDevice::GetPaletteEntries(UINT palette, PALETTEENTRY* entries) {
    impl_->Enter("GetPaletteEntries", palette, entries);
    return kInvalid;
}

HRESULT WINAPI RecordingDevice::SetCurrentTexturePalette(UINT palette) {
    impl_->Enter("SetCurrentTexturePalette", palette);
    return kInvalid;
}

HRESULT WINAPI RecordingDevice::GetCurrentTexturePalette(UINT* palette) {
    impl_->Enter("GetCurrentTexturePalette", palette);
    return kInvalid;
}

HRESULT WINAPI RecordingDevice::SetScissorRect(const RECT* rect) {
    if (HRESULT hr = impl_->Enter("SetScissorRect", rect)) return hr;
    if (!rect) return kInvalid;
    impl_->Target().Scissor = *rect;
    if (auto* mask = impl_->Mask()) mask->Scissor = true;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::GetScissorRect(RECT* rect) {
    if (HRESULT hr = impl_->Enter("GetScissorRect", rect)) return hr;
    if (!rect) return kInvalid;
    *rect = impl_->State.Scissor;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::SetSoftwareVertexProcessing(WINBOOL software) {
    if (HRESULT hr = impl_->Enter("SetSoftwareVertexProcessing", software)) return hr;
    // Stored on the device, outside DeviceState, so state blocks neither capture nor restore it.
    impl_->SoftwareVP = software;
    return D3D_OK;
}

WINBOOL WINAPI RecordingDevice::GetSoftwareVertexProcessing() {
    impl_->Enter("GetSoftwareVertexProcessing");
    return impl_->SoftwareVP;
}

HRESULT WINAPI RecordingDevice::SetNPatchMode(float segments) {
    if (HRESULT hr = impl_->Enter("SetNPatchMode", segments)) return hr;
    // The value is stored unchecked and, like other state, can be recorded into a block.
    impl_->Target().NPatchMode = segments;
    if (auto* mask = impl_->Mask()) mask->NPatchMode = true;
    return D3D_OK;
}

float WINAPI RecordingDevice::GetNPatchMode() {
    impl_->Enter("GetNPatchMode");
    return impl_->State.NPatchMode;
}

// --- drawing: recorded, nothing drawn ---

HRESULT WINAPI RecordingDevice::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) {
    // The counters change before Enter, so a draw refused by an injected failure is still counted.
    // Only triangle lists add to ListDraws, with count added as triangles; DrawIndexedPrimitive
    // touches no counter.
    ++impl_->Draws;
    if (type == D3DPT_TRIANGLELIST) {
        ++impl_->ListDraws;
        impl_->ListTriangles += long(count);
    }
    return impl_->Enter("DrawPrimitive", type, start, count);
}

HRESULT WINAPI RecordingDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex,
                                                     UINT minIndex, UINT vertices, UINT startIndex,
                                                     UINT count) {
    return impl_->Enter("DrawIndexedPrimitive", type, baseVertex, minIndex, vertices, startIndex,
                        count);
}

HRESULT WINAPI RecordingDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data,
                                                UINT stride) {
    if (HRESULT hr = impl_->Enter("DrawPrimitiveUP", type, count, data, stride)) return hr;
    // Both the vertex data and a non-zero stride are required.
    if (!data || !stride) return kInvalid;
    // Direct3D leaves stream 0 unset after drawing from user memory.
    DeviceState& s = impl_->State;
    // Cleared in the device's own state, not through Target, and only after the draw has passed
    // its checks.
    Assign(s.Streams[0].Buffer, static_cast<IDirect3DVertexBuffer9*>(nullptr));
    s.Streams[0].Offset = s.Streams[0].Stride = 0;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex,
                                                       UINT vertices, UINT count,
                                                       const void* indices, D3DFORMAT format,
                                                       const void* data, UINT stride) {
    if (HRESULT hr = impl_->Enter("DrawIndexedPrimitiveUP", type, minIndex, vertices, count,
                                  indices, format, data, stride))
        return hr;
    if (!indices || !data || !stride) return kInvalid;
    DeviceState& s = impl_->State;
    Assign(s.Streams[0].Buffer, static_cast<IDirect3DVertexBuffer9*>(nullptr));
    s.Streams[0].Offset = s.Streams[0].Stride = 0;
    // The indexed form also clears the index buffer binding.
    Assign(s.Indices, static_cast<IDirect3DIndexBuffer9*>(nullptr));
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::ProcessVertices(UINT src, UINT dst, UINT count,
                                                IDirect3DVertexBuffer9* buffer,
                                                IDirect3DVertexDeclaration9* decl, DWORD flags) {
    impl_->Enter("ProcessVertices", src, dst, count, buffer, decl, flags);
    // Vertex processing is not supported.
    return kInvalid;
}

// --- vertex formats and shaders ---

HRESULT WINAPI RecordingDevice::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                                        IDirect3DVertexDeclaration9** out) {
    HRESULT hr = impl_->Enter("CreateVertexDeclaration", elements, out);
    if (!out) return kInvalid;
    *out = nullptr;
    if (hr) return hr;
    if (!elements) return kInvalid;
    std::vector<D3DVERTEXELEMENT9> list;
    // Elements are copied up to and including the entry whose stream is 0xFF, and that terminator
    // is kept, so GetDeclaration counts it. A list with no terminator within MAXD3DDECLLENGTH + 1
    // entries is refused.
    for (int i = 0;; ++i) {
        if (i > MAXD3DDECLLENGTH) return kInvalid;
        list.push_back(elements[i]);
        if (elements[i].Stream == 0xFF) break;
    }
    *out = new VertexDeclaration(impl_.get(), std::move(list));
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) {
    if (HRESULT hr = impl_->Enter("SetVertexDeclaration", decl)) return hr;
    // Null clears the binding.
    Assign(impl_->Target().Declaration, decl);
    if (auto* mask = impl_->Mask()) mask->Declaration = true;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::GetVertexDeclaration(IDirect3DVertexDeclaration9** out) {
    HRESULT hr = impl_->Enter("GetVertexDeclaration", out);
    if (!out) return kInvalid;
    *out = nullptr;
    if (hr) return hr;
    Out(out, impl_->State.Declaration);
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::SetFVF(DWORD fvf) {
    if (HRESULT hr = impl_->Enter("SetFVF", fvf)) return hr;
    // FVF and the declaration are kept separately; setting one does not clear the other.
    impl_->Target().FVF = fvf;
    if (auto* mask = impl_->Mask()) mask->FVF = true;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::GetFVF(DWORD* fvf) {
    if (HRESULT hr = impl_->Enter("GetFVF", fvf)) return hr;
    if (!fvf) return kInvalid;
    *fvf = impl_->State.FVF;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::CreateVertexShader(const DWORD* code,
                                                   IDirect3DVertexShader9** out) {
    HRESULT hr = impl_->Enter("CreateVertexShader", code, out);
    if (!out) return kInvalid;
    *out = nullptr;
    if (hr) return hr;
    std::vector<DWORD> c = ShaderCode(code);
    // The first token's upper 16 bits must be 0xFFFE for a vertex shader, while pixel shaders
    // below need 0xFFFF. A null code pointer yields an empty vector and fails here too.
    if (c.empty() || (c[0] & 0xFFFF0000) != 0xFFFE0000) return kInvalid;
    *out = new VertexShader(impl_.get(), std::move(c));
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::SetVertexShader(IDirect3DVertexShader9* shader) {
    if (HRESULT hr = impl_->Enter("SetVertexShader", shader)) return hr;
    Assign(impl_->Target().VertexShader, shader);
    if (auto* mask = impl_->Mask()) mask->VertexShader = true;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::GetVertexShader(IDirect3DVertexShader9** out) {
    HRESULT hr = impl_->Enter("GetVertexShader", out);
    if (!out) return kInvalid;
    *out = nullptr;
    if (hr) return hr;
    Out(out, impl_->State.VertexShader);
    return D3D_OK;
}

namespace {

// Shader constants: a run of registers written into the target state, marked when recording.
template <class T, size_t N, size_t W, size_t M>
HRESULT SetConstants(T (&regs)[N][W], std::bitset<M>* mask, UINT start, const T* data, UINT count) {
    // Bounds are checked without adding start and count. With 16 registers, start 12 and count 4
    // passes, count 5 fails, and start 16 with count 0 passes and copies nothing. W is the
    // register width, so count registers copy count times W values.
    if (!data || start > N || count > N - start) return kInvalid;
    std::memcpy(regs[start], data, sizeof(T) * W * count);
    // Each written register is marked on its own, so a state block captures only those registers.
    if (mask)
        for (UINT i = 0; i < count; ++i)
            mask->set(start + i);
    return D3D_OK;
}

template <class T, size_t N, size_t W>
HRESULT GetConstants(const T (&regs)[N][W], UINT start, T* data, UINT count) {
    if (!data || start > N || count > N - start) return kInvalid;
    std::memcpy(data, regs[start], sizeof(T) * W * count);
    return D3D_OK;
}

} // namespace

// Defines the Set and Get pair for one constant kind. The logged name is pasted together, for
// example SetVertexShaderConstantF, and the mask field shares the state field's name.
#define CONSTANTS(Stage, Kind, Type, Field)                                                        \
    HRESULT WINAPI RecordingDevice::Set##Stage##ShaderConstant##Kind(UINT start, const Type* data, \
                                                                     UINT count) {                 \
        if (HRESULT hr = impl_->Enter("Set" #Stage "ShaderConstant" #Kind, start, data, count))    \
            return hr;                                                                             \
        StateMask* m = impl_->Mask();                                                              \
        return SetConstants(impl_->Target().Field, m ? &m->Field : nullptr, start, data, count);   \
    }                                                                                              \
    HRESULT WINAPI RecordingDevice::Get##Stage##ShaderConstant##Kind(UINT start, Type* data,       \
                                                                     UINT count) {                 \
        if (HRESULT hr = impl_->Enter("Get" #Stage "ShaderConstant" #Kind, start, data, count))    \
            return hr;                                                                             \
        return GetConstants(impl_->State.Field, start, data, count);                               \
    }

CONSTANTS(Vertex, F, float, VsFloat)
CONSTANTS(Vertex, I, int, VsInt)
CONSTANTS(Vertex, B, WINBOOL, VsBool)
CONSTANTS(Pixel, F, float, PsFloat)
CONSTANTS(Pixel, I, int, PsInt)
CONSTANTS(Pixel, B, WINBOOL, PsBool)

HRESULT WINAPI RecordingDevice::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer,
                                                UINT offset, UINT stride) {
    if (HRESULT hr = impl_->Enter("SetStreamSource", stream, buffer, offset, stride)) return hr;
    // Offset and stride are stored as given, without checks against the buffer.
    if (stream >= kStreams) return kInvalid;
    StreamSource& s = impl_->Target().Streams[stream];
    Assign(s.Buffer, buffer);
    s.Offset = offset;
    s.Stride = stride;
    if (auto* mask = impl_->Mask()) mask->Streams.set(stream);
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** out,
                                                UINT* offset, UINT* stride) {
    HRESULT hr = impl_->Enter("GetStreamSource", stream, out, offset, stride);
    // All three out pointers are required before anything is written. On an injected failure only
    // the buffer pointer has been cleared.
    if (!out || !offset || !stride) return kInvalid;
    *out = nullptr;
    if (hr) return hr;
    if (stream >= kStreams) return kInvalid;
    const StreamSource& s = impl_->State.Streams[stream];
    Out(out, s.Buffer);
    *offset = s.Offset;
    *stride = s.Stride;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::SetStreamSourceFreq(UINT stream, UINT divider) {
    if (HRESULT hr = impl_->Enter("SetStreamSourceFreq", stream, divider)) return hr;
    if (stream >= kStreams) return kInvalid;
    // The divider is stored raw; no meaning is given to its bits.
    impl_->Target().StreamFreq[stream] = divider;
    if (auto* mask = impl_->Mask()) mask->StreamFreq.set(stream);
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::GetStreamSourceFreq(UINT stream, UINT* divider) {
    if (HRESULT hr = impl_->Enter("GetStreamSourceFreq", stream, divider)) return hr;
    if (!divider || stream >= kStreams) return kInvalid;
    *divider = impl_->State.StreamFreq[stream];
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::SetIndices(IDirect3DIndexBuffer9* indices) {
    if (HRESULT hr = impl_->Enter("SetIndices", indices)) return hr;
    Assign(impl_->Target().Indices, indices);
    if (auto* mask = impl_->Mask()) mask->Indices = true;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::GetIndices(IDirect3DIndexBuffer9** out) {
    HRESULT hr = impl_->Enter("GetIndices", out);
    if (!out) return kInvalid;
    *out = nullptr;
    if (hr) return hr;
    Out(out, impl_->State.Indices);
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::CreatePixelShader(const DWORD* code, IDirect3DPixelShader9** out) {
    HRESULT hr = impl_->Enter("CreatePixelShader", code, out);
    if (!out) return kInvalid;
    *out = nullptr;
    if (hr) return hr;
    std::vector<DWORD> c = ShaderCode(code);
    if (c.empty() || (c[0] & 0xFFFF0000) != 0xFFFF0000) return kInvalid;
    *out = new PixelShader(impl_.get(), std::move(c));
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::SetPixelShader(IDirect3DPixelShader9* shader) {
    if (HRESULT hr = impl_->Enter("SetPixelShader", shader)) return hr;
    Assign(impl_->Target().PixelShader, shader);
    if (auto* mask = impl_->Mask()) mask->PixelShader = true;
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::GetPixelShader(IDirect3DPixelShader9** out) {
    HRESULT hr = impl_->Enter("GetPixelShader", out);
    if (!out) return kInvalid;
    *out = nullptr;
    if (hr) return hr;
    Out(out, impl_->State.PixelShader);
    return D3D_OK;
}

HRESULT WINAPI RecordingDevice::DrawRectPatch(UINT handle, const float* segments,
                                              const D3DRECTPATCH_INFO* info) {
    impl_->Enter("DrawRectPatch", handle, segments, info);
    return kInvalid;
}

HRESULT WINAPI RecordingDevice::DrawTriPatch(UINT handle, const float* segments,
                                             const D3DTRIPATCH_INFO* info) {
    impl_->Enter("DrawTriPatch", handle, segments, info);
    return kInvalid;
}

HRESULT WINAPI RecordingDevice::DeletePatch(UINT handle) {
    impl_->Enter("DeletePatch", handle);
    return kInvalid;
}

HRESULT WINAPI RecordingDevice::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** out) {
    // Queries are not supported; out is cleared and the call refused.
    impl_->Enter("CreateQuery", type, out);
    if (out) *out = nullptr;
    return kInvalid;
}

// --- for tests ---

IDirect3DSurface9* RecordingDevice::BackBuffer() const {
    // Returned without an added reference, so the caller must not release it.
    return impl_->Back;
}
IDirect3DSurface9* RecordingDevice::AutoDepthStencil() const {
    return impl_->AutoDepth;
}
const std::vector<DeviceCall>& RecordingDevice::Calls() const {
    return impl_->Log;
}
void RecordingDevice::ClearCalls() {
    impl_->Log.clear();
}
void RecordingDevice::SetLogging(bool on) {
    impl_->Logging = on;
}
// Surface::Release turns the same flag off and back on around a level's release.
void RecordingDevice::LogReleases(bool on) {
    impl_->LogReleases = on;
}

int RecordingDevice::CountCalls(const char* method) const {
    // Matches by text, so every logged call whose name equals the string counts.
    return int(std::count_if(impl_->Log.begin(), impl_->Log.end(), [method](const DeviceCall& c) {
        return std::strcmp(c.Method, method) == 0;
    }));
}

DWORD RecordingDevice::PeekRenderState(D3DRENDERSTATETYPE state) const {
    // The Peek helpers read the device's own state, so values set while recording don't appear.
    // Out-of-range indices give 0 or an empty value instead of failing.
    return unsigned(state) < kRenderStates ? impl_->State.RenderStates[state] : 0;
}

DWORD RecordingDevice::PeekSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type) const {
    int slot = SamplerSlot(sampler);
    return slot >= 0 && unsigned(type) < kSamplerTypes ? impl_->State.SamplerStates[slot][type] : 0;
}

DWORD RecordingDevice::PeekTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const {
    return stage < kStages && unsigned(type) < kStageTypes ? impl_->State.StageStates[stage][type]
                                                           : 0;
}

D3DMATRIX RecordingDevice::PeekTransform(D3DTRANSFORMSTATETYPE state) const {
    return unsigned(state) < kTransforms ? impl_->State.Transforms[state] : D3DMATRIX{};
}

IDirect3DSurface9* RecordingDevice::PeekRenderTarget(DWORD index) const {
    return index < kRenderTargets ? impl_->RenderTargets[index] : nullptr;
}

IDirect3DSurface9* RecordingDevice::PeekDepthStencil() const {
    return impl_->DepthStencil;
}

IDirect3DBaseTexture9* RecordingDevice::PeekTexture(DWORD stage) const {
    int slot = SamplerSlot(stage);
    return slot >= 0 ? impl_->State.Textures[slot] : nullptr;
}

StreamSource RecordingDevice::PeekStreamSource(UINT stream) const {
    return stream < kStreams ? impl_->State.Streams[stream] : StreamSource{};
}

D3DVIEWPORT9 RecordingDevice::PeekViewport() const {
    return impl_->State.Viewport;
}
RECT RecordingDevice::PeekScissorRect() const {
    return impl_->State.Scissor;
}
UINT RecordingDevice::PeekStreamSourceFreq(UINT stream) const {
    return stream < kStreams ? impl_->State.StreamFreq[stream] : 0;
}
DWORD RecordingDevice::PeekFVF() const {
    return impl_->State.FVF;
}
IDirect3DVertexDeclaration9* RecordingDevice::PeekVertexDeclaration() const {
    return impl_->State.Declaration;
}
IDirect3DVertexShader9* RecordingDevice::PeekVertexShader() const {
    return impl_->State.VertexShader;
}
IDirect3DPixelShader9* RecordingDevice::PeekPixelShader() const {
    return impl_->State.PixelShader;
}
bool RecordingDevice::InScene() const {
    return impl_->InScene;
}

ULONG RecordingDevice::PeekRefCount(IUnknown* object) {
    if (!object) return 0;
    // The AddRef and Release pair returns the count as it stands, and the Release is noted like
    // any other. For an implicit surface at 0, AddRef gives 1 and Release returns 0.
    object->AddRef();
    return object->Release();
}

const void* RecordingDevice::PeekBufferBytes(IUnknown* buffer) {
    // Returns null for anything that isn't one of the two buffer kinds.
    if (auto* vb = dynamic_cast<VertexBuffer*>(buffer)) return vb->Bytes.data();
    if (auto* ib = dynamic_cast<IndexBuffer*>(buffer)) return ib->Bytes.data();
    return nullptr;
}

bool RecordingDevice::PeekLocked(IUnknown* resource) {
    if (auto* vb = dynamic_cast<VertexBuffer*>(resource)) return vb->Locks > 0;
    if (auto* ib = dynamic_cast<IndexBuffer*>(resource)) return ib->Locks > 0;
    if (auto* s = dynamic_cast<Surface*>(resource)) return s->Locked;
    // A texture counts as locked when any of its levels is.
    if (auto* t = dynamic_cast<Texture*>(resource))
        return std::any_of(t->Levels.begin(), t->Levels.end(),
                           [](const Surface* l) { return l->Locked; });
    return false;
}

ULONG RecordingDevice::RefCount() const {
    return impl_->Refs;
}
int RecordingDevice::LiveObjects() const {
    // Counts registered objects only; texture levels and the two implicit surfaces are left out.
    return int(impl_->Live.size());
}

int RecordingDevice::LiveDefaultPoolObjects() const {
    // These are the same objects whose presence makes Reset refuse.
    return int(std::count_if(impl_->Live.begin(), impl_->Live.end(),
                             [](const Tracked* t) { return t->DefaultPool; }));
}

void RecordingDevice::SetResetResult(HRESULT hr) {
    // Reset returns this after its own precondition checks pass, until it is changed.
    impl_->ResetResult = hr;
}
int RecordingDevice::ResetCalls() const {
    return impl_->Resets;
}
void RecordingDevice::SetCooperativeLevel(HRESULT hr) {
    impl_->CooperativeLevel = hr;
}

void RecordingDevice::RefuseRenderTargetFormat(D3DFORMAT format) {
    // Holds one format at a time and replaces the previous one; AllowRenderTargets does not clear
    // it.
    impl_->RefusedTargetFormat = format;
}

void RecordingDevice::RefuseRenderTarget(D3DFORMAT format, HRESULT hr) {
    // Adds to the refusal list that CreateTexture searches; D3DFMT_UNKNOWN refuses every format.
    impl_->TargetRefusals.emplace_back(format, hr);
}
void RecordingDevice::AllowRenderTargets() {
    impl_->TargetRefusals.clear();
}

void RecordingDevice::SetLargestTexture(UINT width, UINT height) {
    impl_->LargestTextureWidth = width;
    impl_->LargestTextureHeight = height;
}

void RecordingDevice::FailCall(const char* method, int nth, HRESULT hr) {
    // nth counts calls to the method from now on, 1 being the next one; values below 1 are
    // ignored.
    if (nth >= 1) impl_->Failures.push_back(FailureRule{method, nth, hr});
}

void RecordingDevice::LockWithoutMemory(int nth) {
    // The nth buffer Lock from now succeeds without handing out memory; Buffer::Lock checks for
    // this result.
    if (nth >= 1) impl_->Failures.push_back(FailureRule{"Lock", nth, LockedWithoutMemory});
}

void RecordingDevice::ClearFailures() {
    // Drops rules that have not fired yet.
    impl_->Failures.clear();
}

} // namespace recdevice
