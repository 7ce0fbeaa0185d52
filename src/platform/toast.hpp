// Windows Runtime toast notifications, and the plain-toast builder.
//
// A rich toast is built in the steps Windows takes: load the XML, create
// the notification, register its handlers, get a notifier for an identity,
// show. Each step can fail on its own. Handlers are called later on a
// thread of the notification platform, possibly several at once.
#pragma once

#include "platform/types.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace plat::toast {

namespace detail {
struct NotificationCore;
}

class XmlDocument {
 public:
  // XmlDocument.LoadXml: fails on text that is not a well-formed XML document.
  static Result<XmlDocument> load(std::string xml);
  const std::string& xml() const { return xml_; }

 private:
  std::string xml_;
};

// ToastActivatedEventArgs.
struct Activated {
  std::optional<std::string> arguments;                // Arguments; absent when it cannot be read
  std::optional<std::map<std::string, Json>> user_input;  // UserInput; absent when there is none
};

// ToastDismissedEventArgs.Reason.
enum class DismissReason { UserCanceled = 0, ApplicationHidden = 1, TimedOut = 2 };

// Absent arguments: the event came without them (or the reason could not be read).
using ActivatedHandler = std::function<void(const std::optional<Activated>&)>;
using DismissedHandler = std::function<void(std::optional<DismissReason>)>;

// ToastNotification.
class ToastNotification {
 public:
  // ToastNotification(XmlDocument).
  static Result<ToastNotification> create(const XmlDocument& document);
  Status add_activated(ActivatedHandler handler) const;
  Status add_dismissed(DismissedHandler handler) const;

 private:
  friend class ToastNotifier;
  std::shared_ptr<detail::NotificationCore> core_;
};

// ToastNotificationManager.CreateToastNotifier(identity).
class ToastNotifier {
 public:
  static Result<ToastNotifier> create(const std::string& identity);
  Status show(const ToastNotification& notification) const;
  const std::string& identity() const { return identity_; }

 private:
  std::string identity_;
};

struct Plain {
  std::string identity;
  std::string title;
  std::string text;
  bool long_duration = false;
  std::string sound;  // empty: the default notification sound
  std::function<void()> on_activated;
};
Status show_plain(Plain toast);

}  // namespace plat::toast
