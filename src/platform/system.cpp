// Files and processes are real on every desktop; the folders
// and the executable's path follow the simulated desktop's world when a
// test set them.
#include "platform/system.hpp"

#include "platform/sim/core.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace plat {

using detail::desktop;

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

namespace {

// Starts `program` with exactly `args` (looked up through the PATH when
// `search`), its input from /dev/null and, when `quiet`, its output too.
// A started child, or the errno of a start that failed.
struct Started {
  pid_t pid = -1;
  int error = 0;
};

// How the child's program is found: through the PATH, at a path, or as the
// open file `fd`.
struct Program {
  std::string name;  // its argv[0]
  bool search = false;
  int fd = -1;
};

Started spawn_child(const Program& program, const std::vector<std::string>& args, bool quiet) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.name.c_str()));
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // An open file starts through its /proc name, which the child resolves to
  // the same file whatever its path now holds. Duplicated onto itself it
  // stays open in the child alone (close-on-exec cleared there), so that a
  // script's interpreter can open that name too.
  std::string path = program.name;
  if (program.fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, program.fd, program.fd);
    path = "/proc/self/fd/" + std::to_string(program.fd);
  }
  pid_t pid = 0;
  const auto start = [&] {
    return program.search ? posix_spawnp(&pid, path.c_str(), &actions, nullptr, argv.data(), environ)
                          : posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  };
  int rc = start();
  // A program just written (a downloaded installer) is "busy" while a child
  // that another thread is starting still holds a copy of its closed
  // descriptor, until that child's own exec: a moment, so it is tried again.
  for (int tries = 0; rc == ETXTBSY && tries < 50; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rc = start();
  }
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {-1, rc};
  return {pid, 0};
}

// Nobody waits for the child; it is reaped in the background so it leaves no zombie.
void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int st = 0;
    waitpid(pid, &st, 0);
  }).detach();
}

// Records a start once its outcome is known, so that a start that failed
// carries its `error` (the text the caller returns); an injected failure
// stops it before the spawn. The child's pid when it started.
template <class Spawn, class Describe>
Result<pid_t> recorded_start(Json op, Spawn spawn, Describe describe) {
  if (auto injected = detail::take_failure(op)) {
    op["error"] = *injected;
    detail::note(std::move(op));
    return Error{*injected};
  }
  const Started started = spawn();
  if (started.error) {
    const std::string error = describe(started.error);
    op["error"] = error;
    detail::note(std::move(op));
    return Error{error};
  }
  detail::note(std::move(op));
  return started.pid;
}

}  // namespace

Result<int> run_process(const std::string& program, const std::vector<std::string>& args, bool wait,
                        uint32_t creation_flags) {
  // Creation flags mean nothing to Linux; the record keeps what was asked.
  // No console: the child gets no terminal input. Without a console window
  // its output goes nowhere, as on Windows, and never into our console.
  auto pid = recorded_start(
      {{"op", "process.start"}, {"program", program}, {"args", args}, {"wait", wait}, {"creation_flags", creation_flags}},
      [&] { return spawn_child({program, true}, args, (creation_flags & kCreateNoWindow) != 0); },
      [&](int error) { return "failed to start " + program + ": " + std::strerror(error); });
  if (!pid) return Error{pid.error()};
  if (!wait) {
    reap_in_background(*pid);
    return 0;
  }
  int status = 0;
  if (waitpid(*pid, &status, 0) < 0) return Error{"waiting for the process failed"};
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Status start_program_file(const ReadFile& file, const std::filesystem::path& shown,
                          const std::vector<std::string>& args) {
  auto pid = recorded_start(
      {{"op", "process.start"}, {"program", shown.string()}, {"args", args}, {"wait", false}},
      [&] {
        struct stat st {};
        if (::fstat(file.fd(), &st) == 0 && !(st.st_mode & S_IXUSR)) (void)::fchmod(file.fd(), st.st_mode | S_IXUSR);
        return spawn_child({shown.string(), false, file.fd()}, args, false);
      },
      [](int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; });
  if (!pid) return Status::fail(pid.error());
  reap_in_background(*pid);
  return {};
}

}  // namespace plat
