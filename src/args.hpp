// Reading the named arguments of a page call: the platform's readers, which
// the application's commands share with the platform's own modules.
#pragma once

#include "platform/args.hpp"

using plat::arg_bool;
using plat::arg_opt_text;
using plat::arg_opt_u32;
using plat::arg_text;
using plat::arg_u32;
using plat::arg_value;
using plat::arg_window;
