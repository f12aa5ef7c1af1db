#pragma once
// Assertions that stay active in every build type: a broken internal
// precondition stops the program, Release builds included. The report names
// the source file and the expression, like the C library's assert, then the
// program aborts (SIGABRT).

[[noreturn]] void check_failed(const char *expr, const char *file, int line, const char *func);

// CHECK_AT lets shared code name the source file of the program on whose
// behalf it runs; CHECK names the file it is written in.
#define CHECK_AT(file, expr) \
    (static_cast<bool>(expr) ? static_cast<void>(0) : check_failed(#expr, (file), __LINE__, __func__))

#if defined(__FILE_NAME__)
#define CHECK(expr) CHECK_AT(__FILE_NAME__, expr)
#else
#define CHECK(expr) CHECK_AT(__FILE__, expr)
#endif
