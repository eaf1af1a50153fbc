#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CrashReportJson.h"

#include "Modules/JSONSerialize/Public/JSONRead.h"
#include "Modules/JSONSerialize/Public/JSONWrite.h"

// One Transfer per record serves both directions: JSONWrite adds the members
// in this order, JSONRead looks them up in the same order.

template <typename TransferFunction>
void StackFrame::Transfer(TransferFunction& transfer) {
  transfer.TransferString(image_uuid, "image_uuid");
  transfer.TransferString(image_name, "image_name");
  transfer.TransferUInt64(image_base_address, "image_base_address");
  transfer.TransferString(pdb_name, "pdb_name");
  transfer.TransferBool(is_user_image, "is_user_image");
  transfer.TransferUInt64(absolute_pc, "absolute_pc");
  transfer.TransferUInt64(relative_pc, "relative_pc");
  transfer.TransferBool(managed, "managed");
  transfer.TransferString(managed_frame_desc, "managed_frame_desc");
}

template <typename TransferFunction>
void Thread::Transfer(TransferFunction& transfer) {
  transfer.TransferUInt32(number, "number");
  transfer.TransferString(name, "name");
  transfer.TransferBool(crashed, "crashed");
  transfer.TransferRecordArray(frames, "frames");
}

template <typename TransferFunction>
void ManagedException::Transfer(TransferFunction& transfer) {
  transfer.TransferString(type, "type");
  transfer.TransferString(message, "message");
  transfer.TransferString(stack_trace, "stack_trace");
  transfer.TransferRecord(native_thread_info, "native_thread_info");
}

template <typename TransferFunction>
void NativeCrash::Transfer(TransferFunction& transfer) {
  transfer.TransferString(signal_name, "signal_name");
  transfer.TransferString(signal_code, "signal_code");
  transfer.TransferUInt64(signal_address, "signal_address");
  transfer.TransferUInt64(signal_pc, "signal_pc");
  transfer.TransferRecordArray(threads, "threads");
}

template <typename TransferFunction>
void AppNotRespondingRecord::Transfer(TransferFunction& transfer) {
  transfer.TransferString(description, "description");
  transfer.TransferString(trace, "trace");
  transfer.TransferUInt64(timestamp, "timestamp");
  transfer.TransferSInt32(index, "index");
}

template <typename TransferFunction>
void LogMessage::Transfer(TransferFunction& transfer) {
  transfer.TransferString(message, "message");
  transfer.TransferUInt64(timestamp, "ts");
  transfer.TransferUInt32(frameCount, "frame");
  transfer.TransferSInt16(type, "type");
}

template <typename TransferFunction>
void UserMetadata::Transfer(TransferFunction& transfer) {
  transfer.TransferString(key, "key");
  transfer.TransferString(value, "value");
}

