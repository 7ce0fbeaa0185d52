// The browser as a child process with its DevTools pipe on descriptors 3
// (what it reads) and 4 (what it writes), in a process group of its own so
// that its helper processes end with it.
#pragma once

#include "platform/types.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace plat::chromium {

struct BrowserProcess {
  pid_t pid = -1;
  int to_browser = -1;    // our end of its descriptor 3
  int from_browser = -1;  // our end of its descriptor 4
};

// Starts `program` (looked up through the PATH) with exactly `args`; its
// standard input and output are /dev/null, its standard error `stderr_path`
// (empty: /dev/null), its environment `env` ("NAME=value" each; empty: ours).
Result<BrowserProcess> spawn_browser(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& stderr_path = {}, const std::vector<std::string>& env = {});

// Our environment for the browser of `profile`. Without a runtime folder
// (XDG_RUNTIME_DIR) its audio client would make one in the temporary folder
// and leave it there: it gets one of its own in the profile, made here.
std::vector<std::string> browser_environment(const std::filesystem::path& profile);

// Waits up to `grace` for the process to end, then kills its group; reaps
// it. A browser that had to be killed cannot remove the folder of its
// singleton socket in the temporary folder: that folder, found through the
// link in `profile`, is removed here.
void end_browser(pid_t pid, std::chrono::milliseconds grace, const std::filesystem::path& profile);

}  // namespace plat::chromium
