// Loads the window module on demand, so batch runs never load the GUI libraries.
#pragma once

// Shows the window and runs until it closes; returns the exit code.
int RunWindow(int argc, char** argv);
