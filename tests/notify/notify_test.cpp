// `talven_notify` on the running shell: the toast it shows, its identity,
// its image, and the fall from rich toast to plain toast to notification.
#include "notify/notify.hpp"
#include "notify/toast_setup.hpp"
#include "platform/toast.hpp"

#include "notify_fixture.hpp"

#include <gtest/gtest.h>

namespace {

class NotifyCommandTest : public NotifyTest {
 protected:
  // Goes through the same invoke path as the page, so arguments are checked before the handler
  // runs; the reply is a JSON object holding ok plus value or error.
  Json notify(Json args) { return invoke("talven_notify", std::move(args)); }

  // The XML of the last rich toast shown.
  static std::string last_xml() {
    auto shown = ops("toast.show");
    // Gives an empty string when no toast.show op is recorded or the op has no xml field, so
    // callers can search it without checking the size first.
    return shown.empty() ? "" : shown.back().value("xml", "");
  }

  static std::string conversation() { return host("/chat?conversationId=12"); }
};

TEST_F(NotifyCommandTest, ChatMessageCarriesEscapedTitleAndReplyActions) {
  start();
  // Waiting for the identity thread means both cells are set, so this toast should carry the
  // alerts identity and the logo image.
  wait_toast_setup();
  // The title holds markup characters on purpose; a successful command replies ok with a null
  // value, since it returns nothing.
  EXPECT_EQ(notify({{"title", "<b>A&B</b>"}, {"body", "hi"}, {"kind", "msg"}, {"url", conversation()}}),
            (Json{{"ok", true}, {"value", nullptr}}));
  auto shown = ops("toast.show");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["identity"], "com.talven.veza.alerts");  // both identities registered
  const std::string xml = shown[0]["xml"];
  // Each of <, > and & must reach the XML as an entity; left raw, the title would add the caller's
  // own tags or stop the document from parsing.
  EXPECT_NE(xml.find("<text>&lt;b&gt;A&amp;B&lt;/b&gt;</text>"), std::string::npos) << xml;
  // The reply input's placeholder text and an action with argument "reply" are what kind "msg"
  // adds for an inline answer.
  EXPECT_NE(xml.find("placeHolderContent=\"Reply\xE2\x80\xA6\""), std::string::npos);
  EXPECT_NE(xml.find("arguments=\"reply\""), std::string::npos);
  // The logo once the identity thread wrote it.
  const std::string logo = (private_temp() / "talven-hrms-logo.png").string();
  // The expected src is the file the identity thread wrote in the private temporary folder, not
  // any path supplied by the caller.
  EXPECT_NE(xml.find("<image placement=\"appLogoOverride\" src=\"" + logo + "\"/>"), std::string::npos);
}

TEST_F(NotifyCommandTest, IdentityAndLogoFollowTheToastCells) {
  start();
  wait_toast_setup();
  // Clearing both cells makes notify behave as if the identity thread had not run; the steps below
  // then set them one at a time.
  TOAST_ICON.forget();
  TOAST_READY.forget();
  notify({{"title", "t"}, {"body", "b"}});
  EXPECT_EQ(ops("toast.show").back()["identity"], "com.talven.veza");
  // With TOAST_ICON unset, no image element is written at all.
  EXPECT_EQ(last_xml().find("<image"), std::string::npos);
  TOAST_ICON.set("/x/logo.png");
  notify({{"title", "t"}, {"body", "b"}});
  EXPECT_EQ(ops("toast.show").back()["identity"], "com.talven.veza");  // logo before identities
  // The src comes from whatever TOAST_ICON holds, here a path the test chose.
  EXPECT_NE(last_xml().find("src=\"/x/logo.png\""), std::string::npos);
  TOAST_READY.set(true);
  notify({{"title", "t"}, {"body", "b"}});
  // Only TOAST_READY being set switches the toast to the alerts identity.
  EXPECT_EQ(ops("toast.show").back()["identity"], "com.talven.veza.alerts");
}

