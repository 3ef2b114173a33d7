#pragma once
// Opening the toolkit, the same way in the app and in its window process.
namespace corvane::gtk {

// GTK's GL support would load the system's GL driver at start: with a software renderer that is
// tens of MiB and a good part of the launch, for nothing, as the web view renders in software.
// The setting is read once here and taken out again, so programs started later never see it.
// Widgets read right to left when the app's texts do (set up the translations first).
bool init_toolkit();

// Mesa fills its shader cache from a thread of the lowest scheduling class, and opening a GL
// display waits for that thread. WebKit opens its display on the main thread, which then slept for
// hundreds of milliseconds on a busy machine. The window and its pages compile few shaders: they
// go without the cache. Set before any other thread reads the environment; WebKit's processes
// inherit it.
void disable_gl_shader_cache();

}  // namespace corvane::gtk
