#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <windows.h>

#include "testing/gamemodel/GameModel.h"

namespace {

// Whether the process that made a copy (NAME.PID.N.asi) still runs: its copies are its own, and
// one may lie between being made and being loaded.
bool MakerRuns(const char* copy) {
    // The PID is read after the first dot: "plugin.1234.2.asi" gives 1234. A name without a dot,
    // or a PID of 0, counts as not running, so the sweep deletes it.
    const char* dot = std::strchr(copy, '.');
    unsigned long pid = dot ? std::strtoul(dot + 1, nullptr, 10) : 0;
    HANDLE process = pid ? OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid) : nullptr;
    if (!process) return false;
    DWORD code = 0;
    const bool runs = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return runs;
}

// Copies left by earlier processes go once per process; those of running processes stay.
void SweepCopies(const std::string& folder) {
    // Runs once per process; copies made later in this process are never swept by it.
    static bool swept = false;
    if (swept) return;
    swept = true;
    CreateDirectoryA(folder.c_str(), nullptr);
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((folder + "*.asi").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do
        if (!MakerRuns(found.cFileName)) DeleteFileA((folder + found.cFileName).c_str());
    while (FindNextFileA(find, &found));
    FindClose(find);
}

} // namespace

std::string GameBuildFolder() {
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&GameBuildFolder), &self);
    char path[MAX_PATH] = {};
    GetModuleFileNameA(self, path, MAX_PATH);
    const std::string s = path;
    // Keeps the folder with its trailing separator: "C:\b\hostsim.exe" gives "C:\b\".
    return s.substr(0, s.find_last_of("\\/") + 1);
}

HMODULE GameLoadPlugin(const std::string& path, std::string* copyPath) {
    const size_t slash = path.find_last_of("\\/");
    const std::string folder = path.substr(0, slash + 1) + "plugin-copies\\";
    std::string name = path.substr(slash + 1);
    SweepCopies(folder);
    static unsigned count = 0;
    char suffix[40];
    // count rises on every call, so two copies from one process never share a name.
    std::snprintf(suffix, sizeof suffix, ".%lu.%u", GetCurrentProcessId(), ++count);
    const size_t dot = name.find_last_of('.');
    // The suffix goes before the last dot: "plugin.asi" becomes "plugin.1234.1.asi", or is
    // appended when there is no dot.
    name.insert(dot == std::string::npos ? name.size() : dot, suffix);
    const std::string copy = folder + name;
    if (!CopyFileA(path.c_str(), copy.c_str(), FALSE)) return nullptr;
    if (copyPath) *copyPath = copy;
    return LoadLibraryA(copy.c_str());
}

void GameEndPlugin(HMODULE plugin) {
    if (!plugin) return;
    FreeLibrary(plugin);
    // Unmapped after all: there is nothing left to notify.
    if (!GameModuleLoaded(plugin)) return;
    // A non-null reserved pointer tells the module the process is ending, as for a pinned module
    // at exit.
    GameNotifyModule(plugin, DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1));
}

bool GameModuleLoaded(HMODULE module) {
    HMODULE found = nullptr;
    // A module handle is its base address, so the check passes only while that address still
    // belongs to the same module.
    return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCSTR>(module), &found) &&
           found == module;
}

BOOL GameNotifyModule(HMODULE module, DWORD reason, LPVOID reserved) {
    auto base = reinterpret_cast<uintptr_t>(module);
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // The headers are read as 32-bit ones, so only 32-bit images are handled.
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    using Entry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
    auto entry = reinterpret_cast<Entry>(base + nt->OptionalHeader.AddressOfEntryPoint);
    return entry(module, reason, reserved);
}
