// The shell's end stays short while its pages keep the browser busy: a
// dashboard that makes and drops frames of its own site and of another
// without pause, in real Chromium.
#include "chromium_support.hpp"

#include <signal.h>

namespace {

using chromium_test::ChromiumTest;

class BrowserExitThreaded : public ChromiumTest {
 protected:
  static void SetUpTestSuite() { start_suite({}, "veza-exit"); }
  static void TearDownTestSuite() { end_suite(); }

  // The browser of the suite's profile, if one runs.
  static bool browser_runs() {
    const std::string mine = "--user-data-dir=" + profile->string();
    return !chromium_test::sh("pgrep -f -- '" + mine + "( |$)'").empty();
  }
};

TEST_F(BrowserExitThreaded, EndsWithinItsBoundWhileThePageChurnsFrames) {
  const std::string churn =
      "<script>setInterval(function(){for(var i=0;i<40;i++){var f=document.createElement('iframe');"
      "f.src=(i%2?'" + server->origin + "':'')+'/page?title=x&n='+Math.random();document.body.appendChild(f);}"
      "var all=document.querySelectorAll('iframe');for(var j=0;j<all.length-40;j++)all[j].remove();},50);</script>";
  server->page("/app", 200, "Dashboard", churn);
  start_on_dashboard();
  // Long enough for the frames to pile up work in the browser and events in the pipe.
  std::this_thread::sleep_for(std::chrono::seconds(8));
  ASSERT_TRUE(browser_runs());
  const auto t0 = std::chrono::steady_clock::now();
  stop();
  plat::sim::end_webviews();
  const auto took = std::chrono::steady_clock::now() - t0;
  // The end waits 4 s in all for the browser, then ends it; a busy browser
  // took 10 s and more when each step had a wait of its own.
  EXPECT_LT(took, std::chrono::seconds(8))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_FALSE(browser_runs()) << "the browser outlived the shell's end";
}

}  // namespace
