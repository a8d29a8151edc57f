// Attaching the real plug-in to the simulated game: what it writes at each code site, what it
// asks, and where the patched sites lead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "testing/NamedCases.h"
#include "tests/host/DeviceGame.h"

extern "C" void OtherForeignReset();
extern "C" int OtherForeignCalls;

namespace {

using named_cases::operator<<;

constexpr GameSite AllSites[] = {GameSite::Reset1, GameSite::Reset2,   GameSite::Reset3,
                                 GameSite::Reset4, GameSite::DrawSite, GameSite::DrawInterface};
const char ResetName[] = "IDirect3DDevice9::Reset";

bool IsReset(GameSite site) {
    return site <= GameSite::Reset4;
}
uintptr_t Second(GameSite site) {
    return GameSiteAddress(site) - HostResetSecondOffset;
}

// Every address a site may be written at, with its bytes as the game had them.
struct Snapshot {
    std::vector<uint8_t> First[6], Second[6];
    Snapshot() {
        for (GameSite s : AllSites) {
            int i = static_cast<int>(s) - 1;
            First[i] = CodeBytes(GameSiteAddress(s), GameSiteLength(s));
            if (IsReset(s)) Second[i] = CodeBytes(::Second(s), GameSiteLength(s));
        }
    }
};

std::string PromptText(uintptr_t address, const char* name) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "An unknown code found at 0x%08X (%s).\nDo you want to continue without this "
                  "Function?",
                  static_cast<unsigned>(address), name);
    return text;
}

// The patch at `at`: the opcode, a target inside the plug-in, NOPs to the site's length.
void ExpectPatch(const LoadedPlugin& plugin, uintptr_t at, GameSite site) {
    std::vector<uint8_t> bytes = CodeBytes(at, GameSiteLength(site));
    EXPECT_EQ(bytes[0], site == GameSite::DrawSite ? 0xE9 : 0xE8) << std::hex << at;
    EXPECT_TRUE(plugin.Contains(BranchTarget(at))) << std::hex << at;
    for (size_t i = 5; i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i], 0x90) << at << "+" << i;
}

enum class Where { First, Second, AsFound };
using ExpectedPrompts = std::vector<std::pair<uintptr_t, const char*>>; // in the order shown

// The prompts shown at attach, and every address of every site: patched where `outcome` says,
// as it was before attach everywhere else.
void ExpectAttached(const LoadedPlugin& plugin, const std::vector<Prompt>& shown,
                    const ExpectedPrompts& expected, const Where outcome[6],
                    const Snapshot& before) {
    std::string texts;
    for (const Prompt& p : shown)
        texts += "\n  " + p.Text;
    ASSERT_EQ(shown.size(), expected.size()) << "prompts shown:" << texts;
    for (size_t i = 0; i < expected.size(); ++i) {
        const Prompt& p = shown[i];
        EXPECT_EQ(p.Text, PromptText(expected[i].first, expected[i].second));
        EXPECT_EQ(p.Caption, "VANTOR");
        EXPECT_EQ(p.Style, 0x114u);
        EXPECT_EQ(p.Owner, nullptr);
    }
    for (GameSite s : AllSites) {
        int i = static_cast<int>(s) - 1;
        SCOPED_TRACE(i + 1);
        uintptr_t first = GameSiteAddress(s);
        size_t n = GameSiteLength(s);
        if (outcome[i] == Where::First)
            ExpectPatch(plugin, first, s);
        else
            EXPECT_EQ(CodeBytes(first, n), before.First[i]);
        if (!IsReset(s)) continue;
        if (outcome[i] == Where::Second)
            ExpectPatch(plugin, Second(s), s);
        else
            EXPECT_EQ(CodeBytes(Second(s), n), before.Second[i]);
    }
}

class Attach : public ::testing::Test {
  protected:
    PromptCatcher prompts{IDYES};
    std::unique_ptr<LoadedPlugin> plugin;

    void Load() { plugin = std::make_unique<LoadedPlugin>(); }
};

