// Shared pieces of the control channel tests: a fake device behind the server, and raw
// socket helpers for speaking the wire form by hand.
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Message.h>

#include "test_support.h"

namespace testing_support {

using platform::PrivateDir;

// Stands in for the device: records every call, answers 'tblM' with a model.
class FakeDevice {
public:
    struct Call {
        std::string device;
        uint32 code;
        BMessage message;
        std::thread::id thread;
    };

    status_t Control(const char* device, uint32 code, BMessage* message) {
        std::lock_guard<std::mutex> lock(fLock);
        fCalls.push_back(Call{device, code, *message, std::this_thread::get_id()});
        if (message->what == 'tblM')
            message->AddString("model", fModel.c_str());
        return fStatus;
    }
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(fLock);
        return fCalls;
    }
    void SetStatus(status_t status) {
        std::lock_guard<std::mutex> lock(fLock);
        fStatus = status;
    }
    void SetModel(const std::string& model) {
        std::lock_guard<std::mutex> lock(fLock);
        fModel = model;
    }

private:
    std::mutex fLock;
    std::vector<Call> fCalls;
    status_t fStatus = B_OK;
    std::string fModel = "~#ET-0405-U V1.1-0";
};

inline sockaddr_un address_of(const std::string& path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    return address;
}

// A blocking connection to path, -1 on failure.
inline int connect_to(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = address_of(path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Everything the peer sends until it closes, or what came within the (generous) wait.
inline std::string read_to_end(int fd, int timeoutMs = 10000) {
    std::string data;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return data;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof(buffer));  // a socket or a pipe
        if (n <= 0)
            return data;
        data.append(buffer, static_cast<size_t>(n));
    }
}

// Sends bytes as they are, optionally says no more will come, and returns the answer.
inline std::string raw_exchange(const std::string& path, const std::string& bytes,
                                bool endWriting) {
    int fd = connect_to(path);
    if (fd < 0)
        return "";
    (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (endWriting)
        shutdown(fd, SHUT_WR);
    std::string answer = read_to_end(fd);
    close(fd);
    return answer;
}

// Polls a condition until it holds or a generous deadline passes.
template <typename Condition>
bool eventually(Condition condition, int timeoutMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace testing_support
