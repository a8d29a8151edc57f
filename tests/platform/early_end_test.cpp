// Runs for scripts/wine-run's check that a module run which ends early never passes
// (early_end_test.sh runs each disabled test on its own). Each test hands the game's thread to
// a module that ends the process, or the thread, in one of the ways a plug-in could.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

void Call(const char* name) {
    HMODULE culprit = LoadLibraryA("culprit.dll");
    ASSERT_NE(culprit, nullptr);
    auto f = reinterpret_cast<void (*)()>(reinterpret_cast<void*>(GetProcAddress(culprit, name)));
    ASSERT_NE(f, nullptr) << name;
    f();
    ADD_FAILURE() << name << " returned";
}

DWORD WINAPI Idle(void*) {
    Sleep(INFINITE);
    return 0;
}

TEST(EarlyEnd, DISABLED_Finishes) {
    EXPECT_EQ(1 + 1, 2);
}

TEST(EarlyEnd, DISABLED_ExitProcess) {
    Call("CulpritExitProcess");
}

// Over return addresses of the culprit's own left on the stack by an earlier, deeper call.
TEST(EarlyEnd, DISABLED_ExitProcessOverStaleReturns) {
    Call("CulpritExitProcessOverStaleReturns");
}

TEST(EarlyEnd, DISABLED_TerminateProcess) {
    Call("CulpritTerminateProcess");
}

TEST(EarlyEnd, DISABLED_Exit) {
    Call("CulpritExit");
}

TEST(EarlyEnd, DISABLED_ExitLastThread) {
    Call("CulpritExitThread");
}

// With another thread alive, the process would go on without the game's thread.
TEST(EarlyEnd, DISABLED_ExitThreadWhileAnotherRuns) {
    CloseHandle(CreateThread(nullptr, 0, Idle, nullptr, 0, nullptr));
    Call("CulpritExitThread");
}

TEST(EarlyEnd, DISABLED_TerminateThread) {
    Call("CulpritTerminateThread");
}

TEST(EarlyEnd, DISABLED_AtAttach) {
    SetEnvironmentVariableA("CULPRIT_AT_ATTACH", "1");
    Call("CulpritExitProcess");
}

// Waits to be ended from outside; the file named by EARLY_END_READY says it is waiting.
TEST(EarlyEnd, DISABLED_WaitsToBeEnded) {
    const char* ready = std::getenv("EARLY_END_READY");
    ASSERT_NE(ready, nullptr);
    CloseHandle(CreateFileA(ready, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    Sleep(120000);
    ADD_FAILURE() << "not ended from outside";
}

} // namespace
