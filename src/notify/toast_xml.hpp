// The XML of a rich toast.
#pragma once

#include <optional>
#include <string>
#include <string_view>

enum class ToastKind { Plain, Reply, Huddle };

// "huddle" exactly makes a huddle toast; "msg" with a URL that names a
// conversation makes a reply toast; everything else is a plain notice.
ToastKind toast_kind(std::string_view kind, std::string_view url);

// The whole toast document; title, body and the image path are escaped
// here. `avatar` wins over `logo`; with neither there is no image.
std::string toast_xml(ToastKind kind, std::string_view title, std::string_view body,
                      const std::optional<std::string>& avatar, const std::string* logo);
