/*
 * Answers questions about a process by reading its entries under /proc afresh on each call, so no
 * state is kept and an answer may be stale once it is returned. Callers that wait for a condition
 * have to ask again. A process that has gone, or an entry that can't be opened, yields a fallback
 * such as -1, 0, '?' or an empty result. The group searches first list a group's members, then
 * test them one by one through their blocked call or their links. One function acts instead of
 * reading: it queues a signal.
 */
#include "proc.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace {

std::string procOf(pid_t pid) {
    return "/proc/" + std::to_string(pid);
}

// What a symbolic link of /proc points at, or "".
std::string linkTarget(const std::string& link) {
    char target[PATH_MAX] = {};
    // readlink adds no terminating zero; the zeroed array and the byte held back supply it. A
    // failed call returns -1 and so gives "".
    return readlink(link.c_str(), target, sizeof target - 1) > 0 ? target : "";
}

// proc(5): the fields of /proc/PID/stat after the command's name, which is in parentheses and
// may hold anything; the first of them is the state (field 3). Empty if there are none.
std::string statAfterTheName(pid_t pid) {
    std::ifstream stat(procOf(pid) + "/stat");
    std::string fields;
    // The last ')' ends the name even if the name holds one: "42 (a) b) S 1 42" gives "S 1 42".
    // The size check keeps substr within the line and the result from being empty.
    if (!std::getline(stat, fields) || fields.rfind(')') == std::string::npos ||
        fields.rfind(')') + 2 >= fields.size()) {
        return "";
    }
    return fields.substr(fields.rfind(')') + 2);
}

}  // namespace

ProcessorUse processorUse(pid_t pid) {
    ProcessorUse use;
    // After the state (3) come ten more fields (4 to 13), then utime (14) and stime (15).
    std::istringstream after(statAfterTheName(pid));
    std::string skipped;
    // Eleven words are skipped, the state included, so the next extraction is utime. With an empty
    // stat these extractions fail, the one below fails too, and ticks keeps its -1.
    for (int field = 3; field <= 13; ++field) {
        after >> skipped;
    }
    long user = 0;
    long system = 0;
    if (after >> user >> system) {
        use.ticks = user + system;
    }
    std::ifstream status(procOf(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // Matches both the voluntary and the nonvoluntary line, so two readings can be compared as
        // one string.
        if (line.find("ctxt_switches:") != std::string::npos) {
            use.switches += line + "\n";
        }
    }
    return use;
}

void forgeATimersSigchld(pid_t pid) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_signo = SIGCHLD;
    info.si_code = SI_TIMER;
    // The raw call is used because sigqueue would fill in a code of its own, SI_QUEUE, in place of
    // SI_TIMER.
    syscall(SYS_rt_sigqueueinfo, pid, SIGCHLD, &info);
}

long long voluntarySwitches(pid_t pid) {
    std::ifstream status(procOf(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The match is held to the start of the line, since "nonvoluntary_ctxt_switches:" contains
        // the same words.
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::stoll(line.substr(line.find(':') + 1));
        }
    }
    return -1;
}

namespace {

// The processes of the process group, found among all of /proc.
std::vector<pid_t> processesInGroup(pid_t group) {
    std::vector<pid_t> found;
    DIR* processes = opendir("/proc");
    if (processes == nullptr) {
        return found;
    }
    while (const dirent* entry = readdir(processes)) {
        // atoi gives 0 for names that are not numbers, such as "self" or "meminfo", which drops
        // them.
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) {
            continue;
        }
        // After the state (3) come the parent (4) and the process group (5).
        std::istringstream after(statAfterTheName(pid));
        std::string state;
        pid_t parent = 0;
        pid_t itsGroup = 0;
        // A process that ended after it was listed has no stat to read, so the extraction fails
        // and it is left out.
        if (after >> state >> parent >> itsGroup && itsGroup == group) {
            found.push_back(pid);
        }
    }
    closedir(processes);
    return found;
}

struct BlockedCall {
    long number;
    unsigned long long firstArgument;
};

// proc(5): the call's number and its arguments in hexadecimal while the process is blocked in
// one; "running" or "-1 ..." when it is not in one.
std::optional<BlockedCall> blockedCall(pid_t pid) {
    std::ifstream call(procOf(pid) + "/syscall");
    long number = -1;
    std::string first;
    // The word "running" fails to parse as a number, and -1 means blocked outside a system call;
    // both give nothing.
    if (!(call >> number >> first) || number < 0) {
        return std::nullopt;
    }
    return BlockedCall{number, std::stoull(first, nullptr, 16)};
}

}  // namespace

