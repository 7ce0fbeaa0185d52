// What one run of the program holds process-wide, put back as a fresh
// process has it: for tests and fuzz targets that start the shell again in
// the same process. No test framework here, so that both can use it.
#pragma once

#include "huddle/presence.hpp"
#include "main_window.hpp"
#include "update/status.hpp"

#include <mutex>

// The update status and the "just updated" text.
inline void reset_update_status() {
  {
    std::lock_guard lock(UPD.mu);
    UPD.value = Upd{};
  }
  std::lock_guard lock(UPD_JUST.mu);
  UPD_JUST.value.clear();
}

inline void reset_process_state() {
  MAIN_SHOWN.exchange(true);
  MAIN_MIN.exchange(false);
  MAIN_STATE.exchange(kRestNone);
  CTRL_ON.exchange(false);
  reset_update_status();
}
