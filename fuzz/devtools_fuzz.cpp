// The browser's DevTools pipe (input: one knob byte, then the bytes the
// browser writes): cut into the same messages however the reads split it,
// no message longer than the limit (a longer one is skipped, and what comes
// after it is still cut the same way), and every message read into a reply,
// an event or nothing, as the client then hands it on. A page's post
// through the bridge's binding is read on as the engine reads it: its
// arguments are never deeper than the bridge takes. A method is read from a
// message's first member alone only when that member is named so. A call's
// event read for routing, without its payload, gives what reading it whole
// gives, and the call's number read from the payload's start is the post's.
#include "harness/harness.hpp"
#include "platform/chromium/call_event.hpp"
#include "platform/chromium/devtools.hpp"
#include "platform/chromium/page_post.hpp"
#include "platform/json_read.hpp"

#include <string>
#include <vector>

namespace {

namespace dt = plat::devtools;

struct Cut {
  std::vector<std::string> messages;
  size_t skipped = 0;
};

Cut cut(std::string_view stream, size_t limit, size_t step) {
  dt::Framer framer(limit);
  Cut out;
  for (size_t at = 0; at < stream.size(); at += step)
    framer.feed(stream.substr(at, step), [&](std::string_view m) { out.messages.emplace_back(m); });
  out.skipped = framer.skipped();
  return out;
}

// What the framing must give: every NUL-ended piece within the limit, and
// the count of longer ones (the unfinished rest counted once it is too long).
// The routing read against the whole message read as the JSON reader reads it.
void check_routing(const std::string& text) {
  const auto call = plat::chromium::read_call_event(text);
  if (!call) return;
  const plat::Json whole = plat::Json::parse(text, nullptr, false);
  const auto payload = plat::chromium::string_token_text(call->payload);
  fuzz::check(whole.is_discarded() == !payload, "a call read for routing that is JSON only in part", text);
  if (!payload) return;
  const plat::Json* method = plat::json::find(whole, "method");
  const plat::Json* params = plat::json::find(whole, "params");
  fuzz::check(method && *method == "Runtime.bindingCalled" && params, "a call routed that is no call", text);
  const plat::Json* own = plat::json::find(*params, "payload");
  const plat::Json* context = plat::json::find(*params, "executionContextId");
  fuzz::check(own && *own == *payload, "a call routed with another payload than its own", text);
  fuzz::check(context && *context == call->context, "a call routed to another context", text);
  fuzz::check(plat::json::text_or_empty(*params, "name") == call->name, "a call routed from another binding", text);
  fuzz::check(plat::json::text_or_empty(whole, "sessionId") == call->session, "a call routed to another session", text);
  const auto id = plat::chromium::leading_call_id(call->payload);
  if (!id) return;
  const auto post = nlohmann::ordered_json::parse(*payload, nullptr, false);
  if (post.is_discarded()) return;
  fuzz::check(post.is_object() && !post.empty() && post.begin().key() == "id" && post.begin().value() == *id,
              "a call's number read from its start is not its first member", *payload);
}

Cut expected(std::string_view stream, size_t limit) {
  Cut out;
  for (size_t nul; (nul = stream.find('\0')) != std::string_view::npos; stream.remove_prefix(nul + 1)) {
    if (nul <= limit) out.messages.emplace_back(stream.substr(0, nul));
    else ++out.skipped;
  }
  if (stream.size() > limit) ++out.skipped;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view stream = fuzz::text(data, size);
  if (stream.empty()) return 0;
  // The knob picks the limit (16 to 4048 bytes) and the size of the reads (1 to 10 bytes).
  const auto knob = static_cast<uint8_t>(stream.front());
  stream.remove_prefix(1);
  const size_t limit = 16 + (knob & 0x3f) * 64u;
  const size_t step = 1 + (knob >> 6) * 3u;

  const Cut whole = cut(stream, limit, stream.size() + 1);
  const Cut split = cut(stream, limit, step);
  const Cut want = expected(stream, limit);
  fuzz::check(whole.skipped == split.skipped, "the skipping depends on how the reads split the stream");
  fuzz::check(whole.messages == split.messages, "the messages depend on how the reads split the stream");
  fuzz::check(whole.messages == want.messages, "a message within the limit was lost or cut wrong");
  fuzz::check(whole.skipped == want.skipped, "a message over the limit was not skipped, or one within it was");

  for (const std::string& text : whole.messages) {
    fuzz::check(text.size() <= limit, "a message longer than the limit", text.substr(0, 200));
    fuzz::check(text.find('\0') == std::string::npos, "a message with its end inside", text.substr(0, 200));
    // Key order kept, so that the first member is the first written (a
    // repeated key keeps its first place and its last value).
    const auto ordered = nlohmann::ordered_json::parse(text, nullptr, false);
    const auto method = dt::leading_method(text);
    if (method && !ordered.is_discarded())
      fuzz::check(ordered.is_object() && !ordered.empty() && ordered.begin().key() == "method" &&
                      ordered.begin().value() == *method,
                  "a method read from a message whose first member is no such method", text);
    check_routing(text);
    dt::Message message = dt::read_message(text);
    if (auto* reply = std::get_if<dt::Reply>(&message)) {
      if (reply->result) fuzz::check(reply->result->is_object(), "a reply whose result is not an object", text);
    } else if (auto* ev = std::get_if<dt::Event>(&message)) {
      fuzz::check(ev->params.is_object(), "an event whose parameters are not an object", text);
      // The engine queues a copy of every event for its worker.
      const dt::Event queued = *ev;
      fuzz::check(queued.params == ev->params, "a copied event differs", text);
      const plat::Json* payload = plat::json::find(queued.params, "payload");
      if (queued.method != "Runtime.bindingCalled" || !payload || !payload->is_string()) continue;
      const std::string& raw = payload->get_ref<const std::string&>();
      const std::string mended = plat::chromium::mend_lone_surrogates(raw);
      fuzz::check(plat::chromium::mend_lone_surrogates(mended) == mended, "mending lone surrogates twice changes more",
                  raw.substr(0, 200));
      auto post = plat::chromium::read_post(raw);
      if (!post) continue;
      fuzz::check(!plat::json::nested_deeper_than(post->payload.json, plat::kMaxArgDepth),
                  "a post whose arguments are deeper than the bridge takes", text);
      // The dispatcher copies and writes out what it was given.
      (void)plat::Json(post->payload.json).dump(-1, ' ', false, plat::Json::error_handler_t::replace);
    }
  }
  return 0;
}
