// The exit statuses of quorvane's commands, in one place so that a status means the
// same whatever command gives it. The 64 and up are the BSD sysexits values, which
// scripts already know.
#pragma once

namespace host {

constexpr int kExitOk = 0;
// Something of the host's own went wrong (a private directory, a simulated device), or
// the run was ended before a clean stop.
constexpr int kExitFailure = 1;
// No tablet answered on the port, or its device did not start.
constexpr int kExitNoTablet = 2;
// The add-on cannot be loaded, or has no input device.
constexpr int kExitNoAddOn = 3;
// run: /dev/uinput is missing or not writable, or the virtual tablet was refused.
constexpr int kExitNoVirtualTablet = 4;
constexpr int kExitUsage = 64;         // a bad command line
constexpr int kExitDataError = 65;     // an input file refused for what it holds
constexpr int kExitNoInput = 66;       // an input file that cannot be read
constexpr int kExitCannotCreate = 73;  // an output file that cannot be made
constexpr int kExitIoError = 74;       // an output file that did not take everything

}  // namespace host
