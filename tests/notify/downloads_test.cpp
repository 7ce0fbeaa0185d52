// Downloads of the main window and the command that opens their folder.
#include "notify_fixture.hpp"

#include <gtest/gtest.h>

namespace {

class DownloadsTest : public NotifyTest {};

TEST_F(DownloadsTest, FinishedDownloadsAnnouncedOthersNot) {
  start();
  struct Case {
    Json event;
    const char* body;  // null: no notification
  };
  const std::string saved = (folder("downloads") / "report.pdf").string();
  const Case cases[] = {
      {{{"kind", "finished"}, {"success", true}, {"path", saved}}, "report.pdf is in your Downloads folder."},
      {{{"kind", "finished"}, {"success", true}}, "Your file is in your Downloads folder."},
      {{{"kind", "finished"}, {"success", true}, {"path", "/"}}, "Your file is in your Downloads folder."},
      {{{"kind", "finished"}, {"success", true}, {"path", "/d/bad\xff.txt"}},
       "bad\uFFFD.txt is in your Downloads folder."},
      {{{"kind", "finished"}, {"success", false}, {"path", saved}}, nullptr},
      {{{"kind", "requested"}, {"destination", saved}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event.dump(-1, ' ', false, Json::error_handler_t::replace));
    const size_t before = ops("notification.show").size();
    Json ev = c.event;
    ev["do"] = "download";
    ev["window"] = "main";
    ev["url"] = host("/files/1");
    const Json answer = world(ev);
    EXPECT_EQ(answer["allowed"], true);
    auto shown = ops("notification.show");
    if (!c.body) {
      EXPECT_EQ(shown.size(), before);
      continue;
    }
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_EQ(shown.back()["title"], "Download complete");
    EXPECT_EQ(shown.back()["body"], c.body);
  }
  // The requested download keeps its destination.
  const Json answer = world({{"do", "download"}, {"window", "main"}, {"kind", "requested"}, {"destination", saved}});
  EXPECT_EQ(answer["destination"], saved);
}

// Only the VEZA origin's pages and the shell's own save files: a frame of
// another site inside the dashboard starts downloads as the page does.
TEST_F(DownloadsTest, ARequestedDownloadIsAllowedOnlyFromAVezaPageOrOneOfTheShells) {
  start();
  const std::string saved = (folder("downloads") / "report.pdf").string();
  const struct {
    std::string page;
    bool allowed;
  } cases[] = {
      {host("/app?u=%2Femployee-dashboard"), true},
      {host(""), true},
      {"https://shell.localhost/index.html", true},
      {"https://127.0.0.1:8443/invoices", false},
      {std::string("https://") + VEZA_HOST + ":8443/app", false},
      {std::string("http://") + VEZA_HOST + "/app", false},
      {std::string("https://files.") + VEZA_HOST + "/app", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const Json answer = world({{"do", "download"}, {"window", "main"}, {"kind", "requested"}, {"url", host("/f")},
                               {"destination", saved}, {"page", c.page}});
    EXPECT_EQ(answer["allowed"], c.allowed);
  }
  // Without a page: the window's own, the dashboard.
  EXPECT_EQ(world({{"do", "download"}, {"window", "main"}, {"kind", "requested"}, {"url", host("/f")},
                   {"destination", saved}})["allowed"],
            true);
  EXPECT_TRUE(ops("notification.show").empty());
}

TEST_F(DownloadsTest, OpenDownloadsShowsTheFolderOrDoesNothing) {
  start();
  EXPECT_EQ(invoke("talven_open_downloads"), (Json{{"ok", true}, {"value", nullptr}}));
  auto opened = ops("opener.open_path");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["path"], folder("downloads").string());

  world({{"do", "fail"}, {"op", "opener.open_path"}});
  EXPECT_EQ(invoke("talven_open_downloads"), (Json{{"ok", true}, {"value", nullptr}}));
  world({{"do", "folder"}, {"name", "downloads"}, {"path", nullptr}});
  EXPECT_EQ(invoke("talven_open_downloads"), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(ops("opener.open_path").size(), 2u);
}

}  // namespace
