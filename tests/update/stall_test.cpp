// Servers that stall: a download that receives nothing, or too little, for
// too long ends with an error, and so does a manifest that takes too long
// as a whole; the check then reports "error" and the next one runs. The
// console shortens the limits, as it redirects the VEZA host.
#include "update/http_to_file.hpp"
#include "update_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using plat::Json;

class UpdateStall : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    // 2 s to connect, under 1024 bytes a second for 2 s, 4 s for a manifest.
    ASSERT_EQ(world({{"do", "download_limits"}, {"connect_s", 2}, {"low_speed_s", 2}, {"whole_s", 4}}), Json())
        << "the console shortens the download limits";
  }
  static HttpsServer::Answer dripping(std::string body, bool head = false) {
    HttpsServer::Answer a{200, std::move(body)};
    a.drip_ms = 500;  // 2 bytes a second
    a.drip_head = head;
    return a;
  }
  std::string manifest() const {
    return Json{{"version", "1.6.12"}, {"url", host_url(kInstallerPath)}, {"signature", kit().sign(kInstaller)}}.dump();
  }
};

TEST_F(UpdateStall, EachStalledServerEndsTheCheckWithAnError) {
  start();
  HttpsServer::Answer silent{200, manifest()};
  silent.silent = true;
  // Fast enough for the stall limit, endless, so only the whole-time bound ends it.
  HttpsServer::Answer trickle{200, std::string(2 << 10, ' ')};
  trickle.endless = true;
  trickle.drip_ms = 100;  // 20 KiB a second: 80 KiB in the 4 s, far below the 1 MiB bound
  trickle.drip_bytes = 2 << 10;
  struct Case {
    const char* name;
    std::function<void()> serve;
    std::string reason;  // in libcurl's words
    std::string version = "";
  } cases[] = {
      {"TCP accepted, no TLS", [&] { server().stall_handshakes(true); }, "timeout"},
      {"request read, never answered", [&] { server().serve(kManifestPath, silent); }, "too slow"},
      {"the status line a byte at a time", [&] { server().serve(kManifestPath, dripping(manifest(), true)); },
       "too slow"},
      {"the manifest a byte at a time", [&] { server().serve(kManifestPath, dripping(manifest())); }, "too slow"},
      {"the installer a byte at a time",
       [&] {
         serve_manifest(manifest());
         server().serve(kInstallerPath, dripping(kInstaller));
       },
       "too slow", "1.6.12"},
      {"a manifest that never ends", [&] { server().serve(kManifestPath, trickle); }, "timed out after 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_update_status();
    c.serve();
    auto reply = invoke("talven_update", {{"action", "check"}});
    server().stall_handshakes(false);
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const Json& u = reply["value"]["update"];
    EXPECT_EQ(u["state"], "error");
    EXPECT_EQ(u["version"], c.version);
    const std::string error = u["error"].is_string() ? u["error"].get<std::string>() : "";
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_TRUE(error.ends_with(" (0x800C000B)")) << error;
    EXPECT_FALSE(UPD_BUSY.load()) << "the next check may run";
  }
  // And it does, from the tray.
  offer("1.6.12", kInstaller);
  world({{"do", "tray_menu"}, {"id", "update"}});
  ASSERT_TRUE(wait_for([] { return status().state == "ready"; }));
}

// The figures that are not shortened stay the system's: a slow download
// that still moves is not cut off.
TEST_F(UpdateStall, ASlowDownloadThatMovesIsNotCutOff) {
  start();
  ASSERT_EQ(world({{"do", "download_limits"}, {"low_speed_s", 2}}), Json());
  HttpsServer::Answer slow{200, std::string(32 << 10, 'x')};
  slow.drip_ms = 250;
  slow.drip_bytes = 4 << 10;  // 16 KiB a second, for 2 s
  server().serve("/slow", slow);
  const auto target = folder("temp") / "slow.bin";
  auto s = http_to_file(host_url("/slow"), target);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(std::filesystem::file_size(target), 32u << 10);
  std::filesystem::remove(target);
}

TEST_F(UpdateStall, TheLimitsEventIsChecked) {
  EXPECT_EQ(world({{"do", "download_limits"}, {"low_speed_s", 0}}),
            (Json{{"error", "invalid member `low_speed_s` of event `download_limits`: invalid value: integer `0`, "
                            "expected seconds from 1 to 86400"}}));
  EXPECT_EQ(world({{"do", "download_limits"}, {"whole_s", "long"}}),
            (Json{{"error", "invalid member `whole_s` of event `download_limits`: invalid type: string \"long\", "
                            "expected seconds from 1 to 86400"}}));
  EXPECT_EQ(world({{"do", "download_limits"}, {"whole_s", nullptr}}), Json()) << "null: the caller's bound";
}

}  // namespace
