// Letting go of the plug-in while the game runs on: after FreeLibrary, once or until the loader
// refuses, every patched site must still lead into code that is there, and a later load of the
// same file must not attach a second time.
#include <gtest/gtest.h>

#include <memory>

#include "testing/NamedCases.h"
#include "tests/host/DeviceGame.h"

namespace {

using named_cases::operator<<;

constexpr GameSite ResetSites[] = {GameSite::Reset1, GameSite::Reset2, GameSite::Reset3,
                                   GameSite::Reset4};
constexpr GameSite AllSites[] = {GameSite::Reset1, GameSite::Reset2,   GameSite::Reset3,
                                 GameSite::Reset4, GameSite::DrawSite, GameSite::DrawInterface};

// Whether `address` lies in an executable page of a module that is still loaded.
bool InLoadedCode(uintptr_t address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(address), &module))
        return false;
    MEMORY_BASIC_INFORMATION info{};
    if (!VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof info)) return false;
    const DWORD executable =
        PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return info.State == MEM_COMMIT && (info.Protect & executable);
}

enum class Letting { Once, UntilGone };

// FreeLibrary as a loader would; UntilGone keeps calling until the module is gone or the
// loader refuses (bounded: a pinned module never goes).
int LetGo(LoadedPlugin& plugin, Letting how) {
    int calls = 0;
    do {
        ++calls;
        if (!plugin.Unload()) break;
    } while (how == Letting::UntilGone && calls < 64 && GameModuleLoaded(plugin.Module()));
    return calls;
}

class Unload : public DeviceGame {
  protected:
    std::unique_ptr<LoadedPlugin> later;

    void TearDown() override {
        later.reset();
        DeviceGame::TearDown();
    }

    // Every branch at a site, and every module a handler may chain into, is loaded code:
    // checked before anything runs, so that a fault fails here rather than ends the process.
    void ExpectEverySiteLeadsIntoLoadedCode() {
        for (GameSite s : AllSites) {
            for (uintptr_t at : {GameSiteAddress(s), GameSiteAddress(s) - HostResetSecondOffset}) {
                if (s > GameSite::Reset4 && at != GameSiteAddress(s)) continue;
                const uint8_t first = CodeBytes(at, 1)[0];
                if (first == 0xE8 || first == 0xE9) {
                    ASSERT_TRUE(InLoadedCode(BranchTarget(at)))
                        << "site " << int(s) << " at 0x" << std::hex << at << " leads to 0x"
                        << BranchTarget(at);
                }
            }
        }
        ASSERT_TRUE(GameModuleLoaded(plugin->Module()))
            << "a later module's handlers chain into it";
    }

    // The game's device reset at each of the four sites, each after a drawn frame.
    void ExpectEveryResetSiteResets(const Reached reached[4]) {
        for (GameSite s : ResetSites) {
            SCOPED_TRACE(int(s));
            ASSERT_GT(DrawFrame(), 0);
            ASSERT_GT(device->LiveDefaultPoolObjects(), 0);
            ExpectReset(GameSiteAddress(s), GameSiteAddress(s) + GameSiteLength(s),
                        reached[int(s) - 1]);
        }
    }

    // DrawSite in the jet: skipped by the plug-in's handler, or run by the other module's jump.
    void ExpectDrawSite(bool foreign) {
        GameFlyJet(HostJetModel);
        const int before = GameForeign.DrawSite;
        GameRunResult run = GameRun(HostDrawSite, GameRegisters{1, 2, 3, 4, 0, 6, 7, 8});
        EXPECT_EQ(run.ResumePoint, foreign ? HostDrawSiteResume : HostDrawSiteSkip);
        EXPECT_EQ(GameForeign.DrawSite, before + (foreign ? 1 : 0));
        EXPECT_EQ(run.Resume.esp, run.Entry.esp);
    }
};

// ---- the game after FreeLibrary, case by case --------------------------------------------------

struct UnloadCase {
    const char* Name;
    void (*BeforeAttach)();
    void (*AfterAttach)(); // another module changes sites once the plug-in is in
    bool LaterCopy;        // a second copy, loaded after the first, chains to its handlers
    Letting How;
    Reached Reset[4];
    bool ForeignDrawSite;
    int ForeignDrawInterface; // the other module's DrawInterface calls in one frame
};

void Nothing() {}
void ForeignCallsEverywhere() {
    for (GameSite s : ResetSites)
        GameSetSite(s, SiteBytes::ForeignCall);
    GameSetSite(GameSite::DrawInterface, SiteBytes::ForeignCall);
}
// Another module's jump at DrawSite and its own reset call at site 2, over the plug-in's.
void OverwrittenAfterAttach() {
    GameSetSite(GameSite::DrawSite, SiteBytes::ForeignJump);
    GameSetSite(GameSite::Reset2, SiteBytes::ForeignCall);
}

constexpr Letting Once = Letting::Once, UntilGone = Letting::UntilGone;
constexpr Reached O = Reached::Ours, C = Reached::Chained, T = Reached::TheirsAlone;

