// A module run that ends before its entry returns must never pass for a finished one, whatever
// exit code it leaves. Every way a Windows process ends in Wine reaches one of two system calls,
// NtTerminateProcess or NtTerminateThread (the last thread's end becomes the process's), so
// their stubs are intercepted: the record then says how the run ended and which module asked.
// A run ended from outside (a signal, wineserver -k) leaves a record without "finished".
#include "RunRecord.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

static HANDLE Record = INVALID_HANDLE_VALUE;
static volatile LONG Finished, Noted;
static DWORD FirstThread;

void RecordOpen(void) {
    char path[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("VANTOR_RUN_RECORD", path, sizeof path);
    if (n == 0 || n >= sizeof path) return;
    Record = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
}

// Written straight through, one call a line: the next instruction may end the process.
void RecordLine(const char* format, ...) {
    if (Record == INVALID_HANDLE_VALUE) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
    line[n++] = '\n';
    DWORD written;
    WriteFile(Record, line, (DWORD)n, &written, NULL);
}

void RecordFinished(int code) {
    InterlockedExchange(&Finished, 1);
    RecordLine("finished %d", code);
}

// ---- who asked -------------------------------------------------------------------------------

static HMODULE ModuleAt(const void* address) {
    HMODULE m = NULL;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCSTR)address, &m))
        return NULL;
    return m;
}

static BOOL IsSystemModule(HMODULE m) {
    char path[MAX_PATH], windows[MAX_PATH];
    UINT n = GetWindowsDirectoryA(windows, sizeof windows);
    return GetModuleFileNameA(m, path, sizeof path) && n && n < sizeof windows &&
           _strnicmp(path, windows, n) == 0;
}

// Whether the bytes at c are one whole FF /2 (call through a register or memory) of length n.
static BOOL IndirectCall(const BYTE* c, int n) {
    if (c[0] != 0xFF || ((c[1] >> 3) & 7) != 2) return FALSE;
    int mod = c[1] >> 6, rm = c[1] & 7, length = 2;
    if (mod != 3 && rm == 4) length += 1 + (mod == 0 && (c[2] & 7) == 5 ? 4 : 0); // SIB
    if (mod == 0 && rm == 5) length += 4;
    if (mod == 1) length += 1;
    if (mod == 2) length += 4;
    return length == n;
}

// Where a pointer read from a module's own memory leads, or null.
static const void* Pointee(const void* slot) {
    return ModuleAt(slot) ? *(const void* const*)slot : NULL;
}

// Where a jump thunk at t leads (FF 25: through an import slot; E9: directly), or t itself.
// Wine's forwarders begin with an empty frame for hot patching (8B FF 55 8B EC 5D: mov edi, edi;
// push ebp; mov ebp, esp; pop ebp) before their jump.
static const BYTE* PastThunk(const BYTE* t) {
    static const BYTE hotPatch[] = {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x5D};
    const BYTE* jump = memcmp(t, hotPatch, sizeof hotPatch) == 0 ? t + sizeof hotPatch : t;
    if (jump[0] == 0xFF && jump[1] == 0x25) return Pointee(*(const void* const*)(jump + 2));
    if (jump[0] == 0xE9) {
        DWORD displacement;
        memcpy(&displacement, jump + 1, 4);
        const BYTE* to = (const BYTE*)((UINT_PTR)jump + 5 + displacement);
        return ModuleAt(to) ? to : NULL;
    }
    return t;
}

// How the call before return address a was made. Wine's: into a system module, directly, through
// an import slot or through a jump thunk to one; stale: toward a module of ours (so not the call
// that led here, only a leftover on the stack); unknown: through a register or computed memory.
// *callee: where the call leads, where that can be told.
enum CallKind { NotACall, CallIntoWine, CallElsewhere, CallUnknown };

