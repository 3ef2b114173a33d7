#pragma once
// Loads the system's GL driver ahead of WebKit.
//
// Making the first web context opens an EGL display, and with it the GL driver: tens of MiB of
// code (a software renderer brings LLVM) whose loading blocks the calling thread for 100 ms or
// more. Called first on a worker thread, the driver is already in the process when WebKit's turn
// comes on the main thread, and WebKit's display opens in a few milliseconds.
//
// Best effort: where no EGL display can be opened this way (another vendor's driver, no GPU
// access), WebKit opens its display as it always did.

namespace corvane::gtk {

void warm_gl_driver();

}  // namespace corvane::gtk
