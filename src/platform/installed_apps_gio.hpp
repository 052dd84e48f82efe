#pragma once
// Installed applications from GIO's own records; for the GTK shell.
#include <gio/gio.h>

#include <optional>

#include "platform/installed_apps.hpp"

namespace platform {

// The entry of `info`, or none when it has no name or its program is not found.
std::optional<InstalledApp> installed_app_of(GAppInfo* info);

}  // namespace platform