static enum CallKind CallBefore(const BYTE* a, HMODULE m, const BYTE** callee) {
    *callee = NULL;
    const BYTE* base = (const BYTE*)m;
    const IMAGE_NT_HEADERS* nt =
        (const IMAGE_NT_HEADERS*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
    UINT_PTR offset = (UINT_PTR)a - (UINT_PTR)base;
    if ((UINT_PTR)a < (UINT_PTR)base || offset < 0x1000 || offset >= nt->OptionalHeader.SizeOfImage)
        return NotACall;
    const void* target = NULL;
    if (a[-5] == 0xE8) { // E8 xxxxxxxx: CALL +5+xxxxxxxx
        DWORD displacement;
        memcpy(&displacement, a - 4, 4);
        const BYTE* t = (const BYTE*)((UINT_PTR)a + displacement);
        if (ModuleAt(t)) target = PastThunk(t);
    } else if (a[-6] == 0xFF && a[-5] == 0x15) { // FF 15 xxxxxxxx: CALL [xxxxxxxx]
        target = Pointee(*(const void* const*)(a - 4));
    } else {
        for (int n = 2; n <= 7; ++n)
            if (IndirectCall(a - n, n)) return CallUnknown;
        return NotACall;
    }
    HMODULE into = target ? ModuleAt(target) : NULL;
    if (!into) return NotACall;
    *callee = PastThunk((const BYTE*)target);
    return IsSystemModule(into) ? CallIntoWine : CallElsewhere;
}

// Whether a call that leads to callee can have led to return address inner: inner lies in the
// function that starts there. Without the functions' sizes, a bound that a call site of the
// system's rarely passes. A call whose target cannot be told proves nothing.
static BOOL Leads(const BYTE* callee, const BYTE* inner) {
    return callee && callee <= inner && (UINT_PTR)(inner - callee) < 0x1000;
}

static void ModuleName(HMODULE m, char* out, size_t size) {
    char path[MAX_PATH];
    if (!GetModuleFileNameA(m, path, sizeof path)) {
        snprintf(out, size, "an unknown module");
        return;
    }
    const char* name = strrchr(path, '\\');
    snprintf(out, size, "%s", name ? name + 1 : path);
}

// The nearest return address on this thread's stack that lies in a module of our own (not one
// of Wine's), read upward from the intercepted call: the module whose code asked for the end.
// Frames leave stale return addresses behind where later, deeper ones do not write: with
// chained, each return address counts only where its call leads into the function that holds
// the one found below it (the first, at the intercepted call, is the system call's own).
// Where no such chain reaches a module of ours, the nearest one is named all the same.
static BOOL FindCaller(const DWORD* from, BOOL chained, char* out, size_t size) {
    const DWORD* top; // the thread's stack base, from its information block
    __asm__("mov %%fs:4, %0" : "=r"(top));
    char name[MAX_PATH], through[MAX_PATH] = "";
    const BYTE* inner = NULL;
    for (const DWORD* p = from; p < top; ++p) {
        const BYTE* a = (const BYTE*)*p;
        HMODULE m = ModuleAt(a);
        const BYTE* callee = NULL;
        enum CallKind call = m ? CallBefore(a, m, &callee) : NotACall;
        if (call == NotACall || (chained && inner && !Leads(callee, inner))) continue;
        if (IsSystemModule(m)) {
            ModuleName(m, through, sizeof through);
            inner = a;
            continue;
        }
        // The request is a call into Wine (or one that cannot be told); a call toward code of
        // ours is a leftover of an earlier call on the stack.
        if (call == CallElsewhere) continue;
        ModuleName(m, name, sizeof name);
        snprintf(out, size, "called from %s+0x%X%s%s", name, (unsigned)(a - (const BYTE*)m),
                 through[0] ? " through " : "", through);
        return TRUE;
    }
    snprintf(out, size, "called from no module of ours%s%s", through[0] ? "; last from " : "",
             through);
    return FALSE;
}

static void DescribeCaller(const DWORD* from, char* out, size_t size) {
    if (!FindCaller(from, TRUE, out, size)) FindCaller(from, FALSE, out, size);
}

// ---- the two intercepted system calls --------------------------------------------------------

// entry: the stack at the call: the return address, then the handle and the status.
// Called from the stubs below only.
void NoteProcessEnd(const DWORD* entry);
void NoteThreadEnd(const DWORD* entry);
__attribute__((force_align_arg_pointer)) void NoteProcessEnd(const DWORD* entry) {
    HANDLE process = (HANDLE)entry[1];
    if (Finished) return;
    // Handle 0 ends the other threads first; any other process is not ours to note.
    if (process && process != GetCurrentProcess() && GetProcessId(process) != GetCurrentProcessId())
        return;
    if (InterlockedExchange(&Noted, 1)) return;
    char caller[2 * MAX_PATH + 64];
    DescribeCaller(entry, caller, sizeof caller);
    RecordLine("ending: the process ends with exit code %lu, %s", entry[2], caller);
}

__attribute__((force_align_arg_pointer)) void NoteThreadEnd(const DWORD* entry) {
    HANDLE thread = (HANDLE)entry[1];
    DWORD id = thread == GetCurrentThread() ? GetCurrentThreadId() : GetThreadId(thread);
    if (Finished || id != FirstThread) return;
    if (InterlockedExchange(&Noted, 1)) return;
    char caller[2 * MAX_PATH + 64];
    DescribeCaller(entry, caller, sizeof caller);
    RecordLine("ending: the game's thread ends with exit code %lu, %s", entry[2], caller);
    // Without it nothing of the game runs again: the process would only wait for its other
    // threads, or for a time-out.
    TerminateProcess(GetCurrentProcess(), 1);
}

// Each stub stands at the start of a system call stub whose first instruction, B8 imm32 (mov
// eax, service number), it replaced with a jump: it notes the call with every register kept,
// then performs that instruction and resumes after it.
DWORD ProcessService, ThreadService;
const BYTE* ProcessResume;
const BYTE* ThreadResume;
void ProcessEndStub(void);
void ThreadEndStub(void);
__asm__(".text\n"
        "_ProcessEndStub:\n"
        "  pushal\n"
        "  cld\n"
        "  lea 32(%esp), %eax\n"
        "  push %eax\n"
        "  call _NoteProcessEnd\n"
        "  add $4, %esp\n"
        "  popal\n"
        "  mov _ProcessService, %eax\n"
        "  jmp *_ProcessResume\n"
        "_ThreadEndStub:\n"
        "  pushal\n"
        "  cld\n"
        "  lea 32(%esp), %eax\n"
        "  push %eax\n"
        "  call _NoteThreadEnd\n"
        "  add $4, %esp\n"
        "  popal\n"
        "  mov _ThreadService, %eax\n"
        "  jmp *_ThreadResume\n");

static BOOL Intercept(const char* name, void (*stub)(void), DWORD* service, const BYTE** resume) {
    BYTE* at = (BYTE*)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), name);
    if (!at || at[0] != 0xB8) return FALSE;
    memcpy(service, at + 1, 4);
    *resume = at + 5;
    BYTE jump[5] = {0xE9}; // E9 xxxxxxxx: JMP +5+xxxxxxxx
    DWORD displacement = (DWORD)(UINT_PTR)stub - (DWORD)(UINT_PTR)(at + 5);
    memcpy(jump + 1, &displacement, 4);
    DWORD old;
    if (!VirtualProtect(at, sizeof jump, PAGE_EXECUTE_READWRITE, &old)) return FALSE;
    memcpy(at, jump, sizeof jump);
    VirtualProtect(at, sizeof jump, old, &old);
    FlushInstructionCache(GetCurrentProcess(), at, sizeof jump);
    return TRUE;
}

void GuardProcessEnd(void) {
    FirstThread = GetCurrentThreadId();
    if (!Intercept("NtTerminateProcess", ProcessEndStub, &ProcessService, &ProcessResume))
        RecordLine("note: NtTerminateProcess not intercepted; an early end is not explained");
    if (!Intercept("NtTerminateThread", ThreadEndStub, &ThreadService, &ThreadResume))
        RecordLine("note: NtTerminateThread not intercepted; the game's thread ending is not "
                   "explained");
}
