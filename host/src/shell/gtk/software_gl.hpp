// GTK's renderer on desktops whose OpenGL is drawn in software.
#pragma once

#include <gdk/gdk.h>

namespace bw::gtk {

// Whether `gl_renderer` (OpenGL's GL_RENDERER text) names a software rasteriser.
bool is_software_gl(const char* gl_renderer);

// The renderer to ask GTK for, given the display's OpenGL renderer name (null when there is
// no OpenGL) and the user's own GSK_RENDERER choice (null when unset): "cairo" for software
// OpenGL, where compositing each frame in OpenGL costs a multiple of drawing it with cairo;
// null to leave GTK's choice alone.
const char* renderer_choice(const char* gl_renderer, const char* user_choice);

// Applies `renderer_choice` to this process before its first window is drawn: probes the
// display's OpenGL and sets GSK_RENDERER when cairo is the better choice. Newer GTK releases
// make this choice themselves.
void prefer_cairo_on_software_gl(GdkDisplay* display);

}  // namespace bw::gtk
