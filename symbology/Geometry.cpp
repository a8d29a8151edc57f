// Display geometry. Symbols stand for directions from the aircraft: only the camera's rotation
// carries them, and they are drawn flat around their projected point at a fixed size.
#include "symbology/Geometry.h"

#include <cmath>

#include "render/D3dx.h"
#include "symbology/Symbology.h"

namespace {

// Rows 1 to 3 carry nothing into clip depth; x is scaled to 640 units per half-width, y by k.
void NormaliseBasis(D3DXMATRIX* b, float k) {
    // Clearing the third column means a frame built from this basis gets its z only from the
    // translation row that PlaceOnDisplay writes.
    b->_13 = 0;
    b->_23 = 0;
    b->_33 = 0;
    b->_11 /= 640;
    b->_21 /= 640;
    b->_31 /= 640;
    // Example: K = 480 divides the y row by 480, while the x row is always divided by 640.
    b->_12 /= k;
    b->_22 /= k;
    b->_32 /= k;
}

} // namespace

void BuildDisplayGeometryFrom(const D3DXMATRIX& view, const D3DXMATRIX& projection,
                              const HostMatrix* vehicle, DisplayGeometry* g) {
    g->View = view;
    g->Projection = projection;
    g->Vehicle = vehicle;
    const D3DXMATRIX& V = g->View;
    const D3DXMATRIX& P = g->Projection;

    // Example: P._11 = 0.75 and P._22 = 1 give K = 0.75 * 640 = 480. K is 0 or non-finite when
    // either scale is 0, and PlaceOnDisplay then refuses every placement.
    g->K = (P._11 / P._22) * 640;

    g->ViewRotation = V;
    // Dropping the translation means directions carried by ViewRotation do not depend on where the
    // camera is.
    g->ViewRotation._41 = 0;
    g->ViewRotation._42 = 0;
    g->ViewRotation._43 = 0;

    MatrixMultiply(&g->DirectionToClip, &g->ViewRotation, &P);
    // The fourth row of the product is P's fourth row. With _43 cleared, the w = 1 that a
    // direction is passed with adds no depth offset to clip z.
    g->DirectionToClip._43 = 0;

    g->OffsetFreeProjection = P;
    // World points are sent through the full view, including translation, but without the
    // projection's constant depth term.
    g->OffsetFreeProjection._43 = 0;
    MatrixMultiply(&g->PointToClip, &V, &g->OffsetFreeProjection);

    D3DXMATRIX p10 = P;
    // The same view and projection with the constant depth term ten times larger. DrawGunPaths
    // draws through it.
    p10._43 *= 10;
    MatrixMultiply(&g->FarViewProjection, &V, &p10);

    const HostVector& R = vehicle->Right;
    const HostVector& F = vehicle->Forward;
    const HostVector& U = vehicle->Up;

    // Rows one and two are the vehicle's right and up axes. The zero third row gives a symbol no
    // depth extent, and the fourth row passes w through unchanged.
    D3DXMATRIX b(R.x, R.y, R.z, 0, U.x, U.y, U.z, 0, 0, 0, 0, 0, 0, 0, 0, 1);
    MatrixMultiply(&g->DisplayBasis, &b, &g->ViewRotation);
    NormaliseBasis(&g->DisplayBasis, g->K);

    const float halfPi = 1.5707964f;
    // Pitch comes from the forward axis's vertical component, and heading from atan2(x, y).
    // Example: forward (0, 1, 0) gives psi 0, and (1, 0, 0) gives psi pi/2. Forward.z outside [-1,
    // 1] yields NaN, which IsFiniteMatrix later rejects.
    float theta = std::asin(F.z);
    float psi = std::atan2(F.x, F.y);
    D3DXMATRIX pitch, heading, roll;
    // For level flight the quarter turn carries the basis's y row onto world z, so an attitude
    // symbol's vertical starts as world up before heading is applied.
    MatrixRotationX(&pitch, theta + halfPi);
    MatrixRotationZ(&heading, -psi);
    MatrixMultiply(&roll, &pitch, &heading);
    MatrixMultiply(&g->AttitudeBasis, &roll, &g->ViewRotation);
    NormaliseBasis(&g->AttitudeBasis, g->K);
}

void BuildDisplayGeometry(IDirect3DDevice9* device, const HostVehicle* vehicle,
                          DisplayGeometry* geometry) {
    D3DXMATRIX view, projection;
    device->GetTransform(D3DTS_VIEW, &view);
    device->GetTransform(D3DTS_PROJECTION, &projection);
    BuildDisplayGeometryFrom(view, projection, vehicle->Matrix, geometry);
}

