#include "update/check.hpp"

#include "context/context.hpp"
#include "platform/system.hpp"
#include "text_util.hpp"
#include "update/file_read.hpp"
#include "update/http_to_file.hpp"
#include "update/manifest.hpp"
#include "update/status.hpp"
#include "update/verify.hpp"

#include <filesystem>

std::atomic<bool> UPD_BUSY{false};

uint64_t now_ms() {
  const int64_t t = plat::now_unix_ms();
  return t < 0 ? 0 : static_cast<uint64_t>(t);
}

namespace {

namespace fs = std::filesystem;

// A manifest is a few hundred bytes; an endless one stops here, not when memory runs out.
constexpr uint64_t kManifestMaxBytes = uint64_t{1} << 20;
// Nor does one that keeps coming just fast enough hold the check for hours.
constexpr std::chrono::seconds kManifestMaxTime{120};

bool ready_installer_present() {
  std::lock_guard lock(UPD.mu);
  if (UPD.value.state != kUpdReady || !UPD.value.installer) return false;
  std::error_code ec;
  const fs::file_status st = fs::status(*UPD.value.installer, ec);
  return !ec && fs::exists(st);
}

// Inside the user's private folder: nobody else can put a file in it or
// swap the installer between its test and its start.
plat::Result<fs::path> update_dir() {
  auto own = plat::private_temp_folder();
  if (!own) return own;
  return plat::private_subfolder(*own, "talven-hrms-update");
}

// A download cut off when the program ended leaves its "NAME.part" behind.
// Only the check downloads here, and it holds UPD_BUSY: none is running now.
void remove_cut_downloads(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code skip;
    if (it->path().extension() == ".part" && it->is_regular_file(skip)) fs::remove(it->path(), skip);
  }
}

// The manifest as text; the file goes once it has been read.
plat::Result<std::string> take_manifest(const fs::path& file) {
  auto bytes = read_whole_file(file);
  if (!bytes) return bytes;
  if (!valid_utf8(*bytes)) return plat::Error{"stream did not contain valid UTF-8"};
  std::error_code ec;
  fs::remove(file, ec);
  return bytes;
}

// Steps 3 to 19, once this check holds UPD_BUSY.
plat::Result<bool> check_holding_busy(const plat::App& app) {
  const std::string current = ctx::app_version(app);
  auto dir = update_dir();
  if (!dir) return plat::Error{dir.error()};
  remove_cut_downloads(*dir);
  upd_state(kUpdChecking, "", "");

  const fs::path manifest_file = *dir / "manifest.json";
  const std::string manifest_url = std::string("https://") + VEZA_HOST + "/api/app/manifest/windows?v=" + current +
                                   "&t=" + std::to_string(now_ms());
  if (auto s = http_to_file(manifest_url, manifest_file, kManifestMaxBytes, kManifestMaxTime); !s)
    return plat::Error{s.error()};
  auto text = take_manifest(manifest_file);
  if (!text) return plat::Error{text.error()};
  auto manifest = read_manifest(*text);
  if (!manifest) return plat::Error{manifest.error()};
  const Manifest& m = *manifest;

  if (m.version.empty() || !newer(m.version, current)) {
    upd_state(kUpdCurrent, m.version, "");
    return false;
  }
  if (upd_blocked(app, m.version)) {
    upd_state(kUpdBlocked, m.version, kUpdBlockedReason);
    return false;
  }
  // Fetched as the host test read it, not as the manifest wrote it.
  const auto url = installer_url(m.url, VEZA_HOST);
  if (!url || m.signature.empty()) return plat::Error{"the update information is incomplete"};

  upd_state(kUpdDownloading, m.version, "");
  const fs::path installer = *dir / installer_file_name(m.version);
  if (auto s = http_to_file(with_time_stamp(*url, now_ms()), installer); !s) return plat::Error{s.error()};
  auto file = plat::ReadFile::open(installer);
  if (!file) return plat::Error{file.error()};
  const FileVerdict v = verify_sig_file(*file, m.signature);
  if (v.unreadable) return plat::Error{v.status.error()};  // the file stays, as one that cannot be read
  if (!v.status) {
    std::error_code ec;
    fs::remove(installer, ec);
    return plat::Error{"the download is not signed by TALVEN (" + v.status.error() + ")"};
  }
  std::lock_guard lock(UPD.mu);
  UPD.value.state = std::string(kUpdReady);
  UPD.value.version = m.version;
  UPD.value.signature = m.signature;
  UPD.value.installer = installer;
  UPD.value.message.clear();
  return true;
}

}  // namespace

plat::Result<bool> update_check_blocking(const plat::App& app) {
  // The installer runs and the application ends in a moment: a check now
  // would fetch it again and could start it a second time.
  if (upd_snapshot().state == kUpdInstalling) return false;
  if (ready_installer_present()) return true;
  if (UPD_BUSY.exchange(true)) return false;
  plat::Result<bool> result = false;
  {
    // Released however the check ends, before an error reaches the status.
    struct Release {
      ~Release() { UPD_BUSY.exchange(false); }
    } release;
    result = check_holding_busy(app);
  }
  if (!result) upd_state(kUpdError, "", result.error());
  return result;
}
