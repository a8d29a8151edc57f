// What the code in a test module (and a plug-in redirected here) sent to OutputDebugStringA:
// nothing reaches Wine's debugger channel; the plug-in's lines are kept for the tests.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Every line beginning with "VANTOR", in order; a test may clear it.
std::vector<std::string>& DebugOutput();

// Points the module's import of OutputDebugStringA here; false when it imports none.
bool QuietDebugOutputOf(HMODULE module);
