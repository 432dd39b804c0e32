// Makes the given number of senders under one fixed key and prints their
// sessions, one per line: a second process for the session counter test.
#include <cstdio>
#include <cstdlib>

#include "core/link/sender.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const long count = std::strtol(argv[1], nullptr, 10);
    const tessavane::Bytes key(32, 0x5A);
    for (long i = 0; i < count; ++i) {
        auto sender = tessavane::Sender::create({"127.0.0.1", 9}, key, "Counter");
        std::printf("%u\n", sender->session());
    }
    return 0;
}
