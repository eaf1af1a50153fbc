/*
 * Turns engine paths into Windows paths and reports how operations ended. A path is made absolute,
 * converted to UTF-16 with backslashes and, when long, prefixed. StoreLastError keeps the
 * outcome's code in a thread-local slot owned by the handler, and Record maps that same code into
 * the entry. The slot is registered with the init and cleanup registry, whose callback replaces
 * it.
 */
#include "Runtime/VirtualFileSystem/LocalFileSystem/LocalFileSystemHandler.h"

#include <cstdlib>

#include "Runtime/Logging/Win32Error.h"
#include "Runtime/Strings/PathUtilities.h"
#include "Runtime/Strings/StringConversions.h"
#include "Runtime/VirtualFileSystem/VirtualFileSystem.h"

namespace {

constexpr int32_t kErrorSlotNodePriority = -1000000;
constexpr uint32_t kErrorSlotAllocationFailed = 0x1000001;
// From this length on a Windows path needs the long-path prefix.
constexpr size_t kLongPathBytes = 248;

// A thread-local slot, or the end of the process when none is left and no
// error callback accepts going on without one.
DWORD AllocateErrorSlot() {
  const DWORD slot = TlsAlloc();
  if (slot == TLS_OUT_OF_INDEXES) {
    VirtualFileSystem::ErrorCallbackFunction callback = VirtualFileSystem::ErrorCallback;
    if (!callback || !callback(kErrorSlotAllocationFailed, VirtualFileSystem::ErrorCallbackContext)) abort();
  }
  // This is still TLS_OUT_OF_INDEXES when the callback accepted the failure, which is why the
  // destructor tests for it.
  return slot;
}

bool StartsWith(const EngineWString& text, const wchar_t* prefix) {
  const WideStringView head(prefix);
  return text.size() >= head.size() && WideStringView(text.data(), head.size()) == head;
}

// "\\?\" in front of the full form of a long Windows path; "\\?\UNC\" for a
// UNC path, whose two leading backslashes the prefix replaces.
void MakeLongPath(EngineWString& path) {
  // Paths that already carry a long-path or device prefix must not get a second one.
  if (StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\")) return;
  EngineWString full(kMemFileSystem);
  // The prefix turns off Windows' own normalization, so dot segments have to be resolved first.
  // This sizing call counts the terminator.
  DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length != 0) {
    full.Resize(length);
    length = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
    // A successful call leaves the terminator out of its result, so the length is below the buffer
    // size. Any other result empties `full`, and the path is prefixed as it came.
    full.Resize(length < full.size() ? length : 0);
  }
  const EngineWString& source = full.empty() ? path : full;
  EngineWString prefixed(kMemFileSystem);
  if (StartsWith(source, L"\\\\")) {
    prefixed.Assign(L"\\\\?\\UNC\\", 8);
    // \\server\share becomes \\?\UNC\server\share.
    prefixed.Append(source.data() + 2, source.size() - 2);
  } else {
    prefixed.Assign(L"\\\\?\\", 4);
    prefixed.Append(source.view());
  }
  path = std::move(prefixed);
}

}  // namespace

LocalFileSystemHandler::LocalFileSystemHandler() : errorSlot_(AllocateErrorSlot()) {
  registryNode_.priority = kErrorSlotNodePriority;
  // The registry keeps addresses inside this object, so the handler must stay in place while
  // registered.
  registryNode_.userData = &errorSlot_;
  registryNode_.cleanup = ReallocateErrorSlot;
  RegisterInitCleanupNode(&registryNode_);
}

LocalFileSystemHandler::~LocalFileSystemHandler() {
  // Unregistering comes first, so the registry can't reach a slot that is already freed.
  UnregisterInitCleanupNode(&registryNode_);
  if (errorSlot_ != TLS_OUT_OF_INDEXES) TlsFree(errorSlot_);
}

