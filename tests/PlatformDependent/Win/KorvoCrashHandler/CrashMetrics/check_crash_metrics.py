#!/usr/bin/env python3
"""Checks the crash-metrics outputs of editor crashes that Windows tests
left in folders, one crash each:

  crash.pxm        the crash-metrics file: header line, one line feed,
                   compact event JSON whose msg.eventData.value is a string
                   holding the hashed crash details
  crash.pxm.bak    the backup, byte for byte the same
  bugreporter.json the bug reporter's plain crash details
  report.json      the cloud report (its client_report_id)
  expected.json    what the test knows: header, thread_id, exception_code,
                   exception_address, stages, managed_functions (the managed
                   frames' names as written, outermost first) and
                   native_chain (native names that must appear in this
                   order, outermost first)

usage: check_crash_metrics.py SALT FOLDER..."""
import hashlib
import json
import os
import sys

DETAILS = ("is_hashed timestamp version hash_version crash_hash crash_guid debug_hint "
           "mono_load_status scripting_backend process_committed_memory_mb threads modules "
           "device_info ci errors stage_timings total_processing_time_ms total_thread_count").split()
THREAD = "thread_id exception_code exception_address stacktrace".split()
MODULE = ("type image_addr debug_id code_file debug_file index is_drask_cache is_package_cache "
          "has_guid_in_name").split()
DEVICE = ("korvo_editor_platform korvo_editor_os processor_type processor_manufacturer "
          "physical_memory_mb gpu_device_id gpu_device_name gpu_device_type gpu_device_vendor "
          "gpu_device_version gpu_driver_file_version gpu_memory_size_mb gpu_threading_mode "
          "gpu_shader_level gpu_has_tiled_gpu graphics_caps_initialized").split()


class Members(list):
    """An object's members in document order."""

    def __getitem__(self, key):
        if isinstance(key, str):
            return next(value for name, value in self if name == key)
        return list.__getitem__(self, key)

    def keys(self):
        return [name for name, _ in self]


def parse(text):
    return json.loads(text, object_pairs_hook=Members)


def compact(value):
    if isinstance(value, Members):
        return "{" + ",".join(json.dumps(k, ensure_ascii=False) + ":" + compact(v) for k, v in value) + "}"
    if isinstance(value, list):
        return "[" + ",".join(compact(v) for v in value) + "]"
    return json.dumps(value, ensure_ascii=False)


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def check_details(details, hashed, where):
    keys = [key for key in DETAILS if key != "ci" or "ci" in details.keys()]
    if not hashed:
        keys.remove("hash_version")
    expect(details.keys() == keys, f"{where}: keys {details.keys()}")
    expect(details["is_hashed"] is hashed, f"{where}: is_hashed")
    for module in details["modules"]:
        expect(module.keys() == MODULE, f"{where}: module keys {module.keys()}")
    expect(details["device_info"].keys() == DEVICE, f"{where}: device_info keys")
    for thread in details["threads"]:
        expect(thread.keys() == THREAD, f"{where}: thread keys {thread.keys()}")
        for frame in thread["stacktrace"]:
            names = ["instruction_addr", "module_index"] + (["function_name"] if "function_name" in frame.keys() else [])
            expect(frame.keys() == names, f"{where}: frame keys {frame.keys()}")


def check_folder(salt, folder):
    def read(name):
        with open(os.path.join(folder, name), "rb") as file:
            return file.read()

    expected = parse(read("expected.json").decode("utf-8"))
    crash_file = read("crash.pxm")
    expect(read("crash.pxm.bak") == crash_file, "the backup differs from the crash-metrics file")
    header, separator, body = crash_file.decode("utf-8").partition("\n")
    expect(separator == "\n" and header == expected["header"], f"header line {header!r}")
    event = parse(body)
    expect(compact(event) == body, "the event is not compact JSON")
    value = event["msg"]["eventData"]["value"]
    expect(isinstance(value, str), "msg.eventData.value is not a string")
    hashed = parse(value)
    expect(compact(hashed) == value, "the hashed details are not compact JSON")
    check_details(hashed, True, "hashed")

    report = parse(read("report.json").decode("utf-8"))
    expect(hashed["crash_guid"] == report["client_report_id"], "crash_guid is not the report's id")
    thread = hashed["threads"][0]
    for key in ("thread_id", "exception_code", "exception_address"):
        expect(thread[key] == expected[key], f"threads[0].{key} {thread[key]}")
    stages = [timing["stage"] for timing in hashed["stage_timings"]]
    expect(stages == expected["stages"], f"stages {stages}")

    plain = parse(read("bugreporter.json").decode("utf-8"))
    check_details(plain, False, "plain")
    plain_frames = plain["threads"][0]["stacktrace"]
    hashed_frames = thread["stacktrace"]
    expect(len(plain_frames) == len(hashed_frames), "the variants hold different stacks")
    managed = []
    for plain_frame, hashed_frame in zip(plain_frames, hashed_frames):
        expect(plain_frame["instruction_addr"] == hashed_frame["instruction_addr"], "frames differ")
        module = hashed["modules"][hashed_frame["module_index"]]
        name = dict(plain_frame).get("function_name", "")
        if module["type"] == "managed":
            digest = hashlib.pbkdf2_hmac("sha256", name.encode("utf-8"), salt, 10000).hex()
            expect(hashed_frame["function_name"] == digest, f"hashed name of {name}")
            managed.append(name)
        else:
            expect("function_name" not in hashed_frame.keys(), f"native name {name} kept in the hashed stack")
    expect(managed == expected["managed_functions"], f"managed frames {managed}")
    chain = iter(dict(frame).get("function_name", "") for frame in plain_frames)
    for wanted in expected["native_chain"]:
        expect(any(name.endswith(wanted) for name in chain), f"{wanted} missing or out of order")
    for index, module in enumerate(hashed["modules"]):
        expect(module["index"] == index, f"module {index} has index {module['index']}")
    print(f"{folder}: {len(hashed_frames)} frames, {len(managed)} managed")


def main():
    salt = sys.argv[1].encode("ascii")
    for folder in sys.argv[2:]:
        check_folder(salt, folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
