// Entry of every test module: hostsim.exe calls ModuleMain with the remaining arguments.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/gamemodel/GameModel.h"

namespace {
// Every test starts from a pristine game.
class PristineGame : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { GameReset(); }
};

// Each test's start and end go into hostsim's run record, so that a run that ends early can say
// which test was running.
class RunRecordNotes : public ::testing::EmptyTestEventListener {
  public:
    using Note = void (*)(const char*);
    explicit RunRecordNotes(Note note) : note_(note) {}

  private:
    void OnTestProgramStart(const ::testing::UnitTest&) override { note_("tests begin"); }
    void OnTestStart(const ::testing::TestInfo& t) override { Write("test", t); }
    void OnTestEnd(const ::testing::TestInfo& t) override { Write("end", t); }
    void Write(const char* what, const ::testing::TestInfo& t) {
        note_((std::string(what) + " " + t.test_suite_name() + "." + t.name()).c_str());
    }
    Note note_;
};
} // namespace

extern "C" __declspec(dllexport) int ModuleMain(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    listeners.Append(new PristineGame);
    if (auto note = reinterpret_cast<RunRecordNotes::Note>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(nullptr), "HostsimNote"))))
        listeners.Append(new RunRecordNotes(note));
    int result = RUN_ALL_TESTS();
    fflush(stdout);
    return result;
}
