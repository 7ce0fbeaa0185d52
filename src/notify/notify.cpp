/*
 * Shows a notification by the richest means that works: toast XML is built from the kind, URL,
 * avatar and logo and shown as a rich toast. When any step of that fails, a plain toast is built
 * from the bare texts. When that also fails, the app's desktop notification service is used. Rich
 * toasts read the cells set by the setup thread to choose their identity and logo.
 */
#include "notify/notify.hpp"

#include "context/context.hpp"
#include "notify/avatar.hpp"
#include "notify/toast_action.hpp"
#include "notify/toast_cells.hpp"
#include "notify/toast_xml.hpp"
#include "platform/system.hpp"
#include "platform/toast.hpp"

namespace toast = plat::toast;

namespace {

// Null without an icon or without the private temp folder, and the toast then falls back to the
// logo image.
std::optional<std::string> avatar_of(const std::optional<std::string>& icon) {
  if (!icon) return std::nullopt;
  auto own = plat::private_temp_folder();
  if (!own) return std::nullopt;
  return avatar_file(*own, *icon);
}

}  // namespace

plat::Status rich_toast(const plat::App& app, const std::string& xml, bool huddle, const std::string& url) {
  auto doc = toast::XmlDocument::load(xml);
  if (!doc) return plat::Error{doc.error()};
  auto notification = toast::ToastNotification::create(*doc);
  if (!notification) return plat::Error{notification.error()};
  if (auto s = notification->add_activated(toast_activated_handler(app, url)); !s) return s;
  if (huddle)
    if (auto s = notification->add_dismissed(toast_dismissed_handler(app)); !s) return s;
  // Once the setup thread has finished registering both identities, rich toasts show under the
  // alerts identity; before that, they show under the app identifier.
  const std::string identity = TOAST_READY.is_set() ? kAlertsIdentity : ctx::context_of(app).config.identifier;
  auto notifier = toast::ToastNotifier::create(identity);
  if (!notifier) return plat::Error{notifier.error()};
  return notifier->show(*notification);
}

void talven_notify(const plat::App& app, const std::string& title, const std::string& body,
                   const std::optional<std::string>& url, const std::optional<std::string>& kind,
                   const std::optional<std::string>& icon) {
  const std::string url_text = url.value_or("");
  const ToastKind k = toast_kind(kind.value_or(""), url_text);
  const std::string xml = toast_xml(k, title, body, avatar_of(icon), TOAST_ICON.get());
  if (rich_toast(app, xml, k == ToastKind::Huddle, url_text)) return;

  // The builder makes its own XML from the plain texts.
  toast::Plain plain;
  plain.identity = ctx::context_of(app).config.identifier;
  plain.title = title;
  plain.text = body;
  plain.on_activated = plain_toast_callback(app, url);
  if (toast::show_plain(std::move(plain))) return;

  (void)app.notify(title, body);
}
