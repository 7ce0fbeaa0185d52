#include "update/install.hpp"

// Nothing downloads or verifies installers yet, so none is ever ready.
plat::Status update_install(const plat::App&, bool) { return plat::Status::fail("no installer is ready"); }
