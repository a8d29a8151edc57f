/*
 * Provides the test-side tools for the plug-in. An EntryJump overwrites the first five bytes of a
 * system export with a relative jump to a recorder. PromptCatcher (MessageBoxA) and PinRefusal
 * (GetModuleHandleExW) each own one such jump and publish themselves through a file-level pointer
 * the recorder reads, so only one of each may be alive at a time. LoadedPlugin loads a fresh
 * plug-in copy and ends it as the game does. Free helpers read, write and encode 5-byte branches.
 * A device with two 17-entry tables records the Reset calls made through slot 16.
 */
#include "tests/host/Plugin.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Points at the live catcher; RecordPrompt reads it without a check.
PromptCatcher* Catcher;

int WINAPI RecordPrompt(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
    // A null text or caption is stored as an empty string, since std::string cannot be built from
    // null.
    Catcher->Prompts.push_back({owner, text ? text : "", caption ? caption : "", style});
    if (Catcher->Echo) {
        std::printf("prompt [%s] %s\n", caption ? caption : "", text ? text : "");
        std::fflush(stdout);
    }
    // The plug-in receives this value as the user's choice.
    return Catcher->Answer;
}

void WriteProtected(void* at, const void* bytes, size_t count) {
    DWORD previous = 0;
    if (!VirtualProtect(at, count, PAGE_EXECUTE_READWRITE, &previous))
        throw std::runtime_error("cannot make code writable");
    std::memcpy(at, bytes, count);
    // The previous protection is restored, and the instruction cache is flushed so the processor
    // runs the new bytes.
    VirtualProtect(at, count, previous, &previous);
    FlushInstructionCache(GetCurrentProcess(), at, count);
}

} // namespace

EntryJump::EntryJump(const char* module, const char* name, const void* to) {
    // A null entry, whether from an unloaded module or a missing name, throws.
    entry_ = reinterpret_cast<uint8_t*>(GetProcAddress(LoadLibraryA(module), name));
    if (!entry_) throw std::runtime_error(std::string("no ") + name);
    std::memcpy(saved_, entry_, sizeof saved_);
    jump_[0] = 0xE9;
    // The rel32 displacement counts from the end of the 5-byte jump and wraps modulo 2^32. For
    // example, entry 0x1000 and target 0x2000 give 0x2000 - 0x1005 = 0xFFB.
    uint32_t displacement =
        reinterpret_cast<uintptr_t>(to) - (reinterpret_cast<uintptr_t>(entry_) + 5);
    std::memcpy(jump_ + 1, &displacement, 4);
    Lay();
}

void EntryJump::Lift() {
    WriteProtected(entry_, saved_, sizeof saved_);
}

void EntryJump::Lay() {
    WriteProtected(entry_, jump_, sizeof jump_);
}

PromptCatcher::PromptCatcher(int answer, bool echo)
    : Answer(answer), Echo(echo),
      jump_("user32.dll", "MessageBoxA", reinterpret_cast<const void*>(&RecordPrompt)) {
    Catcher = this;
}

PromptCatcher::~PromptCatcher() {
    Catcher = nullptr;
}

namespace {

PinRefusal* Refusal;

BOOL WINAPI RefusePin(DWORD flags, LPCWSTR name, HMODULE* module) {
    // Pin requests are refused with a null module and ERROR_ACCESS_DENIED. The name is recorded as
    // given, which is an address when the caller passes one.
    if (flags & GET_MODULE_HANDLE_EX_FLAG_PIN) {
        Refusal->Refused.push_back(name);
        if (module) *module = nullptr;
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The export's own bytes go back so the real call runs. Its last error is saved across Lay,
    // which calls VirtualProtect again.
    Refusal->Jump.Lift();
    const BOOL found = GetModuleHandleExW(flags, name, module);
    const DWORD error = GetLastError();
    Refusal->Jump.Lay();
    SetLastError(error);
    return found;
}

} // namespace

PinRefusal::PinRefusal()
    : Jump("kernel32.dll", "GetModuleHandleExW", reinterpret_cast<const void*>(&RefusePin)) {
    Refusal = this;
}

PinRefusal::~PinRefusal() {
    Refusal = nullptr;
}

LoadedPlugin::LoadedPlugin() {
    module_ = GameLoadPlugin(GameBuildFolder() + "vantor.asi", &path_);
    if (!module_)
        throw std::runtime_error("cannot load a copy of vantor.asi, error " +
                                 std::to_string(GetLastError()));
}

LoadedPlugin::~LoadedPlugin() {
    GameEndPlugin(module_);
}

bool LoadedPlugin::Unload() {
    return FreeLibrary(module_) != FALSE;
}

bool LoadedPlugin::Contains(uintptr_t address) const {
    auto base = reinterpret_cast<uintptr_t>(module_);
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // The image range [base, base + SizeOfImage) comes from the PE headers at the module base.
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    return address >= base && address < base + nt->OptionalHeader.SizeOfImage;
}

BOOL LoadedPlugin::Notify(DWORD reason, LPVOID reserved) const {
    return GameNotifyModule(module_, reason, reserved);
}

std::vector<uint8_t> CodeBytes(uintptr_t address, size_t count) {
    auto* p = reinterpret_cast<const uint8_t*>(address);
    return std::vector<uint8_t>(p, p + count);
}

void WriteCode(uintptr_t address, const std::vector<uint8_t>& bytes) {
    WriteProtected(reinterpret_cast<void*>(address), bytes.data(), bytes.size());
}

uintptr_t BranchTarget(uintptr_t address) {
    uint32_t displacement;
    std::memcpy(&displacement, reinterpret_cast<const void*>(address + 1), 4);
    // Example: a branch at 0x1000 with displacement 0xFFFFFFF0 gives 0x1005 - 0x10 = 0xFF5.
    return static_cast<uint32_t>(address + 5 + displacement);
}

std::vector<uint8_t> CallBytes(uintptr_t site, uintptr_t target, size_t length) {
    // Bytes past the five-byte call stay NOPs; `length` must be at least 5.
    std::vector<uint8_t> bytes(length, 0x90);
    bytes[0] = 0xE8;
    uint32_t displacement = static_cast<uint32_t>(target - (site + 5));
    std::memcpy(&bytes[1], &displacement, 4);
    return bytes;
}

HRESULT TableResetResult = D3D_OK;

namespace {
std::vector<TableReset> Resets;

HRESULT WINAPI DeviceReset(const void* device, const void* parameters) {
    Resets.push_back({device, parameters, false});
    return TableResetResult;
}
HRESULT WINAPI DecoyReset(const void* device, const void* parameters) {
    // The decoy marks its record and answers E_FAIL, so a reset read from the wrong table shows in
    // both the record and the result.
    Resets.push_back({device, parameters, true});
    return E_FAIL;
}

struct Tables {
    const void* Device[17];
    const void* Decoy[17];
    Tables() {
        for (int i = 0; i < 17; ++i)
            Device[i] = Decoy[i] = nullptr;
        // Only slot 16 is filled; the other entries stay null.
        Device[16] = reinterpret_cast<const void*>(&DeviceReset);
        Decoy[16] = reinterpret_cast<const void*>(&DecoyReset);
    }
};
Tables TheTables;
TableDevice Device{TheTables.Device};
} // namespace

TableDevice* TheTableDevice() {
    // Clearing the records and result on each call means a test sees only its own resets.
    Resets.clear();
    TableResetResult = D3D_OK;
    return &Device;
}
const void* const* DecoyTable() {
    return TheTables.Decoy;
}
std::vector<TableReset>& TableResets() {
    return Resets;
}
