#pragma once

// What Linux's /proc tells of a running process: the kernel's account of it, for the cases that
// need to know where the program is or what it has done, not only what shows on its terminal.
// And a signal that only Linux lets a test forge.

#include <sys/types.h>

#include <string>
#include <vector>

// What the kernel counts of a process's use of the processor: the processor time it has had
// (in clock ticks, user and system) and the times it gave the processor up or had it taken.
// Ticks of -1: there was nothing to read.
struct ProcessorUse {
    long ticks = -1;
    std::string switches;
};
ProcessorUse processorUse(pid_t pid);

// Sends the process a SIGCHLD as the kernel sends it when a timer made to send SIGCHLD expires,
// with the timer's code (SI_TIMER): a code that another process may forge, as the kernel
// refuses only codes of 0 and above, and SI_TKILL.
void forgeATimersSigchld(pid_t pid);

// How many times the process has given the processor up of its own accord: once each time it
// went to sleep, as in a wait that ends by its time limit. -1 if that could not be read.
long long voluntarySwitches(pid_t pid);

// How many times the process woke of its own accord over a second from now: once each time its
// wait ended by its time limit. Negative if that could not be read.
long long wakeUpsOverASecond(pid_t pid);

// The process is asleep in a read of a descriptor it has open on the file.
bool readingFrom(pid_t pid, const std::string& path);

// A process of the group, other than `besides`, that is asleep in a read of the file; 0 if none.
pid_t readerInGroup(pid_t group, pid_t besides, const std::string& path);

// A process of the group running the program at `path`, other than `besides`; 0 if none.
pid_t programInGroup(pid_t group, const std::string& path, pid_t besides = 0);

// The descriptors the process has open on the file, by number.
std::vector<int> descriptorsOn(pid_t pid, const std::string& path);

// The signal is pending for the process, or for one of its threads.
bool signalPending(pid_t pid, int signal);

// The file status flags (O_NONBLOCK and the like) of the process's descriptor; -1 if they could
// not be read.
int descriptorFlags(pid_t pid, int descriptor);

// How many bytes the process has read so far, by any read; -1 if that could not be read.
long long bytesRead(pid_t pid);

// How many threads the process has; -1 if that could not be read.
int threadCount(pid_t pid);

// Where the process is, for a failure's message: its state, the kernel function it sleeps in,
// and its pending and blocked signals, as /proc shows them.
std::string describeProcess(pid_t pid);

// The process's state, as ps shows it: 'T' when stopped; '?' if that could not be read.
char processState(pid_t pid);

// The system call is one the program waits for a key in, whichever the build waits with: ppoll
// or pselect6 (the timed waits, and the first byte's where it waits so), or a read of its
// terminal, /dev/tty (the first byte's, where it blocks there). `firstArgument` is the call's
// first argument, for a read its descriptor.
bool isKeyWaitCall(pid_t pid, long number, unsigned long long firstArgument);

// The process is blocked in its wait for a key: asleep in one of those calls.
bool waitingForKey(pid_t pid);
