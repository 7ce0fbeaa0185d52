// The access tables built for this build's VEZA host, and its dashboard
// page, as the access-control tests use them.
#pragma once

#include "context/acl.hpp"

#include <string>

inline const std::string kVeza = VEZA_HOST;
inline const std::string kPage = "https://" + kVeza + "/employee-dashboard";

inline const ctx::AccessTables& tables() {
  static const ctx::AccessTables t = ctx::build_access_tables(VEZA_HOST);
  return t;
}
