#pragma once

#include <windows.h>
#include <objbase.h>

#include <cstdint>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/LogRing.h"
#include "Runtime/Containers/DynamicArray.h"
#include "Runtime/Strings/EngineString.h"

// The cloud crash report: what the reports service learns about one crash.
// Field names are the report's JSON keys; CrashReportJson.cpp holds the
// Transfer functions that give their order in the document.

struct StackFrame {
  static constexpr const char* kTypeName = "StackFrame";
  EngineString image_uuid;
  EngineString image_name;
  uint64_t image_base_address = 0;
  EngineString pdb_name;
  bool is_user_image = false;
  uint64_t absolute_pc = 0;
  uint64_t relative_pc = 0;
  bool managed = false;
  EngineString managed_frame_desc;
  // Whether the frame's image lies under the walk's root path; only the
  // stack hash reads it, and it is never serialised.
  bool isUnderRoot = false;

  template <typename TransferFunction>
  void Transfer(TransferFunction& transfer);
};

struct Thread {
  static constexpr const char* kTypeName = "Thread";
  static constexpr size_t kMaxFrames = 2048;

  uint32_t number = 0;
  EngineString name;
  bool crashed = false;
  DynamicArray<StackFrame> frames{kMemGeneral};

  template <typename TransferFunction>
  void Transfer(TransferFunction& transfer);
};

struct ManagedException {
  static constexpr const char* kTypeName = "ManagedException";
  EngineString type;
  EngineString message;
  EngineString stack_trace;
  Thread native_thread_info;

  template <typename TransferFunction>
  void Transfer(TransferFunction& transfer);
};

struct NativeCrash {
  static constexpr const char* kTypeName = "NativeCrash";
  EngineString signal_name;
  EngineString signal_code;
  uint64_t signal_address = 0;
  uint64_t signal_pc = 0;
  DynamicArray<Thread> threads{kMemGeneral};

  template <typename TransferFunction>
  void Transfer(TransferFunction& transfer);
};

struct AppNotRespondingRecord {
  static constexpr const char* kTypeName = "AppNotRespondingRecord";
  EngineString description;
  EngineString trace;
  uint64_t timestamp = 0;
  int32_t index = 0;

  template <typename TransferFunction>
  void Transfer(TransferFunction& transfer);
};

struct UserMetadata {
  static constexpr const char* kTypeName = "UserMetadata";
  EngineString key;
  EngineString value;

  template <typename TransferFunction>
  void Transfer(TransferFunction& transfer);
};

// Where a report's id comes from; CoCreateGuid unless a test says otherwise.
using GuidSource = HRESULT(WINAPI*)(GUID*);

struct CrashReport {
  // Every field at its default; client_report_id from a new GUID.
  CrashReport() : CrashReport(&CoCreateGuid) {}
  explicit CrashReport(GuidSource guidSource);

  EngineString app_build;
  EngineString install_mode;
  EngineString install_store;
  EngineString name;
  EngineString version;
  EngineString build_guid;
  DynamicArray<EngineString> build_tags{kMemGeneral};
  EngineString client_report_id;
  uint64_t client_ts = 0;
  EngineString userid;
  bool debug_device = false;
  EngineString cpu;
  int32_t cpu_count = 0;
  int32_t cpu_freq = 0;
  uint32_t device_info_flags = 0;
  bool rooted_or_jailbroken = false;
  EngineString device_model;
  int32_t device_ram = 0;
  EngineString screen_size;
  int32_t screen_dpi = 0;
  int32_t refresh_rate = 0;
  uint32_t sensor_flags = 0;
  EngineString system_language;
  int32_t device_type = 0;
  int32_t device_vram = 0;
  DynamicArray<EngineString> enabled_vr_devices{kMemGeneral};
  uint32_t gpu_api = 0;
  uint32_t gpu_caps = 0;
  uint32_t gpu_copy_texture_support = 0;
  int32_t gpu_device_id = 0;
  int32_t gpu_vendor_id = 0;
  EngineString gpu_driver;
  int32_t gpu_max_cubemap_size = 0;
  int32_t gpu_max_texture_size = 0;
  EngineString gfx;
  uint32_t gpu_render_texture_support = 0;
  uint32_t gpu_shader_caps = 0;
  int32_t gpu_supported_render_target_count = 0;
  uint32_t gpu_texture_format_support = 0;
  EngineString gpu_vendor;
  EngineString gpu_version;
  EngineString installation_id;
  bool is_editor = false;
  bool is_fullscreen = false;
  bool is_ar_app = false;
  EngineString localprojectid;
  int32_t os_family = 0;
  EngineString os;
  EngineString platform;
  uint32_t platformid = 0;
  EngineString appid;
  int32_t screen_orientation = 0;
  EngineString scripting_backend;
  uint64_t sessionid = 0;
  EngineString sdk_ver;
  EngineString sdk_ver_full;
  EngineString vr_device_name;
  EngineString vr_device_model;
  EngineString vistar_session_id;
  uint32_t counter = 1;
  bool has_managed_exception = false;
  ManagedException managed_exception;
  bool has_native_crash = false;
  NativeCrash native_crash;
  bool has_android_anr_record = false;
  AppNotRespondingRecord android_anr_record;
  DynamicArray<LogMessage> log_messages{kMemGeneral};
  DynamicArray<UserMetadata> user_metadata{kMemGeneral};

  template <typename TransferFunction>
  void Transfer(TransferFunction& transfer);
};

// Appends a copy of `frame`; false, with the thread unchanged, once it holds
// Thread::kMaxFrames frames.
bool AppendFrame(Thread& thread, const StackFrame& frame);

// The GUID's four little-endian 32-bit words, each as 8 lower-case hex
// digits written least significant nibble first.
EngineString FormatGuidHex(const GUID& guid);
