// The display over whatever device state a game or another mod leaves behind, on the real
// device: the picture equals that of a clean device pixel for pixel, the game's other targets
// keep their pixels, and every state the device holds comes back as it was.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "RenderFixture.h"
#include "testing/realdevice/RealDevice.h"
#include "tools/preview/FlightState.h"

namespace {

// Small enough to sweep quickly, large enough for every symbol to show.
constexpr UINT Width = 320, Height = 240;

// ---- states a game could leave -------------------------------------------------------------

enum Kind { None, Render, Sampler, Stage };
// One state setting a case leaves behind. Slots a row does not fill are value-initialised, so What
// is None, the first enumerator, and SetAll passes over them without touching the device.
struct Assign {
    Kind What;
    DWORD Unit; // sampler or stage
    // The D3DRS_, D3DSAMP_ or D3DTSS_ enumerator as a plain number; SetAll casts it back to the
    // enum type that matches What.
    DWORD Type;
    // Passed unchanged to the matching Set call; float states are written through Raw so that the
    // device receives the float's word in a DWORD.
    DWORD Value;
};
// Builds a render-state Assign and pastes the D3DRS_ prefix onto the name, so a row can write only
// the short name: RS(ZENABLE, D3DZB_TRUE) becomes {Render, 0, D3DRS_ZENABLE, DWORD(D3DZB_TRUE)}.
#define RS(type, value)                                                                            \
    Assign {                                                                                       \
        Render, 0, D3DRS_##type, DWORD(value)                                                      \
    }
#define TS(stage, type, value)                                                                     \
    Assign {                                                                                       \
        Stage, stage, D3DTSS_##type, DWORD(value)                                                  \
    }
#define SS(sampler, type, value)                                                                   \
    Assign {                                                                                       \
        Sampler, sampler, D3DSAMP_##type, DWORD(value)                                             \
    }

// One case: up to three states, the later ones where the first alone would change nothing.
struct StateRow {
    // AllCases prefixes it with "D3DRS_" to form the case name that SCOPED_TRACE reports.
    const char* Name;
    // Applied in array order. When one row sets the same state twice, as the random mix in
    // ManyStatesAtOnce can do across rows, the later value is the one left on the device.
    Assign Sets[3];
};

// Each row becomes one case. Multi-state rows make the first state matter. ALPHAREF 0xFF with
// ALPHAFUNC GREATER lets no 8-bit alpha pass, so a pass that kept the alpha test would draw
// nothing. STENCILFUNC NEVER does the same for the stencil test. TWOSIDEDSTENCILMODE only has an
// effect once STENCILENABLE is on.
const StateRow RenderRows[] = {
    {"ZENABLE with a reversed depth test", {RS(ZENABLE, D3DZB_TRUE), RS(ZFUNC, D3DCMP_GREATER)}},
    {"ZENABLE off", {RS(ZENABLE, D3DZB_FALSE)}},
    {"FILLMODE wireframe", {RS(FILLMODE, D3DFILL_WIREFRAME)}},
    {"FILLMODE point", {RS(FILLMODE, D3DFILL_POINT)}},
    {"SHADEMODE flat", {RS(SHADEMODE, D3DSHADE_FLAT)}},
    {"ZWRITEENABLE off", {RS(ZWRITEENABLE, FALSE)}},
    {"ALPHATESTENABLE",
     {RS(ALPHATESTENABLE, TRUE), RS(ALPHAREF, 0xFF), RS(ALPHAFUNC, D3DCMP_GREATER)}},
    {"LASTPIXEL off", {RS(LASTPIXEL, FALSE)}},
    {"SRCBLEND", {RS(SRCBLEND, D3DBLEND_SRCALPHA)}},
    {"DESTBLEND", {RS(DESTBLEND, D3DBLEND_INVSRCALPHA)}},
    {"CULLMODE clockwise", {RS(CULLMODE, D3DCULL_CW)}},
    {"CULLMODE none", {RS(CULLMODE, D3DCULL_NONE)}},
    {"ZFUNC never", {RS(ZFUNC, D3DCMP_NEVER)}},
    {"ALPHAREF", {RS(ALPHAREF, 0x80)}},
    {"ALPHAFUNC", {RS(ALPHAFUNC, D3DCMP_LESS)}},
    {"DITHERENABLE", {RS(DITHERENABLE, TRUE)}},
    {"ALPHABLENDENABLE", {RS(ALPHABLENDENABLE, TRUE)}},
    {"FOGENABLE, table fog",
     {RS(FOGENABLE, TRUE), RS(FOGTABLEMODE, D3DFOG_EXP), RS(FOGDENSITY, Raw(50.0f))}},
    {"FOGENABLE, vertex fog",
     {RS(FOGENABLE, TRUE), RS(FOGVERTEXMODE, D3DFOG_LINEAR), RS(FOGCOLOR, 0xFFFF00FF)}},
    {"SPECULARENABLE", {RS(SPECULARENABLE, TRUE)}},
    {"FOGCOLOR", {RS(FOGCOLOR, 0xFF00FFFF)}},
    {"FOGTABLEMODE", {RS(FOGTABLEMODE, D3DFOG_LINEAR)}},
    {"FOGSTART", {RS(FOGSTART, Raw(-1.0f))}},
    {"FOGEND", {RS(FOGEND, Raw(-0.5f))}},
    {"FOGDENSITY", {RS(FOGDENSITY, Raw(2.0f))}},
    {"RANGEFOGENABLE", {RS(RANGEFOGENABLE, TRUE)}},
    {"STENCILENABLE", {RS(STENCILENABLE, TRUE), RS(STENCILFUNC, D3DCMP_NEVER)}},
    {"STENCILFAIL", {RS(STENCILFAIL, D3DSTENCILOP_INCR)}},
    {"STENCILZFAIL", {RS(STENCILZFAIL, D3DSTENCILOP_DECR)}},
    {"STENCILPASS", {RS(STENCILPASS, D3DSTENCILOP_REPLACE)}},
    {"STENCILFUNC", {RS(STENCILFUNC, D3DCMP_EQUAL)}},
    {"STENCILREF", {RS(STENCILREF, 1)}},
    {"STENCILMASK", {RS(STENCILMASK, 0)}},
    {"STENCILWRITEMASK", {RS(STENCILWRITEMASK, 0)}},
    {"TEXTUREFACTOR", {RS(TEXTUREFACTOR, 0xFF102030)}},
    {"WRAP0", {RS(WRAP0, D3DWRAP_U | D3DWRAP_V)}},
    {"WRAP1", {RS(WRAP1, D3DWRAP_U)}},
    {"WRAP2", {RS(WRAP2, D3DWRAP_V)}},
    {"WRAP3", {RS(WRAP3, D3DWRAP_U | D3DWRAP_V)}},
    {"WRAP4", {RS(WRAP4, D3DWRAP_U)}},
    {"WRAP5", {RS(WRAP5, D3DWRAP_V)}},
    {"WRAP6", {RS(WRAP6, D3DWRAP_U | D3DWRAP_V)}},
    {"WRAP7", {RS(WRAP7, D3DWRAP_U)}},
    {"WRAP8", {RS(WRAP8, D3DWRAP_V)}},
    {"WRAP9", {RS(WRAP9, D3DWRAP_U | D3DWRAP_V)}},
    {"WRAP10", {RS(WRAP10, D3DWRAP_U)}},
    {"WRAP11", {RS(WRAP11, D3DWRAP_V)}},
    {"WRAP12", {RS(WRAP12, D3DWRAP_U | D3DWRAP_V)}},
    {"WRAP13", {RS(WRAP13, D3DWRAP_U)}},
    {"WRAP14", {RS(WRAP14, D3DWRAP_V)}},
    {"WRAP15", {RS(WRAP15, D3DWRAP_U | D3DWRAP_V)}},
    {"CLIPPING off", {RS(CLIPPING, FALSE)}},
    {"LIGHTING off", {RS(LIGHTING, FALSE)}},
    {"AMBIENT", {RS(AMBIENT, 0xFF404040)}},
    {"FOGVERTEXMODE", {RS(FOGVERTEXMODE, D3DFOG_EXP2)}},
    {"COLORVERTEX off", {RS(COLORVERTEX, FALSE)}},
    {"LOCALVIEWER off", {RS(LOCALVIEWER, FALSE)}},
    {"NORMALIZENORMALS", {RS(NORMALIZENORMALS, TRUE)}},
    {"DIFFUSEMATERIALSOURCE", {RS(DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL)}},
    {"SPECULARMATERIALSOURCE", {RS(SPECULARMATERIALSOURCE, D3DMCS_COLOR1)}},
    {"AMBIENTMATERIALSOURCE", {RS(AMBIENTMATERIALSOURCE, D3DMCS_COLOR1)}},
    {"EMISSIVEMATERIALSOURCE", {RS(EMISSIVEMATERIALSOURCE, D3DMCS_COLOR1)}},
    {"VERTEXBLEND", {RS(VERTEXBLEND, D3DVBF_1WEIGHTS)}},
    {"CLIPPLANEENABLE", {RS(CLIPPLANEENABLE, 0x3F)}},
    {"POINTSIZE", {RS(POINTSIZE, Raw(4.0f))}},
    {"POINTSIZE_MIN", {RS(POINTSIZE_MIN, Raw(2.0f))}},
    {"POINTSPRITEENABLE", {RS(POINTSPRITEENABLE, TRUE)}},
    {"POINTSCALEENABLE", {RS(POINTSCALEENABLE, TRUE)}},
    {"POINTSCALE_A", {RS(POINTSCALE_A, Raw(0.5f))}},
    {"POINTSCALE_B", {RS(POINTSCALE_B, Raw(0.5f))}},
    {"POINTSCALE_C", {RS(POINTSCALE_C, Raw(0.5f))}},
    {"MULTISAMPLEANTIALIAS off", {RS(MULTISAMPLEANTIALIAS, FALSE)}},
    {"MULTISAMPLEMASK", {RS(MULTISAMPLEMASK, 0x1)}},
    {"PATCHEDGESTYLE", {RS(PATCHEDGESTYLE, D3DPATCHEDGE_CONTINUOUS)}},
    {"POINTSIZE_MAX", {RS(POINTSIZE_MAX, Raw(16.0f))}},
    {"INDEXEDVERTEXBLENDENABLE", {RS(INDEXEDVERTEXBLENDENABLE, TRUE)}},
    {"COLORWRITEENABLE red and green", {RS(COLORWRITEENABLE, 0x3)}},
    {"COLORWRITEENABLE none", {RS(COLORWRITEENABLE, 0)}},
    {"TWEENFACTOR", {RS(TWEENFACTOR, Raw(0.5f))}},
    {"BLENDOP reverse subtract", {RS(BLENDOP, D3DBLENDOP_REVSUBTRACT)}},
    {"BLENDOP max", {RS(BLENDOP, D3DBLENDOP_MAX)}},
    {"POSITIONDEGREE", {RS(POSITIONDEGREE, D3DDEGREE_LINEAR)}},
    {"NORMALDEGREE", {RS(NORMALDEGREE, D3DDEGREE_QUADRATIC)}},
    {"SCISSORTESTENABLE", {RS(SCISSORTESTENABLE, TRUE)}},
    {"SLOPESCALEDEPTHBIAS", {RS(SLOPESCALEDEPTHBIAS, Raw(1.0f))}},
    {"ANTIALIASEDLINEENABLE", {RS(ANTIALIASEDLINEENABLE, TRUE)}},
    {"MINTESSELLATIONLEVEL", {RS(MINTESSELLATIONLEVEL, Raw(2.0f))}},
    {"MAXTESSELLATIONLEVEL", {RS(MAXTESSELLATIONLEVEL, Raw(4.0f))}},
    {"ADAPTIVETESS_X", {RS(ADAPTIVETESS_X, Raw(1.0f))}},
    {"ADAPTIVETESS_Y", {RS(ADAPTIVETESS_Y, Raw(1.0f))}},
    {"ADAPTIVETESS_Z", {RS(ADAPTIVETESS_Z, Raw(0.0f))}},
    {"ADAPTIVETESS_W", {RS(ADAPTIVETESS_W, Raw(1.0f))}},
    {"ENABLEADAPTIVETESSELLATION", {RS(ENABLEADAPTIVETESSELLATION, TRUE)}},
    {"TWOSIDEDSTENCILMODE",
     {RS(TWOSIDEDSTENCILMODE, TRUE), RS(STENCILENABLE, TRUE), RS(CCW_STENCILFUNC, D3DCMP_NEVER)}},
    {"CCW_STENCILFAIL", {RS(CCW_STENCILFAIL, D3DSTENCILOP_ZERO)}},
    {"CCW_STENCILZFAIL", {RS(CCW_STENCILZFAIL, D3DSTENCILOP_INVERT)}},
    {"CCW_STENCILPASS", {RS(CCW_STENCILPASS, D3DSTENCILOP_INCRSAT)}},
    {"CCW_STENCILFUNC", {RS(CCW_STENCILFUNC, D3DCMP_NEVER)}},
    {"COLORWRITEENABLE1", {RS(COLORWRITEENABLE1, 0)}},
    {"COLORWRITEENABLE2", {RS(COLORWRITEENABLE2, 0x1)}},
    {"COLORWRITEENABLE3", {RS(COLORWRITEENABLE3, 0x2)}},
    {"BLENDFACTOR", {RS(BLENDFACTOR, 0x80808080)}},
    {"SRGBWRITEENABLE", {RS(SRGBWRITEENABLE, TRUE)}},
    {"DEPTHBIAS", {RS(DEPTHBIAS, Raw(0.01f))}},
    {"SEPARATEALPHABLENDENABLE",
     {RS(SEPARATEALPHABLENDENABLE, TRUE), RS(SRCBLENDALPHA, D3DBLEND_ZERO),
      RS(DESTBLENDALPHA, D3DBLEND_ZERO)}},
    {"SRCBLENDALPHA", {RS(SRCBLENDALPHA, D3DBLEND_SRCALPHA)}},
    {"DESTBLENDALPHA", {RS(DESTBLENDALPHA, D3DBLEND_INVSRCALPHA)}},
    {"BLENDOPALPHA", {RS(BLENDOPALPHA, D3DBLENDOP_MIN)}},
};

// Sampler and stage states, each tried on units 0 and 1.
struct UnitRow {
    // Bare state name; AllCases adds "sampler N " or "stage N " in front, with N being 0 or 1.
    const char* Name;
    // Chooses only the prefix of the case name. SetAll takes the kind of each setting from the
    // Assign itself.
    Kind What;
    // The unit these settings go to is the one AllCases hands to SetAll, which is 0 for one copy
    // of the case and 1 for the other.
    Assign Sets[3]; // Unit filled in per unit
};
// Like RS but for a sampler state. The Assign's unit stays 0, because the unit is chosen when the
// case is applied.
#define SU(type, value)                                                                            \
    Assign {                                                                                       \
        Sampler, 0, D3DSAMP_##type, DWORD(value)                                                   \
    }
// Stage-state counterpart of SU, also built with unit 0.
#define TU(type, value)                                                                            \
    Assign {                                                                                       \
        Stage, 0, D3DTSS_##type, DWORD(value)                                                      \
    }
// Each row yields two cases, one on unit 0 and one on unit 1. BORDERCOLOR first switches U and V
// to border addressing, so the colour can show. Anisotropic MINFILTER is paired with a
// MAXANISOTROPY above 1.
const UnitRow UnitRows[] = {
    {"ADDRESSU", Sampler, {SU(ADDRESSU, D3DTADDRESS_MIRROR)}},
    {"ADDRESSV", Sampler, {SU(ADDRESSV, D3DTADDRESS_WRAP)}},
    {"ADDRESSW", Sampler, {SU(ADDRESSW, D3DTADDRESS_CLAMP)}},
    {"BORDERCOLOR, with border addressing",
     Sampler,
     {SU(ADDRESSU, D3DTADDRESS_BORDER), SU(ADDRESSV, D3DTADDRESS_BORDER),
      SU(BORDERCOLOR, 0xFFFF00FF)}},
    {"MAGFILTER", Sampler, {SU(MAGFILTER, D3DTEXF_ANISOTROPIC)}},
    {"MINFILTER", Sampler, {SU(MINFILTER, D3DTEXF_ANISOTROPIC), SU(MAXANISOTROPY, 16)}},
    {"MIPFILTER", Sampler, {SU(MIPFILTER, D3DTEXF_POINT)}},
    {"MIPMAPLODBIAS +1", Sampler, {SU(MIPMAPLODBIAS, Raw(1.0f))}},
    {"MIPMAPLODBIAS -1", Sampler, {SU(MIPMAPLODBIAS, Raw(-1.0f))}},
    {"MAXMIPLEVEL", Sampler, {SU(MAXMIPLEVEL, 1)}},
    {"MAXANISOTROPY", Sampler, {SU(MAXANISOTROPY, 8)}},
    {"SRGBTEXTURE", Sampler, {SU(SRGBTEXTURE, TRUE)}},
    {"ELEMENTINDEX", Sampler, {SU(ELEMENTINDEX, 1)}},
    {"DMAPOFFSET", Sampler, {SU(DMAPOFFSET, 4)}},
    {"COLOROP", Stage, {TU(COLOROP, D3DTOP_ADD)}},
    {"COLORARG1", Stage, {TU(COLORARG1, D3DTA_DIFFUSE | D3DTA_COMPLEMENT)}},
    {"COLORARG2", Stage, {TU(COLORARG2, D3DTA_TFACTOR)}},
    {"ALPHAOP", Stage, {TU(ALPHAOP, D3DTOP_ADD)}},
    {"ALPHAARG1", Stage, {TU(ALPHAARG1, D3DTA_TFACTOR)}},
    {"ALPHAARG2", Stage, {TU(ALPHAARG2, D3DTA_DIFFUSE)}},
    {"BUMPENVMAT00", Stage, {TU(BUMPENVMAT00, Raw(0.5f))}},
    {"BUMPENVMAT01", Stage, {TU(BUMPENVMAT01, Raw(0.5f))}},
    {"BUMPENVMAT10", Stage, {TU(BUMPENVMAT10, Raw(0.5f))}},
    {"BUMPENVMAT11", Stage, {TU(BUMPENVMAT11, Raw(0.5f))}},
    {"TEXCOORDINDEX set 1", Stage, {TU(TEXCOORDINDEX, 1)}},
    {"TEXCOORDINDEX camera-space position",
     Stage,
     {TU(TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION)}},
    {"TEXCOORDINDEX camera-space normal", Stage, {TU(TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL)}},
    {"TEXCOORDINDEX reflection vector",
     Stage,
     {TU(TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR)}},
    {"TEXCOORDINDEX sphere map", Stage, {TU(TEXCOORDINDEX, D3DTSS_TCI_SPHEREMAP)}},
    {"BUMPENVLSCALE", Stage, {TU(BUMPENVLSCALE, Raw(2.0f))}},
    {"BUMPENVLOFFSET", Stage, {TU(BUMPENVLOFFSET, Raw(0.5f))}},
    {"TEXTURETRANSFORMFLAGS", Stage, {TU(TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2)}},
    {"TEXTURETRANSFORMFLAGS projected",
     Stage,
     {TU(TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED)}},
    {"COLORARG0", Stage, {TU(COLORARG0, D3DTA_TFACTOR)}},
    {"ALPHAARG0", Stage, {TU(ALPHAARG0, D3DTA_TFACTOR)}},
    {"RESULTARG", Stage, {TU(RESULTARG, D3DTA_TEMP)}},
    {"CONSTANT", Stage, {TU(CONSTANT, 0xFF00FF00)}},
};

// What the game's other bindings refer to: made once per device.
struct GameObjects {
    // Render targets 1 to 3, then one the game may bind as render target 0 instead of the back
    // buffer; each filled with its TargetFill before every frame.
    IDirect3DSurface9* Targets[4] = {};
    // A 4x4 texture whose every texel MakeObjects fills with opaque red, 0xFFFF0000. The texture
    // rows bind it to stage 0 or stage 1.
    IDirect3DTexture9* Red = nullptr;
    // Built from the vs_1_1 token array in MakeObjects; rows bind it to check that the pass does
    // not inherit it or leave it changed.
    IDirect3DVertexShader9* VertexShader = nullptr;
    IDirect3DPixelShader9* PixelShader = nullptr;
    // One FLOAT3 position element in stream 0, at offset 0.
    IDirect3DVertexDeclaration9* Declaration = nullptr;
    // 240 managed bytes, which is twenty 12-byte positions. The stream rows bind it with a stride
    // of 12 on stream 0 and stream 1.
    IDirect3DVertexBuffer9* Vertices = nullptr;
    // 60 bytes of 16-bit indices, which is thirty entries; the index-buffer row binds it.
    IDirect3DIndexBuffer9* Indices = nullptr;
};
// Fill colour for each entry of GameObjects::Targets, in the same order. BackToClean paints every
// target with its colour, and Frame then checks each pixel's RGB against it. Any draw into a game
// target therefore shows up in TargetsChanged.
const D3DCOLOR TargetFill[4] = {0xFF336699, 0xFF996633, 0xFF669933, 0xFF993366};

// Device states that are no single value: bindings, rectangles, planes, transforms.
struct BindingRow {
    // Used as the case name exactly as written, with no prefix added.
    const char* Name;
    // A captureless lambda converts to this plain function pointer. It receives the per-device
    // objects, so a row can bind them rather than create its own.
    void (*Apply)(IDirect3DDevice9* d, const GameObjects& o);
};
// Each row changes state that ReadDeviceState records field by field (targets, rectangles, planes,
// objects, matrices). Frame's before/after comparison therefore catches any of these that the pass
// fails to restore.
const BindingRow BindingRows[] = {
    {"render target 1",
     [](IDirect3DDevice9* d, const GameObjects& o) { d->SetRenderTarget(1, o.Targets[0]); }},
    {"render target 2",
     [](IDirect3DDevice9* d, const GameObjects& o) { d->SetRenderTarget(2, o.Targets[1]); }},
    {"render target 3",
     [](IDirect3DDevice9* d, const GameObjects& o) { d->SetRenderTarget(3, o.Targets[2]); }},
    {"render targets 1 to 3",
     [](IDirect3DDevice9* d, const GameObjects& o) {
         // Targets[0] to Targets[2] go to slots 1 to 3. Targets[3] is kept for the row that
         // replaces render target 0.
         for (DWORD i = 0; i < 3; ++i)
             d->SetRenderTarget(1 + i, o.Targets[i]);
     }},
    {"a render target 0 of the game's own",
     [](IDirect3DDevice9* d, const GameObjects& o) { d->SetRenderTarget(0, o.Targets[3]); }},
    {"no depth-stencil surface",
     [](IDirect3DDevice9* d, const GameObjects&) { d->SetDepthStencilSurface(nullptr); }},
    {"scissor rectangle, test on",
     [](IDirect3DDevice9* d, const GameObjects&) {
         // Lies inside the 320x240 screen, so with the test on, a pass that inherited the
         // rectangle would clip the display to it.
         const RECT r{40, 30, 200, 150};
         d->SetScissorRect(&r);
         d->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
     }},
    {"scissor rectangle, test off",
     [](IDirect3DDevice9* d, const GameObjects&) {
         // The test stays at its clean value. Only the rectangle itself has to come back unchanged
         // after the pass.
         const RECT r{10, 20, 100, 200};
         d->SetScissorRect(&r);
     }},
    {"viewport over part of the screen",
     [](IDirect3DDevice9* d, const GameObjects&) {
         // 200x120 at (16, 8), with a 0.2 to 0.8 depth range. It fits inside the screen, so the
         // device accepts it and the picture would shrink if the pass drew through it.
         const D3DVIEWPORT9 vp{16, 8, 200, 120, 0.2f, 0.8f};
         d->SetViewport(&vp);
     }},
    {"clip planes that cut everything",
     [](IDirect3DDevice9* d, const GameObjects&) {
         // For a point with w of 1, the plane's dot product is -1, which is below zero everywhere.
         // With both planes enabled, fixed-function geometry would be clipped away entirely.
         const float away[4] = {0, 0, 0, -1};
         d->SetClipPlane(0, away);
         d->SetClipPlane(1, away);
         // The mask bits 0x3 switch on planes 0 and 1 only, the two set just above.
         d->SetRenderState(D3DRS_CLIPPLANEENABLE, 0x3);
     }},
    {"vertex shader",
     [](IDirect3DDevice9* d, const GameObjects& o) { d->SetVertexShader(o.VertexShader); }},
    {"pixel shader",
     [](IDirect3DDevice9* d, const GameObjects& o) { d->SetPixelShader(o.PixelShader); }},
    {"both shaders",
     [](IDirect3DDevice9* d, const GameObjects& o) {
         d->SetVertexShader(o.VertexShader);
         d->SetPixelShader(o.PixelShader);
     }},
    {"stream 0 frequency, indexed data",
     [](IDirect3DDevice9* d, const GameObjects&) {
         // Marks stream 0 as indexed geometry repeated three times; ReadDeviceState records the
         // frequency word of streams 0 and 1.
         d->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | 3);
     }},
    {"stream 1 frequency, instance data",
     [](IDirect3DDevice9* d, const GameObjects& o) {
         // Stream 1 has to have a buffer bound before it is given instance data at frequency 1.
         // The stride of 12 matches one FLOAT3 position.
         d->SetStreamSource(1, o.Vertices, 0, 12);
         d->SetStreamSourceFreq(1, D3DSTREAMSOURCE_INSTANCEDATA | 1);
     }},
    {"a texture on stage 1, modulated",
     [](IDirect3DDevice9* d, const GameObjects& o) {
         // Texture and modulate together, so a stage 1 the pass left unset would tint its output
         // red.
         d->SetTexture(1, o.Red);
         d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
     }},
    {"a texture on stage 0",
     [](IDirect3DDevice9* d, const GameObjects& o) { d->SetTexture(0, o.Red); }},
    {"a texture transform on stage 0",
     [](IDirect3DDevice9* d, const GameObjects&) {
         // Scales u and v by 2, with 0.25 in _31 as a further term for u. COUNT2 on stage 0 makes
         // the device use this matrix for two-component coordinates.
         D3DMATRIX m{};
         m._11 = 2;
         m._22 = 2;
         m._33 = 1;
         m._44 = 1;
         m._31 = 0.25f;
         d->SetTransform(D3DTS_TEXTURE0, &m);
         d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
     }},
    {"a vertex declaration",
     [](IDirect3DDevice9* d, const GameObjects& o) { d->SetVertexDeclaration(o.Declaration); }},
    {"an FVF with normals",
     [](IDirect3DDevice9* d, const GameObjects&) { d->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL); }},
    {"a stream 0 buffer",
     [](IDirect3DDevice9* d, const GameObjects& o) { d->SetStreamSource(0, o.Vertices, 12, 12); }},
    {"an index buffer",
     [](IDirect3DDevice9* d, const GameObjects& o) { d->SetIndices(o.Indices); }},
    {"N-patches", [](IDirect3DDevice9* d, const GameObjects&) { d->SetNPatchMode(4.0f); }},
    {"a light and a material",
     [](IDirect3DDevice9* d, const GameObjects&) {
         // A red directional light enabled at index 0, and a material with blue diffuse and green
         // emissive. ReadDeviceState compares light 0's enable flag and all 17 floats of the
         // material.
         D3DLIGHT9 light{};
         light.Type = D3DLIGHT_DIRECTIONAL;
         light.Diffuse = {1, 0, 0, 1};
         light.Direction = {0, 0, 1};
         d->SetLight(0, &light);
         d->LightEnable(0, TRUE);
         D3DMATERIAL9 material{};
         material.Diffuse = {0, 0, 1, 1};
         material.Emissive = {0, 1, 0, 1};
         d->SetMaterial(&material);
     }},
    {"a world transform",
     [](IDirect3DDevice9* d, const GameObjects&) {
         // Scales by 3 and moves 10 along x. Vertices the pass sends through the world transform
         // would end up elsewhere unless it sets its own.
         D3DMATRIX m{};
         m._11 = m._22 = m._33 = 3;
         m._41 = 10;
         m._44 = 1;
         d->SetTransform(D3DTS_WORLD, &m);
     }},
};

