#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/StackHash.h"

#include <string>

#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/Sha256.h"
#include "Runtime/Strings/StringOperations.h"

namespace {

void FeedText(Sha256& sha, const EngineString& text) { sha.Update(text.data(), text.size()); }

void FeedLittleEndian64(Sha256& sha, uint64_t value) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  sha.Update(bytes, sizeof(bytes));
}

}  // namespace

EngineString ComputeStackHash(const CrashReport& report) {
  Sha256 sha;
  size_t framesCounted = 0;
  for (const Thread& thread : report.native_crash.threads) {
    if (!thread.crashed) continue;
    for (const StackFrame& frame : thread.frames) {
      if (frame.managed || !frame.isUnderRoot) continue;
      FeedText(sha, frame.image_uuid);
      FeedText(sha, frame.image_name);
      FeedLittleEndian64(sha, frame.relative_pc);
      FeedText(sha, frame.pdb_name);
      ++framesCounted;
    }
  }
  const Sha256::Digest digest = sha.Finish();

  if (framesCounted == 0) return EngineString(std::string(2 * Sha256::kDigestBytes, '0'), kMemGeneral);
  return BytesToHexString(digest.data(), digest.size());
}
