// Checked reading of the members of one console event (or of an object
// nested in it): a missing member takes its default, a member of the wrong
// type is an error that names it, "invalid member `width` of event
// `resize`: invalid type: string \"x\", expected u32". Nothing throws.
#pragma once

#include "platform/json_read.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace plat::sim {

class Members {
 public:
  // `object` must outlive the reader; `event` is the event's "do".
  Members(const Json& object, std::string event, std::string path = {});

  // The object `key` (or item `index`) nested in this one, read the same way.
  Result<Members> object(std::string_view key) const;
  Members item(const Json& value, size_t index, std::string_view list) const;

  // The member as it is: null when absent.
  const Json* find(std::string_view key) const { return json::find(object_, key); }

  Result<std::string> text(std::string_view key, std::string fallback = {}) const;
  // Absent or null: nullopt.
  Result<std::optional<std::string>> opt_text(std::string_view key) const;
  Result<bool> flag(std::string_view key, bool fallback) const;
  Result<int64_t> integer(std::string_view key, int64_t fallback, int64_t min, int64_t max,
                          std::string_view expected) const;
  Result<uint64_t> unsigned_integer(std::string_view key, uint64_t fallback, uint64_t max,
                                    std::string_view expected) const;
  Result<int32_t> i32(std::string_view key, int32_t fallback) const;
  Result<uint32_t> u32(std::string_view key, uint32_t fallback) const;
  Result<double> number(std::string_view key, double fallback) const;
  // One of `names`: the index of the one given, `fallback` when absent.
  Result<size_t> choice(std::string_view key, size_t fallback, std::initializer_list<std::string_view> names) const;
  // An array, empty when absent.
  Result<const Json*> list(std::string_view key) const;

  // The error text for member `key` (or this object itself when empty).
  std::string error(std::string_view key, std::string_view reason) const;
  const std::string& event() const { return event_; }
  const Json& json() const { return object_; }

 private:
  template <class T, class Read>
  Result<T> read(std::string_view key, T fallback, Read read) const;

  const Json& object_;
  std::string event_;
  std::string path_;  // "list[0]." for a nested object
};

}  // namespace plat::sim
