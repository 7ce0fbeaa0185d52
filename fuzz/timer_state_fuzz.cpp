// The work-timer state a page sends with talven_timer_state (input: the
// state text), rebuilt into the tray menu as the command does it. Whatever
// the page sends, the menu keeps its fixed entries and its texts are UTF-8
// without control characters.
#include "entry.hpp"
#include "harness/harness.hpp"
#include "platform/sim/sim.hpp"
#include "tray.hpp"

#include <unicode/utf8.h>

#include <string>

namespace {

plat::Status with_tray(const plat::App& app) {
  app.manage<ctx::ContextRef>(build_context());
  return build_tray(app);
}

bool clean_text(const std::string& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0 || c < 0x20 || (c >= 0x7f && c <= 0x9f)) return false;
  }
  return true;
}

void check_items(const plat::Json& items) {
  for (const auto& item : items) {
    if (item.contains("text"))
      fuzz::check(clean_text(item["text"].get<std::string>()), "a menu text with a control character or bad UTF-8",
                  item.dump(-1, ' ', true));
    if (item.contains("items")) check_items(item["items"]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const plat::App app = fuzz::sim_app(with_tray);
  plat::sim::clear_ops();
  talven_timer_state(app, std::string(fuzz::text(data, size)));
  plat::sim::settle();
  const auto menus = plat::sim::ops_named("tray.set_menu");
  fuzz::check(menus.size() == 1, "the menu was not rebuilt");
  const plat::Json& menu = menus[0]["menu"];
  fuzz::check(menu.size() >= 7 && menu.front()["id"] == "open" && menu.back()["id"] == "quit",
              "the menu lost its fixed entries", menu.dump());
  check_items(menu);
  return 0;
}
