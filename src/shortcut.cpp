#include "shortcut.hpp"

#include "context/context.hpp"
#include "marker.hpp"
#include "path_text.hpp"
#include "platform/system.hpp"
#include "ps_quote.hpp"
#include "replace_file.hpp"
#include "runtime.hpp"

std::string desktop_shortcut_script(const std::filesystem::path& exe) {
  const std::string exe_text = ps_single_quoted(path_text(exe));
  // The parent of the prepared text, so its quotes stay doubled.
  const std::string dir_text = std::filesystem::path(exe_text).parent_path().string();
  return "$d=[Environment]::GetFolderPath('Desktop'); $l=Join-Path $d 'TALVEN VEZA.lnk'; "
         "if(-not (Test-Path -LiteralPath $l)){ $s=(New-Object -ComObject WScript.Shell).CreateShortcut($l); "
         "$s.TargetPath='" +
         exe_text + "'; $s.WorkingDirectory='" + dir_text + "'; $s.IconLocation='" + exe_text +
         ",0'; $s.Description='TALVEN VEZA'; $s.Save() }";
}

void shortcut_thread(std::string script) {
  // Neither a failed start nor the exit status is looked at: nothing is retried.
  (void)plat::run_process("powershell.exe",
                          {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script}, true,
                          plat::kCreateNoWindow);
}

void ensure_desktop_shortcut(const plat::App& app) {
  auto path = marker(app, "desktop-shortcut-" + ctx::app_version(app));
  if (!path || marker_exists(*path)) return;
  // Written first, so this version is tried once whatever happens next.
  (void)replace_file(*path, "1");
  auto exe = plat::exe_path();
  if (!exe) return;
  spawn_thread([script = desktop_shortcut_script(*exe)]() mutable { shortcut_thread(std::move(script)); });
}
