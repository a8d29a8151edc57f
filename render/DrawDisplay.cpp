// The per-frame routine behind the game's DrawInterface call: the display gate, the pass that
// draws the symbology into the off-screen target and lays it over the scene, and the byte the
// overwritten game instruction loaded.
#include "render/DrawDisplay.h"

#include "host/HostInterface.h"
#include "render/Resources.h"
#include "render/StrokeDrawer.h"
#include "symbology/Symbology.h"

uint32_t ChainedDrawInterface = 0;

namespace {

struct RenderStateValue {
    D3DRENDERSTATETYPE State;
    DWORD Value;
};

// The render states the pass holds for its whole length, with their values for the pass.
const RenderStateValue PassStates[] = {
    {D3DRS_ZENABLE, D3DZB_FALSE},    {D3DRS_ZWRITEENABLE, FALSE},    {D3DRS_SRCBLEND, D3DBLEND_ONE},
    {D3DRS_DESTBLEND, D3DBLEND_ONE}, {D3DRS_CULLMODE, D3DCULL_NONE}, {D3DRS_ZFUNC, D3DCMP_ALWAYS},
    {D3DRS_BLENDOP, D3DBLENDOP_ADD},
};
constexpr int PassStateCount = sizeof PassStates / sizeof PassStates[0];

// Render states that hold for the whole pass. Each of them reaches the pixels of the strokes or
// of the composite quads; the rest cannot (see the note at RunPass). Set before the clear, so
// that neither a scissor nor a colour mask cuts it short either.
const RenderStateValue GuardedStates[] = {
    {D3DRS_ALPHATESTENABLE, FALSE},
    {D3DRS_FOGENABLE, FALSE},
    {D3DRS_STENCILENABLE, FALSE},
    {D3DRS_SCISSORTESTENABLE, FALSE},
    {D3DRS_SEPARATEALPHABLENDENABLE, FALSE},
    {D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN |
                                 D3DCOLORWRITEENABLE_BLUE | D3DCOLORWRITEENABLE_ALPHA},
    {D3DRS_SRGBWRITEENABLE, FALSE},
    {D3DRS_FILLMODE, D3DFILL_SOLID},
    {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF},
    {D3DRS_DITHERENABLE, FALSE},
    {D3DRS_CLIPPLANEENABLE, 0},
    // Only coordinate set 0 is ever read; a wrap there would join u = 0 and u = 1.
    {D3DRS_WRAP0, 0},
};
constexpr int GuardedStateCount = sizeof GuardedStates / sizeof GuardedStates[0];

// Sampler 0 as both the profile and the target are read: level 0 and down, linear values,
// clamped so that no border colour or wrap reaches across an edge.
struct SamplerStateValue {
    D3DSAMPLERSTATETYPE Type;
    DWORD Value;
};
const SamplerStateValue GuardedSamplerStates[] = {
    {D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP},
    {D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP},
    {D3DSAMP_MIPMAPLODBIAS, 0},
    {D3DSAMP_MAXMIPLEVEL, 0},
    {D3DSAMP_SRGBTEXTURE, FALSE},
};
constexpr int GuardedSamplerCount = sizeof GuardedSamplerStates / sizeof GuardedSamplerStates[0];
// The filters differ between the strokes and the overlay; set where each draws.
const D3DSAMPLERSTATETYPE FilterStates[] = {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER,
                                            D3DSAMP_MIPFILTER};
constexpr int FilterStateCount = sizeof FilterStates / sizeof FilterStates[0];

// Stage 0 reads coordinate set 0 as given, into the current colour; stage 1 ends the cascade.
struct StageStateValue {
    DWORD Stage;
    D3DTEXTURESTAGESTATETYPE Type;
    DWORD Value;
};
const StageStateValue GuardedStageStates[] = {
    {0, D3DTSS_TEXCOORDINDEX, 0},         {0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE},
    {0, D3DTSS_RESULTARG, D3DTA_CURRENT}, {1, D3DTSS_COLOROP, D3DTOP_DISABLE},
    {1, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
};
constexpr int GuardedStageCount = sizeof GuardedStageStates / sizeof GuardedStageStates[0];
// Stage 0's operation differs between the strokes and the two composite passes.
const D3DTEXTURESTAGESTATETYPE Stage0Ops[] = {D3DTSS_COLOROP, D3DTSS_COLORARG1, D3DTSS_COLORARG2,
                                              D3DTSS_ALPHAOP};
constexpr int Stage0OpCount = sizeof Stage0Ops / sizeof Stage0Ops[0];

// Render targets beyond 0 that a game may have bound for several outputs at once.
constexpr DWORD ExtraTargetCount = 3;

// The game's device state as the pass found it; every reference in it is one the pass owns
// until the end of the frame.
struct SavedState {
    IDirect3DSurface9* RenderTarget;
    IDirect3DBaseTexture9* Texture;
    DWORD Fvf;
    IDirect3DVertexDeclaration9* Declaration;
    DWORD PassStates[PassStateCount];
    IDirect3DVertexBuffer9* Stream;
    UINT StreamOffset, StreamStride;

    DWORD AlphaBlend;
    DWORD GuardedStates[GuardedStateCount];
    IDirect3DVertexShader9* VertexShader;
    IDirect3DPixelShader9* PixelShader;
    DWORD Filters[FilterStateCount];
    DWORD Samplers[GuardedSamplerCount];
    DWORD Stage0[Stage0OpCount];
    DWORD Stages[GuardedStageCount];
    IDirect3DSurface9* ExtraTargets[ExtraTargetCount];
    IDirect3DSurface9* DepthStencil;
    D3DVIEWPORT9 Viewport;
    RECT Scissor;
    UINT StreamFrequency;
};

// The display is drawn only while the player drives the jet. A jet without a placement record
// (a vehicle the game is still setting up or taking down) has nothing to place symbols by.
const HostVehicle* DisplayedVehicle(const HostPlayer* player) {
    if (!player || player->State != HostPlayerDriving) return nullptr;
    const HostVehicle* vehicle = player->Vehicle;
    if (!vehicle || vehicle->Model != HostJetModel || !vehicle->Matrix) return nullptr;
    return vehicle;
}

void Save(IDirect3DDevice9* device, SavedState* s) {
    device->GetRenderTarget(0, &s->RenderTarget);
    device->GetTexture(0, &s->Texture);
    device->GetFVF(&s->Fvf);
    device->GetVertexDeclaration(&s->Declaration);
    for (int i = 0; i < PassStateCount; ++i)
        device->GetRenderState(PassStates[i].State, &s->PassStates[i]);
    device->GetStreamSource(0, &s->Stream, &s->StreamOffset, &s->StreamStride);

    device->GetRenderState(D3DRS_ALPHABLENDENABLE, &s->AlphaBlend);
    for (int i = 0; i < GuardedStateCount; ++i)
        device->GetRenderState(GuardedStates[i].State, &s->GuardedStates[i]);
    device->GetVertexShader(&s->VertexShader);
    device->GetPixelShader(&s->PixelShader);
    for (int i = 0; i < FilterStateCount; ++i)
        device->GetSamplerState(0, FilterStates[i], &s->Filters[i]);
    for (int i = 0; i < GuardedSamplerCount; ++i)
        device->GetSamplerState(0, GuardedSamplerStates[i].Type, &s->Samplers[i]);
    for (int i = 0; i < Stage0OpCount; ++i)
        device->GetTextureStageState(0, Stage0Ops[i], &s->Stage0[i]);
    for (int i = 0; i < GuardedStageCount; ++i)
        device->GetTextureStageState(GuardedStageStates[i].Stage, GuardedStageStates[i].Type,
                                     &s->Stages[i]);
    // An unbound target answers not-found and null.
    for (DWORD i = 0; i < ExtraTargetCount; ++i)
        device->GetRenderTarget(1 + i, &s->ExtraTargets[i]);
    device->GetDepthStencilSurface(&s->DepthStencil);
    device->GetViewport(&s->Viewport);
    device->GetScissorRect(&s->Scissor);
    device->GetStreamSourceFreq(0, &s->StreamFrequency);
}

void Restore(IDirect3DDevice9* device, const SavedState& s) {
    device->SetRenderTarget(0, s.RenderTarget);
    device->SetTexture(0, s.Texture);
    device->SetFVF(s.Fvf);
    device->SetVertexDeclaration(s.Declaration);
    for (int i = 0; i < PassStateCount; ++i)
        device->SetRenderState(PassStates[i].State, s.PassStates[i]);
    // Emptying a stream keeps the offset and stride it had: an empty stream gets its own back
    // from a binding just before.
    if (!s.Stream) device->SetStreamSource(0, QuadBuffer, s.StreamOffset, s.StreamStride);
    device->SetStreamSource(0, s.Stream, s.StreamOffset, s.StreamStride);

    for (DWORD i = 0; i < ExtraTargetCount; ++i)
        device->SetRenderTarget(1 + i, s.ExtraTargets[i]);
    device->SetDepthStencilSurface(s.DepthStencil);
    // Setting render target 0 resets the viewport and the scissor rectangle to all of it; the
    // game may have drawn into only part of the screen.
    device->SetViewport(&s.Viewport);
    device->SetScissorRect(&s.Scissor);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, s.AlphaBlend);
    for (int i = 0; i < GuardedStateCount; ++i)
        device->SetRenderState(GuardedStates[i].State, s.GuardedStates[i]);
    device->SetVertexShader(s.VertexShader);
    device->SetPixelShader(s.PixelShader);
    for (int i = 0; i < FilterStateCount; ++i)
        device->SetSamplerState(0, FilterStates[i], s.Filters[i]);
    for (int i = 0; i < GuardedSamplerCount; ++i)
        device->SetSamplerState(0, GuardedSamplerStates[i].Type, s.Samplers[i]);
    for (int i = 0; i < Stage0OpCount; ++i)
        device->SetTextureStageState(0, Stage0Ops[i], s.Stage0[i]);
    for (int i = 0; i < GuardedStageCount; ++i)
        device->SetTextureStageState(GuardedStageStates[i].Stage, GuardedStageStates[i].Type,
                                     s.Stages[i]);
    device->SetStreamSourceFreq(0, s.StreamFrequency);
}

void GiveBack(SavedState* s) {
    if (s->RenderTarget) {
        s->RenderTarget->Release();
        s->RenderTarget = nullptr;
    }
    if (s->Texture) {
        s->Texture->Release();
        s->Texture = nullptr;
    }
    if (s->Declaration) {
        s->Declaration->Release();
        s->Declaration = nullptr;
    }
    if (s->Stream) {
        s->Stream->Release();
        s->Stream = nullptr;
    }
    if (s->VertexShader) {
        s->VertexShader->Release();
        s->VertexShader = nullptr;
    }
    if (s->PixelShader) {
        s->PixelShader->Release();
        s->PixelShader = nullptr;
    }
    if (s->DepthStencil) {
        s->DepthStencil->Release();
        s->DepthStencil = nullptr;
    }
    for (IDirect3DSurface9*& target : s->ExtraTargets)
        if (target) {
            target->Release();
            target = nullptr;
        }
}

// Both the strokes and the composite quads are pre-transformed (XYZRHW) fixed-function triangles
// with one colour per draw and one coordinate set, drawn without depth. So no other state can
// reach their pixels: transforms, lighting and material, vertex blending, tessellation and
// points act on untransformed vertices or other primitives; the depth, stencil, fog, alpha-test
// and separate-alpha parameters act only while their switch is on; flat shading of one colour is
// Gouraud shading; stages from 1 on and their samplers stop at stage 1; the texture factor, the
// blend factor and the bump and constant values are read by no argument or factor the pass uses;
// sampler border colour, anisotropy, element index and W address do not apply to clamped, linear,
// two-dimensional reads; alpha reaches no visible channel, as no blend factor or test reads it.
void RunPass(IDirect3DDevice9* device, const HostVehicle* vehicle) {
    SavedState saved{};
    Save(device, &saved);

    device->SetRenderTarget(0, TargetSurface);
    device->SetTexture(0, nullptr);
    device->SetVertexDeclaration(nullptr);
    for (const RenderStateValue& s : PassStates)
        device->SetRenderState(s.State, s.Value);
    for (const RenderStateValue& s : GuardedStates)
        device->SetRenderState(s.State, s.Value);
    // The fixed-function pipeline draws the strokes and the composite.
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    for (const SamplerStateValue& s : GuardedSamplerStates)
        device->SetSamplerState(0, s.Type, s.Value);
    for (const StageStateValue& s : GuardedStageStates)
        device->SetTextureStageState(s.Stage, s.Type, s.Value);
    // Further targets would take a share of every draw, and the clear would wipe the game's.
    for (DWORD i = 0; i < ExtraTargetCount; ++i)
        device->SetRenderTarget(1 + i, nullptr);
    // Direct3D 9 wants a depth buffer at least as large as the render target, and the target is
    // twice the screen; depth is off for the whole pass anyway.
    device->SetDepthStencilSurface(nullptr);
    // A divider left from instanced drawing would repeat one quad vertex.
    device->SetStreamSourceFreq(0, 1);

    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.0f, 0);

