// The scene under the display. The sky and the ground are split on the screen where the camera's
// view rays turn from up to down; the grid and the markers are drawn in world space through the
// state's own view and projection, so that they sit where the display says they are.
#include "tools/preview/Scene.h"

#include <cmath>
#include <vector>

#include <d3dx9.h>

namespace {

constexpr D3DCOLOR SkyColour = 0xFF5F8CC4;
constexpr D3DCOLOR GroundColour = 0xFF5E6B40;
constexpr D3DCOLOR GridColour = 0xFF7E8C58;
constexpr D3DCOLOR WaterColour = 0xFF2A5580;
constexpr D3DCOLOR WaveColour = 0xFF4673A0;
constexpr D3DCOLOR MarkerColour = 0xFFE0E0E0;

// The grid's finest spacing, and how many lines cross each way. The spacing doubles with the
// height above the surface, so that the grid reads at every height and reaches the horizon.
constexpr float GridSpacing = 40.0f;
constexpr int GridLines = 200;
constexpr float HeightPerSpacing = 4.0f;
constexpr float MarkerHalfSize = 3.0f;

struct ScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
};
struct WorldVertex {
    float x, y, z;
    D3DCOLOR colour;
};

// The view ray through normalised screen point (x, y) has a world z of
// x / P11 * V31 + y / P22 * V32 + V33 (camera to world is the transposed rotation), a linear
// function of the screen point: the horizon is the line where it is 0 and the ground lies below.
float RayUpness(const FlightState& s, float x, float y) {
    return x / s.Projection._11 * s.View._31 + y / s.Projection._22 * s.View._32 + s.View._33;
}

void DrawGroundPolygon(IDirect3DDevice9* device, const FlightState& s, D3DCOLOR colour) {
    const float corners[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    std::vector<ScreenVertex> polygon;
    auto put = [&](float x, float y) {
        polygon.push_back({(x + 1) * 0.5f * float(s.Width) - 0.5f,
                           (1 - y) * 0.5f * float(s.Height) - 0.5f, 0.5f, 1.0f, colour});
    };
    for (int i = 0; i < 4; ++i) {
        const float* a = corners[i];
        const float* b = corners[(i + 1) % 4];
        float ua = RayUpness(s, a[0], a[1]), ub = RayUpness(s, b[0], b[1]);
        if (ua < 0) put(a[0], a[1]);
        if ((ua < 0) != (ub < 0)) {
            float t = ua / (ua - ub);
            put(a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]));
        }
    }
    if (polygon.size() < 3) return;
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, UINT(polygon.size() - 2), polygon.data(),
                            sizeof(ScreenVertex));
}

void DrawWorldLines(IDirect3DDevice9* device, const std::vector<WorldVertex>& lines) {
    if (lines.size() < 2) return;
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    device->DrawPrimitiveUP(D3DPT_LINELIST, UINT(lines.size() / 2), lines.data(),
                            sizeof(WorldVertex));
}

void AddGrid(std::vector<WorldVertex>* lines, const FlightState& s, float surface, D3DCOLOR c) {
    float spacing = GridSpacing;
    while (spacing * HeightPerSpacing < std::fabs(s.Position[2] - surface))
        spacing *= 2;
    float cx = std::floor(s.Position[0] / spacing) * spacing;
    float cy = std::floor(s.Position[1] / spacing) * spacing;
    float extent = spacing * GridLines / 2;
    for (int i = -GridLines / 2; i <= GridLines / 2; ++i) {
        float o = float(i) * spacing;
        lines->push_back({cx + o, cy - extent, surface, c});
        lines->push_back({cx + o, cy + extent, surface, c});
        lines->push_back({cx - extent, cy + o, surface, c});
        lines->push_back({cx + extent, cy + o, surface, c});
    }
}

// A cube at every other vehicle, with a stem down to the surface to show its height.
void AddMarkers(std::vector<WorldVertex>* lines, const FlightState& s, float surface) {
    const float h = MarkerHalfSize;
    const float edges[12][6] = {
        {-h, -h, -h, h, -h, -h}, {h, -h, -h, h, h, -h}, {h, h, -h, -h, h, -h},
        {-h, h, -h, -h, -h, -h}, {-h, -h, h, h, -h, h}, {h, -h, h, h, h, h},
        {h, h, h, -h, h, h},     {-h, h, h, -h, -h, h}, {-h, -h, -h, -h, -h, h},
        {h, -h, -h, h, -h, h},   {h, h, -h, h, h, h},   {-h, h, -h, -h, h, h}};
    for (size_t slot = 1; slot < s.Vehicles.size(); ++slot) {
        if (!s.Vehicles[slot].Occupied) continue;
        const auto& p = s.Vehicles[slot].Position;
        for (const auto& e : edges) {
            lines->push_back({p[0] + e[0], p[1] + e[1], p[2] + e[2], MarkerColour});
            lines->push_back({p[0] + e[3], p[1] + e[4], p[2] + e[5], MarkerColour});
        }
        lines->push_back({p[0], p[1], p[2] - h, MarkerColour});
        lines->push_back({p[0], p[1], surface, MarkerColour});
    }
}

} // namespace

void DrawScene(IDirect3DDevice9* device, const FlightState& s) {
    bool water = s.WaterFound && (!s.GroundFound || s.Water >= s.Ground);
    float surface = water ? s.Water : s.GroundFound ? s.Ground : 0.0f;
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, SkyColour, 1.0f, 0);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetTexture(0, nullptr);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    DrawGroundPolygon(device, s, water ? WaterColour : GroundColour);

    const D3DXMATRIX identity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    device->SetTransform(D3DTS_WORLD, &identity);
    device->SetTransform(D3DTS_VIEW, &s.View);
    device->SetTransform(D3DTS_PROJECTION, &s.Projection);
    std::vector<WorldVertex> lines;
    AddGrid(&lines, s, surface, water ? WaveColour : GridColour);
    AddMarkers(&lines, s, surface);
    DrawWorldLines(device, lines);
}
