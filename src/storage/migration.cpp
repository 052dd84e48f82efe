#include "storage/storage.hpp"

namespace storage {

// Older data stays where it is for now; the data folder is made ready beside it.
std::optional<Error> migrate_legacy_data(const fs::path& /*legacy*/, const fs::path& data) {
  return create_data_dir_all(data);
}

}  // namespace storage