// ---- the cases of the installer, one table ---------------------------------------------------

struct InstallCase {
    const char* Name;
    void (*Arrange)();
    Where Outcome[6];
    ExpectedPrompts Prompts;
};

void Pristine() {}
void ResetsAtSecond() {
    for (int s = 1; s <= 4; ++s)
        GameSetSite(GameSite(s), SiteBytes::UntouchedAtSecond);
}
// A foreign call at the first address of site 1, the game's own sequence at its second.
void CallAtFirstPushAtSecond() {
    uintptr_t second = Second(GameSite::Reset1);
    std::vector<uint8_t> own = CodeBytes(GameSiteAddress(GameSite::Reset1), 9);
    GameSetSite(GameSite::Reset1, SiteBytes::ForeignCall);
    WriteCode(second, own);
}
void ForeignAtSite2() {
    GameSetSite(GameSite::Reset2, SiteBytes::ForeignCall);
}
void ForeignAtSecondOfSite2() {
    GameSetSite(GameSite::Reset2, SiteBytes::ForeignCallAtSecond);
}
void OtherAtSite3() {
    GameSetSite(GameSite::Reset3, SiteBytes::Other);
}
void JumpAtSite1() {
    GameSetSite(GameSite::Reset1, SiteBytes::ForeignJump);
}
void JumpAtDrawSite() {
    GameSetSite(GameSite::DrawSite, SiteBytes::ForeignJump);
}
void OtherAtDrawSite() {
    GameSetSite(GameSite::DrawSite, SiteBytes::Other);
}
void CallAtDrawInterface() {
    GameSetSite(GameSite::DrawInterface, SiteBytes::ForeignCall);
}
void OtherAtDrawInterface() {
    GameSetSite(GameSite::DrawInterface, SiteBytes::Other);
}
void OtherAtSite4AndDrawInterface() {
    GameSetSite(GameSite::Reset4, SiteBytes::Other);
    GameSetSite(GameSite::DrawInterface, SiteBytes::Other);
}

constexpr Where F = Where::First, S = Where::Second, N = Where::AsFound;

const InstallCase InstallCases[] = {
    {"SixUntouchedSites", Pristine, {F, F, F, F, F, F}, {}},
    {"ResetCallsAtSecondAddresses", ResetsAtSecond, {S, S, S, S, F, F}, {}},
    {"CallAtFirstPushAtSecond", CallAtFirstPushAtSecond, {S, F, F, F, F, F}, {}},
    {"ForeignCallAtSite2", ForeignAtSite2, {F, F, F, F, F, F}, {}},
    {"ForeignCallAtSecondOfSite2", ForeignAtSecondOfSite2, {F, S, F, F, F, F}, {}},
    {"OtherBytesAtSite3", OtherAtSite3, {F, F, N, F, F, F}, {{0x7F9788, ResetName}}},
    {"ForeignJumpAtSite1", JumpAtSite1, {N, F, F, F, F, F}, {{0x7F86C4, ResetName}}},
    {"ForeignJumpAtDrawSite", JumpAtDrawSite, {F, F, F, F, N, F}, {{0x58E8A7, "DrawSite"}}},
    {"OtherBytesAtDrawSite", OtherAtDrawSite, {F, F, F, F, N, F}, {{0x58E8A7, "DrawSite"}}},
    {"ForeignCallAtDrawInterface", CallAtDrawInterface, {F, F, F, F, F, F}, {}},
    {"OtherBytesAtDrawInterface",
     OtherAtDrawInterface,
     {F, F, F, F, F, N},
     {{0x704F61, "DrawInterface"}}},
    {"TwoPromptsInSiteOrder",
     OtherAtSite4AndDrawInterface,
     {F, F, F, N, F, N},
     {{0x7F9A16, ResetName}, {0x704F61, "DrawInterface"}}},
};

