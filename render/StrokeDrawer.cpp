// The display's own stroke drawer and the choice between it and the line drawer.
#include "render/StrokeDrawer.h"

#include <cstring>

#include "host/HostInterface.h"
#include "render/Resources.h"
#include "render/StrokeGeometry.h"

bool LineDrawerRefuses = false;

namespace {

// A polyline is mapped in pieces of this many points, each sharing its first point with the
// end of the one before; the display's longest has 20.
constexpr DWORD PiecePoints = 32;

// The strokes being gathered, copied into StrokeBuffer when drawn: a lock of only the part in
// use, as a lock of the whole buffer makes some drivers upload all of it.
QuadVertex Gathered[StrokeBufferVertices];

UINT BatchVertices = 0;
// The viewport the frame's strokes are mapped through, read at the first of them.
D3DVIEWPORT9 Viewport{};
bool ViewportRead = false;
// A stroke buffer that could not be made is asked for again on the next frame, not at every
// stroke of this one.
bool StrokeBufferRefused = false;

void DrawBatch(IDirect3DDevice9* device) {
    if (BatchVertices == 0) return;
    void* data = nullptr;
    const UINT bytes = BatchVertices * sizeof(QuadVertex);
    const HRESULT locked = StrokeBuffer->Lock(0, bytes, &data, D3DLOCK_DISCARD);
    if (FAILED(locked) || !data) {
        // A lock that succeeded holds the buffer even without memory to write.
        if (SUCCEEDED(locked)) StrokeBuffer->Unlock();
        BatchVertices = 0;
        return;
    }
    std::memcpy(data, Gathered, bytes);
    StrokeBuffer->Unlock();
    device->SetFVF(QuadVertexFormat);
    device->SetStreamSource(0, StrokeBuffer, 0, sizeof(QuadVertex));
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, BatchVertices / 3);
    BatchVertices = 0;
}

HRESULT DrawOwnStroke(const D3DXVECTOR3* points, DWORD count, const D3DXMATRIX* transform,
                      D3DCOLOR colour) {
    if (!points || count < 2 || !transform) return D3DERR_INVALIDCALL;
    if (!StrokeBuffer && (StrokeBufferRefused || !EnsureStrokeBuffer())) {
        StrokeBufferRefused = true;
        return E_OUTOFMEMORY;
    }
    IDirect3DDevice9* device = HostDevice();
    if (!ViewportRead) {
        device->GetViewport(&Viewport);
        ViewportRead = true;
    }
    StrokeSegment segments[PiecePoints - 1];
    for (DWORD first = 0; first + 1 < count; first += PiecePoints - 1) {
        const DWORD n = count - first < PiecePoints ? count - first : PiecePoints;
        const int mapped = MapStroke(points + first, n, *transform, Viewport, segments);
        // As many segments as the batch has room for, the rest after it is drawn.
        for (int k = 0; k < mapped;) {
            int room = int(StrokeBufferVertices - BatchVertices) / StrokeVerticesPerSegment;
            if (room == 0) {
                DrawBatch(device);
                room = int(StrokeBufferVertices) / StrokeVerticesPerSegment;
            }
            const int last = mapped - k < room ? mapped : k + room;
            WidenSegments(segments, mapped, k, last, StrokeBufferWidth, colour,
                          Gathered + BatchVertices);
            BatchVertices += UINT(last - k) * StrokeVerticesPerSegment;
            k = last;
        }
    }
    return D3D_OK;
}

} // namespace

HRESULT DrawStroke(const D3DXVECTOR3* points, DWORD count, const D3DXMATRIX* transform,
                   D3DCOLOR colour) {
    if (LineDrawer && !LineDrawerRefuses) {
        const HRESULT hr = LineDrawer->DrawTransform(points, count, transform, colour);
        if (hr != E_NOTIMPL) return hr;
        // A line drawer that cannot draw (Wine's) is not asked again; this stroke is drawn too,
        // and from it on with the display's own profile texture.
        LineDrawerRefuses = true;
        MakeOwnProfileTexture(HostDevice(), true);
    }
    return DrawOwnStroke(points, count, transform, colour);
}

void FlushStrokes() {
    if (BatchVertices) DrawBatch(HostDevice());
    ViewportRead = false;
    StrokeBufferRefused = false;
}

void DropStrokes() {
    BatchVertices = 0;
    ViewportRead = false;
    StrokeBufferRefused = false;
}
