// Menus and the tray icon. Menu items are shared handles: copies refer to
// one native item, and its text, check mark and enabled state can change
// from any thread.
#pragma once

#include "platform/app.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {

namespace detail {
struct ItemCore;
struct TrayCore;
}  // namespace detail

// A handle around a shared core. Copying a MenuItem copies only the pointer, so every copy sees
// one text, check and enabled state. same_item tells handles to one item apart from two items that
// merely look alike.
class MenuItem {
 public:
  enum class Kind { Normal, Check, Submenu, Separator };
  // A default-made item holds no core. same_item then matches only another default-made item.
  MenuItem() = default;

  static Result<MenuItem> normal(const App& app, std::string id, std::string text, bool enabled);
  static Result<MenuItem> check(const App& app, std::string id, std::string text, bool enabled, bool checked);
  static Result<MenuItem> submenu(const App& app, std::string id, std::string text, bool enabled,
                                  std::vector<MenuItem> items);
  static Result<MenuItem> separator(const App& app);

  Kind kind() const;
  std::string id() const;
  std::string text() const;
  bool enabled() const;
  bool checked() const;
  std::vector<MenuItem> items() const;  // submenu entries
  // The setters are const because they change the shared core, not the handle, and the change
  // shows through every copy.
  Status set_text(std::string text) const;
  Status set_checked(bool checked) const;
  Status set_enabled(bool enabled) const;

  // Identity, not equality: two items made with the same id and text differ unless one is a copy
  // of the other.
  bool same_item(const MenuItem& o) const { return core_ == o.core_; }
  Json describe() const;  // {"id","kind","text","enabled"[,"checked"][,"items"]}

 private:
  friend struct detail::Core;
  explicit MenuItem(std::shared_ptr<detail::ItemCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::ItemCore> core_;
};

// The items are held by value, but each is a shared handle, so an item changed through any other
// copy changes here too.
class Menu {
 public:
  Menu() = default;
  static Result<Menu> with_items(const App& app, std::vector<MenuItem> items);
  const std::vector<MenuItem>& items() const { return items_; }
  Json describe() const;

 private:
  std::vector<MenuItem> items_;
};

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
};

struct TrayOptions {
  std::string id;
  std::optional<Image> icon;
  std::string tooltip;
  std::optional<Menu> menu;
  bool menu_on_left_click = true;
  std::function<void(const App&, const std::string& item_id)> on_menu;
  std::function<void(const App&, const TrayEvent&)> on_event;
};

// Like MenuItem, a handle over a shared core. The setters are const and act on the core. A
// default-made TrayIcon holds none.
class TrayIcon {
 public:
  TrayIcon() = default;
  // Registers the icon with the application under its id.
  static Result<TrayIcon> build(const App& app, TrayOptions options);

  std::string id() const;
  Status set_menu(Menu menu) const;
  Status set_tooltip(std::string tooltip) const;
  Status set_icon(std::optional<Image> icon) const;

  std::optional<Menu> menu() const;
  std::string tooltip() const;
  std::optional<Image> icon() const;

 private:
  friend struct detail::Core;
  explicit TrayIcon(std::shared_ptr<detail::TrayCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::TrayCore> core_;
};

}  // namespace plat
