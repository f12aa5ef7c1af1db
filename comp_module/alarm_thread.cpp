/*
 * Pushes an alarm event, sleeps 100 ms (100000 microseconds), then checks quit, so one event goes
 * out even when quit is already set.
 */
#include "alarm_thread.h"

#include <unistd.h>

#include "event_queue.h"
#include "module_events.h"
#include "shared_data.h"
#include "workers.h"

namespace {

constexpr useconds_t ALARM_PERIOD_US = 100000;

} // namespace

void *alarm_thread(void *arg)
{
    shared_data *data = static_cast<shared_data *>(arg);
    do {
        queue_push(event{SRC_ALARM, EV_ALARM, nullptr});
        usleep(ALARM_PERIOD_US);
    } while (!shared_quit(data));
    log_thread_exit("alarm thead");
    return nullptr;
}
