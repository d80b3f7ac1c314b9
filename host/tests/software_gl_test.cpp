/*
 * Checks renderer_choice against a table of OpenGL renderer names and user settings. "cairo" is
 * expected only for the three software rasterizers, and only while the user has set nothing or an
 * empty text; a null answer leaves the decision to GTK.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/gtk/software_gl.hpp"

namespace bw::gtk {
namespace {

TEST(SoftwareGl, CairoOnlyForSoftwareOpenGlAndNeverOverTheUsersChoice) {
  struct Case {
    const char* gl_renderer;
    const char* user_choice;
    const char* expected;
  };
  // The AMD name contains "LLVM" as well, so that word alone must not count as software rendering.
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", nullptr, "cairo"},
      {"softpipe", "", "cairo"},
      {"Mesa X11 Software Rasterizer", nullptr, "cairo"},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", nullptr, nullptr},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", nullptr, nullptr},
      {nullptr, nullptr, nullptr},  // no OpenGL: GTK falls back by itself
      {"llvmpipe (LLVM 15.0.6, 256 bits)", "gl", nullptr},
      {"llvmpipe (LLVM 15.0.6, 256 bits)", "cairo", nullptr},
  };
  for (const auto& c : cases) {
    const char* choice = renderer_choice(c.gl_renderer, c.user_choice);
    // A null pointer cannot become a std::string, so both sides replace it with the same text.
    EXPECT_EQ(choice ? std::string(choice) : "(GTK's own)", c.expected ? std::string(c.expected) : "(GTK's own)")
        << (c.gl_renderer ? c.gl_renderer : "(no OpenGL)") << " / " << (c.user_choice ? c.user_choice : "(unset)");
  }
}

}  // namespace
}  // namespace bw::gtk
