// Windows Runtime toast notifications, and the plain-toast builder.
#pragma once

#include "platform/types.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace plat::toast {

class XmlDocument {
 public:
  // Loads toast XML; fails on text that is not well-formed XML.
  static Result<XmlDocument> load(std::string xml);
  const std::string& xml() const { return xml_; }

 private:
  std::string xml_;
};

struct Activated {
  std::string arguments;                         // ToastActivatedEventArgs.Arguments
  std::map<std::string, std::string> user_input;  // UserInput
};

enum class DismissReason { UserCanceled = 0, ApplicationHidden = 1, TimedOut = 2 };

struct Notification {
  XmlDocument document;
  // Called on a thread of the notification platform.
  std::function<void(const Activated&)> on_activated;
  std::function<void(DismissReason)> on_dismissed;
};

// ToastNotificationManager.CreateToastNotifier(identity).Show(notification).
Status show(const std::string& identity, Notification notification);

struct Plain {
  std::string identity;
  std::string title;
  std::string text;
  bool long_duration = false;
  std::string sound;  // empty: default
  std::function<void()> on_activated;
};
Status show_plain(Plain toast);

}  // namespace plat::toast
