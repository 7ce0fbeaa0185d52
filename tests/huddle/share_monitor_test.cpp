// The shared-monitor choice: size and aspect matches, the capture label
// between several candidates, and the fallbacks.
#include "huddle/capture_label.hpp"
#include "huddle/share_monitor.hpp"

#include "huddle_fixture.hpp"

#include <gtest/gtest.h>

#include <ostream>

void PrintTo(const ScreenRect& r, std::ostream* os) {
  *os << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

namespace {

using Json = plat::Json;

TEST(LabelId, ParsesTheNumberOfItsKind) {
  struct Case {
    std::string label, kind;
    std::optional<int64_t> want;
  } cases[] = {
      {"screen:2", "screen", 2},
      {"screen:+2", "screen", 2},
      {"screen:2:0", "screen", 2},
      {"screen: 2 ", "screen", 2},
      {"screen:\u3000" "2\t", "screen", 2},  // Unicode white space too
      {"screen:-1", "screen", -1},
      {"window:9223372036854775807", "window", INT64_MAX},
      {"window:-9223372036854775808", "window", INT64_MIN},
      {"window:9223372036854775808", "window", std::nullopt},
      {"screen::2", "screen", std::nullopt},
      {"screen", "screen", std::nullopt},
      {"screen:", "screen", std::nullopt},
      {"Screen:2", "screen", std::nullopt},
      {"screen:2x", "screen", std::nullopt},
      {"screen:2 0", "screen", std::nullopt},
      {"screen:+-2", "screen", std::nullopt},
      {"screen:+", "screen", std::nullopt},
      {"screen:\xff" "2", "screen", std::nullopt},
      {"screen:\xd9\xa3", "screen", std::nullopt},  // an Arabic-Indic digit is not ASCII
      {"window:2", "screen", std::nullopt},
      {"screens:2", "screen", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(label_id(c.label, c.kind), c.want) << c.label;
}

class ShareMonitorTest : public HuddleTest {
 protected:
  // A 0,0 1920x1080 and B 1920,0 2560x1440 (both 16:9), C 0,1080 1024x768
  // (4:3) holding the calling window. Attached outputs: 0 A, 1 B, 2 C, and
  // 3 E at -1280,0 1280x720, which is no monitor; one unattached output.
  void SetUp() override {
    HuddleTest::SetUp();
    world({{"do", "monitors"},
           {"list", {monitor(0, 0, 1920, 1080), monitor(1920, 0, 2560, 1440), monitor(0, 1080, 1024, 768)}}});
    world({{"do", "outputs"},
           {"adapters",
            {{output(0, 0, 1920, 1080), output(5000, 0, 6000, 800, false)},
             {output(1920, 0, 4480, 1440), output(0, 1080, 1024, 1848), output(-1280, 0, 0, 720)}}}});
    caller_ = open_window("popup-share");
    (void)caller_.set_position({100, 1200});
    plat::sim::settle();
  }
  ScreenRect pick(std::optional<uint32_t> w, std::optional<uint32_t> h, std::optional<std::string> label) {
    return share_monitor(caller_, w, h, label);
  }
  plat::Window caller_;
};

const ScreenRect A{0, 0, 1920, 1080}, B{1920, 0, 2560, 1440}, C{0, 1080, 1024, 768}, E{-1280, 0, 1280, 720};

TEST_F(ShareMonitorTest, PictureSizeAndLabelDecide) {
  using L = std::optional<std::string>;
  struct Case {
    const char* name;
    std::optional<uint32_t> w, h;
    L label;
    ScreenRect want;
  } cases[] = {
      {"exact size", 1920, 1080, {}, A},
      {"within 4 px", 1917, 1083, {}, A},
      {"5 px wider than A: only B is large enough", 1925, 1080, {}, B},
      {"aspect match, label names B", 1280, 720, L("screen:1"), B},
      {"aspect match, label names A", 1280, 720, L("screen:0"), A},
      {"aspect match, no label: the caller's monitor", 1280, 720, {}, C},
      {"aspect match, label names an output no candidate starts at", 1280, 720, L("screen:3"), C},
      {"aspect match, label out of range", 1280, 720, L("screen:4"), C},
      {"aspect match, window label", 1280, 720, L("window:1"), C},
      {"no match: the label is not used", 3000, 2000, L("screen:1"), C},
      {"width 0: the label is not used", 0, 1080, L("screen:1"), C},
      {"height 0", 1920, 0, L("screen:0"), C},
      {"single candidate wins over the label", 2560, 1440, L("screen:0"), B},
      {"single aspect candidate", 800, 600, L("screen:1"), C},
      {"no width: output n with no coincidence test", {}, 1080, L("screen:3"), E},
      {"no height: the label alone", 1920, {}, L("screen:1"), B},
      {"no size, no label", {}, {}, {}, C},
      {"no size, bad label", {}, {}, L("screen:-1"), C},
  };
  for (const auto& c : cases) EXPECT_EQ(pick(c.w, c.h, c.label), c.want) << c.name;
}

TEST_F(ShareMonitorTest, LabelledOutputKeepsItsOwnSize) {
  // Candidates are matched by their corner only; the output's rectangle is the answer.
  world({{"do", "outputs"}, {"adapters", {{output(0, 0, 1920, 1080), output(1920, 0, 3200, 720)}}}});
  EXPECT_EQ(pick(1280, 720, "screen:1"), (ScreenRect{1920, 0, 1280, 720}));
}

TEST_F(ShareMonitorTest, Fallbacks) {
  world({{"do", "fail"}, {"op", "window.current_monitor"}});
  EXPECT_EQ(pick({}, {}, {}), A) << "the caller's monitor unknown: the primary one";
  world({{"do", "monitors"}, {"list", Json::array()}});
  world({{"do", "outputs"}, {"error", "DXGI_ERROR_UNSUPPORTED"}});
  EXPECT_EQ(pick(1920, 1080, "screen:0"), (ScreenRect{0, 0, 1920, 1080})) << "nothing reported at all";
  EXPECT_EQ(pick({}, {}, "screen:0"), (ScreenRect{0, 0, 1920, 1080}));
}

TEST(ScreenOutputRect, ListsAttachedOutputsAfresh) {
  plat::sim::reset();
  auto outputs = [](Json adapters) { plat::sim::drive({{"do", "outputs"}, {"adapters", adapters}}); };
  outputs({{output(100, 0, 100, 50), output(300, 40, 200, 10)}});
  EXPECT_EQ(screen_output_rect("screen:0", {}), (ScreenRect{100, 0, 1, 50})) << "right equal to left";
  EXPECT_EQ(screen_output_rect("screen:1", {}), (ScreenRect{300, 40, 1, 1})) << "edges the wrong way round";
  EXPECT_EQ(screen_output_rect("screen:1", {{300, 40, 5, 5}}), (ScreenRect{300, 40, 1, 1}));
  EXPECT_EQ(screen_output_rect("screen:1", {{300, 41, 1, 1}}), std::nullopt);
  EXPECT_EQ(screen_output_rect(std::nullopt, {}), std::nullopt);
  // A monitor attached since the last call is seen by the next.
  outputs({{output(0, 0, 10, 10, false)}, {output(7, 8, 17, 18)}});
  EXPECT_EQ(screen_output_rect("screen:0", {}), (ScreenRect{7, 8, 10, 10}));
  EXPECT_EQ(screen_output_rect("screen:1", {}), std::nullopt);
  plat::sim::drive({{"do", "outputs"}, {"error", "no factory"}});
  EXPECT_EQ(screen_output_rect("screen:0", {}), std::nullopt);
}

}  // namespace
