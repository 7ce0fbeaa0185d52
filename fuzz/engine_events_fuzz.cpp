// What the Chromium engine reads from the browser past the framing (input:
// lines, each one message of the browser): the events go through the
// engine's dispatch for one window's page, with the test playing the
// browser. A download's name never leaves the Downloads folder, its guid
// names a bare staging file, and the asset origin is asked only for a
// path that stays inside it. Each line is also read on its own as a
// download name and as a request URL.
#include "devtools/fake_browser.hpp"
#include "harness/harness.hpp"
#include "platform/chromium/engine.hpp"
#include "platform/chromium/from_browser.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

namespace cr = plat::chromium;
using plat::Json;

using devtools_test::FakeBrowser;

bool bare(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos &&
         name.size() <= cr::kMaxFileName;
}

// A path the asset origin may be asked for: absolute, with no dot segment left.
bool inside(std::string_view path) {
  if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return false;
  for (size_t at = 1; at <= path.size();) {
    const size_t end = std::min(path.find('/', at), path.size());
    const std::string_view segment = path.substr(at, end - at);
    if (segment == "." || segment == "..") return false;
    at = end + 1;
  }
  return true;
}

void read_alone(std::string_view line) {
  const std::string name = cr::bare_file_name(line);
  fuzz::check(bare(name), "a download name that is no bare name", name);
  if (cr::staging_name_ok(line))
    fuzz::check(std::filesystem::path(line).filename() == std::filesystem::path(line) && line != "." && line != "..",
                "a staging name that is no bare name", line);
  const cr::OwnRequest own = cr::own_request(line);
  if (own.host == cr::OwnRequest::Host::Assets) fuzz::check(inside(own.path), "an asset path outside", own.path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string_view> lines = fuzz::fields(fuzz::text(data, size), 64);
  for (std::string_view line : lines) read_alone(line);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  FakeBrowser browser(fds[1]);
  plat::webview::Config config;
  config.engine = "chromium";
  config.profile = "/dev/null/veza-fuzz";  // never a folder: nothing can be written under it
  auto engine = cr::Engine::over(config, nullptr, fds[0], fds[0]);
  if (!engine) fuzz::fail("the engine did not start over the fake browser", engine.error());
  const std::filesystem::path downloads = cr::default_destination("x").parent_path();

  plat::webview::ViewSetup setup;
  setup.label = "main";
  setup.assets = [](std::string_view path) -> std::optional<plat::Asset> {
    fuzz::check(inside(path), "the asset origin was asked for a path outside", path);
    return plat::Asset{"x", "text/plain"};
  };
  plat::webview::Events events;
  events.download = [&](plat::DownloadEvent& ev) {
    if (ev.kind == plat::DownloadEvent::Kind::Requested) {
      fuzz::check(ev.destination.parent_path() == downloads, "a download outside the Downloads folder",
                  ev.destination.string());
      fuzz::check(bare(ev.destination.filename().string()), "a download name that is no bare name",
                  ev.destination.string());
      ev.destination = "/dev/null/veza-fuzz" / ev.destination.filename();
      return true;
    }
    fuzz::check(!ev.success && !ev.path, "a download that could not be saved was reported saved");
    return true;
  };
  events.call = [](plat::IpcCall call) { call.reply.resolve(Json(call.cmd)); };
  auto view = (*engine)->create(setup, std::move(events));
  if (!view) fuzz::fail("no page over the fake browser", view.error());

  for (std::string_view line : lines) {
    plat::devtools::Message message = plat::devtools::read_message(line);
    if (auto* ev = std::get_if<plat::devtools::Event>(&message)) (*engine)->take(*ev);
  }
  (*view)->close();
  view->reset();
  (*engine)->shutdown();
  engine->reset();
  return 0;
}
