// A page call's event read for routing: the fields that say who called, the
// payload left as the browser wrote it; and the call's number from the
// payload's start.
#include "platform/chromium/call_event.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using plat::chromium::CallEvent;
using plat::chromium::leading_call_id;
using plat::chromium::read_call_event;
using plat::chromium::string_token_text;

struct Routed {
  std::string session, name;
  int64_t context;
  std::string payload;  // the token
};

TEST(CallEvent, FindsWhoCalledAndLeavesThePayloadAsWritten) {
  const std::pair<std::string, std::optional<Routed>> cases[] = {
      // As the browser writes it.
      {R"({"method":"Runtime.bindingCalled","params":{"name":"__shellIpcPost","payload":"{\"id\":1}","executionContextId":3},"sessionId":"S"})",
       Routed{"S", "__shellIpcPost", 3, R"("{\"id\":1}")"}},
      // Backslashes before a quote: an even run ends the string, an odd one escapes the quote.
      {R"({"method":"Runtime.bindingCalled","params":{"payload":"a\\","executionContextId":1}})",
       Routed{"", "", 1, R"("a\\")"}},
      {R"({"method":"Runtime.bindingCalled","params":{"payload":"a\\\"b\\\\","executionContextId":1}})",
       Routed{"", "", 1, R"("a\\\"b\\\\")"}},
      // Spaces anywhere JSON allows them; other members and nested payloads are not the call's.
      {" { \"method\" : \"Runtime.bindingCalled\" , \"payload\" : \"no\" , \"params\" : { \"x\" : {\"payload\":\"no\"} ,"
       " \"payload\" : \"yes\" , \"executionContextId\" : 2 , \"y\" : [1,\"]\",{}] } , \"sessionId\" : \"T\" } ",
       Routed{"T", "", 2, R"("yes")"}},
      // Not such an event, or not written so that its payload is certainly the one.
      {R"({"method":"Runtime.consoleAPICalled","params":{"payload":"x","executionContextId":1}})", std::nullopt},
      {R"({"method":"Runtime.bindingCalled","params":{"payload":7,"executionContextId":1}})", std::nullopt},
      {R"({"method":"Runtime.bindingCalled","params":{"payload":"a","payload":"b","executionContextId":1}})", std::nullopt},
      {R"({"method":"Runtime.bindingCalled","params":{"payload":"a","executionContextId":1},"params":{"payload":"b","executionContextId":1}})",
       std::nullopt},
      {R"({"method":"Runtime.bindingCalled","params":{"payload":"a","pay\u006coad":"b","executionContextId":1}})", std::nullopt},
      {R"({"method":"Runtime.bindingCalled","params":{"payload":"a","executionContextId":1.5}})", std::nullopt},
      {R"({"method":"Runtime.bindingCalled","params":{"payload":"a","executionContextId":"1"}})", std::nullopt},
      {R"({"method":"Runtime.bindingCalled","params":{"payload":"a"}})", std::nullopt},
      {R"({"method":"Runtime.bindingCalled","params":{"payload":"a","executionContextId":1,}})", std::nullopt},
      {R"({"method":"Runtime.bindingCalled","params":{"payload":"a","executionContextId":1}} x)", std::nullopt},
      {R"({"method":"Runtime.bindingCalled","params":{"payload":"a\","executionContextId":1}})", std::nullopt},
      {R"({"method":"Runtime.bindingCalled","params":{"payload":"a","executionContextId":1})", std::nullopt},
      {R"([{"method":"Runtime.bindingCalled","params":{"payload":"a","executionContextId":1}}])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    const std::optional<CallEvent> got = read_call_event(text);
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (!got) continue;
    EXPECT_EQ(got->session, want->session) << text;
    EXPECT_EQ(got->name, want->name) << text;
    EXPECT_EQ(got->context, want->context) << text;
    EXPECT_EQ(got->payload, want->payload) << text;
  }
}

TEST(CallEvent, APayloadIsReadAsOneJsonString) {
  EXPECT_EQ(string_token_text(R"("a\"\u00e9\\")"), "a\"\xC3\xA9\\");
  for (const char* bad : {R"("a)", R"("a" "b")", "1", R"(["a"])", "\"a\x01\"", ""})
    EXPECT_EQ(string_token_text(bad), std::nullopt) << bad;
}

TEST(CallEvent, TheCallsNumberIsReadFromWhereTheBridgeWritesIt) {
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {R"("{\"id\":12,\"cmd\":\"x\"}")", 12},
      {R"("{\"id\":-3}")", -3},
      {R"("{\"id\":0,")", 0},
      {R"("{\"id\":999999999999999999,")", 999999999999999999},
      {R"("{\"id\":1000000000000000000,")", std::nullopt},  // more digits than a page counts to
      {R"("{\"id\":012,")", std::nullopt},
      {R"("{\"id\":1.5,")", std::nullopt},
      {R"("{\"id\":1)", std::nullopt},
      {R"("{\"cmd\":\"x\",\"id\":1}")", std::nullopt},
      {R"("{ \"id\":1,")", std::nullopt},
      {R"("{\"id\":-,")", std::nullopt},
  };
  for (const auto& [token, want] : cases) EXPECT_EQ(leading_call_id(token), want) << token;
}

}  // namespace
