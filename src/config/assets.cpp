/*
 * Looks up the page files packed into the program and decompresses them. find_asset
 * binary-searches the packed table, so that table must stay sorted by path. asset_bytes then
 * decodes the asset's Brotli stream into a string that grows as output arrives.
 */
#include "config/assets.hpp"

#include <algorithm>
#include <cstdint>

#include <brotli/decode.h>

namespace config {

std::span<const Asset> all_assets() { return detail::packed_assets(); }

const Asset* find_asset(std::string_view path) {
  const auto assets = detail::packed_assets();
  // lower_bound compares with string_view's <, a byte-wise order, and the packed table must follow
  // that same order or lookups will miss.
  const auto it = std::lower_bound(assets.begin(), assets.end(), path,
                                   [](const Asset& a, std::string_view p) { return a.path < p; });
  if (it == assets.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> asset_bytes(std::string_view path) {
  const Asset* asset = find_asset(path);
  if (!asset) return std::nullopt;
  return asset_bytes(*asset);
}

std::optional<std::string> asset_bytes(const Asset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = asset.compressed.data();
  std::size_t avail_in = asset.compressed.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    const std::size_t used = out.size();
    // The buffer starts at 16 KiB and then doubles each round (16384, 32768, 65536). The resize
    // after the decoder call trims the unwritten tail, so out.size() counts only decoded bytes.
    out.resize(std::max<std::size_t>(used * 2, 16 * 1024));
    std::size_t avail_out = out.size() - used;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.resize(out.size() - avail_out);
  }
  // The decoder is freed before the result is checked, so it is released on success and failure
  // alike.
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the end of the stream mean the table is damaged too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

}  // namespace config
