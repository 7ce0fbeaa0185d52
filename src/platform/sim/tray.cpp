// Menus and tray icons of the simulated desktop.
#include "platform/sim/core.hpp"

namespace plat {

using detail::Core;
using detail::ItemCore;
using detail::record;
using detail::TrayCore;

namespace {

// The kind's name in the record and in describe(). The switch has no default, so a value outside
// the four enumerators reaches the last return and is named "normal".
const char* kind_name(MenuItem::Kind k) {
  switch (k) {
    case MenuItem::Kind::Normal: return "normal";
    case MenuItem::Kind::Check: return "check";
    case MenuItem::Kind::Submenu: return "submenu";
    case MenuItem::Kind::Separator: return "separator";
  }
  return "normal";
}

// Every item is made here. The "menu.item" record comes first, and the shared core is built only
// if recording succeeds, so a failed record leaves no item. "checked" is recorded only for a check
// item, though the core stores it for every kind.
Result<MenuItem> make(MenuItem::Kind kind, std::string id, std::string text, bool enabled, bool checked,
                      std::vector<MenuItem> items) {
  Json op = {{"op", "menu.item"}, {"kind", kind_name(kind)}, {"id", id}, {"text", text}, {"enabled", enabled}};
  if (kind == MenuItem::Kind::Check) op["checked"] = checked;
  if (auto s = record(std::move(op)); !s) return Error{s.error()};
  auto core = std::make_shared<ItemCore>();
  core->kind = kind;
  core->id = std::move(id);
  core->text = std::move(text);
  core->enabled = enabled;
  core->checked = checked;
  core->items = std::move(items);
  return Core::item_of(std::move(core));
}

// Each item's describe() in order, so a submenu nests its children's descriptions; an item without
// a core adds null.
Json describe_items(const std::vector<MenuItem>& items) {
  Json out = Json::array();
  for (auto& i : items) out.push_back(i.describe());
  return out;
}

}  // namespace

// The App argument is not read. Each factory passes false for checked and no children unless its
// kind uses them.
Result<MenuItem> MenuItem::normal(const App&, std::string id, std::string text, bool enabled) {
  return make(Kind::Normal, std::move(id), std::move(text), enabled, false, {});
}
Result<MenuItem> MenuItem::check(const App&, std::string id, std::string text, bool enabled, bool checked) {
  return make(Kind::Check, std::move(id), std::move(text), enabled, checked, {});
}
Result<MenuItem> MenuItem::submenu(const App&, std::string id, std::string text, bool enabled,
                                   std::vector<MenuItem> items) {
  return make(Kind::Submenu, std::move(id), std::move(text), enabled, false, std::move(items));
}
Result<MenuItem> MenuItem::separator(const App&) { return make(Kind::Separator, "", "", true, false, {}); }

// The kind is read without the lock: only make() sets it, and no setter changes it. An item
// without a core reports Separator, while the other getters give empty or false.
MenuItem::Kind MenuItem::kind() const { return core_ ? core_->kind : Kind::Separator; }
std::string MenuItem::id() const {
  if (!core_) return {};
  std::lock_guard lock(core_->mu);
  return core_->id;
}
std::string MenuItem::text() const {
  if (!core_) return {};
  std::lock_guard lock(core_->mu);
  return core_->text;
}
bool MenuItem::enabled() const {
  if (!core_) return false;
  std::lock_guard lock(core_->mu);
  return core_->enabled;
}
bool MenuItem::checked() const {
  if (!core_) return false;
  std::lock_guard lock(core_->mu);
  return core_->checked;
}
std::vector<MenuItem> MenuItem::items() const {
  if (!core_) return {};
  std::lock_guard lock(core_->mu);
  return core_->items;
}
// Each setter records first and stores the value only when recording succeeded, so a failing
// record leaves the item as it was. id() takes the item's mutex itself, so it is called before
// this method takes the lock.
Status MenuItem::set_text(std::string text) const {
  if (!core_) return Status::fail("no such menu item");
  if (auto s = record({{"op", "menu.set_text"}, {"id", id()}, {"text", text}}); !s) return s;
  std::lock_guard lock(core_->mu);
  core_->text = std::move(text);
  return {};
}
Status MenuItem::set_checked(bool checked) const {
  if (!core_) return Status::fail("no such menu item");
  if (auto s = record({{"op", "menu.set_checked"}, {"id", id()}, {"checked", checked}}); !s) return s;
  std::lock_guard lock(core_->mu);
  core_->checked = checked;
  return {};
}
Status MenuItem::set_enabled(bool enabled) const {
  if (!core_) return Status::fail("no such menu item");
  if (auto s = record({{"op", "menu.set_enabled"}, {"id", id()}, {"enabled", enabled}}); !s) return s;
  std::lock_guard lock(core_->mu);
  core_->enabled = enabled;
  return {};
}

// Built under the item's lock; a submenu's children each lock their own mutex as they describe
// themselves. A check item "a", text "A", enabled and checked, gives
// {"id":"a","kind":"check","text":"A","enabled":true,"checked":true}.
Json MenuItem::describe() const {
  if (!core_) return nullptr;
  std::lock_guard lock(core_->mu);
  if (core_->kind == Kind::Separator) return {{"kind", "separator"}};
  Json j = {{"id", core_->id}, {"kind", kind_name(core_->kind)}, {"text", core_->text}, {"enabled", core_->enabled}};
  if (core_->kind == Kind::Check) j["checked"] = core_->checked;
  if (core_->kind == Kind::Submenu) j["items"] = describe_items(core_->items);
  return j;
}

// The items are stored before recording, so the record holds their full description; when
// recording fails, no menu is returned.
Result<Menu> Menu::with_items(const App&, std::vector<MenuItem> items) {
  Menu m;
  m.items_ = std::move(items);
  if (auto s = record({{"op", "menu.create"}, {"items", m.describe()}}); !s) return Error{s.error()};
  return m;
}

Json Menu::describe() const { return describe_items(items_); }

// The record comes first. The id is copied before the options are moved into the tray core, and
// the tray is then registered under that id, so a second tray with the same id replaces the first
// entry in the application's map.
Result<TrayIcon> TrayIcon::build(const App& app, TrayOptions options) {
  auto core = Core::core_of(app);
  if (!core) return Error{"no application"};
  Json op = {{"op", "tray.create"},
             {"id", options.id},
             {"tooltip", options.tooltip},
             {"icon", detail::image_summary(options.icon)},
             {"menu_on_left_click", options.menu_on_left_click},
             {"menu", options.menu ? options.menu->describe() : Json(nullptr)}};
  if (auto s = record(std::move(op)); !s) return Error{s.error()};
  auto tray = std::make_shared<TrayCore>();
  std::string id = options.id;
  tray->options = std::move(options);
  std::lock_guard lock(core->mu);
  core->trays[id] = tray;
  return Core::tray_of(tray);
}

// Each tray accessor copies its value under the tray's own mutex; the setters record before taking
// it.
std::string TrayIcon::id() const {
  std::lock_guard lock(core_->mu);
  return core_->options.id;
}
Status TrayIcon::set_menu(Menu menu) const {
  if (auto s = record({{"op", "tray.set_menu"}, {"id", id()}, {"menu", menu.describe()}}); !s) return s;
  std::lock_guard lock(core_->mu);
  core_->options.menu = std::move(menu);
  return {};
}
Status TrayIcon::set_tooltip(std::string tooltip) const {
  if (auto s = record({{"op", "tray.set_tooltip"}, {"id", id()}, {"tooltip", tooltip}}); !s) return s;
  std::lock_guard lock(core_->mu);
  core_->options.tooltip = std::move(tooltip);
  return {};
}
Status TrayIcon::set_icon(std::optional<Image> icon) const {
  if (auto s = record({{"op", "tray.set_icon"}, {"id", id()}, {"icon", detail::image_summary(icon)}}); !s) return s;
  std::lock_guard lock(core_->mu);
  core_->options.icon = std::move(icon);
  return {};
}
std::optional<Menu> TrayIcon::menu() const {
  std::lock_guard lock(core_->mu);
  return core_->options.menu;
}
std::string TrayIcon::tooltip() const {
  std::lock_guard lock(core_->mu);
  return core_->options.tooltip;
}
std::optional<Image> TrayIcon::icon() const {
  std::lock_guard lock(core_->mu);
  return core_->options.icon;
}

}  // namespace plat
