#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/GzipCompress.h"

#include <zlib.h>

#include <climits>

namespace {

constexpr int kLevel = 6;
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;

}  // namespace

bool GzipCompress(const void* data, size_t size, std::vector<uint8_t>& out) {
  out.clear();
  // zlib counts in 32-bit units.
  if (size > UINT_MAX) return false;
  z_stream stream = {};
  if (deflateInit2(&stream, kLevel, Z_DEFLATED, kGzipWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  out.resize(deflateBound(&stream, static_cast<uLong>(size)));
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  stream.avail_in = static_cast<uInt>(size);
  int state = Z_OK;
  while (state != Z_STREAM_END) {
    stream.next_out = out.data() + stream.total_out;
    stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
    state = deflate(&stream, Z_FINISH);
    // The bound leaves room for the whole stream, so a call that makes no
    // progress means it will never end.
    if (state == Z_STREAM_ERROR || state == Z_BUF_ERROR) {
      deflateEnd(&stream);
      out.clear();
      return false;
    }
  }
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return true;
}
