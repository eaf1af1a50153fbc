#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/StackHash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Expected digests come from Python's hashlib over the same bytes: for each
// counted frame image_uuid, image_name, relative_pc as 8 little-endian
// bytes, pdb_name.
const char kZeros[] = "0000000000000000000000000000000000000000000000000000000000000000";

StackFrame NativeFrame(const char* uuid, const char* image, uint64_t relativePc, const char* pdb) {
  StackFrame frame;
  frame.image_uuid = EngineString(uuid, kMemGeneral);
  frame.image_name = EngineString(image, kMemGeneral);
  frame.pdb_name = EngineString(pdb, kMemGeneral);
  frame.relative_pc = relativePc;
  frame.image_base_address = 0x140000000;
  frame.absolute_pc = frame.image_base_address + relativePc;
  frame.isUnderRoot = true;
  return frame;
}

StackFrame GameFrame() { return NativeFrame("3A1F0C52D2B4E6F8A0B1C2D3E4F5A6B71", "Game.exe", 0x1234, "Game.pdb"); }
StackFrame BareFrame() { return NativeFrame("", "", 0x10, ""); }
StackFrame PlayerFrame() {
  return NativeFrame("9C8B7A6F5E4D3C2B1A0918273645546372", "KorvoPlayer.dll", 0x7ffe0011223344, "KorvoPlayer.pdb");
}

Thread MakeThread(bool crashed, std::initializer_list<StackFrame> frames) {
  Thread thread;
  thread.crashed = crashed;
  for (const StackFrame& frame : frames) AppendFrame(thread, frame);
  return thread;
}

std::string HashOf(std::initializer_list<Thread> threads) {
  CrashReport report;
  report.has_native_crash = true;
  for (const Thread& thread : threads) report.native_crash.threads.PushBack(thread);
  return ComputeStackHash(report).ToStd();
}

TEST(StackHash, MatchesIndependentDigests) {
  StackFrame managed = GameFrame();
  managed.managed = true;
  StackFrame outsideRoot = PlayerFrame();
  outsideRoot.isUnderRoot = false;

  struct Case {
    const char* what;
    std::string hash;
    const char* expected;
  } cases[] = {
      {"skips managed, outside-root and uncrashed frames",
       HashOf({MakeThread(false, {PlayerFrame()}), MakeThread(true, {GameFrame(), managed, BareFrame(), outsideRoot})}),
       "b848e06aaab32b72754dd6622bae189980bf8bf60eac0de8b2966808b9398a67"},
      {"empty texts still count: the address bytes alone", HashOf({MakeThread(true, {BareFrame()})}),
       "5eb6da0e0e522104c6d50b0748e6893762f7f2c00a7163a46ccbb535bfd61a0d"},
      {"two crashed threads are one input, in order",
       HashOf({MakeThread(true, {GameFrame(), BareFrame()}), MakeThread(true, {PlayerFrame()})}),
       "e4dd023ffc81159f8ad99c1644d542a4f9cdab987a1af2f94f1c5714d0a8629c"},
      {"only managed frames", HashOf({MakeThread(true, {managed})}), kZeros},
      {"no crashed thread", HashOf({MakeThread(false, {GameFrame()})}), kZeros},
      {"no threads", HashOf({}), kZeros},
  };
  for (const Case& c : cases) EXPECT_EQ(c.hash, c.expected) << c.what;
}

TEST(StackHash, IgnoresLoadAddressesButNotRelativeOnes) {
  const std::string base = HashOf({MakeThread(true, {GameFrame()})});

  StackFrame moved = GameFrame();
  moved.image_base_address = 0x7ff600000000;
  moved.absolute_pc = 0x7ff600001234;
  EXPECT_EQ(HashOf({MakeThread(true, {moved})}), base);

  StackFrame shifted = GameFrame();
  shifted.relative_pc += 1;
  EXPECT_NE(HashOf({MakeThread(true, {shifted})}), base);
}

}  // namespace
