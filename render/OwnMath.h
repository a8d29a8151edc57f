// The matrix and vector functions of D3DX9, computed here: used where d3dx9_43.dll is missing, and
// exported by the test stand-in of that library. D3DX's conventions: row vectors multiplied from
// the left, translation in row 4. Each one accepts its output aliasing an input.
#pragma once

#include <d3dx9.h>

D3DXMATRIX* OwnMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b);
D3DXMATRIX* OwnMatrixTranslation(D3DXMATRIX* out, FLOAT x, FLOAT y, FLOAT z);
D3DXMATRIX* OwnMatrixScaling(D3DXMATRIX* out, FLOAT sx, FLOAT sy, FLOAT sz);
D3DXMATRIX* OwnMatrixRotationX(D3DXMATRIX* out, FLOAT angle);
D3DXMATRIX* OwnMatrixRotationZ(D3DXMATRIX* out, FLOAT angle);
D3DXMATRIX* OwnMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m);
D3DXVECTOR3* OwnVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v);
D3DXVECTOR3* OwnVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
