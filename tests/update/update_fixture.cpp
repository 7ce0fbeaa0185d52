/*
 * Builds the shared test kit once per process: a temporary folder holding a self-signed TLS
 * certificate and two minisign key pairs, made by running openssl and minisign, with the folder
 * removed after all tests by a global environment. UpdateKit::sign writes the data into that
 * folder, runs minisign and returns Base64 of the signature file, one call at a time under a
 * mutex. UpdateTest::SetUp routes the shell's VEZA_HOST traffic to a local HTTPS server, installs
 * the kit's public key and starts the virtual clock, and TearDown undoes these in reverse order.
 */
#include "update_fixture.hpp"

#include <sodium.h>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <random>

namespace {

// Input comes from /dev/null and all output is discarded; the result is std::system's status,
// which callers treat as failure when nonzero.
int run(const std::string& cmd) { return std::system((cmd + " </dev/null >/dev/null 2>&1").c_str()); }

// A file that cannot be opened gives an empty string, since the failed stream yields no
// characters.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class KitCleanup : public ::testing::Environment {
 public:
  // A function-local static, so the path exists before get() stores into it, whatever the order of
  // static initialization.
  static std::filesystem::path& dir() {
    static std::filesystem::path d;
    return d;
  }
  // Runs once after all tests; an empty path means get() was never called, so nothing is removed.
  void TearDown() override {
    std::error_code ec;
    if (!dir().empty()) std::filesystem::remove_all(dir(), ec);
  }
};
// Registered during static initialization; gtest takes ownership of the environment.
[[maybe_unused]] auto* const kit_cleanup = ::testing::AddGlobalTestEnvironment(new KitCleanup);

// Serializes sign(), whose input and signature files have fixed names in the kit folder.
std::mutex sign_mu;

}  // namespace

std::string base64(const std::string& bytes) {
  // The length includes the NUL that libsodium writes: for 2 bytes it is 5, the 4 characters plus
  // the NUL.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

std::string unbase64(const std::string& text) {
  // Decoded bytes are never more than the characters of the text, so its size bounds the output.
  std::string out(text.size(), '\0');
  size_t len = 0;
  // Invalid text gives an empty string, the same result as empty input.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  out.resize(len);
  return out;
}

const UpdateKit& UpdateKit::get() {
  // Built on first use; if a tool fails, the failure is recorded, yet the kit is still returned
  // with its paths.
  static const UpdateKit kit = [] {
    std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test
    UpdateKit k;
    std::random_device rd;
    // The process id and a random number keep concurrent test processes in separate folders.
    k.dir = std::filesystem::temp_directory_path() /
            ("veza-update-kit-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(k.dir);
    KitCleanup::dir() = k.dir;
    const std::string d = k.dir.string();
    k.cert = d + "/tls-cert.pem";
    k.tls_key = d + "/tls-key.pem";
    const std::string host = VEZA_HOST;
    // Good for another host too, so that a download reaching that host's
    // stand-in would succeed: only then does its absence prove anything.
    if (run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=" + host +
            " -addext subjectAltName=DNS:" + host + ",DNS:" + kOtherHost + " -keyout " + k.tls_key + " -out " + k.cert) != 0)
      ADD_FAILURE() << "openssl could not make the test certificate";
    k.secret = k.dir / "update.key";
    k.other_secret = k.dir / "other.key";
    // -W makes the secret keys without a password, so signing runs unattended.
    if (run("minisign -G -W -p " + d + "/update.pub -s " + k.secret.string()) != 0 ||
        run("minisign -G -W -p " + d + "/other.pub -s " + k.other_secret.string()) != 0)
      ADD_FAILURE() << "minisign could not make the test key pairs";
    // The Base64 covers the whole public-key file, comment line included.
    k.pubkey = base64(slurp(k.dir / "update.pub"));
    k.other_pubkey = base64(slurp(k.dir / "other.pub"));
    return k;
  }();
  return kit;
}

std::string UpdateKit::sign(const std::string& data, const SignOptions& o) const {
  std::lock_guard lock(sign_mu);
  const std::filesystem::path file = dir / "to-sign", sig = dir / "to-sign.minisig";
  std::ofstream(file, std::ios::binary) << data;
  // -l is added only for legacy signatures; -x names the signature file and -t sets the trusted
  // comment.
  std::string cmd = "minisign -S " + std::string(o.legacy ? "-l " : "") + "-s " +
                    (o.other_key ? other_secret : secret).string() + " -m " + file.string() + " -x " + sig.string() +
                    " -t '" + o.trusted_comment + "'";
  if (run(cmd) != 0) ADD_FAILURE() << "minisign could not sign";
  std::string out = base64(slurp(sig));
  std::error_code ec;
  std::filesystem::remove(file, ec);
  std::filesystem::remove(sig, ec);
  return out;
}

// The base set-up comes first; the busy flag and idle ticks are reset so that a previous test's
// state cannot hold up a check.
void UpdateTest::SetUp() {
  FreshShellTest::SetUp();
  UPD_BUSY.exchange(false);
  IDLE_TICKS.exchange(0);
  use_update_pubkey_for_tests(kit().pubkey);
  server_ = std::make_unique<HttpsServer>(kit().cert, kit().tls_key);
  // The shell trusts the test certificate and sends VEZA_HOST on port 443 to the local server's
  // port.
  world({{"do", "trust_ca"}, {"path", kit().cert}});
  world({{"do", "connect_to"}, {"host", VEZA_HOST}, {"port", 443}, {"to", "127.0.0.1:" + std::to_string(server_->port())}});
  // The update loop sleeps on the virtual clock: it only ticks when a test moves it.
  plat::sim::use_virtual_clock(kStart);
}

void UpdateTest::TearDown() {
  stop();
  server_->release();
  // Wake whatever still sleeps on the virtual clock, so that it sees its application gone.
  world({{"do", "clock"}, {"virtual", false}});
  // Blocks until no thread sleeps on the clock, so that none is still using the server when it is
  // destroyed.
  wait_for([] { return plat::sim::sleepers() == 0; });
  server_.reset();
  // Goes back to the program's own key after the test.
  use_update_pubkey_for_tests(std::nullopt);
  FreshShellTest::TearDown();
}

void UpdateTest::offer(const std::string& version, const std::string& installer, std::optional<std::string> signature,
                       std::string url) {
  if (!signature) signature = kit().sign(installer);
  if (url.empty()) url = host_url(kInstallerPath);
  serve_manifest(Json{{"version", version}, {"url", url}, {"signature", *signature}}.dump());
  // The installer is served with status 200 next to the manifest, whatever URL the manifest names.
  server().serve(kInstallerPath, {200, installer});
}

void UpdateTest::serve_manifest(const std::string& body, int status) { server().serve(kManifestPath, {status, body}); }

std::string UpdateTest::installer_script(const std::filesystem::path& record) {
  // The script writes to a .part file and renames it, so a test polling `record` finds either no
  // file or the complete list.
  return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".part' && mv '" + record.string() + ".part' '" +
         record.string() + "'\n";
}

void UpdateTest::set_ready(const std::string& version, const std::filesystem::path& installer, const std::string& sig) {
  // Under the same mutex as status(); sets the ready state directly, leaving the other fields as
  // they were.
  std::lock_guard lock(UPD.mu);
  UPD.value.state = std::string(kUpdReady);
  UPD.value.version = version;
  UPD.value.signature = sig;
  UPD.value.installer = installer;
}
