/*
 * Prepares toast delivery once per start, on a thread of its own. It writes the built-in logo into
 * the private temp folder and publishes the logo's path in TOAST_ICON. It then registers the
 * display name, icon and background colour under both toast identities with reg, and publishes
 * TOAST_READY. Last, it gives the Start-menu shortcut the executable's icon through PowerShell.
 * Each child process is waited for and its result ignored, so TOAST_READY means the writes were
 * attempted, not that they succeeded.
 */
#include "notify/toast_setup.hpp"

#include "context/context.hpp"
#include "notify/toast_cells.hpp"
#include "path_text.hpp"
#include "platform/system.hpp"
#include "ps_quote.hpp"
#include "replace_file.hpp"

#include <array>
#include <system_error>
#include <utility>

namespace res {
extern const std::string_view toast_logo_png;
}

namespace {

constexpr std::string_view kIdentityKey = "HKCU\\Software\\Classes\\AppUserModelId\\";

// Writes the built-in logo unless a file of its length is there already.
bool ensure_logo(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size == res::toast_logo_png.size()) return true;  // trusted by its size alone
  // A link at the name is replaced, not written through.
  return replace_file(path, res::toast_logo_png);
}

void reg_add(const std::string& identity, std::string_view name, const std::string& data) {
  // For the alerts identity, the key is
  // HKCU\Software\Classes\AppUserModelId\com.talven.veza.alerts; /f overwrites an existing value
  // without asking.
  const std::string key = std::string(kIdentityKey) + identity;
  (void)plat::run_process("reg", {"add", key, "/v", std::string(name), "/t", "REG_SZ", "/d", data, "/f"}, true,
                          plat::kCreateNoWindow);
}

}  // namespace

std::string_view toast_logo_png() { return res::toast_logo_png; }

// The shortcut is changed only when it exists and its icon location is empty or starts with a
// comma, that is, when it has no file part.
std::string start_menu_icon_script(const std::filesystem::path& exe) {
  return "$l=Join-Path ([Environment]::GetFolderPath('Programs')) 'TALVEN VEZA.lnk'; if (Test-Path $l) { "
         "$s=New-Object -ComObject WScript.Shell; $k=$s.CreateShortcut($l); if (-not $k.IconLocation -or "
         "$k.IconLocation -like ',*') { $k.IconLocation='" +
         ps_single_quoted(path_text(exe)) + ",0'; $k.Save() } }";
}

void toast_icon_setup(const plat::App& app) {
  auto own = plat::private_temp_folder();
  if (!own) return;
  const std::filesystem::path logo = *own / "talven-hrms-logo.png";
  remove_parts_of_earlier_runs(*own);
  if (!ensure_logo(logo)) return;  // no logo, no identities, no shortcut
  const std::string logo_text = path_text(logo);
  TOAST_ICON.set(logo_text);

  // Strictly one after another: identity by identity, value by value.
  for (const std::string& identity : {ctx::context_of(app).config.identifier, std::string(kAlertsIdentity)}) {
    reg_add(identity, "DisplayName", "TALVEN VEZA");
    reg_add(identity, "IconUri", logo_text);
    reg_add(identity, "IconBackgroundColor", "0");
  }
  // Set only after all six writes, so rich toasts do not move to the alerts identity before that
  // identity is registered.
  TOAST_READY.set(true);

  auto exe = plat::exe_path();
  if (!exe) return;
  (void)plat::run_process(
      "powershell", {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command", start_menu_icon_script(*exe)},
      true, plat::kCreateNoWindow);
}

void toast_setup_thread(plat::App app) { toast_icon_setup(app); }