class Install : public Attach, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(Install, WritesEachSiteAndPromptsAsExpected) {
    const InstallCase& c = GetParam();
    c.Arrange();
    Snapshot before;
    Load();
    ExpectAttached(*plugin, prompts.Prompts, c.Prompts, c.Outcome, before);
}

INSTANTIATE_TEST_SUITE_P(Cases, Install, ::testing::ValuesIn(InstallCases), CaseName());

// ---- what a site must hold to be taken, and the game run afterwards ----------------------------

// Memory a case lays calls toward, released after the test.
std::vector<void*> Blocks;
// A copy of the plug-in attached before the one under test.
std::unique_ptr<LoadedPlugin> EarlierCopy;
// Where the game enters another module's reset code that a case left at site 1.
uintptr_t TheirResetEntry;

// The game's own bytes at a site, its first instruction about another value or address.
std::vector<uint8_t> WithOperand(GameSite site, uint32_t operand) {
    std::vector<uint8_t> bytes = CodeBytes(GameSiteAddress(site), GameSiteLength(site));
    std::memcpy(&bytes[1], &operand, 4);
    return bytes;
}

void PushOfAnotherValueAtSite3() {
    // push 0x01C9C040: only the top byte of the immediate differs from the game's.
    const std::vector<uint8_t> push = WithOperand(GameSite::Reset3, 0x01C9C040);
    WriteCode(GameSiteAddress(GameSite::Reset3), push);
    WriteCode(Second(GameSite::Reset3), push);
}
void LoadEaxFromAnotherAddress() {
    WriteCode(HostDrawSite, WithOperand(GameSite::DrawSite, 0xC97B28));
}
void LoadAlFromAnotherAddress() {
    WriteCode(HostDrawInterfaceSite, WithOperand(GameSite::DrawInterface, 0xC403CC));
}

// Another module's calls at the first address of reset site 2 and at DrawInterface.
void CallsToward(uintptr_t reset, uintptr_t drawInterface) {
    const uintptr_t site2 = GameSiteAddress(GameSite::Reset2);
    WriteCode(site2, CallBytes(site2, reset, 11));
    WriteCode(HostDrawInterfaceSite, CallBytes(HostDrawInterfaceSite, drawInterface, 5));
}

uint8_t* Allocate(DWORD type, DWORD protection) {
    void* block = VirtualAlloc(nullptr, 0x10000, type, protection);
    if (block) Blocks.push_back(block);
    EXPECT_NE(block, nullptr);
    return static_cast<uint8_t*>(block);
}

