// Small portable layer for the process and thread services the workers use:
// one mutex, a detached thread start that reports failure, millisecond sleep,
// lowering the process's own priority, and an immediate exit.
#ifndef ZORVI_PLATFORM_H
#define ZORVI_PLATFORM_H

namespace platform {

// An unnamed process-local mutex, created not owned.
struct Mutex;

// Returns nullptr when the mutex cannot be created.
Mutex *mutex_create();
// Waits for the mutex without a time limit.
void mutex_lock(Mutex *m);
void mutex_unlock(Mutex *m);
void mutex_destroy(Mutex *m);

// Thread entry in the form the recognition thread uses: one pointer argument,
// an unsigned result that nobody reads.
typedef unsigned (*ThreadEntry)(void *arg);

// Starts a detached thread running entry(arg) at once; false when the thread
// cannot be started (entry is then not called).
bool thread_start_detached(ThreadEntry entry, void *arg);

// Sleeps that many milliseconds.
void sleep_ms(unsigned ms);

// Lowers the process's own scheduling priority below normal; the result is
// ignored by every caller, so none is returned.
void lower_priority();

// Flushes standard output and ends the process at once with this status,
// without running destructors of static or live objects.
[[noreturn]] void exit_now(int status);

// Test hooks: make the next mutex creation / thread starts fail. Only test
// builds of the workers call these (see the fault-injection targets).
void fail_mutex_create(bool fail);
void fail_thread_start(bool fail);

} // namespace platform

#endif
