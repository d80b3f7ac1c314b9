#pragma once
// The platform's file dialogs as the file commands see them. Each dialog answers once,
// on the main thread, when the user closes it: the chosen path, or nothing when cancelled.
// The save dialog answers the path's bytes as the file system has them (not necessarily
// UTF-8), since they are written to; the others answer UTF-8 text.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bw::shell {

using DialogAnswer = std::function<void(std::optional<std::string>)>;

struct OpenFileRequest {
  std::string title;
  // File-name endings without dots; when not empty the dialog has one filter "Allowed".
  std::vector<std::string> endings;
};

struct SaveFileRequest {
  // A bare file name: the dialog resolves a path given here (files/save_name.hpp).
  std::string proposed_name;
  // The file system's bytes.
  std::optional<std::string> start_folder;
};

struct ChooseFolderRequest {
  std::string title;
  std::optional<std::string> start_folder;
};

inline constexpr const char kAllowedFilterName[] = "Allowed";

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void open_file(const OpenFileRequest& request, DialogAnswer answer) = 0;
  virtual void save_file(const SaveFileRequest& request, DialogAnswer answer) = 0;
  virtual void choose_folder(const ChooseFolderRequest& request, DialogAnswer answer) = 0;
};

}  // namespace bw::shell