template <typename TransferFunction>
void CrashReport::Transfer(TransferFunction& transfer) {
  transfer.TransferString(app_build, "app_build");
  transfer.TransferString(install_mode, "install_mode");
  transfer.TransferString(install_store, "install_store");
  transfer.TransferString(name, "name");
  transfer.TransferString(version, "version");
  transfer.TransferString(build_guid, "build_guid");
  transfer.TransferStringArray(build_tags, "build_tags");
  transfer.TransferString(client_report_id, "client_report_id");
  transfer.TransferUInt64(client_ts, "client_ts");
  transfer.TransferString(userid, "userid");
  transfer.TransferBool(debug_device, "debug_device");
  transfer.TransferString(cpu, "cpu");
  transfer.TransferSInt32(cpu_count, "cpu_count");
  transfer.TransferSInt32(cpu_freq, "cpu_freq");
  transfer.TransferUInt32(device_info_flags, "device_info_flags");
  transfer.TransferBool(rooted_or_jailbroken, "rooted_or_jailbroken");
  transfer.TransferString(device_model, "device_model");
  transfer.TransferSInt32(device_ram, "device_ram");
  transfer.TransferString(screen_size, "screen_size");
  transfer.TransferSInt32(screen_dpi, "screen_dpi");
  transfer.TransferSInt32(refresh_rate, "refresh_rate");
  transfer.TransferUInt32(sensor_flags, "sensor_flags");
  transfer.TransferString(system_language, "system_language");
  transfer.TransferSInt32(device_type, "device_type");
  transfer.TransferSInt32(device_vram, "device_vram");
  transfer.TransferStringArray(enabled_vr_devices, "enabled_vr_devices");
  transfer.TransferUInt32(gpu_api, "gpu_api");
  transfer.TransferUInt32(gpu_caps, "gpu_caps");
  transfer.TransferUInt32(gpu_copy_texture_support, "gpu_copy_texture_support");
  transfer.TransferSInt32(gpu_device_id, "gpu_device_id");
  transfer.TransferSInt32(gpu_vendor_id, "gpu_vendor_id");
  transfer.TransferString(gpu_driver, "gpu_driver");
  transfer.TransferSInt32(gpu_max_cubemap_size, "gpu_max_cubemap_size");
  transfer.TransferSInt32(gpu_max_texture_size, "gpu_max_texture_size");
  transfer.TransferString(gfx, "gfx");
  transfer.TransferUInt32(gpu_render_texture_support, "gpu_render_texture_support");
  transfer.TransferUInt32(gpu_shader_caps, "gpu_shader_caps");
  transfer.TransferSInt32(gpu_supported_render_target_count, "gpu_supported_render_target_count");
  transfer.TransferUInt32(gpu_texture_format_support, "gpu_texture_format_support");
  transfer.TransferString(gpu_vendor, "gpu_vendor");
  transfer.TransferString(gpu_version, "gpu_version");
  // Written here, ahead of its place among the fields, as the service expects.
  transfer.TransferString(vistar_session_id, "vistar_session_id");
  transfer.TransferString(installation_id, "installation_id");
  transfer.TransferBool(is_editor, "is_editor");
  transfer.TransferBool(is_fullscreen, "is_fullscreen");
  transfer.TransferBool(is_ar_app, "is_ar_app");
  transfer.TransferString(localprojectid, "localprojectid");
  transfer.TransferSInt32(os_family, "os_family");
  transfer.TransferString(os, "os");
  transfer.TransferString(platform, "platform");
  transfer.TransferUInt32(platformid, "platformid");
  transfer.TransferString(appid, "appid");
  transfer.TransferSInt32(screen_orientation, "screen_orientation");
  transfer.TransferString(scripting_backend, "scripting_backend");
  transfer.TransferUInt64(sessionid, "sessionid");
  transfer.TransferString(sdk_ver, "sdk_ver");
  transfer.TransferString(sdk_ver_full, "sdk_ver_full");
  transfer.TransferString(vr_device_name, "vr_device_name");
  transfer.TransferString(vr_device_model, "vr_device_model");
  transfer.TransferUInt32(counter, "counter");
  // Each section is visited only when its flag, as just written or read, is set.
  transfer.TransferBool(has_managed_exception, "has_managed_exception");
  if (has_managed_exception) transfer.TransferRecord(managed_exception, "managed_exception");
  transfer.TransferBool(has_native_crash, "has_native_crash");
  if (has_native_crash) transfer.TransferRecord(native_crash, "native_crash");
  transfer.TransferBool(has_android_anr_record, "has_android_anr_record");
  if (has_android_anr_record) transfer.TransferRecord(android_anr_record, "android_anr_record");
  transfer.TransferRecordArray(log_messages, "log_messages");
  transfer.TransferRecordArray(user_metadata, "user_metadata");
}

template void CrashReport::Transfer(JSONWrite&);
template void CrashReport::Transfer(JSONRead&);

EngineString SerializeCrashReport(const CrashReport& report) { return WriteRecordJSON(report, kMemGeneral); }

void ReadCrashReport(const char* json, CrashReport& report) { ReadRecordJSON(json, report); }