TEST_F(NotifyCommandTest, AvatarAtTheLimitShownOverTheLimitFallsBackToLogo) {
  start();
  wait_toast_setup();
  // at_limit is 400000 base64 characters, the largest icon still accepted; over adds one more
  // four-character group, making 400004.
  const std::string at_limit(400000, 'A'), over(400004, 'A');
  notify({{"title", "t"}, {"body", "b"}, {"icon", "data:image/png;base64," + at_limit}});
  const std::string xml = last_xml();
  // An accepted avatar is written as a talven-av- file in the private folder and shown cropped to
  // a circle.
  EXPECT_NE(xml.find("hint-crop=\"circle\" src=\"" + private_temp().string() + "/talven-av-"), std::string::npos);
  notify({{"title", "t"}, {"body", "b"}, {"icon", "data:image/png;base64," + over}});
  // An oversized avatar is dropped rather than cut down, and the toast falls back to the logo.
  EXPECT_EQ(last_xml().find("hint-crop"), std::string::npos);
  EXPECT_NE(last_xml().find("talven-hrms-logo.png"), std::string::npos);
}

// Another user made the private folder's name first: no logo and no
// avatar go into it, and toasts show without an image.
TEST_F(NotifyCommandTest, AnotherUsersFolderGetsNoImages) {
  // Giving the folder to another uid needs root, so the test skips for any other user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's folder";
  // The folder gets the very name the private folder would have for this user, so the app finds it
  // already present.
  const auto theirs = folder("temp") / ("talven-hrms-" + std::to_string(::geteuid()));
  std::filesystem::remove(theirs);
  ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
  // The mode stays 0777, so only the owner check can reject the folder, not its permissions.
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  skip_setup_wait();
  start();
  // Running the setup directly means its result is settled before TOAST_ICON is read.
  toast_icon_setup(app());
  EXPECT_FALSE(TOAST_ICON.is_set());
  notify({{"title", "t"}, {"body", "b"}, {"icon", "data:image/png;base64,UklGRg=="}});
  EXPECT_EQ(last_xml().find("<image"), std::string::npos) << last_xml();
  // Neither the logo nor the avatar was written into the other user's folder.
  EXPECT_TRUE(std::filesystem::is_empty(theirs));
}

TEST_F(NotifyCommandTest, SameAvatarWrittenOnceWebpKeptAsPng) {
  start();
  wait_toast_setup();
  const std::string webp = "data:image/webp;base64,UklGRg==";  // "RIFF"
  notify({{"title", "a"}, {"body", "b"}, {"icon", webp}});
  notify({{"title", "c"}, {"body", "d"}, {"icon", webp}});
  std::vector<std::filesystem::path> avatars;
  for (const auto& e : std::filesystem::directory_iterator(private_temp()))
    if (e.path().filename().string().starts_with("talven-av-")) avatars.push_back(e.path());
  // Equal icon data maps to one talven-av- file, so the second toast reuses it instead of writing
  // another.
  ASSERT_EQ(avatars.size(), 1u);
  // A webp data URL still gets a .png name, while the bytes are written unchanged, as read_file
  // shows.
  EXPECT_EQ(avatars[0].extension(), ".png");
  EXPECT_EQ(read_file(avatars[0]), "RIFF");
  auto shown = ops("toast.show");
  ASSERT_EQ(shown.size(), 2u);
  // The second toast points at the same file as the first.
  EXPECT_NE(shown[1]["xml"].get<std::string>().find(avatars[0].string()), std::string::npos);
}

TEST_F(NotifyCommandTest, HuddleToastIsSilentLongAndOffersJoinAndDecline) {
  start();
  // There is no wait_toast_setup here because only scenario, duration, audio and actions are
  // checked, not identity or image.
  notify({{"title", "Ann calls"}, {"body", "Huddle"}, {"kind", "huddle"}, {"url", host("/chat/huddle?id=1")}});
  const std::string xml = last_xml();
  // Kind "huddle" selects the incomingCall scenario with a long duration.
  EXPECT_TRUE(xml.starts_with("<toast launch=\"open\" scenario=\"incomingCall\" duration=\"long\">")) << xml;
  // Audio is silenced and comes right before the actions, and the first action offers to join.
  EXPECT_NE(xml.find("<audio silent=\"true\"/><actions><action content=\"Join huddle\""), std::string::npos);
}

