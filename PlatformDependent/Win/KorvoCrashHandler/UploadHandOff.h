#pragma once

// Starts the upload copy of the program after a successful attach mode. A
// failure is not reported.
void LaunchUploadMode(int count, wchar_t** arguments);
