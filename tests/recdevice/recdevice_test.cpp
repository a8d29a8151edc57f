// The recording device behaves as Direct3D 9 does where the product depends on it: references,
// state, the viewport rule, the Reset rule; and its test controls (log, failures) work.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "testing/recdevice/Internal.h" // the counts of draws
#include "testing/recdevice/RecordingDevice.h"

namespace {

// The back-buffer size the fixture's device is created with; tests check the back buffer, viewport
// and mip sizes against it, for example 2 * kW by 2 * kH = 1280x960.
constexpr UINT kW = 640, kH = 480;

// Every test gets a fresh device, and TearDown requires that nothing the test made is still live.
// Each test must therefore release every object it created and every reference a getter handed it
// before it ends.
class Device : public ::testing::Test {
  public:
    void SetUp() override { dev = CreateRecordingDevice(kW, kH); }
    // LiveObjects is checked before the device's own release. The final Release must return 0, so
    // any reference to the device taken during the test, as through GetDevice, must already have
    // been given back.
    void TearDown() override {
        EXPECT_EQ(dev->LiveObjects(), 0) << "a test leaked an object";
        EXPECT_EQ(dev->Release(), 0u);
    }
    // Always creates an L8 texture. On failure the expectation is recorded and null is returned,
    // so callers ASSERT on the result where they go on to use it.
    IDirect3DTexture9* Texture(UINT w, UINT h, UINT levels, DWORD usage, D3DPOOL pool) {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(dev->CreateTexture(w, h, levels, usage, D3DFMT_L8, pool, &t, nullptr), D3D_OK);
        return t;
    }
    // Dynamic, write-only buffer with no FVF. The default pool matters: such buffers block Reset
    // while held.
    IDirect3DVertexBuffer9* Buffer(UINT size, D3DPOOL pool = D3DPOOL_DEFAULT) {
        IDirect3DVertexBuffer9* b = nullptr;
        EXPECT_EQ(dev->CreateVertexBuffer(size, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, pool, &b,
                                          nullptr),
                  D3D_OK);
        return b;
    }
    // Reads the count without AddRef or Release, so probing never shifts the numbers a test
    // compares.
    static ULONG Refs(IUnknown* o) { return RecordingDevice::PeekRefCount(o); }
    // Zero-initialised, so a failed GetDesc yields zeros as well as a failed expectation.
    static D3DSURFACE_DESC Desc(IDirect3DSurface9* s) {
        D3DSURFACE_DESC d{};
        EXPECT_EQ(s->GetDesc(&d), D3D_OK);
        return d;
    }
    // Windowed with an automatic D24S8 depth surface. A zero width or height asks Reset to keep
    // the current size.
    static D3DPRESENT_PARAMETERS Params(UINT w, UINT h) {
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = w;
        pp.BackBufferHeight = h;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        return pp;
    }

    // One reference from CreateRecordingDevice, dropped in TearDown.
    RecordingDevice* dev = nullptr;
};

const DWORD kVertexShader[] = {0xFFFE0200, 0x0000FFFF};
// A single pre-transformed position element closed by D3DDECL_END, used by the declaration creator
// and the Reset test.
const D3DVERTEXELEMENT9 kElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0}, D3DDECL_END()};

// --- references and destruction ---

struct Creator {
    const char* Name;
    // Returns one new object holding one reference. The HRESULT is ignored, so a failed creation
    // shows up as null at the caller's ASSERT_NE.
    std::function<IUnknown*(RecordingDevice*)> Make;
};

