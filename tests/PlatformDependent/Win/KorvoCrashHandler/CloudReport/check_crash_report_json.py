#!/usr/bin/env python3
"""Checks cloud crash report files that the Windows tests wrote: compact
text, no duplicate keys, and every object's keys in the service's order."""
import json
import sys

ROOT = """app_build install_mode install_store name version build_guid build_tags
client_report_id client_ts userid debug_device cpu cpu_count cpu_freq device_info_flags
rooted_or_jailbroken device_model device_ram screen_size screen_dpi refresh_rate sensor_flags
system_language device_type device_vram enabled_vr_devices gpu_api gpu_caps
gpu_copy_texture_support gpu_device_id gpu_vendor_id gpu_driver gpu_max_cubemap_size
gpu_max_texture_size gfx gpu_render_texture_support gpu_shader_caps
gpu_supported_render_target_count gpu_texture_format_support gpu_vendor gpu_version
vistar_session_id installation_id is_editor is_fullscreen is_ar_app localprojectid os_family
os platform platformid appid screen_orientation scripting_backend sessionid sdk_ver
sdk_ver_full vr_device_name vr_device_model counter has_managed_exception managed_exception
has_native_crash native_crash has_android_anr_record android_anr_record log_messages
user_metadata""".split()
GUARDS = {"managed_exception": "has_managed_exception", "native_crash": "has_native_crash",
          "android_anr_record": "has_android_anr_record"}
RECORDS = {
    "ManagedException": "type message stack_trace native_thread_info".split(),
    "NativeCrash": "signal_name signal_code signal_address signal_pc threads".split(),
    "AppNotRespondingRecord": "description trace timestamp index".split(),
    "LogMessage": "message ts frame type".split(),
    "UserMetadata": "key value".split(),
    "Thread": "number name crashed frames".split(),
    "StackFrame": ("image_uuid image_name image_base_address pdb_name is_user_image absolute_pc "
                   "relative_pc managed managed_frame_desc").split(),
}
# The record type a member's object (or each element of its array) holds.
MEMBER_RECORDS = {"managed_exception": "ManagedException", "native_thread_info": "Thread",
                  "native_crash": "NativeCrash", "threads": "Thread", "frames": "StackFrame",
                  "android_anr_record": "AppNotRespondingRecord", "log_messages": "LogMessage",
                  "user_metadata": "UserMetadata"}


class Members(list):
    """An object's members in document order."""


def no_duplicates(pairs):
    keys = [key for key, _ in pairs]
    duplicates = {key for key in keys if keys.count(key) > 1}
    if duplicates:
        raise ValueError(f"duplicate keys {sorted(duplicates)}")
    return Members(pairs)


def check_compact(text):
    in_string = escaped = False
    for offset, char in enumerate(text):
        if in_string:
            if escaped:
                escaped = False
            elif char == "\\":
                escaped = True
            elif char == '"':
                in_string = False
        elif char == '"':
            in_string = True
        elif char in " \t\r\n":
            raise ValueError(f"white space outside strings at offset {offset}")


def check_record(kind, members, where):
    keys = [key for key, _ in members]
    if keys != RECORDS[kind]:
        raise ValueError(f"{where}: keys {keys}, expected {RECORDS[kind]}")
    check_children(members, where)


def check_children(members, where):
    for key, value in members:
        kind = MEMBER_RECORDS.get(key)
        if kind is None:
            continue
        if isinstance(value, Members):
            check_record(kind, value, f"{where}.{key}")
        elif isinstance(value, list):
            for index, element in enumerate(value):
                check_record(kind, element, f"{where}.{key}[{index}]")
        else:
            raise ValueError(f"{where}.{key} is neither an object nor an array")


def check_report(path):
    with open(path, encoding="utf-8") as stream:
        text = stream.read()
    check_compact(text)
    root = json.loads(text, object_pairs_hook=no_duplicates)
    values = dict(root)
    expected = [key for key in ROOT if key not in GUARDS or values.get(GUARDS[key]) is True]
    keys = [key for key, _ in root]
    if keys != expected:
        raise ValueError(f"root keys {keys}, expected {expected}")
    check_children(root, "report")


def main(paths):
    for path in paths:
        try:
            check_report(path)
        except (OSError, ValueError) as error:
            print(f"{path}: {error}")
            return 1
        print(f"{path}: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
