// A module that ends the process it was loaded into, each way a plug-in could: the test module
// early_end_tests calls it, as the game calls the plug-in.
#include <stdio.h>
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

// A call into Wine, and the return address it leaves: one of this module's.
void StaleCall(void);
extern const BYTE StaleReturn[];
__asm__(".text\n"
        "_StaleCall:\n"
        "  call *__imp__GetTickCount@0\n"
        "_StaleReturn:\n"
        "  ret\n");

// Fills the stack below its caller's frame with that return address, as deeper calls of the
// plug-in leave theirs behind.
__attribute__((noinline)) static void LeaveStaleReturns(void) {
    volatile DWORD area[1024];
    StaleCall();
    for (int i = 0; i < 1024; ++i)
        area[i] = (DWORD)(UINT_PTR)StaleReturn;
    (void)area;
}

// ExitProcess called right over those leftovers; the real caller's return address is printed
// first, as the run record must name it.
extern const BYTE RealReturn[];
__declspec(dllexport) void CulpritExitProcessOverStaleReturns(void) {
    HMODULE self = NULL;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCSTR)RealReturn, &self);
    printf("real caller: culprit.dll+0x%X\n", (unsigned)(RealReturn - (const BYTE*)self));
    fflush(stdout);
    LeaveStaleReturns();
    __asm__ volatile("push $0\n"
                     "  call *__imp__ExitProcess@4\n"
                     "_RealReturn:\n" ::
                         : "memory");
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
