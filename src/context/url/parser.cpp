// The basic URL parser: a byte-wise state machine over UTF-8 input.
//
// Every delimiter the parser looks at is ASCII and every non-ASCII byte is
// percent-encoded by each encode set, so working on the bytes of valid UTF-8
// gives the same result as working on code points. States that consume runs
// (authority, host, port, path, query, fragment) scan ahead instead of
// taking one byte per round.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "context/url/url.hpp"
#include "context/url/url_internal.hpp"

namespace url {
namespace {

using detail::SchemeKind;

// Returned by `at` for any index outside the input, before it as well as after it.
constexpr int kEof = -1;
// Larger inputs are refused before anything reads them.
constexpr std::size_t kMaxInput = std::size_t{1} << 32;

// One state per step of the URL parsing state machine. `run` switches on the current state once
// per round.
enum class State : uint8_t {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// A letter followed by ':' or '|', so "C|" counts and "C:" is its normalized form.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && detail::is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// `| 0x20` lets both 'e' and 'E' match.
bool is_pct_2e(std::string_view s) { return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e'; }

bool is_single_dot(std::string_view s) { return s == "." || is_pct_2e(s); }

// Accepts "..", ".%2e", "%2e." and "%2e%2e", with the 'e' in either case.
bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && is_pct_2e(s.substr(1))) || (is_pct_2e(s.substr(0, 3)) && s[3] == '.');
    case 6:
      return is_pct_2e(s.substr(0, 3)) && is_pct_2e(s.substr(3));
    default:
      return false;
  }
}

// Holds the cursor `p_` and the state. Each round of `run` reads `at(p_)`, lets a state act, and
// then advances by one. A state that wants the same byte read again in its successor steps `p_`
// back by one first.
class Parser {
 public:
  // The base's scheme kind is worked out once, because several states compare against it.
  Parser(std::string_view input, const Url* base, Url& u)
      : in_(input),
        n_(static_cast<std::ptrdiff_t>(input.size())),
        base_(base),
        base_kind_(base != nullptr ? detail::scheme_kind(base->scheme) : SchemeKind::NotSpecial),
        u_(u) {}

  // Returns nullptr on success, else the failure description.
  const char* run();

 private:
  // `p_` may be -1 after a rewind, so negative indices must also read as EOF.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < n_ ? static_cast<unsigned char>(in_[static_cast<std::size_t>(i)]) : kEof;
  }
  std::string_view slice(std::ptrdiff_t from, std::ptrdiff_t to) const {
    return in_.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  }
  // "/", "?", "#" or EOF, and "\" for special URLs: where an authority or host ends.
  bool ends_authority(int c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
  }
  // "C:" counts only at the end or before '/', '\\', '?' or '#'. So "C:x" is not a drive letter.
  bool starts_with_windows_drive_letter(std::ptrdiff_t i) const {
    const std::ptrdiff_t rest = n_ - i;
    if (rest < 2 || !is_windows_drive_letter(slice(i, i + 2))) return false;
    if (rest == 2) return true;
    const int third = at(i + 2);
    return third == '/' || third == '\\' || third == '?' || third == '#';
  }