// ---- the whole device state ----------------------------------------------------------------

const D3DRENDERSTATETYPE AllRenderStates[] = {D3DRS_ZENABLE,
                                              D3DRS_FILLMODE,
                                              D3DRS_SHADEMODE,
                                              D3DRS_ZWRITEENABLE,
                                              D3DRS_ALPHATESTENABLE,
                                              D3DRS_LASTPIXEL,
                                              D3DRS_SRCBLEND,
                                              D3DRS_DESTBLEND,
                                              D3DRS_CULLMODE,
                                              D3DRS_ZFUNC,
                                              D3DRS_ALPHAREF,
                                              D3DRS_ALPHAFUNC,
                                              D3DRS_DITHERENABLE,
                                              D3DRS_ALPHABLENDENABLE,
                                              D3DRS_FOGENABLE,
                                              D3DRS_SPECULARENABLE,
                                              D3DRS_FOGCOLOR,
                                              D3DRS_FOGTABLEMODE,
                                              D3DRS_FOGSTART,
                                              D3DRS_FOGEND,
                                              D3DRS_FOGDENSITY,
                                              D3DRS_RANGEFOGENABLE,
                                              D3DRS_STENCILENABLE,
                                              D3DRS_STENCILFAIL,
                                              D3DRS_STENCILZFAIL,
                                              D3DRS_STENCILPASS,
                                              D3DRS_STENCILFUNC,
                                              D3DRS_STENCILREF,
                                              D3DRS_STENCILMASK,
                                              D3DRS_STENCILWRITEMASK,
                                              D3DRS_TEXTUREFACTOR,
                                              D3DRS_WRAP0,
                                              D3DRS_WRAP1,
                                              D3DRS_WRAP2,
                                              D3DRS_WRAP3,
                                              D3DRS_WRAP4,
                                              D3DRS_WRAP5,
                                              D3DRS_WRAP6,
                                              D3DRS_WRAP7,
                                              D3DRS_CLIPPING,
                                              D3DRS_LIGHTING,
                                              D3DRS_AMBIENT,
                                              D3DRS_FOGVERTEXMODE,
                                              D3DRS_COLORVERTEX,
                                              D3DRS_LOCALVIEWER,
                                              D3DRS_NORMALIZENORMALS,
                                              D3DRS_DIFFUSEMATERIALSOURCE,
                                              D3DRS_SPECULARMATERIALSOURCE,
                                              D3DRS_AMBIENTMATERIALSOURCE,
                                              D3DRS_EMISSIVEMATERIALSOURCE,
                                              D3DRS_VERTEXBLEND,
                                              D3DRS_CLIPPLANEENABLE,
                                              D3DRS_POINTSIZE,
                                              D3DRS_POINTSIZE_MIN,
                                              D3DRS_POINTSPRITEENABLE,
                                              D3DRS_POINTSCALEENABLE,
                                              D3DRS_POINTSCALE_A,
                                              D3DRS_POINTSCALE_B,
                                              D3DRS_POINTSCALE_C,
                                              D3DRS_MULTISAMPLEANTIALIAS,
                                              D3DRS_MULTISAMPLEMASK,
                                              D3DRS_PATCHEDGESTYLE,
                                              D3DRS_POINTSIZE_MAX,
                                              D3DRS_INDEXEDVERTEXBLENDENABLE,
                                              D3DRS_COLORWRITEENABLE,
                                              D3DRS_TWEENFACTOR,
                                              D3DRS_BLENDOP,
                                              D3DRS_POSITIONDEGREE,
                                              D3DRS_NORMALDEGREE,
                                              D3DRS_SCISSORTESTENABLE,
                                              D3DRS_SLOPESCALEDEPTHBIAS,
                                              D3DRS_ANTIALIASEDLINEENABLE,
                                              D3DRS_MINTESSELLATIONLEVEL,
                                              D3DRS_MAXTESSELLATIONLEVEL,
                                              D3DRS_ADAPTIVETESS_X,
                                              D3DRS_ADAPTIVETESS_Y,
                                              D3DRS_ADAPTIVETESS_Z,
                                              D3DRS_ADAPTIVETESS_W,
                                              D3DRS_ENABLEADAPTIVETESSELLATION,
                                              D3DRS_TWOSIDEDSTENCILMODE,
                                              D3DRS_CCW_STENCILFAIL,
                                              D3DRS_CCW_STENCILZFAIL,
                                              D3DRS_CCW_STENCILPASS,
                                              D3DRS_CCW_STENCILFUNC,
                                              D3DRS_COLORWRITEENABLE1,
                                              D3DRS_COLORWRITEENABLE2,
                                              D3DRS_COLORWRITEENABLE3,
                                              D3DRS_BLENDFACTOR,
                                              D3DRS_SRGBWRITEENABLE,
                                              D3DRS_DEPTHBIAS,
                                              D3DRS_WRAP8,
                                              D3DRS_WRAP9,
                                              D3DRS_WRAP10,
                                              D3DRS_WRAP11,
                                              D3DRS_WRAP12,
                                              D3DRS_WRAP13,
                                              D3DRS_WRAP14,
                                              D3DRS_WRAP15,
                                              D3DRS_SEPARATEALPHABLENDENABLE,
                                              D3DRS_SRCBLENDALPHA,
                                              D3DRS_DESTBLENDALPHA,
                                              D3DRS_BLENDOPALPHA};
