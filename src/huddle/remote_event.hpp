// A remote controller's event as the page forwards it, turned into local
// input: cursor moves and single SendInput records, in the order to apply.
#pragma once

#include "platform/desktop.hpp"
#include "platform/types.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

// The shared monitor as remote input reads it (sizes as signed values).
struct SharedRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

struct CursorMove {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const CursorMove&) const = default;
};

using InputStep = std::variant<CursorMove, plat::InputRecord>;

// The kind `k` of an event: a text of exactly one byte, else none.
std::optional<char> remote_kind(const plat::Json& ev);

// Steps are made and handed on in pieces of at most this many, so a long
// typed text never has all of its records in memory at once.
inline constexpr size_t kInputPiece = 256;
using StepSink = std::function<void(std::span<const InputStep>)>;

// What an event of that kind does on `rect`, handed to `sink` piece by
// piece in the order to apply. Fields that are missing or of another JSON
// type take their defaults; an unknown kind does nothing.
void remote_input_pieces(const plat::Json& ev, char kind, const SharedRect& rect, const StepSink& sink);

// The same steps gathered into one list, for short events.
std::vector<InputStep> remote_input_steps(const plat::Json& ev, char kind, const SharedRect& rect);

// The virtual key of a known `key` name ("Enter", "ArrowLeft", ...).
std::optional<uint16_t> key_name_vk(const plat::Json& ev);
// The virtual key of the first character of `ch`: an ASCII letter (as upper
// case), digit or space; none for anything else.
std::optional<uint16_t> char_vk(const plat::Json& ev);
