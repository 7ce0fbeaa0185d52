// A toast's activation (input: the action word, the toast's URL, then the
// reply: a JSON value, or raw text where it does not parse), through the
// rich toast's Activated handler on the simulated desktop. Every page
// script built from it is one line whose string literals read back, with a
// decoder of the target's own, as the URL and the reply; a click runs at
// most one script, in `main`, and one of those.
#include "harness/harness.hpp"
#include "main_window.hpp"
#include "notify/toast_action.hpp"
#include "platform/sim/sim.hpp"

#include <initializer_list>
#include <string>
#include <utility>

namespace res {
extern const std::string_view script_toast_read;
extern const std::string_view script_toast_decline;
extern const std::string_view script_toast_reply;
extern const std::string_view script_toast_join;
extern const std::string_view script_open_in_main;
}  // namespace res

namespace {

using Marks = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// `script` is `tmpl` with each mark replaced by a JSON string literal of
// its text (invalid UTF-8 read as U+FFFD), and holds no line break.
void check_filled(const std::string& script, std::string_view tmpl, Marks marks) {
  for (char32_t c : fuzz::utf8_decode(script))
    fuzz::check(c != '\n' && c != '\r' && c != 0x2028 && c != 0x2029, "a script of more than one line", script);
  size_t at = 0;
  for (size_t i = 0; i < tmpl.size();) {
    bool filled = false;
    for (const auto& [mark, text] : marks) {
      if (tmpl.compare(i, mark.size(), mark) != 0) continue;
      const auto read = fuzz::js_string(script, at);
      fuzz::check(read.has_value(), "a mark not filled with one script-safe literal", script);
      fuzz::check(*read == fuzz::utf8_encode(fuzz::utf8_decode(text)), "a literal that stands for other text", script);
      i += mark.size();
      filled = true;
      break;
    }
    if (filled) continue;
    fuzz::check(at < script.size() && script[at] == tmpl[i], "a script that differs from its template", script);
    ++at, ++i;
  }
  fuzz::check(at == script.size(), "text after the script's end", script);
}

plat::Status make_main(const plat::App& app) {
  plat::WindowOptions o;
  o.label = "main";
  o.url = "https://" VEZA_HOST "/";
  if (auto w = app.create_window(o); !w) return plat::Error{w.error()};
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const plat::App app = fuzz::sim_app(make_main);
  const auto f = fuzz::fields(fuzz::text(data, size), 3);
  if (f.size() < 3) return 0;
  const std::string action(f[0]), url(f[1]);
  // The reply as the platform hands it over: an entry of the user input.
  plat::Json reply = plat::Json::parse(f[2], nullptr, false);
  if (reply.is_discarded()) reply = std::string(f[2]);
  const std::string reply_text = reply.is_string() ? reply.get<std::string>() : "";

  const std::string read = toast_read_script(url), join = toast_join_script(url),
                    answer = toast_reply_script(url, reply_text), open = open_in_main_script(url),
                    decline = toast_decline_script();
  check_filled(read, res::script_toast_read, {{"@URL@", url}});
  check_filled(join, res::script_toast_join, {{"@URL@", url}});
  check_filled(answer, res::script_toast_reply, {{"@URL@", url}, {"@REPLY@", reply_text}});
  check_filled(open, res::script_open_in_main, {{"@URL@", url}});
  fuzz::check(decline == res::script_toast_decline, "a decline script that is not the fixed one", decline);

  plat::sim::clear_ops();
  plat::toast::Activated args;
  args.arguments = action;
  args.user_input = std::map<std::string, plat::Json>{{"reply", reply}};
  toast_activated_handler(app, url)(args);
  // The handler posts the action, and the action posts its script.
  plat::sim::settle();
  plat::sim::settle();
  const auto evals = plat::sim::ops_named("webview.eval");
  fuzz::check(evals.size() <= 1, "a click that ran more than one script", action);
  const bool scripted = action == "read" || action == "decline" || action == "join";
  fuzz::check(!scripted || evals.size() == 1, "a click on a scripted action that ran no script", action);
  if (evals.empty()) return 0;
  const std::string ran = evals[0].value("script", "");
  fuzz::check(evals[0].value("label", "") == "main", "a script run outside main", evals[0].dump());
  fuzz::check(ran == read || ran == join || ran == answer || ran == open || ran == decline,
              "a script that is none of the ones built", ran);
  if (action == "read") fuzz::check(ran == read, "read ran another script", ran);
  if (action == "join") fuzz::check(ran == join, "join ran another script", ran);
  if (action == "decline") fuzz::check(ran == decline, "decline ran another script", ran);
  return 0;
}
