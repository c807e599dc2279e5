// in_private_network COMMAND [ARGUMENT...]
//
// Runs COMMAND in a network namespace of its own whose only interface is
// loopback (brought up here): what it starts may take any port, the overlay's
// fixed 22136 included, whatever the machine's other programs (a running
// Corvalen-gui, another build's tests) hold, and nothing it does reaches
// another host. As root the namespace is made directly; otherwise (or where
// that is refused) inside a user namespace that maps the caller's own ids.
// Where neither can be made the command runs in the machine's network as it
// is, after a note on standard error. CORVALEN_PRIVATE_NETWORK=1 in the
// command's environment tells it that it runs in a namespace of its own.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool WriteProcFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// A new network namespace for this process, its own ids kept; the reason
// when none could be made.
std::string EnterNetworkNamespace()
{
    if (::unshare(CLONE_NEWNET) == 0) return {};
    const std::string direct = std::strerror(errno);
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return "unshare: " + direct + "; with a user namespace: " + std::strerror(errno);
    // The same ids inside as outside, so that files keep their owners.
    if (!WriteProcFile("/proc/self/setgroups", "deny") && errno != ENOENT)
        return "setgroups: " + std::string(std::strerror(errno));
    if (!WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1"))
        return "uid_map: " + std::string(std::strerror(errno));
    if (!WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
        return "gid_map: " + std::string(std::strerror(errno));
    return {};
}

// A new namespace's loopback interface starts down.
std::string BringLoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string failure;
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        failure = std::string("SIOCGIFFLAGS: ") + std::strerror(errno);
    } else {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) failure = std::string("SIOCSIFFLAGS: ") + std::strerror(errno);
    }
    ::close(fd);
    return failure;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    if (const std::string failure = EnterNetworkNamespace(); !failure.empty()) {
        std::fprintf(stderr, "in_private_network: no network namespace of its own (%s); running in this machine's\n",
                     failure.c_str());
        ::unsetenv("CORVALEN_PRIVATE_NETWORK");
    } else if (const std::string down = BringLoopbackUp(); !down.empty()) {
        // No way back to the machine's network from here.
        std::fprintf(stderr, "in_private_network: the new namespace's loopback stays down (%s)\n", down.c_str());
        return 1;
    } else {
        ::setenv("CORVALEN_PRIVATE_NETWORK", "1", 1);
    }
    ::execvp(argv[1], argv + 1);
    std::fprintf(stderr, "in_private_network: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
