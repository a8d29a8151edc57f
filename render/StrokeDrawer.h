// Every stroke of the display goes through here: to the line drawer while it draws, and to the
// display's own stroke drawer where there is none or it refuses (E_NOTIMPL). The own drawer
// gathers a frame's strokes in StrokeBuffer and draws them in as few calls as fit.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

// Set when the line drawer in LineDrawer refused a stroke; from then on, until another line
// drawer is made, every stroke goes to the own drawer.
extern bool LineDrawerRefuses;

// StrokeBuffer's size: enough for a frame of the display with a few hundred target boxes.
constexpr UINT StrokeBufferVertices = 4096 * 6;

// Whether the frame's strokes need StrokeBuffer.
inline bool OwnStrokesNeeded(const ID3DXLine* line) {
    return !line || LineDrawerRefuses;
}

// As ID3DXLine::DrawTransform: the polyline's points through transform, into the viewport.
HRESULT DrawStroke(const D3DXVECTOR3* points, DWORD count, const D3DXMATRIX* transform,
                   D3DCOLOR colour);

// Draws what the own drawer gathered this frame. Called once per frame while the pass's stroke
// states hold; sets the FVF and stream 0, which the pass restores.
void FlushStrokes();

// Lets go of strokes gathered but not drawn, before StrokeBuffer is released.
void DropStrokes();