// A block allocated at run time for trampolines, as mods do.
uint8_t* ExecutableBlock() {
    return Allocate(MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
}

// A jump at `at` toward `target`; gives `at`.
uintptr_t JumpAt(uint8_t* at, uintptr_t target) {
    const auto from = reinterpret_cast<uintptr_t>(at);
    std::vector<uint8_t> jump = CallBytes(from, target, 5);
    jump[0] = 0xE9;
    std::memcpy(at, jump.data(), jump.size());
    FlushInstructionCache(GetCurrentProcess(), at, jump.size());
    return from;
}

void CallsIntoUnmappedMemory() {
    // Reserved with nothing committed: no page is there.
    const auto nowhere = reinterpret_cast<uintptr_t>(Allocate(MEM_RESERVE, PAGE_NOACCESS)) + 0x40;
    CallsToward(nowhere, nowhere);
}
// The game's own data (a page of its image) and a block allocated for data.
void CallsIntoDataPages() {
    CallsToward(HostPresentParametersAddress,
                reinterpret_cast<uintptr_t>(Allocate(MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)));
}
// Executable pages with the guard bit, as a stack or a watched block has: the first touch of
// one faults.
void CallsIntoGuardPages() {
    const auto guarded = reinterpret_cast<uintptr_t>(
        Allocate(MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READ | PAGE_GUARD));
    CallsToward(guarded + 0x40, guarded + 0x1040);
}
void CallsIntoAnotherModulesCode() {
    CallsToward(GameForeignHandler(GameSite::Reset2), GameForeignHandler(GameSite::DrawInterface));
}
void CallsIntoABlockAllocatedAtRunTime() {
    uint8_t* block = ExecutableBlock();
    CallsToward(JumpAt(block, GameForeignHandler(GameSite::Reset2)),
                JumpAt(block + 16, GameForeignHandler(GameSite::DrawInterface)));
}
// A copy loaded before the one under test left its calls at the reset sites and DrawInterface;
// the game's own bytes are back at DrawSite, where its jump would be asked about.
void CallsIntoACopyOfThePlugin() {
    EarlierCopy = std::make_unique<LoadedPlugin>();
    GameSetSite(GameSite::DrawSite, SiteBytes::Untouched);
}

// An 11-byte call two bytes before site 1's second address, toward a handler placed so that
// the byte at the second address, a byte of the call's displacement, is `wanted`.
void CallTwoBytesBeforeSecond(uint8_t wanted) {
    GameSetSite(GameSite::Reset1, SiteBytes::UntouchedAtSecond);
    const uintptr_t at = Second(GameSite::Reset1) - 2;
    uint8_t* block = ExecutableBlock();
    const auto low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block) - (at + 5));
    const uint32_t shift = ((wanted - (low >> 8)) & 0xFF) << 8;
    WriteCode(at, CallBytes(at, JumpAt(block + shift, GameForeignHandler(GameSite::Reset1)), 11));
    EXPECT_EQ(CodeBytes(Second(GameSite::Reset1), 1)[0], wanted);
    TheirResetEntry = at;
}
void CallWithE8AtSecondAddress() {
    CallTwoBytesBeforeSecond(0xE8);
}
void CallWith68AtSecondAddress() {
    CallTwoBytesBeforeSecond(0x68);
}

// What a reset through a site does afterwards; sites left as found with nothing the game could
// run there are not run.
struct ResetRun {
    bool Runs;
    Reached How;
};
constexpr ResetRun O{true, Reached::Ours}, C{true, Reached::Chained}, T{true, Reached::TheirsAlone},
    X{false, Reached::Ours};

struct FoundCase {
    const char* Name;
    void (*Lay)();
    Where Outcome[6];
    ExpectedPrompts Prompts;
    ResetRun Reset[4];
    int TheirDraws; // the other module's DrawInterface calls in a frame (DrawInterface taken)
};

const FoundCase FoundCases[] = {
    {"GameBytes", Pristine, {F, F, F, F, F, F}, {}, {O, O, O, O}, 0},
    {"PushOfAnotherValueAtBothAddresses",
     PushOfAnotherValueAtSite3,
     {F, F, N, F, F, F},
     {{0x7F9788, ResetName}},
     {O, O, X, O},
     0},
    {"LoadEaxFromAnotherAddressAtDrawSite",
     LoadEaxFromAnotherAddress,
     {F, F, F, F, N, F},
     {{0x58E8A7, "DrawSite"}},
     {O, O, O, O},
     0},
    {"LoadAlFromAnotherAddressAtDrawInterface",
     LoadAlFromAnotherAddress,
     {F, F, F, F, F, N},
     {{0x704F61, "DrawInterface"}},
     {O, O, O, O},
     0},
    {"CallsIntoUnmappedMemory",
     CallsIntoUnmappedMemory,
     {F, N, F, F, F, N},
     {{0x7F9710, ResetName}, {0x704F61, "DrawInterface"}},
     {O, X, O, O},
     0},
    {"CallsIntoReadableWritableDataPages",
     CallsIntoDataPages,
     {F, N, F, F, F, N},
     {{0x7F9710, ResetName}, {0x704F61, "DrawInterface"}},
     {O, X, O, O},
     0},
    {"CallsIntoExecutableGuardPages",
     CallsIntoGuardPages,
     {F, N, F, F, F, N},
     {{0x7F9710, ResetName}, {0x704F61, "DrawInterface"}},
     {O, X, O, O},
     0},
    {"CallsIntoAnotherModulesCode",
     CallsIntoAnotherModulesCode,
     {F, F, F, F, F, F},
     {},
     {O, C, C, C},
     1},
    {"CallsIntoABlockAllocatedAtRunTime",
     CallsIntoABlockAllocatedAtRunTime,
     {F, F, F, F, F, F},
     {},
     {O, C, C, C},
     1},
    {"CallsIntoACopyOfThePlugin",
     CallsIntoACopyOfThePlugin,
     {F, F, F, F, F, F},
     {},
     {O, O, O, O},
     0},
    {"CallWithE8AtSecondAddress",
     CallWithE8AtSecondAddress,
     {N, F, F, F, F, F},
     {{0x7F86C4, ResetName}},
     {T, O, O, O},
     0},
    {"CallWith68AtSecondAddress",
     CallWith68AtSecondAddress,
     {N, F, F, F, F, F},
     {{0x7F86C4, ResetName}},
     {T, O, O, O},
     0},
};

