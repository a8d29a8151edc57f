// The preview as a module of the simulated game process:
//   hostsim.exe preview.dll STATE.json -o OUT.png [--strokes OUT.jsonl] ...
#include "tools/preview/Preview.h"

extern "C" __declspec(dllexport) int ModuleMain(int argc, char** argv) {
    return PreviewMain(argc, argv);
}
