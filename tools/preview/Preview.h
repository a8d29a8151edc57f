// The preview: frames of the display for flight states, drawn through the real plug-in attached
// in the simulated game process, on a real Direct3D 9 device.
#pragma once

#include <array>
#include <string>

#include "testing/d3dx/StrokeLog.h"
#include "testing/realdevice/RealDevice.h"
#include "tools/preview/FlightState.h"

// Puts the game back to its own bytes and attaches vantor.asi, whose DllMain patches the sites.
// A copy already loaded is let go first, so that it attaches again to the pristine game.
bool AttachPlugin();

// One frame: the scene, then the game's DrawInterface site with the state in the game's memory.
// The device is made on the first frame and reset through the game's own reset site when the
// size changes. The picture is the back buffer after the frame.
bool RenderState(const FlightState& state, Image* picture);

// The state into the game's memory, with this velocity for the aircraft's.
void PutState(const FlightState& state, const std::array<float, 3>& velocity);

// The line drawer's calls of the last frame; null where d3dx9_43 is not our stand-in.
IStrokeLog* PreviewStrokes();

// One JSON object per call: matrix, points and colour, numbers that read back exactly.
bool WriteStrokes(const std::string& path, IStrokeLog* log);

// Frame i of n of a roll into a pull-up that starts from the state's attitude, spanning six
// seconds of game time. The game draws one frame per picture: the time step spans the game time
// between two pictures, and the previous velocity is that of frame i - 1.
void ManoeuvreFrame(FlightState* state, int i, int n);

// The command line of the tool: exit code 0, 1 when a frame could not be made or written, 2 for
// bad arguments, a bad state file or an output that this d3dx9_43 cannot give (then nothing is
// drawn or written).
int PreviewMain(int argc, char** argv);
