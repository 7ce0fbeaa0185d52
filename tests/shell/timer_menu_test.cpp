// The pure parts of the work-timer menu: clipping, the start time, the
// elapsed-time text, task labels and the page script of a timer entry.
#include "timer_menu.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using plat::Json;

// Concatenates s n times; n = 0 gives an empty string.
std::string rep(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The single character that clip_txt appends when it cuts text.
const std::string kEll = "\u2026";

// Per the cases, clip_txt first removes C0 and C1 controls and DEL, then counts code points rather
// than bytes. It keeps at most max and appends kEll when more remain. For example, 49 'a' with max
// 48 gives 48 'a' plus kEll; "abc" with max 0 gives kEll alone; "a\tb" with max 2 loses its tab
// first, so "ab" fits whole.
TEST(ClipTxt, ControlCharactersAndCodePointCounting) {
  struct Case {
    std::string text;
    size_t max;
    std::string want;
  } cases[] = {
      {"", 5, ""},
      {"abc", 5, "abc"},
      {rep("a", 48), 48, rep("a", 48)},
      {rep("a", 49), 48, rep("a", 48) + kEll},
      {"abc", 0, kEll},
      // characters, not bytes
      {rep("\u00e9", 48), 48, rep("\u00e9", 48)},
      {rep("\u00e9", 49), 48, rep("\u00e9", 48) + kEll},
      {"\U0001F600\U0001F600\U0001F600", 2, "\U0001F600\U0001F600" + kEll},
      // C0 and C1 controls and DEL go, before counting
      {"a\tb\nc", 5, "abc"},
      {"a\tb", 2, "ab"},
      {std::string("a\0b", 3), 5, "ab"},
      {"a\x7f" "b\u0085c\u009f", 5, "abc"},
      {"\t\n\r", 18, ""},
      // white space other than the controls stays
      {"a\u00a0b\u2028", 5, "a\u00a0b\u2028"},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_txt(c.text, c.max), c.want) << c.text << " / " << c.max;
}

// Per the cases, iso_ms reads six signed numeric fields at fixed offsets of a text of at least 19
// bytes and ignores the bytes between and after them. It returns milliseconds since the epoch,
// read as UTC. Month 13 of 2024 rolls over to 2025-01-01 (1735689600000), and minute "-5" at 10
// o'clock gives 1704103200000 − 300000 = 1704102900000. A short, shifted or non-digit field gives
// nullopt.
TEST(IsoMs, FixedFieldPositions) {
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  } cases[] = {
      {"1970-01-01T00:00:00", 0},
      {"1969-12-31T23:59:59", -1000},
      {"2000-02-29T12:34:56", 951827696000},
      {"2024-01-01T10:00:00", 1704103200000},
      // fractions and a zone suffix are not read: taken as UTC
      {"2024-01-01T10:00:00.123+05:00", 1704103200000},
      {"2024-01-01T10:00:00Z", 1704103200000},
      // the separator bytes are not read
      {"2024x01x01 10.00.00", 1704103200000},
      // no range test: month 13 is the next January
      {"2024-13-01T00:00:00", 1735689600000},
      // each field takes one sign
      {"2024-01-01T10:-5:00", 1704102900000},
      {"2024-01-01T10:+0:00", 1704103200000},
      {"-001-03-01T00:00:00", -62193657600000},
      {"0970-01-01T00:00:00", -31556908800000},
      // failures
      {"2024-01-01T10:00:0", std::nullopt},
      {"", std::nullopt},
      {"2024-01-01T10:0a:00", std::nullopt},
      {"2024-01-01T1 :00:00", std::nullopt},
      {"2024-01-01T10:00:+-", std::nullopt},
      {"2024-01-01T10:00:+ ", std::nullopt},
      {"2024-01-01T10:00:0\u00e9", std::nullopt},
      {"24-01-01T10:00:00abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(iso_ms(c.text), c.want) << c.text;
}

TEST(ElapsedText, MinutesAndHours) {
  // The fixed now, 12:00Z, so every expected text is exact.
  const int64_t now = 1704110400000;  // 2024-01-01T12:00:00Z
  struct Case {
    // elapsed_text shows whole minutes since the start, truncated: "Nm" under an hour, otherwise
    // "Hh MMm" with two-digit minutes. A start in the future, or one that is unreadable or not a
    // string, gives "0m". In the last case now, −5,000,000, counts as 0, so a start at −86,400,000
    // ms gives 24h 00m.
    Json started;
    int64_t now;
    std::string want;
  } cases[] = {
      {"2024-01-01T11:01:00", now, "59m"},
      {"2024-01-01T11:00:01", now, "59m"},  // 59 min 59 s, truncated
      {"2024-01-01T11:00:00", now, "1h 00m"},
      {"2024-01-01T10:59:00", now, "1h 01m"},
      {"2023-12-31T10:55:00", now, "25h 05m"},
      {"2024-01-01T12:00:00", now, "0m"},
      {"2024-01-01T13:00:00", now, "0m"},  // in the future
      {"2024-01-01T10:00:00.123+05:00", now, "2h 00m"},
      {"2024-01-01T11:00:0", now, "0m"},   // 18 bytes
      {"2024-01-01T11:0x:00", now, "0m"},  // letters in the minutes
      {nullptr, now, "0m"},
      {42, now, "0m"},
      {Json::object(), now, "0m"},
      // a clock before the epoch counts as the epoch
      {"1969-12-31T00:00:00", -5000000, "24h 00m"},
  };
  for (const auto& c : cases) EXPECT_EQ(elapsed_text(c.started, c.now), c.want) << c.started.dump();
}

// Per the cases, timer_menu_items keeps, in order, the array entries whose id is a string, even an
// empty one; a missing or non-string title becomes "". Without a non-empty string project, the
// label is the title clipped to 48. Otherwise it is the title clipped to 40, " · ", then the
// project clipped to 18. A project made only of controls is non-empty before cleaning, so it still
// takes the project form, giving "T · ".
TEST(TimerMenuItems, IdsAndLabels) {
  using Items = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    Json tasks;
    Items want;
  } cases[] = {
      {"not an array", Json{{"id", "a"}}, {}},
      {"null", nullptr, {}},
      {"plain", Json::parse(R"([{"id":"a","title":"Write"}])"), {{"a", "Write"}}},
      {"ids that are not strings are skipped",
       Json::parse(R"([{"title":"x"},{"id":5,"title":"y"},{"id":null},"str",7,{"id":"b","title":"B"}])"),
       {{"b", "B"}}},
      {"empty id", Json::parse(R"([{"id":"","title":"E"}])"), {{"", "E"}}},
      {"title missing or not a string", Json::parse(R"([{"id":"a"},{"id":"b","title":3}])"), {{"a", ""}, {"b", ""}}},
      {"empty or non-string project: title form",
       Json{{{"id", "a"}, {"title", rep("t", 49)}, {"project", ""}}, {{"id", "b"}, {"title", "T"}, {"project", 4}}},
       {{"a", rep("t", 48) + kEll}, {"b", "T"}}},
      {"48 characters whole", Json{{{"id", "a"}, {"title", rep("t", 48)}}}, {{"a", rep("t", 48)}}},
      {"project form", Json{{{"id", "a"}, {"title", rep("t", 41)}, {"project", rep("p", 19)}}},
       {{"a", rep("t", 40) + kEll + " \u00b7 " + rep("p", 18) + kEll}}},
      {"project fits", Json{{{"id", "a"}, {"title", rep("t", 40)}, {"project", rep("p", 18)}}},
       {{"a", rep("t", 40) + " \u00b7 " + rep("p", 18)}}},
      {"tab and line feed dropped", Json{{{"id", "a"}, {"title", "Wr\tite\n"}}}, {{"a", "Write"}}},
      {"project of controls keeps the project form", Json{{{"id", "a"}, {"title", "T"}, {"project", "\t\n"}}},
       {{"a", "T \u00b7 "}}},
      {"order kept", Json::parse(R"([{"id":"2","title":"two"},{"id":"1","title":"one"}])"), {{"2", "two"}, {"1", "one"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(timer_menu_items(c.tasks), c.want) << c.name;
}

TEST(TimerActionScript, ArgumentsAreJsonStringLiterals) {
  const std::string head = "(function(){try{if(window.tlAppTimer)window.tlAppTimer(";
  const std::string tail = ");}catch(e){}})();";
  struct Case {
    std::string action, id, args;
  } cases[] = {
      {"stop", "", R"("stop","")"},
      {"start", "task-7", R"("start","task-7")"},
      {"start", "a\"b\\c", R"("start","a\"b\\c")"},
      {"start", "x\ny\t\x01", R"("start","x\ny\t\u0001")"},
      {"start", "@ID@ @ACTION@", R"("start","@ID@ @ACTION@")"},
      {"start", "\u2028", R"("start","\u2028")"},
  };
  for (const auto& c : cases) EXPECT_EQ(timer_action_script(c.action, c.id), head + c.args + tail) << c.id;
}

}  // namespace