// Listed one by one, rather than looped like the sampler states, because the D3DTSS enumerators
// are not contiguous numbers.
const D3DTEXTURESTAGESTATETYPE AllStageStates[] = {
    D3DTSS_COLOROP,        D3DTSS_COLORARG1,
    D3DTSS_COLORARG2,      D3DTSS_ALPHAOP,
    D3DTSS_ALPHAARG1,      D3DTSS_ALPHAARG2,
    D3DTSS_BUMPENVMAT00,   D3DTSS_BUMPENVMAT01,
    D3DTSS_BUMPENVMAT10,   D3DTSS_BUMPENVMAT11,
    D3DTSS_TEXCOORDINDEX,  D3DTSS_BUMPENVLSCALE,
    D3DTSS_BUMPENVLOFFSET, D3DTSS_TEXTURETRANSFORMFLAGS,
    D3DTSS_COLORARG0,      D3DTSS_ALPHAARG0,
    D3DTSS_RESULTARG,      D3DTSS_CONSTANT};
// The only transforms compared. Each one goes into the state as 16 separate floats.
const D3DTRANSFORMSTATETYPE AllTransforms[] = {D3DTS_VIEW, D3DTS_PROJECTION, D3DTS_WORLD,
                                               D3DTS_TEXTURE0, D3DTS_TEXTURE1};
