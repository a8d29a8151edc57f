// The matrix and vector functions' types, for tests that look them up in a library.
#pragma once

#include <d3dx9.h>

using Multiply = D3DXMATRIX*(WINAPI*)(D3DXMATRIX*, const D3DXMATRIX*, const D3DXMATRIX*);
using Scalar3 = D3DXMATRIX*(WINAPI*)(D3DXMATRIX*, FLOAT, FLOAT, FLOAT);
using Angle = D3DXMATRIX*(WINAPI*)(D3DXMATRIX*, FLOAT);
using Transpose = D3DXMATRIX*(WINAPI*)(D3DXMATRIX*, const D3DXMATRIX*);
using Normalize = D3DXVECTOR3*(WINAPI*)(D3DXVECTOR3*, const D3DXVECTOR3*);
using TransformCoord = D3DXVECTOR3*(WINAPI*)(D3DXVECTOR3*, const D3DXVECTOR3*, const D3DXMATRIX*);
