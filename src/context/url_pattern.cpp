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
      return leading ? p : p.substr(2);
    }
    case Component::Search:
      return url::percent_encode(v, url::EncodeSet::Query);
    case Component::Hash:
      return url::percent_encode(v, url::EncodeSet::Fragment);
  }
  return Error{"unknown component"};
}

}  // namespace

// ---- matching one component ----

bool UrlPattern::Matcher::matches(std::string_view value) const {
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

  // One component's pattern text into its matcher.
  auto compile_component = [&](Component c, const std::string& text, const Context& cx) -> Result<Matcher> {
    auto toks = tokenize(text, false);
    if (!toks) return Error{toks.error()};
    Matcher m;
    std::string pending;
    auto flush = [&]() -> plat::Status {
      if (pending.empty()) return {};
      auto enc = canonical(c, pending, cx);
      pending.clear();
      if (!enc) return Error{enc.error()};
      if (!enc->empty()) m.parts.push_back({false, *enc});
      return {};
    };
    for (const Token& t : *toks) {
      if (t.type == Tok::Char || t.type == Tok::Escaped) {
        pending += t.value;
      } else if (t.type == Tok::Asterisk) {
        if (auto s = flush(); !s) return Error{s.error()};
        if (m.parts.empty() || !m.parts.back().wildcard) m.parts.push_back({true, {}});
      } else if (t.type == Tok::End) {
        if (auto s = flush(); !s) return Error{s.error()};
      } else {
        return Error{"modifier \"" + t.value + "\" is not supported, at position " + std::to_string(t.index)};
      }
    }
    if (m.parts.empty()) {
      m.kind = Matcher::Exact;
    } else if (m.parts.size() == 1) {
      m.kind = m.parts[0].wildcard ? Matcher::Any : Matcher::Exact;
      if (m.kind == Matcher::Exact) m.exact = m.parts[0].text;
    } else {
      m.kind = Matcher::General;
    }
    return m;
  };

  auto lex = tokenize(input, true);
  if (!lex) return fail(lex.error());
  const std::vector<Token>& toks = *lex;

  // ---- the standard's constructor-string parser ----
  enum State { Init, Proto, Authority, User, Pass, Host, PortS, Path, Query, Frag, Done };
  auto comp_of = [](State s) {
    switch (s) {
      case Proto: return Component::Protocol;
      case User: return Component::Username;
      case Pass: return Component::Password;
      case Host: return Component::Hostname;
      case PortS: return Component::Port;
      case Path: return Component::Pathname;
      case Query: return Component::Search;
      default: return Component::Hash;
    }
  };
  std::array<std::optional<std::string>, kComponents> result;
  State state = Init;
  size_t ti = 0, start = 0, inc = 1;
  int brackets = 0;
  bool special = false;

  auto tok = [&](size_t i) -> const Token& { return i < toks.size() ? toks[i] : toks.back(); };
  auto plain = [&](size_t i, std::string_view v) {
    const Token& t = tok(i);
    return t.value == v && (t.type == Tok::Char || t.type == Tok::Escaped || t.type == Tok::Invalid);
  };
  auto search_prefix = [&] {
    if (plain(ti, "?")) return true;
    const Token& t = tok(ti);
    if (t.type != Tok::Modifier || t.value != "?") return false;
    return ti == 0 || tok(ti - 1).type != Tok::Asterisk;
  };
  auto piece = [&] { return std::string(input.substr(tok(start).index, tok(ti).index - tok(start).index)); };
  auto rewind_to = [&](State s) {
    ti = start;
    inc = 0;
    state = s;
  };
  auto in = [](State s, std::initializer_list<State> set) {
    for (State x : set)
      if (x == s) return true;
    return false;
  };
  auto change = [&](State next, size_t skip) {
    if (!in(state, {Init, Authority, Done})) result[comp_of(state)] = piece();
    if (state != Init && next != Done) {
      if (in(state, {Proto, Authority, User, Pass}) && in(next, {PortS, Path, Query, Frag}) &&
          !result[Component::Hostname])
        result[Component::Hostname] = "";
      if (in(state, {Proto, Authority, User, Pass, Host, PortS}) && in(next, {Query, Frag}) &&
          !result[Component::Pathname])
        result[Component::Pathname] = special ? "/" : "";
      if (in(state, {Proto, Authority, User, Pass, Host, PortS, Path}) && next == Frag &&
          !result[Component::Search])
        result[Component::Search] = "";
    }
    state = next;
    ti += skip;
    start = ti;
    inc = 0;
  };

  while (ti < toks.size()) {
    inc = 1;
    if (tok(ti).type == Tok::End) {
      if (state == Init) return fail("a relative pattern needs a base URL");
      if (state == Authority) {
        rewind_to(Host);
        ti += inc;
        continue;
      }
      change(Done, 0);
      break;
    }
    switch (state) {
      case Init:
        if (plain(ti, ":")) rewind_to(Proto);
        break;
      case Proto:
        if (plain(ti, ":")) {
          auto pm = compile_component(Component::Protocol, piece(), Context{});
          if (!pm) return fail(pm.error());
          special = false;
          for (auto s : kSpecial) special = special || pm->matches(s);
          State next = Path;
          size_t skip = 1;
          if (plain(ti + 1, "/") && plain(ti + 2, "/")) {
            next = Authority;
            skip = 3;
          } else if (special) {
            next = Authority;
          }
          change(next, skip);
        }
        break;
      case Authority:
        if (plain(ti, "@")) rewind_to(User);
        else if (plain(ti, "/") || search_prefix() || plain(ti, "#")) rewind_to(Host);
        break;
      case User:
        if (plain(ti, ":")) change(Pass, 1);
        else if (plain(ti, "@")) change(Host, 1);
        break;
      case Pass:
        if (plain(ti, "@")) change(Host, 1);
        break;
      case Host:
        if (plain(ti, "[")) ++brackets;
        else if (plain(ti, "]")) --brackets;
        else if (plain(ti, ":") && brackets == 0) change(PortS, 1);
        else if (plain(ti, "/")) change(Path, 0);
        else if (search_prefix()) change(Query, 1);
        else if (plain(ti, "#")) change(Frag, 1);
        break;
      case PortS:
        if (plain(ti, "/")) change(Path, 0);
        else if (search_prefix()) change(Query, 1);
        else if (plain(ti, "#")) change(Frag, 1);
        break;
      case Path:
        if (search_prefix()) change(Query, 1);
        else if (plain(ti, "#")) change(Frag, 1);
        break;
      case Query:
        if (plain(ti, "#")) change(Frag, 1);
        break;
      case Frag:
      case Done:
        break;
    }
    ti += inc;
  }
  // A pattern that names a host but no port accepts the default port only.
  if (result[Component::Hostname] && !result[Component::Port]) result[Component::Port] = "";

  std::array<std::string, kComponents> text;
  for (size_t i = 0; i < kComponents; ++i) text[i] = result[i] ? std::move(*result[i]) : std::string(1, '*');
  // Compared in lower case: "HTTPS" names the same scheme as "https".
  std::string protocol = text[Component::Protocol];
  for (char& ch : protocol)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  std::string& port = text[Component::Port];
  std::string& path = text[Component::Pathname];
  if (is_special(protocol) && port == default_port(protocol)) port.clear();
  for (std::string* any : {&text[Component::Search], &text[Component::Hash]})
    if (any->empty()) any->push_back('*');
  if (path.empty() || path == "/") path.assign(1, '*');

  UrlPattern p;
  p.source_ = src;
  Context cx;
  for (size_t i = 0; i < kComponents; ++i) {
    const auto c = static_cast<Component>(i);
    auto m = compile_component(c, text[i], cx);
    if (!m) return fail(m.error());
    if (c == Component::Protocol) {
      cx.protocol = protocol;
      for (auto s : kSpecial) cx.special = cx.special || m->matches(s);
    }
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
