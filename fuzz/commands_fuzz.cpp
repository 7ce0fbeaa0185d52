// The eleven page commands with their real handlers, through the bridge of
// the simulated desktop (input: command name, calling window, calling
// page's URL, one a line, then the arguments: JSON, or raw text where it
// does not parse; an empty URL stands for the window's own page). The
// shell runs as start-up runs it, its folders in a temporary directory;
// it starts afresh every few hundred inputs, so that what the calls leave
// (windows, toasts, records) stays bounded. Every call is answered with
// {"ok": true, "value": ...} or {"ok": false, "error": text}, or dropped.
#include "entry.hpp"
#include "harness/harness.hpp"
#include "platform/sim/sim.hpp"
#include "shell/process_state.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kRunsPerStart = 256;

struct Shell {
  std::filesystem::path root;
  std::thread loop;
  int runs = 0;

  Shell() {
    std::random_device rd;
    root = std::filesystem::temp_directory_path() /
           ("veza-fuzz-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    start();
  }
  ~Shell() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  static void world(const plat::Json& event) {
    const auto answer = plat::sim::drive(event);
    if (answer.is_object() && answer.contains("error")) {
      std::fprintf(stderr, "the fuzz desktop refused %s: %s\n", event.dump().c_str(), answer.dump().c_str());
      std::abort();
    }
  }

  void start() {
    plat::sim::reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    for (const char* f : {"roaming", "temp", "downloads", "desktop"}) {
      std::filesystem::create_directories(root / f);
      world({{"do", "folder"}, {"name", f}, {"path", (root / f).string()}});
    }
    world({{"do", "exe"}, {"path", (root / "app" / "talven-veza.exe").string()}});
    world({{"do", "args"}, {"list", plat::Json::array({"talven-veza"})}});
    // The update server is a closed port on this machine: checks fail at once.
    world({{"do", "connect_to"}, {"host", VEZA_HOST}, {"port", 443}, {"to", "127.0.0.1:9"}});
    // What one run of the process holds, as a fresh process has it.
    reset_process_state();
    static const ctx::ContextRef context = build_context();
    loop = std::thread([] {
      plat::Builder builder = shell_builder();
      if (auto r = run_shell(builder, context); !r) {
        std::fprintf(stderr, "the fuzz shell did not run: %s\n", r.error().c_str());
        std::abort();
      }
    });
    const bool up = plat::sim::wait_until([] {
      auto a = plat::sim::running();
      return a && a->window("main").has_value();
    });
    if (!up) {
      std::fputs("the fuzz shell did not start\n", stderr);
      std::abort();
    }
    plat::WindowOptions o;
    o.label = "huddle-1";
    o.url = "https://" VEZA_HOST "/chat/huddle?id=1";
    if (auto w = plat::sim::running()->create_window(o); !w) {
      std::fprintf(stderr, "no huddle window: %s\n", w.error().c_str());
      std::abort();
    }
    plat::sim::settle();
    plat::sim::clear_ops();
  }

  void stop() {
    if (!loop.joinable()) return;
    if (auto app = plat::sim::running()) app->exit(0);
    loop.join();
  }

  void next() {
    if (++runs % kRunsPerStart != 0) return;
    stop();
    start();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Shell shell;
  const auto f = fuzz::fields(fuzz::text(data, size), 4);
  if (f.size() < 4) return 0;
  const std::string window(f[1]);
  std::string url(f[2]);
  if (url.empty())
    url = window == "main" ? "https://" VEZA_HOST "/employee-dashboard" : "https://" VEZA_HOST "/chat/huddle?id=1";
  plat::Json args = plat::Json::parse(f[3], nullptr, false);
  if (args.is_discarded()) args = std::string(f[3]);
  plat::Json call = {{"window", window}, {"url", url}, {"cmd", std::string(f[0])}, {"args", args}};
  // The desktop takes only UTF-8 texts in its events.
  try {
    (void)call.dump();
  } catch (const plat::Json::exception&) {
    return 0;
  }
  const auto answer = plat::sim::invoke_wait(call);
  fuzz::check(answer.has_value(), "a call without an answer", call.dump());
  if (!answer->is_null()) {
    const bool error_event = answer->is_object() && answer->size() == 1 && answer->contains("error");
    if (!error_event) {
      fuzz::check(answer->is_object() && answer->contains("ok") && (*answer)["ok"].is_boolean(),
                  "an answer without ok", answer->dump());
      if ((*answer)["ok"] == true) fuzz::check(answer->contains("value"), "a success without a value", answer->dump());
      else fuzz::check((*answer)["error"].is_string(), "a failure without an error text", answer->dump());
    }
  }
  plat::sim::settle();
  plat::sim::clear_ops();
  shell.next();
  return 0;
}
