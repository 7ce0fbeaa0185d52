// The updater's shared state: the update status under `UPD`, the
// update-tries file that counts installer starts across runs, `UPD_JUST`,
// and the version rule the updater compares offered versions by.
#pragma once

#include "platform/app.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The state words of `Upd`.
inline constexpr std::string_view kUpdIdle = "idle";
inline constexpr std::string_view kUpdChecking = "checking";
inline constexpr std::string_view kUpdCurrent = "current";
inline constexpr std::string_view kUpdBlocked = "blocked";
inline constexpr std::string_view kUpdDownloading = "downloading";
inline constexpr std::string_view kUpdReady = "ready";
inline constexpr std::string_view kUpdError = "error";
inline constexpr std::string_view kUpdInstalling = "installing";

// The reason given when a version's installer was started twice.
inline constexpr std::string_view kUpdBlockedReason = "the update failed twice, so the app stopped trying";

struct Upd {
  std::string version;    // the offered version the status refers to
  std::string signature;  // the ready installer's minisign signature (base64); set with "ready"
  std::string message;    // last error or block reason; empty when none
  std::optional<std::filesystem::path> installer;  // the verified installer; set with "ready"
  std::string state = std::string(kUpdIdle);
};

// A value that is only touched with its lock held.
template <class T>
struct Locked {
  std::mutex mu;
  T value;
};

// Held only long enough to copy or assign fields; never together with UPD_JUST.
//
// A std::mutex cannot be left poisoned: a holder that fails unwinds through
// its guard, and an unhandled failure ends the process. So the poisoned-lock
// fallbacks ("idle" with empty texts from the snapshot, no change from the
// setters) have nothing to guard against and are not kept as code paths.
extern Locked<Upd>& UPD;

// The running version when the previous run started this version's
// installer, else empty. Set once by `upd_tries_settle` during setup.
extern Locked<std::string>& UPD_JUST;

struct UpdSnapshot {
  std::string state, version, message;
};

// Sets the state word and the message; the version only when `version` is
// not empty. Never touches the signature or the installer.
void upd_state(std::string_view state, std::string_view version, std::string_view message);

// The state word, version and message, copied in one locked section.
UpdSnapshot upd_snapshot();

// The update-tries file, "VERSION|COUNT": (version, installer starts);
// ("", 0) when absent or unreadable (`read_own_file`).
std::pair<std::string, uint32_t> upd_tries(const plat::App& app);

// The reading rules of that file over its bytes; ("", 0) when they are not
// UTF-8. The text is trimmed, then split at its last bar: a version that
// holds a bar reads back whole.
std::pair<std::string, uint32_t> upd_tries_from_content(std::string_view content);

// Whether two version texts name the same try: equal once trimmed of white
// space, as the file's reading trims what was written (" 9.0.0" reads back
// as "9.0.0").
bool same_version_text(std::string_view a, std::string_view b);

// Writes the file whole with `version` and `count`; false when it cannot be
// written, or when the record would not read back as this try (longer than
// the reader takes).
bool upd_tries_note(const plat::App& app, std::string_view version, uint32_t count);

// True when `version` (not empty) had its installer started at least twice.
bool upd_blocked(const plat::App& app, std::string_view version);

// Start-up clean-up: drops a tries file the running version has caught up
// with, and fills UPD_JUST when it named the running version.
void upd_tries_settle(const plat::App& app);

// UPD_JUST's text (for the application information).
std::string upd_just_text();

// (major, minor, patch) by the updater's own rule; unreadable parts are 0.
std::array<uint32_t, 3> ver_tuple(std::string_view text);

// True when version `a` is greater than version `b`.
bool newer(std::string_view a, std::string_view b);