// Level 1 fails at any of its steps: the user still gets title and body as
// a plain toast under the application identifier, without image or buttons.
TEST_F(NotifyCommandTest, EachRichToastStepFailingFallsToPlainToast) {
  start();
  wait_toast_setup();
  for (const char* step :
       {"toast.load", "toast.create", "toast.add_activated", "toast.add_dismissed", "toast.notifier", "toast.show"}) {
    SCOPED_TRACE(step);
    // mark() is the op count at this moment, so only the ops recorded in this iteration are
    // scanned.
    const size_t from = mark();
    world({{"do", "fail"}, {"op", step}, {"error", "refused (0x80070490)"}});
    // The caller still gets a null value; falling back is not reported back to it.
    EXPECT_EQ(notify({{"title", "<T>"}, {"body", "B\tody"}, {"kind", "huddle"}, {"url", host("/x")}})["value"], nullptr);
    auto all = plat::sim::ops();
    std::vector<Json> plain, rich, failed;
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i]["op"] == "toast.show_plain") plain.push_back(all[i]);
      // A failed toast.show is also recorded, carrying an error, so only the ones without an error
      // count as rich.
      if (all[i]["op"] == "toast.show" && !all[i].contains("error")) rich.push_back(all[i]);
      if (all[i]["op"] == step && all[i].contains("error")) failed.push_back(all[i]);
    }
    // Exactly one failed op per iteration: the rich path stops at its first failing step and does
    // not retry it.
    EXPECT_EQ(failed.size(), 1u);
    EXPECT_TRUE(rich.empty());
    ASSERT_EQ(plain.size(), 1u);
    // The plain toast uses the base identity even though the identity setup has finished.
    EXPECT_EQ(plain[0]["identity"], "com.talven.veza");
    EXPECT_EQ(plain[0]["title"], "<T>");  // unescaped: the builder makes its own XML
    EXPECT_EQ(plain[0]["text"], "B\tody");
    // The huddle's long duration does not carry over to the plain toast, and no sound name is
    // passed.
    EXPECT_EQ(plain[0]["long"], false);
    EXPECT_EQ(plain[0]["sound"], "");
  }
}

TEST_F(NotifyCommandTest, XmlThatDoesNotParseIsALoadFailure) {
  start();
  // What XML asks beyond what the parser checks: one root, no text outside it.
  EXPECT_FALSE(plat::toast::XmlDocument::load("<a/><b/>"));
  EXPECT_FALSE(plat::toast::XmlDocument::load("<a>text"));
  EXPECT_FALSE(plat::toast::XmlDocument::load("text<a/>"));
  EXPECT_TRUE(plat::toast::XmlDocument::load("<a b=\"&amp;\">\n</a>"));
  EXPECT_EQ(ops("toast.load").size(), 3u);
}

TEST_F(NotifyCommandTest, PlainToastFailingFallsToNotificationAndReplyIsStillNull) {
  start();
  // Both toast levels fail, leaving only the last level, a plain notification.
  world({{"do", "fail"}, {"op", "toast.show"}});
  world({{"do", "fail"}, {"op", "toast.show_plain"}});
  EXPECT_EQ(notify({{"title", "T"}, {"body", "B"}}), (Json{{"ok", true}, {"value", nullptr}}));
  auto shown = ops("notification.show");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["title"], "T");
  EXPECT_EQ(shown[0]["body"], "B");

  // Every level fails, starting with the rich toast's load; the command still replies ok with
  // null, so a total failure is never surfaced to the page.
  world({{"do", "fail"}, {"op", "toast.load"}});
  world({{"do", "fail"}, {"op", "toast.show_plain"}});
  world({{"do", "fail"}, {"op", "notification.show"}});
  EXPECT_EQ(notify({{"title", "T"}, {"body", "B"}}), (Json{{"ok", true}, {"value", nullptr}}));
}

TEST_F(NotifyCommandTest, ArgumentsAreCheckedBeforeTheHandler) {
  start();
  // The body argument is left out.
  auto r = notify({{"title", "T"}});
  EXPECT_EQ(r["ok"], false);
  // The error names the missing argument.
  EXPECT_NE(r["error"].get<std::string>().find("invalid args `body`"), std::string::npos);
  // The call is rejected before any toast is built.
  EXPECT_TRUE(ops("toast.show").empty());
  // Null for url, kind and icon is accepted the same way as leaving them out.
  EXPECT_EQ(notify({{"title", "T"}, {"body", "B"}, {"url", nullptr}, {"kind", nullptr}, {"icon", nullptr}})["ok"], true);
}

}  // namespace
