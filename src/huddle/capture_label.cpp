#include "huddle/capture_label.hpp"

#include "text_util.hpp"

#include <charconv>

namespace {

// An optional sign and one or more ASCII digits, within range; nothing else.
std::optional<int64_t> parse_i64(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars takes a minus sign but no plus sign.
  if (text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int64_t> label_id(std::string_view label, std::string_view kind) {
  const size_t first = label.find(':');
  if (first == std::string_view::npos || label.substr(0, first) != kind) return std::nullopt;
  std::string_view number = label.substr(first + 1);
  number = number.substr(0, number.find(':'));
  // Bytes that are not UTF-8 can never trim down to a number.
  if (!valid_utf8(number)) return std::nullopt;
  return parse_i64(trim_unicode_space(number));
}