// ReadDeviceState reads samplers, stages, textures and render targets for indices 0 to 3. States
// the rows set on unit 1 or on targets 1 to 3 therefore fall within the comparison.
constexpr DWORD Units = 4; // samplers, stages, textures and targets compared

// Every value the device answers for, with a name to report it by.
struct DeviceState {
    // Runs parallel to Values. ReadDeviceState always appends in the same order, so entry i of two
    // reads names the same value, and Differences relies on this.
    std::vector<std::string> Names;
    std::vector<uint32_t> Values;

    // Each value is stored with its name at the same index, keeping the two vectors the same
    // length.
    void Add(std::string name, uint32_t value) {
        Names.push_back(std::move(name));
        Values.push_back(value);
    }
    // One entry per float, named with its index. Plane 0's fourth term, for instance, is "clip
    // plane 0[3]", so a report points to the exact component.
    void AddFloats(const std::string& name, const float* f, int n) {
        for (int i = 0; i < n; ++i)
            Add(name + "[" + std::to_string(i) + "]", Raw(f[i]));
    }
    // Records only which object is bound, as its Raw value. It then drops the reference that the
    // Direct3D Get call added, so reading the state leaves every reference count as it was.
    template <class T> void AddObject(const std::string& name, T* object) {
        Add(name, Raw(object));
        if (object) object->Release();
    }
};