  void set_kind(SchemeKind kind) {
    kind_ = kind;
    special_ = kind != SchemeKind::NotSpecial;
  }
  void copy_authority_from_base() {
    u_.username = base_->username;
    u_.password = base_->password;
    u_.host_kind = base_->host_kind;
    u_.host = base_->host;
    u_.port = base_->port;
  }
  // In a file URL, a path that holds only a normalized drive letter keeps it. So ".." cannot climb
  // above "C:".
  void shorten_path() {
    auto& path = u_.path;
    if (kind_ == SchemeKind::File && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }
  // `emplace` makes the query present even when nothing follows. So "?" alone stays as an empty
  // query and does not count as absent.
  void start_query() {
    u_.query.emplace();
    state_ = State::Query;
  }
  void start_fragment() {
    u_.fragment.emplace();
    state_ = State::Fragment;
  }

  const char* authority(int c);
  const char* host(int c);
  const char* port(int c);
  const char* file_host(int c);
  void path(int c);
  void opaque_path(int c);

  std::string_view in_;
  std::ptrdiff_t n_;
  const Url* base_;
  SchemeKind base_kind_;
  Url& u_;

  State state_ = State::SchemeStart;
  // -1 is never stored here at the start; rewinds only set it as low as -1 so that the increment
  // lands on 0.
  std::ptrdiff_t p_ = 0;
  // Authority, host, port and file host read their buffer straight from the
  // input (tabs and newlines are already gone): it runs from here to p_.
  std::ptrdiff_t buf_start_ = 0;
  std::string buffer_;  // the current path segment, percent-encoded
  SchemeKind kind_ = SchemeKind::NotSpecial;
  bool special_ = false;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

// The loop returns once a state has left `p_` at or past the end. So every state sees EOF at most
// once, in the round where `p_` equals n_.
const char* Parser::run() {
  for (;;) {
    const int c = at(p_);
    const char* err = nullptr;
    switch (state_) {
      case State::SchemeStart:
        if (detail::is_ascii_alpha(c)) {
          state_ = State::Scheme;
        } else {
          state_ = State::NoScheme;
          // Stepping back means NoScheme reads this same first byte after the increment.
          --p_;
        }
        break;

      case State::Scheme: {
        int ch = c;
        while (detail::is_ascii_alpha(ch) || detail::is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.')
          ch = at(++p_);
        if (ch != ':') {
          // No scheme after all: read the input again from its start.
          state_ = State::NoScheme;
          // Set to -1 so that the increment restarts the read at byte 0.
          p_ = -1;
          break;
        }
        // The scheme is every byte before the ':', lower-cased.
        u_.scheme.assign(slice(0, p_));
        for (char& s : u_.scheme) s = detail::ascii_lower(s);
        set_kind(detail::scheme_kind(u_.scheme));
        if (kind_ == SchemeKind::File) {
          state_ = State::File;
        } else if (special_ && base_ != nullptr && base_kind_ == kind_) {
          state_ = State::SpecialRelativeOrAuthority;
        } else if (special_) {
          state_ = State::SpecialAuthoritySlashes;
        } else if (at(p_ + 1) == '/') {
          state_ = State::PathOrAuthority;
          ++p_;
        } else {
          // Anything else after the ':' is an opaque path, as in "mailto:x".
          u_.opaque_path = true;
          state_ = State::OpaquePath;
        }
        break;
      }

      case State::NoScheme:
        if (base_ == nullptr) return detail::kNoBase;
        // A base with an opaque path can only resolve a reference that is a bare fragment.
        if (base_->opaque_path) {
          if (c != '#') return detail::kCannotBeBase;
          u_.scheme = base_->scheme;
          set_kind(base_kind_);
          u_.opaque_path = true;
          u_.opaque = base_->opaque;
          u_.query = base_->query;
          start_fragment();
        } else {
          state_ = base_kind_ == SchemeKind::File ? State::File : State::Relative;
          --p_;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p_ + 1) == '/') {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state_ = State::Relative;
          --p_;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
          buf_start_ = p_ + 1;
        } else {
          state_ = State::Path;
          --p_;
        }
        break;

      case State::Relative:
        u_.scheme = base_->scheme;
        set_kind(base_kind_);
        // A backslash counts as a slash only for special schemes.
        if (c == '/' || (special_ && c == '\\')) {
          state_ = State::RelativeSlash;
        } else {
          copy_authority_from_base();
          u_.path = base_->path;
          u_.query = base_->query;
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != kEof) {
            u_.query.reset();
            shorten_path();
            state_ = State::Path;
            --p_;
          }
        }
        break;

      case State::RelativeSlash:
        if (special_ && (c == '/' || c == '\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::Authority;
          buf_start_ = p_ + 1;
        } else {
          copy_authority_from_base();
          state_ = State::Path;
          --p_;
        }
        break;

      case State::SpecialAuthoritySlashes:
        // Exactly "//" is skipped here. Otherwise the byte is read again, and the next state skips
        // any run of '/' and '\\'.
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p_ + 1) == '/')
          ++p_;
        else
          --p_;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          // The authority starts at this byte, and the step back lets the Authority state see it
          // first.
          buf_start_ = p_;
          --p_;
        }
        break;

      case State::Authority:
        err = authority(c);
        break;

      case State::Host:
        err = host(c);
        break;

      case State::Port:
        err = port(c);
        break;

      case State::File:
        u_.scheme = "file";
        set_kind(SchemeKind::File);
        // The host is reset to empty before any base host is copied in.
        u_.host_kind = HostKind::Empty;
        u_.host.clear();
        if (c == '/' || c == '\\') {
          state_ = State::FileSlash;
        } else if (base_ != nullptr && base_kind_ == SchemeKind::File) {
          u_.host_kind = base_->host_kind;
          u_.host = base_->host;
          u_.path = base_->path;
          u_.query = base_->query;
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != kEof) {
            u_.query.reset();
            // A reference that begins with a drive letter replaces the base path; any other
            // reference drops the base's last segment.
            if (!starts_with_windows_drive_letter(p_))
              shorten_path();
            else
              u_.path.clear();
            state_ = State::Path;
            --p_;
          }
        } else {
          state_ = State::Path;
          --p_;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::FileHost;
          buf_start_ = p_ + 1;
        } else {
          if (base_ != nullptr && base_kind_ == SchemeKind::File) {
            u_.host_kind = base_->host_kind;
            u_.host = base_->host;
            if (!starts_with_windows_drive_letter(p_) && !base_->path.empty() &&
                is_normalized_windows_drive_letter(base_->path[0]))
              u_.path.push_back(base_->path[0]);
          }
          state_ = State::Path;
          --p_;
        }
        break;

