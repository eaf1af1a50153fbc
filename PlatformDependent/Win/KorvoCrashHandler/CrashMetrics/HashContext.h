#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <cstdint>

#include "Runtime/Containers/DynamicArray.h"
#include "Runtime/Containers/HashTable.h"
#include "Runtime/Strings/EngineString.h"
#include "Runtime/Strings/StringView.h"

// What the crash details of one crash allocate.
inline constexpr MemoryLabel kMemCrashDetails{113};

// The HMAC-SHA256 provider that pseudonymises identifiers of one crash.
// Without a provider every identifier hashes to the empty text.
struct HashContext {
  BCRYPT_ALG_HANDLE provider = nullptr;
  // The identifiers this crash has hashed and their digests: a managed stack
  // repeats its names, and every derivation costs 10000 rounds.
  HashMap<EngineString, uint32_t> digestIndexByIdentifier{kMemCrashDetails};
  DynamicArray<EngineString> digests{kMemCrashDetails};
};

// The salt of every hashed identifier of this build (a build setting).
StringView IdentifierHashSalt();

// Opens "SHA256" with the HMAC flag. When the provider cannot be opened the
// status is printed and the holder has no provider.
HashContext* OpenHashContext();

// PBKDF2-HMAC-SHA256 of the text's bytes with the build's salt, 10000
// rounds, as 64 lower-case hex digits. Empty for an empty text, without a
// provider, or when the derivation fails (printed).
EngineString HashIdentifier(HashContext& context, StringView text);

// Closes the provider, releases the holder and clears the caller's pointer.
void CloseHashContext(HashContext** holder);
