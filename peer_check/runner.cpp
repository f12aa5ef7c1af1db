#include "runner.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "child_process.h"
#include "clock.h"
#include "report.h"
#include "session.h"
#include "x11_capture.h"
#include "xvfb_server.h"

namespace {

constexpr int DEFAULT_LANES = 4;

std::vector<const check_case *> selected_cases(const check_options &o, role who)
{
    std::vector<const check_case *> out;
    for (const check_case &c : cases_of(who)) {
        if (case_selected(o, c.id)) {
            out.push_back(&c);
        }
    }
    return out;
}

} // namespace

void list_cases(const check_options &o)
{
    for (role who : {role::module, role::app}) {
        if (!o.list_all && who != o.who) {
            continue;
        }
        for (const check_case *c : selected_cases(o, who)) {
            printf("%-34s %s\n", c->id, c->description);
        }
    }
}

int run_checks(const check_options &o)
{
    const std::vector<const check_case *> cases = selected_cases(o, o.who);
    if (cases.empty()) {
        fprintf(stderr, "peer_check: no case of %s matches --only; 'peer_check --list' lists them\n",
                o.who == role::module ? "module" : "app");
        return 2;
    }
    if (find_executable(o.command[0]).empty()) {
        fprintf(stderr, "peer_check: cannot start '%s': no such executable file\n", o.command[0].c_str());
        return 3;
    }
    const long long start = monotonic_ms();

    run_settings settings;
    settings.who = o.who;
    settings.command = o.command;
    settings.scale = o.scale;
    unsigned cores = std::thread::hardware_concurrency();
    int lanes = std::max(1, std::min<int>(static_cast<int>(cases.size()),
                                          o.jobs > 0 ? o.jobs : std::min<int>(DEFAULT_LANES, cores > 0 ? cores : 1)));
    // An application's window is read from the screen, where another
    // window on the same server could cover it: each lane has a server of
    // its own, and on the user's own display the cases run one by one.
    std::vector<xvfb_server> servers;
    std::vector<std::string> displays;
    std::string no_display;
    if (o.who == role::app) {
        const char *display = std::getenv("DISPLAY");
        if (display != nullptr && *display != '\0') {
            displays.push_back(display);
            lanes = 1;
        } else {
            for (int k = 0; k < lanes; ++k) {
                xvfb_server server;
                if (!xvfb_start(&server, &no_display)) {
                    break;
                }
                servers.push_back(server);
                displays.push_back(server.display);
            }
            if (!displays.empty()) {
                lanes = static_cast<int>(displays.size());
            }
        }
    }

    std::vector<case_result> results(cases.size());
    std::vector<bool> done(cases.size(), false);
    std::mutex mtx;
    size_t next_shown = 0;
    std::atomic<size_t> next_case{0};
    std::atomic<bool> unstartable{false};
    // Each lane takes the next case; lines are shown in the order of the
    // cases, as soon as every case before is done too.
    const auto lane = [&](int k) {
        run_settings settings_here = settings;
        if (o.who == role::app && !displays.empty()) {
            settings_here.display = displays[static_cast<size_t>(k)];
            x11_use_display(settings_here.display);
        }
        for (;;) {
            const size_t i = next_case++;
            if (i >= cases.size()) {
                return;
            }
            case_result r;
            if (unstartable) {
                r.worst = {verdict::skip, "not run: COMMAND cannot be started", "", ""};
            } else if (o.who == role::app && settings_here.display.empty()) {
                r.worst = {verdict::skip, "no X server for the window: " + no_display, "", ""};
            } else {
                r = run_case(settings_here, *cases[i]);
            }
            if (r.findings.empty()) {
                r.findings.push_back(r.worst);
            }
            if (r.unstartable) {
                unstartable = true;
            }
            std::lock_guard<std::mutex> lock(mtx);
            results[i] = r;
            done[i] = true;
            while (next_shown < cases.size() && done[next_shown]) {
                if (!unstartable) {
                    fputs(case_text(*cases[next_shown], results[next_shown], o.strict, o.verbose).c_str(), stdout);
                    fflush(stdout);
                }
                ++next_shown;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int k = 0; k < lanes; ++k) {
        threads.emplace_back(lane, k);
    }
    for (std::thread &t : threads) {
        t.join();
    }
    for (xvfb_server &server : servers) {
        xvfb_stop(&server);
    }

    if (unstartable) {
        for (const case_result &r : results) {
            if (r.unstartable) {
                fprintf(stderr, "peer_check: cannot start '%s': %s\n", o.command[0].c_str(),
                        r.worst.observed.c_str());
                break;
            }
        }
        return 3;
    }
    run_counts counts;
    for (const case_result &r : results) {
        count_result(&counts, counted_status(r, o.strict));
    }
    const double seconds = (monotonic_ms() - start) / 1000.0;
    printf("%s\n", summary_line(o.who, counts, seconds).c_str());
    fflush(stdout);
    if (!o.junit.empty() && !write_junit(o.junit, o.who, cases, results, o.strict, seconds)) {
        fprintf(stderr, "peer_check: cannot write %s\n", o.junit.c_str());
        return 1;
    }
    return counts.fail > 0 ? 1 : 0;
}
