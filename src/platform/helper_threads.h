// Threads that help the one the run began in, inside the platform layer.
#pragma once

// Starts routine on a thread of its own, to run until the process ends; no
// signal is ever handled there (POSIX). false when no thread could be made.
bool start_helper_thread(void (*routine)());
