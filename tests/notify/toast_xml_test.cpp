// The toast document: kind, head, image, audio and actions, byte for byte.
#include "notify/toast_xml.hpp"

#include <gtest/gtest.h>

namespace {

// toast_kind compares the kind word exactly, so case and a trailing space both make it Plain.
// "msg" becomes Reply only when the URL carries a conversationId query, while "huddle" is Huddle
// whatever the URL.
TEST(ToastKind, ExactWordsOnly) {
  const std::string conv = "https://h/chat?conversationId=7";
  struct Case {
    const char* kind;
    std::string url;
    ToastKind want;
  };
  const Case cases[] = {
      {"msg", conv, ToastKind::Reply},       {"msg", "https://h/chat", ToastKind::Plain},
      {"huddle", "", ToastKind::Huddle},     {"huddle", conv, ToastKind::Huddle},
      {"Huddle", "", ToastKind::Plain},      {"huddle ", "", ToastKind::Plain},
      {"MSG", conv, ToastKind::Plain},       {"", conv, ToastKind::Plain},
      {"other", "", ToastKind::Plain},
  };
  // The cases have no names, so the kind and URL go into each failure message to show which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(toast_kind(c.kind, c.url), c.want) << c.kind << " " << c.url;
}

// The title and body are escaped: the tags become entities and the tab is dropped ("hi\tthere"
// gives "hithere"). The avatar is used instead of the logo and gets a circle crop. A Reply adds a
// text input and the Send and Mark as read actions.
TEST(ToastXml, ReplyToastWithAvatar) {
  const std::optional<std::string> avatar = "/tmp/talven-av-0123456789abcdef.png";
  const std::string logo = "/tmp/talven-hrms-logo.png";
  EXPECT_EQ(toast_xml(ToastKind::Reply, "<b>A&B</b>", "hi\tthere", avatar, &logo),
            "<toast launch=\"open\" duration=\"short\"><visual><binding template=\"ToastGeneric\">"
            "<text>&lt;b&gt;A&amp;B&lt;/b&gt;</text><text>hithere</text>"
            "<image placement=\"appLogoOverride\" hint-crop=\"circle\" src=\"/tmp/talven-av-0123456789abcdef.png\"/>"
            "</binding></visual>"
            "<actions><input id=\"reply\" type=\"text\" placeHolderContent=\"Reply\xE2\x80\xA6\"/>"
            "<action content=\"Send\" arguments=\"reply\" hint-inputId=\"reply\" activationType=\"foreground\"/>"
            "<action content=\"Mark as read\" arguments=\"read\" activationType=\"background\"/></actions>"
            "</toast>");
}

// With no avatar the logo path is used without a crop. Its apostrophe and angle brackets are
// escaped but its backslashes are kept. A huddle rings as an incoming call with a long duration,
// silent audio, and Join and Decline actions.
TEST(ToastXml, HuddleToastWithLogo) {
  const std::string logo = "C:\\Temp\\it's <logo>.png";
  EXPECT_EQ(toast_xml(ToastKind::Huddle, "Call", "from Ann", std::nullopt, &logo),
            "<toast launch=\"open\" scenario=\"incomingCall\" duration=\"long\"><visual>"
            "<binding template=\"ToastGeneric\"><text>Call</text><text>from Ann</text>"
            "<image placement=\"appLogoOverride\" src=\"C:\\Temp\\it&apos;s &lt;logo&gt;.png\"/>"
            "</binding></visual><audio silent=\"true\"/>"
            "<actions><action content=\"Join huddle\" arguments=\"join\" activationType=\"foreground\"/>"
            "<action content=\"Decline\" arguments=\"decline\" activationType=\"background\"/></actions>"
            "</toast>");
}

// With no avatar and a null logo there is no image element, and a Plain toast has no actions. The
// line feed stays raw.
TEST(ToastXml, PlainNoticeWithoutImage) {
  EXPECT_EQ(toast_xml(ToastKind::Plain, "T", "line\nfeed", std::nullopt, nullptr),
            "<toast launch=\"open\" duration=\"short\"><visual><binding template=\"ToastGeneric\">"
            "<text>T</text><text>line\nfeed</text></binding></visual></toast>");
}

}  // namespace