      case State::FileHost:
        err = file_host(c);
        break;

      case State::PathStart:
        // For special schemes one leading '/' or '\\' is consumed here, and Path then reads the
        // first segment.
        if (special_) {
          state_ = State::Path;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          state_ = State::Path;
          if (c != '/') --p_;
        }
        break;

      case State::Path:
        path(c);
        break;

      case State::OpaquePath:
        opaque_path(c);
        break;

      case State::Query:
        if (c != kEof) {
          // The whole run up to the next '#' is encoded in one step.
          std::size_t end = in_.find('#', static_cast<std::size_t>(p_));
          if (end == std::string_view::npos) end = in_.size();
          detail::encode_append(*u_.query, slice(p_, static_cast<std::ptrdiff_t>(end)),
                                special_ ? detail::kSetSpecialQuery : detail::kSetQuery);
          p_ = static_cast<std::ptrdiff_t>(end);
          // `p_` rests on the '#', and the loop's increment moves past it into the fragment.
          if (p_ < n_) start_fragment();
        }
        break;

      case State::Fragment:
        if (c != kEof) {
          // The fragment runs to the end of the input.
          detail::encode_append(*u_.fragment, slice(p_, n_), detail::kSetFragment);
          p_ = n_;
        }
        break;
    }
    if (err != nullptr) return err;
    if (p_ >= n_) return nullptr;
    ++p_;
  }
}

// Scans to the end of the authority. At each '@' the credentials seen so far move into username
// and password, and every later '@' turns into "%40". For example, "a:b@c@host" gives username "a"
// and password "b%40c".
const char* Parser::authority(int c) {
  for (;; c = at(++p_)) {
    if (c == '@') {
      if (at_sign_seen_) (password_token_seen_ ? u_.password : u_.username) += "%40";
      at_sign_seen_ = true;
      // The first ":" of all credentials seen so far splits user from password.
      std::string_view credentials = slice(buf_start_, p_);
      if (!password_token_seen_) {
        const std::size_t colon = credentials.find(':');
        detail::encode_append(u_.username, credentials.substr(0, colon), detail::kSetUserinfo);
        credentials = colon == std::string_view::npos ? std::string_view{} : credentials.substr(colon + 1);
        password_token_seen_ = colon != std::string_view::npos;
      }
      detail::encode_append(u_.password, credentials, detail::kSetUserinfo);
      buf_start_ = p_ + 1;
    } else if (ends_authority(c)) {
      // "user@" with nothing after it has no host.
      if (at_sign_seen_ && p_ == buf_start_) return detail::kEmptyHost;
      // Read the host from where the buffer began.
      p_ = buf_start_ - 1;
      state_ = State::Host;
      return nullptr;
    }
  }
}

const char* Parser::host(int c) {
  for (;; c = at(++p_)) {
    // A ':' between brackets belongs to an IPv6 address and does not start a port.
    if (c == ':' && !inside_brackets_) {
      if (p_ == buf_start_) return detail::kEmptyHost;
      if (const char* err = detail::parse_host(slice(buf_start_, p_), special_, u_)) return err;
      state_ = State::Port;
      buf_start_ = p_ + 1;
      return nullptr;
    }
    if (ends_authority(c)) {
      const std::string_view buffer = slice(buf_start_, p_);
      // Stepping back lets PathStart see the terminator.
      --p_;
      if (special_ && buffer.empty()) return detail::kEmptyHost;
      if (const char* err = detail::parse_host(buffer, special_, u_)) return err;
      state_ = State::PathStart;
      return nullptr;
    }
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
  }
}

const char* Parser::port(int c) {
  while (detail::is_ascii_digit(c)) c = at(++p_);
  // The port must consist of digits only up to the end of the authority, so "8080x" fails.
  if (!ends_authority(c)) return detail::kInvalidPort;
  const std::string_view digits = slice(buf_start_, p_);
  if (!digits.empty()) {
    uint32_t value = 0;
    for (char d : digits) {
      value = value * 10 + static_cast<uint32_t>(d - '0');
      // The check runs on every digit, so a long digit string fails before the value can overflow.
      if (value > 65535) return detail::kInvalidPort;
    }
    // A port equal to the scheme's default is stored as absent. An empty port after the ':' leaves
    // the port unchanged.
    if (static_cast<int>(value) == detail::default_port(kind_))
      u_.port.reset();
    else
      u_.port = static_cast<uint16_t>(value);
  }
  state_ = State::PathStart;
  --p_;
  return nullptr;
}

