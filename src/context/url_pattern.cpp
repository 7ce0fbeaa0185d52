#include "context/url_pattern.hpp"

#include "context/url/percent_encoding.hpp"

#include <charconv>
#include <optional>

namespace ctx {

namespace {

using plat::Error;
using plat::Result;

// ---- tokens ----

enum class Tok { Char, Escaped, Asterisk, Modifier, Invalid, End };

struct Token {
  Tok type;
  size_t index;       // byte offset in the input
  std::string value;  // the character (for an escape: the escaped one)
};

size_t utf8_len(unsigned char b) {
  if (b >= 0xF0) return 4;
  if (b >= 0xE0) return 3;
  if (b >= 0xC0) return 2;
  return 1;
}

bool name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
}

// The standard's tokenizer, limited to what the supported syntax needs. The
// lenient form (whole constructor strings) turns a stray ":" or a trailing
// "\" into an invalid-char token; the strict form (single components) fails.
Result<std::vector<Token>> tokenize(std::string_view s, bool lenient) {
  std::vector<Token> out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t len = std::min(utf8_len(c), s.size() - i);
    if (c == '*') {
      out.push_back({Tok::Asterisk, i, "*"});
    } else if (c == '+' || c == '?') {
      out.push_back({Tok::Modifier, i, std::string(1, static_cast<char>(c))});
    } else if (c == '\\') {
      if (i + 1 == s.size()) {
        if (!lenient) return Error{"trailing \"\\\" at position " + std::to_string(i)};
        out.push_back({Tok::Invalid, i, "\\"});
      } else {
        const size_t el = std::min(utf8_len(static_cast<unsigned char>(s[i + 1])), s.size() - i - 1);
        out.push_back({Tok::Escaped, i, std::string(s.substr(i + 1, el))});
        i += 1 + el;
        continue;
      }
    } else if (c == '{' || c == '}') {
      return Error{"groups (\"{\" and \"}\") are not supported, at position " + std::to_string(i)};
    } else if (c == '(') {
      return Error{"regular expressions are not supported, at position " + std::to_string(i)};
    } else if (c == ':') {
      if (i + 1 < s.size() && name_start(static_cast<unsigned char>(s[i + 1])))
        return Error{"named groups are not supported, at position " + std::to_string(i)};
      if (!lenient) return Error{"invalid \":\" at position " + std::to_string(i)};
      out.push_back({Tok::Invalid, i, ":"});
    } else {
      out.push_back({Tok::Char, i, std::string(s.substr(i, len))});
    }
    i += len;
  }
  out.push_back({Tok::End, s.size(), ""});
  return out;
}

// ---- components ----

using Component = UrlPattern::Component;

constexpr std::string_view kSpecial[] = {"ftp", "file", "http", "https", "ws", "wss"};

bool is_special(std::string_view scheme) {
  for (auto s : kSpecial)
    if (s == scheme) return true;
  return false;
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return "";
}

