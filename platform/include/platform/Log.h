// The system log. openlog/syslog/closelog are the C library's names; the platform
// provides them so that every line also reaches an observer the host or a test installs.
#pragma once

#include <syslog.h>

#include <functional>
#include <string>

namespace platform {

// Called with the priority and the formatted text of every syslog() line, from the
// logging thread. An empty function removes the observer.
using LogObserver = std::function<void(int priority, const std::string& line)>;
void set_log_observer(LogObserver observer);

}  // namespace platform
