/*
 * Builds length-prefixed message frames.
 */
#include "tests/support/MessageFrames.h"

std::string EncodeRawFrame(uint64_t length, const std::string& payload) {
  std::string frame;
  // Lowest byte first: a length of 258 becomes 02 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) frame.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  return frame + payload;
}

std::string EncodeFrame(const std::vector<std::string>& strings) {
  std::string payload;
  for (const std::string& text : strings) {
    payload += text;
    payload.push_back('\0');
  }
  // The length includes the NULs: "ab" and "c" give 5.
  return EncodeRawFrame(payload.size(), payload);
}
