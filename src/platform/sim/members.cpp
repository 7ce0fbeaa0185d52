/*
 * Reads the members of one event object, each with a fallback for when it is absent and an error
 * text that names the member by its path. Each reader looks the member up with find, returns the
 * fallback when it is absent, and otherwise runs a json:: reader and turns its failure into a
 * message through error. Nested objects and list items get a new reader over the same event with a
 * longer path, so an error deep inside names a member such as `list[0].width`.
 */
#include "platform/sim/members.hpp"

#include <limits>

namespace plat::sim {

Members::Members(const Json& object, std::string event, std::string path)
    : object_(object), event_(std::move(event)), path_(std::move(path)) {}

std::string Members::error(std::string_view key, std::string_view reason) const {
  // The path already ends in a dot, so an empty key leaves a trailing dot, which is dropped: path
  // "size." with key "" names `size`.
  std::string where = path_ + std::string(key);
  if (!where.empty() && where.back() == '.') where.pop_back();
  return "invalid member `" + where + "` of event `" + event_ + "`: " + std::string(reason);
}

template <class T, class Read>
Result<T> Members::read(std::string_view key, T fallback, Read read) const {
  // Only absence yields the fallback; a member that is present but unreadable is always an error.
  const Json* v = find(key);
  if (!v) return fallback;
  auto r = read(*v);
  if (!r) return Error{error(key, r.error())};
  return static_cast<T>(*r);
}

Result<Members> Members::object(std::string_view key) const {
  const Json* v = find(key);
  // Unlike the scalar readers, an absent nested object gets no fallback and is reported as being
  // of the wrong type.
  if (!v || !v->is_object()) return Error{error(key, json::type_reason(v ? *v : Json(), "a map"))};
  return Members(*v, event_, path_ + std::string(key) + ".");
}

Members Members::item(const Json& value, size_t index, std::string_view list) const {
  return Members(value, event_, path_ + std::string(list) + "[" + std::to_string(index) + "].");
}

Result<std::string> Members::text(std::string_view key, std::string fallback) const {
  return read<std::string>(key, std::move(fallback), json::read_text);
}

Result<std::optional<std::string>> Members::opt_text(std::string_view key) const {
  const Json* v = find(key);
  // Null counts as absent here, whereas text() passes a null member on to read_text.
  if (!v || v->is_null()) return std::optional<std::string>();
  auto r = json::read_text(*v);
  if (!r) return Error{error(key, r.error())};
  return std::optional<std::string>(std::move(*r));
}

Result<bool> Members::flag(std::string_view key, bool fallback) const {
  return read<bool>(key, fallback, json::read_bool);
}

Result<int64_t> Members::integer(std::string_view key, int64_t fallback, int64_t min, int64_t max,
                                 std::string_view expected) const {
  return read<int64_t>(key, fallback, [&](const Json& v) { return json::read_int(v, min, max, expected); });
}

Result<uint64_t> Members::unsigned_integer(std::string_view key, uint64_t fallback, uint64_t max,
                                           std::string_view expected) const {
  return read<uint64_t>(key, fallback, [&](const Json& v) { return json::read_uint(v, max, expected); });
}

Result<int32_t> Members::i32(std::string_view key, int32_t fallback) const {
  using L = std::numeric_limits<int32_t>;
  // The range is checked on the 64-bit value first, so the narrowing cast cannot change it.
  auto n = integer(key, fallback, L::min(), L::max(), "i32");
  if (!n) return Error{n.error()};
  return static_cast<int32_t>(*n);
}

Result<uint32_t> Members::u32(std::string_view key, uint32_t fallback) const {
  return read<uint32_t>(key, fallback, json::read_u32);
}

Result<double> Members::number(std::string_view key, double fallback) const {
  return read<double>(key, fallback, json::read_number);
}

Result<size_t> Members::choice(std::string_view key, size_t fallback,
                               std::initializer_list<std::string_view> names) const {
  const Json* v = find(key);
  if (!v) return fallback;
  std::string expected;
  // For names a and b the expectation reads "one of `a`, `b`".
  for (std::string_view n : names) expected += (expected.empty() ? "one of `" : "`, `") + std::string(n);
  expected += "`";
  auto t = json::read_text(*v);
  if (!t) return Error{error(key, json::type_reason(*v, expected))};
  size_t i = 0;
  for (std::string_view n : names) {
    if (*t == n) return i;
    ++i;
  }
  // Text that matches no name is a wrong value; a member that is not text at all was reported
  // above as a wrong type.
  return Error{error(key, json::value_reason(*v, expected))};
}

Result<const Json*> Members::list(std::string_view key) const {
  // Static, so the pointer handed out for an absent list stays valid after the call returns.
  static const Json empty = Json::array();
  const Json* v = find(key);
  if (!v) return &empty;
  if (!v->is_array()) return Error{error(key, json::type_reason(*v, "a sequence"))};
  return v;
}

}  // namespace plat::sim
