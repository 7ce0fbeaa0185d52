// Reading files for the updater, with the system's text on failure. An
// installer is read through its open descriptor, never mapped: another
// process that shortens a mapped file ends the reader with SIGBUS, while a
// read simply comes up short, which is told as an error.
#pragma once

#include "platform/types.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// The system's message for an error number, then " (os error N)".
std::string os_error_text(int error_number);

// The file's bytes, or the system's text for the failure.
plat::Result<std::string> read_whole_file(const std::filesystem::path& path);

// Reads the open file `fd` from its first byte to its end, handing each
// piece to `take` in turn through one buffer that is reused. Fails when the
// file's size changes while it is read (someone shortened or grew it).
plat::Status stream_file(int fd, const std::function<void(std::string_view)>& take);

// The whole open file in memory, with the same test of its size.
plat::Result<std::string> read_open_file(int fd);
