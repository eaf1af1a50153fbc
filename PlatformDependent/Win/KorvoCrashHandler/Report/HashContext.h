#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

// The HMAC-SHA256 provider that pseudonymises identifiers of one crash.
struct HashContext {
  BCRYPT_ALG_HANDLE provider = nullptr;
};

// Opens "SHA256" with the HMAC flag; null (after printing the status) when
// the provider cannot be opened.
HashContext* OpenHashContext();

// Closes the provider, releases the holder and clears the caller's pointer.
void CloseHashContext(HashContext** holder);
