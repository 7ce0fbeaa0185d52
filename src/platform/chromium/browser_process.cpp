#include "platform/chromium/browser_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace plat::chromium {

namespace {

// A descriptor at 10 or above, close-on-exec, so that the dup2 onto 3 and 4
// never meets one of the pipe ends themselves.
int high_fd(int fd) {
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return moved;
}

}  // namespace

std::vector<std::string> browser_environment(const std::filesystem::path& profile) {
  std::vector<std::string> env;
  bool runtime = false;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("XDG_RUNTIME_DIR=")) {
      if (entry.size() == std::string_view("XDG_RUNTIME_DIR=").size()) continue;  // set but empty: none
      runtime = true;
    }
    env.emplace_back(entry);
  }
  // A desktop session's own folder holds its sockets (audio, display): kept.
  if (!runtime && !profile.empty()) {
    const auto folder = profile / "runtime";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    env.push_back("XDG_RUNTIME_DIR=" + folder.string());
  }
  return env;
}

Result<BrowserProcess> spawn_browser(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& stderr_path, const std::vector<std::string>& env) {
  int in[2], out[2];  // in: we write, it reads on 3; out: it writes on 4, we read
  if (::pipe2(in, O_CLOEXEC) != 0) return Error{std::string("cannot make a pipe: ") + std::strerror(errno)};
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return Error{std::string("cannot make a pipe: ") + std::strerror(errno)};
  }
  for (int* fd : {&in[0], &in[1], &out[0], &out[1]}) *fd = high_fd(*fd);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, stderr_path.empty() ? "/dev/null" : stderr_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, in[0], 3);
  posix_spawn_file_actions_adddup2(&fa, out[1], 4);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), env.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return Error{"cannot start " + program + ": " + std::strerror(rc)};
  }
  return BrowserProcess{pid, in[1], out[0]};
}

namespace {

// Removes what the browser keeps beside its singleton socket, and the folder
// once that leaves it empty; nothing else is touched.
void remove_singleton_folder(const std::filesystem::path& socket) {
  if (socket.filename() != "SingletonSocket") return;
  const auto folder = socket.parent_path();
  std::error_code ec;
  for (const char* name : {"SingletonSocket", "SingletonCookie"}) std::filesystem::remove(folder / name, ec);
  std::filesystem::remove(folder, ec);  // only when empty
}

}  // namespace

void end_browser(pid_t pid, std::chrono::milliseconds grace, const std::filesystem::path& profile) {
  if (pid <= 0) return;
  // Read while the browser is alive: it removes the link when it ends by itself.
  std::error_code ec;
  const auto socket =
      profile.empty() ? std::filesystem::path() : std::filesystem::read_symlink(profile / "SingletonSocket", ec);
  const auto until = std::chrono::steady_clock::now() + grace;
  for (;;) {
    // Looked at without reaping: the group's id stays taken until the kill below.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return;
    if (info.si_pid == pid || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);  // the browser if it is still there, and helpers that outlived it
  ::waitpid(pid, nullptr, 0);
  if (!socket.empty()) remove_singleton_folder(socket);
}

}  // namespace plat::chromium
