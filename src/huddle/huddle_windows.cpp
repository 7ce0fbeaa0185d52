#include "huddle/huddle_windows.hpp"

#include "browser_args.hpp"
#include "context/url/url.hpp"
#include "huddle/loop_job.hpp"
#include "main_window.hpp"
#include "veza_run.hpp"

namespace res {
extern const std::string_view script_mute_huddle;
}

namespace {

constexpr std::string_view kHuddlePrefix = "huddle-";
constexpr size_t kCallIdMax = 48;
constexpr std::string_view kDefaultTitle = "\xF0\x9F\x8E\xA7 Huddle";  // U+1F3A7 HEADPHONE

bool call_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The last "c" of the query, else the path without its leading "/meet/"s.
std::string call_id_source(const url::Url& link) {
  std::string source;
  for (auto& [name, value] : link.query_pairs())
    if (name == "c") source = value;
  if (!source.empty()) return source;
  const std::string path = link.pathname();
  std::string_view rest = path;
  while (rest.starts_with("/meet/")) rest.remove_prefix(std::string_view("/meet/").size());
  return std::string(rest);
}

std::string call_id(const url::Url& link) {
  std::string id;
  for (char c : call_id_source(link)) {
    if (!call_id_char(c)) continue;
    id += c;
    if (id.size() == kCallIdMax) break;
  }
  return id.empty() ? "call" : id;
}

}  // namespace

plat::Result<HuddleLink> huddle_link(std::string_view url) {
  auto parsed = url::parse(url);
  if (!parsed) return plat::Error{"bad url: " + parsed.error};
  const url::Url& link = *parsed.url;
  // Port and user information are not part of the check.
  if (link.scheme != "https" || link.host != VEZA_HOST) return plat::Error{std::string("only ") + VEZA_HOST + " links"};
  const std::string path = link.pathname();
  if (!path.starts_with("/chat/huddle") && !path.starts_with("/meet/"))
    return plat::Error{"only huddle and meeting links"};
  return HuddleLink{std::string(kHuddlePrefix) + call_id(link), link.href()};
}

plat::WindowOptions huddle_window_options(const HuddleLink& link, const std::optional<std::string>& title) {
  plat::WindowOptions o;
  o.label = link.label;
  o.url = link.url;
  o.title = title ? *title : std::string(kDefaultTitle);  // an empty title stays empty
  o.inner_size = plat::LogicalSize{1000, 700};
  o.min_inner_size = plat::LogicalSize{300, 190};
  o.focused = true;
  o.background = plat::Rgba{0x1C, 0x34, 0x40, 0xFF};
  o.browser_args = std::string(kBrowserArgs);
  o.drag_drop = false;  // drops reach the page
  return o;
}

plat::Result<std::string> talven_open_huddle(const plat::App& app, const std::string& url,
                                             const std::optional<std::string>& title) {
  auto link = huddle_link(url);
  if (!link) return plat::Error{link.error()};
  if (auto existing = app.window(link->label)) {
    auto visible = existing->is_visible();  // a minimised window counts as visible
    if (visible && *visible) {
      (void)existing->unminimize();
      (void)existing->set_focus();
      return link->label;
    }
    // Hidden, or its state unknown: replace it. The new window is made in
    // the same job on the event loop that queues the old one's destruction,
    // so when that destruction is applied the call goes on in the new
    // window, and the window-event hook keeps the call's tools.
    std::optional<plat::Result<plat::Window>> made;
    const bool ran = run_on_loop(app, [&] {
      (void)existing->destroy();
      made = app.create_window(huddle_window_options(*link, title));
    });
    if (!ran) return plat::Error{"the event loop is not running"};
    if (!*made) return plat::Error{made->error()};
    sync_main_rest(app, "");
    return link->label;
  }
  auto made = app.create_window(huddle_window_options(*link, title));
  if (!made) return plat::Error{made.error()};
  sync_main_rest(app, "");
  return link->label;
}

void mute_huddles(const plat::App& app) {
  for (const auto& w : app.webview_windows())
    if (w.label().starts_with(kHuddlePrefix)) run_for_veza(w, std::string(res::script_mute_huddle));
}
