#include "update/install.hpp"

#include "main_window.hpp"
#include "platform/system.hpp"
#include "runtime.hpp"
#include "update/status.hpp"
#include "update/verify.hpp"

#include <mutex>
#include <optional>

namespace {

struct ReadyInstaller {
  std::filesystem::path installer;
  std::string signature;
  std::string version;
};

std::optional<ReadyInstaller> ready_installer() {
  std::lock_guard lock(UPD.mu);
  if (UPD.value.state != kUpdReady || !UPD.value.installer) return std::nullopt;
  return ReadyInstaller{*UPD.value.installer, UPD.value.signature, UPD.value.version};
}

}  // namespace

std::vector<std::string> installer_args(bool relaunch, bool main_shown) {
  std::vector<std::string> args{"/S"};
  if (relaunch) args.emplace_back("/R");
  if (relaunch && !main_shown) args.insert(args.end(), {"/ARGS", "--minimized"});
  return args;
}

plat::Status update_install(const plat::App& app, bool relaunch) {
  // One installation at a time: a second request (a double click in the
  // page while the tray or the loop installs) waits, then finds
  // "installing" and starts nothing.
  static std::mutex one_at_a_time;
  std::lock_guard serial(one_at_a_time);
  const auto ready = ready_installer();
  if (!ready) return plat::Status::fail("no update is ready");
  const std::string& version = ready->version;

  if (upd_blocked(app, version)) {
    upd_state(kUpdBlocked, version, kUpdBlockedReason);
    {
      std::lock_guard lock(UPD.mu);
      UPD.value.installer.reset();
    }
    return plat::Status::fail("the update failed twice");
  }

  // The file may have changed since the check verified it. What is tested
  // is what starts: the same open file, whatever its name holds meanwhile.
  auto file = plat::ReadFile::open(ready->installer);
  if (!file) return plat::Status::fail(file.error());
  if (auto v = verify_sig_file(*file, ready->signature); !v.status) return v.status;

  // Counted before the start, so an installer that never starts counts too.
  // A write that fails leaves the earlier count in place.
  auto [v, n] = upd_tries(app);
  const uint32_t count = same_version_text(v, version) ? n + 1 : 1;
  if (!upd_tries_note(app, version, count)) return plat::Status::fail("could not note the update try");

  const auto args = installer_args(relaunch, MAIN_SHOWN.load());
  if (auto s = plat::start_program_file(*file, ready->installer, args); !s) return s;
  upd_state(kUpdInstalling, version, "");
  spawn_thread([app] { install_exit_thread(app); });
  return {};
}

void install_exit_thread(plat::App app) {
  plat::sleep_ms(400);
  app.exit(0);
}
