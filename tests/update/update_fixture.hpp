// What the updater's tests share: minisign key pairs and a TLS certificate
// for the VEZA host, made with the real tools once per test run; signing
// with them; and a running shell whose downloads to the VEZA host reach a
// local HTTPS server, on the virtual clock.
#pragma once

#include "https_server.hpp"
#include "shell/shell_support.hpp"
#include "update/check.hpp"
#include "update/update_key.hpp"
#include "update/update_loop.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// A host beside the VEZA host that the test certificate names as well.
inline constexpr const char* kOtherHost = "other.example.net";

struct UpdateKit {
  std::filesystem::path dir;
  std::string cert, tls_key;  // PEM files for VEZA_HOST and kOtherHost
  std::filesystem::path secret, other_secret;
  std::string pubkey, other_pubkey;  // Base64 of the public-key files

  static const UpdateKit& get();

  struct SignOptions {
    bool legacy = false;  // "Ed": the data itself is signed
    bool other_key = false;
    std::string trusted_comment = "timestamp:1700000000\tfile:TALVEN-VEZA-Setup.exe";
  };
  // Base64 of the whole minisign signature file of `data`.
  std::string sign(const std::string& data, const SignOptions& options) const;
  std::string sign(const std::string& data) const { return sign(data, SignOptions{}); }
};

std::string base64(const std::string& bytes);
std::string unbase64(const std::string& text);

class UpdateTest : public FreshShellTest {
 protected:
  static constexpr int64_t kStart = 1'700'000'000'000;  // the virtual clock's start, ms since 1970
  static constexpr const char* kManifestPath = "/api/app/manifest/windows";
  static constexpr const char* kInstallerPath = "/files/setup.exe";
  // What the stand-in serves as the installer (the signed bytes).
  static inline const std::string kInstaller = "MZ signed installer";

  void SetUp() override;
  void TearDown() override;

  const UpdateKit& kit() const { return UpdateKit::get(); }
  HttpsServer& server() { return *server_; }

  // Serves a manifest offering `version` at `url` with `signature`
  // (default: the kit's signature of `installer`), and the installer.
  void offer(const std::string& version, const std::string& installer, std::optional<std::string> signature = {},
             std::string url = {});
  void serve_manifest(const std::string& body, int status = 200);

  // Made as the program makes it, when a test writes there first.
  std::filesystem::path update_dir() const {
    const auto p = private_temp() / "talven-hrms-update";
    ::mkdir(p.c_str(), 0700);
    return p;
  }
  // The installers started: programs of the update folder (the toast set-up
  // at start starts programs of its own).
  std::vector<Json> installer_starts() const {
    std::vector<Json> out;
    const std::string dir = update_dir().string() + "/";
    for (auto& op : plat::sim::ops_named("process.start"))
      if (op.value("program", "").starts_with(dir)) out.push_back(op);
    return out;
  }
  // A shell script that writes its arguments, one a line, to `record`.
  static std::string installer_script(const std::filesystem::path& record);

  static Upd status() {
    std::lock_guard lock(UPD.mu);
    return UPD.value;
  }
  static void set_ready(const std::string& version, const std::filesystem::path& installer, const std::string& sig);

 private:
  std::unique_ptr<HttpsServer> server_;
};
