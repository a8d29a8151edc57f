// A module that ends the process it was loaded into, each way a plug-in could: the test module
// early_end_tests calls it, as the game calls the plug-in.
#include <stdlib.h>
#include <windows.h>

__declspec(dllexport) void CulpritExitProcess(void) {
    ExitProcess(0);
}

__declspec(dllexport) void CulpritTerminateProcess(void) {
    TerminateProcess(GetCurrentProcess(), 0);
}

__declspec(dllexport) void CulpritExitThread(void) {
    ExitThread(0);
}

__declspec(dllexport) void CulpritExit(void) {
    exit(0);
}

static DWORD WINAPI EndThread(void* thread) {
    TerminateThread((HANDLE)thread, 0);
    return 0;
}

// The caller's thread ended from another thread of this module.
__declspec(dllexport) void CulpritTerminateThread(void) {
    HANDLE self;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    CreateThread(NULL, 0, EndThread, self, 0, NULL);
    Sleep(INFINITE);
}

// Ends the process while it is being loaded, as a plug-in could at attach.
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    (void)module;
    (void)reserved;
    char value[8];
    if (reason == DLL_PROCESS_ATTACH && GetEnvironmentVariableA("CULPRIT_AT_ATTACH", value, 8))
        ExitProcess(0);
    return TRUE;
}
