/*
 * Handles the settings commands: reading the stored settings, saving or previewing a partial
 * change, and two small services for pages. Saving merges the partial into the stored document
 * through settings::update, then refreshes the menu, broadcasts a settings-changed event and
 * rezooms every window. Previewing does only the event and the zoom, using a merged copy that is
 * never stored.
 */
#include "commands/commands.hpp"
#include "diagnostics.hpp"
#include "net/config.hpp"
#include "settings.hpp"
#include "text.hpp"

namespace commands {

// A shallow merge: each top-level key of the partial replaces the whole stored value, so {"a":
// {"y": 2}} over {"a": {"x": 1}} gives {"a": {"y": 2}}. textScale is snapped again after the
// merge, and an absent or non-object partial changes nothing.
void merge_partial_into(json& doc, const std::optional<json>& partial) {
  if (!partial || !partial->is_object()) return;
  for (auto it = partial->begin(); it != partial->end(); ++it) doc[it.key()] = it.value();
  if (partial->contains("textScale")) doc["textScale"] = settings::snap_text_scale(&doc["textScale"]);
}

json merge_partial_settings(const std::optional<json>& partial) {
  json doc = settings::load_settings();
  merge_partial_into(doc, partial);
  return doc;
}

json get_settings() { return settings::settings_view(settings::load_settings()); }

void apply_text_scale(shell::App& app, double factor) {
  app.call([&] {
    for (auto& w : app.windows()) w->set_zoom(factor);
  });
}

// Passes nullptr when the document has no textScale, leaving that case to snap_text_scale.
static double merged_scale(const json& doc) {
  auto it = doc.find("textScale");
  return settings::snap_text_scale(it == doc.end() ? nullptr : &*it);
}

json save_settings(shell::App& app, const std::optional<json>& partial) {
  // Decided from the partial, not from the merged document. Only a partial that sets autoUpdates
  // to true starts the checker, and neither false nor an omitted key stops anything.
  bool start_checker = partial && partial->is_object() && partial->contains("autoUpdates") &&
                       partial->at("autoUpdates").is_boolean() && partial->at("autoUpdates").get<bool>();
  auto outcome = settings::update([&](json& doc) {
    merge_partial_into(doc, partial);
    return true;
  });
  // Nothing changed: no menu, event, zoom or checker follows.
  if (outcome.error) return change_not_saved(*outcome.error);
  const json& merged = outcome.doc;
  app.refresh_app_menu();
  app.emit("settings-changed", settings::settings_view(merged));
  apply_text_scale(app, merged_scale(merged));
  if (start_checker) app.start_update_checker();
  return json{{"success", true}};
}

// Nothing is stored, so get_settings still answers with the saved values afterwards.
json preview_settings(shell::App& app, const std::optional<json>& partial) {
  json merged = merge_partial_settings(partial);
  app.emit("settings-changed", settings::settings_view(merged));
  apply_text_scale(app, merged_scale(merged));
  return nullptr;
}

json analytics_config() {
  auto config = net::config();
  return json{{"apiKey", config.analytics_key}, {"host", config.analytics_host}};
}

json log_js_error(const std::string& window_label, const std::string& message) {
  diagnostics::line("JS error in " + text::escape_controls(window_label) + ": " +
                    text::escape_controls(message));
  return nullptr;
}

}  // namespace commands
