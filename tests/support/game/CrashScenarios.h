#pragma once

// What the test game does when it crashes, as a game built on the engine
// would: it fills its crash record, signals its handler and waits for the
// answer. The record's address is printed first ("record <decimal>"), and
// the scenario starts once a line arrives on standard input.

// A real access violation a few calls deep on a worker thread while two
// other workers run, one of them in code outside every module that the
// game's Mono runtime (its stand-in) names PlayerController.Update. Prints
// "crash site thread <id> address <decimal>" as the record has them, then
// ends the game with the exception code, unless its handler ends it first.
int RunFatalCrashScenario();

// The same crash in a game that has loaded every library in the
// bench-modules folder beside it first, as a real game loads a hundred or
// two of its own; 1 when it loaded none.
int RunFatalCrashWithModulesScenario();

// The same crash below code outside every module that the Mono runtime
// stand-in names LevelLoader.Apply, while two other workers run.
int RunManagedCrashScenario();

// The managed crash, with the JIT table chain going on into 64 tables that
// each claim the most entries a table may hold (2^20) over one readable
// region of 12 MiB: 768 MiB to copy, far more than a handler should.
int RunManagedCrashWithFloodedJitTablesScenario();

// Two non-fatal reports, each answered by the handler; the game then lives
// on until its standard input ends and exits with 0.
int RunNonFatalReportsScenario();

// Non-fatal reports while a worker runs in code outside every module that
// the Mono runtime stand-in names PlayerController.Update: the first once a
// line arrives, then one more for each further line ("report <n> answered"
// after each); the game exits with 0 when its standard input ends.
int RunManagedReportsScenario();
