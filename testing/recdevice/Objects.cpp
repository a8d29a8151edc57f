// The objects behind the recording device: surfaces, textures, buffers, declarations, shaders and
// state blocks, each with its own reference count.
#include "Internal.h"

#include <algorithm>

namespace recdevice {

// Each object adds itself to the device's Live set when asked. Reset and LiveObjects read that
// set, and DefaultPool is the flag Reset refuses on. Texture levels and implicit surfaces pass
// false for registered, so they never appear there.
Tracked::Tracked(RecordingDevice::Impl* dev, bool registered, bool defaultPool)
    : Dev(dev), Registered(registered), DefaultPool(defaultPool) {
    if (Registered && Dev) Dev->Live.insert(this);
}

// Removal is skipped once Dev is null, which is why the device destructor clears Live itself after
// orphaning what remains.
Tracked::~Tracked() {
    if (Registered && Dev) Dev->Live.erase(this);
}

namespace {

// Hands out the device with one reference added for the caller. After an object is orphaned its
// Dev is null, so the call fails with the out pointer left null.
HRESULT DeviceOf(RecordingDevice::Impl* dev, IDirect3DDevice9** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (!dev) return D3DERR_INVALIDCALL;
    dev->Self->AddRef();
    *out = dev->Self;
    return D3D_OK;
}

// Logging and failure injection for a call on an object; objects whose device is gone do neither.
template <class... A> HRESULT Enter(RecordingDevice::Impl* dev, const char* method, A... args) {
    // The result goes back to the caller unchanged, so a non-zero value from the device makes the
    // calling method return it at once.
    return dev ? dev->Enter(method, args...) : D3D_OK;
}

// Shared release step: returns the count after decrementing and deletes the object when it reaches
// zero, so the caller must not touch self after a zero result.
template <class T> ULONG Drop(T* self, ULONG& refs) {
    ULONG r = --refs;
    if (r == 0) delete self;
    return r;
}

// True when riid equals any id in the list; the order of the list does not matter.
bool Is(REFIID riid, std::initializer_list<GUID> ids) {
    for (const GUID& g : ids)
        if (IsEqualGUID(riid, g)) return true;
    return false;
}

// COM-style answer: E_POINTER for a null out, E_NOINTERFACE with a cleared out for an unknown id,
// otherwise the object with one reference added.
template <class T> HRESULT Answer(T* self, bool match, void** out) {
    if (!out) return E_POINTER;
    if (!match) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    self->AddRef();
    *out = self;
    return S_OK;
}

} // namespace

// Private data and priorities are not used by the product.
#define RESOURCE_EXTRAS(Class)                                                                     \
    HRESULT WINAPI Class::SetPrivateData(REFGUID, const void*, DWORD, DWORD) {                     \
        return D3DERR_INVALIDCALL;                                                                 \
    }                                                                                              \
    HRESULT WINAPI Class::GetPrivateData(REFGUID, void*, DWORD*) {                                 \
        return D3DERR_INVALIDCALL;                                                                 \
    }                                                                                              \
    HRESULT WINAPI Class::FreePrivateData(REFGUID) {                                               \
        return D3DERR_INVALIDCALL;                                                                 \
    }                                                                                              \
    DWORD WINAPI Class::SetPriority(DWORD) {                                                       \
        return 0;                                                                                  \
    }                                                                                              \
    DWORD WINAPI Class::GetPriority() {                                                            \
        return 0;                                                                                  \
    }                                                                                              \
    void WINAPI Class::PreLoad() {}

// Bytes per row; for the block-compressed formats a row is a row of 4x4 blocks. With DXT1, width
// 10 gives (10+3)/4 = 3 blocks of 8 bytes, 24 bytes; width 0 still gives one block, 8 bytes. Any
// format not listed falls back to 4 bytes per pixel.
UINT PitchOf(D3DFORMAT f, UINT width) {
    switch (f) {
    case D3DFMT_DXT1:
        return std::max(1u, (width + 3) / 4) * 8;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        return std::max(1u, (width + 3) / 4) * 16;
    case D3DFMT_L8:
    case D3DFMT_A8:
    case D3DFMT_P8:
    case D3DFMT_R3G3B2:
    case D3DFMT_A4L4:
        return width;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A8L8:
    case D3DFMT_L16:
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
    case D3DFMT_R16F:
    case D3DFMT_V8U8:
        return width * 2;
    case D3DFMT_A16B16G16R16:
    case D3DFMT_A16B16G16R16F:
    case D3DFMT_G32R32F:
        return width * 8;
    case D3DFMT_A32B32G32R32F:
        return width * 16;
    default:
        return width * 4;
    }
}

// Number of rows in the lock buffer: height 10 in DXT5 gives (10+3)/4 = 3 block rows, while an
// uncompressed format keeps its height.
UINT RowsOf(D3DFORMAT f, UINT height) {
    bool block = f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 ||
                 f == D3DFMT_DXT5;
    return block ? std::max(1u, (height + 3) / 4) : height;
}

// --- Surface ---

Surface::Surface(RecordingDevice::Impl* dev, const D3DSURFACE_DESC& desc, IUnknown* container,
                 bool implicit, bool lockable)
    : Tracked(dev, !container && !implicit,
              !container && !implicit && desc.Pool == D3DPOOL_DEFAULT),
      Desc(desc), Container(container), Implicit(implicit), Lockable(lockable),
      Refs(container || implicit ? 0 : 1) {}

Surface::~Surface() = default;

// Surfaces answer only to IUnknown, IDirect3DResource9 and IDirect3DSurface9.
HRESULT WINAPI Surface::QueryInterface(REFIID riid, void** out) {
    return Answer(
        static_cast<IDirect3DSurface9*>(this),
        Is(riid, {__uuidof(IUnknown), __uuidof(IDirect3DResource9), __uuidof(IDirect3DSurface9)}),
        out);
}

// A level's references are its texture's, as in Direct3D.
ULONG WINAPI Surface::AddRef() {
    // An implicit surface's own count starts at 0, so its first AddRef returns 1; a standalone one
    // starts at 1.
    return Container ? Container->AddRef() : ++Refs;
}

// The release is noted against the surface itself before any count changes, so a level's release
// is logged under the surface.
ULONG WINAPI Surface::Release() {
    if (Dev) Dev->NoteRelease(static_cast<IDirect3DSurface9*>(this));
    if (Container) {
        // One call, logged as the level's: the container's share is not a second one.
        RecordingDevice::Impl* dev = Dev;
        const bool noted = dev && dev->LogReleases;
        if (noted) dev->LogReleases = false;
        ULONG left = Container->Release();
        if (noted) dev->LogReleases = true;
        return left;
    }
    // Implicit surfaces, the back buffer and the automatic depth surface, are owned by the device
    // and deleted only in its destructor; their count stops at 0 instead of deleting.
    if (Implicit) return Refs ? --Refs : 0;
    // Standalone surfaces delete themselves when their count reaches zero.
    return Drop(this, Refs);
}

HRESULT WINAPI Surface::GetDevice(IDirect3DDevice9** device) {
    return DeviceOf(Dev, device);
}
RESOURCE_EXTRAS(Surface)
D3DRESOURCETYPE WINAPI Surface::GetType() {
    return D3DRTYPE_SURFACE;
}

HRESULT WINAPI Surface::GetContainer(REFIID riid, void** container) {
    // Enter runs before the null check, so a failed call is still logged. A level answers with its
    // texture, a standalone or implicit surface with the device, and only an orphaned surface
    // without a container reports E_NOINTERFACE.
    if (HRESULT hr = Enter(Dev, "GetContainer", this, container)) return hr;
    if (!container) return D3DERR_INVALIDCALL;
    if (Container) return Container->QueryInterface(riid, container);
    if (Dev) return Dev->Self->QueryInterface(riid, container);
    *container = nullptr;
    return E_NOINTERFACE;
}

HRESULT WINAPI Surface::GetDesc(D3DSURFACE_DESC* desc) {
    if (HRESULT hr = Enter(Dev, "GetDesc", this, desc)) return hr;
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = Desc;
    return D3D_OK;
}

HRESULT Surface::DoLock(D3DLOCKED_RECT* locked, const RECT* rect) {
    // Only one lock at a time: a second lock before UnlockRect fails. Locking also fails on a
    // surface made non-lockable: default-pool textures without dynamic usage, the implicit
    // surfaces, render targets created unlockable, and depth surfaces not in a lockable format.
    if (!locked || !Lockable || Locked) return D3DERR_INVALIDCALL;
    UINT pitch = PitchOf(Desc.Format, Desc.Width);
    // The buffer is allocated zeroed on the first lock and kept until Resize clears it, so data
    // written under one lock is seen by the next.
    if (Bits.empty()) Bits.assign(size_t(pitch) * RowsOf(Desc.Format, Desc.Height), 0);
    size_t offset = 0;
    // The rectangle must lie inside the surface and not be empty; right and bottom are exclusive,
    // so a rectangle ending at Width is allowed.
    if (rect) {
        if (rect->left < 0 || rect->top < 0 || rect->right > LONG(Desc.Width) ||
            rect->bottom > LONG(Desc.Height) || rect->left >= rect->right ||
            rect->top >= rect->bottom)
            return D3DERR_INVALIDCALL;
        // For A8R8G8B8 at width 256 the pitch is 1024, and a rectangle at left 8, top 2 starts
        // 2*1024 + 32 = 2080 bytes in.
        offset = size_t(rect->top) * pitch + PitchOf(Desc.Format, UINT(rect->left));
    }
    // The pitch is always the full surface row, also when a rectangle is given.
    locked->Pitch = INT(pitch);
    locked->pBits = Bits.data() + offset;
    Locked = true;
    return D3D_OK;
}

HRESULT Surface::DoUnlock() {
    // Unlocking a surface that isn't locked fails.
    if (!Locked) return D3DERR_INVALIDCALL;
    Locked = false;
    return D3D_OK;
}

HRESULT WINAPI Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    if (HRESULT hr = Enter(Dev, "LockRect", this, locked, rect, flags)) return hr;
    return DoLock(locked, rect);
}