// Produces every value in a fixed order. The sequence is render states, then per unit the sampler
// states, stage states, texture and target, then depth, viewport, scissor, planes, shaders,
// declaration, FVF, streams, indices, transforms, N-patch mode, light 0 and material.
DeviceState ReadDeviceState(IDirect3DDevice9* d) {
    DeviceState s;
    DWORD v = 0;
    for (D3DRENDERSTATETYPE r : AllRenderStates) {
        d->GetRenderState(r, &v);
        s.Add("render state " + std::to_string(r), v);
    }
    for (DWORD unit = 0; unit < Units; ++unit) {
        // Sampler states run contiguously from ADDRESSU to DMAPOFFSET, so every sampler state is
        // read with a single range.
        for (DWORD t = D3DSAMP_ADDRESSU; t <= D3DSAMP_DMAPOFFSET; ++t) {
            d->GetSamplerState(unit, D3DSAMPLERSTATETYPE(t), &v);
            s.Add("sampler " + std::to_string(unit) + " state " + std::to_string(t), v);
        }
        for (D3DTEXTURESTAGESTATETYPE t : AllStageStates) {
            d->GetTextureStageState(unit, t, &v);
            s.Add("stage " + std::to_string(unit) + " state " + std::to_string(t), v);
        }
        IDirect3DBaseTexture9* texture = nullptr;
        d->GetTexture(unit, &texture);
        s.AddObject("texture " + std::to_string(unit), texture);
        // Starts as null, so a slot with no target is recorded as a null pointer.
        IDirect3DSurface9* target = nullptr;
        d->GetRenderTarget(unit, &target);
        s.AddObject("render target " + std::to_string(unit), target);
    }
    IDirect3DSurface9* depth = nullptr;
    d->GetDepthStencilSurface(&depth);
    s.AddObject("depth-stencil surface", depth);
    D3DVIEWPORT9 vp{};
    d->GetViewport(&vp);
    // The integer fields go in as they are. MinZ and MaxZ go in through Raw, so 0.2 and 0.8
    // compare exactly.
    const uint32_t viewport[6] = {vp.X, vp.Y, vp.Width, vp.Height, Raw(vp.MinZ), Raw(vp.MaxZ)};
    for (int i = 0; i < 6; ++i)
        s.Add("viewport[" + std::to_string(i) + "]", viewport[i]);
    RECT scissor{};
    d->GetScissorRect(&scissor);
    s.Add("scissor left", scissor.left);
    s.Add("scissor top", scissor.top);
    s.Add("scissor right", scissor.right);
    s.Add("scissor bottom", scissor.bottom);
    // Six planes with four floats each; the binding row uses only planes 0 and 1.
    for (DWORD i = 0; i < 6; ++i) {
        float plane[4] = {};
        d->GetClipPlane(i, plane);
        s.AddFloats("clip plane " + std::to_string(i), plane, 4);
    }
    IDirect3DVertexShader9* vs = nullptr;
    d->GetVertexShader(&vs);
    s.AddObject("vertex shader", vs);
    IDirect3DPixelShader9* ps = nullptr;
    d->GetPixelShader(&ps);
    s.AddObject("pixel shader", ps);
    IDirect3DVertexDeclaration9* declaration = nullptr;
    d->GetVertexDeclaration(&declaration);
    s.AddObject("vertex declaration", declaration);
    d->GetFVF(&v);
    s.Add("FVF", v);
    // Only streams 0 and 1 are compared, because those are the only streams the rows bind.
    for (UINT stream = 0; stream < 2; ++stream) {
        const std::string name = "stream " + std::to_string(stream);
        IDirect3DVertexBuffer9* buffer = nullptr;
        UINT offset = 0, stride = 0, frequency = 0;
        d->GetStreamSource(stream, &buffer, &offset, &stride);
        s.AddObject(name + " buffer", buffer);
        s.Add(name + " offset", offset);
        s.Add(name + " stride", stride);
        d->GetStreamSourceFreq(stream, &frequency);
        s.Add(name + " frequency", frequency);
    }
    IDirect3DIndexBuffer9* indices = nullptr;
    d->GetIndices(&indices);
    s.AddObject("index buffer", indices);
    for (D3DTRANSFORMSTATETYPE t : AllTransforms) {
        D3DMATRIX m{};
        d->GetTransform(t, &m);
        // D3DMATRIX stores its 16 floats contiguously from _11, so the pointer walks the whole
        // matrix in row order.
        s.AddFloats("transform " + std::to_string(t), &m._11, 16);
    }
    // GetNPatchMode returns its value directly. It is copied into a local so AddFloats has an
    // address to read from.
    const float patches = d->GetNPatchMode();
    s.AddFloats("N-patch mode", &patches, 1);
    BOOL light = FALSE;
    d->GetLightEnable(0, &light);
    s.Add("light 0 enabled", light);
    D3DMATERIAL9 material{};
    d->GetMaterial(&material);
    // D3DMATERIAL9 is four colour values (diffuse, ambient, specular, emissive) of four floats
    // each, followed by Power. Starting at Diffuse.r gives 17 contiguous floats.
    s.AddFloats("material", &material.Diffuse.r, 17);
    return s;
}

// The names of the values that differ.
std::string Differences(const DeviceState& a, const DeviceState& b) {
    // Lists the differing names separated by commas, in read order. It is empty when the two
    // states agree, and ExpectLikeClean requires exactly that.
    std::string out;
    for (size_t i = 0; i < a.Values.size() && i < b.Values.size(); ++i)
        if (a.Values[i] != b.Values[i]) out += (out.empty() ? "" : ", ") + a.Names[i];
    return out;
}

// -1 where either picture could not be read: no comparison passes on nothing.
int PixelsDiffering(const Image& a, const Image& b) {
    // Returns -1 when the first picture is empty or the sizes differ. A check for 0 differing
    // pixels can then never pass on a picture that was not read.
    if (a.Rgba.empty() || a.Width != b.Width || a.Height != b.Height) return -1;
    int n = 0;
    // Compares only the first three bytes of each four-byte pixel, so alpha is ignored.
    for (size_t i = 0; i < a.Rgba.size(); i += 4)
        if (std::memcmp(&a.Rgba[i], &b.Rgba[i], 3) != 0) ++n;
    return n;
}

// ---- frames --------------------------------------------------------------------------------

// Bands of scene colour, as the game drew them before its interface.
const D3DCOLOR SceneBands[5] = {0xFF4A7FB5, 0xFFFFFFFF, 0xFF203018, 0xFFC86432, 0xFF808080};

// Camera matrices of the flight pose, shared by Bench::Open, which puts them on the device, and by
// the moved-camera check.
struct CameraMatrices {
    D3DXMATRIX View, Projection;
};
// Written by PutFlightState and read afterwards, so it holds the latest pose set up.
CameraMatrices Camera;

// A high angle of attack close to the ground, sinking, with traffic ahead and both guns: every
// symbol of the display is lit, "WARN" and "LOW" among them.
void PutFlightState() {
    // The pose is built in a FlightState first, and its derived axes, position and velocity are
    // then copied into the game model.
    FlightState s;
    s.Width = Width;
    s.Height = Height;
    s.Position = {0, 0, 60};
    SetAttitude(&s, 10, 24, 8);
    s.Velocity = {0.3f, 1.6f, -0.08f};
    s.Chase = true;
    s.ChaseDistance = 28;
    s.ChaseHeight = 5;
    s.ChaseFovDeg = 70;
    PlaceChaseCamera(&s);
    // Called before the axes and motion are set, so these values apply to the jet flown here.
    GameFlyJet();
    GameSetAxes(s.Right.data(), s.Forward.data(), s.Up.data());
    GameSetPosition(s.Position[0], s.Position[1], s.Position[2]);
    GameSetVelocity(s.Velocity[0], s.Velocity[1], s.Velocity[2]);
    GameTimeStep() = 1.0f;
    GameWarnByte() = 0xC0;
    GameGunOffsets()[0] = -4.0f;
    GameGunOffsets()[HostSecondGunOffset] = 4.0f;
    // The gun pointer refers to the game's own gun record, which holds the two offsets set just
    // above.
    GameGunPointer() = GameGunRecord();
    GameTerrainScript() = {true, 20.0f, false, 0.0f};
    const float traffic[3][3] = {{40, 300, 70}, {-60, 450, 90}, {20, 200, 40}};
    // A pool of four slots. Only slots 1 to 3 get traffic; each slot gets its own matrix record,
    // so the three positions stay apart.
    GameSetPool(4);
    for (int slot = 1; slot < 4; ++slot) {
        // The position is homogeneous with w of 1. Slot 1 takes the first traffic row, which puts
        // it at 40, 300, 70.
        GameMatrixRecord(slot)->Position = {traffic[slot - 1][0], traffic[slot - 1][1],
                                            traffic[slot - 1][2], 1};
        GameVehicleSlot(slot)->Model = 400;
        GameVehicleSlot(slot)->Matrix = GameMatrixRecord(slot);
    }
    Camera = {s.View, s.Projection};
}

struct FramePicture {
    // Screen is the back buffer read after EndScene. Target is read only while TargetSurface
    // exists and is otherwise left empty.
    Image Screen, Target;
    // Names of the values that differ between just before the DrawInterface call and just after
    // afterPass; it is empty when everything came back.
    std::string StateChanges;
    std::string TargetsChanged; // the game's targets whose pixels changed: " 1" to " 3", " own 0"
};

