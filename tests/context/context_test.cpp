// The application context: start page, asset lookup, window icon, version,
// and the thread that builds it.
#include "context/assets.hpp"
#include "context/context.hpp"
#include "context/semver.hpp"
#include "context/stack_thread.hpp"
#include "context/window_icon.hpp"
#include "platform/sim/sim.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <pthread.h>

namespace {

using ctx::AssetTable;

// The expected page is rebuilt from the same host macro the build embeds, so these checks hold for
// any configured host and compare decompressed bytes exactly.
std::string start_page() {
  return std::string("<!DOCTYPE html>\n<html><head><meta charset=utf-8><title>TALVEN VEZA</title>"
                     "<meta http-equiv=\"refresh\" content=\"0;url=https://") +
         VEZA_HOST +
         "/employee-dashboard\"></head><body style=\"font-family:Segoe UI,Arial,sans-serif;color:#174872\">"
         "Opening TALVEN VEZA\xE2\x80\xA6</body></html>\n";
}

// The table must hold exactly one entry whose stored bytes are shorter than what lookup returns,
// so lookup must decompress before giving back the page.
TEST(StartPage, IsStoredCompressedAndUnpacksToThePage) {
  AssetTable t = ctx::embedded_assets();
  ASSERT_EQ(t.assets.size(), 1u);
  ASSERT_TRUE(t.assets.count("/index.html"));
  auto page = ctx::lookup_asset(t, "/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, start_page());
  EXPECT_EQ(page->back(), '\n');
  EXPECT_LT(t.assets["/index.html"].size(), page->size()) << "stored bytes are the compressed form";
  // The page length grows with the host's length, so the exact count of 271 bytes is pinned only
  // for the one host value compared here.
  if (std::string_view(VEZA_HOST) == "veza.example.com") {
    EXPECT_EQ(page->size(), 271u);
  }
}

// Keys match byte for byte: a missing leading slash or a change of letter case finds nothing.
TEST(StartPage, LookupNeedsTheExactKeyAndGivesFreshCopies) {
  AssetTable t = ctx::embedded_assets();
  EXPECT_FALSE(ctx::lookup_asset(t, "index.html"));
  EXPECT_FALSE(ctx::lookup_asset(t, "/INDEX.html"));
  auto a = ctx::lookup_asset(t, "/index.html");
  auto b = ctx::lookup_asset(t, "/index.html");
  ASSERT_TRUE(a && b);
  // Each lookup decompresses into its own string, so changing one result leaves the other equal to
  // the page.
  a->assign("changed");
  EXPECT_EQ(*b, start_page());
}

TEST(StartPage, BrokenStoredBytesGiveNothing) {
  AssetTable t = ctx::embedded_assets();
  // good views the table entry itself, so the half is copied into its own string before the loop
  // overwrites that entry; a view kept past the overwrite would dangle.
  const std::string_view good = t.assets["/index.html"];
  // Half a stream must make lookup report failure rather than return a partial page.
  std::string truncated(good.substr(0, good.size() / 2));
  std::string garbage = "\xff\xfe not brotli at all";
  // Both broken forms go through the same single entry, each replacing the one before.
  for (const std::string* stored : {&truncated, &garbage}) {
    t.assets["/index.html"] = *stored;
    EXPECT_FALSE(ctx::lookup_asset(t, "/index.html")) << "stored " << stored->size() << " bytes";
  }
}

TEST(StartPage, DecompressesAcrossManyWindows) {
  // Far larger than the 4096-byte windows, in and out, and poorly compressible.
  std::string plain;
  // A linear congruential generator modulo 2^32; only its top eight bits pick the letter, since
  // the low bits of such a generator repeat with short periods.
  uint32_t x = 12345;
  for (int i = 0; i < 100000; ++i) {
    x = x * 1103515245u + 12345u;
    plain += static_cast<char>('a' + (x >> 24) % 26);
  }
  // The buffer starts at the encoder's worst-case bound; the compress call writes the real length
  // back into size, which the resize then keeps.
  size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  std::string stored(size, '\0');
  ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<uint8_t*>(stored.data())));
  stored.resize(size);
  // More than 3 × 4096 = 12288 compressed bytes makes the decoder refill its input window several
  // times, not just its output.
  ASSERT_GT(stored.size(), 3 * 4096u);
  EXPECT_EQ(ctx::brotli_decompress(stored), plain);
  // Empty input is no brotli stream and must give nothing.
  EXPECT_EQ(ctx::brotli_decompress(""), std::nullopt);
}

struct PathCase {
  const char* path;
  const char* key;
};

class AssetPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(AssetPath, ResolvesToItsKey) {
  AssetTable t = ctx::embedded_assets();
  EXPECT_EQ(ctx::asset_key_for_path(t, GetParam().path), GetParam().key) << GetParam().path;
}

