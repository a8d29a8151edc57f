// The patch writer on its own: the bytes of a patch, and a range it cannot make writable.
#include <gtest/gtest.h>

#include <cstring>

#include "host/Patching.h"
#include "tests/host/Plugin.h"

// This module's import of VirtualProtect, through which the patch writer linked in here calls it.
extern "C" decltype(&VirtualProtect) ImportedVirtualProtect asm("__imp__VirtualProtect@16");

namespace {

DWORD Protection(uintptr_t address) {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof info);
    return info.Protect;
}

// A target below the site: the displacement wraps modulo 2^32 and has its top bit set.
TEST(WriteBranchPatch, CallTowardATargetBelowTheSite) {
    std::vector<DWORD> before = GameCodeProtections();
    ASSERT_TRUE(WriteBranchPatch(HostResetSite1, 0xE8, 0x00401000, 9));
    // 0x00401000 - (0x007F8704 + 5) = 0xFFC088F7
    std::vector<uint8_t> expected = {0xE8, 0xF7, 0x88, 0xC0, 0xFF, 0x90, 0x90, 0x90, 0x90};
    EXPECT_EQ(CodeBytes(HostResetSite1, 9), expected);
    EXPECT_EQ(GameCodeProtections(), before);
}

// Each write as the log of protection changes sees it: a change to writable and the change back
// over the same range, with the site's bytes as they are once the range is protected again.
struct Step {
    uintptr_t Address;
    SIZE_T Count;
    std::vector<uint8_t> SiteAfter;
};
std::vector<Step> Steps;
std::vector<std::pair<uintptr_t, SIZE_T>> Writable; // ranges made writable and not yet put back
uintptr_t WatchedSite;
decltype(&VirtualProtect) RealVirtualProtect;

BOOL WINAPI LoggedVirtualProtect(LPVOID at, SIZE_T count, DWORD protection, PDWORD previous) {
    const auto range = std::make_pair(reinterpret_cast<uintptr_t>(at), count);
    BOOL result = RealVirtualProtect(at, count, protection, previous);
    if (protection == PAGE_EXECUTE_READWRITE) {
        Writable.push_back(range);
    } else if (!Writable.empty() && Writable.back() == range) {
        Writable.pop_back();
        std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(WatchedSite),
                                   reinterpret_cast<uint8_t*>(WatchedSite) + 9);
        // A range made writable and put back with nothing written is no step.
        if (bytes != Steps.back().SiteAfter) Steps.push_back({range.first, range.second, bytes});
    }
    return result;
}

// Opcode, displacement, then the tail: three writes, each within its own protection change.
TEST(WriteBranchPatch, WritesInThreeStepsEachWithItsOwnProtectionChange) {
    const uintptr_t s = HostResetSite1;
    const std::vector<uint8_t> game = CodeBytes(s, 9);
    std::vector<uint8_t> afterOpcode = game, afterDisplacement = game;
    afterOpcode[0] = 0xE8;
    afterDisplacement[0] = 0xE8;
    const uint8_t displacement[4] = {0xF7, 0x88, 0xC0, 0xFF}; // 0x00401000 - (S + 5)
    std::memcpy(&afterDisplacement[1], displacement, 4);
    const std::vector<Step> expected = {
        {s, 1, afterOpcode},
        {s + 1, 4, afterDisplacement},
        {s + 5, 4, {0xE8, 0xF7, 0x88, 0xC0, 0xFF, 0x90, 0x90, 0x90, 0x90}},
    };

    WatchedSite = s;
    Steps.clear();
    Writable.clear();
    Steps.push_back({0, 0, game});
    RealVirtualProtect = ImportedVirtualProtect;
    DWORD old = 0;
    ASSERT_TRUE(RealVirtualProtect(&ImportedVirtualProtect, 4, PAGE_READWRITE, &old));
    ImportedVirtualProtect = &LoggedVirtualProtect;
    const bool written = WriteBranchPatch(s, 0xE8, 0x00401000, 9);
    ImportedVirtualProtect = RealVirtualProtect;
    RealVirtualProtect(&ImportedVirtualProtect, 4, old, &old);

    EXPECT_TRUE(written);
    EXPECT_TRUE(Writable.empty()) << "a range left writable";
    ASSERT_EQ(Steps.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Steps[i + 1].Address, expected[i].Address);
        EXPECT_EQ(Steps[i + 1].Count, expected[i].Count);
        EXPECT_EQ(Steps[i + 1].SiteAfter, expected[i].SiteAfter);
    }
}

TEST(WriteBranchPatch, JumpWithoutTail) {
    std::vector<uint8_t> after = CodeBytes(HostDrawSite + 5, 4);
    ASSERT_TRUE(WriteBranchPatch(HostDrawSite, 0xE9, 0x80000000, 5));
    // 0x80000000 - 0x0058E8AC = 0x7FA71754
    std::vector<uint8_t> expected = {0xE9, 0x54, 0x17, 0xA7, 0x7F};
    EXPECT_EQ(CodeBytes(HostDrawSite, 5), expected);
    EXPECT_EQ(CodeBytes(HostDrawSite + 5, 4), after);
}

// A site whose last bytes run onto a page that cannot be made writable: nothing is written, not
// even the opcode, so that no half patch leads into a torn displacement.
TEST(WriteBranchPatch, WritesNothingWhenPartOfTheRangeCannotBeMadeWritable) {
    auto* region = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x2000, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(region, nullptr);
    ASSERT_NE(VirtualAlloc(region, 0x1000, MEM_COMMIT, PAGE_EXECUTE_READWRITE), nullptr);
    uintptr_t site = reinterpret_cast<uintptr_t>(region) + 0x1000 - 3;
    std::memset(region + 0x1000 - 3, 0xCC, 3);
    DWORD old = 0;
    VirtualProtect(region, 0x1000, PAGE_EXECUTE_READ, &old);

    EXPECT_FALSE(WriteBranchPatch(site, 0xE8, 0x00401000, 11));
    EXPECT_EQ(CodeBytes(site, 3), std::vector<uint8_t>(3, 0xCC));
    EXPECT_EQ(Protection(site), DWORD(PAGE_EXECUTE_READ));
    // Reading there is harmless too: an address that cannot be read gives no expected byte.
    EXPECT_EQ(ReadSiteByte(site + 3), 0);
    VirtualFree(region, 0, MEM_RELEASE);
}

TEST(ReadSiteByte, ReadsThroughANoAccessPageAndPutsItBack) {
    DWORD old = 0;
    ASSERT_TRUE(
        VirtualProtect(reinterpret_cast<void*>(HostDrawInterfaceSite), 1, PAGE_NOACCESS, &old));
    EXPECT_EQ(ReadSiteByte(HostDrawInterfaceSite), 0xA0);
    EXPECT_EQ(Protection(HostDrawInterfaceSite), DWORD(PAGE_NOACCESS));
    VirtualProtect(reinterpret_cast<void*>(HostDrawInterfaceSite), 1, old, &old);
}

} // namespace
