// A test program for a protocol server's relay: logs in to the server on 127.0.0.1:PORT with
// method 0, asks for an in-place relay to TARGET (encrypted with the key of --key-file when given:
// 32 hexadecimal digits), then pipes standard input to the relay and the relay to standard output
// until either side ends. Usable as ssh's ProxyCommand. Exit status 0 after a relay, 1 when the
// server refused or could not be reached, 2 on bad arguments.
//
//     VKPRelayPipe PORT TARGET [--key-file FILE]

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "tests/Engine/VKP/Server/VKPTestViewer.h"

namespace {

bool readKey(const std::string& path, vkpServerTest::Bytes* key) {
    std::ifstream file(path);
    std::string hex;
    if (!file || !std::getline(file, hex) || hex.size() < 32)
        return false;
    for (size_t i = 0; i < 32; i += 2)
        key->push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--key-file") == 0)) {
        std::fprintf(stderr, "usage: VKPRelayPipe PORT TARGET [--key-file FILE]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const int port = std::atoi(argv[1]);
    const int target = std::atoi(argv[2]);
    vkpServerTest::Bytes key;
    if (argc == 5 && !readKey(argv[4], &key)) {
        std::fprintf(stderr, "cannot read the key\n");
        return 2;
    }
    vkpServerTest::TestViewer viewer;
    if (!viewer.connectPort(port) || !viewer.login()) {
        std::fprintf(stderr, "cannot log in\n");
        return 1;
    }
    const uint8_t type = key.empty() ? 0 : 1;
    viewer.command(kVKPCommandStartRelay,
                   {type, 1, static_cast<uint8_t>(target & 0xFF), static_cast<uint8_t>((target >> 8) & 0xFF)});
    vkpServerTest::Record answer;
    int32_t result = 1;
    if (!viewer.nextOf(kVKPCommandRelayAnswer, &answer) || answer.payload.size() < 5)
        return 1;
    std::memcpy(&result, answer.payload.data(), 4);
    if (result != 0) {
        std::fprintf(stderr, "relay refused: %d\n", result);
        return 1;
    }
    if (type == 1)
        viewer.encrypt(key);

    // Standard input to the relay on a thread of its own; the relay to standard output here.
    YOutputStream* output = viewer.outputStream();
    std::thread input([output] {
        uint8_t buffer[65536];
        for (;;) {
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n <= 0 || output->write(buffer, static_cast<uint64_t>(n)) < 0)
                break;
        }
        // ssh ended its side: so does this program.
        ::_exit(0);
    });
    input.detach();
    YInputStream* relay = viewer.inputStream();
    uint8_t buffer[65536];
    for (;;) {
        uint64_t n = 0;
        const YResult read = relay->read(buffer, sizeof buffer, &n);
        for (uint64_t done = 0; done < n;) {
            const ssize_t written = ::write(1, buffer + done, n - done);
            if (written <= 0)
                return 0;
            done += static_cast<uint64_t>(written);
        }
        if (read == kYResultWouldBlockRead)
            (void)relay->waitForData(1.0);
        else if (read < 0)
            return 0;
    }
}
