#pragma once
// Moving older data into the data folder, on a given file system.
#include <string_view>

#include "platform/migration_fs.hpp"
#include "storage/storage.hpp"

namespace storage {

// Names of files that hold a copy until it is verified and renamed into place.
inline constexpr std::string_view kStagedFilePrefix = ".tobbin-migration-";
inline constexpr int kMaxLegacyDepth = 64;

std::optional<Error> migrate_legacy_data(const fs::path& legacy, const fs::path& data,
                                         platform::MigrationFs& fs);

// True when both files hold the same bytes.
Result<bool> files_identical(platform::MigrationFs& fs, const fs::path& a, const fs::path& b);

// The path's nearest existing ancestor made canonical, the missing rest appended.
Result<fs::path> resolve_migration_path(platform::MigrationFs& fs, const fs::path& path);

// Fails when the two paths, resolved, are one or lie inside each other.
std::optional<Error> check_no_overlap(platform::MigrationFs& fs, const fs::path& a,
                                      const fs::path& b);

}  // namespace storage