HRESULT WINAPI Surface::UnlockRect() {
    if (HRESULT hr = Enter(Dev, "UnlockRect", this)) return hr;
    return DoUnlock();
}

HRESULT WINAPI Surface::GetDC(HDC*) {
    return D3DERR_INVALIDCALL;
}
HRESULT WINAPI Surface::ReleaseDC(HDC) {
    return D3DERR_INVALIDCALL;
}

// Reset uses this on the implicit surfaces. The old contents and any open lock are dropped, and
// the next lock allocates a buffer of the new size.
void Surface::Resize(UINT width, UINT height, D3DFORMAT format) {
    Desc.Width = width;
    Desc.Height = height;
    Desc.Format = format;
    Bits.clear();
    Locked = false;
}

// --- Texture ---

Texture::Texture(RecordingDevice::Impl* dev, UINT width, UINT height, UINT levels, DWORD usage,
                 D3DFORMAT format, D3DPOOL pool)
    : Tracked(dev, true, pool == D3DPOOL_DEFAULT) {
    // Lockable unless it lives in video memory without being dynamic.
    bool lockable = pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC);
    // Each level halves both sides but never goes below 1. A 256x64 texture has level 2 at 64x16,
    // level 7 at 2x1 (64>>7 is 0, raised to 1) and level 8 at 1x1. CreateTexture has already
    // checked the level count.
    for (UINT i = 0; i < levels; ++i) {
        D3DSURFACE_DESC d{};
        d.Format = format;
        d.Type = D3DRTYPE_SURFACE;
        d.Usage = usage;
        d.Pool = pool;
        d.MultiSampleType = D3DMULTISAMPLE_NONE;
        d.Width = std::max(1u, width >> i);
        d.Height = std::max(1u, height >> i);
        // Levels get the texture as container, so they keep no count of their own and are not
        // registered in Live. Their AddRef and Release go to the texture.
        Levels.push_back(
            new Surface(dev, d, static_cast<IDirect3DTexture9*>(this), false, lockable));
    }
}

