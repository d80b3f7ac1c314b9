/*
 * Probes the display's OpenGL once and, when its renderer name marks a software rasteriser, sets
 * GSK_RENDERER to cairo for this process. A non-empty choice already in the environment ends the
 * work before the probe.
 */
#include "shell/gtk/software_gl.hpp"

#include <epoxy/gl.h>

#include <cstring>
#include <string>

namespace bw::gtk {

bool is_software_gl(const char* gl_renderer) {
  if (!gl_renderer) return false;
  // Matches a part of the text, as drivers add details to the name: "llvmpipe (256 bits)" still
  // counts.
  for (const char* name : {"llvmpipe", "softpipe", "Software Rasterizer"})
    if (std::strstr(gl_renderer, name)) return true;
  return false;
}

const char* renderer_choice(const char* gl_renderer, const char* user_choice) {
  if (user_choice && *user_choice) return nullptr;
  return is_software_gl(gl_renderer) ? "cairo" : nullptr;
}

namespace {

// GL_RENDERER of a context made for `display`; empty when the display has no OpenGL.
std::string probe_gl_renderer(GdkDisplay* display) {
  GError* error = nullptr;
  GdkGLContext* context = gdk_display_create_gl_context(display, &error);
  std::string name;
  if (context && gdk_gl_context_realize(context, &error)) {
    gdk_gl_context_make_current(context);
    if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) name = text;
    gdk_gl_context_clear_current();
  }
  // A context that cannot be made or realized leaves the name empty; the caller passes that on as
  // null, and GTK's choice stands.
  g_clear_error(&error);
  if (context) g_object_unref(context);
  return name;
}

}  // namespace

void prefer_cairo_on_software_gl(GdkDisplay* display) {
  const char* user_choice = g_getenv("GSK_RENDERER");
  if (!display || (user_choice && *user_choice)) return;
  std::string gl_renderer = probe_gl_renderer(display);
  if (const char* choice = renderer_choice(gl_renderer.empty() ? nullptr : gl_renderer.c_str(), user_choice))
    g_setenv("GSK_RENDERER", choice, TRUE);
}

}  // namespace bw::gtk
