#pragma once
// Assertions that stay active in every build type: a broken internal
// precondition stops the program, Release builds included. The report names
// the source file and the expression, like the C library's assert, then the
// program aborts (SIGABRT).

[[noreturn]] void check_failed(const char *expr, const char *file, int line, const char *func);

// CHECK_AT lets shared code name the source file of the program on whose
// behalf it runs; CHECK names the file it is written in. Each stringifies its
// own argument, so the report shows the expression as written (NULL, not
// what NULL expands to).
#define CHECK_TEXT_AT(file, expr, text) \
    (static_cast<bool>(expr) ? static_cast<void>(0) : check_failed((text), (file), __LINE__, __func__))

#define CHECK_AT(file, expr) CHECK_TEXT_AT((file), expr, #expr)

#if defined(__FILE_NAME__)
#define CHECK_FILE __FILE_NAME__
#else
#define CHECK_FILE __FILE__
#endif

#define CHECK(expr) CHECK_TEXT_AT(CHECK_FILE, expr, #expr)

// CHECK with the expression shown as `text`, for a check that stands for
// another (several conditions reported as the one they amount to).
#define CHECK_TEXT(expr, text) CHECK_TEXT_AT(CHECK_FILE, expr, text)
