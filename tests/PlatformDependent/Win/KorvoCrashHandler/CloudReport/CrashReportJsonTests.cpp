/*
 * Checks the JSON form of a crash report in both directions. Two golden texts, one for a report
 * with every section and one for a default report, are compared byte for byte with what
 * SerializeCrashReport writes, then read with ReadCrashReport and written again. The remaining
 * tests feed the reader small hand-written texts to pin down guard flags, type conversions and
 * broken input. Reports are built with ZeroGuid, since a random report id would make the default
 * text differ on each run.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CrashReportJson.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Has the signature of CoCreateGuid, so a report can take it as its source of ids. The result is
// the id of 32 zeros seen in kDefaultText.
HRESULT WINAPI ZeroGuid(GUID* guid) {
  *guid = GUID{};
  return S_OK;
}

EngineString Text(const char* text) { return EngineString(text, kMemGeneral); }

// The addresses fit together: base 0x140000000 plus offset 0x1234 is 0x140001234. The JSON has
// them in decimal, as 5368709120, 4660 and 5368713780. isUnderRoot has no key in the golden text,
// so setting it shows that it is not written.
StackFrame GameFrame() {
  StackFrame frame;
  frame.image_uuid = Text("3A1F0C52D2B4E6F8A0B1C2D3E4F5A6B71");
  frame.image_name = Text("Game.exe");
  frame.image_base_address = 0x140000000;
  frame.pdb_name = Text("Game.pdb");
  frame.is_user_image = true;
  frame.absolute_pc = 0x140001234;
  frame.relative_pc = 0x1234;
  frame.isUnderRoot = true;
  return frame;
}

// Leaves the uuid, the pdb name and is_user_image at their defaults, which must still be written
// as empty strings and false. The addresses need more than 32 bits.
StackFrame ManagedFrame() {
  StackFrame frame;
  frame.image_name = Text("mono-2.0-bdwgc.dll");
  frame.image_base_address = 140735000000000;
  frame.absolute_pc = 140735000000100;
  frame.relative_pc = 100;
  frame.managed = true;
  frame.managed_frame_desc = Text("Game.Player:Update ()");
  return frame;
}

// Frames are appended in list order, and the golden text expects them in that order.
Thread MakeThread(uint32_t number, const char* name, bool crashed, std::initializer_list<StackFrame> frames) {
  Thread thread;
  thread.number = number;
  thread.name = Text(name);
  thread.crashed = crashed;
  for (const StackFrame& frame : frames) AppendFrame(thread, frame);
  return thread;
}

LogMessage MakeLogMessage(const char* text, uint64_t timestamp, uint32_t frameCount, int16_t type) {
  LogMessage message;
  message.message = Text(text);
  message.timestamp = timestamp;
  message.frameCount = frameCount;
  message.type = type;
  return message;
}

UserMetadata MakeUserMetadata(const char* key, const char* value) {
  UserMetadata entry;
  entry.key = Text(key);
  entry.value = Text(value);
  return entry;
}

// Every field set, every section present, values at the edges of their
// types: the golden text below was produced from the same values by
// Python's json module in the service's key order.
CrashReport FullyPopulatedReport() {
  CrashReport r(&ZeroGuid);
  r.app_build = Text("1234");
  r.install_mode = Text("Store");
  r.install_store = Text("KorvoStore");
  r.name = Text("Sky Garden");
  r.version = Text("2.3.1");
  r.build_guid = Text("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
  r.build_tags.PushBack(Text("beta"));
  r.build_tags.PushBack(Text("qa"));
  // Replaces the id that the constructor took from ZeroGuid.
  r.client_report_id = Text("report_0001-A");
  r.client_ts = 1766352000123;
  r.userid = Text("user-42");
  r.debug_device = true;
  r.cpu = Text("Example CPU @ 3.60GHz");
  r.cpu_count = 16;
  r.cpu_freq = 3600;
  // The largest 32-bit unsigned value; treated as signed it would be written as -1.
  r.device_info_flags = 4294967295u;
  r.rooted_or_jailbroken = true;
  r.device_model = Text("Desktop");
  r.device_ram = 32768;
  r.screen_size = Text("2560x1440");
  r.screen_dpi = 109;
  r.refresh_rate = 144;
  r.sensor_flags = 7;
  r.system_language = Text("English");
  // A negative value, to show that this field keeps its sign.
  r.device_type = -1;
  r.device_vram = 8192;
  r.enabled_vr_devices.PushBack(Text("OpenVR"));
  r.gpu_api = 2;
  r.gpu_caps = 3;
  r.gpu_copy_texture_support = 31;
  r.gpu_device_id = 7938;
  r.gpu_vendor_id = 4318;
  r.gpu_driver = Text("31.0.15.3623");
  r.gpu_max_cubemap_size = 16384;
  r.gpu_max_texture_size = 16384;
  r.gfx = Text("Direct3D 11.0");
  r.gpu_render_texture_support = 8;
  r.gpu_shader_caps = 50;
  r.gpu_supported_render_target_count = 8;
  r.gpu_texture_format_support = 65535;
  r.gpu_vendor = Text("Example Vendor");
  r.gpu_version = Text("D3D11");
  r.installation_id = Text("inst-9");
  r.is_editor = true;
  r.is_fullscreen = true;
  r.is_ar_app = true;
  r.localprojectid = Text("proj-local");
  r.os_family = 2;
  r.os = Text("Windows 11 (10.0.22631) 64bit");
  r.platform = Text("WindowsPlayer");
  r.platformid = 2;
  r.appid = Text("app-1234");
  r.screen_orientation = 1;
  r.scripting_backend = Text("mono");
  // The largest 64-bit unsigned value. A double can't hold it exactly, so writing or reading it
  // through one would change the digits.
  r.sessionid = 18446744073709551615ull;
  r.sdk_ver = Text("2026.1.0");
  r.sdk_ver_full = Text("2026.1.0f1");
  r.vr_device_name = Text("Headset");
  r.vr_device_model = Text("HS-1");
  // Set late here but written right after gpu_version: the key order comes from the serializer,
  // not from these assignments.
  r.vistar_session_id = Text("vistar-7");
  r.counter = 3;
  // The flag and the section are separate fields. The flag has to be set along with the section,
  // as it decides whether the section is read back.
  r.has_managed_exception = true;
  r.managed_exception.type = Text("NullReferenceException");
  r.managed_exception.message = Text("Object reference not set");
  r.managed_exception.stack_trace = Text("at Game.Update()\n");
  r.managed_exception.native_thread_info = MakeThread(1, "Main Thread", false, {ManagedFrame()});
  r.has_native_crash = true;
  r.native_crash.signal_name = Text("EXCEPTION_ACCESS_VIOLATION");
  r.native_crash.signal_code = Text("0xC0000005");
  // An address of zero is a real value here and is written like any other.
  r.native_crash.signal_address = 0;
  r.native_crash.signal_pc = 140702000000000;
  r.native_crash.threads.PushBack(MakeThread(0, "Main Thread", true, {GameFrame(), ManagedFrame()}));
  // A thread without name and frames still appears, with an empty string and an empty array.
  r.native_crash.threads.PushBack(MakeThread(7, "", false, {}));
  r.has_android_anr_record = true;
  r.android_anr_record.description = Text("Input dispatching timed out");
  r.android_anr_record.trace = Text("main\n");
  r.android_anr_record.timestamp = 1766352000000;
  r.android_anr_record.index = -2;
  // Quotes and a newline, which must be escaped inside a JSON string.
  r.log_messages.PushBack(MakeLogMessage("line \"one\"\n", 1766351999000, 120, -1));
  r.log_messages.PushBack(MakeLogMessage("caf\xC3\xA9", 1766352000000, 121, 3));
  r.user_metadata.PushBack(MakeUserMetadata("a", "1"));
  r.user_metadata.PushBack(MakeUserMetadata("b", "2"));
  return r;
}

// The raw string needs its own delimiter because the text contains a closing parenthesis followed
// by a quote, in "Game.Player:Update ()", which would end a plain one. The comparison is exact, so
// a new, renamed or moved key has to be changed here and in kDefaultText.
const char kGoldenText[] =
    R"json({"app_build":"1234","install_mode":"Store","install_store":"KorvoStore","name":"Sky Garden","version":"2.3.1","build_guid":"0f1e2d3c4b5a69788796a5b4c3d2e1f0","build_tags":["beta","qa"],"client_report_id":"report_0001-A","client_ts":1766352000123,"userid":"user-42","debug_device":true,"cpu":"Example CPU @ 3.60GHz","cpu_count":16,"cpu_freq":3600,"device_info_flags":4294967295,"rooted_or_jailbroken":true,"device_model":"Desktop","device_ram":32768,"screen_size":"2560x1440","screen_dpi":109,"refresh_rate":144,"sensor_flags":7,"system_language":"English","device_type":-1,"device_vram":8192,"enabled_vr_devices":["OpenVR"],"gpu_api":2,"gpu_caps":3,"gpu_copy_texture_support":31,"gpu_device_id":7938,"gpu_vendor_id":4318,"gpu_driver":"31.0.15.3623","gpu_max_cubemap_size":16384,"gpu_max_texture_size":16384,"gfx":"Direct3D 11.0","gpu_render_texture_support":8,"gpu_shader_caps":50,"gpu_supported_render_target_count":8,"gpu_texture_format_support":65535,"gpu_vendor":"Example Vendor","gpu_version":"D3D11","vistar_session_id":"vistar-7","installation_id":"inst-9","is_editor":true,"is_fullscreen":true,"is_ar_app":true,"localprojectid":"proj-local","os_family":2,"os":"Windows 11 (10.0.22631) 64bit","platform":"WindowsPlayer","platformid":2,"appid":"app-1234","screen_orientation":1,"scripting_backend":"mono","sessionid":18446744073709551615,"sdk_ver":"2026.1.0","sdk_ver_full":"2026.1.0f1","vr_device_name":"Headset","vr_device_model":"HS-1","counter":3,"has_managed_exception":true,"managed_exception":{"type":"NullReferenceException","message":"Object reference not set","stack_trace":"at Game.Update()\n","native_thread_info":{"number":1,"name":"Main Thread","crashed":false,"frames":[{"image_uuid":"","image_name":"mono-2.0-bdwgc.dll","image_base_address":140735000000000,"pdb_name":"","is_user_image":false,"absolute_pc":140735000000100,"relative_pc":100,"managed":true,"managed_frame_desc":"Game.Player:Update ()"}]}},"has_native_crash":true,"native_crash":{"signal_name":"EXCEPTION_ACCESS_VIOLATION","signal_code":"0xC0000005","signal_address":0,"signal_pc":140702000000000,"threads":[{"number":0,"name":"Main Thread","crashed":true,"frames":[{"image_uuid":"3A1F0C52D2B4E6F8A0B1C2D3E4F5A6B71","image_name":"Game.exe","image_base_address":5368709120,"pdb_name":"Game.pdb","is_user_image":true,"absolute_pc":5368713780,"relative_pc":4660,"managed":false,"managed_frame_desc":""},{"image_uuid":"","image_name":"mono-2.0-bdwgc.dll","image_base_address":140735000000000,"pdb_name":"","is_user_image":false,"absolute_pc":140735000000100,"relative_pc":100,"managed":true,"managed_frame_desc":"Game.Player:Update ()"}]},{"number":7,"name":"","crashed":false,"frames":[]}]},"has_android_anr_record":true,"android_anr_record":{"description":"Input dispatching timed out","trace":"main\n","timestamp":1766352000000,"index":-2},"log_messages":[{"message":"line \"one\"\n","ts":1766351999000,"frame":120,"type":-1},{"message":"café","ts":1766352000000,"frame":121,"type":3}],"user_metadata":[{"key":"a","value":"1"},{"key":"b","value":"2"}]})json";

// Sections whose flag is false are left out, while empty arrays are still written. The counter
// starts at 1, not 0.
const char kDefaultText[] =
    R"json({"app_build":"","install_mode":"","install_store":"","name":"","version":"","build_guid":"","build_tags":[],"client_report_id":"00000000000000000000000000000000","client_ts":0,"userid":"","debug_device":false,"cpu":"","cpu_count":0,"cpu_freq":0,"device_info_flags":0,"rooted_or_jailbroken":false,"device_model":"","device_ram":0,"screen_size":"","screen_dpi":0,"refresh_rate":0,"sensor_flags":0,"system_language":"","device_type":0,"device_vram":0,"enabled_vr_devices":[],"gpu_api":0,"gpu_caps":0,"gpu_copy_texture_support":0,"gpu_device_id":0,"gpu_vendor_id":0,"gpu_driver":"","gpu_max_cubemap_size":0,"gpu_max_texture_size":0,"gfx":"","gpu_render_texture_support":0,"gpu_shader_caps":0,"gpu_supported_render_target_count":0,"gpu_texture_format_support":0,"gpu_vendor":"","gpu_version":"","vistar_session_id":"","installation_id":"","is_editor":false,"is_fullscreen":false,"is_ar_app":false,"localprojectid":"","os_family":0,"os":"","platform":"","platformid":0,"appid":"","screen_orientation":0,"scripting_backend":"","sessionid":0,"sdk_ver":"","sdk_ver_full":"","vr_device_name":"","vr_device_model":"","counter":1,"has_managed_exception":false,"has_native_crash":false,"has_android_anr_record":false,"log_messages":[],"user_metadata":[]})json";

// The Linux-side check (check_crash_report_json.py) reads what this wrote
// into the folder that ctest names.
void WriteForPythonCheck(const char* fileName, const std::string& text) {
  const char* folder = std::getenv("KORVO_CRASH_REPORT_JSON_DIR");
  // Without the variable the test runs on its own and writes nothing.
  if (!folder) return;
  const std::string path = std::string(folder) + "/" + fileName;
  // Binary mode, so that Windows does not turn newlines into CR LF and the file holds exactly the
  // serialized bytes.
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
  std::fclose(file);
}

TEST(CrashReportJson, FullyPopulatedReportMatchesGoldenText) {
  const std::string text = SerializeCrashReport(FullyPopulatedReport()).ToStd();
  EXPECT_EQ(text, kGoldenText);
  // Written even when the comparison above failed, as EXPECT_EQ lets the test go on.
  WriteForPythonCheck("crash-report-full.json", text);
}

TEST(CrashReportJson, WithoutSectionsWritesOnlyTheUnguardedMembers) {
  const std::string text = SerializeCrashReport(CrashReport(&ZeroGuid)).ToStd();
  EXPECT_EQ(text, kDefaultText);
  WriteForPythonCheck("crash-report-default.json", text);
}

TEST(CrashReportJson, WriteReadWriteGivesTheSameText) {
  for (const char* golden : {kGoldenText, kDefaultText}) {
    // Starts from defaults, so a key of the full text that the reader skipped would come out with
    // its default value and break the comparison.
    CrashReport read(&ZeroGuid);
    ReadCrashReport(golden, read);
    EXPECT_EQ(SerializeCrashReport(read).ToStd(), golden);
  }
}

TEST(CrashReportJson, GuardFlagDecidesWhetherASectionIsRead) {
  for (bool flag : {false, true}) {
    // The section is present in both rounds and just the flag differs, so a section behind a false
    // flag must be ignored.
    const std::string json = std::string(R"({"has_native_crash":)") + (flag ? "true" : "false") +
                             R"(,"native_crash":{"signal_name":"SIGSEGV","threads":[{"number":4}]}})";
    CrashReport report(&ZeroGuid);
    ReadCrashReport(json.c_str(), report);
    EXPECT_EQ(report.has_native_crash, flag);
    EXPECT_EQ(report.native_crash.signal_name.ToStd(), flag ? "SIGSEGV" : "");
    // Has to be fatal: the element access below needs a thread to be there.
    ASSERT_EQ(report.native_crash.threads.size(), flag ? 1u : 0u);
    if (flag) {
      EXPECT_EQ(report.native_crash.threads[0].number, 4u);
    }
  }
}

TEST(CrashReportJson, ReadingConvertsMismatchedValues) {
  CrashReport report(&ZeroGuid);
  // Both arrays are filled beforehand to tell two outcomes apart: null empties an array, while a
  // value of another type, here 7, leaves the old entries in place.
  report.build_tags.PushBack(Text("stale"));
  report.enabled_vr_devices.PushBack(Text("kept"));
  ReadCrashReport(R"({"cpu_count":"12","debug_device":"TRUE","build_tags":null,"enabled_vr_devices":7,)"
                  R"("client_ts":"  +1766352000123","counter":3.9,"version":2,"is_fullscreen":0.0,)"
                  R"("log_messages":[{"message":"m","ts":5,"frame":"9","type":-1},"not an object"],)"
                  R"("user_metadata":[{"key":"k","value":true}]})",
                  report);
  // Strings are turned into numbers and the reverse: "12" gives 12, and the number 2 gives the
  // text "2".
  EXPECT_EQ(report.cpu_count, 12);
  // The text "TRUE" counts as true, so its case does not matter.
  EXPECT_TRUE(report.debug_device);
  EXPECT_EQ(report.build_tags.size(), 0u);
  ASSERT_EQ(report.enabled_vr_devices.size(), 1u);
  EXPECT_EQ(report.enabled_vr_devices[0].ToStd(), "kept");
  // Leading blanks and a plus sign are accepted in front of the digits.
  EXPECT_EQ(report.client_ts, 1766352000123u);
  // The fraction is dropped, not rounded: 3.9 gives 3.
  EXPECT_EQ(report.counter, 3u);
  EXPECT_EQ(report.version.ToStd(), "2");
  EXPECT_FALSE(report.is_fullscreen);
  // An element that is not an object still takes up an entry, with default values, so the number
  // of entries follows the array in the text.
  ASSERT_EQ(report.log_messages.size(), 2u);
  EXPECT_EQ(report.log_messages[0].message.ToStd(), "m");
  EXPECT_EQ(report.log_messages[0].timestamp, 5u);
  EXPECT_EQ(report.log_messages[0].frameCount, 9u);
  EXPECT_EQ(report.log_messages[0].type, -1);
  EXPECT_EQ(report.log_messages[1].message.ToStd(), "");
  ASSERT_EQ(report.user_metadata.size(), 1u);
  EXPECT_EQ(report.user_metadata[0].value.ToStd(), "true");
}

// The last text breaks off after a key, so nothing may be applied before the whole text has proved
// to be an object; the counter must stay at 1.
TEST(CrashReportJson, TextThatIsNotAnObjectLeavesTheReportAlone) {
  for (const char* json : {"", "not json", "[1,2]", R"("text")", R"({"counter":)"}) {
    // A new report per text, so a change made by one can't show up in the next.
    CrashReport report(&ZeroGuid);
    ReadCrashReport(json, report);
    EXPECT_EQ(SerializeCrashReport(report).ToStd(), kDefaultText) << json;
  }
}

}  // namespace
