// The installer: recognises the game's instruction, or another module's call, at each game site
// and writes a call or jump there.
#include "host/Patching.h"

#include <cstdio>
#include <cstring>

#include <windows.h>

#include "host/Handlers.h"
#include "host/HostInterface.h"
#include "render/DrawDisplay.h"

extern "C" {
uint32_t ChainedResetShort = 0;
uint32_t ChainedResetLong = 0;
}

namespace {

constexpr uint8_t CallRelative = 0xE8; // E8 xxxxxxxx: CALL +5+xxxxxxxx
constexpr uint8_t JumpRelative = 0xE9; // E9 xxxxxxxx: JMP +5+xxxxxxxx
constexpr uint8_t Nop = 0x90;

#pragma pack(push, 1)
// The game's instruction at a site, recognised by all five bytes: a first byte alone also
// matches a mod's code or another version of the game.
struct GameInstruction {
    uint8_t Opcode;   // 68 PUSH imm32, A1 MOV EAX,[moffs32] or A0 MOV AL,[moffs32]
    uint32_t Operand; // the immediate or the absolute address
};
// The head of every patch, and of the foreign calls it replaces.
struct RelativeBranch {
    uint8_t Opcode;        // E8 (CALL) or E9 (JMP)
    uint32_t Displacement; // target - (site + 5), modulo 2^32
};
#pragma pack(pop)
static_assert(sizeof(GameInstruction) == 5, "opcode and 32-bit operand");
static_assert(sizeof(RelativeBranch) == 5, "opcode and rel32");

constexpr GameInstruction PushPresentParameters{0x68, HostPresentParametersAddress}; // resets
constexpr GameInstruction LoadDrawSiteDword{0xA1, HostDrawSiteDwordAddress};         // DrawSite
constexpr GameInstruction LoadInterfaceByte{0xA0, HostInterfaceByteAddress}; // DrawInterface

template <typename F> uintptr_t CodeAddress(F* code) {
    return reinterpret_cast<uintptr_t>(code);
}

const char ResetHookName[] = "IDirect3DDevice9::Reset";

struct ResetSite {
    uintptr_t First; // the second address lies HostResetSecondOffset below
    size_t Length;   // bytes of the game's call sequence the patch covers
    uintptr_t Handler;
    uint32_t* Slot;
};
const ResetSite ResetSites[] = {
    {HostResetSite1, 9, CodeAddress(&ResetHookShort), &ChainedResetShort},
    {HostResetSite2, 11, CodeAddress(&ResetHookLong), &ChainedResetLong},
    {HostResetSite3, 11, CodeAddress(&ResetHookLong), &ChainedResetLong},
    {HostResetSite4, 11, CodeAddress(&ResetHookLong), &ChainedResetLong},
};

// Whether the whole range can be made writable; its protection is put back at once.
bool RangeWritable(uintptr_t address, size_t count) {
    DWORD previous = 0;
    void* at = reinterpret_cast<void*>(address);
    if (!VirtualProtect(at, count, PAGE_EXECUTE_READWRITE, &previous)) return false;
    DWORD ignored = 0;
    VirtualProtect(at, count, previous, &ignored);
    return true;
}

// A site's bytes as a record, each read with its page made readable for the moment.
template <typename Record> Record ReadSiteRecord(uintptr_t site) {
    Record record;
    auto* bytes = reinterpret_cast<uint8_t*>(&record);
    for (size_t i = 0; i < sizeof record; ++i)
        bytes[i] = ReadSiteByte(site + i);
    return record;
}

bool HoldsGameInstruction(uintptr_t site, const GameInstruction& expected) {
    const auto found = ReadSiteRecord<GameInstruction>(site);
    return found.Opcode == expected.Opcode && found.Operand == expected.Operand;
}

// The target of the 5-byte call at the site.
uint32_t CallTarget(uintptr_t site) {
    const auto call = ReadSiteRecord<RelativeBranch>(site);
    return static_cast<uint32_t>(site + sizeof call) + call.Displacement;
}

// Whether code could run at the address: another module's code, a block another mod allocated
// for its trampolines, or a copy of this plug-in loaded before it.
bool Executable(uint32_t address) {
    MEMORY_BASIC_INFORMATION info{};
    if (!VirtualQuery(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), &info,
                      sizeof info))
        return false;
    constexpr DWORD execute =
        PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return info.State == MEM_COMMIT && (info.Protect & execute) && !(info.Protect & PAGE_GUARD);
}

// A call worth chaining. An E8 byte alone may be a byte of someone else's displacement or
// immediate, and its "target" anywhere: the game would jump there on every frame or reset.
bool HoldsChainableCall(uintptr_t site) {
    return ReadSiteByte(site) == CallRelative && Executable(CallTarget(site));
}

