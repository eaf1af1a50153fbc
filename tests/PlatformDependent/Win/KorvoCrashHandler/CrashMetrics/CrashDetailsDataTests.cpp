#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/CrashDetailsData.h"

#include <gtest/gtest.h>

#include <string>

namespace {

EngineString Text(const char* text) { return EngineString(text, kMemCrashDetails); }

BaseStackFrameData Frame(uint64_t address, uint32_t moduleIndex, const char* name) {
  BaseStackFrameData frame;
  frame.instruction_addr = address;
  frame.module_index = moduleIndex;
  frame.function_name = Text(name);
  return frame;
}

ModuleData Module(bool managed, uint64_t base, const char* debugId, const char* codeFile, const char* debugFile,
                  uint64_t index) {
  ModuleData module;
  module.isManaged = managed;
  module.image_addr = base;
  module.debug_id = Text(debugId);
  module.code_file = Text(codeFile);
  module.debug_file = Text(debugFile);
  module.index = index;
  module.is_drask_cache = !managed;
  module.is_package_cache = managed;
  module.has_guid_in_name = managed;
  return module;
}

ThreadInfoData CrashingThread(const BaseStackFrameData& crashSite, const BaseStackFrameData& caller) {
  ThreadInfoData thread;
  thread.thread_id = 7;
  thread.exception_code = 0xC0000005;
  thread.exception_address = 0x140001234;
  thread.stacktrace.PushBack(crashSite);
  thread.stacktrace.PushBack(caller);
  return thread;
}

// Both variants of one crash: a native crash site called from a managed
// frame.
CrashDetailsData FullDetails() {
  CrashDetailsData d;
  d.timestamp = 1766700000123;
  d.crash_hash = Text("ab");
  d.crash_guid = Text("guid-1");
  d.debug_hint = Text("Minidump collected");
  d.mono_load_status = 0;
  d.scripting_backend = Text("Mono");
  d.process_committed_memory_mb = 512;
  d.hashedThreads.PushBack(CrashingThread(Frame(0x140001234, 0, ""), Frame(0x7FF612340010, 1, "f00d")));
  d.plainThreads.PushBack(
      CrashingThread(Frame(0x140001234, 0, "Game::Crash"), Frame(0x7FF612340010, 1, "Game.Player.Update")));
  d.hashedModules.PushBack(Module(false, 0x140000000, "3A1F0C52D2B4E6F8A0B1C2D3E4F5A6B71", "c0de", "deb0", 0));
  d.hashedModules.PushBack(Module(true, 0x7FF612340000, "", "c1de", "", 1));
  d.plainModules.PushBack(
      Module(false, 0x140000000, "3A1F0C52D2B4E6F8A0B1C2D3E4F5A6B71", "Game.dll", "Game.pdb", 0));
  d.plainModules.PushBack(Module(true, 0x7FF612340000, "", "Assembly-CSharp.dll", "", 1));
  DeviceInfo& info = d.device_info;
  info.korvo_editor_platform = Text("WindowsEditor");
  info.korvo_editor_os = Text("Windows 11");
  info.processor_type = Text("x64");
  info.processor_manufacturer = Text("Vendor");
  info.physical_memory_mb = 32768;
  info.gpu_device_id = -1;
  info.gpu_device_name = Text("GPU \"X\"");
  info.gpu_device_type = Text("Direct3D");
  info.gpu_device_vendor = Text("V");
  info.gpu_device_version = Text("12");
  info.gpu_driver_file_version = Text("31.0");
  info.gpu_memory_size_mb = 8192;
  info.gpu_threading_mode = Text("Native");
  info.gpu_shader_level = 50;
  info.graphics_caps_initialized = true;
  d.ci.job_id = Text("job-42");
  d.errors.PushBack(Text("a"));
  d.errors.PushBack(Text("b"));
  d.stage_timings.PushBack({0, 1});
  d.stage_timings.PushBack({100, 2});
  d.total_processing_time_ms = 3;
  d.total_thread_count = 4;
  return d;
}

// Written by Python's json module from the same values, in the members'
// order: the stack outermost frame first, the crash site (which has no name
// once hashed) last.
const char kHashedGolden[] =
    R"({"is_hashed":true,"timestamp":1766700000123,"version":"3.4.0","hash_version":"1.0","crash_hash":"ab",)"
    R"("crash_guid":"guid-1","debug_hint":"Minidump collected","mono_load_status":0,"scripting_backend":"Mono",)"
    R"("process_committed_memory_mb":512,"threads":[{"thread_id":7,"exception_code":3221225477,)"
    R"("exception_address":5368713780,"stacktrace":[{"instruction_addr":140694844080144,"module_index":1,)"
    R"("function_name":"f00d"},{"instruction_addr":5368713780,"module_index":0}]}],"modules":[{"type":"native",)"
    R"("image_addr":5368709120,"debug_id":"3A1F0C52D2B4E6F8A0B1C2D3E4F5A6B71","code_file":"c0de",)"
    R"("debug_file":"deb0","index":0,"is_drask_cache":true,"is_package_cache":false,"has_guid_in_name":false},)"
    R"({"type":"managed","image_addr":140694844080128,"debug_id":"","code_file":"c1de","debug_file":"",)"
    R"("index":1,"is_drask_cache":false,"is_package_cache":true,"has_guid_in_name":true}],"device_info":)"
    R"({"korvo_editor_platform":"WindowsEditor","korvo_editor_os":"Windows 11","processor_type":"x64",)"
    R"("processor_manufacturer":"Vendor","physical_memory_mb":32768,"gpu_device_id":-1,)"
    R"("gpu_device_name":"GPU \"X\"","gpu_device_type":"Direct3D","gpu_device_vendor":"V",)"
    R"("gpu_device_version":"12","gpu_driver_file_version":"31.0","gpu_memory_size_mb":8192,)"
    R"("gpu_threading_mode":"Native","gpu_shader_level":50,"gpu_has_tiled_gpu":false,)"
    R"("graphics_caps_initialized":true},"ci":{"job_id":"job-42"},"errors":["a","b"],"stage_timings":)"
    R"([{"stage":0,"stage_duration_ms":1},{"stage":100,"stage_duration_ms":2}],"total_processing_time_ms":3,)"
    R"("total_thread_count":4})";

