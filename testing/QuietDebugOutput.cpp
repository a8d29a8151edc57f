// Googletest copies every failure and skip to OutputDebugStringA. Under Wine that raises an
// exception, and dispatching it can crash this emulated process, losing the rest of the run.
// So each test module's own import of it (and the product code's linked into it) is pointed at
// a function that only keeps the text for the tests (testing/DebugOutput.h).
#include "testing/DebugOutput.h"

#include <cstring>

namespace {
std::vector<std::string> Lines;

void WINAPI Keep(LPCSTR text) {
    // Googletest's own copies are not what a test looks for.
    if (text && std::strncmp(text, "VANTOR", 6) == 0) Lines.push_back(text);
}

} // namespace

std::vector<std::string>& DebugOutput() {
    return Lines;
}

bool QuietDebugOutputOf(HMODULE module) {
    auto* base = reinterpret_cast<BYTE*>(module);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         dir.VirtualAddress && d->Name; ++d) {
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; d->OriginalFirstThunk && names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "OutputDebugStringA"))
                continue;
            DWORD old;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(&Keep);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            return true;
        }
    }
    return false;
}
namespace {
HMODULE Self() {
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&Keep), &self);
    return self;
}
const bool Redirected = QuietDebugOutputOf(Self());
} // namespace
