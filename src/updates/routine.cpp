// The automatic checker, the update routine and the two update commands.
#include <iostream>

#include "settings.hpp"
#include "text.hpp"
#include "updates/updates.hpp"

namespace updates {

namespace {

// Holding the environment as a shared pointer lets a check keep the snapshot it started with even
// if set_environment replaces it.
std::mutex g_env_mutex;
std::shared_ptr<const Environment> g_env;

struct ReadySlot {
  std::mutex mutex;
  std::optional<ReadyUpdate> ready;
};
ReadySlot& ready_slot() {
  static ReadySlot slot;
  return slot;
}

json status(const char* name) { return json{{"status", name}}; }
json status(const char* name, const std::string& version) { return json{{"status", name}, {"version", version}}; }

struct LockHold {
  FifoLock& lock;
  explicit LockHold(FifoLock& l) : lock(l) { lock.lock(); }
  ~LockHold() { lock.unlock(); }
};

// The check and download, under the caller's hold of UPDATE_CHECK_LOCK.
std::optional<Failure> check_and_download(shell::App& app, bool announce) {
  if (announce) app.emit(kStatusEvent, status("checking"));
  auto env = environment();

  // The builder: the configured endpoint and key.
  std::string endpoint = env->endpoint;
  // A non-empty updateEndpoint setting overrides the configured endpoint but must parse as an
  // absolute URL. Blank or non-string values are ignored.
  json store = settings::load_settings();
  if (store.is_object()) {
    auto it = store.find("updateEndpoint");
    if (it != store.end() && it->is_string()) {
      std::string trimmed = text::trim(it->get_ref<const std::string&>());
      if (!trimmed.empty()) {
        if (auto bad = check_absolute_url(trimmed)) return bad;
        endpoint = trimmed;
      }
    }
  }
  if (text::ascii_lower(endpoint.substr(0, 8)) != "https://")
    return Failure{"The update endpoint must be an https address: " + endpoint};

  // The updater.
  auto key = parse_public_key(env->pubkey);
  // The key, the version and the fetcher are all validated before any network request is made.
  if (auto* f = std::get_if<Failure>(&key)) return Failure{"The update public key is not valid: " + f->text};
  auto current = parse_version(env->current_version);
  if (!current) return Failure{"The running version \"" + env->current_version + "\" is not a semantic version."};
  if (!env->fetcher) return Failure{"Updates cannot be fetched in this build."};

  // The check.
  auto body = env->fetcher->get(endpoint);
  if (auto* f = std::get_if<Failure>(&body)) return *f;
  auto offered = read_manifest(std::get<std::string>(body), *current);
  if (auto* f = std::get_if<Failure>(&offered)) return *f;
  auto& update = std::get<std::optional<Update>>(offered);
  if (!update) {
    // Silent checks say nothing when no newer version exists, but downloading and ready are sent
    // whether or not announce is set.
    if (announce) app.emit(kStatusEvent, status("up-to-date"));
    return std::nullopt;
  }

  // The download, verified before anything is kept.
  const std::string version = update->version;
  app.emit(kStatusEvent, status("downloading", version));
  // downloaded adds up the piece lengths, so each event carries the running total and the stated
  // length, or null.
  std::uint64_t downloaded = 0;
  auto bytes = env->fetcher->download(update->url, [&](std::uint64_t piece, std::optional<std::uint64_t> total) {
    downloaded += piece;
    json s = status("downloading", version);
    s["downloaded"] = downloaded;
    s["contentLength"] = total ? json(*total) : json(nullptr);
    app.emit(kStatusEvent, s);
  });
  if (auto* f = std::get_if<Failure>(&bytes)) return *f;
  if (auto bad = verify_signature(std::get<PublicKey>(key), std::get<std::string>(bytes), update->signature))
    return Failure{"The update package's signature does not verify: " + bad->text};

  // This replaces any update already waiting, so the newest verified package is the one installed.
  store_ready_update(ReadyUpdate{std::move(*update), std::move(std::get<std::string>(bytes))});
  app.emit(kStatusEvent, status("ready", version));
  return std::nullopt;
}

}  // namespace

std::atomic<bool> UPDATE_CHECKER_STARTED{false};

FifoLock& UPDATE_CHECK_LOCK() {
  static FifoLock lock;
  return lock;
}

void store_ready_update(ReadyUpdate ready) {
  auto& slot = ready_slot();
  // Because old is declared before the lock guard, the displaced package is destroyed after the
  // mutex is released.
  std::optional<ReadyUpdate> old;
  std::lock_guard l(slot.mutex);
  old.swap(slot.ready);
  slot.ready = std::move(ready);
}

std::optional<ReadyUpdate> take_ready_update() {
  auto& slot = ready_slot();
  std::lock_guard l(slot.mutex);
  std::optional<ReadyUpdate> out;
  // Swapping empties the slot, so a package can be taken only once.
  out.swap(slot.ready);
  return out;
}

bool has_ready_update() {
  auto& slot = ready_slot();
  std::lock_guard l(slot.mutex);
  return slot.ready.has_value();
}

void set_environment(Environment env) {
  std::lock_guard l(g_env_mutex);
  g_env = std::make_shared<const Environment>(std::move(env));
}

std::shared_ptr<const Environment> environment() {
  std::lock_guard l(g_env_mutex);
  // When nothing has been set, this falls back to default_environment, which has no fetcher.
  if (!g_env) g_env = std::make_shared<const Environment>(default_environment());
  return g_env;
}

void start_update_checker(shell::App& app) {
  // exchange lets only the first caller spawn the loop. app is captured by reference and must
  // outlive it.
  if (UPDATE_CHECKER_STARTED.exchange(true)) return;
  app.spawn([&app] { auto_update_loop(app); });
}

void auto_update_pass(shell::App& app) {
  json store = settings::load_settings();
  if (store.is_object()) {
    auto it = store.find("autoUpdates");
    // Only an explicit false turns checks off; a missing or non-boolean setting leaves them on.
    if (it != store.end() && it->is_boolean() && !it->get<bool>()) return;
  }
  if (auto failure = run_update_check(app, false)) {
    std::cerr << "[tobbin] auto-update failed: " << failure->text << "\n" << std::flush;
    app.emit(kStatusEvent, json{{"status", "error"}, {"error", failure->text}});
  }
}

void auto_update_loop(shell::App& app) {
  // The first check comes 8 seconds after start, then one every 21600 seconds (six hours), using
  // the environment's sleep.
  environment()->sleep(kFirstCheckDelay);
  while (true) {
    auto_update_pass(app);
    environment()->sleep(kCheckInterval);
  }
}

std::optional<Failure> run_update_check(shell::App& app, bool announce) {
  // The whole check, download included, holds the FIFO lock. A manual check therefore waits behind
  // a running automatic one, and the reverse.
  LockHold hold(UPDATE_CHECK_LOCK());
  try {
    return check_and_download(app, announce);
  } catch (const std::exception& e) {
    // Exceptions become Failures, so neither the loop nor the page command sees them.
    return Failure{e.what()};
  }
}

json check_for_updates(shell::App& app) {
  if (auto failure = run_update_check(app, true)) return json{{"success", false}, {"error", failure->text}};
  return json{{"success", true}};
}

json restart_app(shell::App& app) {
  // The update is taken out of the slot before installing, so a second call cannot install the
  // same package.
  auto held = take_ready_update();
  if (!held) return json{{"success", false}, {"error", kNothingReady}};
  app.emit(kStatusEvent, status("installing", held->update.version));
  auto env = environment();
  auto exe = env->program_exe ? env->program_exe() : std::nullopt;
  if (!exe) return json{{"success", false}, {"error", "The installed program could not be found."}};
  fs::path program_dir = exe->parent_path();
  std::string exe_name = exe->filename().string();
  std::optional<Failure> failure;
  try {
    failure = install_package(program_dir, exe_name, held->bytes);
  } catch (const std::exception& e) {
    failure = Failure{e.what()};
  }
  held.reset();
  if (failure) return json{{"success", false}, {"error", failure->text}};
  // Events leave through the main-thread queue; a process replaced before
  // the queue reaches "installing" would never send it.
  app.call([] {});
  // reexec returns only when it fails, so the return below always reports that failure.
  std::string why = env->reexec ? env->reexec(program_dir / exe_name) : "No way to restart the program.";
  return json{{"success", false}, {"error", "The update was installed but the program could not restart: " + why}};
}

}  // namespace updates
