// A started shell with the huddle side's process-wide values reset, and
// short views of what the huddle commands asked of the desktop.
#pragma once

#include "huddle/presence.hpp"
#include "huddle/remote_control.hpp"
#include "shell/shell_support.hpp"

#include <string>
#include <vector>

// World entries of the simulated desktop.
inline plat::Json monitor(int x, int y, unsigned w, unsigned h) {
  return {{"x", x}, {"y", y}, {"width", w}, {"height", h}};
}
inline plat::Json output(int l, int t, int r, int b, bool attached = true) {
  return {{"rect", {l, t, r, b}}, {"attached", attached}};
}

class HuddleTest : public FreshShellTest {
 protected:
  void SetUp() override {
    FreshShellTest::SetUp();
    for (auto* v : {&CTRL_X, &CTRL_Y, &CTRL_W, &CTRL_H}) v->exchange(0);
    start();
  }
  void TearDown() override {
    INK_FOLLOW.fetch_add(1);  // a follow loop of this test ends at its next check
    FreshShellTest::TearDown();
  }

  // A page call from `window`, whose page is on the VEZA host.
  static Json call(const std::string& cmd, Json args, const std::string& window = "main") {
    return invoke(cmd, std::move(args), window, host_url("/chat/huddle?c=t"));
  }
  static Json ok(Json value) { return Json{{"ok", true}, {"value", std::move(value)}}; }
  static Json failed(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }

  // The one `window.create` for `label` since `from`.
  static Json created(size_t from, const std::string& label) {
    Json found;
    auto all = plat::sim::ops();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].value("op", "") == "window.create" && all[i].value("label", "") == label) {
        EXPECT_TRUE(found.is_null()) << "two windows created for " << label;
        found = all[i];
      }
    return found;
  }

  // "op x,y" / "op WxH" / "op" for the window operations on `label` since `from`.
  static std::vector<std::string> window_ops(size_t from, const std::string& label) {
    std::vector<std::string> out;
    auto all = plat::sim::ops();
    for (size_t i = from; i < all.size(); ++i) {
      const Json& op = all[i];
      const std::string name = op.value("op", "");
      if (!name.starts_with("window.") || op.value("label", "") != label) continue;
      if (name == "window.is_visible" || name == "window.hwnd" || name == "window.current_monitor") continue;
      std::string line = name.substr(7);
      if (op.contains("x")) line += " " + op["x"].dump() + "," + op["y"].dump();
      if (op.contains("width")) line += " " + op["width"].dump() + "x" + op["height"].dump();
      if (op.contains("ignore")) line += op["ignore"].get<bool>() ? " on" : " off";
      out.push_back(line);
    }
    return out;
  }

  static uint64_t hwnd_of(const std::string& label) {
    auto w = plat::sim::running()->window(label);
    EXPECT_TRUE(w.has_value()) << label;
    return w ? w->hwnd().value_or(0) : 0;
  }
};
