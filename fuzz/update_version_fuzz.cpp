// The manifest's version against the running one (input: the offered
// version, then the running version; "1.6.11" when there is no second
// line). Beyond no crash: `newer` is a strict order, a triple printed as
// "X.Y.Z" reads back as itself, and blanks around a version change nothing.
#include "harness/harness.hpp"
#include "text_util.hpp"
#include "update/status.hpp"

#include <string>

namespace {

std::string printed(const std::array<uint32_t, 3>& t) {
  return std::to_string(t[0]) + "." + std::to_string(t[1]) + "." + std::to_string(t[2]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = fuzz::fields(fuzz::text(data, size), 2);
  const std::string offered(f[0]), running(f.size() > 1 ? f[1] : std::string_view("1.6.11"));
  const auto a = ver_tuple(offered), b = ver_tuple(running);
  fuzz::check(newer(offered, running) == (a > b), "newer disagrees with the triples", offered);
  fuzz::check(!newer(offered, offered), "a version newer than itself", offered);
  fuzz::check(!(newer(offered, running) && newer(running, offered)), "each newer than the other", offered);
  fuzz::check(ver_tuple(printed(a)) == a, "a printed triple reads differently", printed(a));
  if (valid_utf8(offered))
    fuzz::check(ver_tuple(" \t\u3000" + offered + "\r\n") == a, "blanks around the version change it", offered);
  return 0;
}
