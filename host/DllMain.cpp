// The plug-in's entry point: the hooks go in at attach and stay for the process's life.
//
// The module pins itself before it writes a single site, so FreeLibrary never unmaps it: the
// game's patched sites keep leading into valid code however often a loader or mod manager lets
// go of it. Giving the sites back at unload instead cannot be made safe: a module loaded after
// this one may have chained its own call to our handler, or changed a site after us, and would
// be left calling into freed memory or have its bytes overwritten. Pinned, a later LoadLibrary
// of the same file finds this module still loaded and attaches nothing again, so the plug-in
// never sees its own calls as another module's and never chains to itself. Should the pin fail,
// nothing is patched: a display is not worth a game that crashes once the plug-in is let go.
// The detach notification then comes only at process exit, where the objects are released.
#include <windows.h>

#include "host/Patching.h"
#include "render/Resources.h"

namespace {

bool PinThisModule() {
    HMODULE self = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_PIN,
                              reinterpret_cast<LPCWSTR>(&PinThisModule), &self) != FALSE;
}

} // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        if (PinThisModule()) InstallHooks();
    } else if (reason == DLL_PROCESS_DETACH) {
        ReleaseResources();
    }
    return TRUE;
}