// With one entry in the table, every request, whether root, empty, unknown, percent-encoded,
// backslashed or climbing with "..", must resolve to that entry's key rather than fail or name
// another.
INSTANTIATE_TEST_SUITE_P(Requests, AssetPath,
                         ::testing::Values(PathCase{"/", "/index.html"}, PathCase{"", "/index.html"},
                                           PathCase{"/index", "/index.html"},
                                           PathCase{"/index.html/", "/index.html"},
                                           PathCase{"/index.html", "/index.html"},
                                           PathCase{"/nothing/here.js", "/index.html"},
                                           PathCase{"/./index.html", "/index.html"},
                                           PathCase{"\\index.html", "/index.html"},
                                           PathCase{"/%69ndex.html", "/index.html"},
                                           PathCase{"/%ff%fe", "/index.html"},
                                           PathCase{"/../index.html", "/index.html"}));

// An embedded table carries no hashes; once set, global hashes come first and the page's own
// follow.
TEST(AssetTable, ContentSecurityHashesAreEmpty) {
  AssetTable t = ctx::embedded_assets();
  EXPECT_TRUE(ctx::asset_csp_hashes(t, "/index.html").empty());
  t.global_hashes = {"g"};
  t.page_hashes["/index.html"] = {"p"};
  EXPECT_EQ(ctx::asset_csp_hashes(t, "/index.html"), (std::vector<std::string>{"g", "p"}));
}

// ---- window icon ----

plat::IconBits bits(uint32_t w, uint32_t h, uint8_t alpha) {
  // Each pixel gets the bytes 10, 20, 30 and then the given alpha, and the mask is one zero byte
  // per pixel.
  plat::IconBits b;
  b.width = w;
  b.height = h;
  // Filled in place: GCC 12 at -O3 warns falsely on repeated inserts at the end.
  b.bgra.resize(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < b.bgra.size(); i += 4) {
    b.bgra[i] = 10;
    b.bgra[i + 1] = 20;
    b.bgra[i + 2] = 30;
    b.bgra[i + 3] = alpha;
  }
  b.mask.assign(static_cast<size_t>(w) * h, 0);
  return b;
}

// Stored as 10, 20, 30, the pixel comes out as 30, 20, 10 with its alpha of 200 kept.
TEST(WindowIcon, SwapsBlueAndRed) {
  auto img = ctx::icon_bits_to_rgba(bits(2, 1, 200));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->rgba, (std::vector<uint8_t>{30, 20, 10, 200, 30, 20, 10, 200}));
}

// When every pixel's alpha is zero, alpha comes from the mask inverted: mask 0 gives 255 and mask
// 0xFF gives 0, so {0, 0xFF, 0xFF, 0} becomes {255, 0, 0, 255}.
TEST(WindowIcon, AlphaComesFromTheMaskWhenNoPixelHasAny) {
  auto b = bits(2, 2, 0);
  b.mask = {0, 0xFF, 0xFF, 0};
  auto img = ctx::icon_bits_to_rgba(b);
  ASSERT_TRUE(img);
  std::vector<uint8_t> alpha;
  for (size_t i = 3; i < img->rgba.size(); i += 4) alpha.push_back(img->rgba[i]);
  EXPECT_EQ(alpha, (std::vector<uint8_t>{255, 0, 0, 255}));
}

// One nonzero alpha switches the mask off: the first pixel keeps 7 despite its set mask byte.
TEST(WindowIcon, OnePixelWithAlphaKeepsAllAlphaAsItIs) {
  auto b = bits(2, 1, 0);
  b.bgra[3] = 7;
  b.mask = {0xFF, 0xFF};
  auto img = ctx::icon_bits_to_rgba(b);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->rgba[3], 7);
  EXPECT_EQ(img->rgba[7], 0);
}

TEST(WindowIcon, MonochromeIconsFail) {
  auto b = bits(1, 1, 0);
  b.has_color = false;
  auto img = ctx::icon_bits_to_rgba(b);
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error(), "monochrome icons are not supported");
}

struct MetricCase {
  int cx, cy;
  uint32_t w, h;
};

class WindowIconSize : public ::testing::TestWithParam<MetricCase> {};

// The simulator is global, so each case resets it before setting the large-icon width and height;
// exactly one load must be recorded, asking for the expected width.
TEST_P(WindowIconSize, FollowsTheLargeIconMetrics) {
  plat::sim::reset();
  plat::sim::drive({{"do", "metric"}, {"index", plat::kSmCxIcon}, {"value", GetParam().cx}});
  plat::sim::drive({{"do", "metric"}, {"index", plat::kSmCyIcon}, {"value", GetParam().cy}});
  auto icon = ctx::load_default_window_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, GetParam().w);
  EXPECT_EQ(icon->height, GetParam().h);
  EXPECT_EQ(icon->rgba.size(), 4ull * GetParam().w * GetParam().h);
  auto loads = plat::sim::ops_named("icon.load");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0]["width"], GetParam().w);
}

