#pragma once
// What the GTK backend needs to know of the application, filled in by start-up.
#include <string>

namespace bw::gtk {

struct GtkAppSettings {
  std::string product_name;
  std::string version;
  std::string app_id;
  // Given to the page in automation runs, and the source its content policy admits.
  std::string gateway_url;
  std::string front_end_entry = "index.html";
  // WebDriver may drive the app (end-to-end tests).
  bool automation = false;
  // Automation runs only: the task list reload interval handed to the page (0: its own).
  unsigned tasks_reload_ms = 0;
};

}  // namespace bw::gtk
