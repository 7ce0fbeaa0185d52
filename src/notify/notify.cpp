#include "notify/notify.hpp"

// To be filled: rich toast, with the plain toast as fallback.
void talven_notify(const plat::App& app, const std::string& title, const std::string& body,
                   const std::optional<std::string>& url, const std::optional<std::string>& kind,
                   const std::optional<std::string>& icon) {
  (void)app;
  (void)title;
  (void)body;
  (void)url;
  (void)kind;
  (void)icon;
}
