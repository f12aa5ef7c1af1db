#include "mono_clock.h"

#include <thread>

long long now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(mono_clock::now().time_since_epoch()).count();
}

long long ms_since(mono_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(mono_clock::now() - start).count();
}

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool wait_until(const std::function<bool()> &done, int timeout_ms, int poll_ms)
{
    const mono_clock::time_point start = mono_clock::now();
    while (!done()) {
        if (ms_since(start) > timeout_ms) {
            return done();
        }
        sleep_ms(poll_ms);
    }
    return true;
}
