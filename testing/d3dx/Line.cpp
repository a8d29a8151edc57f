// The line drawer and the process-wide stroke log behind it. Strokes are clipped, mapped through
// the device's current viewport and widened by the display's own stroke geometry, and drawn one
// call each with DrawPrimitiveUP, as a platform line drawer does.
#include <initguid.h>

#include <d3dx9.h>

#include <deque>
#include <string>
#include <vector>

#include "render/StrokeGeometry.h"
#include "testing/d3dx/Internal.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The log

struct Entry {
    StrokeRecord Record;
    // The points and segments that Record's pointers refer to are owned here. Segments holds four
    // floats per segment: x0, y0, x1, y1.
    std::vector<D3DXVECTOR3> Points;
    std::vector<float> Segments;
};

struct Failure {
    UINT Countdown = 0; // 0: none armed
    HRESULT Result = S_OK;

    // The result is true only on the call that brings the countdown to zero. Example: armed with
    // 3, the first two calls return false and the third returns Result and leaves 0, so it fires
    // once.
    bool Take(HRESULT* hr) {
        if (Countdown == 0 || --Countdown != 0) return false;
        *hr = Result;
        return true;
    }
};

// A single static log shared by every line. Its tests reach it through QueryInterface with
// IID_IStrokeLog.
class Log : public IStrokeLog {
  public:
    HRESULT WINAPI QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualGUID(riid, IID_IStrokeLog) || IsEqualGUID(riid, __uuidof(IUnknown))) {
            *out = static_cast<IStrokeLog*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts: the log is a static object that releasing never deletes.
    ULONG WINAPI AddRef() override { return 2; }
    ULONG WINAPI Release() override { return 1; }

    // Only the records, the call count and the setter names are cleared. The switches, armed
    // failures and refusal stay in place until Reset.
    void WINAPI Mark() override {
        Entries.clear();
        Calls = 0;
        SetterCalls.clear();
    }
    UINT WINAPI Count() override { return UINT(Entries.size()); }
    const StrokeRecord* WINAPI Get(UINT index) override {
        // A record stays valid until the next Mark or Reset, because the deque never moves
        // existing entries.
        return index < Entries.size() ? &Entries[index].Record : nullptr;
    }
    UINT WINAPI CallCount() override { return Calls; }
    void WINAPI SetRasterize(BOOL on) override { Rasterize = on != FALSE; }
    void WINAPI SetLogging(BOOL on) override { Logging = on != FALSE; }
    // Arms a failure for the nth DrawTransform call from now. Draw never consults it.
    void WINAPI FailDraw(UINT nth, HRESULT hr) override { DrawFailure = {nth, hr}; }
    void WINAPI FailCreate(StrokeLogCreate which, UINT nth, HRESULT hr) override {
        // Any other value of which arms nothing.
        if (which == StrokeLogCreateLine) LineFailure = {nth, hr};
        if (which == StrokeLogCreateTexture) TextureFailure = {nth, hr};
    }
    void WINAPI Reset() override {
        Mark();
        Rasterize = Logging = true;
        DrawFailure = LineFailure = TextureFailure = {};
        Refusal = S_OK;
    }
    const char* WINAPI Settings() override { return SetterCalls.c_str(); }
    void WINAPI RefuseDraws(HRESULT hr) override { Refusal = hr; }
    UINT WINAPI CreateFailureDue(StrokeLogCreate which) override {
        // Returns how many creations remain before the failure fires; 0 means none is armed or it
        // has already fired.
        return (which == StrokeLogCreateLine ? LineFailure : TextureFailure).Countdown;
    }

    void Setter(const char* name) {
        // Names are joined by single spaces in call order, for example "SetWidth SetAntialias". A
        // setter is recorded even when it rejects its value.
        if (!SetterCalls.empty()) SetterCalls += ' ';
        SetterCalls += name;
    }

    std::deque<Entry> Entries; // a deque: records keep their address while more are added
    UINT Calls = 0;
    bool Rasterize = true, Logging = true;
    Failure DrawFailure, LineFailure, TextureFailure;
    HRESULT Refusal = S_OK;
    std::string SetterCalls;
};

Log TheLog;

// ---------------------------------------------------------------------------------------------
// Geometry: the display's own (render/StrokeGeometry.cpp, built into this DLL)

// Every segment of the current call, widened into two triangles each.
void Widen(const std::vector<StrokeSegment>& segments, float width, D3DCOLOR colour,
           std::vector<QuadVertex>* out) {
    // Each segment becomes StrokeVerticesPerSegment vertices, all widened in one WidenSegments
    // call over the range 0 to n.
    out->resize(segments.size() * StrokeVerticesPerSegment);
    const int n = int(segments.size());
    WidenSegments(segments.data(), n, 0, n, width, colour, out->data());
}

// ---------------------------------------------------------------------------------------------
// The line drawer

