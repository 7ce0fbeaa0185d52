// Plain values shared by every part of the platform layer.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace plat {

using Json = nlohmann::json;

// A failed platform operation; the text is what a caller may show.
struct Error {
  std::string message;
};

// Either a value or an Error. Operations that only succeed or fail use Status.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : v_(std::move(error)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  const std::string& error() const { return std::get<1>(v_).message; }
  T value_or(T fallback) const { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

class Status {
 public:
  Status() = default;
  Status(Error error) : failed_(true), error_(std::move(error.message)) {}  // NOLINT
  static Status fail(std::string message) { return Status(Error{std::move(message)}); }
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  bool failed_ = false;
  std::string error_;
};

struct PhysicalPos {
  int32_t x = 0;
  int32_t y = 0;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const Rect&) const = default;
};

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// 8-bit RGBA pixels, rows top to bottom.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
  bool operator==(const Image&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalPos position;
  PhysicalSize size;
  double scale_factor = 1.0;
  bool operator==(const Monitor& o) const {
    return name == o.name && position.x == o.position.x && position.y == o.position.y &&
           size.width == o.size.width && size.height == o.size.height && scale_factor == o.scale_factor;
  }
};

// A native top-level window handle (HWND on Windows).
using Hwnd = uint64_t;

}  // namespace plat