// The levels are deleted here, so a level pointer from GetSurfaceLevel lives exactly as long as
// the texture.
Texture::~Texture() {
    for (Surface* s : Levels)
        delete s;
}

// The device destructor calls this on textures that outlive it. Every level loses its device as
// well, so their calls stop logging and their GetDevice fails.
void Texture::Orphan() {
    Dev = nullptr;
    for (Surface* s : Levels)
        s->Dev = nullptr;
}

HRESULT WINAPI Texture::QueryInterface(REFIID riid, void** out) {
    return Answer(static_cast<IDirect3DTexture9*>(this),
                  Is(riid, {__uuidof(IUnknown), __uuidof(IDirect3DResource9),
                            __uuidof(IDirect3DBaseTexture9), __uuidof(IDirect3DTexture9)}),
                  out);
}

ULONG WINAPI Texture::AddRef() {
    return ++Refs;
}
ULONG WINAPI Texture::Release() {
    if (Dev) Dev->NoteRelease(static_cast<IDirect3DTexture9*>(this));
    return Drop(this, Refs);
}
HRESULT WINAPI Texture::GetDevice(IDirect3DDevice9** device) {
    return DeviceOf(Dev, device);
}
RESOURCE_EXTRAS(Texture)
D3DRESOURCETYPE WINAPI Texture::GetType() {
    return D3DRTYPE_TEXTURE;
}