// A non-positive metric falls back to 32 on that axis alone, so {-5, 48} gives 32 by 48, while 40
// and 48 are taken as they are.
INSTANTIATE_TEST_SUITE_P(Metrics, WindowIconSize,
                         ::testing::Values(MetricCase{32, 32, 32, 32}, MetricCase{0, 0, 32, 32},
                                           MetricCase{-5, 48, 32, 48}, MetricCase{48, 48, 48, 48},
                                           MetricCase{40, 40, 40, 40}));

// Without the resource the loader gives nothing, yet the context is still built, with its default
// icon absent.
TEST(WindowIcon, MissingResourceLeavesTheIconAbsent) {
  plat::sim::reset();
  plat::sim::drive({{"do", "icon_resource"}, {"present", false}});
  EXPECT_FALSE(ctx::load_default_window_icon());
  auto c = ctx::inner(ctx::embedded_assets());
  EXPECT_FALSE(c.default_window_icon);
}

// ---- version and configuration ----

struct VersionCase {
  const char* text;
  bool ok;
};

class Version : public ::testing::TestWithParam<VersionCase> {};

// An accepted text must print back unchanged.
TEST_P(Version, ParsesSemanticVersionsOnly) {
  auto v = ctx::parse_semver(GetParam().text);
  EXPECT_EQ(v.has_value(), GetParam().ok) << GetParam().text;
  if (v) {
    EXPECT_EQ(v->text(), GetParam().text);
  }
}

// Leading zeros in a number or a numeric pre-release, an empty pre-release, a "v" prefix, a
// missing or non-numeric part and empty text are rejected; pre-release and build suffixes are
// accepted.
INSTANTIATE_TEST_SUITE_P(Texts, Version,
                         ::testing::Values(VersionCase{"1.6.11", true}, VersionCase{"0.0.0", true},
                                           VersionCase{"1.0.0-rc.1+b.5", true}, VersionCase{"1.6", false},
                                           VersionCase{"01.6.11", false}, VersionCase{"1.6.11-", false},
                                           VersionCase{"1.6.x", false}, VersionCase{"v1.6.11", false},
                                           VersionCase{"1.0.0-01", false}, VersionCase{"", false}));

// After a reset the simulator supplies the icon resource, so only the default window icon is
// present.
TEST(Context, HoldsTheProgramsOwnValues) {
  plat::sim::reset();
  auto c = ctx::inner(ctx::embedded_assets());
  EXPECT_EQ(c.config.product_name, "TALVEN VEZA");
  EXPECT_EQ(c.config.version, "1.6.11");
  EXPECT_EQ(c.config.identifier, "com.talven.veza");
  EXPECT_EQ(c.config.frontend_dist, "../dist");
  EXPECT_EQ(c.config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"}));
  EXPECT_FALSE(c.config.csp);
  EXPECT_FALSE(c.config.dev_url);
  EXPECT_EQ(c.package.name, "TALVEN VEZA");
  EXPECT_EQ(c.package.version, (ctx::SemVer{1, 6, 11, "", ""}));
  EXPECT_EQ(c.package.version.text(), "1.6.11");
  EXPECT_EQ(c.package.authors, "TALVEN");
  EXPECT_EQ(c.package.description, "TALVEN VEZA desktop app");
  EXPECT_EQ(c.package.crate_name, "talven-hrms");
  EXPECT_TRUE(c.default_window_icon);
  EXPECT_FALSE(c.app_icon);
  EXPECT_FALSE(c.tray_icon);
}

// 8u << 20 is 8 × 1048576 = 8388608 bytes; the body reads the stack size and name of the thread it
// runs on, so both checks see the new thread, not the caller.
TEST(ContextThread, RunsOnAStackOfEightMebibytes) {
  size_t stack = 0;
  std::string name;
  ASSERT_TRUE(ctx::run_with_stack(8u << 20, "context-build", [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
  }));
  EXPECT_EQ(stack, 8u << 20);
  EXPECT_EQ(name, "context-build");
}

// A 2^62-byte stack cannot be created, so the call returns false and fills the error text instead
// of running the body.
TEST(ContextThread, ReportsAThreadThatCannotStart) {
  std::string error;
  // No system grants a stack this large.
  EXPECT_FALSE(ctx::run_with_stack(static_cast<size_t>(1) << 62, "context-build", [] {}, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {
// The threadsafe style re-runs the test binary for the dying child; 2^62 is 4611686018427387904,
// the size the message must name.
TEST(AllocationFailureDeathTest, ReportsTheRequestedSize) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // volatile makes the size a run-time value, so the request really reaches the array new.
  static volatile std::size_t huge = static_cast<std::size_t>(1) << 62;
  // The volatile pointer keeps the allocation from being dropped as unused; in the parent it stays
  // null, so the delete does nothing.
  static char* volatile kept = nullptr;
  EXPECT_DEATH({ kept = new char[huge]; }, "memory allocation of 4611686018427387904 bytes failed");
  delete[] kept;
}
}  // namespace
#endif
