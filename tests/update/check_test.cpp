// One update check against a local HTTPS stand-in for the VEZA server.
#include "update/http_to_file.hpp"
#include "update_fixture.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>

namespace {

using UpdateCheck = UpdateTest;


// The cases run in sequence against one started shell. Before each one, the state and installer
// are reset but the status version is kept. So a refused case reports the version of the last
// accepted case, e.g. 1.6.13 after "upper-case host".
TEST_F(UpdateCheck, ManifestCases) {
  start();
  const std::string incomplete = "the update information is incomplete";
  // A refused URL or signature leaves the version of the last accepted step.
  struct Case {
    const char* name;
    std::string manifest;  // empty: offer(version) with the kit's signature
    std::string version;
    std::string url;
    std::string state;
    std::string status_version;
    std::string message;
    std::string file;  // installer file left in the update folder
  } cases[] = {
      {"newer", "", "1.6.12", "", "ready", "1.6.12", "", "TALVEN-VEZA-Setup-1.6.12.exe"},
      {"equal", "", "1.6.11", "", "current", "1.6.11", "", ""},
      {"v-prefixed newer", "", "v1.7", "", "ready", "v1.7", "", "TALVEN-VEZA-Setup-1.7.exe"},
      {"pre-release label", "", "1.7.0-beta", "", "ready", "1.7.0-beta", "", "TALVEN-VEZA-Setup-1.7.0.exe"},
      {"rc label", "", "v2.0.0-rc.1", "", "ready", "v2.0.0-rc.1", "", "TALVEN-VEZA-Setup-2.0.0.1.exe"},
      {"upper-case host", "", "1.6.13", "https://VEZA.EXAMPLE.COM/files/setup.exe", "ready", "1.6.13", "",
       "TALVEN-VEZA-Setup-1.6.13.exe"},
      {"a JSON array keeps the version", R"(["1.9.0"])", "", "", "current", "1.6.13", "", ""},
      {"http", "", "1.6.14", "http://veza.example.com/files/setup.exe", "error", "1.6.13", incomplete, ""},
      {"other host", "", "1.6.14", "https://cdn.example.net/files/setup.exe", "error", "1.6.13", incomplete, ""},
      {"unparsable URL", "", "1.6.14", "https://[veza.example.com/setup.exe", "error", "1.6.13", incomplete, ""},
      {"empty signature", R"({"version":"1.6.15","url":"https://veza.example.com/files/setup.exe","signature":""})",
       "", "", "error", "1.6.13", incomplete, ""},
  };
  // The installer name keeps only the version's numeric parts. "v1.7" gives Setup-1.7,
  // "1.7.0-beta" gives Setup-1.7.0, and "v2.0.0-rc.1" gives Setup-2.0.0.1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the update folder makes the leftover count below reflect this case alone.
    std::filesystem::remove_all(update_dir());
    {
      std::lock_guard lock(UPD.mu);
      UPD.value.state = std::string(kUpdIdle);  // the status version carries on from case to case
      UPD.value.installer.reset();
    }
    // Raw manifests skip offer, so an array or an empty signature reaches the parser exactly as
    // written.
    if (c.manifest.empty()) offer(c.version, kInstaller, std::nullopt, c.url);
    else serve_manifest(c.manifest);
    // Clearing the log makes the request count at the end cover only this check.
    server().clear_requests();
    auto r = update_check_blocking(app());
    const Upd s = status();
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.version, c.status_version);
    EXPECT_EQ(s.message, c.message);
    if (c.state == "ready") {
      ASSERT_TRUE(r && *r);
      ASSERT_TRUE(s.installer.has_value());
      EXPECT_EQ(*s.installer, update_dir() / c.file);
      EXPECT_EQ(read_file(update_dir() / c.file), kInstaller);
    } else {
      // Only the error state fails the call. A "current" result is ok but false, and true is
      // returned only when an installer is ready.
      EXPECT_EQ(r.ok(), c.state != "error");
      if (r) {
        EXPECT_FALSE(*r);
      }
    }
    // Only the manifest was asked for unless an installer came; the manifest file is gone.
    EXPECT_EQ(server().requests().size(), c.file.empty() ? 1u : 2u);
    EXPECT_FALSE(std::filesystem::exists(update_dir() / "manifest.json"));
    size_t files = 0;
    // Every entry except the expected installer counts. When no file is expected, any entry at all
    // counts.
    for (auto& e : std::filesystem::directory_iterator(update_dir())) files += e.path().filename() == c.file ? 0 : 1;
    EXPECT_EQ(files, 0u) << "nothing else is left in the update folder";
  }
}

