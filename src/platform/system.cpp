// Files, processes and downloads are real on every desktop; the folders
// and the executable's path follow the simulated desktop's world when a
// test set them.
#include "platform/system.hpp"

#include "platform/sim/core.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace plat {

using detail::desktop;
using detail::record;

namespace {

std::optional<std::filesystem::path> home() {
  const char* h = std::getenv("HOME");
  if (!h || !*h) return std::nullopt;
  return std::filesystem::path(h);
}

std::optional<std::filesystem::path> env_dir(const char* var) {
  const char* v = std::getenv(var);
  if (!v || !*v) return std::nullopt;
  return std::filesystem::path(v);
}

}  // namespace

std::optional<std::filesystem::path> known_folder(Folder folder) {
  auto& d = desktop();
  {
    std::lock_guard lock(d.mu);
    auto it = d.folders.find(static_cast<int>(folder));
    if (it != d.folders.end()) {
      if (!it->second) return std::nullopt;
      return std::filesystem::path(*it->second);
    }
  }
  // The nearest Linux counterparts of the Windows known folders.
  switch (folder) {
    case Folder::RoamingAppData:
      if (auto x = env_dir("XDG_CONFIG_HOME")) return x;
      if (auto h = home()) return *h / ".config";
      return std::nullopt;
    case Folder::Temp:
      if (auto t = env_dir("TMPDIR")) return t;
      return std::filesystem::path("/tmp");
    case Folder::Downloads:
      if (auto h = home()) return *h / "Downloads";
      return std::nullopt;
    case Folder::Desktop:
      if (auto h = home()) return *h / "Desktop";
      return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> command_line() {
  auto& d = desktop();
  {
    std::lock_guard lock(d.mu);
    if (d.args) return *d.args;
  }
  std::vector<std::string> args;
  std::FILE* f = std::fopen("/proc/self/cmdline", "rb");
  if (!f) return args;
  std::string cur;
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(c);
    }
  }
  std::fclose(f);
  return args;
}

std::optional<std::filesystem::path> exe_path() {
  auto& d = desktop();
  {
    std::lock_guard lock(d.mu);
    if (d.exe) {
      if (d.exe->empty()) return std::nullopt;
      return std::filesystem::path(*d.exe);
    }
  }
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

Result<int> run_process(const std::string& program, const std::vector<std::string>& args, bool wait,
                        uint32_t creation_flags) {
  // Creation flags mean nothing to Linux; the record keeps what was asked.
  if (auto s = record({{"op", "process.start"},
                       {"program", program},
                       {"args", args},
                       {"wait", wait},
                       {"creation_flags", creation_flags}});
      !s)
    return Error{s.error()};
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // No console: the child gets no terminal input. Without a console window
  // its output goes nowhere, as on Windows, and never into our console.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (creation_flags & kCreateNoWindow) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Error{std::string("failed to start ") + program + ": " + std::strerror(rc)};
  if (!wait) {
    // Nobody waits for it; reap it in the background so it leaves no zombie.
    std::thread([pid] {
      int st = 0;
      waitpid(pid, &st, 0);
    }).detach();
    return 0;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return Error{"waiting for the process failed"};
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

size_t write_file(char* data, size_t size, size_t n, void* user) {
  return std::fwrite(data, size, n, static_cast<std::FILE*>(user)) * size;
}

}  // namespace

Status download_to_file(const std::string& url, const std::filesystem::path& target) {
  if (auto s = record({{"op", "download.start"}, {"url", url}, {"target", target.string()}}); !s) return s;
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // Write beside the target and move it in place, so a failed transfer
  // leaves no half file under the target's name.
  const std::filesystem::path part = target.string() + ".part";
  std::FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) return Status::fail("cannot write " + part.string() + " (0x80070005)");
  CURL* curl = curl_easy_init();
  if (!curl) {
    std::fclose(f);
    return Status::fail("download could not start");
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_file);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, f);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  std::string ca;
  {
    auto& d = desktop();
    std::lock_guard lock(d.mu);
    ca = d.ca_file;
  }
  if (!ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  const CURLcode rc = curl_easy_perform(curl);
  long http = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &http);
  curl_easy_cleanup(curl);
  const bool closed = std::fclose(f) == 0;
  std::error_code ec;
  if (rc != CURLE_OK || !closed) {
    std::filesystem::remove(part, ec);
    std::string why = rc != CURLE_OK ? curl_easy_strerror(rc) : "write failed";
    if (http >= 400) why += " (HTTP " + std::to_string(http) + ")";
    return Status::fail("download failed: " + why + " (code " + std::to_string(static_cast<int>(rc)) + ")");
  }
  std::filesystem::rename(part, target, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    return Status::fail("cannot replace " + target.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace plat