    DisplayGeometry geometry{};
    BuildDisplayGeometry(device, vehicle, &geometry);

    // Without a line drawer (no D3DX on the machine) the own drawer draws every stroke.
    if (LineDrawer) LineDrawer->Begin();
    // Strokes add up in the target: the profile texture times white, one plus one.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    device->SetTexture(0, ProfileTexture);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);

    DrawSymbology(&geometry, vehicle);
    // The own drawer's strokes go down while the stroke states still hold.
    FlushStrokes();

    // End puts back the state the device had at Begin, so the composite sets its own.
    if (LineDrawer) LineDrawer->End();

    // The composite goes to the game's back buffer, whatever render target the game had bound.
    device->SetRenderTarget(0, HostBackBuffer());
    device->SetFVF(QuadVertexFormat);
    device->SetStreamSource(0, QuadBuffer, 0, sizeof(QuadVertex));

    // Tint: the scene times the vertex colour. Blending must be on, or the quad would overwrite
    // the scene; the colour comes from the vertices alone rather than from an absent texture.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR);
    device->SetTexture(0, nullptr);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, TintQuadStart, 2);

    // Overlay: the target's luminance times the overlay colour, added. Only level 0 of the
    // target is ever drawn, so no mip filter: a 2:1 reduction would otherwise read level 1.
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    device->SetTexture(0, TargetTexture);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, OverlayQuadStart, 2);

    Restore(device, saved);
    GiveBack(&saved);
}

} // namespace

// The game calls this with the stack aligned to 4 bytes only; the matrices of the pass want 16.
extern "C" __attribute__((force_align_arg_pointer)) uint8_t DrawDisplay() {
    const HostPlayer* player = HostCurrentPlayer();
    IDirect3DDevice9* device = HostDevice();
    const HostVehicle* vehicle = DisplayedVehicle(player);

    // A frame without a device or back buffer, or whose resources cannot all be made, is
    // skipped before anything is bound; the next one tries again.
    if (vehicle && EnsureResources()) {
        RunPass(device, vehicle);
    } else {
        // The load factor must not span frames without the display.
        ForgetPreviousVelocity();
    }

    // Every frame, so that another module's handler at this site keeps running outside the jet.
    if (ChainedDrawInterface)
        reinterpret_cast<void (*)()>(static_cast<uintptr_t>(ChainedDrawInterface))();

    return HostValue<uint8_t>(HostInterfaceByteAddress);
}
