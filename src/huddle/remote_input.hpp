// The page command `talven_remote_input`: injected mouse and keyboard input.
#pragma once

#include "platform/app.hpp"

// `ev` is any JSON value; never reports a failure.
void talven_remote_input(const plat::App& app, const plat::Json& ev);
