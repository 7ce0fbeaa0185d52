// Toast activation and dismissal: the handlers post to the event loop,
// where the action runs a page script in `main` or opens the main window.
#include "notify/toast_action.hpp"

#include "notify_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using Json = plat::Json;

// The arguments that a script passes to its function, read back as JSON.
Json script_args(const std::string& script) {
  // Scripts end in "})(" + arguments + ");", so the text after the last "})(", minus the trailing
  // ");" and wrapped in brackets, parses as a JSON array.
  const size_t open = script.rfind("})(");
  EXPECT_NE(open, std::string::npos) << script;
  std::string inner = script.substr(open + 3);
  EXPECT_TRUE(inner.ends_with(");")) << script;
  inner.resize(inner.size() - 2);
  // Parsing as JSON works only because the scripts write their arguments as JSON string literals.
  return Json::parse("[" + inner + "]");
}

TEST(ToastScripts, TextsReachThePageUnchanged) {
  // Quotes, a backslash, a newline, U+2028, U+2029 and </script> could each end or break a script
  // string literal.
  const std::string reply = "say \"hi\" \\ then\nnew line \u2028 and \u2029 and </script>";
  // The @REPLY@ in the URL checks that the reply is never substituted into it.
  const std::string url = "https://h/c?conversationId=1&x=@REPLY@";
  const std::string s = toast_reply_script(url, reply);
  // Reading the arguments back unchanged shows that both texts reach the page exactly.
  EXPECT_EQ(script_args(s), (Json{url, reply}));
  // Line and paragraph separators are escaped so that older engines keep the literal on one line.
  EXPECT_EQ(s.find("\u2028"), std::string::npos);
  EXPECT_EQ(s.find('\n'), std::string::npos);
  // tlToastReply is used when present; if it is absent or throws, the URL is opened through
  // tlAppOpenTab instead.
  EXPECT_TRUE(s.starts_with("(function(u,t){try{if(window.tlToastReply){window.tlToastReply(u,t);return;}}catch(e){}"
                            "if(window.tlAppOpenTab){window.tlAppOpenTab(u);}})("));
  // A single quote is left as it is, because the argument is a double-quoted JSON string.
  EXPECT_EQ(toast_read_script("u'1"), "(function(u){try{if(window.tlToastRead)window.tlToastRead(u);}catch(e){}})(\"u'1\");");
  EXPECT_EQ(toast_join_script("u"),
            "(function(u){try{if(window.tlToastJoin){window.tlToastJoin(u);return;}}catch(e){}"
            "window.open(u,'tl-huddle','width=960,height=680');})(\"u\");");
  // Decline takes no URL; the localStorage write and the tlHudDecline call are guarded separately,
  // so either one failing does not stop the other.
  EXPECT_EQ(toast_decline_script(),
            "(function(){try{localStorage.setItem('tl_ring_stop',JSON.stringify({cid:'*',t:Date.now()}));}catch(e){}"
            "try{if(window.tlHudDecline)window.tlHudDecline();}catch(e){}})();");
}

class ToastActionTest : public NotifyTest {
 protected:
  // Shows a rich toast of `kind` and returns its index.
  size_t show(const std::string& kind, const std::string& url) {
    Json args = {{"title", "T"}, {"body", "B"}, {"kind", kind}};
    // The url is left out when empty, so the toast carries no link.
    if (!url.empty()) args["url"] = url;
    EXPECT_EQ(invoke("talven_notify", args)["ok"], true);
    auto shown = ops("toast.show");
    EXPECT_FALSE(shown.empty());
    // Returns 0 when nothing was shown, after the EXPECT has recorded the failure.
    return shown.empty() ? 0 : shown.back()["index"].get<size_t>();
  }

  void hide_main() {
    ASSERT_EQ(invoke("talven_close_window")["ok"], true);
    // Settling makes the hide finish before callers take their mark, so it is not counted among
    // the effects.
    plat::sim::settle();
  }