// One device with the display made on it, a clean state to go back to, and the game's objects.
class Bench {
  public:
    // Arm has to run before the transforms are set, because PutFlightState fills Camera. The state
    // block is captured after that, so every BackToClean returns to this pose. It returns false
    // when there is no device or the block could not be made.
    bool Open(D3DMULTISAMPLE_TYPE samples) {
        Device = CreateRealDevice(Width, Height, samples);
        if (!Device) return false;
        BackBuffer = RealBackBuffer(Device);
        // Takes a reference to the device's own depth surface; BackToClean binds it again, and
        // Close releases it.
        Device->GetDepthStencilSurface(&AutoDepth);
        Arm();
        Device->SetTransform(D3DTS_VIEW, &Camera.View);
        Device->SetTransform(D3DTS_PROJECTION, &Camera.Projection);
        Device->CreateStateBlock(D3DSBT_ALL, &Clean);
        MakeObjects();
        return Clean != nullptr;
    }
    // The game in the jet on this device, its DrawInterface site patched; again after every
    // reset of the game model.
    void Arm() {
        // Gives the game model this device and back buffer, then the flight pose, then patches the
        // call site, in that order.
        GameDevice() = Device;
        GameBackBuffer() = BackBuffer;
        PutFlightState();
        PatchDrawInterfaceCall();
    }
    // Also on the way out of a test that stopped early.
    ~Bench() { Close(); }
    // Returns at once when there is no device. Because it clears every pointer at the end, the
    // destructor can call it again after an explicit Close.
    void Close() {
        if (!Device) return;
        // Releases the plug-in's resources on this device before the device itself is released.
        ReleaseResources();
        for (IDirect3DSurface9* t : Objects.Targets)
            if (t) t->Release();
        IUnknown* others[] = {Objects.Red,
                              Objects.VertexShader,
                              Objects.PixelShader,
                              Objects.Declaration,
                              Objects.Vertices,
                              Objects.Indices,
                              Clean,
                              AutoDepth,
                              BackBuffer};
        for (IUnknown* o : others)
            if (o) o->Release();
        GameDevice() = nullptr;
        GameBackBuffer() = nullptr;
        // Clears every object pointer, so a second Close finds nothing to release.
        Objects = {};
        Clean = nullptr;
        AutoDepth = BackBuffer = nullptr;
        Device->Release();
        Device = nullptr;
    }

    // One game frame: the scene on a clean device, the game's leftovers, the DrawInterface site,
    // and what the frame left: the picture, the target, state changes and foreign targets hit.
    template <class Leave, class After>
    FramePicture Frame(Leave leave, After afterPass, bool display = true) {
        FramePicture f;
        // A test hook, such as a probe line, that runs before the clean state is restored.
        if (BeforeFrame) BeforeFrame();
        // Each frame starts from the same state, with the game targets repainted, so frames can be
        // compared pixel for pixel.
        BackToClean();
        Device->BeginScene();
        for (int band = 0; band < 5; ++band) {
            // Five vertical bands each 64 pixels wide across the 320-pixel screen: 0 to 64, 64 to
            // 128, and so on up to 320. Depth is cleared to 0.5 and stencil to 0.
            const D3DRECT r{LONG(band * Width / 5), 0, LONG((band + 1) * Width / 5), LONG(Height)};
            Device->Clear(1, &r, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
                          SceneBands[band], 0.5f, 0);
        }
        // The leftovers are applied after the scene is drawn and before the snapshot. The
        // DrawInterface call therefore meets them, while the snapshot already contains them.
        leave(Device, Objects);
        // The snapshot taken before the pass; only what the pass and afterPass change appears in
        // StateChanges.
        const DeviceState before = ReadDeviceState(Device);
        if (!display) GameFlyJet(HostOtherJetModel);
        GameRunDrawInterface();
        if (!display) PutFlightState();
        // Runs after the pass and before the second snapshot. This lets a test change state or
        // pixels on purpose to prove the comparisons fail.
        afterPass(Device);
        f.StateChanges = Differences(before, ReadDeviceState(Device));
        Device->EndScene();
        ReadSurface(Device, BackBuffer, &f.Screen);
        if (TargetSurface) ReadSurface(Device, TargetSurface, &f.Target);
        // Checks all four game targets, including Targets[3], whether or not the case bound them.
        for (int i = 0; i < 4; ++i) {
            Image other;
            const bool read = ReadSurface(Device, Objects.Targets[i], &other);
            const D3DCOLOR c = TargetFill[i];
            // Splits the ARGB colour into red, green and blue bytes to match the first three bytes
            // of Rgba. For example, 0xFF336699 gives 0x33, 0x66, 0x99.
            const uint8_t want[3] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
            // A failed or empty read counts as changed, so a target that could not be read never
            // passes.
            bool kept = read && !other.Rgba.empty();
            for (size_t p = 0; kept && p < other.Rgba.size(); p += 4)
                kept = std::memcmp(&other.Rgba[p], want, 3) == 0;
            // Targets 0 to 2 are reported as the slots they bind to, " 1" to " 3". Targets[3] is
            // reported as " own 0".
            if (!kept) f.TargetsChanged += i < 3 ? " " + std::to_string(i + 1) : " own 0";
        }
        return f;
    }
    // The common form, with nothing done after the pass and the display shown.
    template <class Leave> FramePicture Frame(Leave leave) {
        return Frame(leave, [](IDirect3DDevice9*) {});
    }

    IDirect3DDevice9* Device = nullptr;
    IDirect3DSurface9* BackBuffer = nullptr;
    GameObjects Objects;
    // Left empty when no test sets it; Frame calls it only when it is set.
    std::function<void()> BeforeFrame;

  private:
    // Render target 0, slots 1 to 3 and the depth surface are set explicitly, because rows replace
    // or remove them. Viewport and scissor are set after Apply, to the whole 320x240 screen and a
    // depth range of 0 to 1.
    void BackToClean() {
        Device->SetRenderTarget(0, BackBuffer);
        for (DWORD i = 1; i < 4; ++i)
            Device->SetRenderTarget(i, nullptr);
        Device->SetDepthStencilSurface(AutoDepth);
        Clean->Apply();
        const D3DVIEWPORT9 all{0, 0, Width, Height, 0.0f, 1.0f};
        Device->SetViewport(&all);
        const RECT whole{0, 0, LONG(Width), LONG(Height)};
        Device->SetScissorRect(&whole);
        // Repaints every game target, so a write made in an earlier frame does not carry over into
        // this frame's check.
        for (int i = 0; i < 4; ++i)
            Device->ColorFill(Objects.Targets[i], nullptr, TargetFill[i]);
    }

    // Each object is created once per device. A failed create leaves its pointer null, and Close
    // checks each pointer before releasing it.
    void MakeObjects() {
        IDirect3DDevice9* d = Device;
        for (auto& t : Objects.Targets)
            d->CreateRenderTarget(Width, Height, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &t,
                                  nullptr);
        // One 4x4 level in A8R8G8B8 and the managed pool, so it can be locked and filled straight
        // away.
        d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &Objects.Red, nullptr);
        if (Objects.Red) {
            D3DLOCKED_RECT locked;
            if (SUCCEEDED(Objects.Red->LockRect(0, &locked, nullptr, 0))) {
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x)
                        static_cast<DWORD*>(locked.pBits)[y * locked.Pitch / 4 + x] = 0xFFFF0000;
                Objects.Red->UnlockRect(0);
            }
        }
        // vs_1_1: dcl_position v0; mov oPos, v0.  ps_1_1: mov r0, v0.
        const DWORD vs[] = {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000,
                            0x00000001, 0xC00F0000, 0x90E40000, 0x0000FFFF};
        const DWORD ps[] = {0xFFFF0101, 0x00000001, 0x800F0000, 0x90E40000, 0x0000FFFF};
        // Both shaders are created from the fixed token arrays above. Rows bind them, and the pass
        // must not draw through them or leave them bound.
        d->CreateVertexShader(vs, &Objects.VertexShader);
        d->CreatePixelShader(ps, &Objects.PixelShader);
        const D3DVERTEXELEMENT9 elements[] = {
            {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
            D3DDECL_END()};
        d->CreateVertexDeclaration(elements, &Objects.Declaration);
        // Managed buffers with no usage flags. They only need to exist so they can be bound and
        // compared.
        d->CreateVertexBuffer(240, 0, 0, D3DPOOL_MANAGED, &Objects.Vertices, nullptr);
        d->CreateIndexBuffer(60, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &Objects.Indices, nullptr);
    }

    // The depth surface the device was created with. The "no depth-stencil surface" row removes
    // it, and BackToClean puts it back.
    IDirect3DSurface9* AutoDepth = nullptr;
    // Every device state as it stood after Open; BackToClean applies it at the start of each
    // frame.
    IDirect3DStateBlock9* Clean = nullptr;
};

// ---- the cases ------------------------------------------------------------------------------

using Leave = std::function<void(IDirect3DDevice9*, const GameObjects&)>;
struct Case {
    // What SCOPED_TRACE shows when a case's frame does not match the clean one.
    std::string Name;
    Leave Apply;
};

