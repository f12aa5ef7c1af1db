#pragma once
// The worker table of a program: start, log and join its threads in order.

#include <thread>

struct worker {
    const char *name;
    void *(*fn)(void *);
    void *arg;          // what fn is started with; it outlives the thread
    std::thread thread; // not joinable when the creation failed
};

// Prints "INFO: Exit <what> <thread id>\n" for the calling thread. Thread ids
// are numbers on Linux and pointers on macOS and FreeBSD.
void log_thread_exit(const char *what);

// The calling thread's id as a number, for a line another thread prints on
// its behalf with log_thread_exit_of.
unsigned long thread_id_number();

// log_thread_exit for the thread whose thread_id_number() is `id`.
void log_thread_exit_of(const char *what, unsigned long id);

// Starts every worker in table order, each with its own argument, and logs
// "INFO: Create thread '%s' %s\n" with OK or FAIL. A failure does not stop
// the start of the others.
void workers_start(worker *table, int count);

// Joins every worker that started, so that all their exit lines come first,
// then logs, in table order, "INFO: Call join to the thread %s\n" and "INFO:
// Joining the thread %s has been %s\n". A worker that never started is
// reported as FAIL.
void workers_join(worker *table, int count);
