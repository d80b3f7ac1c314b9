#pragma once
// Takes file drags from other applications on the main web view. WebKit keeps the local
// paths of a real drag away from the page, so the host reads them and tells the page where
// the pointer is and what was dropped.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "files/handed_paths.hpp"

namespace bw::gtk {

// Page events: "file-drag" {phase: "enter" | "motion" | "leave", x, y} while a file drag is
// over the view, and "file-drop" {path: text or null, x, y} when it ends there. Points are
// in the view's coordinates (CSS pixels at zoom 1).
using FileDropEmitter = std::function<void(const std::string& event, const nlohmann::json& payload)>;

// The first local path of a dropped file list, or nothing when the first entry is not a
// local file.
std::optional<std::string> first_local_path(const GSList* files);

// Adds the drop target to `widget` (the main web view); the emitter and `handed` outlive the
// widget. A dropped path is recorded in `handed` (when given) before the page hears of it.
void attach_file_drop_target(GtkWidget* widget, files::HandedPaths* handed, FileDropEmitter emit);

}  // namespace bw::gtk
