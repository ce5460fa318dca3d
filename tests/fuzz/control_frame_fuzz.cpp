// Any bytes as what a peer sends the host's control channel, cut into pieces as the
// input says: the server answers each connection with one well-formed answer (or
// closes it) and keeps serving. The same bytes are also decoded as an answer and as
// a request, without the socket.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "control/ControlClient.h"
#include "control/ControlServer.h"
#include "fuzz_support.h"

namespace {

ControlServer* gServer = nullptr;

// The device's side: answers a model query, and adds to whatever else it is sent.
status_t handle(const char*, uint32 code, BMessage* message) {
    if (code == '_get')
        message->AddString("model", "~#ET-0405-C V1.1-2");
    else
        message->AddInt32("seen", static_cast<int32>(message->what));
    return code == '_set' ? B_ERROR : B_OK;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ControlServer::Options options;
    options.requestTimeoutMs = 2000;
    gServer = new ControlServer(handle, options);  // lives as long as the process
    std::string error;
    if (gServer->Start(fuzz::private_root() + "/control.sock", &error) != B_OK) {
        fprintf(stderr, "no control server: %s\n", error.c_str());
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    ControlAnswer decoded;
    decode_control_answer(bytes, &decoded);
    ControlRequest request;
    std::string why;
    decode_control_request(bytes, &request, &why);

    // The first byte says where to cut the rest, the rest is sent.
    fuzz::Input in(data, size);
    size_t cut = in.Byte();
    std::string stream = in.Rest();
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    gServer->SocketPath().copy(address.sun_path, sizeof(address.sun_path) - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        fprintf(stdout, "cannot reach the control server: %s\n", strerror(errno));
        abort();
    }
    for (size_t at = 0; at < stream.size();) {
        size_t piece = std::min(stream.size() - at, cut > 0 ? cut : stream.size());
        if (send(fd, stream.data() + at, piece, MSG_NOSIGNAL) <= 0)
            break;  // the server answered and closed before the end
        at += piece;
    }
    shutdown(fd, SHUT_WR);  // a request cut short is answered at once, not at the timeout

    std::string answer;
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, 10000);
        if (ready < 0 && errno == EINTR)
            continue;  // libFuzzer's own alarm
        if (ready <= 0)
            abort();  // the server never answered nor closed
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    ControlAnswer reply;
    if (!answer.empty() && decode_control_answer(answer, &reply) != B_OK)
        abort();  // whatever came in, what goes out is a well-formed answer
    return 0;
}