class Found : public DeviceGame, public ::testing::WithParamInterface<FoundCase> {
  protected:
    void SetUp() override {
        DeviceGame::SetUp();
        TheirResetEntry = 0;
    }
    void TearDown() override {
        plugin.reset();
        EarlierCopy.reset();
        for (void* block : Blocks)
            VirtualFree(block, 0, MEM_RELEASE);
        Blocks.clear();
        DeviceGame::TearDown();
    }
};

TEST_P(Found, AsksTakesAndRunsEachSiteAsExpected) {
    const FoundCase& c = GetParam();
    c.Lay();
    Snapshot before;
    plugin = std::make_unique<LoadedPlugin>();
    ASSERT_NO_FATAL_FAILURE(ExpectAttached(*plugin, prompts.Prompts, c.Prompts, c.Outcome, before));
    // A site written other than expected may lead anywhere: nothing runs then.
    if (HasFailure()) return;

    const bool drawn = c.Outcome[5] != Where::AsFound;
    if (drawn) {
        const int theirs = GameForeign.DrawInterface;
        EXPECT_GT(DrawFrame(), 0);
        EXPECT_EQ(GameForeign.DrawInterface, theirs + c.TheirDraws);
    }
    for (GameSite s : {GameSite::Reset1, GameSite::Reset2, GameSite::Reset3, GameSite::Reset4}) {
        const int i = static_cast<int>(s) - 1;
        const ResetRun& run = c.Reset[i];
        if (!run.Runs) continue;
        SCOPED_TRACE(i + 1);
        if (drawn) {
            ASSERT_GT(DrawFrame(), 0);
        }
        const uintptr_t entry = c.Outcome[i] == Where::First    ? GameSiteAddress(s)
                                : c.Outcome[i] == Where::Second ? Second(s)
                                                                : TheirResetEntry;
        const uintptr_t resume =
            (entry == GameSiteAddress(s) ? entry : Second(s)) + GameSiteLength(s);
        ExpectReset(entry, resume, run.How);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Found, ::testing::ValuesIn(FoundCases), CaseName());

// ---- where the patched sites lead -------------------------------------------------------------

TEST_F(Attach, EachKindOfSiteLeadsToItsOwnHandler) {
    Load();
    uintptr_t t[6];
    for (GameSite s : AllSites)
        t[int(s) - 1] = BranchTarget(GameSiteAddress(s));
    EXPECT_EQ(t[1], t[2]);
    EXPECT_EQ(t[1], t[3]);
    EXPECT_NE(t[0], t[1]);
    EXPECT_NE(t[4], t[0]);
    EXPECT_NE(t[4], t[1]);
    EXPECT_NE(t[5], t[0]);
    EXPECT_NE(t[5], t[1]);
    EXPECT_NE(t[5], t[4]);
}

// Which reset a patched site ends in when run as the game runs it.
struct ChainCase {
    const char* Name;
    void (*Arrange)();
    GameSite Site;
    bool AtSecond;
    int GameForeignCalls, OtherForeignCalls, DeviceResets;
};

void OtherAtSite2GameForeignAtSite4() {
    GameSetSite(GameSite::Reset4, SiteBytes::ForeignCall);
    uintptr_t site2 = GameSiteAddress(GameSite::Reset2);
    WriteCode(site2, CallBytes(site2, reinterpret_cast<uintptr_t>(&OtherForeignReset), 11));
}
void GameForeignAtSite2OtherAtSite4() {
    GameSetSite(GameSite::Reset2, SiteBytes::ForeignCall);
    uintptr_t site4 = GameSiteAddress(GameSite::Reset4);
    WriteCode(site4, CallBytes(site4, reinterpret_cast<uintptr_t>(&OtherForeignReset), 11));
}
void ForeignAtFirstOfSite1() {
    GameSetSite(GameSite::Reset1, SiteBytes::ForeignCall);
}
void ForeignAtSecondOfSite1() {
    GameSetSite(GameSite::Reset1, SiteBytes::ForeignCallAtSecond);
}

const ChainCase ChainCases[] = {
    {"Site1Untouched", Pristine, GameSite::Reset1, false, 0, 0, 1},
    {"Site2Untouched", Pristine, GameSite::Reset2, false, 0, 0, 1},
    {"Site3Untouched", Pristine, GameSite::Reset3, false, 0, 0, 1},
    {"Site4Untouched", Pristine, GameSite::Reset4, false, 0, 0, 1},
    {"Site1AtSecond", ResetsAtSecond, GameSite::Reset1, true, 0, 0, 1},
    {"Site4AtSecond", ResetsAtSecond, GameSite::Reset4, true, 0, 0, 1},
    {"Site1ForeignAtFirst", ForeignAtFirstOfSite1, GameSite::Reset1, false, 1, 0, 0},
    {"Site1ForeignAtSecond", ForeignAtSecondOfSite1, GameSite::Reset1, true, 1, 0, 0},
    {"Site1CallAtFirstPushAtSecond", CallAtFirstPushAtSecond, GameSite::Reset1, true, 0, 0, 1},
    {"Site2Foreign", ForeignAtSite2, GameSite::Reset2, false, 1, 0, 0},
    {"Site2ForeignAtSecond", ForeignAtSecondOfSite2, GameSite::Reset2, true, 1, 0, 0},
    // One slot serves the three long sites: the call found last (site 4) wins, for all three.
    {"LastLongForeignWinsAtSite2", OtherAtSite2GameForeignAtSite4, GameSite::Reset2, false, 1, 0,
     0},
    {"LastLongForeignWinsAtSite2Reversed", GameForeignAtSite2OtherAtSite4, GameSite::Reset2, false,
     0, 1, 0},
    {"LastLongForeignServesSite3", GameForeignAtSite2OtherAtSite4, GameSite::Reset3, false, 0, 1,
     0},
    // The short site has a slot of its own.
    {"LongForeignNotAtSite1", ForeignAtSite2, GameSite::Reset1, false, 0, 0, 1},
};

class Chain : public Attach, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(Chain, ResetSiteEndsInTheExpectedReset) {
    const ChainCase& c = GetParam();
    c.Arrange();
    Load();
    OtherForeignCalls = 0;
    GameForeignResetResult = 0x0F0F0F0F;
    TableDevice* device = TheTableDevice();
    TableResetResult = 0x1234;
    uintptr_t at = c.AtSecond ? Second(c.Site) : GameSiteAddress(c.Site);
    GameRegisters r{reinterpret_cast<uint32_t>(device),
                    reinterpret_cast<uint32_t>(device->Table),
                    0x33333333,
                    0x44444444,
                    0,
                    0x66666666,
                    0x77777777,
                    0x88888888};
    GameRunResult run = GameRun(at, r);

    EXPECT_EQ(run.ResumePoint, at + GameSiteLength(c.Site));
    EXPECT_EQ(GameForeign.Reset, c.GameForeignCalls);
    EXPECT_EQ(OtherForeignCalls, c.OtherForeignCalls);
    ASSERT_EQ(int(TableResets().size()), c.DeviceResets);
    uint32_t expected = c.DeviceResets ? 0x1234u : c.GameForeignCalls ? 0x0F0F0F0Fu : 0x0E7E0E7Eu;
    EXPECT_EQ(run.Resume.eax, expected);
    if (c.DeviceResets) {
        EXPECT_EQ(TableResets()[0].Device, device);
        EXPECT_EQ(TableResets()[0].Parameters, reinterpret_cast<void*>(0xC9C040));
        EXPECT_FALSE(TableResets()[0].ThroughDecoy);
    }
    if (c.GameForeignCalls) {
        EXPECT_EQ(GameForeign.ResetEax, r.eax);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Chain, ::testing::ValuesIn(ChainCases), CaseName());

// ---- lifetime and the process around the plug-in ---------------------------------------------

TEST_F(Attach, PageProtectionsAfterInstallationEqualThoseBefore) {
    std::vector<DWORD> before = GameCodeProtections();
    Load();
    EXPECT_EQ(GameCodeProtections(), before);
}

// The module pins itself at attach: however often it is let go of, it stays mapped (Wine
// honours the pin) and the sites keep their patches into it.
TEST_F(Attach, FreeLibraryLeavesTheModuleAndItsPatches) {
    Load();
    std::vector<uint8_t> attached[6];
    for (GameSite s : AllSites)
        attached[int(s) - 1] = CodeBytes(GameSiteAddress(s), GameSiteLength(s));
    const HMODULE module = plugin->Module();
    for (int i = 0; i < 64; ++i)
        plugin->Unload();
    ASSERT_TRUE(GameModuleLoaded(module)) << "FreeLibrary unmapped the plug-in";
    for (GameSite s : AllSites) {
        EXPECT_EQ(CodeBytes(GameSiteAddress(s), GameSiteLength(s)), attached[int(s) - 1]);
        EXPECT_TRUE(plugin->Contains(BranchTarget(GameSiteAddress(s))));
    }
}

// A plug-in that could not pin itself may be unloaded under its own patches: it writes no site
// and asks nothing, even about a site it does not know, and the game runs all six as its own.
TEST_F(Attach, WithoutThePinNothingIsWrittenOrAsked) {
    for (auto arrange : {Pristine, OtherAtSite3}) {
        GameReset();
        arrange();
        const Snapshot before;
        {
            PinRefusal refusal;
            Load();
            ASSERT_EQ(refusal.Refused.size(), 1u) << "pin requests";
            EXPECT_TRUE(plugin->Contains(reinterpret_cast<uintptr_t>(refusal.Refused[0])));
        }
        const Where untouched[6] = {N, N, N, N, N, N};
        ExpectAttached(*plugin, prompts.Prompts, {}, untouched, before);
    }

    // The game's own code, with the plug-in still loaded.
    GameReset();
    for (GameSite s : {GameSite::Reset1, GameSite::Reset2, GameSite::Reset3, GameSite::Reset4}) {
        TableDevice* device = TheTableDevice();
        TableResetResult = 0x1234;
        GameRegisters r{reinterpret_cast<uint32_t>(device),
                        reinterpret_cast<uint32_t>(device->Table),
                        3,
                        4,
                        0,
                        6,
                        7,
                        8};
        GameRunResult run = GameRun(GameSiteAddress(s), r);
        EXPECT_EQ(run.ResumePoint, GameSiteAddress(s) + GameSiteLength(s)) << int(s);
        ASSERT_EQ(TableResets().size(), 1u) << int(s);
        EXPECT_FALSE(TableResets()[0].ThroughDecoy) << int(s);
        EXPECT_EQ(run.Resume.eax, 0x1234u) << int(s);
    }
    // In the jet: the game draws its DrawSite block, and its interface without the display.
    GameFlyJet(HostJetModel);
    GameDrawSiteDword() = 0x5EA7B1C5;
    GameRunResult run = GameRun(HostDrawSite, GameRegisters{1, 2, 3, 4, 0, 6, 7, 8});
    EXPECT_EQ(run.ResumePoint, HostDrawSiteResume);
    EXPECT_EQ(run.Resume.eax, 0x5EA7B1C5u);
    RecordingDevice* device = CreateRecordingDevice(640, 480);
    GameDevice() = device;
    GameBackBuffer() = device->BackBuffer();
    GameInterfaceByte() = 0x6B;
    EXPECT_EQ(GameRunDrawInterface(&run), 0x6B);
    EXPECT_EQ(run.ResumePoint, HostDrawInterfaceResume);
    EXPECT_TRUE(device->Calls().empty()) << device->Calls()[0].Method;
    plugin.reset();
    device->Release();
}

DWORD WINAPI Idle(void*) {
    return 0;
}

TEST_F(Attach, ThreadNotificationsDoNothingAndAnswerTrue) {
    Load();
    // The game's own bytes back at one site: an installer run again would patch it anew.
    std::vector<uint8_t> own = {0xA0, 0xCC, 0x02, 0xC4, 0x00};
    WriteCode(HostDrawInterfaceSite, own);
    EXPECT_EQ(plugin->Notify(DLL_THREAD_ATTACH), TRUE);
    EXPECT_EQ(plugin->Notify(DLL_THREAD_DETACH), TRUE);
    HANDLE thread = CreateThread(nullptr, 0, &Idle, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(CodeBytes(HostDrawInterfaceSite, 5), own);
    EXPECT_TRUE(prompts.Prompts.empty());
}

// A copy under another name attached after the first finds the first copy's calls and chains to
// them; at DrawSite it finds a jump, which it does not follow, and asks.
TEST_F(Attach, SecondCopyChainsToTheFirst) {
    Load();
    Snapshot first;
    LoadedPlugin second;
    ASSERT_NE(second.Module(), plugin->Module());

    ASSERT_EQ(prompts.Prompts.size(), 1u);
    EXPECT_EQ(prompts.Prompts[0].Text, PromptText(0x58E8A7, "DrawSite"));
    for (GameSite s : {GameSite::Reset1, GameSite::Reset2, GameSite::Reset3, GameSite::Reset4,
                       GameSite::DrawInterface}) {
        EXPECT_TRUE(second.Contains(BranchTarget(GameSiteAddress(s)))) << int(s);
    }
    EXPECT_EQ(CodeBytes(HostDrawSite, 5), first.First[4]);
    EXPECT_TRUE(plugin->Contains(BranchTarget(HostDrawSite)));

    // Through the second copy's handler into the first's, which resets the device once.
    for (GameSite s : {GameSite::Reset1, GameSite::Reset3}) {
        TableDevice* device = TheTableDevice();
        GameRegisters r{reinterpret_cast<uint32_t>(device),
                        reinterpret_cast<uint32_t>(device->Table),
                        3,
                        4,
                        0,
                        6,
                        7,
                        8};
        GameRunResult run = GameRun(GameSiteAddress(s), r);
        EXPECT_EQ(run.ResumePoint, GameSiteAddress(s) + GameSiteLength(s));
        EXPECT_EQ(TableResets().size(), 1u) << int(s);
        EXPECT_EQ(run.Resume.eax, 0u);
        EXPECT_EQ(run.Resume.esp, run.Entry.esp);
        EXPECT_EQ(run.Resume.edi, 8u);
    }
}

// ---- No ends the process ---------------------------------------------------------------------

// Run on its own by the host_prompt_tests entry, which expects the prompt and exit code 0: the
// No answer ends the process from inside attach, so nothing after Load() may run.
TEST_F(Attach, DISABLED_ChildAnswersNo) {
    prompts.Answer = IDNO;
    prompts.Echo = true;
    GameSetSite(GameSite::Reset3, SiteBytes::Other);
    Load();
    std::printf("attach returned\n");
    std::fflush(stdout);
    ExitProcess(3);
}

} // namespace