TEST(CrashDetailsData, HashedVariantMatchesGoldenText) {
  EXPECT_EQ(SerializeCrashDetails(FullDetails()).ToStd(), kHashedGolden);
}

TEST(CrashDetailsData, PlainVariantHasNoHashVersionAndThePlainLists) {
  CrashDetailsData details = FullDetails();
  details.is_hashed = false;
  const std::string text = SerializeCrashDetails(details).ToStd();
  EXPECT_EQ(text.rfind(R"({"is_hashed":false,"timestamp":1766700000123,"version":"3.4.0","crash_hash":"ab",)", 0), 0u)
      << text;
  EXPECT_NE(text.find(R"("stacktrace":[{"instruction_addr":140694844080144,"module_index":1,)"
                      R"("function_name":"Game.Player.Update"},{"instruction_addr":5368713780,"module_index":0,)"
                      R"("function_name":"Game::Crash"}])"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("code_file":"Game.dll","debug_file":"Game.pdb")"), std::string::npos) << text;
  EXPECT_EQ(text.find("c0de"), std::string::npos) << text;
}

TEST(CrashDetailsData, WriteReadWriteIsByteIdenticalAndStacksReturnInWalkOrder) {
  for (const bool hashed : {true, false}) {
    SCOPED_TRACE(hashed ? "hashed" : "plain");
    CrashDetailsData written = FullDetails();
    written.is_hashed = hashed;
    const EngineString text = SerializeCrashDetails(written);
    CrashDetailsData read;
    ReadCrashDetails(text.c_str(), read);
    EXPECT_EQ(SerializeCrashDetails(read).ToStd(), text.ToStd());

    const DynamicArray<ThreadInfoData>& threads = hashed ? read.hashedThreads : read.plainThreads;
    ASSERT_EQ(threads.size(), 1u);
    ASSERT_EQ(threads[0].stacktrace.size(), 2u);
    EXPECT_EQ(threads[0].stacktrace[0].instruction_addr, 0x140001234u);
    EXPECT_EQ(threads[0].stacktrace[1].instruction_addr, 0x7FF612340010u);
    EXPECT_TRUE((hashed ? read.plainThreads : read.hashedThreads).empty());
    const DynamicArray<ModuleData>& modules = hashed ? read.hashedModules : read.plainModules;
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_FALSE(modules[0].isManaged);
    EXPECT_TRUE(modules[1].isManaged);
  }
}

TEST(CrashDetailsData, EmptyJobIdWritesNoCiAndAMissingCiReadsAsEmpty) {
  CrashDetailsData details = FullDetails();
  details.ci.job_id.Clear();
  const std::string text = SerializeCrashDetails(details).ToStd();
  EXPECT_EQ(text.find("\"ci\""), std::string::npos) << text;
  EXPECT_NE(text.find(R"("graphics_caps_initialized":true},"errors":["a","b"])"), std::string::npos) << text;
  CrashDetailsData read;
  ReadCrashDetails(text.c_str(), read);
  EXPECT_TRUE(read.ci.job_id.empty());
}

TEST(CrashDetailsData, ReadingKeepsWhatTheTextDoesNotHold) {
  CrashDetailsData details = FullDetails();
  ReadCrashDetails(R"({"is_hashed":false,"crash_hash":"cd","errors":null,"stage_timings":"none",)"
                   R"("modules":[{"type":"Managed"},{"type":"managed"}],"hash_version":"9.9"})",
                   details);
  EXPECT_FALSE(details.is_hashed);
  EXPECT_EQ(details.crash_hash.ToStd(), "cd");
  EXPECT_EQ(details.crash_guid.ToStd(), "guid-1");
  EXPECT_EQ(details.total_thread_count, 4);
  // hash_version belongs to the hashed variant only.
  EXPECT_EQ(details.hash_version.ToStd(), "1.0");
  EXPECT_TRUE(details.errors.empty());
  EXPECT_EQ(details.stage_timings.size(), 2u);
  // The plain list was replaced; the hashed one was left alone.
  ASSERT_EQ(details.plainModules.size(), 2u);
  EXPECT_FALSE(details.plainModules[0].isManaged);
  EXPECT_TRUE(details.plainModules[1].isManaged);
  EXPECT_EQ(details.hashedModules.size(), 2u);

  CrashDetailsData untouched;
  for (const char* text : {"", "not json", "[1,2]", "null"}) {
    ReadCrashDetails(text, untouched);
    EXPECT_EQ(SerializeCrashDetails(untouched).ToStd(), SerializeCrashDetails(CrashDetailsData()).ToStd()) << text;
  }
}

TEST(CrashDetailsData, DeviceInfoIsReadFromTheGamesJson) {
  DeviceInfo info;
  ReadDeviceInfo(R"({"korvo_editor_os":"Windows 11","physical_memory_mb":16384,"gpu_has_tiled_gpu":true,)"
                 R"("unknown":1})",
                 info);
  EXPECT_EQ(info.korvo_editor_os.ToStd(), "Windows 11");
  EXPECT_EQ(info.physical_memory_mb, 16384);
  EXPECT_TRUE(info.gpu_has_tiled_gpu);
  EXPECT_TRUE(info.gpu_device_name.empty());
}

}  // namespace