// Walks all three slots. A slot with What set to None matches no branch and sets nothing. Sampler
// and stage settings go to the unit given as the argument.
void SetAll(IDirect3DDevice9* d, const Assign* sets, DWORD unit) {
    for (int i = 0; i < 3; ++i) {
        const Assign& a = sets[i];
        if (a.What == Render) d->SetRenderState(D3DRENDERSTATETYPE(a.Type), a.Value);
        if (a.What == Sampler) d->SetSamplerState(unit, D3DSAMPLERSTATETYPE(a.Type), a.Value);
        if (a.What == Stage)
            d->SetTextureStageState(unit, D3DTEXTURESTAGESTATETYPE(a.Type), a.Value);
    }
}

// Every row of the three tables, sampler and stage rows once for unit 0 and once for unit 1.
std::vector<Case> AllCases() {
    // Render rows come first, then every sampler and stage row for unit 0, then the same rows for
    // unit 1, and finally the binding rows. The lambdas hold references to rows in namespace-scope
    // arrays, so those rows exist for as long as the cases do.
    std::vector<Case> cases;
    for (const StateRow& r : RenderRows)
        cases.push_back({std::string("D3DRS_") + r.Name,
                         [&r](IDirect3DDevice9* d, const GameObjects&) { SetAll(d, r.Sets, 0); }});
    for (DWORD unit = 0; unit < 2; ++unit)
        for (const UnitRow& r : UnitRows)
            cases.push_back(
                {std::string(r.What == Sampler ? "sampler " : "stage ") + std::to_string(unit) +
                     " " + r.Name,
                 [&r, unit](IDirect3DDevice9* d, const GameObjects&) { SetAll(d, r.Sets, unit); }});
    for (const BindingRow& r : BindingRows)
        cases.push_back({r.Name, r.Apply});
    return cases;
}

// Leaves the device exactly as BackToClean and the scene bands left it; the baseline frame is made
// this way.
const Leave Nothing = [](IDirect3DDevice9*, const GameObjects&) {};

// What a frame must match: the clean frame's picture and target, no state changed, no other
// target touched.
void ExpectLikeClean(const FramePicture& f, const FramePicture& clean, const std::string& name) {
    // Prefixes any failure below with the case name, or with the frame's list of cases.
    SCOPED_TRACE(name);
    EXPECT_EQ(PixelsDiffering(f.Screen, clean.Screen), 0) << "screen pixels differ";
    EXPECT_EQ(PixelsDiffering(f.Target, clean.Target), 0) << "target texels differ";
    EXPECT_EQ(f.StateChanges, "");
    EXPECT_EQ(f.TargetsChanged, "");
}

// One bench and one clean frame are shared by every test in the suite. A test that changes the
// plug-in's resources or hooks has to undo the change before it ends.
class Sweep : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        GameReset();
        bench_ = new Bench;
        // When no real device opens, clean_ stays null and SetUp skips every test. The bench is
        // still deleted in TearDownTestSuite.
        if (!bench_->Open(D3DMULTISAMPLE_NONE)) return;
        // The reference picture is made once, with nothing left behind. Every later frame is
        // compared against it.
        clean_ = new FramePicture(bench_->Frame(Nothing));
    }
    static void TearDownTestSuite() {
        delete bench_;
        delete clean_;
        bench_ = nullptr;
        clean_ = nullptr;
    }
    // Arms the game again before each test, so the game model is set up for this bench and the
    // flight pose is in place.
    void SetUp() override {
        if (!clean_) GTEST_SKIP() << "no real Direct3D 9 device here (see stderr for why)";
        bench_->Arm();
    }
    static Bench* bench_;
    static FramePicture* clean_;
};
Bench* Sweep::bench_ = nullptr;
FramePicture* Sweep::clean_ = nullptr;

// The comparisons can fail: the display is on the screen, a moved camera moves it, and a state
// left changed after the pass is named.
TEST_F(Sweep, BaselineShowsTheDisplayAndTheComparisonsCatchAChange) {
    // The baseline itself must change no state and touch no game target. Otherwise no case could
    // match it.
    const FramePicture& clean = *clean_;
    EXPECT_EQ(clean.StateChanges, "");
    EXPECT_EQ(clean.TargetsChanged, "");
    const FramePicture scene = bench_->Frame(
        Nothing, [](IDirect3DDevice9*) {}, false);
    // More than 3000 of the 76,800 pixels differ with the display off, so the display is really
    // drawn.
    EXPECT_GT(PixelsDiffering(clean.Screen, scene.Screen), 3000) << "too little of the display";
    // Every pixel is tinted: where no symbol lies the scene still changes.
    EXPECT_GT(PixelsDiffering(clean.Screen, scene.Screen), int(Width * Height) * 9 / 10);

    // The projection is scaled by 1.2 in x and y before the snapshot. The pass sees a changed
    // projection, but StateChanges does not count it.
    const FramePicture moved = bench_->Frame([](IDirect3DDevice9* d, const GameObjects&) {
        D3DXMATRIX p = Camera.Projection;
        p._11 *= 1.2f;
        p._22 *= 1.2f;
        d->SetTransform(D3DTS_PROJECTION, &p);
    });
    // The screen and the target must each differ in more than 100 pixels. This shows the
    // comparison responds when the camera changes.
    EXPECT_GT(PixelsDiffering(moved.Screen, clean.Screen), 100);
    EXPECT_GT(PixelsDiffering(moved.Target, clean.Target), 100);

    // FOGCOLOR is changed after the pass, so Differences has to name it, and only it.
    const FramePicture leaking = bench_->Frame(
        Nothing, [](IDirect3DDevice9* d) { d->SetRenderState(D3DRS_FOGCOLOR, 0xFF123456); });
    EXPECT_EQ(leaking.StateChanges, "render state " + std::to_string(D3DRS_FOGCOLOR));
    // Filling Targets[0] with black after the pass has to be reported as slot " 1" alone.
    const FramePicture wiped = bench_->Frame(
        Nothing, [](IDirect3DDevice9* d) { d->ColorFill(bench_->Objects.Targets[0], nullptr, 0); });
    EXPECT_EQ(wiped.TargetsChanged, " 1");
}

// Each case in turn, with its frame checked against the clean one.
TEST_F(Sweep, EachStateAloneLeavesThePictureAndComesBack) {
    const std::vector<Case> cases = AllCases();
    for (const Case& c : cases)
        ExpectLikeClean(bench_->Frame(c.Apply), *clean_, c.Name);
    // The target count is zero whenever the clean frame had no TargetSurface to read.
    printf("states tried alone: %zu frames, %zu pixels and %zu target texels compared each\n",
           cases.size(), clean_->Screen.Rgba.size() / 4, clean_->Target.Rgba.size() / 4);
}

// Where D3DX is missing there is no line drawer, and the display's own draws every stroke with
// no Begin and End around it: the same picture, and every state it touched comes back.
TEST_F(Sweep, WithoutALineDrawerEachStateAloneLeavesThePictureAndComesBack) {
    // Static, so it outlives the lambdas below that refer to it. Its OnBegin clears LineDrawer,
    // and from that point the own drawer has to draw the strokes.
    static ProbeLine vanishing;
    vanishing.OnBegin = [] { LineDrawer = nullptr; };
    bench_->BeforeFrame = [] { UseProbeLine(&vanishing); };
    const FramePicture own = bench_->Frame(Nothing);
    // A stroke buffer appearing shows the own drawer actually drew in this frame.
    ASSERT_NE(StrokeBuffer, nullptr) << "the own drawer did not draw";
    // The own drawer has to reproduce the clean picture before the cases are run through it.
    ExpectLikeClean(own, *clean_, "no line drawer");
    const std::vector<Case> cases = AllCases();
    for (const Case& c : cases)
        ExpectLikeClean(bench_->Frame(c.Apply), *clean_, c.Name);
    // The hook is cleared and the plug-in's resources released, because the next test uses the
    // same bench.
    bench_->BeforeFrame = nullptr;
    ReleaseResources();
}

// Many states at once, drawn from the same table: six a frame, the same draws on every run.
TEST_F(Sweep, ManyStatesAtOnceLeaveThePictureAndComeBack) {
    // Picks are made with replacement, so a frame can repeat a case or combine conflicting ones.
    // The later of two conflicting cases is what the pass meets.
    const std::vector<Case> cases = AllCases();
    // A fixed seed, so every run picks the same 360 cases in the same order.
    uint32_t seed = 20261212;
    auto next = [&seed](size_t n) {
        // A linear congruential step; unsigned overflow makes the arithmetic wrap modulo 2 to the
        // 32nd.
        seed = seed * 1664525u + 1013904223u;
        // The 8 lowest bits of such a generator repeat with short periods, so they are dropped
        // before reducing the value to an index below n.
        return size_t(seed >> 8) % n;
    };
    constexpr int Frames = 60, PerFrame = 6;
    for (int frame = 0; frame < Frames; ++frame) {
        std::vector<const Case*> chosen;
        std::string name = "frame " + std::to_string(frame) + ":";
        for (int k = 0; k < PerFrame; ++k) {
            chosen.push_back(&cases[next(cases.size())]);
            name += " [" + chosen.back()->Name + "]";
        }
        // The chosen cases are applied in order, as one set of leftovers for this frame.
        ExpectLikeClean(bench_->Frame([&chosen](IDirect3DDevice9* d, const GameObjects& o) {
            for (const Case* c : chosen)
                c->Apply(d, o);
        }),
                        *clean_, name);
    }
    // A summary line; the 60 frames of 6 cases are fixed by the constants above.
    printf("states at once: %d frames of %d states\n", Frames, PerFrame);
}

