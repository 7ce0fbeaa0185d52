// Writing a file whole: the bytes go to a new file beside the target, made
// by this call alone, are flushed to the disk and renamed over the target.
// Whoever reads the name finds the old file or the new one, never a part
// (a write cut short by a full disk or the process's end leaves the old
// one), and a link at the name is replaced, never written through. The
// toast images and the program's own small files are written this way.
#pragma once

#include <filesystem>
#include <string_view>

// False when the file cannot be written or renamed into place; nothing is
// then left beside the target. The new file's name carries this process's
// id until the rename: "TARGET.PID.XXXXXX.part".
bool replace_file(const std::filesystem::path& target, std::string_view bytes);

// A process that ends in the middle of a write (the program's exit does not
// wait for the toast set-up thread) leaves its ".part" file behind: removes
// those of other processes from `folder`, never one that this process is
// still writing. The folder is the user's own, so no other process of
// the user's writes there meanwhile: the program runs once a user.
void remove_parts_of_earlier_runs(const std::filesystem::path& folder);
