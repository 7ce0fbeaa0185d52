#include "platform/chromium/call_event.hpp"

#include "platform/json_read.hpp"

namespace plat::chromium {

namespace {

constexpr size_t kNone = std::string_view::npos;

size_t skip_space(std::string_view t, size_t at) {
  while (at < t.size() && (t[at] == ' ' || t[at] == '\t' || t[at] == '\n' || t[at] == '\r')) ++at;
  return at;
}

// Past the string token whose opening quote is at `at`: it ends at the
// first quote after an even run of backslashes (an odd one escapes it).
// What lies between is checked by whoever reads the string.
size_t past_string(std::string_view t, size_t at) {
  for (size_t from = at + 1;;) {
    const size_t quote = t.find('"', from);
    if (quote == kNone) return kNone;
    size_t backslashes = 0;
    while (t[quote - 1 - backslashes] == '\\') ++backslashes;  // stops at the opening quote at the latest
    if (backslashes % 2 == 0) return quote + 1;
    from = quote + 1;
  }
}

// Past the value at `at`: a string; an object or an array, the strings in
// it skipped whole; a number or a literal, up to the next delimiter. Only
// where a value ends is found here: the JSON reader checks the rest.
size_t past_value(std::string_view t, size_t at) {
  if (at >= t.size()) return kNone;
  if (t[at] == '"') return past_string(t, at);
  if (t[at] == '{' || t[at] == '[') {
    size_t depth = 0;
    while (at < t.size()) {
      const char c = t[at];
      if (c == '"') {
        at = past_string(t, at);
        if (at == kNone) return kNone;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      else if ((c == '}' || c == ']') && --depth == 0) return at + 1;
      ++at;
    }
    return kNone;
  }
  const size_t end = t.find_first_of(",:{}[]\" \t\n\r", at);
  return end == at || end == kNone ? kNone : end;
}

// Goes through the members of the object at `at` (an opening brace):
// `value(name, at)` is given each member's name and where its value starts,
// and answers where the value ends. Past the object, or kNone when it is
// not one, or a name holds an escape (it could stand for any name).
template <class Value>
size_t members(std::string_view t, size_t at, Value value) {
  at = skip_space(t, at + 1);
  if (at < t.size() && t[at] == '}') return at + 1;
  for (;;) {
    if (at >= t.size() || t[at] != '"') return kNone;
    const size_t name_end = past_string(t, at);
    if (name_end == kNone) return kNone;
    const std::string_view name = t.substr(at + 1, name_end - at - 2);
    if (name.find('\\') != kNone) return kNone;
    at = skip_space(t, name_end);
    if (at >= t.size() || t[at] != ':') return kNone;
    at = value(name, skip_space(t, at + 1));
    if (at == kNone) return kNone;
    at = skip_space(t, at);
    if (at >= t.size()) return kNone;
    if (t[at] == '}') return at + 1;
    if (t[at] != ',') return kNone;
    at = skip_space(t, at + 1);
  }
}

// Where the payload's token lies: from `at` to `end`.
struct Span {
  size_t at = kNone, end = kNone;
  bool twice = false;  // params or its payload more than once: the JSON reader would take the last
};

Span payload_span(std::string_view text) {
  Span span;
  bool params = false;
  const size_t start = skip_space(text, 0);
  if (start >= text.size() || text[start] != '{') return {};
  const size_t end = members(text, start, [&](std::string_view name, size_t at) {
    if (name != "params" || at >= text.size() || text[at] != '{') return past_value(text, at);
    span.twice = span.twice || params;
    params = true;
    return members(text, at, [&](std::string_view inner, size_t value) {
      if (inner != "payload") return past_value(text, value);
      span.twice = span.twice || span.at != kNone;
      if (value >= text.size() || text[value] != '"') return kNone;
      span.at = value;
      span.end = past_string(text, value);
      return span.end;
    });
  });
  if (end == kNone || skip_space(text, end) != text.size()) return {};
  return span;
}

}  // namespace

std::optional<CallEvent> read_call_event(std::string_view text) {
  const Span span = payload_span(text);
  if (span.at == kNone || span.twice) return std::nullopt;
  // The rest, the payload put aside, is a few hundred bytes: read whole.
  std::string rest;
  rest.reserve(text.size() - (span.end - span.at) + 2);
  rest.append(text.substr(0, span.at)).append("\"\"").append(text.substr(span.end));
  const Json event = Json::parse(rest, nullptr, false);
  const Json* method = json::find(event, "method");
  const Json* params = json::find(event, "params");
  const Json* context = params ? json::find(*params, "executionContextId") : nullptr;
  if (!method || *method != "Runtime.bindingCalled" || !params || !params->is_object() || !context ||
      !context->is_number_integer())
    return std::nullopt;
  CallEvent call;
  call.session = json::text_or_empty(event, "sessionId");
  call.name = json::text_or_empty(*params, "name");
  call.context = context->get<int64_t>();
  call.payload = text.substr(span.at, span.end - span.at);
  return call;
}

std::optional<std::string> string_token_text(std::string_view token) {
  auto value = json::parse_shallow(token, 0);
  if (!value || !value->is_string()) return std::nullopt;
  return std::move(value->get_ref<std::string&>());
}

std::optional<int64_t> leading_call_id(std::string_view token) {
  constexpr std::string_view head = R"("{\"id\":)";
  if (!token.starts_with(head)) return std::nullopt;
  size_t at = head.size();
  const bool negative = at < token.size() && token[at] == '-';
  if (negative) ++at;
  const size_t digits = at;
  int64_t id = 0;
  // Eighteen digits at most: no overflow, and far more than a page counts to.
  while (at < token.size() && at - digits < 18 && token[at] >= '0' && token[at] <= '9') id = id * 10 + (token[at++] - '0');
  if (at == digits || (token[digits] == '0' && at - digits > 1)) return std::nullopt;
  if (at >= token.size() || (token[at] != ',' && token[at] != '}')) return std::nullopt;
  return negative ? -id : id;
}

}  // namespace plat::chromium
