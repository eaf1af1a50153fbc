#pragma once

// Allocates a console and makes standard output write to it, unbuffered.
// Silent when any step fails (there is no console under a headless Wine).
void OpenConsoleForOutput();