const UnloadCase UnloadCases[] = {
    {"SitesAsFoundOnce", Nothing, Nothing, false, Once, {O, O, O, O}, false, 0},
    {"SitesAsFoundUntilGone", Nothing, Nothing, false, UntilGone, {O, O, O, O}, false, 0},
    {"ForeignCallsChainedOnce",
     ForeignCallsEverywhere,
     Nothing,
     false,
     Once,
     {C, C, C, C},
     false,
     1},
    {"ForeignCallsChainedUntilGone",
     ForeignCallsEverywhere,
     Nothing,
     false,
     UntilGone,
     {C, C, C, C},
     false,
     1},
    {"SitesChangedAfterAttachUntilGone",
     Nothing,
     OverwrittenAfterAttach,
     false,
     UntilGone,
     {O, T, O, O},
     true,
     0},
    {"LaterModuleChainedToItUntilGone", Nothing, Nothing, true, UntilGone, {O, O, O, O}, false, 0},
    {"LaterModuleOverForeignCallsUntilGone",
     ForeignCallsEverywhere,
     Nothing,
     true,
     UntilGone,
     {C, C, C, C},
     false,
     1},
};

class AfterUnload : public Unload, public ::testing::WithParamInterface<UnloadCase> {};

TEST_P(AfterUnload, TheGameRunsEverySiteAndResetsItsDevice) {
    const UnloadCase& c = GetParam();
    c.BeforeAttach();
    plugin = std::make_unique<LoadedPlugin>();
    ASSERT_TRUE(prompts.Prompts.empty());
    if (c.LaterCopy) {
        later = std::make_unique<LoadedPlugin>();
        ASSERT_EQ(prompts.Prompts.size(), 1u) << "the later copy asks about DrawSite only";
        for (GameSite s : ResetSites)
            ASSERT_TRUE(later->Contains(BranchTarget(GameSiteAddress(s))));
    }
    c.AfterAttach();
    ASSERT_GT(DrawFrame(), 0);

    const int calls = LetGo(*plugin, c.How);
    if (c.How == Letting::UntilGone) {
        EXPECT_GE(calls, 2);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectEverySiteLeadsIntoLoadedCode());

    const int drawInterface = GameForeign.DrawInterface;
    // The later copy's frame draws, then calls the first copy's, which draws too.
    const int oneFrame = DrawFrame();
    EXPECT_GT(oneFrame, 0);
    EXPECT_EQ(GameForeign.DrawInterface, drawInterface + c.ForeignDrawInterface);
    ExpectDrawSite(c.ForeignDrawSite);
    ExpectEveryResetSiteResets(c.Reset);
    EXPECT_GT(DrawFrame(), 0) << "the display comes back after the resets";

    if (later) {
        LetGo(*later, Letting::UntilGone);
        ASSERT_NO_FATAL_FAILURE(ExpectEverySiteLeadsIntoLoadedCode());
        EXPECT_EQ(DrawFrame(), oneFrame);
        ExpectEveryResetSiteResets(c.Reset);
    }
    EXPECT_TRUE(prompts.Prompts.size() == (c.LaterCopy ? 1u : 0u));
}

INSTANTIATE_TEST_SUITE_P(Cases, AfterUnload, ::testing::ValuesIn(UnloadCases), CaseName());

// ---- loading the same file again ---------------------------------------------------------------

// The second load finds the first still there: no second attach, so no second question, no
// chaining to its own calls (DrawDisplay calling itself), and one display per frame.
TEST_F(Unload, LoadingAgainAttachesNothingAndDrawsOnce) {
    GameSetSite(GameSite::Reset3, SiteBytes::Other);
    plugin = std::make_unique<LoadedPlugin>();
    ASSERT_EQ(prompts.Prompts.size(), 1u);
    const int oneFrame = DrawFrame();
    ASSERT_GT(oneFrame, 0);
    std::vector<uint8_t> sites[6];
    for (GameSite s : AllSites)
        sites[int(s) - 1] = CodeBytes(GameSiteAddress(s), GameSiteLength(s));
    LetGo(*plugin, Letting::UntilGone);

    HMODULE again = LoadLibraryA(plugin->Path().c_str());
    ASSERT_EQ(again, plugin->Module());
    // A second attach would ask about site 3 again, and about DrawSite, where it finds a jump.
    ASSERT_EQ(prompts.Prompts.size(), 1u);
    for (GameSite s : AllSites)
        EXPECT_EQ(CodeBytes(GameSiteAddress(s), GameSiteLength(s)), sites[int(s) - 1]) << int(s);

    EXPECT_EQ(DrawFrame(), oneFrame);
    ExpectDrawSite(false);
    // Site 3 was left as found: the game's own reset, without the release, after a frame.
    for (GameSite s : {GameSite::Reset1, GameSite::Reset2, GameSite::Reset4}) {
        SCOPED_TRACE(int(s));
        ASSERT_GT(DrawFrame(), 0);
        IDirect3DDevice9* game = device;
        const int resets = device->ResetCalls();
        GameRegisters r{
            reinterpret_cast<uint32_t>(game), *reinterpret_cast<uint32_t*>(game), 0, 0, 0, 0, 0, 0};
        GameRunResult run = GameRun(GameSiteAddress(s), r);
        EXPECT_EQ(run.Resume.eax, static_cast<uint32_t>(D3D_OK));
        EXPECT_EQ(device->ResetCalls(), resets + 1);
    }
    FreeLibrary(again);
}

} // namespace