  // "eval" with the script's first characters, or the window operation.
  static std::vector<std::string> effects(size_t from) {
    // Settling first lets posted handlers run, so their effects are in the op list.
    plat::sim::settle();
    std::vector<std::string> out;
    auto all = plat::sim::ops();
    for (size_t i = from; i < all.size(); ++i) {
      const std::string op = all[i].value("op", "");
      // The first 40 characters are enough to tell the action scripts apart.
      if (op == "webview.eval") out.push_back("eval " + all[i]["script"].get<std::string>().substr(0, 40));
      else if (op == "window.show" || op == "window.set_focus") out.push_back(op);
    }
    return out;
  }

  const std::string conv = host("/chat?conversationId=12");
};

TEST_F(ToastActionTest, ActionsByWord) {
  start();
  struct Case {
    const char* action;
    const char* url;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"read", "L", {"eval " + toast_read_script("L").substr(0, 40)}},
      {"decline", "L", {"eval " + toast_decline_script().substr(0, 40)}},
      {"join", "L", {"eval " + toast_join_script("L").substr(0, 40)}},
      {"dismiss", "L", {}},
      {"open", "", {"window.show", "window.set_focus"}},
      {"", "", {"window.show", "window.set_focus"}},
      {"Read", "", {"window.show", "window.set_focus"}},  // exact words only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    const size_t from = mark();
    // toast_action runs on the event loop through post, as the activation handlers do.
    ASSERT_TRUE(app().post([a = app(), c] { toast_action(a, c.action, c.url, ""); }));
    plat::sim::settle();
    EXPECT_EQ(effects(from), c.want);
  }
}

TEST_F(ToastActionTest, SendWithReplyRunsReplyScriptAndKeepsMainHidden) {
  start();
  const size_t index = show("msg", conv);
  hide_main();
  const size_t from = mark();
  const std::string reply = "a \"quote\", a \\ and\na break \u2028";
  world({{"do", "toast_activate"}, {"index", index}, {"arguments", "reply"}, {"input", {{"reply", reply}}}});
  auto evals = ops("webview.eval", "main");
  ASSERT_FALSE(evals.empty());
  EXPECT_EQ(evals.back()["script"], toast_reply_script(conv, reply));
  EXPECT_EQ(script_args(evals.back()["script"]), (Json{conv, reply}));
  // Only the eval happens: a reply is sent without bringing main forward.
  EXPECT_EQ(effects(from).size(), 1u);  // no show, no focus
}

TEST_F(ToastActionTest, BlankOrMissingReplyOpensTheConversation) {
  start();
  const size_t index = show("msg", conv);
  // Whitespace only (including U+3000), an empty string, a number, a missing key and no input at
  // all each count as no reply.
  const Json inputs[] = {Json{{"reply", " \t\u3000 "}}, Json{{"reply", ""}}, Json{{"reply", 5}}, Json::object(), nullptr};
  for (const Json& input : inputs) {
    SCOPED_TRACE(input.dump());
    hide_main();
    const size_t from = mark();
    Json ev = {{"do", "toast_activate"}, {"index", index}, {"arguments", "reply"}};
    if (!input.is_null()) ev["input"] = input;
    EXPECT_EQ(world(ev), nullptr);
    auto fx = effects(from);
    // Show and focus come first, and the last effect is the script that opens the conversation.
    ASSERT_GE(fx.size(), 3u);
    EXPECT_EQ(fx[0], "window.show");
    EXPECT_TRUE(fx.back().starts_with("eval (function(u){try{if(window.tlAppOpenTab)")) << fx.back();
    EXPECT_TRUE(MAIN_SHOWN.load());
  }
}