// A driver without luminance targets gets an RGB one; the composite reads it the same.
TEST_F(Sweep, RgbTargetGivesTheSamePicture) {
    // The plug-in's resources are released first, so the texture made here is the one in place
    // when the frame runs.
    ReleaseResources();
    // A 640x480 X8R8G8B8 render target with a full mip chain, in the default pool.
    ASSERT_EQ(bench_->Device->CreateTexture(2 * Width, 2 * Height, 0, D3DUSAGE_RENDERTARGET,
                                            D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &TargetTexture,
                                            nullptr),
              D3D_OK);
    const FramePicture rgb = bench_->Frame(Nothing);
    D3DSURFACE_DESC desc{};
    // TargetSurface has to exist and report the RGB format, showing the frame really used this
    // texture.
    ASSERT_TRUE(TargetSurface && SUCCEEDED(TargetSurface->GetDesc(&desc)));
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    ExpectLikeClean(rgb, *clean_, "RGB target");
    // Released again, so later tests go back to the target the plug-in chooses for itself.
    ReleaseResources();
}

// A device whose largest texture is smaller than twice the screen (imposed on the plug-in's own
// check): the target is half of that, and the strokes are drawn at its scale. The symbols stay
// where the full-size picture has them, within a pixel, and as wide: softer, not smaller. With
// the line drawer, and with the own drawer that takes over from one that refuses.
constexpr int SymbolRise = 32;      // a symbol pixel: green this far above the tinted scene
// Half the side of the square searched by Astray. A value of 1 gives a 3x3 window around each
// symbol pixel.
constexpr int PlaceSlack = 1;       // pixels, across and down
// Allows the half-size picture a total light of 0.85 to 1.15 times the full-size picture's.
constexpr double LightRatio = 0.15; // the whole picture's added light may differ by this share

// The symbol light of one picture, measured against the scene picture.
struct Lit {
    std::vector<int> Rise; // green over the tinted scene, per pixel
    // Sum of Rise over all pixels: the green light the display adds across the whole screen.
    long long Light = 0;
    // Pixels whose Rise is at least SymbolRise.
    size_t Symbols = 0;
};

// Both images must be Width by Height. For each pixel, Rise is the frame's green minus the scene's
// green scaled by TintColour's green byte, rounded, and floored at 0.
Lit LightOf(const Image& frame, const Image& scene) {
    Lit l;
    const size_t n = size_t(frame.Width) * frame.Height;
    l.Rise.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // Rounded scaling. A scene green of 255 with a tint green of 128 gives (32640 + 127) /
        // 255, which is 128. A frame green of 200 then rises by 72, enough to count as a symbol.
        const int under = (scene.Rgba[i * 4 + 1] * int((TintColour >> 8) & 0xFF) + 127) / 255;
        l.Rise[i] = std::max(0, frame.Rgba[i * 4 + 1] - under);
        l.Light += l.Rise[i];
        l.Symbols += l.Rise[i] >= SymbolRise;
    }
    return l;
}

// Symbol pixels of a that lie farther than PlaceSlack from every symbol pixel of b.
size_t Astray(const Lit& a, const Lit& b) {
    size_t astray = 0;
    for (int y = 0; y < int(Height); ++y)
        for (int x = 0; x < int(Width); ++x) {
            if (a.Rise[size_t(y) * Width + x] < SymbolRise) continue;
            bool found = false;
            // The window is clamped to the screen, so pixels at the edge search a smaller square.
            for (int v = std::max(0, y - PlaceSlack);
                 !found && v <= std::min(int(Height) - 1, y + PlaceSlack); ++v)
                for (int u = std::max(0, x - PlaceSlack);
                     !found && u <= std::min(int(Width) - 1, x + PlaceSlack); ++u)
                    found = b.Rise[size_t(v) * Width + u] >= SymbolRise;
            astray += !found;
        }
    return astray;
}

// Each drawer is run twice, once with a 640x480 target and once with a 320x240 one. The two
// screens are then compared for where the light falls and how much of it there is.
TEST_F(Sweep, SmallerTargetKeepsTheSymbolsInPlaceAndTheirWidth) {
    // The display-off scene that LightOf subtracts from both pictures.
    const FramePicture scene = bench_->Frame(
        Nothing, [](IDirect3DDevice9*) {}, false);
    const struct {
        const char* Name;
        bool OwnDrawer;
    } drawers[] = {{"line drawer", false}, {"own drawer", true}};
    for (const auto& d : drawers) {
        SCOPED_TRACE(d.Name);
        // Every Draw call on the probe returns E_NOTIMPL, so once it is in use the own drawer has
        // to draw the strokes.
        ProbeLine refusing;
        refusing.OnDraw = [](const D3DXVECTOR3*, DWORD, const D3DXMATRIX*, D3DCOLOR) {
            return HRESULT(E_NOTIMPL);
        };
        FramePicture pictures[2];
        for (int smaller = 0; smaller < 2; ++smaller) {
            // Releasing first makes EnsureResources create the target again under the limits just
            // set.
            ReleaseResources();
            // Both limits at 0 lead to a 2x target of 640x480. Limits of 320x240 lead to a target
            // of that same size.
            LargestTargetWidth = smaller ? Width : 0;
            LargestTargetHeight = smaller ? Height : 0;
            ASSERT_TRUE(EnsureResources());
            // Installed only after EnsureResources; only the own-drawer run of the outer loop uses
            // it.
            if (d.OwnDrawer) UseProbeLine(&refusing);
            pictures[smaller] = bench_->Frame(Nothing);
            D3DSURFACE_DESC desc{};
            ASSERT_TRUE(TargetSurface && SUCCEEDED(TargetSurface->GetDesc(&desc)));
            EXPECT_EQ(desc.Width, smaller ? Width : 2 * Width);
            EXPECT_EQ(desc.Height, smaller ? Height : 2 * Height);
        }
        // Resources and limits are reset, so the next drawer and later tests start unrestricted.
        ReleaseResources();
        LargestTargetWidth = LargestTargetHeight = 0;

        const Lit full = LightOf(pictures[0].Screen, scene.Screen);
        const Lit small = LightOf(pictures[1].Screen, scene.Screen);
        // Checked both ways: every symbol pixel of either picture must have one within a pixel in
        // the other.
        const size_t fromSmall = Astray(small, full), fromFull = Astray(full, small);
        std::printf("%s: full target %zu symbol pixels, light %lld; half-size target %zu symbol "
                    "pixels, light %lld; %zu and %zu farther than %d pixel from the other's\n",
                    d.Name, full.Symbols, full.Light, small.Symbols, small.Light, fromSmall,
                    fromFull, PlaceSlack);
        // Requires real symbol content, so two nearly empty pictures cannot pass the checks that
        // follow.
        EXPECT_GT(full.Symbols, 1000u);
        EXPECT_EQ(fromSmall, 0u);
        EXPECT_EQ(fromFull, 0u);
        // The ratio of total light must lie within 1 plus or minus LightRatio, so 0.85 to 1.15.
        EXPECT_NEAR(double(small.Light) / double(full.Light), 1.0, LightRatio);
    }
}

// A multisampled back buffer, where the device offers one: the sample mask and the multisample
// switch a game left must not show.
TEST(MultisampledSweep, SampleMaskAndSwitchLeaveThePicture) {
    // Uses its own bench with a 4-sample back buffer. The destructor closes it when the test ends,
    // including on an early return.
    const D3DMULTISAMPLE_TYPE samples = D3DMULTISAMPLE_4_SAMPLES;
    if (!RealMultisampleOffered(samples))
        GTEST_SKIP() << "the device offers no 4-sample back buffer here";
    Bench bench;
    ASSERT_TRUE(bench.Open(samples));
    // The reference for this device. The shared clean frame belongs to a device without
    // multisampling, so it cannot serve here.
    const FramePicture clean = bench.Frame(Nothing);
    const FramePicture scene = bench.Frame(
        Nothing, [](IDirect3DDevice9*) {}, false);
    // The display has to show on this device before its absence of change can mean anything.
    EXPECT_GT(PixelsDiffering(clean.Screen, scene.Screen), 3000);
    // Masks with one sample, alternate bits and no bits, multisampling switched off, and a mask
    // together with the switch.
    const StateRow rows[] = {
        {"MULTISAMPLEMASK one sample", {RS(MULTISAMPLEMASK, 0x1)}},
        {"MULTISAMPLEMASK half the samples", {RS(MULTISAMPLEMASK, 0xAAAAAAAA)}},
        {"MULTISAMPLEMASK none", {RS(MULTISAMPLEMASK, 0)}},
        {"MULTISAMPLEANTIALIAS off", {RS(MULTISAMPLEANTIALIAS, FALSE)}},
        {"both", {RS(MULTISAMPLEMASK, 0x3), RS(MULTISAMPLEANTIALIAS, FALSE)}},
    };
    // Each row has to leave the picture, the state and the game targets as they were in this
    // device's clean frame.
    for (const StateRow& r : rows)
        ExpectLikeClean(
            bench.Frame([&r](IDirect3DDevice9* d, const GameObjects&) { SetAll(d, r.Sets, 0); }),
            clean, r.Name);
}

} // namespace
