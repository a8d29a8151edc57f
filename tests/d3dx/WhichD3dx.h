// Which d3dx9_43.dll a process got: ours, Wine's builtin or none (scripts/wine-run, VANTOR_D3DX).
#pragma once

#include <windows.h>

#include <cstring>
#include <string>

// The way this process was run: "standin" (the default), "builtin" or "none".
inline std::string D3dxWay() {
    char way[32] = {};
    if (!GetEnvironmentVariableA("VANTOR_D3DX", way, sizeof way)) return "standin";
    return way;
}

// Wine marks the images of its builtin DLLs in the space after their DOS header.
inline bool IsWineBuiltin(HMODULE module) {
    static const char mark[] = "Wine builtin DLL";
    return module &&
           std::memcmp(reinterpret_cast<const char*>(module) + 0x40, mark, sizeof mark - 1) == 0;
}

inline std::string ModulePath(HMODULE module) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, MAX_PATH);
    return path;
}
