#pragma once

// What the window tells the page about files dragged onto it from other
// programs: the local paths the drag carries and where the pointer is.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

// The events the window sends while a drag is over its page.
inline constexpr std::string_view drag_enter_event = "window:drag-enter";
inline constexpr std::string_view drag_over_event = "window:drag-over";
inline constexpr std::string_view drag_drop_event = "window:drag-drop";
inline constexpr std::string_view drag_leave_event = "window:drag-leave";

// The local path a file URI names: "file:///p" or "file://localhost/p",
// percent-decoded. Nothing for another scheme or host, a relative path, a
// query or fragment, a bad or NUL escape, or a path that is not UTF-8.
std::optional<std::string> local_path_from_uri(std::string_view uri);

// The local paths of a text/uri-list (one URI a line, CRLF or LF, "#" lines
// are comments), in order; entries that are not local files are left out.
std::vector<std::string> local_paths_from_uri_list(std::string_view list);

// The payload of an enter, over or drop event: {"paths": [...], "position":
// {"x": X, "y": Y}}, the position taken from view coordinates to physical
// pixels by the window's scale factor.
std::string drag_event_payload(const std::vector<std::string>& paths, double x, double y, int scale_factor);

}  // namespace velmora::shell
