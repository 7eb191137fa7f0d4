/*
 * Inflates one zlib or gzip stream through a fixed 16 KiB chunk, checking the cap before each
 * chunk is appended to the result. Deflates in a single Z_FINISH call into a buffer sized by
 * deflateBound. Every path that has opened a zlib stream ends it before returning.
 */
#include "base/gzip.h"

#include <zlib.h>

#include <cstring>

namespace tw::base {

Result<std::string> inflate(std::string_view compressed, size_t max_out) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  // 15 window bits + 32: accept both the gzip and the zlib header.
  if (inflateInit2(&zs, 15 + 32) != Z_OK) return fail("inflate: out of memory");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  zs.avail_in = static_cast<uInt>(compressed.size());
  // The stream is already open here, so it must be ended. avail_in holds only an unsigned int, and
  // the cast above would have cut a larger size.
  if (compressed.size() > UINT32_MAX) {
    inflateEnd(&zs);
    return fail("inflate: input too large");
  }

  std::string out;
  char chunk[16384];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = ::inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      // With 16 KiB of output room, Z_BUF_ERROR means inflate could make no progress for want of
      // input.
      if (rc == Z_BUF_ERROR) return fail("inflate: truncated input");
      return fail(std::string("inflate: corrupt input") + (zs.msg ? std::string(" (") + zs.msg + ")" : ""));
    }
    const size_t produced = sizeof chunk - zs.avail_out;
    if (out.size() + produced > max_out) {
      inflateEnd(&zs);
      return fail("inflate: output exceeds " + std::to_string(max_out) + " bytes");
    }
    out.append(chunk, produced);
    // Z_OK with nothing produced and no input left means the stream stopped short of its end
    // marker.
    if (rc == Z_OK && produced == 0 && zs.avail_in == 0) {
      inflateEnd(&zs);
      return fail("inflate: truncated input");
    }
  }
  // Bytes left after Z_STREAM_END, such as a second gzip member or junk, are refused rather than
  // ignored.
  const bool trailing = zs.avail_in != 0;
  inflateEnd(&zs);
  if (trailing) return fail("inflate: trailing bytes after the compressed stream");
  return out;
}

namespace {

// One deflate stream; `window_bits` 15 writes zlib's header and trailer, 15 + 16 gzip's.
std::string deflate_all(std::string_view data, int level, int window_bits) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (deflateInit2(&zs, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // deflateBound gives the worst-case output size, so one Z_FINISH call can finish the stream. Any
  // shortfall leaves rc other than Z_STREAM_END, and the result is then empty.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END ? out : std::string();
}

}  // namespace

// 15 + 16 window bits ask deflateInit2 for a gzip header and trailer around the deflate data.
std::string gzip_compress(std::string_view data) { return deflate_all(data, Z_DEFAULT_COMPRESSION, 15 + 16); }

std::string zlib_compress(std::string_view data, int level) { return deflate_all(data, level, 15); }

}  // namespace tw::base