// The manifest request carries v= with the running version and t= with the start time. An
// installer URL gets t= appended with "&" after an existing query, and its fragment is cut off.
TEST_F(UpdateCheck, RequestUrls) {
  start();
  struct Case {
    std::string url;
    std::string target;  // as the server received it
  } cases[] = {
      {host_url(kInstallerPath), std::string(kInstallerPath) + "?t=" + std::to_string(kStart)},
      {host_url(kInstallerPath) + "?channel=x", std::string(kInstallerPath) + "?channel=x&t=" + std::to_string(kStart)},
      // The "?" after "#" counts as a query, and the whole rest is the fragment nobody sends.
      {host_url(kInstallerPath) + "#a?b", kInstallerPath},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(UPD.mu);
      // The status is reset in full so the check cannot answer from an earlier ready state and
      // must fetch again.
      UPD.value = Upd{};
    }
    offer("1.6.12", kInstaller, std::nullopt, c.url);
    server().clear_requests();
    auto r = update_check_blocking(app());
    ASSERT_TRUE(r && *r) << c.url << ": " << (r ? "" : r.error());
    const auto reqs = server().requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The manifest is always the first request and the installer the second.
    EXPECT_EQ(reqs[0], std::string(kManifestPath) + "?v=1.6.11&t=" + std::to_string(kStart));
    EXPECT_EQ(reqs[1], c.target) << c.url;
  }
}

// Each case starts from a default status and an empty update folder. Only the legacy signature is
// accepted, leaving the installer in place; every refusal removes it.
TEST_F(UpdateCheck, DownloadAndSignatureFailures) {
  start();
  const std::string file = "TALVEN-VEZA-Setup-1.6.12.exe";
  const auto signed_by = [&](UpdateKit::SignOptions o) { return kit().sign(kInstaller, o); };
  struct Case {
    const char* name;
    std::function<void()> serve;
    std::string message;
    bool installer_left;
    std::string state = "error";
  } cases[] = {
      {"manifest 404", [&] { serve_manifest("<html>not here</html>", 404); },
       "the server answered HTTP 404 (0x800C0006)", false},
      {"manifest 500", [&] { serve_manifest("{\"version\":\"9.9.9\"}", 500); },
       "the server answered HTTP 500 (0x800C0008)", false},
      {"installer 404",
       [&] {
         offer("1.6.12", kInstaller);
         // The manifest is offered normally, but the installer path answers 404, so the failure
         // comes from the second request.
         server().serve(kInstallerPath, {404, "missing"});
       },
       "the server answered HTTP 404 (0x800C0006)", false},
      {"signature not Base64", [&] { offer("1.6.12", kInstaller, "not base64!"); },
       "the download is not signed by TALVEN (Invalid symbol 32, offset 3.)", false},
      {"tampered installer", [&] { offer("1.6.12", kInstaller, kit().sign(kInstaller + "?")); },
       "the download is not signed by TALVEN (The signature verification failed)", false},
      {"another key", [&] { offer("1.6.12", kInstaller, signed_by({.other_key = true})); },
       "the download is not signed by TALVEN (The signature was created with a different key than the one provided)",
       false},
      {"trusted comment changed", [&] {
         auto ls = unbase64(kit().sign(kInstaller));
         // The marker text is 18 characters with its leading newline, so the 9 characters right
         // after it are replaced. The rest of the signature is kept as it was, and the expected
         // message shows the altered comment fails verification.
         ls.replace(ls.find("\ntrusted comment: ") + 18, 9, "timestamp:2");
         offer("1.6.12", kInstaller, base64(ls));
       },
       "the download is not signed by TALVEN (The signature verification failed)", false},
      {"legacy signature", [&] { offer("1.6.12", kInstaller, signed_by({.legacy = true})); }, "", true, "ready"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(UPD.mu);
      UPD.value = Upd{};
    }
    std::filesystem::remove_all(update_dir());
    c.serve();
    auto r = update_check_blocking(app());
    EXPECT_EQ(status().state, c.state);
    EXPECT_EQ(status().message, c.message);
    if (c.state == "error") {
      // On an error, the returned error text equals the status message.
      EXPECT_EQ(r.ok() ? "" : r.error(), c.message);
    }
    EXPECT_EQ(std::filesystem::exists(update_dir() / file), c.installer_left);
    EXPECT_FALSE(std::filesystem::exists(update_dir() / "manifest.json"));
  }
}