// Later tests reuse entries by index (2 render target, 3 declaration, 4 shader), so reordering
// this table changes what they create.
const Creator kCreators[] = {
    {"texture",
     [](RecordingDevice* d) -> IUnknown* {
         IDirect3DTexture9* t = nullptr;
         d->CreateTexture(64, 64, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
         return t;
     }},
    {"vertex buffer",
     [](RecordingDevice* d) -> IUnknown* {
         IDirect3DVertexBuffer9* b = nullptr;
         d->CreateVertexBuffer(224, 0, 0, D3DPOOL_DEFAULT, &b, nullptr);
         return b;
     }},
    {"render target",
     [](RecordingDevice* d) -> IUnknown* {
         IDirect3DSurface9* s = nullptr;
         d->CreateRenderTarget(32, 32, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &s, nullptr);
         return s;
     }},
    {"vertex declaration",
     [](RecordingDevice* d) -> IUnknown* {
         IDirect3DVertexDeclaration9* v = nullptr;
         d->CreateVertexDeclaration(kElements, &v);
         return v;
     }},
    {"vertex shader",
     [](RecordingDevice* d) -> IUnknown* {
         IDirect3DVertexShader9* v = nullptr;
         d->CreateVertexShader(kVertexShader, &v);
         return v;
     }},
    {"state block",
     [](RecordingDevice* d) -> IUnknown* {
         IDirect3DStateBlock9* s = nullptr;
         d->CreateStateBlock(D3DSBT_ALL, &s);
         return s;
     }},
};

// Each kind is made, counted and fully released before the next. That is why LiveObjects can be
// expected to be exactly 1 for every kind in turn, and 0 once its count reaches zero.
TEST_F(Device, ObjectsCountReferencesAndDieAtZero) {
    // The device itself starts with the single reference SetUp holds.
    EXPECT_EQ(dev->RefCount(), 1u);
    for (const Creator& c : kCreators) {
        SCOPED_TRACE(c.Name);
        IUnknown* o = c.Make(dev);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(dev->LiveObjects(), 1);
        EXPECT_EQ(Refs(o), 1u);
        EXPECT_EQ(o->AddRef(), 2u);
        EXPECT_EQ(o->Release(), 1u);
        EXPECT_EQ(dev->LiveObjects(), 1);
        EXPECT_EQ(o->Release(), 0u);
        EXPECT_EQ(dev->LiveObjects(), 0);
    }
}

// GetSurfaceLevel adds to the texture's count, not a separate one: 1 after creation, 2 after the
// first call, 3 after the second, and both calls return the same surface pointer.
TEST_F(Device, SurfaceLevelsShareTheirTexturesReferences) {
    IDirect3DTexture9* t = Texture(64, 64, 0, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(t->GetSurfaceLevel(0, &s), D3D_OK);
    EXPECT_EQ(Refs(t), 2u);
    IDirect3DSurface9* again = nullptr;
    ASSERT_EQ(t->GetSurfaceLevel(0, &again), D3D_OK);
    EXPECT_EQ(again, s);
    EXPECT_EQ(Refs(t), 3u);
    again->Release();
    // The texture's own reference goes first; its level keeps it alive.
    EXPECT_EQ(t->Release(), 1u);
    // Only the level's reference remains, yet the texture is still reported live until that
    // reference goes at the next line.
    EXPECT_EQ(dev->LiveObjects(), 1);
    EXPECT_EQ(s->Release(), 0u);
    EXPECT_EQ(dev->LiveObjects(), 0);
}

// Binding an object gives the device a reference that unbinding hands back.
TEST_F(Device, BindingsHoldReferences) {
    struct Case {
        const char* Name;
        std::function<IUnknown*(Device&)> Make;
        std::function<void(RecordingDevice*, IUnknown*)> Bind;
    };
    const Case cases[] = {
        {"SetTexture", [](Device& f) { return f.Texture(16, 16, 1, 0, D3DPOOL_MANAGED); },
         [](RecordingDevice* d, IUnknown* o) {
             d->SetTexture(0, static_cast<IDirect3DTexture9*>(o));
         }},
        {"SetStreamSource", [](Device& f) { return f.Buffer(64); },
         [](RecordingDevice* d, IUnknown* o) {
             // Stride 28 when binding a buffer; 0 when unbinding with null.
             d->SetStreamSource(0, static_cast<IDirect3DVertexBuffer9*>(o), 0, o ? 28 : 0);
         }},
        {"SetVertexDeclaration", [](Device& f) { return kCreators[3].Make(f.dev); },
         [](RecordingDevice* d, IUnknown* o) {
             d->SetVertexDeclaration(static_cast<IDirect3DVertexDeclaration9*>(o));
         }},
        {"SetVertexShader", [](Device& f) { return kCreators[4].Make(f.dev); },
         [](RecordingDevice* d, IUnknown* o) {
             d->SetVertexShader(static_cast<IDirect3DVertexShader9*>(o));
         }},
        {"SetRenderTarget", [](Device& f) { return kCreators[2].Make(f.dev); },
         [](RecordingDevice* d, IUnknown* o) {
             // Slot 1 is used because slot 0 refuses null (see the viewport test), and the loop
             // unbinds by passing null.
             d->SetRenderTarget(1, static_cast<IDirect3DSurface9*>(o));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        IUnknown* o = c.Make(*this);
        ASSERT_NE(o, nullptr);
        c.Bind(dev, o);
        EXPECT_EQ(Refs(o), 2u);
        EXPECT_EQ(o->Release(), 1u);
        EXPECT_EQ(dev->LiveObjects(), 1);
        c.Bind(dev, nullptr);
        EXPECT_EQ(dev->LiveObjects(), 0);
    }
}

// BackBuffer() peeks without a reference the test must give back, which is why `before` is read
// after calling it. Each getter adds one, giving before + 2.
TEST_F(Device, GettersAddRefWhatTheyReturn) {
    IDirect3DSurface9* bb = dev->BackBuffer();
    ULONG before = Refs(bb);
    IDirect3DSurface9 *a = nullptr, *b = nullptr, *z = nullptr;
    ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &a), D3D_OK);
    ASSERT_EQ(dev->GetRenderTarget(0, &b), D3D_OK);
    EXPECT_EQ(a, bb);
    EXPECT_EQ(b, bb);
    EXPECT_EQ(Refs(bb), before + 2);
    a->Release();
    b->Release();
    EXPECT_EQ(Refs(bb), before);

    // The depth getter hands out the automatic depth surface with a reference, released at once.
    ASSERT_EQ(dev->GetDepthStencilSurface(&z), D3D_OK);
    EXPECT_EQ(z, dev->AutoDepthStencil());
    z->Release();
    // b still holds the stale back-buffer pointer here, so the null check shows a failed getter
    // clears its output.
    EXPECT_EQ(dev->GetRenderTarget(1, &b), D3DERR_NOTFOUND);
    EXPECT_EQ(b, nullptr);
}

// The second device's Release reaches 0 while its texture is still alive. After that the texture's
// GetDevice fails and nulls its output, but the texture can still be released to zero.
TEST_F(Device, ObjectsOutlivingTheDeviceLoseIt) {
    IDirect3DVertexBuffer9* b = Buffer(16);
    RecordingDevice* other = CreateRecordingDevice(8, 8);
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(other->CreateTexture(8, 8, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    EXPECT_EQ(other->Release(), 0u);
    // A non-null sentinel, so an output the call never writes would be caught.
    IDirect3DDevice9* owner = reinterpret_cast<IDirect3DDevice9*>(1);
    EXPECT_EQ(t->GetDevice(&owner), D3DERR_INVALIDCALL);
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(t->Release(), 0u);
    // GetDevice on the live device adds a device reference, returned at the next Release so
    // TearDown's count can reach zero.
    ASSERT_EQ(b->GetDevice(&owner), D3D_OK);
    EXPECT_EQ(owner, dev);
    owner->Release();
    b->Release();
}

// --- state ---

TEST_F(Device, StartsWithDirect3DDefaults) {
    // Each render state is paired with the value a fresh device must report.
    const std::pair<D3DRENDERSTATETYPE, DWORD> states[] = {
        {D3DRS_ALPHABLENDENABLE, FALSE},  {D3DRS_SRCBLEND, D3DBLEND_ONE},
        {D3DRS_DESTBLEND, D3DBLEND_ZERO}, {D3DRS_CULLMODE, D3DCULL_CCW},
        {D3DRS_ZENABLE, D3DZB_TRUE},      {D3DRS_ZWRITEENABLE, TRUE},
        {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},  {D3DRS_COLORWRITEENABLE, 0xF},
        {D3DRS_FILLMODE, D3DFILL_SOLID},  {D3DRS_BLENDOP, D3DBLENDOP_ADD},
        {D3DRS_LIGHTING, TRUE},           {D3DRS_STENCILMASK, 0xFFFFFFFF},
        {D3DRS_FOGEND, 0x3F800000},       {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
    };
    for (auto [state, value] : states) {
        // A value no default here equals, so a getter that leaves the output unwritten fails.
        DWORD got = 0xDEAD;
        EXPECT_EQ(dev->GetRenderState(state, &got), D3D_OK);
        EXPECT_EQ(got, value) << "render state " << state;
    }
    // Peek reads sampler and stage state directly. Stage 0 modulates while stage 1 is disabled,
    // and stage 3's texture coordinate index defaults to its own number, 3.
    EXPECT_EQ(dev->PeekSamplerState(0, D3DSAMP_MINFILTER), DWORD(D3DTEXF_POINT));
    EXPECT_EQ(dev->PeekSamplerState(0, D3DSAMP_ADDRESSU), DWORD(D3DTADDRESS_WRAP));
    EXPECT_EQ(dev->PeekSamplerState(0, D3DSAMP_MAXANISOTROPY), 1u);
    EXPECT_EQ(dev->PeekTextureStageState(0, D3DTSS_COLOROP), DWORD(D3DTOP_MODULATE));
    EXPECT_EQ(dev->PeekTextureStageState(0, D3DTSS_ALPHAOP), DWORD(D3DTOP_SELECTARG1));
    EXPECT_EQ(dev->PeekTextureStageState(1, D3DTSS_COLOROP), DWORD(D3DTOP_DISABLE));
    EXPECT_EQ(dev->PeekTextureStageState(3, D3DTSS_TEXCOORDINDEX), 3u);
    // The view transform must start as the identity.
    D3DMATRIX view = dev->PeekTransform(D3DTS_VIEW);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(view.m[i][j], i == j ? 1.0f : 0.0f);

    // The implicit back buffer is kW x kH, X8R8G8B8, a render target, and is bound as target 0.
    // The viewport covers it with MaxZ 1.
    D3DSURFACE_DESC bb = Desc(dev->BackBuffer());
    EXPECT_EQ(bb.Width, kW);
    EXPECT_EQ(bb.Height, kH);
    EXPECT_EQ(bb.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(bb.Usage, DWORD(D3DUSAGE_RENDERTARGET));
    EXPECT_EQ(dev->PeekRenderTarget(0), dev->BackBuffer());
    EXPECT_EQ(dev->PeekRenderTarget(1), nullptr);
    EXPECT_EQ(Desc(dev->PeekDepthStencil()).Usage, DWORD(D3DUSAGE_DEPTHSTENCIL));
    D3DVIEWPORT9 vp = dev->PeekViewport();
    EXPECT_EQ(vp.Width, kW);
    EXPECT_EQ(vp.Height, kH);
    EXPECT_EQ(vp.MaxZ, 1.0f);
    EXPECT_EQ(dev->PeekFVF(), 0u);
    EXPECT_EQ(dev->PeekTexture(0), nullptr);
    // The implicit back buffer and depth surface exist yet count as 0 here. Still, holding either
    // through a getter blocks Reset.
    EXPECT_EQ(dev->LiveDefaultPoolObjects(), 0);
}

TEST_F(Device, GetReturnsWhatWasSet) {
    ASSERT_EQ(dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO), D3D_OK);
    ASSERT_EQ(dev->SetRenderState(D3DRS_BLENDOPALPHA, D3DBLENDOP_MAX), D3D_OK);
    ASSERT_EQ(dev->SetSamplerState(3, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR), D3D_OK);
    // The vertex texture sampler is accepted. Sampler 0's MIPFILTER still reads 0 afterwards, so
    // the two are stored apart.
    ASSERT_EQ(dev->SetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_MIPFILTER, 2), D3D_OK);
    // Stage 7 is accepted; stage 8 is rejected below.
    ASSERT_EQ(dev->SetTextureStageState(7, D3DTSS_RESULTARG, D3DTA_TEMP), D3D_OK);
    ASSERT_EQ(dev->SetFVF(0x144), D3D_OK);
    // Zero apart from two entries, so the byte-wise memcmp below catches any field that was
    // dropped or moved.
    D3DMATRIX m{};
    m._11 = 2.0f;
    m._43 = -5.0f;
    ASSERT_EQ(dev->SetTransform(D3DTS_PROJECTION, &m), D3D_OK);
    IDirect3DVertexBuffer9* b = Buffer(224);
    // Offset 28 and stride 28 must both come back unchanged from GetStreamSource.
    ASSERT_EQ(dev->SetStreamSource(0, b, 28, 28), D3D_OK);

    DWORD v = 0;
    dev->GetRenderState(D3DRS_SRCBLEND, &v);
    EXPECT_EQ(v, DWORD(D3DBLEND_ZERO));
    dev->GetRenderState(D3DRS_BLENDOPALPHA, &v);
    EXPECT_EQ(v, DWORD(D3DBLENDOP_MAX));
    dev->GetSamplerState(3, D3DSAMP_MAGFILTER, &v);
    EXPECT_EQ(v, DWORD(D3DTEXF_LINEAR));
    EXPECT_EQ(dev->PeekSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_MIPFILTER), 2u);
    EXPECT_EQ(dev->PeekSamplerState(0, D3DSAMP_MIPFILTER), 0u);
    dev->GetTextureStageState(7, D3DTSS_RESULTARG, &v);
    EXPECT_EQ(v, DWORD(D3DTA_TEMP));
    dev->GetFVF(&v);
    EXPECT_EQ(v, 0x144u);
    D3DMATRIX got{};
    dev->GetTransform(D3DTS_PROJECTION, &got);
    EXPECT_EQ(std::memcmp(&got, &m, sizeof m), 0);
    IDirect3DVertexBuffer9* sb = nullptr;
    UINT offset = 0, stride = 0;
    // The stream getter adds a reference to the buffer, released right after the checks.
    ASSERT_EQ(dev->GetStreamSource(0, &sb, &offset, &stride), D3D_OK);
    EXPECT_EQ(sb, b);
    EXPECT_EQ(offset, 28u);
    EXPECT_EQ(stride, 28u);
    sb->Release();
    EXPECT_EQ(dev->SetRenderState(D3DRENDERSTATETYPE(300), 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->SetTextureStageState(8, D3DTSS_COLOROP, 1), D3DERR_INVALIDCALL);
    // Unbinding first lets the last Release destroy the buffer before TearDown counts live
    // objects.
    dev->SetStreamSource(0, nullptr, 0, 0);
    b->Release();
}

// The texture is 1280x960 with a full chain; only its level 0 is used as a target.
TEST_F(Device, SettingTheFirstRenderTargetCoversItWithTheViewport) {
    IDirect3DTexture9* t = Texture(2 * kW, 2 * kH, 0, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(t->GetSurfaceLevel(0, &s), D3D_OK);
    // X 10, Y 20, width 30, height 40, MinZ 0.25, MaxZ 0.5: none of these match a full-target
    // viewport, so any reset is visible.
    D3DVIEWPORT9 small{10, 20, 30, 40, 0.25f, 0.5f};
    ASSERT_EQ(dev->SetViewport(&small), D3D_OK);
    EXPECT_EQ(dev->PeekViewport().X, 10u);

    // A second target leaves the viewport alone.
    ASSERT_EQ(dev->SetRenderTarget(1, s), D3D_OK);
    EXPECT_EQ(dev->PeekViewport().Width, 30u);
    ASSERT_EQ(dev->SetRenderTarget(1, nullptr), D3D_OK);

    struct Case {
        IDirect3DSurface9* Target;
        UINT W, H;
    } cases[] = {{s, 2 * kW, 2 * kH}, {dev->BackBuffer(), kW, kH}};
    for (const Case& c : cases) {
        ASSERT_EQ(dev->SetRenderTarget(0, c.Target), D3D_OK);
        EXPECT_EQ(dev->PeekRenderTarget(0), c.Target);
        D3DVIEWPORT9 vp{};
        ASSERT_EQ(dev->GetViewport(&vp), D3D_OK);
        EXPECT_EQ(vp.X, 0u);
        EXPECT_EQ(vp.Y, 0u);
        EXPECT_EQ(vp.Width, c.W);
        EXPECT_EQ(vp.Height, c.H);
        EXPECT_EQ(vp.MinZ, 0.0f);
        EXPECT_EQ(vp.MaxZ, 1.0f);
        dev->SetViewport(&small);
    }
    // Null and a depth surface are both refused for slot 0, leaving the back buffer from the last
    // case bound.
    EXPECT_EQ(dev->SetRenderTarget(0, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->SetRenderTarget(0, dev->AutoDepthStencil()), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->PeekRenderTarget(0), dev->BackBuffer());
    s->Release();
    t->Release();
}

// `all` is captured while the device still holds defaults, before the cull and FVF changes that
// follow.
TEST_F(Device, StateBlocksCaptureAndApply) {
    IDirect3DStateBlock9* all = nullptr;
    ASSERT_EQ(dev->CreateStateBlock(D3DSBT_ALL, &all), D3D_OK);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetFVF(0x144);

    // Recording changes the block, not the device.
    ASSERT_EQ(dev->BeginStateBlock(), D3D_OK);
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    ASSERT_EQ(dev->SetFVF(0x102), D3D_OK);
    IDirect3DStateBlock9* recorded = nullptr;
    ASSERT_EQ(dev->EndStateBlock(&recorded), D3D_OK);
    // The sets made while recording reached only the block: ZFUNC is still its default and FVF is
    // still 0x144.
    EXPECT_EQ(dev->PeekRenderState(D3DRS_ZFUNC), DWORD(D3DCMP_LESSEQUAL));
    EXPECT_EQ(dev->PeekFVF(), 0x144u);

    // The recorded block carries only ZFUNC and FVF, so applying it leaves the earlier CULLMODE
    // change in place.
    ASSERT_EQ(recorded->Apply(), D3D_OK);
    EXPECT_EQ(dev->PeekRenderState(D3DRS_ZFUNC), DWORD(D3DCMP_ALWAYS));
    EXPECT_EQ(dev->PeekFVF(), 0x102u);
    EXPECT_EQ(dev->PeekRenderState(D3DRS_CULLMODE), DWORD(D3DCULL_NONE));

    // The full block restores everything captured at creation, undoing both the recorded and the
    // direct changes.
    ASSERT_EQ(all->Apply(), D3D_OK);
    EXPECT_EQ(dev->PeekRenderState(D3DRS_ZFUNC), DWORD(D3DCMP_LESSEQUAL));
    EXPECT_EQ(dev->PeekRenderState(D3DRS_CULLMODE), DWORD(D3DCULL_CCW));
    EXPECT_EQ(dev->PeekFVF(), 0u);
    recorded->Release();
    all->Release();
}

// The count goes 1 after creation, 2 after binding, and 3 once the full state block captures the
// binding. Unbinding and dropping the test's reference then leave 1, held by the block.
TEST_F(Device, StateBlocksHoldTheObjectsTheyCapture) {
    IDirect3DTexture9* t = Texture(16, 16, 1, 0, D3DPOOL_MANAGED);
    dev->SetTexture(0, t);
    IDirect3DStateBlock9* sb = nullptr;
    ASSERT_EQ(dev->CreateStateBlock(D3DSBT_ALL, &sb), D3D_OK);
    EXPECT_EQ(Refs(t), 3u);
    dev->SetTexture(0, nullptr);
    t->Release();
    EXPECT_EQ(dev->LiveObjects(), 2); // the block keeps the texture
    // Applying rebinds the texture, so the count is 2 (block and device). Releasing the block
    // leaves 1, and the final unbind destroys the texture.
    ASSERT_EQ(sb->Apply(), D3D_OK);
    EXPECT_EQ(dev->PeekTexture(0), t);
    EXPECT_EQ(Refs(t), 2u);
    sb->Release();
    EXPECT_EQ(Refs(t), 1u);
    dev->SetTexture(0, nullptr);
}

// --- the Reset rule ---

TEST_F(Device, ResetRefusesWhileDefaultPoolObjectsOrImplicitSurfacesAreHeld) {
    struct Case {
        const char* Name;
        std::function<IUnknown*(Device&)> Hold; // what blocks Reset until released
    };
    const Case cases[] = {
        {"default-pool texture",
         [](Device& f) { return f.Texture(64, 64, 0, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT); }},
        {"default-pool vertex buffer", [](Device& f) { return f.Buffer(224); }},
        {"render target surface", [](Device& f) { return kCreators[2].Make(f.dev); }},
        {"back buffer",
         [](Device& f) {
             IDirect3DSurface9* s = nullptr;
             // The getter's reference is what blocks Reset; the implicit surface alone does not,
             // as the later OK shows.
             f.dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &s);
             return s;
         }},
        {"depth stencil",
         [](Device& f) {
             IDirect3DSurface9* s = nullptr;
             f.dev->GetDepthStencilSurface(&s);
             return s;
         }},
    };
    D3DPRESENT_PARAMETERS pp = Params(kW, kH);
    int calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        IUnknown* held = c.Hold(*this);
        ASSERT_NE(held, nullptr);
        // ResetCalls counts refused calls as well: two per case, so 2, 4, ... 10 after the five
        // cases.
        EXPECT_EQ(dev->Reset(&pp), D3DERR_INVALIDCALL);
        held->Release();
        EXPECT_EQ(dev->Reset(&pp), D3D_OK);
        calls += 2;
        EXPECT_EQ(dev->ResetCalls(), calls);
    }
}

// The managed texture stays alive through a successful Reset. The default-pool one blocks Reset
// while only the SetTexture binding keeps it.
TEST_F(Device, ResetIgnoresManagedObjectsButNotBoundDefaultOnes) {
    IDirect3DTexture9* managed = Texture(16, 16, 1, 0, D3DPOOL_MANAGED);
    IDirect3DTexture9* target = Texture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
    dev->SetTexture(0, target);
    target->Release(); // the device's binding keeps it alive
    D3DPRESENT_PARAMETERS pp = Params(kW, kH);
    EXPECT_EQ(dev->LiveDefaultPoolObjects(), 1);
    EXPECT_EQ(dev->Reset(&pp), D3DERR_INVALIDCALL);
    dev->SetTexture(0, nullptr);
    // Unbinding dropped its last reference, so the default-pool count falls to 0 and Reset may
    // proceed.
    EXPECT_EQ(dev->LiveDefaultPoolObjects(), 0);
    EXPECT_EQ(dev->Reset(&pp), D3D_OK);
    managed->Release();
}

// A bound declaration does not block Reset. Reset unbinds it and returns the reference, leaving
// the test's single one.
TEST_F(Device, ResetRestoresDefaultsAndResizesTheBackBuffer) {
    IDirect3DSurface9* bb = dev->BackBuffer();
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(dev->CreateVertexDeclaration(kElements, &decl), D3D_OK);
    dev->SetVertexDeclaration(decl);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetFVF(0x144);
    D3DPRESENT_PARAMETERS pp = Params(1024, 768);
    ASSERT_EQ(dev->Reset(&pp), D3D_OK);
    // Reset resizes the same back-buffer object in place rather than replacing it. The viewport
    // follows the new 1024 width.
    EXPECT_EQ(dev->BackBuffer(), bb);
    D3DSURFACE_DESC d = Desc(bb);
    EXPECT_EQ(d.Width, 1024u);
    EXPECT_EQ(d.Height, 768u);
    EXPECT_EQ(dev->PeekViewport().Width, 1024u);
    EXPECT_EQ(dev->PeekRenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
    EXPECT_EQ(dev->PeekFVF(), 0u);
    EXPECT_EQ(dev->PeekVertexDeclaration(), nullptr);
    EXPECT_EQ(Refs(decl), 1u); // the binding was given back
    EXPECT_EQ(dev->PeekRenderTarget(0), bb);
    decl->Release();

    // Zero sizes keep the current ones and are filled in, as in windowed mode.
    D3DPRESENT_PARAMETERS keep = Params(0, 0);
    // Reset writes the kept size back into the caller's parameters, so keep.BackBufferWidth
    // becomes 1024.
    ASSERT_EQ(dev->Reset(&keep), D3D_OK);
    EXPECT_EQ(keep.BackBufferWidth, 1024u);
    EXPECT_EQ(Desc(bb).Height, 768u);
}

// A scripted result makes Reset return that code and change nothing: CULLMODE stays NONE and the
// back buffer stays kW wide.
TEST_F(Device, ScriptedResetResultLeavesTheDeviceAsItWas) {
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetResetResult(D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS pp = Params(800, 600);
    EXPECT_EQ(dev->Reset(&pp), D3DERR_DEVICELOST);
    EXPECT_EQ(dev->Reset(&pp), D3DERR_DEVICELOST);
    EXPECT_EQ(dev->PeekRenderState(D3DRS_CULLMODE), DWORD(D3DCULL_NONE));
    EXPECT_EQ(Desc(dev->BackBuffer()).Width, kW);
    // The rule still comes first.
    IDirect3DVertexBuffer9* b = Buffer(16);
    // The held default-pool buffer is checked before the scripted result, so this call is refused
    // rather than lost.
    EXPECT_EQ(dev->Reset(&pp), D3DERR_INVALIDCALL);
    b->Release();
    dev->SetResetResult(D3D_OK);
    EXPECT_EQ(dev->Reset(&pp), D3D_OK);
    // Two DEVICELOST calls, one refused call and one success make 4. Only the success restored
    // CULLMODE to CCW.
    EXPECT_EQ(dev->ResetCalls(), 4);
    EXPECT_EQ(dev->PeekRenderState(D3DRS_CULLMODE), DWORD(D3DCULL_CCW));
}

// --- failure injection ---

TEST_F(Device, InjectedFailuresHitTheNthCallAndCreateNothing) {
    IDirect3DTexture9* tex = Texture(8, 8, 1, 0, D3DPOOL_MANAGED);
    IDirect3DVertexBuffer9* vb = Buffer(32);
    struct Case {
        const char* Method;
        HRESULT Result;
        // The case's `Call` lambda writes into *out whatever it hands back.
        std::function<HRESULT(void** out)> Call; // *out: what the call hands back
    };
    const Case cases[] = {
        {"CreateTexture", D3DERR_OUTOFVIDEOMEMORY,
         [this](void** out) {
             return dev->CreateTexture(64, 64, 0, D3DUSAGE_RENDERTARGET, D3DFMT_L8, D3DPOOL_DEFAULT,
                                       reinterpret_cast<IDirect3DTexture9**>(out), nullptr);
         }},
        {"CreateVertexBuffer", E_OUTOFMEMORY,
         [this](void** out) {
             return dev->CreateVertexBuffer(224, 0, 0, D3DPOOL_DEFAULT,
                                            reinterpret_cast<IDirect3DVertexBuffer9**>(out),
                                            nullptr);
         }},
        {"GetSurfaceLevel", D3DERR_INVALIDCALL,
         [tex](void** out) {
             // tex is captured by value. A failing GetSurfaceLevel must leave the texture's count
             // unchanged, which the checks below test.
             return tex->GetSurfaceLevel(0, reinterpret_cast<IDirect3DSurface9**>(out));
         }},
        {"Lock", D3DERR_WASSTILLDRAWING,
         [vb](void** out) {
             HRESULT hr = vb->Lock(0, 0, out, D3DLOCK_DISCARD);
             // Unlocked at once so each of the three calls locks a buffer that is not already
             // locked.
             if (hr == D3D_OK) vb->Unlock();
             *out = nullptr; // memory, not an object
             return hr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Method);
        // Arms this method: its second call from here returns c.Result; calls 1 and 3 succeed.
        dev->FailCall(c.Method, 2, c.Result);
        int live = dev->LiveObjects();
        ULONG texRefs = Refs(tex);
        for (int n = 1; n <= 3; ++n) {
            // A non-null sentinel, so a failed call that leaves its output unwritten fails the
            // null check.
            void* out = reinterpret_cast<void*>(1);
            HRESULT hr = c.Call(&out);
            EXPECT_EQ(hr, n == 2 ? c.Result : D3D_OK) << "call " << n;
            if (n == 2) {
                EXPECT_EQ(out, nullptr);
                EXPECT_EQ(dev->LiveObjects(), live);
                EXPECT_EQ(Refs(tex), texRefs);
            }
            // Releases what a successful creation handed back. Failed calls and Lock leave null,
            // so nothing is released for them.
            if (out) static_cast<IUnknown*>(out)->Release();
        }
    }
    // Disarmed ones never fire.
    dev->FailCall("CreateVertexBuffer", 1, E_FAIL);
    dev->ClearFailures();
    IDirect3DVertexBuffer9* more = Buffer(16);
    ASSERT_NE(more, nullptr);
    more->Release();
    vb->Release();
    tex->Release();
}

// A lock that succeeds without memory: the nth lock only, which then counts as held until its
// Unlock; cleared with the other failures.
TEST_F(Device, LockWithoutMemoryHandsOutANullPointerWithSuccess) {
    IDirect3DVertexBuffer9* vb = Buffer(32);
    // Only the second lock from here hands out null with D3D_OK. It is still reported locked until
    // Unlock, like the others.
    dev->LockWithoutMemory(2);
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        void* data = reinterpret_cast<void*>(1);
        EXPECT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
        EXPECT_EQ(data == nullptr, n == 2);
        EXPECT_TRUE(RecordingDevice::PeekLocked(vb));
        EXPECT_EQ(vb->Unlock(), D3D_OK);
        EXPECT_FALSE(RecordingDevice::PeekLocked(vb));
    }
    // Armed for the next lock and then cleared, so that lock returns real memory.
    dev->LockWithoutMemory(1);
    dev->ClearFailures();
    void* data = nullptr;
    EXPECT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
    EXPECT_NE(data, nullptr);
    vb->Unlock();
    vb->Release();
}

// Triangle lists are counted apart from the other draws, with their triangles.
TEST_F(Device, CountsTriangleListDrawsAndTheirTriangles) {
    // A reference to the internal counters, so reads after the draws see their updated values.
    const auto& impl = dev->impl();
    const long draws = impl.Draws;
    dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 5);
    dev->DrawPrimitive(D3DPT_TRIANGLELIST, 6, 7);
    dev->DrawPrimitive(D3DPT_LINELIST, 0, 3);
    // Draws is compared against its starting value, while the list counters are read as absolute
    // on the fresh device. The strip and line list add only to Draws: 4 draws, 2 list draws, 5 + 7
    // = 12 triangles.
    EXPECT_EQ(impl.Draws - draws, 4);
    EXPECT_EQ(impl.ListDraws, 2);
    EXPECT_EQ(impl.ListTriangles, 12);
}

// --- the log ---

TEST_F(Device, LogsEveryCallInOrderWithRawArguments) {
    // Emptied first, so the CreateVertexBuffer made by Buffer is entry 0 and nothing earlier is
    // counted.
    dev->ClearCalls();
    IDirect3DVertexBuffer9* vb = Buffer(224);
    void* data = nullptr;
    vb->Lock(0, 0, &data, D3DLOCK_DISCARD);
    vb->Unlock();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.0f, 0);
    dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2);
    const auto& log = dev->Calls();
    ASSERT_EQ(log.size(), 5u);
    const char* names[] = {"CreateVertexBuffer", "Lock", "Unlock", "Clear", "DrawPrimitive"};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_STREQ(log[i].Method, names[i]);
    // Arguments are logged in call order: length at 0, usage at 1, FVF at 2 and pool at 3.
    EXPECT_EQ(log[0].Args[0], 224u);
    EXPECT_EQ(log[0].Args[1], DWORD(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
    EXPECT_EQ(log[0].Args[3], DWORD(D3DPOOL_DEFAULT));
    // The buffer's pointer, cut to 32 bits, comes first; Lock's flags then sit at index 4, after
    // three arguments.
    EXPECT_EQ(log[1].Args[0], uint32_t(uintptr_t(vb))); // calls on objects name the object
    EXPECT_EQ(log[1].Args[4], DWORD(D3DLOCK_DISCARD));
    // Null rectangles log as 0 and the float Z is logged by its bit pattern, so 1.0f appears as
    // 0x3F800000.
    EXPECT_EQ(log[3].Args, (std::vector<uint32_t>{0, 0, D3DCLEAR_TARGET, 0, 0x3F800000, 0}));
    // Calls on the device itself log no object, just their three arguments.
    EXPECT_EQ(log[4].Args, (std::vector<uint32_t>{D3DPT_TRIANGLESTRIP, 4, 2}));
    EXPECT_EQ(dev->CountCalls("Lock"), 1);

    // With logging off the draw still runs but is not appended, so the log stays at 5 entries.
    dev->SetLogging(false);
    dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    EXPECT_EQ(dev->Calls().size(), 5u);
    dev->SetLogging(true);
    dev->ClearCalls();
    EXPECT_TRUE(dev->Calls().empty());
    vb->Release();
}

// --- resources ---

TEST_F(Device, LevelsZeroBuildsTheFullMipChain) {
    struct Case {
        UINT W, H, Levels;
        DWORD Usage;
        std::vector<std::pair<UINT, UINT>> Sizes;
    };
    const Case cases[] = {
        {256,
         64,
         0,
         0,
         {{256, 64}, {128, 32}, {64, 16}, {32, 8}, {16, 4}, {8, 2}, {4, 1}, {2, 1}, {1, 1}}},
        {2 * kW,
         2 * kH,
         0,
         D3DUSAGE_RENDERTARGET,
         {{1280, 960},
          {640, 480},
          {320, 240},
          {160, 120},
          {80, 60},
          {40, 30},
          {20, 15},
          {10, 7},
          {5, 3},
          {2, 1},
          {1, 1}}},
        {1, 1, 0, 0, {{1, 1}}},
        {100, 100, 3, 0, {{100, 100}, {50, 50}, {25, 25}}},
        {64, 64, 0, D3DUSAGE_AUTOGENMIPMAP, {{64, 64}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.W << "x" << c.H << " levels " << c.Levels);
        IDirect3DTexture9* t = Texture(c.W, c.H, c.Levels, c.Usage, D3DPOOL_DEFAULT);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->GetLevelCount(), c.Sizes.size());
        for (UINT i = 0; i < c.Sizes.size(); ++i) {
            D3DSURFACE_DESC d{};
            ASSERT_EQ(t->GetLevelDesc(i, &d), D3D_OK);
            EXPECT_EQ(d.Width, c.Sizes[i].first) << "level " << i;
            EXPECT_EQ(d.Height, c.Sizes[i].second) << "level " << i;
            EXPECT_EQ(d.Format, D3DFMT_L8);
            EXPECT_EQ(d.Usage, c.Usage);
            EXPECT_EQ(d.Pool, D3DPOOL_DEFAULT);
        }
        D3DSURFACE_DESC past{};
        // Asking for the level just past the last one is refused.
        EXPECT_EQ(t->GetLevelDesc(UINT(c.Sizes.size()), &past), D3DERR_INVALIDCALL);
        t->Release();
    }
    IDirect3DTexture9* t = nullptr;
    // A 16x16 full chain has only 5 levels (16, 8, 4, 2, 1), so asking for 6 fails and leaves the
    // output null.
    EXPECT_EQ(dev->CreateTexture(16, 16, 6, 0, D3DFMT_L8, D3DPOOL_MANAGED, &t, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(t, nullptr);
}

TEST_F(Device, VertexBufferLocksRealMemory) {
    IDirect3DVertexBuffer9* vb = Buffer(224);
    D3DVERTEXBUFFER_DESC d{};
    ASSERT_EQ(vb->GetDesc(&d), D3D_OK);
    EXPECT_EQ(d.Size, 224u);
    EXPECT_EQ(d.Pool, D3DPOOL_DEFAULT);
    EXPECT_EQ(d.Usage, DWORD(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
    EXPECT_EQ(d.Type, D3DRTYPE_VERTEXBUFFER);

    void* p = nullptr;
    // Lock returns a pointer already offset by 28. Filling 28 bytes covers bytes 28 through 55,
    // and fresh memory is zero, so bytes 27 and 56 stay 0.
    ASSERT_EQ(vb->Lock(28, 28, &p, 0), D3D_OK);
    EXPECT_TRUE(RecordingDevice::PeekLocked(vb));
    std::memset(p, 0xAB, 28);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    EXPECT_FALSE(RecordingDevice::PeekLocked(vb));
    auto* bytes = static_cast<const uint8_t*>(RecordingDevice::PeekBufferBytes(vb));
    EXPECT_EQ(bytes[27], 0u);
    EXPECT_EQ(bytes[28], 0xABu);
    EXPECT_EQ(bytes[55], 0xABu);
    EXPECT_EQ(bytes[56], 0u);
    // 200 + 28 = 228 runs past the 224-byte buffer and is refused. Unlock with no lock held is
    // refused too.
    EXPECT_EQ(vb->Lock(200, 28, &p, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
    vb->Release();
}

} // namespace
