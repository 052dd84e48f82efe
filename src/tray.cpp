#include "tray.hpp"

#include <algorithm>

#include "settings.hpp"
#include "windows.hpp"

namespace tray {
namespace {

shell::MenuItem item(std::string id, std::string text, bool enabled) {
  shell::MenuItem m;
  m.id = std::move(id);
  m.text = std::move(text);
  m.enabled = enabled;
  return m;
}

shell::MenuItem separator() {
  shell::MenuItem m;
  m.kind = shell::MenuItem::Kind::separator;
  return m;
}

const std::string* text_member(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The store revision of the menu shown (main thread only): a menu of an
// older document never replaces it.
struct ShownRevision {
  std::uint64_t revision = 0;
};

// The menu and the store revision it holds: the document given, else the
// store read now (main thread: reads then apply in the order they were made).
struct Menu {
  std::vector<shell::MenuItem> items;
  std::uint64_t revision = 0;
};
Menu menu_of(const shell::StoreDocument* store) {
  if (store) return {tray_menu_items(store->doc), store->revision};
  // Taken before the read: the read holds at least the writes counted.
  std::uint64_t revision = settings::store_revision();
  return {tray_menu_items(settings::load_settings()), revision};
}

// Main thread only.
std::optional<std::string> create_tray_here(shell::App& app, Menu menu) {
  shell::TraySpec spec;
  spec.id = kTrayId;
  spec.tooltip = "Tobbin";
  spec.use_default_icon = true;
  spec.menu_on_left_click = true;
  spec.menu = std::move(menu.items);
  auto error = app.create_tray_icon(spec);
  if (!error) app.manage<ShownRevision>().revision = menu.revision;
  return error;
}

}  // namespace

PendingDiskLaunch& pending_disk_launch(shell::App& app) { return app.manage<PendingDiskLaunch>(); }

void put_pending_disk_launch(shell::App& app, std::string id) {
  auto& slot = pending_disk_launch(app);
  std::lock_guard lock(slot.mutex);
  slot.id = std::move(id);
}

json take_pending_disk_launch(shell::App& app, const std::string& window_label) {
  if (window_label != windows::kDiskWindowLabel) return nullptr;
  std::optional<std::string> id;
  {
    auto& slot = pending_disk_launch(app);
    std::lock_guard lock(slot.mutex);
    id.swap(slot.id);
  }
  return id ? json(std::move(*id)) : json(nullptr);
}

std::vector<shell::MenuItem> tray_menu_items(const json& doc) {
  std::vector<shell::MenuItem> items;
  items.push_back(item(kShowItemId, "Show Tobbin", true));
  items.push_back(separator());

  const std::string* current_ptr = doc.is_object() ? text_member(doc, "currentDiskId") : nullptr;
  const std::string current = current_ptr ? *current_ptr : std::string();
  const json* disks = nullptr;
  if (doc.is_object()) {
    auto it = doc.find("disks");
    if (it != doc.end() && it->is_array()) disks = &*it;
  }
  if (!disks || disks->empty()) {
    items.push_back(item(kNoDisksItemId, "No Disks", false));
    return items;
  }
  for (const json& disk : *disks) {
    if (!disk.is_object()) continue;
    const std::string* id = text_member(disk, "id");
    if (!id || id->empty()) continue;
    const std::string* name = text_member(disk, "name");
    // The mark is part of the label; the current id is never empty here.
    std::string label = (*id == current ? "\u2713 " : "  ") + (name ? *name : std::string("Untitled"));
    items.push_back(item(kDiskItemPrefix + *id, std::move(label), true));
  }
  return items;
}

std::vector<shell::MenuItem> build_tray_menu(shell::App& /*app*/) { return tray_menu_items(settings::load_settings()); }

std::optional<std::string> create_tray(shell::App& app, const shell::StoreDocument* store) {
  // A given document's menu is made on the calling thread.
  std::optional<Menu> given;
  if (store) given = menu_of(store);
  return app.call([&] { return create_tray_here(app, given ? std::move(*given) : menu_of(nullptr)); });
}

bool find_tray(shell::App& app) {
  return app.call([&] { return app.has_tray(kTrayId); });
}

std::optional<std::string> refresh_tray_menu(shell::App& app, const shell::StoreDocument* store) {
  // A given document's menu is made here, off the main thread; the store is
  // read on the main thread, so that reads apply in the order they were made.
  std::optional<Menu> given;
  if (store) given = menu_of(store);
  return app.call([&]() -> std::optional<std::string> {
    if (!app.has_tray(kTrayId)) return create_tray_here(app, given ? std::move(*given) : menu_of(nullptr));
    auto& shown = app.manage<ShownRevision>();
    Menu menu;
    if (given) {
      // A later write has been shown already.
      if (given->revision <= shown.revision) return std::nullopt;
      menu = std::move(*given);
    } else {
      menu = menu_of(nullptr);
    }
    auto error = app.set_tray_menu(kTrayId, menu.items);
    if (!error) shown.revision = std::max(shown.revision, menu.revision);
    return error;
  });
}

void refresh_after(shell::App& app, const settings::Update& change) {
  if (!change.written) {
    app.refresh_tray_menu();
    return;
  }
  shell::StoreDocument store{change.doc, change.revision};
  app.refresh_tray_menu(&store);
}

void show_disk_menu(shell::App& app) {
  app.call([&] {
    if (!app.has_tray(kTrayId)) (void)create_tray_here(app, menu_of(nullptr));
    // Returns once the menu has closed; a chosen item has reached the menu
    // handler by then.
    if (app.has_tray(kTrayId)) app.popup_tray_menu(kTrayId);
    windows::show_disk_window(app);
  });
}

std::optional<std::string> register_global_shortcut(shell::App& app) {
  return app.call([&] {
    return app.register_disk_menu_shortcut([&app](bool pressed) { on_global_shortcut(app, pressed); });
  });
}

void on_global_shortcut(shell::App& app, bool pressed) {
  if (pressed) show_disk_menu(app);
}

}  // namespace tray
