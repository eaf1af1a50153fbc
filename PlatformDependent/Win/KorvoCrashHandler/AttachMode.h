#pragma once

// Attach mode: arguments is the list after the shared options were removed;
// exactly the program path, the game's process id and the crash record's
// address must remain. Returns the process exit code.
int RunAttachMode(int count, wchar_t** arguments);
