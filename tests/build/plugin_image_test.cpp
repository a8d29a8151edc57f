// The plug-in as players get it: a 32-bit DLL with ASLR and NX, exporting nothing, importing
// only what every Windows has (not even D3DX9), saying in its file properties which build it is,
// and patching the game's six sites when it is loaded. The file is the build tree's, or the one
// VANTOR_PLUGIN names (the packed copy, which tests/build/dist_test.sh checks so).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include <imagehlp.h>

#include "VantorVersion.h"
#include "host/HostInterface.h"
#include "testing/gamemodel/GameModel.h"

namespace {

std::string PluginPath() {
    const char* named = std::getenv("VANTOR_PLUGIN");
    return named && *named ? named : GameBuildFolder() + "vantor.asi";
}

class PluginImage : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << path << " is missing";
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        ASSERT_GT(bytes.size(), sizeof(IMAGE_DOS_HEADER));
        auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
        ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
        nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(bytes.data() + dos->e_lfanew);
        ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
    }

    // File offset of a relative virtual address, through the section table.
    size_t Offset(DWORD rva) const {
        const IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(nt);
        for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++s)
            if (rva >= s->VirtualAddress && rva < s->VirtualAddress + s->Misc.VirtualSize)
                return rva - s->VirtualAddress + s->PointerToRawData;
        return 0;
    }

    const std::string path = PluginPath();
    std::vector<char> bytes;
    const IMAGE_NT_HEADERS32* nt = nullptr;
};

TEST_F(PluginImage, IsA32BitDllWithAslrAndNx) {
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_TRUE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL);
    EXPECT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
    EXPECT_TRUE(nt->OptionalHeader.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE);
    EXPECT_TRUE(nt->OptionalHeader.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT);
}

TEST_F(PluginImage, ExportsNothing) {
    const IMAGE_DATA_DIRECTORY& exports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    EXPECT_EQ(exports.VirtualAddress, 0u);
    EXPECT_EQ(exports.Size, 0u);
}

TEST_F(PluginImage, ImportsOnlyTheSystemLibraries) {
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    ASSERT_NE(imports.VirtualAddress, 0u);
    std::set<std::string> names;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(bytes.data() +
                                                                    Offset(imports.VirtualAddress));
         d->Name; ++d) {
        std::string name = bytes.data() + Offset(d->Name);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        names.insert(name);
    }
    // Not d3dx9_43.dll: the plug-in must load where the DirectX runtime is not installed.
    EXPECT_EQ(names, (std::set<std::string>{"kernel32.dll", "msvcrt.dll", "user32.dll"}));
}

// The header's time is the commit's, not the build's, and its checksum is that of the bytes as
// they are: two builds of one commit are the same file.
TEST_F(PluginImage, HeaderCarriesTheCommitsTimeAndItsOwnChecksum) {
    EXPECT_EQ(nt->FileHeader.TimeDateStamp, DWORD(VANTOR_SOURCE_DATE_EPOCH));
    DWORD stored = 0, computed = 0;
    ASSERT_TRUE(CheckSumMappedFile(bytes.data(), DWORD(bytes.size()), &stored, &computed));
    EXPECT_EQ(stored, nt->OptionalHeader.CheckSum);
    EXPECT_EQ(stored, computed);
}

// What a player's file properties show: the version record and its strings, read the way
// Windows reads them.
TEST_F(PluginImage, CarriesAVersionResource) {
    const IMAGE_DATA_DIRECTORY& resources =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE];
    EXPECT_NE(resources.VirtualAddress, 0u);
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    ASSERT_GT(size, 0u) << "no version resource";
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_DLL));
    const WORD numbers[4] = {VANTOR_VERSION_NUMBERS};
    EXPECT_EQ(fixed->dwFileVersionMS, DWORD(numbers[0] << 16 | numbers[1]));
    EXPECT_EQ(fixed->dwFileVersionLS, DWORD(numbers[2] << 16 | numbers[3]));

    auto text = [&](const char* name) {
        char* value = nullptr;
        UINT chars = 0;
        std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
        if (!VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &chars) ||
            !value)
            return std::string("(missing)");
        return std::string(value);
    };
    EXPECT_EQ(text("ProductName"), "Vantor HUD");
    EXPECT_EQ(text("FileVersion"), VANTOR_VERSION_STRING);
    EXPECT_EQ(text("ProductVersion"), VANTOR_VERSION_STRING);
    EXPECT_EQ(text("OriginalFilename"), "vantor.asi");
    EXPECT_NE(text("FileDescription").find("head-up display"), std::string::npos)
        << text("FileDescription");
}

// Loaded as the game loads it, the file's code runs: every site leads into it, and the game's
// interface drawing gets its byte back through it.
TEST_F(PluginImage, AttachesAndRunsAtEverySite) {
    HMODULE plugin = GameLoadPlugin(path);
    ASSERT_NE(plugin, nullptr) << "cannot load " << path;
    const auto base = reinterpret_cast<uintptr_t>(plugin);
    const auto* loaded = reinterpret_cast<const IMAGE_NT_HEADERS32*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(plugin)->e_lfanew);
    for (GameSite site : {GameSite::Reset1, GameSite::Reset2, GameSite::Reset3, GameSite::Reset4,
                          GameSite::DrawSite, GameSite::DrawInterface}) {
        const auto* code = reinterpret_cast<const uint8_t*>(GameSiteAddress(site));
        ASSERT_TRUE(code[0] == 0xE8 || code[0] == 0xE9) << "site " << int(site);
        int32_t displacement;
        std::memcpy(&displacement, code + 1, 4);
        const uintptr_t target = GameSiteAddress(site) + 5 + uint32_t(displacement);
        EXPECT_GE(target, base) << "site " << int(site);
        EXPECT_LT(target, base + loaded->OptionalHeader.SizeOfImage) << "site " << int(site);
    }
    *reinterpret_cast<uint8_t*>(HostInterfaceByteAddress) = 0x5A;
    EXPECT_EQ(GameRunDrawInterface(), 0x5A);
    GameEndPlugin(plugin);
    GameReset();
}

} // namespace
