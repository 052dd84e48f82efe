#pragma once
// The desktop's installed applications.
#include <string>
#include <vector>

namespace platform {

struct InstalledApp {
  std::string id;       // the desktop entry's id, such as "org.gnome.gedit.desktop"
  std::string name;     // the name the desktop shows
  std::string program;  // full path of the program it starts
};

// The application entries that the desktop shows to users and whose program
// is found, in the byte order of their ids.
std::vector<InstalledApp> installed_apps();

}  // namespace platform