bool readingFrom(pid_t pid, const std::string& path) {
    const auto call = blockedCall(pid);
    // The descriptor number means something only in that process, so it is resolved through the
    // process's own fd folder.
    return call && call->number == SYS_read &&
           linkTarget(procOf(pid) + "/fd/" + std::to_string(call->firstArgument)) == path;
}

pid_t readerInGroup(pid_t group, pid_t besides, const std::string& path) {
    for (const pid_t process : processesInGroup(group)) {
        if (process != besides && readingFrom(process, path)) {
            return process;
        }
    }
    return 0;
}

pid_t programInGroup(pid_t group, const std::string& path, pid_t besides) {
    for (const pid_t process : processesInGroup(group)) {
        if (process != besides && linkTarget(procOf(process) + "/exe") == path) {
            return process;
        }
    }
    return 0;
}

std::vector<int> descriptorsOn(pid_t pid, const std::string& path) {
    std::vector<int> found;
    const std::string folder = procOf(pid) + "/fd";
    DIR* descriptors = opendir(folder.c_str());
    if (descriptors == nullptr) {
        return found;
    }
    while (const dirent* entry = readdir(descriptors)) {
        // The entries "." and ".." are not links, so they give "" and match no real path.
        if (linkTarget(folder + "/" + entry->d_name) == path) {
            found.push_back(std::atoi(entry->d_name));
        }
    }
    closedir(descriptors);
    return found;
}

bool signalPending(pid_t pid, int signal) {
    std::ifstream status(procOf(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // SigPnd holds what is pending for the thread, ShdPnd what is pending for the process as a
        // whole; either counts.
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            // Signal n is bit n - 1 of the mask: signal 10 is bit 9, so a mask of 200 in
            // hexadecimal has it pending. Signals start at 1, and 0 would make the shift negative.
            if ((mask >> (signal - 1) & 1) != 0) {
                return true;
            }
        }
    }
    return false;
}

int descriptorFlags(pid_t pid, int descriptor) {
    std::ifstream info(procOf(pid) + "/fdinfo/" + std::to_string(descriptor));
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("flags:", 0) == 0) {
            // The kernel prints the flags in octal: "04002" is 2050, that is 04000 and 2.
            return static_cast<int>(std::stol(line.substr(6), nullptr, 8));
        }
    }
    return -1;
}

long long bytesRead(pid_t pid) {
    std::ifstream io(procOf(pid) + "/io");
    for (std::string line; std::getline(io, line);) {
        // rchar counts what read calls returned, terminals and pipes included, whereas read_bytes
        // counts only what was fetched from storage.
        if (line.rfind("rchar:", 0) == 0) {
            return std::stoll(line.substr(6));
        }
    }
    return -1;
}

char processState(pid_t pid) {
    const std::string after = statAfterTheName(pid);
    return after.empty() ? '?' : after[0];
}

bool isKeyWaitCall(pid_t pid, long number, unsigned long long firstArgument) {
    if (number == SYS_read) {
        return linkTarget(procOf(pid) + "/fd/" + std::to_string(firstArgument)) == "/dev/tty";
    }
    // The descriptors are not looked at here: any ppoll or pselect6 counts, whatever it waits on.
    return number == SYS_ppoll || number == SYS_pselect6;
}

bool waitingForKey(pid_t pid) {
    const auto call = blockedCall(pid);
    return call && isKeyWaitCall(pid, call->number, call->firstArgument);
}

int threadCount(pid_t pid) {
    std::ifstream status(procOf(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::atoi(line.c_str() + 8);
        }
    }
    return -1;
}

std::string describeProcess(pid_t pid) {
    std::string described = std::string("state ") + processState(pid);
    std::ifstream wchan(procOf(pid) + "/wchan");
    std::string function;
    // An empty or unreadable wchan leaves this part out of the description.
    if (std::getline(wchan, function)) {
        described += ", in " + function;
    }
    std::ifstream status(procOf(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0 ||
            line.rfind("SigBlk:", 0) == 0) {
            described += ", " + line;
        }
    }
    return described;
}

long long wakeUpsOverASecond(pid_t pid) {
    const long long before = voluntarySwitches(pid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long long after = voluntarySwitches(pid);
    // Blocks the caller for the whole second. Counts of 120 and then 125 give 5; if the process
    // ends in between, the second count is -1, and the check keeps that from becoming -121.
    return before < 0 || after < 0 ? -1 : after - before;
}