TEST_F(UpdateCheck, InvalidJsonAndNotUtf8) {
  start();
  // A syntax error in the manifest fails the check, and the manifest file is removed. Invalid
  // UTF-8 below instead leaves the file in place.
  serve_manifest("{\"version\": \"1.6.12\",}");
  auto r = update_check_blocking(app());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ends_with(" at line 1 column 22")) << r.error();
  EXPECT_FALSE(std::filesystem::exists(update_dir() / "manifest.json"));

  serve_manifest("{\"version\": \"1.6.12\xff\"}");
  r = update_check_blocking(app());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(status().message, "stream did not contain valid UTF-8");
  EXPECT_TRUE(std::filesystem::exists(update_dir() / "manifest.json")) << "an unreadable manifest stays";
}

TEST_F(UpdateCheck, ReadyAnswersWithoutTheServerWhileTheFileExists) {
  start();
  // Once the status is ready and the installer file exists, the check answers true with no
  // request.
  offer("1.6.12", kInstaller);
  ASSERT_TRUE(*update_check_blocking(app()));
  server().clear_requests();
  EXPECT_TRUE(*update_check_blocking(app()));
  EXPECT_TRUE(server().requests().empty()) << "no request reaches the server";

  // Deleting the installer makes the next check fetch the manifest and the installer again.
  std::filesystem::remove(update_dir() / "TALVEN-VEZA-Setup-1.6.12.exe");
  EXPECT_TRUE(*update_check_blocking(app()));
  EXPECT_EQ(server().requests().size(), 2u) << "a deleted installer is fetched again";
}

TEST_F(UpdateCheck, ABlockedVersionIsNotDownloaded) {
  start();
  // The tries file holds version and count. Two failures of 1.6.12 block that version, so only the
  // manifest is requested and the status reads blocked.
  write_file(app_data() / "update-tries", "1.6.12|2");
  offer("1.6.12", kInstaller);
  auto r = update_check_blocking(app());
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(status().state, "blocked");
  EXPECT_EQ(status().message, "the update failed twice, so the app stopped trying");
  EXPECT_EQ(server().requests().size(), 1u);

  offer("1.6.13", kInstaller);  // a newer one starts afresh
  EXPECT_TRUE(*update_check_blocking(app()));
  EXPECT_EQ(status().version, "1.6.13");
}

TEST_F(UpdateCheck, DownloadsCutOffByQuittingAreRemovedAtTheNextCheck) {
  start();
  const auto dir = update_dir();
  // Leftover .part files of cut-off downloads are removed, but a directory with that suffix and a
  // finished earlier installer stay.
  std::filesystem::create_directories(dir / "kept.part");
  write_file(dir / "TALVEN-VEZA-Setup-1.6.12.exe.part", "half an installer");
  write_file(dir / "manifest.json.part", "{\"vers");
  write_file(dir / "TALVEN-VEZA-Setup-1.6.10.exe", "an earlier installer");
  offer("1.6.11", kInstaller);  // nothing newer: only the manifest is fetched
  auto r = update_check_blocking(app());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(status().state, "current");
  std::set<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(dir)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"TALVEN-VEZA-Setup-1.6.10.exe", "kept.part"}));
}