// Records the call found at the site in the slot, if any, then writes the patch; a site whose
// range cannot be made writable is left as found, its slot untouched.
void Hook(uintptr_t site, uint8_t opcode, uintptr_t handler, size_t length, uint32_t* slot) {
    if (!RangeWritable(site, length)) return;
    if (slot) *slot = CallTarget(site);
    WriteBranchPatch(site, opcode, handler, length);
}

void InstallResetSite(const ResetSite& site) {
    const uintptr_t first = site.First, second = site.First - HostResetSecondOffset;
    if (HoldsGameInstruction(first, PushPresentParameters))
        Hook(first, CallRelative, site.Handler, site.Length, nullptr);
    else if (HoldsGameInstruction(second, PushPresentParameters))
        Hook(second, CallRelative, site.Handler, site.Length, nullptr);
    else if (HoldsChainableCall(first))
        Hook(first, CallRelative, site.Handler, site.Length, site.Slot);
    else if (HoldsChainableCall(second))
        Hook(second, CallRelative, site.Handler, site.Length, site.Slot);
    else
        PromptUnknownCode(second, ResetHookName);
}

void InstallDrawSite() {
    // No chaining here: a jump someone else left cannot be followed back into the game.
    if (HoldsGameInstruction(HostDrawSite, LoadDrawSiteDword))
        Hook(HostDrawSite, JumpRelative, CodeAddress(&DrawSiteHook), sizeof(RelativeBranch),
             nullptr);
    else
        PromptUnknownCode(HostDrawSite, "DrawSite");
}

void InstallDrawInterface() {
    const uintptr_t handler = CodeAddress(&DrawDisplay);
    if (HoldsChainableCall(HostDrawInterfaceSite))
        Hook(HostDrawInterfaceSite, CallRelative, handler, sizeof(RelativeBranch),
             &ChainedDrawInterface);
    else if (HoldsGameInstruction(HostDrawInterfaceSite, LoadInterfaceByte))
        Hook(HostDrawInterfaceSite, CallRelative, handler, sizeof(RelativeBranch), nullptr);
    else
        PromptUnknownCode(HostDrawInterfaceSite, "DrawInterface");
}

} // namespace

uint8_t ReadSiteByte(uintptr_t address) {
    void* at = reinterpret_cast<void*>(address);
    DWORD previous = 0;
    // A page that refuses even to become readable holds nothing the installer could expect.
    if (!VirtualProtect(at, 1, PAGE_EXECUTE_READ, &previous)) return 0;
    uint8_t value = *static_cast<volatile uint8_t*>(at);
    DWORD ignored = 0;
    VirtualProtect(at, 1, previous, &ignored);
    return value;
}

void PromptUnknownCode(uintptr_t address, const char* hookName) {
    char text[1024];
    snprintf(text, sizeof text,
             "An unknown code found at 0x%08X (%s).\nDo you want to continue without this "
             "Function?",
             static_cast<unsigned>(address), hookName);
    constexpr UINT style = MB_YESNO | MB_ICONERROR | MB_DEFBUTTON2;
    static_assert(style == 0x114, "No is the default button");
    if (MessageBoxA(nullptr, text, "VANTOR", style) == IDNO) ExitProcess(0);
}

bool PatchBytes(uintptr_t address, const void* source, size_t count) {
    void* at = reinterpret_cast<void*>(address);
    DWORD previous = 0;
    if (!VirtualProtect(at, count, PAGE_EXECUTE_READWRITE, &previous)) return false;
    std::memcpy(at, source, count);
    DWORD ignored = 0;
    VirtualProtect(at, count, previous, &ignored);
    return true;
}

bool FillNops(uintptr_t address, size_t count) {
    void* at = reinterpret_cast<void*>(address);
    DWORD previous = 0;
    if (!VirtualProtect(at, count, PAGE_EXECUTE_READWRITE, &previous)) return false;
    std::memset(at, Nop, count);
    DWORD ignored = 0;
    VirtualProtect(at, count, previous, &ignored);
    return true;
}

bool WriteBranchPatch(uintptr_t site, uint8_t opcode, uintptr_t target, size_t length) {
    if (!RangeWritable(site, length)) return false;
    RelativeBranch patch;
    patch.Opcode = opcode;
    patch.Displacement = static_cast<uint32_t>(target - (site + sizeof patch));
    // Three steps, each with its own protection change: opcode, displacement, then the tail.
    bool written = PatchBytes(site, &patch.Opcode, sizeof patch.Opcode) &&
                   PatchBytes(site + 1, &patch.Displacement, sizeof patch.Displacement) &&
                   (length <= sizeof patch || FillNops(site + sizeof patch, length - sizeof patch));
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(site), length);
    return written;
}

void InstallHooks() {
    for (const ResetSite& site : ResetSites)
        InstallResetSite(site);
    InstallDrawSite();
    InstallDrawInterface();
}
