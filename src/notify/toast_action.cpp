#include "notify/toast_action.hpp"

#include "js_literal.hpp"
#include "main_window.hpp"
#include "text_util.hpp"
#include "veza_run.hpp"

#include <initializer_list>
#include <utility>

namespace res {
extern const std::string_view script_toast_read;
extern const std::string_view script_toast_decline;
extern const std::string_view script_toast_reply;
extern const std::string_view script_toast_join;
}  // namespace res

namespace {

// Puts each literal in the place of its mark, scanning the script once, so
// that a text which happens to contain a mark is never filled itself.
std::string fill(std::string_view script, std::initializer_list<std::pair<std::string_view, std::string_view>> marks) {
  std::string out;
  for (size_t i = 0; i < script.size();) {
    bool filled = false;
    for (const auto& [mark, text] : marks) {
      if (script.compare(i, mark.size(), mark) == 0) {
        out += js_string_literal(text);
        i += mark.size();
        filled = true;
        break;
      }
    }
    if (!filled) out += script[i++];
  }
  return out;
}

void open_or_show(const plat::App& app, const std::string& url) {
  if (url.empty()) show_main(app);
  else open_in_main(app, url);
}

// The "reply" entry of the activation's user input, when it is a string.
std::string reply_text(const plat::toast::Activated& a) {
  if (!a.user_input) return {};
  auto it = a.user_input->find("reply");
  if (it == a.user_input->end() || !it->second.is_string()) return {};
  return it->second.get<std::string>();
}

}  // namespace

std::string toast_read_script(std::string_view url) { return fill(res::script_toast_read, {{"@URL@", url}}); }
std::string toast_decline_script() { return std::string(res::script_toast_decline); }
std::string toast_reply_script(std::string_view url, std::string_view reply) {
  return fill(res::script_toast_reply, {{"@URL@", url}, {"@REPLY@", reply}});
}
std::string toast_join_script(std::string_view url) { return fill(res::script_toast_join, {{"@URL@", url}}); }

void toast_action(const plat::App& app, const std::string& action, const std::string& url,
                  const std::string& reply) {
  // These actions leave the window as it is; when main shows another site
  // they do not run, and main goes back to the toast's page (a declined
  // call has none: the dashboard). A reply is dropped then, never kept.
  if (action == "dismiss") return;
  if (action == "read") return run_in_main(app, toast_read_script(url), url);
  if (action == "decline") return run_in_main(app, toast_decline_script(), "");
  if (action == "join") return run_in_main(app, toast_join_script(url), url);
  if (action == "reply") {
    // Trimming needs UTF-8; a reply that is not UTF-8 is not blank.
    const bool blank = valid_utf8(reply) && trim_unicode_space(reply).empty();
    if (blank) return open_in_main(app, url);
    return run_in_main(app, toast_reply_script(url, reply), url);
  }
  open_or_show(app, url);  // "open", the empty word and anything else
}

plat::toast::ActivatedHandler toast_activated_handler(const plat::App& app, std::string url) {
  return [app, url = std::move(url)](const std::optional<plat::toast::Activated>& args) {
    std::string action, reply;
    if (args) {
      action = args->arguments.value_or("");
      reply = reply_text(*args);
    }
    (void)app.post([app, action, url, reply] { toast_action(app, action, url, reply); });
  };
}

plat::toast::DismissedHandler toast_dismissed_handler(const plat::App& app) {
  return [app](std::optional<plat::toast::DismissReason> reason) {
    if (reason != plat::toast::DismissReason::UserCanceled) return;  // hidden, timed out, unreadable
    (void)app.post([app] { toast_action(app, "decline", "", ""); });
  };
}

std::function<void()> plain_toast_callback(const plat::App& app, std::optional<std::string> url) {
  return [app, url = std::move(url)] {
    (void)app.post([app, url] { open_or_show(app, url.value_or("")); });
  };
}
