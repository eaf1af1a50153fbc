#pragma once

namespace OutOfProcessMono {

// Reads the game's Mono runtime out of process: its JIT function tables and
// the names of managed frames. Not built yet; nothing creates one.
class Reader {};

}  // namespace OutOfProcessMono
