#include "PlatformDependent/Win/KorvoCrashHandler/Report/HashContext.h"

#include "Runtime/Logging/ConsolePrint.h"

HashContext* OpenHashContext() {
  BCRYPT_ALG_HANDLE provider = nullptr;
  const NTSTATUS status = BCryptOpenAlgorithmProvider(&provider, L"SHA256", nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  if (status < 0) {
    ConsolePrintf("Error: BCryptOpenAlgorithmProvider failed with code: 0x%x\n", static_cast<unsigned>(status));
    return nullptr;
  }
  HashContext* context = new HashContext;
  context->provider = provider;
  return context;
}

void CloseHashContext(HashContext** holder) {
  if (*holder == nullptr) return;
  if ((*holder)->provider != nullptr) BCryptCloseAlgorithmProvider((*holder)->provider, 0);
  delete *holder;
  *holder = nullptr;
}
