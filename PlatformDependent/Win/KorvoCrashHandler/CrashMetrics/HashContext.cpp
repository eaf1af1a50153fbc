/*
 * Turns identifiers into salted PBKDF2 digests and remembers them for the length of one crash.
 * OpenHashContext hands out a context even when no provider opens; HashIdentifier then gives empty
 * texts, and CloseHashContext accepts such a context too. The system functions come from a table
 * that may be unbound, so its flag is tested before the provider is opened.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/HashContext.h"

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/SystemLibraries.h"
#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Strings/StringOperations.h"

#ifndef KORVO_IDENTIFIER_HASH_SALT
#error "KORVO_IDENTIFIER_HASH_SALT is given by the build"
#endif

namespace {

// Together with the salt, these two values decide the digest; changing one makes the same name
// hash differently from before.
constexpr ULONGLONG kHashIterations = 10000;
constexpr ULONG kDigestBytes = 32;

}  // namespace

StringView IdentifierHashSalt() { return StringView(KORVO_IDENTIFIER_HASH_SALT); }

HashContext* OpenHashContext() {
  HashContext* context = new HashContext;
  const BcryptFunctions& bcrypt = Bcrypt();
  const NTSTATUS status = bcrypt.bound ? bcrypt.BCryptOpenAlgorithmProvider(&context->provider, L"SHA256", nullptr,
                                                                            BCRYPT_ALG_HANDLE_HMAC_FLAG)
                                       : kBcryptNotBound;
  if (status < 0) {
    ConsolePrintf("Error: BCryptOpenAlgorithmProvider failed with code: 0x%x\n", static_cast<unsigned>(status));
    // Null is the mark that HashIdentifier and CloseHashContext test.
    context->provider = nullptr;
  }
  return context;
}

EngineString HashIdentifier(HashContext& context, StringView text) {
  if (text.empty()) return EngineString(kMemCrashDetails);
  if (context.provider == nullptr) {
    ConsolePrintf("Error: Algorithm provider not initialized.\n");
    return EngineString(kMemCrashDetails);
  }
  const EngineString identifier(text, kMemCrashDetails);
  const auto known = context.digestIndexByIdentifier.Find(identifier);
  if (known != context.digestIndexByIdentifier.end()) return context.digests[known->value];

  const StringView salt = IdentifierHashSalt();
  uint8_t digest[kDigestBytes];
  // A provider is open only when the table is bound.
  const NTSTATUS status = Bcrypt().BCryptDeriveKeyPBKDF2(
      context.provider, reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())), static_cast<ULONG>(text.length()),
      reinterpret_cast<PUCHAR>(const_cast<char*>(salt.data())), static_cast<ULONG>(salt.length()), kHashIterations,
      digest, kDigestBytes, 0);
  if (status < 0) {
    ConsolePrintf("Error: BCryptDeriveKeyPBKDF2 failed with code: 0x%x\n", static_cast<unsigned>(status));
    // A failed derivation is not remembered, so the same name is tried again next time.
    return EngineString(kMemCrashDetails);
  }
  EngineString hex(BytesToHexString(digest, kDigestBytes), kMemCrashDetails);
  // The index is the size before the append: the first identifier gets 0, the second 1. Appending
  // first would make it point past its digest.
  context.digestIndexByIdentifier.Insert(identifier, static_cast<uint32_t>(context.digests.size()));
  context.digests.PushBack(hex);
  return hex;
}

void CloseHashContext(HashContext** holder) {
  if (*holder == nullptr) return;
  if ((*holder)->provider != nullptr) Bcrypt().BCryptCloseAlgorithmProvider((*holder)->provider, 0);
  delete *holder;
  *holder = nullptr;
}
