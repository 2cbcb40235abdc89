// A peer process for the named-event tests, written from the binding alone (mkfifo, open, read,
// write, poll), without the library: the event named N is the FIFO $QUENSTREL_IPC_DIR/N.
//
//   EventPeer <name>
//
// Commands, one per line on standard input, each answered by one line on standard output:
//   open         mkfifo (an existing one is fine) and open read-write, non-blocking: "opened"
//   set          write one byte (a full pipe is already set): "set"
//   wait <ms>    poll for readability, then take the token with one read: "signalled" or "timeout"
//   quit         end
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: EventPeer <name>\n";
        return 2;
    }
    const char* dir = getenv("QUENSTREL_IPC_DIR");
    const std::string path = std::string(dir && *dir ? dir : "/dev/shm") + "/" + argv[1];
    int fd = -1;
    std::string line;
    while (std::getline(std::cin, line))
    {
        if (line == "open")
        {
            if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST)
            {
                std::cout << "error mkfifo " << errno << std::endl;
                continue;
            }
            fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
            std::cout << (fd >= 0 ? "opened" : "error open") << std::endl;
        }
        else if (line == "set")
        {
            const char byte = 1;
            const ssize_t n = write(fd, &byte, 1);
            std::cout << (n == 1 || (n < 0 && errno == EAGAIN) ? "set" : "error write") << std::endl;
        }
        else if (line.rfind("wait ", 0) == 0)
        {
            const int ms = std::atoi(line.c_str() + 5);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            bool signalled = false;
            for (;;)
            {
                const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
                pollfd p{fd, POLLIN, 0};
                const int r = poll(&p, 1, rest > 0 ? static_cast<int>(rest) : 0);
                if (r < 0 && errno == EINTR)
                    continue;
                if (r > 0)
                {
                    char buffer[65536];
                    if (read(fd, buffer, sizeof(buffer)) > 0)
                    {
                        signalled = true;
                        break;
                    }
                    continue;  // another reader took it
                }
                break;
            }
            std::cout << (signalled ? "signalled" : "timeout") << std::endl;
        }
        else if (line == "quit")
        {
            break;
        }
    }
    if (fd >= 0)
        close(fd);
    return 0;
}
