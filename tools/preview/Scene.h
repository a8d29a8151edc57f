// The picture the game would have drawn before its interface: sky, ground or water, and a marker
// at every other vehicle.
#pragma once

#include <d3d9.h>

#include "tools/preview/FlightState.h"

// Clears the back buffer and draws the scene as the state's camera sees it. Leaves the state's
// view and projection set on the device.
void DrawScene(IDirect3DDevice9* device, const FlightState& state);