// The new slot reads 0 in each thread, so codes recorded before are gone.
void LocalFileSystemHandler::ReallocateErrorSlot(void* userData) {
  DWORD* slot = static_cast<DWORD*>(userData);
  TlsFree(*slot);
  *slot = AllocateErrorSlot();
}

void LocalFileSystemHandler::ToWidePath(const char* path, EngineWString& out) {
  out.Clear();
  // An empty path stays empty instead of turning into the current directory.
  if (!path || !*path) return;
  const EngineString absolute = ToAbsolutePath(path);
  ConvertUTF8ToWide(absolute.view(), out);
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == L'/') out[i] = L'\\';
  }
  // The length is counted in UTF-8 bytes: 100 characters of three bytes each make 300 and get the
  // prefix, though they need only 100 UTF-16 units.
  if (absolute.size() >= kLongPathBytes) MakeLongPath(out);
}

FileSystemError LocalFileSystemHandler::MapLastError(bool success) {
  return FileSystemErrorFromWin32(StoreLastError(success));
}

bool LocalFileSystemHandler::Record(FileEntry& entry, bool success) {
  entry.error = MapLastError(success);
  return success;
}

bool LocalFileSystemHandler::EntryWidePath(FileEntry& entry, EngineWString& out) {
  if (entry.pathTooLong) {
    out.Clear();
    // No Windows call has failed here, so the code is set by hand for StoreLastError to pick up.
    // It maps to kFileSystemErrorOther.
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return Record(entry, false);
  }
  ToWidePath(entry.path, out);
  return true;
}

bool LocalFileSystemHandler::AcceptsPath(StringView) { return true; }

EngineString LocalFileSystemHandler::ToAbsolutePath(StringView path) {
  if (IsAbsolutePath(path)) return EngineString(path, kMemFileSystem);
  EngineString joined(kMemFileSystem);
  // Relative paths start from the file system's own current directory, not from the one Windows
  // keeps for the process.
  JoinPath(VirtualFileSystem::currentDirectory, path, joined);
  return joined;
}

bool LocalFileSystemHandler::IsAbsolutePath(StringView path) {
  if (path.length() < 2) return false;
  return path[1] == ':' || path[0] == '/' || path[0] == '\\';
}

void LocalFileSystemHandler::AttachEntry(FileEntry& entry) {
  entry.handler = this;
  entry.attachedBy = this;
}

// Attaching only sets two pointers, so there is nothing to undo; an open file stays open.
void LocalFileSystemHandler::ReleaseEntry(FileEntry&) {}

const char* LocalFileSystemHandler::GetName() { return "Local"; }

bool LocalFileSystemHandler::Unsupported(uint32_t, FileEntry& entry) {
  // Only the entry learns of the refusal; the thread's slot keeps its earlier code.
  entry.error = kFileSystemErrorNotSupported;
  return false;
}

bool LocalFileSystemHandler::ResolvesPaths(StringView) { return true; }

EngineString LocalFileSystemHandler::ReservedPathA() { return EngineString(kMemFileSystem); }
EngineString LocalFileSystemHandler::ReservedPathB() { return EngineString(kMemFileSystem); }
EngineString LocalFileSystemHandler::ReservedPathC() { return EngineString(kMemFileSystem); }
EngineString LocalFileSystemHandler::ReservedPathD() { return EngineString(kMemFileSystem); }

EngineString LocalFileSystemHandler::GetLastErrorText() {
  const uint32_t code = GetLastError();
  return code == 0 ? EngineString(kMemGeneral) : Win32ErrorToString(code);
}

uint32_t LocalFileSystemHandler::GetLastError() {
  // A successful TlsGetValue also resets the thread's Windows error to 0, so StoreLastError has to
  // run before this after a failed call.
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(TlsGetValue(errorSlot_)));
}

uint32_t LocalFileSystemHandler::StoreLastError(bool success) {
  // The leading colons select the Windows function; the plain name would read the slot back.
  const uint32_t code = success ? 0 : ::GetLastError();
  TlsSetValue(errorSlot_, reinterpret_cast<void*>(static_cast<uintptr_t>(code)));
  return code;
}
