/*
 * Runs the handler's main function in the test process and records init, printed lines and cleanup
 * in one shared list, so that their order can be compared directly.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/CrashHandlerMain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Startup/InitCleanupNode.h"

namespace {

std::vector<std::string> g_events;

bool RecordLine(int32_t, const char* text, int32_t) {
  g_events.push_back(text);
  return false;
}

TEST(CrashHandlerMain, InitAndCleanupPassesRunAroundTheMode) {
  InitCleanupNode node;
  node.init = [](void*) { g_events.push_back("init"); };
  node.cleanup = [](void*) { g_events.push_back("cleanup"); };
  // Refers to node, which therefore has to outlive the registration.
  InitCleanupRegistration registration(node);
  ConsolePrintHook = RecordLine;

  // The command line has no shared region address, so the run ends with the usage line and -900.
  int exitCode = CrashHandlerMain(L"C:\\bin\\KorvoCrashHandler64.exe --attach 1234");

  ConsolePrintHook = nullptr;
  EXPECT_EQ(exitCode, -900);
  EXPECT_EQ(g_events, (std::vector<std::string>{
                          "init",
                          "Usage: C:\\bin\\KorvoCrashHandler64.exe <process ID> <shared region address>\n",
                          "KorvoCrashHandler: Crash handling completed with error code -900\n",
                          "cleanup",
                      }));
  // The cleanup pass leaves the node ready to be initialised again.
  EXPECT_FALSE(node.done);
}

}  // namespace
