// Runs work on a new thread with a stack of a chosen size and waits for it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace ctx {

// False (with the system's error text) when the thread cannot be started.
bool run_with_stack(std::size_t stack_bytes, const char* name, const std::function<void()>& body,
                    std::string* error = nullptr);

}  // namespace ctx
