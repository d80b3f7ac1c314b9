#pragma once
// The name a save dialog proposes. GTK's save field treats what it is given as a path: it
// resolves "..", "~" and absolute paths in it, so a result named "../.bash_aliases" by the
// gateway would be written beside the chosen folder. Only a bare name may be proposed.
#include <string>
#include <string_view>

namespace bw::files {

// The longest proposed name, in UTF-8 bytes (the file system allows 255).
inline constexpr std::size_t kSaveNameMaxBytes = 200;

// `proposed` reduced to a bare file name: the part after its last "/" or "\", without control
// or bidirectional-formatting characters, without leading dots, tildes and spaces or trailing
// spaces, at most kSaveNameMaxBytes (a short extension is kept when the rest is cut). Bytes
// that are not UTF-8 become U+FFFD. An empty result gives `fallback`.
std::string bare_save_name(std::string_view proposed, std::string_view fallback);

// The `number`th name tried for a file saved beside others of the same name: " (n)" goes
// before the extension ("a.png" gives "a (2).png"), or at the end when there is none
// ("README (2)", ".bashrc (2)", "a. (2)"). The first is `name` itself.
std::string numbered_save_name(std::string_view name, int number);

}  // namespace bw::files
