// What the updater fetches: the installer URL as the host test read it, and
// redirects over https only, ten at most. Beside the VEZA host's stand-in
// run one for another host (its name in the test certificate, so a request
// that reached it would succeed) and a plain-http one on port 80 of the
// VEZA host.
#include "update/http_to_file.hpp"
#include "update_fixture.hpp"

#include <gtest/gtest.h>

namespace {


class UpdateFetch : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    other_ = std::make_unique<HttpsServer>(kit().cert, kit().tls_key);
    plain_ = std::make_unique<HttpsServer>();
    world({{"do", "connect_to"}, {"host", kOtherHost}, {"port", 443}, {"to", "127.0.0.1:" + std::to_string(other_->port())}});
    world({{"do", "connect_to"}, {"host", VEZA_HOST}, {"port", 80}, {"to", "127.0.0.1:" + std::to_string(plain_->port())}});
  }
  void TearDown() override {
    UpdateTest::TearDown();
    other_.reset();
    plain_.reset();
  }

  HttpsServer& other() { return *other_; }
  HttpsServer& plain() { return *plain_; }

  static std::string stamp() { return "?t=" + std::to_string(kStart); }

 private:
  std::unique_ptr<HttpsServer> other_, plain_;
};

TEST_F(UpdateFetch, TheInstallerComesFromTheUrlTheHostTestRead) {
  start();
  const std::string host = VEZA_HOST, other_host = kOtherHost;
  // The other host serves a genuine installer: reaching it would make it "ready".
  other().serve("/setup.exe", {200, kInstaller});
  other().serve(kInstallerPath, {200, kInstaller});
  struct Case {
    const char* name;
    std::string url;
    std::string target;  // what the VEZA host's stand-in was asked for
    bool ready;
  } cases[] = {
      // The URL parser reads "\" as "/": the host is the VEZA host, "@..." is path.
      {"backslash before @", "https://" + host + "\\@" + other_host + "/setup.exe", "/@" + other_host + "/setup.exe",
       false},
      {"backslash and user information", "https://" + host + "\\:pw@" + other_host + "/setup.exe",
       "/:pw@" + other_host + "/setup.exe", false},
      {"backslashes as slashes", "https:\\\\" + host + "\\files\\setup.exe", kInstallerPath, true},
      {"tab and line break dropped", "https://veza.exa\tmple.com/files/set\nup.exe", kInstallerPath, true},
      {"other host as user name", "https://" + other_host + "@" + host + "/files/setup.exe", kInstallerPath, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_update_status();
    offer("1.6.12", kInstaller, std::nullopt, c.url);
    server().clear_requests();
    other().clear_requests();
    auto r = update_check_blocking(app());
    EXPECT_TRUE(other().requests().empty()) << "no request reaches " << other_host;
    const auto reqs = server().requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1], c.target + stamp());
    EXPECT_EQ(status().state, c.ready ? "ready" : "error");
    EXPECT_EQ(r.ok() && *r, c.ready);
    if (!c.ready) {
      EXPECT_EQ(status().message, "the server answered HTTP 404 (0x800C0006)");
      EXPECT_FALSE(status().installer.has_value());
    }
  }
}

TEST_F(UpdateFetch, RedirectsHttpsOnlyTenAtMost) {
  start();
  // "/hopN" redirects to "/hop(N-1)", "/hop0" is the file: "/hopN" takes N redirects.
  for (int n = 1; n <= 11; ++n)
    server().serve("/hop" + std::to_string(n), {n % 2 ? 302 : 301, "", false, "/hop" + std::to_string(n - 1)});
  server().serve("/hop0", {200, "the file"});
  server().serve("/loop", {302, "", false, host_url("/loop")});
  server().serve("/to-http", {307, "", false, std::string("http://") + VEZA_HOST + "/file"});
  server().serve("/to-other", {302, "", false, std::string("https://") + kOtherHost + "/file"});
  plain().serve("/file", {200, "over plain http"});
  other().serve("/file", {200, "from the other host"});
  const std::string too_many = " (0x800C0014)", unsupported = " (0x800C000D)";
  struct Case {
    std::string url;
    std::string error_code;  // empty: the download succeeds
    std::string body;
    size_t requests;  // reaching the VEZA host's https stand-in
    size_t plain_requests = 0;
  } cases[] = {
      {host_url("/hop0"), "", "the file", 1},
      {host_url("/hop10"), "", "the file", 11},
      {host_url("/hop11"), too_many, "", 11},
      {host_url("/loop"), too_many, "", 11},
      {host_url("/to-http"), unsupported, "", 1},
      {std::string("http://") + VEZA_HOST + "/file", unsupported, "", 0},
      // Any host over https: only the manifest's own URL is held to the VEZA host.
      {host_url("/to-other"), "", "from the other host", 1},
  };
  const auto target = folder("temp") / "download.bin";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    server().clear_requests();
    write_file(target, "old");
    auto s = http_to_file(c.url, target);
    if (c.error_code.empty()) {
      ASSERT_TRUE(s) << s.error();
      EXPECT_EQ(read_file(target), c.body);
    } else {
      ASSERT_FALSE(s);
      EXPECT_TRUE(s.error().ends_with(c.error_code)) << s.error();
      EXPECT_FALSE(std::filesystem::exists(target));
    }
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".part"));
    EXPECT_EQ(server().requests().size(), c.requests);
    EXPECT_EQ(plain().requests().size(), c.plain_requests) << "nothing goes over plain http";
  }
  std::filesystem::remove(target);
}

TEST_F(UpdateFetch, AnAnswerRedirectedToHttpIsNotActedOn) {
  start();
  const std::string to_http = std::string("http://") + VEZA_HOST;
  const std::string manifest =
      Json{{"version", "1.6.12"}, {"url", host_url(kInstallerPath)}, {"signature", kit().sign(kInstaller)}}.dump();
  struct Case {
    const char* name;
    std::string redirected;  // the path answered by a redirect to the same path over http
  } cases[] = {{"manifest", kManifestPath}, {"installer", kInstallerPath}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_update_status();
    std::filesystem::remove_all(update_dir());
    serve_manifest(manifest);
    server().serve(kInstallerPath, {200, kInstaller});
    server().serve(c.redirected, {302, "", false, to_http + c.redirected});
    plain().serve(kManifestPath, {200, manifest});
    plain().serve(kInstallerPath, {200, kInstaller});
    plain().clear_requests();
    auto r = update_check_blocking(app());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "only https downloads are allowed, not a redirect to http: (0x800C000D)");
    EXPECT_EQ(status().state, "error");
    EXPECT_EQ(status().message, r.error());
    EXPECT_TRUE(plain().requests().empty());
    EXPECT_FALSE(std::filesystem::exists(update_dir() / "TALVEN-VEZA-Setup-1.6.12.exe"));
  }
}

}  // namespace
