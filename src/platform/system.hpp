// What the program asks of the operating system beside windows: folders,
// its own path, child processes, downloads, the clock and fatal stops.
#pragma once

#include "platform/types.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plat {

enum class Folder { RoamingAppData, Temp, Downloads, Desktop };

// The user's known folder; none when it cannot be resolved.
std::optional<std::filesystem::path> known_folder(Folder folder);

// The user's own folder inside the temporary folder, where the installer
// waits and the toast images are kept. On Windows the temporary folder is
// the user's already; a shared one (/tmp) gets "talven-hrms-UID", made
// 0700 and checked once opened: a folder of another user, one open to
// others or a link is refused with a text that says so.
Result<std::filesystem::path> private_temp_folder();

// The folder `name` in `parent` (the private folder above), made 0700 when
// missing and refused unless, opened without following a link, it is the
// user's and closed to others.
Result<std::filesystem::path> private_subfolder(const std::filesystem::path& parent, const std::string& name);

// The process's command-line arguments, the program path first.
std::vector<std::string> command_line();

// The running executable's full path.
std::optional<std::filesystem::path> exe_path();

// Process creation flags (CreateProcess): kCreateNoWindow keeps a console
// program from opening a console window.
constexpr uint32_t kCreateNoWindow = 0x08000000;

// Starts `program` (looked up through the PATH) with exactly `args`, never
// through a shell, with the given creation flags. With `wait` the exit
// status is returned, else 0 once it started.
Result<int> run_process(const std::string& program, const std::vector<std::string>& args, bool wait,
                        uint32_t creation_flags = 0);

// A file opened for reading (not inherited by child processes), closed with
// the value: what an installer is verified through and then started from,
// so that what starts is what was read whatever happens to its name.
class ReadFile {
 public:
  static Result<ReadFile> open(const std::filesystem::path& path);
  ReadFile(ReadFile&& other) noexcept;
  ReadFile& operator=(ReadFile&& other) noexcept;
  ~ReadFile();
  int fd() const { return fd_; }

 private:
  explicit ReadFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Starts the program file opened as `file` itself (no PATH lookup, never
// through a shell) with exactly `args`, and does not wait for it; `shown`
// is its path, for the record and the program's name. Windows runs any
// program file; here a downloaded one first gets the owner's execute bit.
Status start_program_file(const ReadFile& file, const std::filesystem::path& shown,
                          const std::vector<std::string>& args);

// What ends a download that does not finish: no connection (TLS included)
// within `connect`, or fewer than `low_speed_bytes` a second for
// `low_speed_time` on end, which a server that sends nothing at all meets
// as well. The system's own limits; a test console may shorten them.
struct DownloadLimits {
  std::chrono::seconds connect{30};
  uint32_t low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{60};
};

// Downloads `url` into `target`, replacing it only on success; an HTTP
// status of 400 or more is a failure, and so is a body of more than
// `max_bytes` when given, a transfer that takes longer than `max_time` when
// given, and one that meets DownloadLimits. The error text is a description
// and the failure's code as URLDownloadToFileW would give it:
// "... (0x800C0006)" (docs/downloads.md lists the codes).
Status download_to_file(const std::string& url, const std::filesystem::path& target,
                        std::optional<uint64_t> max_bytes = std::nullopt,
                        std::optional<std::chrono::seconds> max_time = std::nullopt);

// Wall clock in milliseconds since the Unix epoch, and sleeping; both follow
// the simulated desktop's virtual clock when one is in use.
int64_t now_unix_ms();
void sleep_ms(uint64_t ms);
// A monotonic clock in milliseconds (the virtual clock when one is in use).
uint64_t monotonic_ms();

// A broken invariant: one line on standard error, then the process ends.
[[noreturn]] void fatal(const std::string& message);

}  // namespace plat
