// Percent-encoding and -decoding with the URL Standard's encode sets.
#pragma once

#include <string>
#include <string_view>

namespace url {

// Each set contains the one before it, except that fragment and query
// differ from each other (fragment has "`", query has "#").
enum class EncodeSet {
  C0Control,       // C0 controls and everything above "~"
  Fragment,        // + space " < > `
  Query,           // C0 control + space " # < >
  SpecialQuery,    // query + '
  Path,            // query + ? ^ ` { }
  Userinfo,        // path + / : ; = @ [ \ ] ^ |
  Component,       // userinfo + $ % & + ,
  FormUrlencoded,  // component + ! ' ( ) ~
};

// UTF-8 percent-encodes `input` (bytes are taken as they are) and appends to `out`.
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set);
std::string percent_encode(std::string_view input, EncodeSet set);

// Decodes every "%" followed by two hex digits into its byte; anything else
// is copied. The result is a byte string (it may not be valid UTF-8).
void percent_decode_append(std::string& out, std::string_view input);
std::string percent_decode(std::string_view input);

}  // namespace url