const char* Parser::file_host(int c) {
  while (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') c = at(++p_);
  const std::string_view buffer = slice(buf_start_, p_);
  // Stepping back lets the next state see the terminator.
  --p_;
  if (is_windows_drive_letter(buffer)) {
    // "file://C:/x" names a drive, not a host; the letter starts the path.
    buffer_.assign(buffer);
    state_ = State::Path;
    return nullptr;
  }
  if (buffer.empty()) {
    u_.host_kind = HostKind::Empty;
    u_.host.clear();
  } else {
    if (const char* err = detail::parse_host(buffer, true, u_)) return err;
    // "localhost" as a file host is stored as the empty host.
    if (u_.host_kind == HostKind::Domain && u_.host == "localhost") {
      u_.host_kind = HostKind::Empty;
      u_.host.clear();
    }
  }
  state_ = State::PathStart;
  return nullptr;
}

// Handles one segment per call. It scans to the separator, percent-encodes the run into `buffer_`,
// and then applies the dot rules. `p_` stays on the separator, so the loop's increment moves past
// it. For example, "a/./b/../c" leaves the segments "a" and "c".
void Parser::path(int c) {
  const bool slash_is_separator = special_;
  std::ptrdiff_t end = p_;
  for (int ch = c; ch != kEof && ch != '/' && ch != '?' && ch != '#' && !(slash_is_separator && ch == '\\');
       ch = at(++end)) {
  }
  detail::encode_append(buffer_, slice(p_, end), detail::kSetPath);
  p_ = end;
  c = at(p_);

  const bool separator = c == '/' || (special_ && c == '\\');
  if (is_double_dot(buffer_)) {
    shorten_path();
    // A "." or ".." at the end leaves an empty last segment. So "/a/.." serialises as "/" and
    // never as an empty path.
    if (!separator) u_.path.emplace_back();
  } else if (is_single_dot(buffer_)) {
    if (!separator) u_.path.emplace_back();
  } else {
    // Only the first segment of a file path is normalized, so "C|" becomes "C:".
    if (kind_ == SchemeKind::File && u_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
    u_.path.push_back(buffer_);
  }
  buffer_.clear();
  if (c == '?')
    start_query();
  else if (c == '#')
    start_fragment();
}

void Parser::opaque_path(int c) {
  for (;;) {
    std::ptrdiff_t end = p_;
    // The run stops at spaces so that each one can be checked for what follows it.
    for (int ch = c; ch != kEof && ch != ' ' && ch != '?' && ch != '#'; ch = at(++end)) {
    }
    detail::encode_append(u_.opaque, slice(p_, end), detail::kSetC0);
    p_ = end;
    c = at(p_);
    if (c != ' ') break;
    // A space right before the query or fragment is encoded, else a later
    // parse of the serialised URL would trim it away.
    const int next = at(p_ + 1);
    u_.opaque += (next == '?' || next == '#') ? "%20" : " ";
    c = at(++p_);
  }
  if (c == '?')
    start_query();
  else if (c == '#')
    start_fragment();
}

}  // namespace

// Trims the input, repairs invalid UTF-8, drops tabs and newlines, and then runs the parser. On
// failure the error text is set and no URL is stored.
ParseResult parse(std::string_view input, const Url* base) {
  ParseResult result;
  if (input.size() > kMaxInput) {
    result.error = detail::kTooLong;
    return result;
  }

  // Leading and trailing C0 controls and spaces go.
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  input = input.substr(begin, end - begin);

  // Branch-free so that the compiler can vectorise the scan.
  unsigned high_bits = 0;
  unsigned tabs = 0;
  for (char ch : input) {
    const auto b = static_cast<unsigned char>(ch);
    high_bits |= b;
    tabs |= static_cast<unsigned>(b == '\t') | static_cast<unsigned>(b == '\n') | static_cast<unsigned>(b == '\r');
  }
  const bool non_ascii = (high_bits & 0x80) != 0;
  const bool tab_or_newline = tabs != 0;
  // The input is text: bytes that are not UTF-8 read as U+FFFD, as a
  // decoder would give them, before tabs and newlines are dropped.
  std::string repaired;
  // Only input with a high bit set can be invalid UTF-8, so ASCII input skips the check.
  if (non_ascii && !detail::utf8_valid(input)) {
    repaired.reserve(input.size() + 16);
    detail::utf8_append_replacing(repaired, input);
    input = repaired;
  }
  std::string cleaned;
  if (tab_or_newline) {
    cleaned.reserve(input.size());
    for (char ch : input)
      if (ch != '\t' && ch != '\n' && ch != '\r') cleaned += ch;
    input = cleaned;
  }

  // The URL is built locally and moved into the result only on success, so a failed parse leaves
  // no partial URL.
  Url u;
  Parser parser(input, base, u);
  if (const char* err = parser.run()) {
    result.error = err;
    return result;
  }
  result.url = std::move(u);
  return result;
}

}  // namespace url
