/*
 * Defines the two set-once cells shared by setup and toast delivery.
 */
#include "notify/toast_cells.hpp"

SetOnce<std::string> TOAST_ICON;
SetOnce<bool> TOAST_READY;
