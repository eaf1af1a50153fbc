#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/HashContext.h"

#include <gtest/gtest.h>
#include <mbedtls/pkcs5.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/Strings/StringOperations.h"
#include "tests/support/StdoutCapture.h"

namespace {

// The same derivation through Mbed TLS, as hex.
std::string MbedTlsPbkdf2(const std::string& text) {
  const StringView salt = IdentifierHashSalt();
  uint8_t digest[32];
  const int result = mbedtls_pkcs5_pbkdf2_hmac_ext(
      MBEDTLS_MD_SHA256, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
      reinterpret_cast<const unsigned char*>(salt.data()), salt.length(), 10000, sizeof(digest), digest);
  EXPECT_EQ(result, 0);
  return BytesToHexString(digest, sizeof(digest)).ToStd();
}

// The Linux-side check (check_identifier_hashes.py) derives each text with
// Python's hashlib and compares: one "<text as hex> <digest>" line each.
void WriteForPythonCheck(const char* fileName, const std::vector<std::pair<std::string, std::string>>& hashes) {
  const char* folder = std::getenv("KORVO_IDENTIFIER_HASH_DIR");
  if (!folder) return;
  const std::string path = std::string(folder) + "/" + fileName;
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  for (const auto& [text, digest] : hashes) {
    const std::string hexText =
        BytesToHexString(reinterpret_cast<const uint8_t*>(text.data()), text.size()).ToStd();
    std::fprintf(file, "%s %s\n", hexText.c_str(), digest.c_str());
  }
  std::fclose(file);
}

struct OpenedContext {
  HashContext* context = OpenHashContext();
  ~OpenedContext() { CloseHashContext(&context); }
};

TEST(HashIdentifier, AgreesWithMbedTlsAndPython) {
  OpenedContext opened;
  ASSERT_NE(opened.context->provider, nullptr);
  std::vector<std::pair<std::string, std::string>> hashes;
  const std::vector<std::string> texts = {"game.dll", "Game.Player.Update", "x", "mono-2.0-bdwgc.dll",
                                         "Bibliothèque.dll", std::string(1023, 'n')};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::string digest = HashIdentifier(*opened.context, text).ToStd();
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(digest, MbedTlsPbkdf2(text));
    hashes.emplace_back(text, digest);
  }
  WriteForPythonCheck("identifier-hashes.txt", hashes);
}

TEST(HashIdentifier, RepeatedTextsAreDerivedOnce) {
  OpenedContext opened;
  const EngineString first = HashIdentifier(*opened.context, "Game.Player.Update");
  const EngineString other = HashIdentifier(*opened.context, "Game.Player.Start");
  EXPECT_EQ(HashIdentifier(*opened.context, "Game.Player.Update").view(), first.view());
  EXPECT_NE(other.view(), first.view());
  EXPECT_EQ(opened.context->digests.size(), 2u);
}

TEST(HashIdentifier, EmptyTextsAndAMissingProviderGiveEmptyTexts) {
  HashContext unopened;
  StdoutCapture capture;
  EXPECT_TRUE(HashIdentifier(unopened, "").empty());
  EXPECT_TRUE(HashIdentifier(unopened, "game.dll").empty());
  EXPECT_EQ(capture.Finish(), "Error: Algorithm provider not initialized.\n");
}

TEST(HashIdentifier, ClosingReleasesTheHolderOnce) {
  HashContext* context = OpenHashContext();
  CloseHashContext(&context);
  EXPECT_EQ(context, nullptr);
  CloseHashContext(&context);
  EXPECT_EQ(context, nullptr);
}

}  // namespace
