#include "workers.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <system_error>

namespace {

// Workers that have returned from their function, announced under the lock.
std::mutex ended_mtx;
std::condition_variable ended;

} // namespace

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
            worker *w = &table[i];
            w->ended = false;
            w->thread = std::thread([w] {
                w->fn(w->arg);
                {
                    std::lock_guard<std::mutex> lock(ended_mtx);
                    w->ended = true;
                }
                ended.notify_all();
            });
        } catch (const std::system_error &) {
            ok = false;
        }
        fprintf(stderr, "INFO: Create thread '%s' %s\n", table[i].name, ok ? "OK" : "FAIL");
    }
}

void workers_join(worker *table, int count)
{
    // Every worker says its exit line as it ends: those lines all come
    // before the first join line, whichever worker ends last.
    {
        std::unique_lock<std::mutex> lock(ended_mtx);
        ended.wait(lock, [&] {
            for (int i = 0; i < count; ++i) {
                if (table[i].thread.joinable() && !table[i].ended) {
                    return false;
                }
            }
            return true;
        });
    }
    for (int i = 0; i < count; ++i) {
        fprintf(stderr, "INFO: Call join to the thread %s\n", table[i].name);
        bool ok = table[i].thread.joinable();
        if (ok) {
            try {
                table[i].thread.join();
            } catch (const std::system_error &) {
                ok = false;
            }
        }
        fprintf(stderr, "INFO: Joining the thread %s has been %s\n", table[i].name, ok ? "OK" : "FAIL");
    }
}
