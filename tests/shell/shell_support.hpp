// The shell fixture with the process-wide state of one run reset, so that
// every start in a test behaves like a fresh process, plus a compact view
// of the recorded operations for order checks.
#pragma once

#include "process_state.hpp"
#include "shell_fixture.hpp"

#include <set>
#include <string>
#include <vector>

class FreshShellTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    reset_process_state();
  }

  // The base fixture's start can return while the loop does not take work
  // yet (the application is listed before its loop runs), so this one waits
  // until the setup step has made `main` and then for one round trip.
  void start(std::vector<std::string> args = {"talven-veza"}) {
    ShellTest::start(std::move(args));
    ASSERT_TRUE(wait_for([] {
      auto a = plat::sim::running();
      return a && a->window("main").has_value();
    })) << "the setup step did not create main";
    plat::sim::settle();
  }

  // A later run of the program: the running one ends, the next starts fresh.
  void restart(std::vector<std::string> args = {"talven-veza"}) {
    stop();
    reset_process_state();
    start(std::move(args));
  }

  // Position in the record where the operations of the next step begin.
  static size_t mark() { return plat::sim::ops().size(); }

  // "op label detail" for every operation since `from` whose name is in `keep`.
  static std::vector<std::string> trail(size_t from, const std::set<std::string>& keep) {
    std::vector<std::string> out;
    auto all = plat::sim::ops();
    for (size_t i = from; i < all.size(); ++i) {
      const Json& op = all[i];
      const std::string name = op.value("op", "");
      if (!keep.count(name)) continue;
      // Appended piece by piece: GCC 12 at -O3 takes `" " + string` for an
      // overlapping copy (a false -Wrestrict).
      std::string line = name;
      auto add = [&line](const std::string& piece) {
        line += ' ';
        line += piece;
      };
      if (op.contains("label")) add(op["label"].get<std::string>());
      for (const char* k : {"visible", "level", "shortcut", "factor"})
        if (op.contains(k)) add(op[k].is_string() ? op[k].get<std::string>() : op[k].dump());
      out.push_back(line);
    }
    return out;
  }

  plat::Window open_window(const std::string& label) {
    plat::WindowOptions o;
    o.label = label;
    o.url = std::string("https://") + VEZA_HOST + "/chat/huddle?id=" + label;
    auto w = app().create_window(o);
    EXPECT_TRUE(w.ok()) << w.error();
    return *w;
  }

  static std::string host_url(const std::string& path) { return std::string("https://") + VEZA_HOST + path; }
};
