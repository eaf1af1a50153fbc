/*
 * Turns the crash details into JSON text and back, and keeps their error list short. The functions
 * at the end hand a record to the JSON module, which runs its Transfer with a JSONWrite or a
 * JSONRead; a Transfer passes nested records and lists on in turn. Both directions share the
 * member names given there, so a renamed member no longer matches texts written before. Stacks are
 * turned round on the way out and again on the way in.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/CrashDetailsData.h"

#include <algorithm>
#include <utility>

#include "Modules/JSONSerialize/Public/JSONRead.h"
#include "Modules/JSONSerialize/Public/JSONWrite.h"

// One Transfer per record serves both directions, in the order of the
// members in the text; the few places where writing and reading differ ask
// IsReading or go through an overload.

namespace {

constexpr bool IsReading(const JSONRead&) { return true; }
constexpr bool IsReading(const JSONWrite&) { return false; }

// The list stays in walk order; the text holds the crash site last.
void TransferStackTrace(JSONWrite& transfer, DynamicArray<BaseStackFrameData>& frames) {
  transfer.TransferNode("stacktrace", [&](JSONValue& node) {
    node.SetArray();
    // The test runs before the decrement, so the unsigned index stops at 0 without wrapping: three
    // frames are written as 2, 1, 0.
    for (size_t i = frames.size(); i-- > 0;) transfer.TransferRecord(frames[i], "data");
  });
}

void TransferStackTrace(JSONRead& transfer, DynamicArray<BaseStackFrameData>& frames) {
  transfer.TransferRecordArray(frames, "stacktrace");
  // Undoes the writer's order: a text with main, run, crash comes back as crash, run, main, so
  // index 0 is the crash site again.
  std::reverse(frames.begin(), frames.end());
}

}  // namespace

template <typename TransferFunction>
void ModuleData::Transfer(TransferFunction& transfer) {
  // Read as text: only "managed" sets the flag, and a missing member keeps it.
  EngineString type(isManaged ? "managed" : "native", kMemCrashDetails);
  transfer.TransferString(type, "type");
  isManaged = type == "managed";
  transfer.TransferUInt64(image_addr, "image_addr");
  transfer.TransferString(debug_id, "debug_id");
  transfer.TransferString(code_file, "code_file");
  transfer.TransferString(debug_file, "debug_file");
  transfer.TransferUInt64(index, "index");
  transfer.TransferBool(is_drask_cache, "is_drask_cache");
  transfer.TransferBool(is_package_cache, "is_package_cache");
  transfer.TransferBool(has_guid_in_name, "has_guid_in_name");
}

template <typename TransferFunction>
void BaseStackFrameData::Transfer(TransferFunction& transfer) {
  transfer.TransferUInt64(instruction_addr, "instruction_addr");
  transfer.TransferUInt32(module_index, "module_index");
  // Native frames of the hashed variant have no name and get no member. Reading asks for it
  // regardless, and a missing member leaves the name as it was.
  if (IsReading(transfer) || !function_name.empty()) transfer.TransferString(function_name, "function_name");
}

template <typename TransferFunction>
void ThreadInfoData::Transfer(TransferFunction& transfer) {
  transfer.TransferUInt32(thread_id, "thread_id");
  transfer.TransferUInt64(exception_code, "exception_code");
  transfer.TransferUInt64(exception_address, "exception_address");
  TransferStackTrace(transfer, stacktrace);
}

template <typename TransferFunction>
void DeviceInfo::Transfer(TransferFunction& transfer) {
  transfer.TransferString(korvo_editor_platform, "korvo_editor_platform");
  transfer.TransferString(korvo_editor_os, "korvo_editor_os");
  transfer.TransferString(processor_type, "processor_type");
  transfer.TransferString(processor_manufacturer, "processor_manufacturer");
  transfer.TransferSInt32(physical_memory_mb, "physical_memory_mb");
  transfer.TransferSInt32(gpu_device_id, "gpu_device_id");
  transfer.TransferString(gpu_device_name, "gpu_device_name");
  transfer.TransferString(gpu_device_type, "gpu_device_type");
  transfer.TransferString(gpu_device_vendor, "gpu_device_vendor");
  transfer.TransferString(gpu_device_version, "gpu_device_version");
  transfer.TransferString(gpu_driver_file_version, "gpu_driver_file_version");
  transfer.TransferSInt32(gpu_memory_size_mb, "gpu_memory_size_mb");
  transfer.TransferString(gpu_threading_mode, "gpu_threading_mode");
  transfer.TransferSInt32(gpu_shader_level, "gpu_shader_level");
  transfer.TransferBool(gpu_has_tiled_gpu, "gpu_has_tiled_gpu");
  transfer.TransferBool(graphics_caps_initialized, "graphics_caps_initialized");
}

template <typename TransferFunction>
void CIInfoData::Transfer(TransferFunction& transfer) {
  transfer.TransferString(job_id, "job_id");
}

template <typename TransferFunction>
void StageTimingData::Transfer(TransferFunction& transfer) {
  transfer.TransferSInt32(stage, "stage");
  transfer.TransferUInt32(stage_duration_ms, "stage_duration_ms");
}

template <typename TransferFunction>
void CrashDetailsData::Transfer(TransferFunction& transfer) {
  // The flag just written or read decides everything that follows.
  transfer.TransferBool(is_hashed, "is_hashed");
  transfer.TransferUInt64(timestamp, "timestamp");
  transfer.TransferString(version, "version");
  // Plain details carry no hash version. A text without is_hashed leaves the flag as it stood,
  // which is true in a fresh record, so it is read as hashed.
  if (is_hashed) transfer.TransferString(hash_version, "hash_version");
  transfer.TransferString(crash_hash, "crash_hash");
  transfer.TransferString(crash_guid, "crash_guid");
  transfer.TransferString(debug_hint, "debug_hint");
  transfer.TransferSInt32(mono_load_status, "mono_load_status");
  transfer.TransferString(scripting_backend, "scripting_backend");
  transfer.TransferUInt64(process_committed_memory_mb, "process_committed_memory_mb");
  // Threads and modules must come from the same variant, or plain function names would stand
  // beside hashed file names. The pair not chosen stays untouched.
  transfer.TransferRecordArray(is_hashed ? hashedThreads : plainThreads, "threads");
  transfer.TransferRecordArray(is_hashed ? hashedModules : plainModules, "modules");
  transfer.TransferRecord(device_info, "device_info");
  // With an empty job id the whole ci object is left out of the text.
  if (IsReading(transfer) || !ci.job_id.empty()) transfer.TransferRecord(ci, "ci");
  transfer.TransferStringArray(errors, "errors");
  transfer.TransferRecordArray(stage_timings, "stage_timings");
  transfer.TransferUInt32(total_processing_time_ms, "total_processing_time_ms");
  transfer.TransferSInt32(total_thread_count, "total_thread_count");
}

void CrashDetailsData::AddError(StringView tag) {
  // A record read back from a file may hold far more than it should: the
  // surplus goes in one step, however long the list.
  if (errors.size() >= kMaxCrashErrors) {
    // Leaves room for the new tag. With the limit of 5, a full list of 5 gives drop 1: entries 1
    // to 4 move to 0 to 3, one is popped, and the new tag makes 5 again. A list of 8 gives drop 4
    // and keeps entries 4 to 7.
    const size_t drop = errors.size() - (kMaxCrashErrors - 1);
    for (size_t i = drop; i < errors.size(); ++i) errors[i - drop] = std::move(errors[i]);
    while (errors.size() > kMaxCrashErrors - 1) errors.PopBack();
  }
  errors.PushBack(EngineString(tag, kMemCrashDetails));
}

// The template bodies live in this source file, so both directions are instantiated here for
// callers elsewhere to link against; the nested records follow from these two.
template void CrashDetailsData::Transfer(JSONWrite&);
template void CrashDetailsData::Transfer(JSONRead&);

EngineString SerializeCrashDetails(const CrashDetailsData& details) {
  return WriteRecordJSON(details, kMemCrashDetails);
}

void ReadCrashDetails(const char* json, CrashDetailsData& details) { ReadRecordJSON(json, details); }

// Runs the same Transfer as the nested device_info, so the names expected from the game are the
// ones written in the details; renaming one changes both.
void ReadDeviceInfo(const char* json, DeviceInfo& info) { ReadRecordJSON(json, info); }