// Returns the previous value; the new one is capped at the last level index, so a 9-level texture
// stores at most 8.
DWORD WINAPI Texture::SetLOD(DWORD lod) {
    DWORD old = Lod;
    Lod = std::min<DWORD>(lod, DWORD(Levels.size() - 1));
    return old;
}
DWORD WINAPI Texture::GetLOD() {
    return Lod;
}

DWORD WINAPI Texture::GetLevelCount() {
    // The result of Enter is dropped because the method can only return a count; the call is still
    // logged.
    Enter(Dev, "GetLevelCount", this);
    return DWORD(Levels.size());
}

HRESULT WINAPI Texture::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) {
    AutoGenFilter = filter;
    return D3D_OK;
}
D3DTEXTUREFILTERTYPE WINAPI Texture::GetAutoGenFilterType() {
    return AutoGenFilter;
}
// Nothing is generated; the levels keep whatever they hold.
void WINAPI Texture::GenerateMipSubLevels() {}

HRESULT WINAPI Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    if (HRESULT hr = Enter(Dev, "GetLevelDesc", this, level, desc)) return hr;
    if (!desc || level >= Levels.size()) return D3DERR_INVALIDCALL;
    *desc = Levels[level]->Desc;
    return D3D_OK;
}

HRESULT WINAPI Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
    // Enter runs first so the call is logged, then the out pointer is cleared before an injected
    // failure is returned. The level comes back with one reference added, which lands on the
    // texture.
    HRESULT hr = Enter(Dev, "GetSurfaceLevel", this, level, surface);
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (hr) return hr;
    if (level >= Levels.size()) return D3DERR_INVALIDCALL;
    Levels[level]->AddRef();
    *surface = Levels[level];
    return D3D_OK;
}

HRESULT WINAPI Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                                 DWORD flags) {
    if (HRESULT hr = Enter(Dev, "LockRect", this, level, locked, rect, flags)) return hr;
    // Level locks follow the surface's own lock rules; an out-of-range level fails after the call
    // has been logged.
    if (level >= Levels.size()) return D3DERR_INVALIDCALL;
    return Levels[level]->DoLock(locked, rect);
}

HRESULT WINAPI Texture::UnlockRect(UINT level) {
    if (HRESULT hr = Enter(Dev, "UnlockRect", this, level)) return hr;
    if (level >= Levels.size()) return D3DERR_INVALIDCALL;
    return Levels[level]->DoUnlock();
}

// Accepted and ignored; nothing tracks dirty regions.
HRESULT WINAPI Texture::AddDirtyRect(const RECT*) {
    return D3D_OK;
}

// --- Buffers ---

template <class I, class D>
Buffer<I, D>::Buffer(RecordingDevice::Impl* dev, const D& desc)
    : Tracked(dev, true, desc.Pool == D3DPOOL_DEFAULT), Description(desc), Bytes(desc.Size, 0) {}

