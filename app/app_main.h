// The entry point's body, shared by the program and the test shell (which
// installs its own service start before calling it).
#pragma once

// Returns the event loop's exit code in the first copy, 0 in a later copy.
int lumivane_main(int argc, char** argv);

// Called with the window once it is shown (the test shell watches it); null
// by default.
class MainWidget;
extern void (*lumivane_window_shown_hook)(MainWidget* window);
