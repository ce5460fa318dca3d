/*
 * Starts a child process, catches its standard output through a pipe or pseudo-terminal and its
 * standard error in a temporary file, and reaps it. ReadLine and Wait both move bytes from fOut
 * into fBuffered, so output drained while waiting is still there for a later ReadLine. fExit stays
 * -2 until Wait has reaped the child; Signal and the destructor check it before they use the pid.
 */
#include "HostProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include <platform/Clock.h>

extern char** environ;

namespace e2e {

namespace {
long long now_ms() {
    return platform::monotonic_time() / 1000;
}
}  // namespace

HostProcess::HostProcess(std::vector<std::string> args, std::vector<std::string> env, bool terminal,
                         Terminal size) {
    // Keyed by name, so an entry of env replaces the inherited one: "A=1" inherited and "A=2" in
    // env leave only "A=2".
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; e++) {
        std::string entry = *e;
        merged[entry.substr(0, entry.find('='))] = entry;
    }
    for (const std::string& entry : env)
        merged[entry.substr(0, entry.find('='))] = entry;
    std::vector<std::string> envStrings;
    for (auto& [name, entry] : merged)
        envStrings.push_back(entry);

    // argv and envp point into binary, args and envStrings, so those must not change until
    // posix_spawn has returned.
    std::vector<char*> argv;
    std::string binary = QUORVANE_BIN;
    argv.push_back(binary.data());
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // mkstemp writes the chosen name into this array, so the path is copied only afterwards.
    char errPattern[] = "/tmp/quorvane-e2e-err-XXXXXX";
    int errFd = mkstemp(errPattern);
    fErrPath = errPattern;
    int pipeFds[2];
    if (terminal) {
        // The master side is read as the pipe would be; the child has the other.
        int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // The child's side can be opened only after grantpt and unlockpt. An early return leaves
        // fPid at -1, so Started() is false.
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        pipeFds[0] = master;
        pipeFds[1] = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (pipeFds[1] < 0)
            return;
        // Set before the spawn, so the child finds this size at its first query.
        winsize window{};
        window.ws_col = static_cast<unsigned short>(size.columns);
        window.ws_row = static_cast<unsigned short>(size.rows);
        ioctl(master, TIOCSWINSZ, &window);
    } else if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    if (errFd < 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy. The reading end keeps the flag and stays out of the
    // child, otherwise its writes would not fail after CloseOutput.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0)
        fPid = pid;
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the writing end, ReadLine would never see the end of the output.
    close(pipeFds[1]);
    close(errFd);
    fOut = pipeFds[0];
}

HostProcess::~HostProcess() {
    if (fPid > 0 && fExit == -2) {
        kill(fPid, SIGKILL);
        waitpid(fPid, nullptr, 0);
    }
    if (fOut >= 0)
        close(fOut);
    unlink(fErrPath.c_str());
}

bool HostProcess::LeaveOutputUnread() {
    fUnread = true;
    return fOut >= 0 && fcntl(fOut, F_SETPIPE_SZ, 4096) >= 0;
}

void HostProcess::CloseOutput() {
    if (fOut >= 0)
        close(fOut);
    // With -1, ReadLine returns only lines already buffered, and the poll in Wait ignores the
    // descriptor and merely sleeps.
    fOut = -1;
}

bool HostProcess::StopTerminal() {
    char name[64];
    if (fOut < 0 || ptsname_r(fOut, name, sizeof(name)) != 0)
        return false;
    int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        return false;
    // The suspension belongs to the terminal, not to this descriptor, so it outlasts the close
    // below.
    bool stopped = tcflow(slave, TCOOFF) == 0;
    close(slave);
    return stopped;
}

bool HostProcess::ReadLine(std::string* line, int timeoutMs) {
    fUnread = false;
    long long deadline = now_ms() + timeoutMs;
    for (;;) {
        // Buffered text goes first: "a\nb" yields "a" and leaves "b" for the next read or
        // Partial().
        size_t newline = fBuffered.find('\n');
        if (newline != std::string::npos) {
            *line = fBuffered.substr(0, newline);
            fBuffered.erase(0, newline + 1);
            return true;
        }
        long long left = deadline - now_ms();
        if (fOut < 0)
            return false;
        // Once the time is up, what the pipe holds already is still read.
        pollfd pfd = {fOut, POLLIN, 0};
        // A negative timeout would make poll wait without limit, hence the clamp to 0. An
        // interrupted poll goes round again with the time left.
        if (poll(&pfd, 1, static_cast<int>(left > 0 ? left : 0)) <= 0) {
            if (left <= 0)
                return false;
            continue;
        }
        char chunk[4096];
        ssize_t n = read(fOut, chunk, sizeof(chunk));
        if (n <= 0)
            return false;
        fBuffered.append(chunk, static_cast<size_t>(n));
    }
}

bool HostProcess::Resize(Terminal size) {
    winsize window{};
    window.ws_col = static_cast<unsigned short>(size.columns);
    window.ws_row = static_cast<unsigned short>(size.rows);
    if (fOut < 0 || ioctl(fOut, TIOCSWINSZ, &window) != 0)
        return false;
    // The child is no session's foreground, so the kernel tells no one: as its terminal.
    Signal(SIGWINCH);
    return true;
}

void HostProcess::Signal(int sig) {
    if (fPid > 0 && fExit == -2)
        kill(fPid, sig);
}

int HostProcess::Wait(int timeoutMs) {
    if (fExit != -2)
        return fExit;
    if (fPid <= 0)
        return -1;
    long long deadline = now_ms() + timeoutMs;
    for (;;) {
        int status;
        pid_t done = waitpid(fPid, &status, WNOHANG);
        if (done == fPid) {
            // An exit with 74 gives 74; death by SIGTERM (15) gives 143.
            fExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return fExit;
        }
        if (now_ms() >= deadline) {
            kill(fPid, SIGKILL);
            waitpid(fPid, nullptr, 0);
            fExit = -1;
            return -1;
        }
        // Drain the output so the child never blocks on a full pipe.
        pollfd pfd = {fOut, POLLIN, 0};
        // Polling no descriptors is just a 10 ms sleep, which lets the pipe stay full.
        if (fUnread) {
            poll(nullptr, 0, 10);
        } else if (poll(&pfd, 1, 10) > 0) {
            char chunk[4096];
            ssize_t n = read(fOut, chunk, sizeof(chunk));
            if (n > 0)
                fBuffered.append(chunk, static_cast<size_t>(n));
        }
    }
}

std::string HostProcess::Stderr() const {
    std::ifstream in(fErrPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int run_host(std::vector<std::string> args, std::vector<std::string> env, std::string* out,
             std::string* err, int timeoutMs) {
    HostProcess host(std::move(args), std::move(env));
    int code = host.Wait(timeoutMs);
    std::string line;
    out->clear();
    // The child has been waited for, so a timeout of 0 is enough to collect the rest. Text after
    // the last newline is not added to *out.
    while (host.ReadLine(&line, 0))
        *out += line + "\n";
    if (err != nullptr)
        *err = host.Stderr();
    return code;
}

// Takes the first match and needs the value right after the colon. In
// {"what":"B_MOUSE_UP","buttons":1}, "what" gives B_MOUSE_UP without quotes and "buttons" gives 1,
// ended by the brace. Escapes are not decoded.
std::string json_field(const std::string& line, const std::string& key) {
    std::string quoted = "\"" + key + "\":";
    size_t at = line.find(quoted);
    if (at == std::string::npos)
        return "";
    size_t start = at + quoted.size();
    size_t end = start;
    if (end < line.size() && line[end] == '"') {
        end = line.find('"', end + 1);
        return end == std::string::npos ? "" : line.substr(start + 1, end - start - 1);
    }
    while (end < line.size() && line[end] != ',' && line[end] != '}')
        end++;
    return line.substr(start, end - start);
}

}  // namespace e2e
