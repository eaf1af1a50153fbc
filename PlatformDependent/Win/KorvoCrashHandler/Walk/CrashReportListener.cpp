/*
 * Turns the events of a stack walk into the report's list of threads. OnThreadBegin opens one
 * pending thread, OnCallstackEntry appends a frame to it, and OnThreadEnd moves it into the
 * report, so a thread whose end is not signalled does not get there. Entries that arrive while no
 * thread is open are dropped, and a second begin before the end is ignored.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/CrashReportListener.h"

#include <cstring>
#include <utility>

#include "Runtime/Strings/PathUtilities.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/LocalFileSystemHandler.h"
#include "Runtime/VirtualFileSystem/VirtualFileSystem.h"

CrashReportListener::CrashReportListener(CrashReport* report) : report_(report) {
  report_->has_native_crash = true;
  if (!report_->is_editor) return;
  rootPath_.Assign(GetGrandparentPath(GetVirtualFileSystem()->localHandler()->GetApplicationFolder()));
  for (size_t i = 0; i < rootPath_.size(); ++i) {
    // Frames are matched by a plain substring search, so the separators must be the backslashes of
    // Windows image paths.
    if (rootPath_[i] == '/') rootPath_[i] = '\\';
  }
}

void CrashReportListener::OnThreadBegin(uint32_t index, const char* name, bool crashing) {
  if (report_ == nullptr || currentThread_ != nullptr) return;
  currentThread_ = std::make_unique<Thread>();
  currentThread_->number = index;
  currentThread_->name.Assign(StringView(name));
  currentThread_->crashed = crashing;
}

void CrashReportListener::OnCallstackEntry(uint32_t type, CallstackEntry& entry) {
  if (currentThread_ == nullptr || type == StackWalkListener::kEndMarker) return;
  StackFrame frame;
  if (entry.isManaged) {
    frame.managed = true;
    frame.managed_frame_desc.Assign(StringView(entry.name));
  } else {
    frame.image_uuid.Assign(StringView(entry.pdbId));
    frame.image_name.Assign(StringView(entry.moduleName));
    frame.image_base_address = entry.imageBase;
    frame.pdb_name.Assign(StringView(entry.pdbPath));
    frame.absolute_pc = entry.pc;
    frame.relative_pc = entry.pc - entry.imageBase;
  }
  // Outside the editor the root stays empty, so each frame counts as under root.
  frame.isUnderRoot = rootPath_.empty() || std::strstr(entry.loadedImageName, rootPath_.c_str()) != nullptr;
  AppendFrame(*currentThread_, frame);
}

void CrashReportListener::OnThreadEnd() {
  if (report_ == nullptr || currentThread_ == nullptr) return;
  DynamicArray<Thread>& threads = report_->native_crash.threads;
  // Once the list holds 1024 threads, later ones are discarded here.
  if (threads.size() < kMaxThreads) threads.PushBack(std::move(*currentThread_));
  currentThread_.reset();
}
