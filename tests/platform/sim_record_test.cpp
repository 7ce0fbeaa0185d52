// What the simulated desktop records and keeps: image fingerprints, the
// toasts it can still activate, window moves, and starts that failed.
#include "platform/sim/core.hpp"
#include "platform/sim/sim.hpp"
#include "platform/system.hpp"
#include "platform/toast.hpp"
#include "sim_app.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <thread>

namespace {

using plat::Json;
namespace sim = plat::sim;
namespace toast = plat::toast;

// Casts the view's characters to bytes, so the test hashes exactly the text's bytes with the same
// function the image summary uses, and no terminator is added.
uint64_t fnv(std::string_view text) {
  return plat::detail::fnv1a64({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Checks the hash function against fixed vectors, then checks that image_summary reports width,
// height and the hash of the pixel bytes, so a change in either one shows up here.
TEST(ImageHash, IsFnv1a64) {
  // The published test vectors of FNV-1a 64.
  EXPECT_EQ(fnv(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv("foobar"), 0x85944171f73967e8ull);
  // The record shows the hash of the RGBA bytes as 16 hexadecimal digits.
  const Json one = plat::detail::image_summary(plat::Image{1, 1, {'f', 'o', 'o', 'b'}});
  // The expected hash is fnv over the same four bytes, printed zero-padded to 16 lowercase hex
  // digits, which is the form the record must match.
  EXPECT_EQ(one, Json({{"width", 1}, {"height", 1}, {"hash", [] {
                         char hex[17];
                         std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv("foob")));
                         return std::string(hex);
                       }()}}));
  // An image with no pixels still gets a hash, that of zero bytes, so it must equal the first
  // vector above in full 16-digit form.
  EXPECT_EQ(plat::detail::image_summary(plat::Image{0, 0, {}})["hash"], "cbf29ce484222325");
  // No image at all gives a JSON null rather than an object with empty fields.
  EXPECT_EQ(plat::detail::image_summary(std::nullopt), Json(nullptr));
}

// ---- toasts: only the latest are kept, and only their handlers ----

class KeptToasts : public ::testing::Test {
 protected:
  // Each test starts from a fresh desktop with keep_log off, set under the desktop's mutex because
  // the desktop is shared state.
  void SetUp() override {
    sim::reset();
    auto& d = plat::detail::desktop();
    std::lock_guard lock(d.mu);
    d.keep_log = false;  // as on the console: the record is written out, not kept
  }
  // Resetting again after the test leaves no kept toasts or handlers behind for the next test.
  void TearDown() override { sim::reset(); }

  // Shows a rich toast whose activation adds `index` + 1 to `activated`.
  void show(size_t index, const std::string& body, bool shown = true) {
    // The body is spliced into the XML as it is, so callers pass plain text without markup
    // characters.
    auto doc = toast::XmlDocument::load("<toast><visual><binding template=\"ToastGeneric\"><text>" + body +
                                        "</text></binding></visual></toast>");
    ASSERT_TRUE(doc);
    auto n = toast::ToastNotification::create(*doc);
    ASSERT_TRUE(n);
    // Handlers add index + 1 rather than index, so toast 0 still changes the counter; activating
    // toast 199 alone, for example, leaves activated at 200.
    ASSERT_TRUE(n->add_activated([this, index](const auto&) { activated += index + 1; }));
    ASSERT_TRUE(n->add_dismissed([this, index](auto) { dismissed += index + 1; }));
    auto notifier = toast::ToastNotifier::create("com.talven.veza");
    ASSERT_TRUE(notifier);
    // shown is whether the show should succeed; callers pass false after arming a failure for
    // toast.show.
    EXPECT_EQ(notifier->show(*n).ok(), shown);
  }
  // Counts the toasts the desktop holds right now, read under its mutex.
  static size_t kept() {
    auto& d = plat::detail::desktop();
    std::lock_guard lock(d.mu);
    return d.toasts.size();
  }

  // Sums of index + 1 over the handlers that ran; gtest makes a new fixture for each test, so both
  // start at zero.
  std::atomic<size_t> activated{0};
  std::atomic<size_t> dismissed{0};
};

// Shows 200 toasts with 1 MB bodies and checks after every show, not only at the end, that the
// desktop holds no more than kKeptToasts.
TEST_F(KeptToasts, ManyLargeToastsKeepOnlyTheLatestHandlers) {
  constexpr size_t kBound = plat::detail::Desktop::kKeptToasts;
  const std::string body(1 << 20, 'x');  // 1 MB each: 200 MB if they were kept
  constexpr size_t kShown = 200;
  for (size_t i = 0; i < kShown; ++i) {
    show(i, body);
    ASSERT_LE(kept(), kBound);
  }
  // After more shows than the bound, the count sits exactly at the bound.
  EXPECT_EQ(kept(), kBound);

  // The latest still activate and dismiss, each its own handler.
  EXPECT_EQ(sim::drive({{"do", "toast_activate"}, {"index", kShown - 1}, {"arguments", "open"}}), Json(nullptr));
  EXPECT_EQ(activated, kShown);
  // kShown - kBound is the oldest index still kept; dismissing it adds that index + 1.
  EXPECT_EQ(sim::drive({{"do", "toast_dismiss"}, {"index", kShown - kBound}, {"reason", 0}}), Json(nullptr));
  EXPECT_EQ(dismissed, kShown - kBound + 1);

  // An older one is answered as an unknown target is, and runs nothing.
  const std::string gone = "toast " + std::to_string(kShown - kBound - 1) + " is no longer kept: only the last " +
                           std::to_string(kBound) + " toasts can be activated or dismissed";
  // Index kShown - kBound - 1 is the newest one dropped, and the error names both it and the
  // bound.
  EXPECT_EQ(sim::drive({{"do", "toast_activate"}, {"index", kShown - kBound - 1}}), Json({{"error", gone}}));
  EXPECT_EQ(sim::drive({{"do", "toast_dismiss"}, {"index", 0}})["error"],
            "toast 0 is no longer kept: only the last " + std::to_string(kBound) + " toasts can be activated or dismissed");
  // An index never handed out, here 200, gets a different error from one that was dropped.
  EXPECT_EQ(sim::drive({{"do", "toast_activate"}, {"index", kShown}}), Json({{"error", "no toast with that index"}}));
  // Neither counter moved: the refused drives ran no handler.
  EXPECT_EQ(activated, kShown);
  EXPECT_EQ(dismissed, kShown - kBound + 1);
}

// Indices are used up by every show attempt, refused ones and plain toasts included, so the
// indices 0, 1 and 2 passed below match the desktop's numbering.
TEST_F(KeptToasts, RefusedShowsUseUpTheirIndexAndPlainToastsCount) {
  // Arms a failure for the next toast.show, so the following show is refused.
  sim::drive({{"do", "fail"}, {"op", "toast.show"}});
  show(0, "refused", false);  // numbered 0, nothing to run
  std::atomic<int> plain{0};
  ASSERT_TRUE(toast::show_plain({"com.talven.veza", "t", "b", false, "", [&plain] { ++plain; }}));  // 1
  show(2, "shown");
  // The refused toast 0 still answers null when activated, but has no handler to run.
  EXPECT_EQ(sim::drive({{"do", "toast_activate"}, {"index", 0}}), Json(nullptr));
  // Toast 1 is the plain one: activating it runs its callback, which counts in plain, not in
  // activated.
  EXPECT_EQ(sim::drive({{"do", "toast_activate"}, {"index", 1}}), Json(nullptr));
  EXPECT_EQ(sim::drive({{"do", "toast_activate"}, {"index", 2}}), Json(nullptr));
  EXPECT_EQ(plain, 1);
  // Only toast 2's handler added to activated, by 2 + 1 = 3.
  EXPECT_EQ(activated, 3u);
}

// ---- world tables: one entry a key, and a bounded number of keys ----

TEST(WorldTables, HoldOneEntryAKeyAndRefuseANewKeyOnceFull) {
  // For each table, fills every free key, checks that the next new key is refused with that
  // table's own message, then checks that keys already held are still accepted.
  constexpr size_t kBound = plat::detail::Desktop::kMaxWorldKeys;
  struct Case {
    const char* event;
    std::function<Json(size_t)> line;  // the event for key number i
    std::string refusal;
    size_t held = 0;  // entries a fresh world holds already
  } cases[] = {
      {"connect_to", [](size_t i) { return Json{{"host", "h" + std::to_string(i)}, {"port", 443}, {"to", "127.0.0.1:1"}}; },
       "connect_to rules are kept: this host and port would be one more"},
      {"fail", [](size_t i) { return Json{{"op", "never.happens"}, {"match", {{"n", i}}}}; },
       "pending failures are kept: this op and match would be one more"},
      {"native_window", [](size_t i) { return Json{{"hwnd", 0x900000 + i}, {"rect", {0, 0, 10, 10}}}; },
       "native windows are kept: this hwnd would be one more"},
      {"key_state", [](size_t i) { return Json{{"vk", i}, {"down", true}}; },
       "key states are kept: this vk would be one more"},
      {"metric", [](size_t i) { return Json{{"index", 1000 + i}, {"value", 5}}; },
       "metrics are kept: this index would be one more", 2},  // the icon size
  };
  for (const auto& c : cases) {
    // Tags any failure below with the event of the case being run.
    SCOPED_TRACE(c.event);
    // Resets per case so every table starts from a fresh world.
    sim::reset();
    auto drive = [&](size_t i) {
      Json e = c.line(i);
      e["do"] = c.event;
      return sim::drive(e);
    };
    // room is how many new keys fit: for metric a fresh world already holds 2 entries, so room is
    // kBound - 2.
    const size_t room = kBound - c.held;
    for (size_t i = 0; i < room; ++i) ASSERT_EQ(drive(i), Json(nullptr)) << i;
    // Key number room is new and the table is full, so the drive answers with the refusal instead
    // of null.
    EXPECT_EQ(drive(room), Json({{"error", "at most " + std::to_string(kBound) + " " + c.refusal}}));
    // again % room only ever names held keys; driving one replaces its entry instead of adding
    // one, so it is accepted even when the table is full.
    for (size_t again = 0; again < 1000; ++again) ASSERT_EQ(drive(again % room), Json(nullptr)) << "a key already held";
  }
  // Resets after the last case so no full table is left for later tests.
  sim::reset();
}

// The first two failures share op window.hide but differ in match, so they are separate entries;
// the third has the first one's op and match and replaces it, times included.
TEST(WorldTables, ALaterFailureForTheSameOpAndMatchReplacesTheEarlier) {
  sim::reset();
  sim::drive({{"do", "fail"}, {"op", "window.hide"}, {"match", {{"label", "main"}}}, {"error", "first"}, {"times", 5}});
  sim::drive({{"do", "fail"}, {"op", "window.hide"}, {"match", {{"label", "other"}}}, {"error", "other"}});
  sim::drive({{"do", "fail"}, {"op", "window.hide"}, {"match", {{"label", "main"}}}, {"error", "second"}, {"times", 2}});
  const Json hide = {{"op", "window.hide"}, {"label", "main"}};
  // The replacing entry has times 2, so exactly two takes return "second" and the third finds
  // nothing, rather than going on with the first entry's times 5.
  EXPECT_EQ(plat::detail::take_failure(hide), "second");
  EXPECT_EQ(plat::detail::take_failure(hide), "second");
  EXPECT_EQ(plat::detail::take_failure(hide), std::nullopt);
  // The entry for label other was not touched by the replacement.
  EXPECT_EQ(plat::detail::take_failure({{"op", "window.hide"}, {"label", "other"}}), "other");
  sim::reset();
}

// ---- window moves ----

class MovedWindow : public BareApp {
 protected:
  // Dereferences the running app, so it is valid only between start and stop.
  static plat::App app() { return *sim::running(); }
};

// Sets two monitors side by side, A from x 0 and B from x 1920, then moves a window across that
// edge.
TEST_F(MovedWindow, MovesTheWindowItsMonitorAndItsSavedPlace) {
  sim::drive({{"do", "monitors"},
              {"list",
               {{{"name", "A"}, {"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}},
                {{"name", "B"}, {"x", 1920}, {"y", 0}, {"width", 2560}, {"height", 1440}}}}});
  // Turns on window-state saving before start, which the reopening below depends on.
  builder_.window_state({});
  start();
  plat::WindowOptions o;
  o.label = "huddle-x";
  o.url = "https://example.test/";
  o.inner_size = plat::LogicalSize{800, 600};
  auto w = app().create_window(o);
  ASSERT_TRUE(w);
  // Unwraps two layers, the query's result and then the optional monitor; value() throws if either
  // is empty.
  auto on = [&] { return w->current_monitor().value().value().name; };
  EXPECT_EQ(on(), "A");
  // x 2200 lies past 1920, so the window is now on B.
  EXPECT_EQ(sim::drive({{"do", "move"}, {"window", "huddle-x"}, {"x", 2200}, {"y", 300}}), Json(nullptr));
  EXPECT_EQ(on(), "B");
  const auto hwnd = w->hwnd().value();
  // The rect is left, top, right, bottom: 2200 + 800 = 3000 and 300 + 600 = 900 for the 800 by 600
  // window.
  EXPECT_EQ(plat::window_rect(hwnd), (plat::Rect{2200, 300, 3000, 900})) << "the native window moved with it";

  // Saved at once: a window made under the label before this one is gone opens there too.
  ASSERT_TRUE(w->destroy());
  // The same options now open at the moved place, because the move was saved before the destroy.
  auto again = app().create_window(o);
  ASSERT_TRUE(again);
  EXPECT_EQ(plat::window_rect(again->hwnd().value()), (plat::Rect{2200, 300, 3000, 900}));
  // An unknown label comes back as an error answer from drive.
  EXPECT_EQ(sim::drive({{"do", "move"}, {"window", "nowhere"}, {"x", 1}})["error"], "no window labelled nowhere");
}

// ---- child processes ----

TEST(ProcessRecord, AStartThatFailedCarriesItsError) {
  sim::reset();
  // Names the file with the pid so parallel runs don't share it.
  const auto text_file = std::filesystem::temp_directory_path() / ("veza-not-a-program-" + std::to_string(::getpid()));
  std::ofstream(text_file) << "plain text\n";
  // Each case starts one process and checks that exactly one process.start op is recorded, with
  // the program, and with an error field only when the start failed.
  struct Case {
    const char* name;
    std::function<plat::Status()> start;
    std::string program;
    std::string error;  // empty: started
  } cases[] = {
      {"not on the PATH",
       [] { return plat::run_process("no-such-program-veza", {"a"}, true).ok() ? plat::Status() : plat::Status::fail("x"); },
       "no-such-program-veza", "failed to start no-such-program-veza: No such file or directory"},
      {"started", [] { return plat::run_process("true", {}, true).ok() ? plat::Status() : plat::Status::fail("x"); },
       "true", ""},
      {"a file that is no program",
       [&] { return plat::start_program_file(*plat::ReadFile::open(text_file), text_file, {"/S"}); }, text_file.string(),
       "Exec format error (os error 8)"},
  };
  for (const auto& c : cases) {
    // Clears the ops per case so starts[0] is this case's record.
    sim::clear_ops();
    const plat::Status s = c.start();
    EXPECT_EQ(s.ok(), c.error.empty()) << c.name;
    auto starts = sim::ops_named("process.start");
    ASSERT_EQ(starts.size(), 1u) << c.name;
    EXPECT_EQ(starts[0]["program"], c.program) << c.name;
    // A start that succeeded has no error key at all, not an empty one.
    if (c.error.empty()) EXPECT_FALSE(starts[0].contains("error")) << c.name;
    else EXPECT_EQ(starts[0].value("error", ""), c.error) << c.name;
  }
  // Removed only after the loop, because the last case opens it.
  std::filesystem::remove(text_file);
  // An injected failure is recorded as well, and nothing starts.
  sim::clear_ops();
  // The injected failure stops the start before any program runs, yet the attempt is still
  // recorded, carrying the injected error.
  sim::drive({{"do", "fail"}, {"op", "process.start"}, {"error", "refused"}});
  auto r = plat::run_process("true", {}, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refused");
  // at(0) throws if nothing was recorded, which fails the test.
  EXPECT_EQ(sim::ops_named("process.start").at(0)["error"], "refused");
}

// A program file just written is "busy" while a descriptor open for writing
// lingers (a child started by another thread holds a copy until its exec):
// the start waits that moment out instead of failing.
TEST(ProcessRecord, AProgramFileStillOpenForWritingStartsOnceItIsClosed) {
  sim::reset();
  const auto dir = std::filesystem::temp_directory_path() / ("veza-busy-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto program = dir / "installer.sh";
  const auto ran = dir / "ran";
  // Close-on-exec keeps children from inheriting this descriptor; the file stays open for writing
  // until the closer thread closes it.
  const int fd = ::open(program.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  ASSERT_GE(fd, 0);
  const std::string text = "#!/bin/sh\necho ran > '" + ran.string() + "'\n";
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // Closes the writer after 100 ms, while start_program_file is already trying to start the file.
  std::thread closer([fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(fd);
  });
  // The read handle is taken while the writing descriptor is still open.
  auto opened = plat::ReadFile::open(program);
  ASSERT_TRUE(opened) << opened.error();
  const plat::Status s = plat::start_program_file(*opened, program, {});
  // Joined before any check, so the descriptor is closed whatever the start returned.
  closer.join();
  EXPECT_TRUE(s.ok()) << s.error();
  // The start returns without waiting for the script, so the test waits until the script has
  // written its file.
  EXPECT_TRUE(sim::wait_until([&] { return std::filesystem::exists(ran); }));
  std::filesystem::remove_all(dir);
}

// What starts is the file that was opened, not what its name holds by then:
// another program renamed over it, or the name removed, changes nothing.
// The script's interpreter reads it through the name it was started by.
TEST(ProcessRecord, TheOpenedFileStartsWhateverItsNameNowHolds) {
  sim::reset();
  const auto dir = std::filesystem::temp_directory_path() / ("veza-swap-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto program = dir / "installer.sh", ran = dir / "ran";
  // The script writes its name and its arguments to a .part file and then renames it, so ran
  // appears only once it is complete.
  const auto script = [&](const std::string& who) {
    return "#!/bin/sh\necho " + who + " \"$@\" > '" + ran.string() + ".part' && mv '" + ran.string() + ".part' '" +
           ran.string() + "'\n";
  };
  // One pass for each way the name can change after the file is opened.
  for (const char* swap : {"renamed over", "removed"}) {
    SCOPED_TRACE(swap);
    // Removes the previous pass's output so the wait below sees only this pass's.
    std::filesystem::remove(ran);
    std::ofstream(program) << script("verified");
    // Opened while the name still holds the verified script.
    auto opened = plat::ReadFile::open(program);
    ASSERT_TRUE(opened) << opened.error();
    if (std::string(swap) == "removed") {
      std::filesystem::remove(program);
    } else {
      std::ofstream(dir / "other.sh") << script("swapped");
      // Makes the replacement executable, so it would run if the start went by the name.
      std::filesystem::permissions(dir / "other.sh", std::filesystem::perms::owner_all);
      std::filesystem::rename(dir / "other.sh", program);
    }
    // /S reaches the script as an argument and is echoed into ran.
    const plat::Status s = plat::start_program_file(*opened, program, {"/S"});
    ASSERT_TRUE(s.ok()) << s.error();
    ASSERT_TRUE(sim::wait_until([&] { return std::filesystem::exists(ran); }));
    std::ifstream in(ran);
    std::string line;
    std::getline(in, line);
    // The verified script ran with its argument, though the name now holds the swapped script or
    // nothing.
    EXPECT_EQ(line, "verified /S");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