template <class I, class D> HRESULT WINAPI Buffer<I, D>::QueryInterface(REFIID riid, void** out) {
    return Answer(static_cast<I*>(this),
                  Is(riid, {__uuidof(IUnknown), __uuidof(IDirect3DResource9), __uuidof(I)}), out);
}
template <class I, class D> ULONG WINAPI Buffer<I, D>::AddRef() {
    return ++Refs;
}
template <class I, class D> ULONG WINAPI Buffer<I, D>::Release() {
    if (Dev) Dev->NoteRelease(static_cast<I*>(this));
    return Drop(this, Refs);
}
template <class I, class D> HRESULT WINAPI Buffer<I, D>::GetDevice(IDirect3DDevice9** device) {
    return DeviceOf(Dev, device);
}
template <class I, class D>
HRESULT WINAPI Buffer<I, D>::SetPrivateData(REFGUID, const void*, DWORD, DWORD) {
    return D3DERR_INVALIDCALL;
}
template <class I, class D> HRESULT WINAPI Buffer<I, D>::GetPrivateData(REFGUID, void*, DWORD*) {
    return D3DERR_INVALIDCALL;
}
template <class I, class D> HRESULT WINAPI Buffer<I, D>::FreePrivateData(REFGUID) {
    return D3DERR_INVALIDCALL;
}
template <class I, class D> DWORD WINAPI Buffer<I, D>::SetPriority(DWORD) {
    return 0;
}
template <class I, class D> DWORD WINAPI Buffer<I, D>::GetPriority() {
    return 0;
}
template <class I, class D> void WINAPI Buffer<I, D>::PreLoad() {}
template <class I, class D> D3DRESOURCETYPE WINAPI Buffer<I, D>::GetType() {
    return Description.Type;
}

template <class I, class D>
HRESULT WINAPI Buffer<I, D>::Lock(UINT offset, UINT size, void** data, DWORD flags) {
    // A buffer may be locked several times. Each success increments Locks and each Unlock
    // decrements it, and PeekLocked reports a lock while Locks is above zero.
    HRESULT hr = Enter(Dev, "Lock", this, offset, size, data, flags);
    if (!data) return D3DERR_INVALIDCALL;
    *data = nullptr;
    // LockedWithoutMemory is the result LockWithoutMemory queues. The lock counts as taken but
    // data stays null, so the caller sees success without a pointer.
    if (hr == LockedWithoutMemory) {
        ++Locks;
        return D3D_OK;
    }
    if (hr) return hr;
    // Offset 0 with size 0 locks the whole buffer.
    if (size == 0 && offset == 0) size = Description.Size;
    // The check subtracts rather than adds, so offset plus size can't wrap. With Size 64, offset
    // 60 and size 8 fails because 8 > 4, while offset 64 with size 0 passes and points at the end.
    if (offset > Description.Size || size > Description.Size - offset) return D3DERR_INVALIDCALL;
    ++Locks;
    *data = Bytes.data() + offset;
    return D3D_OK;
}

template <class I, class D> HRESULT WINAPI Buffer<I, D>::Unlock() {
    if (HRESULT hr = Enter(Dev, "Unlock", this)) return hr;
    // An Unlock without a matching Lock fails and leaves the count at zero.
    if (Locks == 0) return D3DERR_INVALIDCALL;
    --Locks;
    return D3D_OK;
}

template <class I, class D> HRESULT WINAPI Buffer<I, D>::GetDesc(D* desc) {
    if (HRESULT hr = Enter(Dev, "GetDesc", this, desc)) return hr;
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = Description;
    return D3D_OK;
}

// The member definitions live in this file, so both buffer kinds are instantiated here.
template class Buffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
template class Buffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;

// --- Vertex declarations and shaders ---

VertexDeclaration::VertexDeclaration(RecordingDevice::Impl* dev,
                                     std::vector<D3DVERTEXELEMENT9> elements)
    : Tracked(dev, true, false), Elements(std::move(elements)) {}

HRESULT WINAPI VertexDeclaration::QueryInterface(REFIID riid, void** out) {
    return Answer(static_cast<IDirect3DVertexDeclaration9*>(this),
                  Is(riid, {__uuidof(IUnknown), __uuidof(IDirect3DVertexDeclaration9)}), out);
}
ULONG WINAPI VertexDeclaration::AddRef() {
    return ++Refs;
}
ULONG WINAPI VertexDeclaration::Release() {
    return Drop(this, Refs);
}
HRESULT WINAPI VertexDeclaration::GetDevice(IDirect3DDevice9** device) {
    return DeviceOf(Dev, device);
}

