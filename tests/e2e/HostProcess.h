// Runs the quorvane binary as a child with its own environment and reads its
// standard output line by line, with deadlines.
#pragma once

#include <string>
#include <vector>

namespace e2e {

// The size of a child's terminal: a new terminal window's unless said.
struct Terminal {
    int columns = 80;
    int rows = 24;
};

class HostProcess {
public:
    // env entries "NAME=value" are added to (or replace) the test's environment.
    // terminal: standard output is a pseudo-terminal of its own (the test reads its
    // master side), not a pipe, of the size given.
    HostProcess(std::vector<std::string> args, std::vector<std::string> env, bool terminal = false,
                Terminal size = {});
    ~HostProcess();  // kills the child if it still runs

    bool Started() const { return fPid > 0; }
    int Pid() const { return fPid; }
    // The next line of standard output, false at EOF or after timeoutMs.
    bool ReadLine(std::string* line, int timeoutMs);
    // What was read after the last whole line (once ReadLine has said no more).
    const std::string& Partial() const { return fBuffered; }
    void Signal(int sig);
    // The terminal takes a new size and says so (SIGWINCH), as a terminal window does.
    bool Resize(Terminal size);
    // From now on the child's standard output is a pipe of one page that nobody
    // reads, not even Wait; ReadLine reads it again, and so does Wait after it.
    bool LeaveOutputUnread();
    // Closes the reading end of standard output, as `| head` does once it has read
    // enough: every later write of the child's fails.
    void CloseOutput();
    // A terminal's output suspended (as by ^S): the child's next write to it blocks
    // until the end. False when standard output is no terminal.
    bool StopTerminal();
    // Exit code, or -1 when it did not end in time (then it is killed), 128+N on signal N.
    int Wait(int timeoutMs);
    // What the child wrote to standard error so far.
    std::string Stderr() const;

private:
    int fPid = -1;
    int fOut = -1;
    std::string fBuffered;
    std::string fErrPath;
    int fExit = -2;
    bool fUnread = false;
};

// Runs to completion; returns the exit code, stdout into *out.
int run_host(std::vector<std::string> args, std::vector<std::string> env, std::string* out,
             std::string* err = nullptr, int timeoutMs = 20000);

// A tiny reader for the host's flat JSON objects: the value text of a key, or "".
std::string json_field(const std::string& line, const std::string& key);

}  // namespace e2e
