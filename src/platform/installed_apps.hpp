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

// The Name a desktop entry file shows, in the user's language; none when it
// has none or cannot be read.
std::optional<std::string> desktop_entry_name(const std::string& entry);

// Starts the application of a desktop entry as the desktop does, the field
// codes of its command expanded: with no document, or with `document` (an
// absolute path or an address) as the file or address it is to open. None on
// success, else the failure text, which names the application by the name
// the desktop shows.
std::optional<std::string> start_desktop_entry(const std::string& entry,
                                               const std::optional<std::string>& document);

// How the desktop ties windows and processes to an application entry.
struct DesktopEntryTies {
  // Window classes its windows carry: the entry's StartupWMClass, and its
  // desktop-file id without ".desktop". The id comes from the path alone,
  // so an entry whose file has gone keeps it.
  std::vector<std::string> window_classes;
  // The entry's file as given and with links resolved, as a process started
  // from it names it.
  std::vector<std::string> files;
  // Full path of the program its Exec names, found on PATH, links resolved.
  std::vector<std::string> programs;
  // The names under which its processes are listed (the file name of the
  // executable they run): its program, followed through links, and for a
  // Flatpak application its id and command. Empty when the entry cannot be
  // read.
  std::vector<std::string> process_names;
};
// None at all for a path that is there but is no regular file (a folder, a
// FIFO): it is never read.
DesktopEntryTies desktop_entry_ties(const std::string& entry);

// Where a path leads, links resolved; none when it leads nowhere.
std::optional<std::string> resolved_path(const std::string& path);

// The full path of the file `program` runs, a bare name found on PATH and
// links resolved; none when it is not found or is a relative path.
std::optional<std::string> resolved_program(const std::string& program);

}  // namespace platform