HRESULT WINAPI VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) {
    // With elements null only the count is written, so a caller can ask for the size first.
    // Otherwise the array must hold that many entries, terminator included.
    if (HRESULT hr = Enter(Dev, "GetDeclaration", this, elements, count)) return hr;
    if (!count) return D3DERR_INVALIDCALL;
    *count = UINT(Elements.size());
    if (elements) std::copy(Elements.begin(), Elements.end(), elements);
    return D3D_OK;
}

// Copies tokens up to and including the end token. If none appears within 65536 tokens the result
// is empty, and both shader creators reject that.
std::vector<DWORD> ShaderCode(const DWORD* code) {
    std::vector<DWORD> out;
    if (!code) return out;
    // A version token, then instructions up to the end token; a sane bound guards against junk.
    for (size_t i = 0; i < (1u << 16); ++i) {
        out.push_back(code[i]);
        if (code[i] == 0x0000FFFF) return out;
    }
    return {};
}

template <class I>
Shader<I>::Shader(RecordingDevice::Impl* dev, std::vector<DWORD> code)
    : Tracked(dev, true, false), Code(std::move(code)) {}

template <class I> HRESULT WINAPI Shader<I>::QueryInterface(REFIID riid, void** out) {
    return Answer(static_cast<I*>(this), Is(riid, {__uuidof(IUnknown), __uuidof(I)}), out);
}
template <class I> ULONG WINAPI Shader<I>::AddRef() {
    return ++Refs;
}
template <class I> ULONG WINAPI Shader<I>::Release() {
    return Drop(this, Refs);
}
template <class I> HRESULT WINAPI Shader<I>::GetDevice(IDirect3DDevice9** device) {
    return DeviceOf(Dev, device);
}

template <class I> HRESULT WINAPI Shader<I>::GetFunction(void* data, UINT* size) {
    // Same two-step pattern as GetDeclaration: null data only reports the byte size. A buffer
    // smaller than that fails without copying and leaves *size unchanged.
    if (HRESULT hr = Enter(Dev, "GetFunction", this, data, size)) return hr;
    if (!size) return D3DERR_INVALIDCALL;
    UINT bytes = UINT(Code.size() * sizeof(DWORD));
    if (data) {
        if (*size < bytes) return D3DERR_INVALIDCALL;
        std::memcpy(data, Code.data(), bytes);
    }
    *size = bytes;
    return D3D_OK;
}

// Both shader kinds are instantiated here for the same reason as the buffers.
template class Shader<IDirect3DVertexShader9>;
template class Shader<IDirect3DPixelShader9>;

// --- State blocks ---

StateBlock::StateBlock(RecordingDevice::Impl* dev) : Tracked(dev, true, false) {}

StateBlock::~StateBlock() {
    ReleaseAll(State);
}

HRESULT WINAPI StateBlock::QueryInterface(REFIID riid, void** out) {
    return Answer(static_cast<IDirect3DStateBlock9*>(this),
                  Is(riid, {__uuidof(IUnknown), __uuidof(IDirect3DStateBlock9)}), out);
}
ULONG WINAPI StateBlock::AddRef() {
    return ++Refs;
}
ULONG WINAPI StateBlock::Release() {
    return Drop(this, Refs);
}
HRESULT WINAPI StateBlock::GetDevice(IDirect3DDevice9** device) {
    return DeviceOf(Dev, device);
}

HRESULT WINAPI StateBlock::Capture() {
    // Copies the current device state into this block for the entries its mask selects. This is
    // refused while a state block is being recorded or after the device is gone.
    if (HRESULT hr = Enter(Dev, "Capture", this)) return hr;
    if (!Dev || Dev->Recording) return D3DERR_INVALIDCALL;
    Transfer(Dev->State, State, Mask);
    return D3D_OK;
}

HRESULT WINAPI StateBlock::Apply() {
    if (HRESULT hr = Enter(Dev, "Apply", this)) return hr;
    if (!Dev || Dev->Recording) return D3DERR_INVALIDCALL;
    // The reverse of Capture: the block's state is written into the device's own state, again only
    // where the mask is set.
    Transfer(State, Dev->State, Mask);
    return D3D_OK;
}

} // namespace recdevice
