#pragma once
// The desktop's installed applications: their entries, and starting them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct InstalledApp {
  std::string id;       // the desktop entry's id, such as "org.gnome.gedit.desktop"
  std::string name;     // the name the desktop shows
  std::string entry;    // absolute path of the desktop entry file
  std::string program;  // full path of the program its command starts
  std::string icon;     // the entry's icon as GIO writes it down; empty for none
};

// The application entries that the desktop shows to users and whose program
// is found, in the byte order of their ids.
std::vector<InstalledApp> installed_apps();

// Whether `path` names a desktop entry file: an absolute path ending in
// ".desktop". Anything else is a program in its own right.
bool is_desktop_entry(std::string_view path);

// Starts the application of a desktop entry as the desktop does, the field
// codes of its command expanded: with no document, or with `document` (an
// absolute path or an address) as the file or address it is to open. None on
// success, else the failure text, which names the application by the name
// the desktop shows.
std::optional<std::string> start_desktop_entry(const std::string& entry,
                                               const std::optional<std::string>& document);

// The names under which the processes of a desktop entry's application are
// listed (the file name of the executable they run): its program, followed
// through links, and for a Flatpak application its id and command. Empty when
// the entry cannot be read.
std::vector<std::string> desktop_entry_process_names(const std::string& entry);

}  // namespace platform
