/*
 * Describes in one sentence who listens on a TCP port, by joining two views of Linux's /proc. The
 * socket tables lead from the port to a socket inode and a user id, and the descriptor links of
 * the processes lead from the inode to a pid and name. If no process can be matched, the user id
 * and inode are reported instead.
 */
#include "support/port_holder.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace vantor::testing {

namespace {

namespace fs = std::filesystem;

constexpr const char* TCP_LISTEN = "0A";

struct Listener {
    std::string inode;
    std::string uid;
};

// The listening sockets on `port` in the kernel's tables, IPv4 and IPv6.
std::vector<Listener> listeners_on(int port) {
    std::vector<Listener> found;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // The columns are read in order just to reach uid and inode; each queue or timer pair
            // is joined by a colon and so counts as one field.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto colon = local.rfind(':');
            if (state != TCP_LISTEN || colon == std::string::npos) continue;
            // The port is hexadecimal: "0100007F:1F90" gives 1F90, which is 8080.
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) found.push_back({inode, uid});
        }
    }
    return found;
}

// "pid P (NAME)" of each process with a descriptor of the socket `inode`.
std::vector<std::string> processes_with(const std::string& inode) {
    // The text that the link of a socket descriptor points to, compared as it stands; no such file
    // exists.
    const fs::path socket = "socket:[" + inode + "]";
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code unreadable;  // another user's process, or one that just ended
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", unreadable)) {
            std::error_code gone;
            // A descriptor closed since the listing yields an empty path, which does not match.
            if (fs::read_symlink(fd.path(), gone) != socket) continue;
            std::string name;
            std::getline(std::ifstream(process.path() / "comm"), name);
            found.push_back("pid " + pid + " (" + name + ")");
            // One match is enough, so a process holding several copies of the descriptor is named
            // once per socket.
            break;
        }
    }
    return found;
}

}  // namespace

std::string port_holder(int port) {
    const std::string subject = "port " + std::to_string(port);
    const auto listeners = listeners_on(port);
    if (listeners.empty()) return subject + " has no listener (/proc/net/tcp)";
    std::string holders;
    // IPv4 and IPv6 listeners are separate sockets, so a process holding both appears twice.
    for (const Listener& listener : listeners) {
        auto processes = processes_with(listener.inode);
        if (processes.empty()) {
            processes.push_back("a process of user id " + listener.uid + " (socket " + listener.inode +
                                ") that this user cannot see");
        }
        for (const std::string& process : processes) holders += (holders.empty() ? "" : ", ") + process;
    }
    return subject + " is held by " + holders;
}

}  // namespace vantor::testing