// The manifest is bounded at 1 MiB, whether the server states a larger
// length or sends a body without end; one of exactly 1 MiB is read.
TEST_F(UpdateCheck, AManifestPastItsBoundIsRefused) {
  start();
  // The padding is spaces before the JSON, so the body is exactly 1 << 20 bytes, or one byte more,
  // and stays valid.
  const std::string manifest = Json{{"version", "1.6.11"}}.dump();
  const std::string too_large = "the download is larger than 1048576 bytes (0x800C0008)";
  struct Case {
    const char* name;
    HttpsServer::Answer answer;
    std::string state, message;
  } cases[] = {
      {"exactly the bound", {200, std::string((1 << 20) - manifest.size(), ' ') + manifest}, "current", ""},
      {"a byte more", {200, std::string((1 << 20) + 1 - manifest.size(), ' ') + manifest}, "error", too_large},
      {"endless", {200, std::string(1 << 16, ' '), false, "", true}, "error", too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the manifest answer. Neither the manifest nor its .part file may remain,
    // whether the body was accepted or refused.
    server().serve(kManifestPath, c.answer);
    auto r = update_check_blocking(app());
    EXPECT_EQ(status().state, c.state);
    EXPECT_EQ(status().message, c.message);
    EXPECT_EQ(r.ok(), c.message.empty());
    EXPECT_FALSE(std::filesystem::exists(update_dir() / "manifest.json"));
    EXPECT_FALSE(std::filesystem::exists(update_dir() / "manifest.json.part"));
  }
}

TEST_F(UpdateCheck, TheUpdateFolderCannotBeMade) {
  start();
  // A plain file where the update folder should go makes creating the folder fail. The check then
  // ends before any request, keeps version 1.6.11, and clears UPD_BUSY.
  write_file(private_temp() / "talven-hrms-update", "a file in the way");
  {
    std::lock_guard lock(UPD.mu);
    UPD.value.state = "current";
    UPD.value.version = "1.6.11";
  }
  auto r = update_check_blocking(app());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
  EXPECT_EQ(status().state, "error");
  EXPECT_EQ(status().version, "1.6.11");
  EXPECT_TRUE(server().requests().empty());
  EXPECT_FALSE(UPD_BUSY.load());
}

TEST_F(UpdateCheck, HttpToFileDeletesTheTargetFirst) {
  start();
  const auto target = folder("temp") / "target.bin";
  server().serve("/ok", {200, "fresh"});
  server().serve("/gone", {410, "an error page"});
  write_file(target, "old");
  // A successful answer overwrites the old content.
  ASSERT_TRUE(http_to_file(host_url("/ok"), target));
  EXPECT_EQ(read_file(target), "fresh");
  // An HTTP error deletes the target and keeps no error body, so a failure leaves no file at all.
  auto s = http_to_file(host_url("/gone"), target);
  EXPECT_EQ(s.error(), "the server answered HTTP 410 (0x800C0006)");
  EXPECT_FALSE(std::filesystem::exists(target)) << "neither the old file nor the error page";
  // Not on the test server's port: nothing listens there.
  s = http_to_file("https://127.0.0.1:1/x", target);
  EXPECT_TRUE(s.error().ends_with(" (0x800C0004)")) << s.error();
  s = http_to_file("veza://veza.example.com/x", target);
  EXPECT_TRUE(s.error().ends_with(" (0x800C000D)")) << s.error();
  // Refused by the URL parser; and a host the URL parser takes but libcurl
  // would not read as the same one.
  for (const char* bad : {"https://[veza.example.com/x", "https://veza!example.com/x"}) {
    s = http_to_file(bad, target);
    EXPECT_TRUE(s.error().ends_with(" (0x800C0002)")) << bad << ": " << s.error();
  }
  // The refused scheme, the port where nothing listens and the bad URLs never reach the test
  // server.
  EXPECT_EQ(server().requests().size(), 2u) << "only /ok and /gone were asked for";
}

using UpdateCheckThreaded = UpdateTest;

TEST_F(UpdateCheckThreaded, ASecondCheckDuringAFirstReturnsAtOnce) {
  start();
  offer("1.6.12", kInstaller);
  // This answer is held by the server until release(), so the first check stays inside its
  // manifest download.
  server().serve(kManifestPath, {200, Json{{"version", "1.6.12"}, {"url", host_url(kInstallerPath)},
                                           {"signature", kit().sign(kInstaller)}}.dump(), true});
  auto first = std::async(std::launch::async, [a = app()] { return update_check_blocking(a); });
  ASSERT_TRUE(wait_for([&] { return server().holding(); }));
  EXPECT_EQ(status().state, "checking");
  const auto running_download = update_dir() / "manifest.json.part";
  EXPECT_TRUE(std::filesystem::exists(running_download));
  // A second check while the first is running returns ok and false at once. It leaves the status
  // and the running .part file alone.
  auto second = update_check_blocking(app());
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_EQ(status().state, "checking") << "the second check leaves the status alone";
  EXPECT_TRUE(std::filesystem::exists(running_download)) << "nor the running download's file";
  server().release();
  auto r = first.get();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(status().state, "ready");
  // Ready with the file present: true at once even while another check would run.
  UPD_BUSY.exchange(true);
  EXPECT_TRUE(*update_check_blocking(app()));
  UPD_BUSY.exchange(false);
}

}  // namespace
