// The window program of the bundle: the app starts it to show its main window.
#include "shell/gtk/window_program/window_host.h"

int main(int argc, char** argv) {
    return corvane::gtk::run_window_host(argc, argv);
}
