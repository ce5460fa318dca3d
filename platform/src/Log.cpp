// openlog/syslog/closelog, in place of the C library's: the line goes to the real
// system log as before, and to an observer (the host's --verbose, a test).
#include <platform/Log.h>

#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>

#include <mutex>

namespace {
std::mutex gObserverLock;
platform::LogObserver gObserver;

using openlog_fn = void (*)(const char*, int, int);
using closelog_fn = void (*)();
using vsyslog_fn = void (*)(int, const char*, va_list);

template <typename F>
F next_symbol(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

void platform::set_log_observer(LogObserver observer) {
    std::lock_guard<std::mutex> lock(gObserverLock);
    gObserver = std::move(observer);
}

extern "C" {

void openlog(const char* ident, int option, int facility) {
    static openlog_fn real = next_symbol<openlog_fn>("openlog");
    if (real != nullptr)
        real(ident, option, facility);
}

void closelog() {
    static closelog_fn real = next_symbol<closelog_fn>("closelog");
    if (real != nullptr)
        real();
}

static void log_line(int priority, const char* format, va_list args) {
    static vsyslog_fn real = next_symbol<vsyslog_fn>("vsyslog");
    va_list copy;
    va_copy(copy, args);
    if (real != nullptr)
        real(priority, format, args);

    char line[1024];
    vsnprintf(line, sizeof(line), format, copy);
    va_end(copy);
    std::lock_guard<std::mutex> lock(gObserverLock);
    if (gObserver)
        gObserver(priority, line);
}

void syslog(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_line(priority, format, args);
    va_end(args);
}

// What fortified builds call in place of syslog.
void __syslog_chk(int priority, int /*flag*/, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_line(priority, format, args);
    va_end(args);
}

}  // extern "C"
