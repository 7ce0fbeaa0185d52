#include "platform/json_read.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace plat::json {

namespace {

// Scalars only: a container is described by its kind, never dumped.
std::string dump_scalar(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + dump_scalar(v) + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + dump_scalar(v) + "`";
    case Json::value_t::number_float: return "floating point `" + dump_scalar(v) + "`";
    case Json::value_t::string: return "string " + dump_scalar(v);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unsupported value";
  }
}

std::string type_reason(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string value_reason(const Json& value, std::string_view expected) {
  return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

const Json* find(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text_or_empty(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<std::string> read_text(const Json& v) {
  if (!v.is_string()) return Error{type_reason(v, "a string")};
  return v.get_ref<const std::string&>();
}

Result<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return Error{type_reason(v, "a boolean")};
  return v.get_ref<const bool&>();
}

Result<int64_t> read_int(const Json& v, int64_t min, int64_t max, std::string_view expected) {
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get_ref<const uint64_t&>();
    if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      const auto s = static_cast<int64_t>(n);
      if (s >= min && s <= max) return s;
    }
  } else if (v.is_number_integer()) {
    const int64_t n = v.get_ref<const int64_t&>();
    if (n >= min && n <= max) return n;
  } else {
    return Error{type_reason(v, expected)};
  }
  return Error{value_reason(v, expected)};
}

Result<uint64_t> read_uint(const Json& v, uint64_t max, std::string_view expected) {
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get_ref<const uint64_t&>();
    if (n <= max) return n;
  } else if (v.is_number_integer()) {
    const int64_t n = v.get_ref<const int64_t&>();
    if (n >= 0 && static_cast<uint64_t>(n) <= max) return static_cast<uint64_t>(n);
  } else {
    return Error{type_reason(v, expected)};
  }
  return Error{value_reason(v, expected)};
}

Result<uint32_t> read_u32(const Json& v) {
  auto n = read_uint(v, std::numeric_limits<uint32_t>::max(), "u32");
  if (!n) return Error{n.error()};
  return static_cast<uint32_t>(*n);
}

Result<double> read_number(const Json& v) {
  if (!v.is_number()) return Error{type_reason(v, "f64")};
  const double d = v.get<double>();
  // Integers beyond double's range read as infinity.
  if (!std::isfinite(d)) return Error{value_reason(v, "a finite f64")};
  return d;
}

bool nested_deeper_than(const Json& value, size_t levels) {
  // Depth-first with an explicit stack of (container, its level).
  std::vector<std::pair<const Json*, size_t>> todo;
  if (value.is_structured()) todo.emplace_back(&value, 1);
  while (!todo.empty()) {
    auto [v, level] = todo.back();
    todo.pop_back();
    if (level > levels) return true;
    for (const Json& child : *v)
      if (child.is_structured()) todo.emplace_back(&child, level + 1);
  }
  return false;
}

namespace {

// The JSON reader takes a NUL byte for the end of its input and would
// leave what follows unread; raw, it is JSON nowhere (in a string it must
// be escaped), so a text that holds one is refused where it stands.
std::optional<std::string> nul_byte(std::string_view text) {
  const size_t at = text.find('\0');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view before = text.substr(0, at);
  const size_t line = 1 + std::count(before.begin(), before.end(), '\n');
  const size_t line_start = before.rfind('\n');
  const size_t column = line_start == std::string_view::npos ? at + 1 : at - line_start;
  return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
         ": a raw NUL byte (U+0000) is not JSON text";
}

}  // namespace

Result<Json> parse_shallow(std::string_view text, size_t keep_levels) {
  if (auto why = nul_byte(text)) return Error{*why};
  // The parser itself is iterative and so is the destruction of a value;
  // only what is kept could later be copied or written out recursively.
  Json::parser_callback_t keep = [keep_levels](int depth, Json::parse_event_t event, Json&) {
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    return !opens || static_cast<size_t>(depth) < keep_levels;
  };
  try {
    return Json::parse(text, keep);
  } catch (const Json::exception& e) {
    // "[json.exception.parse_error.101] parse error at ..." without its tag.
    std::string why = e.what();
    if (auto end = why.find("] "); why.starts_with("[json.exception.") && end != std::string::npos) why.erase(0, end + 2);
    return Error{why};
  }
}

}  // namespace plat::json
