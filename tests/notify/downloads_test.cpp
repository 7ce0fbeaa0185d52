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
