// Helpers for tests that touch the file system or wait on other threads.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace test_support {

// A private directory, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        if (made != nullptr)
            fPath = made;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!fPath.empty())
            std::filesystem::remove_all(fPath, ignored);
    }
    const std::string& Path() const { return fPath; }

private:
    std::string fPath;
};

// Sets an environment variable, or unsets it for a null value.
inline void set_env(const char* name, const char* value) {
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// Puts an environment variable back as it was when the object was made.
class SavedEnv {
public:
    explicit SavedEnv(const char* name) : fName(name) {
        const char* old = getenv(name);
        fHadOld = old != nullptr;
        if (fHadOld)
            fOld = old;
    }
    ~SavedEnv() { set_env(fName.c_str(), fHadOld ? fOld.c_str() : nullptr); }

private:
    std::string fName;
    bool fHadOld = false;
    std::string fOld;
};

// Points "/dev/..." at DIR/dev for the life of the object.
class DeviceRoot {
public:
    explicit DeviceRoot(const std::string& root) { setenv("QUORVANE_DEV_ROOT", root.c_str(), 1); }

private:
    SavedEnv fSaved{"QUORVANE_DEV_ROOT"};  // initialised before the body sets it
};

// Polls a condition until it holds or a generous deadline passes.
template <typename Condition>
bool wait_until(Condition condition,
                std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Everything written to standard error (by any thread) while it lives.
class StderrCapture {
public:
    StderrCapture() {
        fflush(stderr);
        char name[] = "/tmp/quorvane-stderr-XXXXXX";
        fFile = mkstemp(name);
        unlink(name);
        fSaved = dup(2);
        dup2(fFile, 2);
    }
    ~StderrCapture() {
        Restore();
        close(fFile);
    }
    // What was written so far.
    std::string Text() const {
        fflush(stderr);
        std::string text;
        char buffer[4096];
        for (off_t offset = 0;;) {
            ssize_t n = pread(fFile, buffer, sizeof(buffer), offset);
            if (n <= 0)
                break;
            text.append(buffer, n);
            offset += n;
        }
        return text;
    }
    void Restore() {
        if (fSaved >= 0) {
            fflush(stderr);
            dup2(fSaved, 2);
            close(fSaved);
            fSaved = -1;
        }
    }

private:
    int fFile = -1;
    int fSaved = -1;
};

inline void write_file(const std::string& path, const std::string& text = "") {
    std::ofstream(path) << text;
}

}  // namespace test_support