// The row is placed in a translation matrix's fourth row, so the product's fourth row equals row
// times matrix, including the w weight.
D3DXVECTOR4 RowTimesMatrix(const D3DXVECTOR4& row, const D3DXMATRIX& matrix) {
    D3DXMATRIX t, product;
    MatrixTranslation(&t, row.x, row.y, row.z);
    t._44 = row.w;
    MatrixMultiply(&product, &t, &matrix);
    return D3DXVECTOR4(product._41, product._42, product._43, product._44);
}

D3DXVECTOR4 VehiclePointToClip(const DisplayGeometry* g, float x, float y, float z) {
    // Carried by the whole placement, then the position taken off again: only the offset's
    // direction is left, so the vehicle's position cannot move a symbol.
    const D3DXMATRIX& placement = *reinterpret_cast<const D3DXMATRIX*>(g->Vehicle);
    D3DXVECTOR4 w = RowTimesMatrix(D3DXVECTOR4(x, y, z, 1), placement);
    const HostVector& pos = g->Vehicle->Position;
    w.x -= pos.x;
    w.y -= pos.y;
    w.z -= pos.z;
    return RowTimesMatrix(w, g->DirectionToClip);
}

D3DXVECTOR4 WorldDirectionToClip(const DisplayGeometry* g, const D3DXVECTOR3& d) {
    return RowTimesMatrix(D3DXVECTOR4(d.x, d.y, d.z, 1), g->DirectionToClip);
}

D3DXVECTOR4 WorldPointToClip(const DisplayGeometry* g, const D3DXVECTOR3& p) {
    // The view, including translation, takes the point into camera space, and then the projection
    // without its constant depth term is applied.
    D3DXVECTOR4 camera = RowTimesMatrix(D3DXVECTOR4(p.x, p.y, p.z, 1), g->View);
    return RowTimesMatrix(camera, g->OffsetFreeProjection);
}

bool IsFiniteMatrix(const D3DXMATRIX& m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(m.m[r][c])) return false;
    return true;
}

bool PlaceOnDisplay(const DisplayGeometry* g, const D3DXVECTOR4& c, const D3DXMATRIX& basis,
                    D3DXMATRIX* frame) {
    // With P._22 = 0 the bases lose their vertical scale without turning non-finite.
    if (!std::isfinite(g->K) || g->K == 0) return false;
    // Dividing by |c.z| keeps the signs of x and y, so the frame's z becomes +1 or -1; for
    // example, c.z = -4 gives -1. When c.z is 0, r is infinite, the frame turns non-finite and is
    // refused.
    float r = 1 / std::fabs(c.z);
    *frame = basis;
    frame->_41 = c.x * r;
    frame->_42 = c.y * r;
    frame->_43 = c.z * r;
    // Checking the whole frame also rejects a basis that already carries NaN, such as an attitude
    // basis built from an out-of-range forward axis.
    return IsFiniteMatrix(*frame);
}

bool PlaceAtVehiclePoint(const DisplayGeometry* g, float x, float y, float z,
                         const D3DXMATRIX& basis, D3DXMATRIX* frame) {
    return PlaceOnDisplay(g, VehiclePointToClip(g, x, y, z), basis, frame);
}

bool PlaceAlongDirection(const DisplayGeometry* g, const D3DXVECTOR3& d, const D3DXMATRIX& basis,
                         D3DXMATRIX* frame) {
    return PlaceOnDisplay(g, WorldDirectionToClip(g, d), basis, frame);
}

bool PlaceAtWorldPoint(const DisplayGeometry* g, const D3DXVECTOR3& p, const D3DXMATRIX& basis,
                       D3DXMATRIX* frame) {
    return PlaceOnDisplay(g, WorldPointToClip(g, p), basis, frame);
}

// Scaling happens before the offset, so dx and dy are in the frame's units and are not multiplied
// by s. Example: InFrame(frame, 18, 0, 0.625) puts a 0.625-size glyph 18 units to the right.
D3DXMATRIX InFrame(const D3DXMATRIX& frame, float dx, float dy, float s) {
    D3DXMATRIX local, result;
    MatrixScaling(&local, s, s, s);
    local._41 = dx;
    local._42 = dy;
    MatrixMultiply(&result, &local, &frame);
    return result;
}
