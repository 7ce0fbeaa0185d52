#include "notify/toast_setup.hpp"

// To be filled: register the two toast identities and write the toast logo.
void toast_setup_thread(plat::App app) { (void)app; }