// Compared in lower case: "HTTPS" names the same scheme as "https".
std::string lower_ascii(std::string s) {
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

struct Context {
  std::string protocol;  // the protocol component's pattern text
  bool special = false;  // the protocol component matches a special scheme
};

// The standard's per-component canonicalisation of fixed text.
Result<std::string> canonical(Component c, const std::string& v, const Context& cx) {
  if (v.empty()) return std::string();
  switch (c) {
    case Component::Protocol: {
      std::string out;
      for (size_t i = 0; i < v.size(); ++i) {
        char ch = v[i];
        const bool alpha = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
        const bool other = (ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == '.';
        if (!alpha && !(other && i > 0)) return Error{"invalid protocol \"" + v + "\""};
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        out += ch;
      }
      return out;
    }
    case Component::Username:
    case Component::Password:
      return url::percent_encode(v, url::EncodeSet::Userinfo);
    case Component::Hostname: {
      // Parsed as the host of a dummy URL; anything that would end the host
      // there is refused instead of silently changing what the host is.
      int depth = 0;
      for (char ch : v) {
        if (ch == '[') ++depth;
        if (ch == ']') --depth;
        if (ch == '/' || ch == '?' || ch == '#' || ch == '@' || ch == '\\' || (ch == ':' && depth == 0))
          return Error{"invalid hostname \"" + v + "\""};
      }
      auto r = url::parse((cx.special ? "https://" : "x-pattern://") + v + "/");
      if (!r) return Error{"invalid hostname \"" + v + "\": " + r.error};
      return r.url->hostname();
    }
    case Component::Port: {
      unsigned n = 0;
      for (char ch : v) {
        if (ch < '0' || ch > '9') return Error{"invalid port \"" + v + "\""};
        n = n * 10 + static_cast<unsigned>(ch - '0');
        if (n > 65535) return Error{"invalid port \"" + v + "\""};
      }
      std::string out = std::to_string(n);
      if (is_special(cx.protocol) && out == default_port(cx.protocol)) return std::string();
      return out;
    }
    case Component::Pathname: {
      if (!cx.special) return url::percent_encode(v, url::EncodeSet::C0Control);
      const bool leading = v[0] == '/';
      std::string mod = leading ? "" : "/-";
      for (char ch : v) {
        if (ch == '?') mod += "%3F";
        else if (ch == '#') mod += "%23";
        else mod += ch;
      }
      auto r = url::parse("https://dummy.invalid" + mod);
      if (!r) return Error{"invalid pathname \"" + v + "\": " + r.error};
      std::string p = r.url->pathname();
      if (leading) return p;
      // The piece goes on from a segment before it; a dot segment that takes
      // away the stand-in segment in front of it has no meaning there.
      if (!p.starts_with("/-")) return Error{"invalid pathname \"" + v + "\": it leaves its path segment"};
      return p.substr(2);
    }
    case Component::Search:
      return url::percent_encode(v, url::EncodeSet::Query);
    case Component::Hash:
      return url::percent_encode(v, url::EncodeSet::Fragment);
  }
  return Error{"unknown component"};
}

// ---- one component: its pattern text into a matcher ----

using url_pattern_detail::Matcher;
using url_pattern_detail::Part;

// Wildcards and canonical fixed text; the runs of text between wildcards
// are canonicalised whole, as the standard does.
Result<std::vector<Part>> component_parts(Component c, const std::string& text, const Context& cx) {
  auto toks = tokenize(text, false);
  if (!toks) return Error{toks.error()};
  std::vector<Part> parts;
  std::string run;
  for (const Token& t : *toks) {
    if (t.type == Tok::Char || t.type == Tok::Escaped) {
      run += t.value;
      continue;
    }
    if (t.type != Tok::Asterisk && t.type != Tok::End)
      return Error{"modifier \"" + t.value + "\" is not supported, at position " + std::to_string(t.index)};
    auto fixed = canonical(c, run, cx);
    if (!fixed) return Error{fixed.error()};
    if (!fixed->empty()) parts.push_back({false, std::move(*fixed)});
    run.clear();
    if (t.type == Tok::Asterisk && (parts.empty() || !parts.back().wildcard)) parts.push_back({true, {}});
  }
  return parts;
}

Matcher matcher_of(std::vector<Part> parts) {
  Matcher m;
  if (parts.empty()) {
    m.kind = Matcher::Exact;
  } else if (parts.size() == 1) {
    m.kind = parts[0].wildcard ? Matcher::Any : Matcher::Exact;
    if (m.kind == Matcher::Exact) m.exact = parts[0].text;
  } else {
    m.kind = Matcher::General;
  }
  m.parts = std::move(parts);
  return m;
}

Result<Matcher> compile_component(Component c, const std::string& text, const Context& cx) {
  auto parts = component_parts(c, text, cx);
  if (!parts) return Error{parts.error()};
  return matcher_of(std::move(*parts));
}

bool matches_special(const Matcher& protocol) {
  for (auto s : kSpecial)
    if (protocol.matches(s)) return true;
  return false;
}

// ---- the standard's constructor-string parser ----

enum class State { Init, Proto, Authority, User, Pass, Host, Port, Path, Query, Frag, Done };

// The text of each component the string gives; the others stay unset.
using Texts = std::array<std::optional<std::string>, UrlPattern::kComponents>;
using Tokens = std::vector<Token>;

// The parser between two tokens.
struct Cursor {
  State state = State::Init;
  size_t token = 0;      // the token looked at
  size_t start = 0;      // the first token of the current component
  int brackets = 0;      // "[" without its "]" in the hostname
  bool special = false;  // the protocol matches a special scheme
  Texts texts;
};

const Token& token_at(const Tokens& toks, size_t i) { return i < toks.size() ? toks[i] : toks.back(); }

// The character `v`, not a wildcard or a modifier.
bool plain(const Tokens& toks, size_t i, std::string_view v) {
  const Token& t = token_at(toks, i);
  return t.value == v && (t.type == Tok::Char || t.type == Tok::Escaped || t.type == Tok::Invalid);
}

// "?" starts the search unless it is the modifier of a wildcard.
bool search_prefix(const Tokens& toks, size_t i) {
  if (plain(toks, i, "?")) return true;
  const Token& t = token_at(toks, i);
  if (t.type != Tok::Modifier || t.value != "?") return false;
  return i == 0 || token_at(toks, i - 1).type != Tok::Asterisk;
}

bool one_of(State s, std::initializer_list<State> set) {
  for (State x : set)
    if (x == s) return true;
  return false;
}

Component component_of(State s) {
  switch (s) {
    case State::Proto: return Component::Protocol;
    case State::User: return Component::Username;
    case State::Pass: return Component::Password;
    case State::Host: return Component::Hostname;
    case State::Port: return Component::Port;
    case State::Path: return Component::Pathname;
    case State::Query: return Component::Search;
    default: return Component::Hash;
  }
}

// The text of the current component, up to the token looked at.
std::string piece(const Cursor& c, const Tokens& toks, std::string_view input) {
  const size_t from = toks[c.start].index;
  return std::string(input.substr(from, toks[c.token].index - from));
}

// Reads the current component again from its first token, as `s`.
Cursor rewind_to(Cursor c, State s) {
  c.token = c.start;
  c.state = s;
  return c;
}

// Ends the current component at the token looked at, fills in the empty
// components the jump to `next` passes over, and starts `next` after
// `skip` more tokens.
Cursor change(Cursor c, State next, size_t skip, const Tokens& toks, std::string_view input) {
  if (!one_of(c.state, {State::Init, State::Authority, State::Done}))
    c.texts[component_of(c.state)] = piece(c, toks, input);
  Texts& t = c.texts;
  if (c.state != State::Init && next != State::Done) {
    using enum State;
    if (one_of(c.state, {Proto, Authority, User, Pass}) && one_of(next, {Port, Path, Query, Frag}) &&
        !t[Component::Hostname])
      t[Component::Hostname] = "";
    if (one_of(c.state, {Proto, Authority, User, Pass, Host, Port}) && one_of(next, {Query, Frag}) &&
        !t[Component::Pathname])
      t[Component::Pathname] = c.special ? "/" : "";
    if (one_of(c.state, {Proto, Authority, User, Pass, Host, Port, Path}) && next == Frag && !t[Component::Search])
      t[Component::Search] = "";
  }
  c.state = next;
  c.token += skip;
  c.start = c.token;
  return c;
}

// Where the ":" after the protocol leads: "//" starts the authority, and
// so does a special scheme without it.
Result<Cursor> after_protocol(Cursor c, const Tokens& toks, std::string_view input) {
  auto protocol = compile_component(Component::Protocol, piece(c, toks, input), Context{});
  if (!protocol) return Error{protocol.error()};
  c.special = matches_special(*protocol);
  const bool slashes = plain(toks, c.token + 1, "/") && plain(toks, c.token + 2, "/");
  const State next = slashes || c.special ? State::Authority : State::Path;
  return change(std::move(c), next, slashes ? 3 : 1, toks, input);
}

struct Jump {
  State to;
  size_t skip;  // tokens the delimiter takes
};

// A hostname, a port or a path ends at "/" (where the path starts), at
// the search's "?" or at "#"; a path has no "/" to end at.
std::optional<Jump> end_of_host_part(State s, const Tokens& toks, size_t i) {
  if (s != State::Path && plain(toks, i, "/")) return Jump{State::Path, 0};
  if (search_prefix(toks, i)) return Jump{State::Query, 1};
  if (plain(toks, i, "#")) return Jump{State::Frag, 1};
  return std::nullopt;
}

// One token of the constructor string.
Result<Cursor> step(Cursor c, const Tokens& toks, std::string_view input) {
  const size_t i = c.token;
  if (toks[i].type == Tok::End) {
    if (c.state == State::Init) return Error{"a relative pattern needs a base URL"};
    if (c.state == State::Authority) return rewind_to(std::move(c), State::Host);
    return change(std::move(c), State::Done, 0, toks, input);
  }
  switch (c.state) {
    case State::Init:
      if (plain(toks, i, ":")) return rewind_to(std::move(c), State::Proto);
      break;
    case State::Proto:
      if (plain(toks, i, ":")) return after_protocol(std::move(c), toks, input);
      break;
    case State::Authority:
      if (plain(toks, i, "@")) return rewind_to(std::move(c), State::User);
      if (plain(toks, i, "/") || search_prefix(toks, i) || plain(toks, i, "#"))
        return rewind_to(std::move(c), State::Host);
      break;
    case State::User:
      if (plain(toks, i, ":")) return change(std::move(c), State::Pass, 1, toks, input);
      if (plain(toks, i, "@")) return change(std::move(c), State::Host, 1, toks, input);
      break;
    case State::Pass:
      if (plain(toks, i, "@")) return change(std::move(c), State::Host, 1, toks, input);
      break;
    case State::Host:
      if (plain(toks, i, "[")) {
        ++c.brackets;
        break;
      }
      if (plain(toks, i, "]")) {
        --c.brackets;
        break;
      }
      if (plain(toks, i, ":") && c.brackets == 0) return change(std::move(c), State::Port, 1, toks, input);
      [[fallthrough]];
    case State::Port:
    case State::Path:
      if (auto jump = end_of_host_part(c.state, toks, i))
        return change(std::move(c), jump->to, jump->skip, toks, input);
      break;
    case State::Query:
      if (plain(toks, i, "#")) return change(std::move(c), State::Frag, 1, toks, input);
      break;
    case State::Frag:
    case State::Done:
      break;
  }
  ++c.token;
  return c;
}

Result<Texts> split_components(const Tokens& toks, std::string_view input) {
  Cursor c;
  while (c.state != State::Done) {
    auto next = step(std::move(c), toks, input);
    if (!next) return Error{next.error()};
    c = std::move(*next);
  }
  return std::move(c.texts);
}

// The texts to compile: absent components accept anything, and so do an
// empty search or hash and an empty path or "/"; a host without a port
// accepts the default port only.
std::array<std::string, UrlPattern::kComponents> pattern_texts(Texts given) {
  if (given[Component::Hostname] && !given[Component::Port]) given[Component::Port] = "";
  std::array<std::string, UrlPattern::kComponents> text;
  for (size_t i = 0; i < text.size(); ++i) text[i] = given[i] ? std::move(*given[i]) : std::string(1, '*');
  const std::string protocol = lower_ascii(text[Component::Protocol]);
  std::string& port = text[Component::Port];
  if (is_special(protocol) && port == default_port(protocol)) port.clear();
  for (std::string* any : {&text[Component::Search], &text[Component::Hash]})
    if (any->empty()) any->push_back('*');
  std::string& path = text[Component::Pathname];
  if (path.empty() || path == "/") path.assign(1, '*');
  return text;
}

}  // namespace

// ---- matching one component ----

bool url_pattern_detail::Matcher::matches(std::string_view value) const {
  switch (kind) {
    case Any:
      return true;
    case Exact:
      return value == exact;
    case General:
      break;
  }
  // Wildcards match any run of bytes, and no two fixed parts are adjacent,
  // so the leftmost place of each middle part is as good as any.
  size_t i = 0, n = parts.size(), pos = 0, end = value.size();
  if (!parts[0].wildcard) {
    if (!value.starts_with(parts[0].text)) return false;
    pos = parts[0].text.size();
    i = 1;
  }
  if (n > i && !parts[n - 1].wildcard) {
    const std::string& t = parts[n - 1].text;
    if (end - pos < t.size() || !value.ends_with(t)) return false;
    end -= t.size();
    --n;
  }
  for (; i < n; ++i) {
    if (parts[i].wildcard) continue;
    const std::string& t = parts[i].text;
    const size_t f = value.find(t, pos);
    if (f == std::string_view::npos || f + t.size() > end) return false;
    pos = f + t.size();
  }
  return true;
}

plat::Result<UrlPattern> UrlPattern::compile(std::string_view input) {
  const std::string src(input);
  auto fail = [&](const std::string& why) { return Error{"invalid URL pattern \"" + src + "\": " + why}; };

  auto toks = tokenize(input, true);
  if (!toks) return fail(toks.error());
  auto given = split_components(*toks, input);
  if (!given) return fail(given.error());
  const auto text = pattern_texts(std::move(*given));

  UrlPattern p;
  p.source_ = src;
  // Later components are canonical for the scheme the protocol names.
  Context cx;
  for (size_t i = 0; i < kComponents; ++i) {
    const auto c = static_cast<Component>(i);
    auto m = compile_component(c, text[i], cx);
    if (!m) return fail(m.error());
    if (c == Component::Protocol) cx = Context{lower_ascii(text[i]), matches_special(*m)};
    p.comps_[i] = std::move(*m);
  }
  return p;
}

bool UrlPattern::test(std::string_view u) const {
  auto r = url::parse(u);
  return r && test(*r.url);
}

bool UrlPattern::test(const url::Url& u) const {
  // Cheap, selective components first; a component that accepts anything is
  // not even computed.
  if (!comps_[Protocol].matches(u.scheme)) return false;
  if (comps_[Hostname].kind != Matcher::Any && !comps_[Hostname].matches(u.hostname())) return false;
  if (comps_[Port].kind != Matcher::Any) {
    char buf[8];
    size_t len = 0;
    if (u.port) len = static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, *u.port).ptr - buf);
    if (!comps_[Port].matches(std::string_view(buf, len))) return false;
  }
  if (!comps_[Username].matches(u.username) || !comps_[Password].matches(u.password)) return false;
  if (comps_[Pathname].kind != Matcher::Any && !comps_[Pathname].matches(u.pathname())) return false;
  if (!comps_[Search].matches(u.query ? std::string_view(*u.query) : std::string_view())) return false;
  return comps_[Hash].matches(u.fragment ? std::string_view(*u.fragment) : std::string_view());
}

std::string UrlPattern::component(Component c) const {
  std::string out;
  for (const Part& part : comps_[c].parts) {
    if (part.wildcard) {
      out += '*';
      continue;
    }
    for (char ch : part.text) {
      if (std::string_view("+*?:{}()\\").find(ch) != std::string_view::npos) out += '\\';
      out += ch;
    }
  }
  return out;
}

}  // namespace ctx
