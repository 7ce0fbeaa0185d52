/*
 * Turns a JSON object into a webview::Config. Each member is read through the checked reader, and
 * the first error is returned. The values are then checked and copied in. The `--webview=` option
 * parses its text shallowly and hands the object to the same reader.
 */
#include "platform/sim/webview_choice.hpp"

namespace plat::sim {

// Declares var from expr, and returns its error from the enclosing function when it failed.
#define READ(var, expr) \
  auto var = (expr);    \
  if (!var) return Error{var.error()}

Result<webview::Config> read_webview_choice(const Members& m) {
  webview::Config c;
  // Index 0, "sim", is the default; browser and headless default to Config's own values.
  READ(engine, m.choice("engine", 0, {"sim", "chromium"}));
  READ(browser, m.text("browser", c.browser));
  READ(headless, m.flag("headless", c.headless));
  READ(host_rules, m.text("host_rules"));
  READ(profile, m.text("profile"));
  READ(spki, m.list("spki"));
  c.engine = *engine == 0 ? "sim" : "chromium";
  if (browser->empty()) return Error{m.error("browser", "the browser program is empty")};
  c.browser = std::move(*browser);
  c.headless = *headless;
  c.host_rules = std::move(*host_rules);
  c.profile = std::move(*profile);
  for (size_t i = 0; i < (*spki)->size(); ++i) {
    const std::string where = "spki[" + std::to_string(i) + "]";
    // Each key must be text; an error is placed by its index, as in "spki[2]".
    auto key = json::read_text((**spki)[i]);
    if (!key) return Error{m.error(where, key.error())};
    // Each key is one entry of a comma-separated browser flag: a comma would add entries.
    if (key->empty() || key->find_first_of(", ") != std::string::npos)
      return Error{m.error(where, "a key hash is one base64 text without commas or spaces")};
    c.spki.push_back(std::move(*key));
  }
  return c;
}

#undef READ

Result<webview::Config> parse_webview_option(std::string_view text) {
  // An object with one list in it: nothing deeper is kept.
  auto j = json::parse_shallow(text, 2);
  if (!j) return Error{"--webview=: " + j.error()};
  if (!j->is_object()) return Error{"--webview=: " + json::type_reason(*j, "a map")};
  return read_webview_choice(Members(*j, "webview"));
}

}  // namespace plat::sim
