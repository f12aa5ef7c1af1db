#pragma once
// A limit on a kind of log line that a peer can provoke at will: at most
// LOG_LIMIT_LINES such lines in a window of LOG_LIMIT_WINDOW_MS; the rest are
// counted, and one line says how many once their window is over. The lines
// of normal work are never limited. An instance belongs to one thread.

constexpr int LOG_LIMIT_LINES = 10;
constexpr long long LOG_LIMIT_WINDOW_MS = 1000;

struct log_limit {
    const char *count_format; // the count line, a printf format with one %lu
    long long window_start;   // when the window of the last printed line began (monotonic ms)
    bool window_open;         // false: the next line opens a new window
    int printed;              // lines printed in the window
    unsigned long held_back;  // lines not printed since the last count line
};

// A limit whose count line is `count_format`, with nothing printed yet.
log_limit log_limit_make(const char *count_format);

// Whether one more line may be printed now; when not, it is counted. The
// first line after a window with lines held back comes after their count.
bool log_limit_allows(log_limit *limit);

// Whether lines were held back and their window is over: the count line is
// due.
bool log_limit_count_due(const log_limit *limit);

// When the count line is due at the earliest (monotonic ms): the end of the
// window of lines held back. LLONG_MAX when none is held back.
long long log_limit_count_due_at(const log_limit *limit);

// Takes the count of lines held back, for a caller that prints the count
// line itself: returns it and starts afresh, as printing the line would.
unsigned long log_limit_take_count(log_limit *limit);

// Prints the count line on standard error if it is due.
void log_limit_report_due(log_limit *limit);

// Prints the count line if any line was held back, window over or not (at
// the end of the program).
void log_limit_report_now(log_limit *limit);
