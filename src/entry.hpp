// Start-up as `main` runs it, in three steps that tests drive as well.
#pragma once

#include "context/context.hpp"
#include "platform/app.hpp"

// Steps 1 to 3: the application builder with its six services in their
// order and the four hooks.
plat::Builder shell_builder();

// Step 4: the application context, built on a thread of its own with an
// 8 MiB stack; ends the process when that thread cannot start.
ctx::ContextRef build_context();

// Step 5: runs the application with the context until an exit request.
plat::Result<int> run_shell(plat::Builder& builder, const ctx::ContextRef& context);
