#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "shell/gtk/gtk_window.hpp"

namespace shell::gtk {

// page-object.js as it is in the tree, embedded by the build.
std::string_view page_object_template();

namespace {

struct Placeholder {
  std::string_view text;  // a whole JavaScript string literal, quotes included
  int value;              // 0 the token, 1 the label
  std::size_t at = 0;
};

// Where each placeholder sits in the script, in order of position. Without
// both exactly once no page could reach the program, so that is a broken
// build: stop at the first window rather than start without a bridge.
const std::array<Placeholder, 2>& placeholders() {
  static const std::array<Placeholder, 2> found = [] {
    const std::string_view script = page_object_template();
    std::array<Placeholder, 2> slots{{{"\"@TOKEN@\"", 0}, {"\"@LABEL@\"", 1}}};
    for (auto& slot : slots) {
      slot.at = script.find(slot.text);
      if (slot.at == std::string_view::npos || script.find(slot.text, slot.at + 1) != std::string_view::npos) {
        std::fprintf(stderr, "[tobbin] the embedded page object must hold %.*s exactly once\n",
                     static_cast<int>(slot.text.size()), slot.text.data());
        std::abort();
      }
    }
    if (slots[1].at < slots[0].at) std::swap(slots[0], slots[1]);
    if (slots[0].at + slots[0].text.size() > slots[1].at) {
      std::fputs("[tobbin] the embedded page object's placeholders overlap\n", stderr);
      std::abort();
    }
    return slots;
  }();
  return found;
}

}  // namespace

std::string page_object_script(const std::string& token, const std::string& label) {
  const std::string_view script = page_object_template();
  const std::array<const std::string*, 2> values{&token, &label};
  // Spliced by position, so a value that happens to look like the other
  // placeholder is never itself replaced.
  std::string out;
  std::size_t from = 0;
  for (const auto& slot : placeholders()) {
    out.append(script, from, slot.at - from);
    out += json(*values[slot.value]).dump(-1, ' ', true, json::error_handler_t::replace);
    from = slot.at + slot.text.size();
  }
  out.append(script, from);
  return out;
}

}  // namespace shell::gtk