TEST_F(ToastActionTest, BodyClickOpensTheLinkOrOnlyShowsMain) {
  start();
  // Kind "" gives a plain body-click toast, here with a link.
  const size_t with_url = show("", host("/leave/3"));
  const size_t without = show("", "");
  hide_main();
  size_t from = mark();
  world({{"do", "toast_activate"}, {"index", with_url}, {"arguments", "open"}});
  auto fx = effects(from);
  // Show, focus, then the tlAppOpenTab script for the link.
  ASSERT_EQ(fx.size(), 3u);
  EXPECT_NE(fx[2].find("tlAppOpenTab"), std::string::npos);
  hide_main();
  from = mark();
  // An activation that carries no argument string shows main without running any script.
  world({{"do", "toast_activate"}, {"index", without}, {"no_args", true}});
  EXPECT_EQ(effects(from), (std::vector<std::string>{"window.show", "window.set_focus"}));
}

TEST_F(ToastActionTest, OnlyUserDismissalOfHuddleToastDeclines) {
  start();
  const size_t huddle = show("huddle", host("/chat/huddle?id=1"));
  const size_t plain = show("", "");
  struct Case {
    size_t index;
    Json reason;  // null: no readable reason
    bool declines;
  };
  // Only reason 0 on the huddle toast declines; reasons 1, 2 and 7, an unreadable reason and any
  // reason on a toast without kind do nothing.
  const Case cases[] = {{huddle, 0u, true},  {huddle, 1u, false}, {huddle, 2u, false},
                        {huddle, nullptr, false}, {huddle, 7u, false}, {plain, 0u, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason.dump());
    const size_t from = mark();
    Json ev = {{"do", "toast_dismiss"}, {"index", c.index}};
    if (!c.reason.is_null()) ev["reason"] = c.reason;
    world(ev);
    const auto fx = effects(from);
    if (c.declines) EXPECT_EQ(fx, (std::vector<std::string>{"eval " + toast_decline_script().substr(0, 40)}));
    else EXPECT_TRUE(fx.empty());
  }
}

TEST_F(ToastActionTest, PlainToastClickOpensItsUrl) {
  start();
  // Failing toast.create sends the notification to the plain toast.
  world({{"do", "fail"}, {"op", "toast.create"}});
  invoke("talven_notify", {{"title", "T"}, {"body", "B"}, {"kind", "msg"}, {"url", conv}});
  auto plain = ops("toast.show_plain");
  ASSERT_EQ(plain.size(), 1u);
  hide_main();
  const size_t from = mark();
  // Whatever the activation reports, a plain toast only opens its link.
  world({{"do", "toast_activate"}, {"index", plain[0]["index"]}, {"arguments", "read"}});
  auto fx = effects(from);
  // A plain toast behaves like a body click: show, focus, then open the link.
  ASSERT_EQ(fx.size(), 3u);
  EXPECT_NE(fx[2].find("tlAppOpenTab"), std::string::npos);
}

TEST_F(ToastActionTest, WithoutMainScriptsDoNothingOpenStillShows) {
  start();
  const size_t index = show("msg", conv);
  ASSERT_TRUE(app().window("main")->destroy());
  // Destroying is asynchronous, so the test waits until main is really gone.
  ASSERT_TRUE(wait_for([this] { return !app().window("main").has_value(); }));
  // Resetting the flag means the final check sees only what the open action did.
  MAIN_SHOWN.exchange(false);
  for (const char* action : {"read", "decline", "join"}) {
    world({{"do", "toast_activate"}, {"index", index}, {"arguments", action}});
  }
  world({{"do", "toast_activate"}, {"index", index}, {"arguments", "reply"}, {"input", {{"reply", "x"}}}});
  // With no main window, none of the script actions evaluates anything.
  EXPECT_TRUE(ops("webview.eval").empty());
  world({{"do", "toast_activate"}, {"index", index}, {"arguments", "open"}});
  // Open still shows main even after it was destroyed.
  EXPECT_TRUE(MAIN_SHOWN.load());
}

}  // namespace
