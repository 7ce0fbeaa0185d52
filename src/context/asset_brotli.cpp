// The stored assets' decompression.
#include "context/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace ctx {

// Feeds the stored bytes to the decoder in 4096-byte slices and drains its output through a
// 4096-byte window, appending each filled part to `out`; only a SUCCESS result yields a value.
std::optional<std::string> brotli_decompress(std::string_view stored) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  out.reserve(stored.size());
  uint8_t in_window[4096];
  uint8_t out_window[4096];
  size_t pos = 0;
  size_t avail_in = 0;
  const uint8_t* next_in = in_window;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  for (;;) {
    // Input is refilled only when the decoder asks for it; on NEEDS_MORE_OUTPUT the unconsumed
    // rest of the slice stays in avail_in and next_in for the next call.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (pos >= stored.size()) break;  // truncated stream
      avail_in = std::min(sizeof in_window, stored.size() - pos);
      std::copy_n(stored.data() + pos, avail_in, reinterpret_cast<char*>(in_window));
      pos += avail_in;
      next_in = in_window;
    }
    size_t avail_out = sizeof out_window;
    uint8_t* next_out = out_window;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(out_window), sizeof out_window - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS || r == BROTLI_DECODER_RESULT_ERROR) break;
  }
  BrotliDecoderDestroyInstance(st);
  // Running out of input leaves r at NEEDS_MORE_INPUT, so that fails here too.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace ctx
