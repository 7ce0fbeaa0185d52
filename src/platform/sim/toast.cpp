// Toasts on the simulated desktop: shown toasts are recorded, and the
// handlers of the latest are kept so that an event can activate or dismiss
// them by their index. The steps before showing are recorded only when they
// fail (a `fail` event can name them), so a shown toast is one line in the
// record.
#include "platform/sim/core.hpp"

#include <pugixml.hpp>

namespace plat::toast {

using plat::detail::desktop;
using plat::detail::note;
using plat::detail::take_failure;

namespace detail {
struct NotificationCore {
  std::string xml;
  ActivatedHandler on_activated;
  DismissedHandler on_dismissed;
};
}  // namespace detail

namespace {

using Kept = plat::detail::Desktop::Toast;

// Numbers the next toast and keeps a place for its handlers, dropping the
// oldest kept toast beyond the bound. The index is taken at once, so
// concurrent toasts never share one.
size_t take_index() {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  d.toasts.emplace_back();
  if (d.toasts.size() > plat::detail::Desktop::kKeptToasts) d.toasts.pop_front();
  return d.toasts_shown++;
}

// The handlers of a shown toast, unless it was dropped meanwhile.
void keep(size_t index, Kept handlers) {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  const size_t first = d.toasts_shown - d.toasts.size();
  if (index >= first) d.toasts[index - first] = std::move(handlers);
}

// An injected failure of one step, recorded with its error.
std::optional<std::string> step_failure(Json op) {
  auto error = take_failure(op);
  if (!error) return std::nullopt;
  op["error"] = *error;
  note(std::move(op));
  return error;
}

// pugixml checks nesting, tags, attributes and entities; what XML asks of
// a whole document beyond that (one root element, no text outside it) is
// checked here, on the tree of a fragment parse, which keeps outside text.
bool one_document(const pugi::xml_document& doc) {
  int elements = 0;
  for (const pugi::xml_node& n : doc.children()) {
    if (n.type() == pugi::node_element) ++elements;
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) return false;
  }
  return elements == 1;
}

}  // namespace

Result<XmlDocument> XmlDocument::load(std::string xml) {
  if (auto e = step_failure({{"op", "toast.load"}})) return Error{*e};
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_fragment, pugi::encoding_utf8);
  if (!parsed || !one_document(doc)) {
    const std::string error = "The XML document is not well formed. (0xC00CE556)";
    note({{"op", "toast.load"}, {"error", error}, {"reason", parsed ? "not one root element" : parsed.description()}});
    return Error{error};
  }
  XmlDocument out;
  out.xml_ = std::move(xml);
  return out;
}

Result<ToastNotification> ToastNotification::create(const XmlDocument& document) {
  if (auto e = step_failure({{"op", "toast.create"}})) return Error{*e};
  ToastNotification t;
  t.core_ = std::make_shared<detail::NotificationCore>();
  t.core_->xml = document.xml();
  return t;
}

Status ToastNotification::add_activated(ActivatedHandler handler) const {
  if (auto e = step_failure({{"op", "toast.add_activated"}})) return Status::fail(*e);
  core_->on_activated = std::move(handler);
  return {};
}

Status ToastNotification::add_dismissed(DismissedHandler handler) const {
  if (auto e = step_failure({{"op", "toast.add_dismissed"}})) return Status::fail(*e);
  core_->on_dismissed = std::move(handler);
  return {};
}

Result<ToastNotifier> ToastNotifier::create(const std::string& identity) {
  if (auto e = step_failure({{"op", "toast.notifier"}, {"identity", identity}})) return Error{*e};
  ToastNotifier n;
  n.identity_ = identity;
  return n;
}

Status ToastNotifier::show(const ToastNotification& notification) const {
  if (!notification.core_) return Status::fail("no notification");
  const size_t index = take_index();
  Json op = {{"op", "toast.show"}, {"identity", identity_}, {"index", index}, {"xml", notification.core_->xml}};
  if (auto error = take_failure(op)) {
    op["error"] = *error;
    note(std::move(op));
    return Status::fail(*error);
  }
  keep(index, {notification.core_->on_activated, notification.core_->on_dismissed, nullptr});
  note(std::move(op));
  return {};
}

Status show_plain(Plain toast) {
  const size_t index = take_index();
  Json op = {{"op", "toast.show_plain"}, {"identity", toast.identity}, {"index", index},    {"title", toast.title},
             {"text", toast.text},       {"long", toast.long_duration}, {"sound", toast.sound}};
  if (auto error = take_failure(op)) {
    op["error"] = *error;
    note(std::move(op));
    return Status::fail(*error);
  }
  keep(index, {nullptr, nullptr, std::move(toast.on_activated)});
  note(std::move(op));
  return {};
}

}  // namespace plat::toast
