#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a game writes on the handler's message pipe.

// An 8-byte little-endian length followed by `payload`; the length need not
// match, so malformed frames can be built too.
std::string EncodeRawFrame(uint64_t length, const std::string& payload);

// A well-formed frame: each string followed by a NUL.
std::string EncodeFrame(const std::vector<std::string>& strings);
