/*
 * Builds the rich toast document as one string. It holds a head chosen by kind, a generic binding
 * with the escaped title and body, and an optional image. Replies and huddles also get action
 * buttons, whose arguments are the action words the activation handler acts on.
 */
#include "notify/toast_xml.hpp"

#include "notify/xml_esc.hpp"

namespace {

constexpr std::string_view kPlainHead = R"(<toast launch="open" duration="short">)";
constexpr std::string_view kHuddleHead = R"(<toast launch="open" scenario="incomingCall" duration="long">)";
constexpr std::string_view kSilentAudio = R"(<audio silent="true"/>)";
// The placeholder ends in U+2026, one character.
constexpr std::string_view kReplyActions =
    R"(<actions><input id="reply" type="text" placeHolderContent="Reply)"
    "\u2026"
    R"("/><action content="Send" arguments="reply" hint-inputId="reply" activationType="foreground"/>)"
    R"(<action content="Mark as read" arguments="read" activationType="background"/></actions>)";
constexpr std::string_view kHuddleActions =
    R"(<actions><action content="Join huddle" arguments="join" activationType="foreground"/>)"
    R"(<action content="Decline" arguments="decline" activationType="background"/></actions>)";

std::string image_element(const std::optional<std::string>& avatar, const std::string* logo) {
  // The avatar is cropped to a circle; the logo is shown as it is.
  if (avatar) return R"(<image placement="appLogoOverride" hint-crop="circle" src=")" + xml_esc(*avatar) + R"("/>)";
  if (logo) return R"(<image placement="appLogoOverride" src=")" + xml_esc(*logo) + R"("/>)";
  return {};
}

}  // namespace

ToastKind toast_kind(std::string_view kind, std::string_view url) {
  // Both conditions are needed: kind "msg" with a URL holding "conversationId=" gives Reply, while
  // kind "msg" without it gives Plain.
  if (kind == "msg" && url.find("conversationId=") != std::string_view::npos) return ToastKind::Reply;
  if (kind == "huddle") return ToastKind::Huddle;
  return ToastKind::Plain;
}

std::string toast_xml(ToastKind kind, std::string_view title, std::string_view body,
                      const std::optional<std::string>& avatar, const std::string* logo) {
  const bool huddle = kind == ToastKind::Huddle;
  // A body click carries "open" in both heads, which the activation handler treats as opening the
  // toast's URL.
  std::string x(huddle ? kHuddleHead : kPlainHead);
  x += R"(<visual><binding template="ToastGeneric"><text>)";
  x += xml_esc(title);
  x += "</text><text>";
  x += xml_esc(body);
  x += "</text>";
  x += image_element(avatar, logo);
  x += "</binding></visual>";
  // Huddle toasts are silent and long-lived, with Join and Decline buttons in place of a reply
  // box.
  if (huddle) x += kSilentAudio;
  if (kind == ToastKind::Reply) x += kReplyActions;
  if (huddle) x += kHuddleActions;
  x += "</toast>";
  return x;
}
