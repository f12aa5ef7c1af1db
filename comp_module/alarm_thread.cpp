#include "alarm_thread.h"

#include "clock.h"
#include "event_queue.h"
#include "module_events.h"
#include "shared_data.h"
#include "workers.h"

namespace {

constexpr long long ALARM_PERIOD_US = 100000;

} // namespace

// The ticks keep to a grid of ALARM_PERIOD_US from the first one, so that
// the time a push or a wake-up takes does not add up from tick to tick; a
// tick that could not be on time (a full queue held the push) is not made
// up, the next one keeps to the grid.
void *alarm_thread(void *arg)
{
    shared_data *data = static_cast<shared_data *>(arg);
    long long next = monotonic_us();
    for (;;) {
        queue_push(event{SRC_ALARM, EV_ALARM, nullptr});
        next += ALARM_PERIOD_US;
        const long long now = monotonic_us();
        if (next <= now) {
            next += ((now - next) / ALARM_PERIOD_US + 1) * ALARM_PERIOD_US;
        }
        if (shared_wait_quit_for(data, next - now)) {
            break;
        }
    }
    log_thread_exit("alarm thead");
    return nullptr;
}
