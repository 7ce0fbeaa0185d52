// Reading JSON that comes from outside (pages, tools) without exceptions:
// every reader answers the value or the reason it is not one, in the JSON
// reader's words ("invalid type: string \"3\", expected u32"). Nothing here
// recurses into a value, so any depth is safe to read.
#pragma once

#include "platform/types.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat::json {

// What a value is, for reasons: "integer `5`", "string \"a\"", "map", "null".
std::string describe(const Json& value);
// "invalid type: <describe>, expected <expected>"
std::string type_reason(const Json& value, std::string_view expected);
// "invalid value: <describe>, expected <expected>"
std::string value_reason(const Json& value, std::string_view expected);

// The member `key` of an object; null when absent or when `object` is none.
const Json* find(const Json& object, std::string_view key);

Result<std::string> read_text(const Json& value);
// The string member `key` of `object`; empty when absent or not a string
// (the browser's events, where a missing text means none).
std::string text_or_empty(const Json& object, const char* key);
Result<bool> read_bool(const Json& value);
// A JSON integer (never a floating point number) from `min` to `max`;
// `expected` names the range in reasons ("u32", "i16").
Result<int64_t> read_int(const Json& value, int64_t min, int64_t max, std::string_view expected);
Result<uint64_t> read_uint(const Json& value, uint64_t max, std::string_view expected);
Result<uint32_t> read_u32(const Json& value);
// Any JSON number that is finite.
Result<double> read_number(const Json& value);

// Whether `value` nests arrays and objects more than `levels` deep (a
// scalar is 0 deep, `[]` 1, `[[]]` 2). Stops as soon as it knows.
bool nested_deeper_than(const Json& value, size_t levels);

// Parses one text, dropping every array and object that starts more than
// `keep_levels` deep, so that a hostile text cannot build a deep value.
// The whole text is read: a NUL byte is an error wherever it stands. The
// error is the JSON reader's reason ("parse error at line 1, ...").
Result<Json> parse_shallow(std::string_view text, size_t keep_levels);

}  // namespace plat::json