template <class T> void ReleaseAndClear(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

class Line final : public ID3DXLine {
  public:
    // The line holds a device reference for its whole life. The destructor first closes any open
    // Begin, so the device's states are restored before that reference is dropped.
    explicit Line(IDirect3DDevice9* device) : device_(device) { device_->AddRef(); }
    ~Line() {
        if (active_) End();
        device_->Release();
    }

    HRESULT WINAPI QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        // Hands out the shared log rather than this line, and adds no reference to the line.
        if (IsEqualGUID(riid, IID_IStrokeLog)) return TheLog.QueryInterface(riid, out);
        if (IsEqualGUID(riid, IID_ID3DXLine) || IsEqualGUID(riid, __uuidof(IUnknown))) {
            *out = static_cast<ID3DXLine*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG WINAPI AddRef() override { return ++refs_; }
    ULONG WINAPI Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT WINAPI GetDevice(IDirect3DDevice9** device) override {
        if (!device) return D3DERR_INVALIDCALL;
        *device = device_;
        device_->AddRef();
        return D3D_OK;
    }

    HRESULT WINAPI Begin() override {
        if (active_) return D3DERR_INVALIDCALL;
        IDirect3DDevice9* d = device_;
        // The Get calls add a reference to each interface they return; End releases them after
        // restoring. A second Begin without End fails and saves nothing.
        d->GetFVF(&saved_.Fvf);
        d->GetVertexDeclaration(&saved_.Declaration);
        d->GetVertexShader(&saved_.VertexShader);
        d->GetPixelShader(&saved_.PixelShader);
        for (int i = 0; i < StateCount; ++i)
            d->GetRenderState(States[i].State, &saved_.States[i]);

        // Fixed-function drawing with the quad vertex format, and with blending on and culling,
        // depth, lighting and fog off.
        d->SetFVF(QuadVertexFormat);
        d->SetVertexShader(nullptr);
        d->SetPixelShader(nullptr);
        for (const auto& s : States)
            d->SetRenderState(s.State, s.Value);
        active_ = true;
        return D3D_OK;
    }

    HRESULT WINAPI End() override {
        if (!active_) return D3DERR_INVALIDCALL;
        IDirect3DDevice9* d = device_;
        // Restores state in the reverse order of Begin.
        for (int i = 0; i < StateCount; ++i)
            d->SetRenderState(States[i].State, saved_.States[i]);
        d->SetPixelShader(saved_.PixelShader);
        d->SetVertexShader(saved_.VertexShader);
        // The declaration last: Direct3D ignores an FVF of 0, and a declaration made from an FVF
        // brings that FVF back with it.
        d->SetFVF(saved_.Fvf);
        d->SetVertexDeclaration(saved_.Declaration);
        ReleaseAndClear(saved_.Declaration);
        ReleaseAndClear(saved_.VertexShader);
        ReleaseAndClear(saved_.PixelShader);
        active_ = false;
        return D3D_OK;
    }

    HRESULT WINAPI Draw(const D3DXVECTOR2* points, DWORD count, D3DCOLOR colour) override {
        if (!points || count < 2) return D3DERR_INVALIDCALL;
        segments_.clear();
        // Builds one segment per consecutive pair, flagged with whether it has a predecessor and a
        // successor. Three points give (false, true) and (true, false). Plain Draw is neither
        // logged, counted nor failed.
        for (DWORD i = 0; i + 1 < count; ++i)
            segments_.push_back(
                {points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, i > 0, i + 2 < count});
        return Rasterize(colour);
    }

    HRESULT WINAPI DrawTransform(const D3DXVECTOR3* points, DWORD count,
                                 const D3DXMATRIX* transform, D3DCOLOR colour) override {
        if (!points || count < 2 || !transform) return D3DERR_INVALIDCALL;
        HRESULT hr;
        // An armed failure is checked before the refusal, so its countdown keeps running while
        // draws are refused. Invalid arguments consume no step.
        if (TheLog.DrawFailure.Take(&hr)) return hr;
        if (FAILED(TheLog.Refusal)) return TheLog.Refusal;

        D3DVIEWPORT9 vp{};
        device_->GetViewport(&vp);
        const D3DXMATRIX& m = *transform;
        segments_.resize(count - 1);
        // MapStroke fills at most count - 1 slots and returns how many survive mapping; the vector
        // is trimmed to that. Five points give four slots, which may shrink to two.
        segments_.resize(size_t(MapStroke(points, count, m, vp, segments_.data())));

        // Every call that passes the failure checks is counted, whether or not logging is on.
        ++TheLog.Calls;
        if (TheLog.Logging) {
            TheLog.Entries.emplace_back();
            Entry& e = TheLog.Entries.back();
            e.Points.assign(points, points + count);
            for (const StrokeSegment& s : segments_)
                e.Segments.insert(e.Segments.end(), {s.X0, s.Y0, s.X1, s.Y1});
            // The record points into the entry's own vectors, uses a null segment pointer when
            // nothing survived, and keeps the width in force at draw time.
            e.Record = {m,
                        colour,
                        UINT(count),
                        e.Points.data(),
                        UINT(segments_.size()),
                        e.Segments.empty() ? nullptr : e.Segments.data(),
                        width_};
        }
        return Rasterize(colour);
    }

    HRESULT WINAPI SetPattern(DWORD pattern) override {
        TheLog.Setter("SetPattern");
        pattern_ = pattern;
        return D3D_OK;
    }
    DWORD WINAPI GetPattern() override { return pattern_; }
    HRESULT WINAPI SetPatternScale(FLOAT scale) override {
        TheLog.Setter("SetPatternScale");
        patternScale_ = scale;
        return D3D_OK;
    }
    FLOAT WINAPI GetPatternScale() override { return patternScale_; }
    HRESULT WINAPI SetWidth(FLOAT width) override {
        TheLog.Setter("SetWidth");
        // Zero, negative and NaN widths are rejected and leave the width unchanged.
        if (!(width > 0.0f)) return D3DERR_INVALIDCALL;
        width_ = width;
        return D3D_OK;
    }
    FLOAT WINAPI GetWidth() override { return width_; }
    HRESULT WINAPI SetAntialias(WINBOOL on) override {
        TheLog.Setter("SetAntialias");
        antialias_ = on;
        return D3D_OK;
    }
    WINBOOL WINAPI GetAntialias() override { return antialias_; }
    HRESULT WINAPI SetGLLines(WINBOOL on) override {
        TheLog.Setter("SetGLLines");
        glLines_ = on;
        return D3D_OK;
    }
    WINBOOL WINAPI GetGLLines() override { return glLines_; }

    HRESULT WINAPI OnLostDevice() override {
        // Closing an open Begin restores the saved device state and releases the saved references
        // before the device is reset.
        if (active_) End();
        return D3D_OK;
    }
    HRESULT WINAPI OnResetDevice() override { return D3D_OK; }

  private:
    // Device states Begin sets, and to what.
    struct StateValue {
        D3DRENDERSTATETYPE State;
        DWORD Value;
    };
    static constexpr int StateCount = 6;
    static constexpr StateValue States[StateCount] = {
        {D3DRS_ALPHABLENDENABLE, TRUE}, {D3DRS_CULLMODE, D3DCULL_NONE},
        {D3DRS_ZENABLE, D3DZB_FALSE},   {D3DRS_ZWRITEENABLE, FALSE},
        {D3DRS_LIGHTING, FALSE},        {D3DRS_FOGENABLE, FALSE},
    };

    HRESULT Rasterize(D3DCOLOR colour) {
        // Nothing is drawn when rasterising is off or no segment survived. Outside a caller's
        // Begin, the call wraps its own Begin and End so the device is restored after each stroke;
        // inside one, the caller's state is used as it stands.
        if (!TheLog.Rasterize || segments_.empty()) return D3D_OK;
        Widen(segments_, width_, colour, &vertices_);
        const bool own = !active_;
        if (own) Begin();
        // The triangle count is the vertex count divided by three.
        const HRESULT hr = device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(vertices_.size() / 3),
                                                    vertices_.data(), sizeof(QuadVertex));
        if (own) End();
        return hr;
    }

    struct Saved {
        DWORD Fvf = 0;
        IDirect3DVertexDeclaration9* Declaration = nullptr;
        IDirect3DVertexShader9* VertexShader = nullptr;
        IDirect3DPixelShader9* PixelShader = nullptr;
        DWORD States[StateCount] = {};
    };

    // Starts at 1: the reference D3DXCreateLine hands to its caller.
    ULONG refs_ = 1;
    IDirect3DDevice9* device_;
    bool active_ = false;
    Saved saved_;
    DWORD pattern_ = 0xFFFFFFFF;
    float patternScale_ = 1.0f, width_ = 1.0f;
    WINBOOL antialias_ = FALSE, glLines_ = FALSE;
    std::vector<StrokeSegment> segments_;
    std::vector<QuadVertex> vertices_;
};

} // namespace

bool TakeCreateFailure(StrokeLogCreate which, HRESULT* hr) {
    // Consumes one step of the chosen countdown and reports its HRESULT when that step fires.
    return (which == StrokeLogCreateLine ? TheLog.LineFailure : TheLog.TextureFailure).Take(hr);
}

extern "C" HRESULT WINAPI D3DXCreateLine(IDirect3DDevice9* device, ID3DXLine** line) {
    if (!device || !line) return D3DERR_INVALIDCALL;
    *line = nullptr;
    HRESULT hr;
    if (TakeCreateFailure(StrokeLogCreateLine, &hr)) return hr;
    *line = new Line(device);
    return D3D_OK;
}
