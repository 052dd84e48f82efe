#pragma once
// The page files compiled into the program, each a raw Brotli stream under
// its path from ui/ with a leading "/".
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace config {

struct Asset {
  std::string_view path;
  std::string_view content_type;
  std::span<const unsigned char> compressed;
};

// Sorted by path.
std::span<const Asset> all_assets();

// Exact match on the asset path ("/disk-window/index.html"); null when absent.
const Asset* find_asset(std::string_view path);

// The file as it was written; none when the path is unknown or the stream is
// damaged.
std::optional<std::string> asset_bytes(std::string_view path);
std::optional<std::string> asset_bytes(const Asset& asset);

namespace detail {
// Defined in the source that the packer generates.
std::span<const Asset> packed_assets();
}  // namespace detail

}  // namespace config
