#include "workers.h"

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <system_error>
#include <vector>

unsigned long thread_id_number()
{
#if defined(__linux__)
    return static_cast<unsigned long>(pthread_self());
#else
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pthread_self()));
#endif
}

void log_thread_exit_of(const char *what, unsigned long id)
{
#if defined(__linux__)
    fprintf(stderr, "INFO: Exit %s %ld\n", what, static_cast<long>(id));
#else
    fprintf(stderr, "INFO: Exit %s %p\n", what, reinterpret_cast<void *>(static_cast<uintptr_t>(id)));
#endif
}

void log_thread_exit(const char *what)
{
    log_thread_exit_of(what, thread_id_number());
}

void workers_start(worker *table, int count)
{
    for (int i = 0; i < count; ++i) {
        bool ok = true;
        try {
            table[i].thread = std::thread(table[i].fn, table[i].arg);
        } catch (const std::system_error &) {
            ok = false;
        }
        fprintf(stderr, "INFO: Create thread '%s' %s\n", table[i].name, ok ? "OK" : "FAIL");
    }
}

void workers_join(worker *table, int count)
{
    // Every worker says its exit line as it ends. All of them are joined
    // before the first join line is printed, so that those exit lines come
    // first whichever worker ends last.
    std::vector<char> joined(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        joined[i] = table[i].thread.joinable();
        if (joined[i]) {
            try {
                table[i].thread.join();
            } catch (const std::system_error &) {
                joined[i] = false;
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        fprintf(stderr, "INFO: Call join to the thread %s\n", table[i].name);
        fprintf(stderr, "INFO: Joining the thread %s has been %s\n", table[i].name, joined[i] ? "OK" : "FAIL");
    }
}
