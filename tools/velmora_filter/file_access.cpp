#include "tools/velmora_filter/file_access.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora_tools {
namespace {

constexpr int kMaxSymlinkHops = 40;
// mkstemp needs the six trailing X characters and replaces them in the buffer with the name it
// picked.
constexpr char kTemporaryName[] = "/.velmora-XXXXXX";

// The temporary output, for the signal handler: built before the file exists
// so the handler only reads a finished string.
char g_temporaryPath[PATH_MAX + sizeof kTemporaryName];
// Nonzero while g_temporaryPath may name a file that has to be removed.
volatile sig_atomic_t g_temporaryOpen = 0;

std::string errnoText() { return std::strerror(errno); }

std::string mebibytes(long long bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

// Reads to the end, refusing more than `limit` bytes.
bool readAll(int fd, std::vector<unsigned char>& bytes, long long limit, std::string& error) {
    // A reused vector must not keep bytes of an earlier file.
    bytes.clear();
    unsigned char chunk[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            error = "read error: " + errnoText();
            return false;
        }
        // Checked before the insert, so `bytes` never exceeds `limit`; exactly `limit` bytes still
        // pass. Standard input has no size to test beforehand, and a regular file can grow after
        // fstat.
        if (static_cast<long long>(bytes.size()) + got > limit) {
            error = "larger than the " + mebibytes(limit) + " input limit";
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

bool readStandardInput(std::vector<unsigned char>& bytes, std::string& error) {
    if (!readAll(STDIN_FILENO, bytes, kMaxInputBytes, error)) {
        error = "-: " + error;
        return false;
    }
    return true;
}

// Why `info` is no file to read, or "" when it is one.
std::string refusalOf(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return "is a directory";
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (info.st_size > kMaxInputBytes) return "larger than the " + mebibytes(kMaxInputBytes) + " input limit";
    return "";
}

// "out.png" gives ".", "/out.png" gives "/" and "a/b.png" gives "a".
std::string directoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a chain of symbolic links ends at (which need not exist yet).
bool followSymlinks(std::string& path, std::string& error) {
    for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
        char target[PATH_MAX];
        // readlink adds no terminating null, so the string is built from the returned length.
        const ssize_t length = readlink(path.c_str(), target, sizeof target);
        if (length < 0) return true;  // not a link
        std::string next(target, static_cast<size_t>(length));
        // A relative target counts from the link's own directory, not the working directory:
        // "a/link" pointing to "../b.png" becomes "a/../b.png".
        path = next[0] == '/' ? next : directoryOf(path) + "/" + next;
    }
    error = "too many levels of symbolic links";
    return false;
}

// Flushes here because buffered data may only fail on its way out, and stdout is not closed
// afterwards. An error the writer already reported is kept.
bool writeStream(FILE* file, const StreamWriter& write, std::string& error) {
    bool ok = write(file, error);
    if (std::fflush(file) != 0 && ok) {
        error = "write error: " + errnoText();
        ok = false;
    }
    return ok;
}

// Writes through a stream over `fd` and closes it.
bool writeAndClose(int fd, const StreamWriter& write, std::string& error) {
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        error = "cannot open: " + errnoText();
        close(fd);
        return false;
    }
    bool ok = writeStream(file, write, error);
    if (std::fclose(file) != 0 && ok) {
        error = "write error: " + errnoText();
        ok = false;
    }
    return ok;
}

bool writeInPlace(const std::string& path, const StreamWriter& write, std::string& error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open: " + errnoText();
        return false;
    }
    return writeAndClose(fd, write, error);
}

// The mask can only be read by setting it, so it is zero for a moment; no other thread should
// create files between the two calls.
mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// A new file gets the usual 0666 less the umask; a replaced one keeps its
// mode, and its owner where we may set it.
void giveModeOf(int fd, const struct stat* existing) {
    if (!existing) {
        fchmod(fd, 0666 & ~currentUmask());  // mkstemp creates 0600
        return;
    }
    // Ownership goes first, since fchown can clear the set-user-ID and set-group-ID bits that the
    // fchmod below restores. A refused fchown is ignored.
    if (existing->st_uid != geteuid() || existing->st_gid != getegid())
        (void)!fchown(fd, existing->st_uid, existing->st_gid);
    fchmod(fd, existing->st_mode & 07777);
}

bool writeThroughTemporary(const std::string& target, const struct stat* existing,
                           const StreamWriter& write, std::string& error) {
    const std::string pattern = directoryOf(target) + kTemporaryName;
    if (pattern.size() >= sizeof g_temporaryPath) {
        error = "path too long";
        return false;
    }
    std::memcpy(g_temporaryPath, pattern.c_str(), pattern.size() + 1);
    g_temporaryOpen = 1;
    const int fd = mkstemp(g_temporaryPath);
    if (fd < 0) {
        g_temporaryOpen = 0;
        error = "cannot create: " + errnoText();
        return false;
    }
    giveModeOf(fd, existing);
    bool ok = writeAndClose(fd, write, error);
    if (ok && std::rename(g_temporaryPath, target.c_str()) != 0) {
        error = "cannot rename: " + errnoText();
        ok = false;
    }
    if (!ok) unlink(g_temporaryPath);
    g_temporaryOpen = 0;
    return ok;
}

// --- unnamed files ---------------------------------------------------------
// Where the file system makes unnamed files (O_TMPFILE), the image is written
// into one in the target's folder and given its name only once complete: a
// process killed mid-write, even by SIGKILL, leaves nothing behind.

constexpr int kMaxLinkAttempts = 100;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::string procPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// An unnamed file in `folder`, or -1 where the file system (or a missing
// /proc, through which it is linked) does not allow one.
int openUnnamed(const std::string& folder) {
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0 && access(procPathOf(fd).c_str(), F_OK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A random name beside `target` for the moment between linking and renaming
// (linkat never follows or replaces a name that exists).
std::string linkNameBeside(const std::string& target) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::string name = directoryOf(target) + "/.velmora-";
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    return name;
}

// Gives the unnamed file `fd` the name `target`: linked there directly when
// no file has it, else linked beside it and renamed over it. The stop signals
// wait until that is done; only a SIGKILL within those microseconds could
// leave the second name behind.
bool linkInPlace(int fd, const std::string& target, std::string& error) {
    sigset_t stops, previous;
    sigemptyset(&stops);
    for (const int signal : kStopSignals) sigaddset(&stops, signal);
    sigprocmask(SIG_BLOCK, &stops, &previous);
    const std::string source = procPathOf(fd);
    bool ok = linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
    for (unsigned attempt = 0; !ok && errno == EEXIST && attempt < kMaxLinkAttempts; ++attempt) {
        const std::string beside = linkNameBeside(target);
        if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, beside.c_str(), AT_SYMLINK_FOLLOW) != 0) continue;
        ok = std::rename(beside.c_str(), target.c_str()) == 0;
        if (!ok) {
            error = "cannot rename: " + errnoText();
            unlink(beside.c_str());
            errno = 0;
        }
    }
    if (!ok && error.empty()) error = "cannot link: " + errnoText();
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

// Writes into the unnamed file `fd`, which it closes, and links it in place.
bool writeThroughUnnamed(int fd, const std::string& target, const struct stat* existing,
                         const StreamWriter& write, std::string& error) {
    giveModeOf(fd, existing);
    // The stream closes a copy: `fd` must stay open to be linked.
    const int streamFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    bool ok = streamFd >= 0 && writeAndClose(streamFd, write, error);
    if (streamFd < 0) error = "cannot open: " + errnoText();
    ok = ok && linkInPlace(fd, target, error);
    close(fd);
    return ok;
}

// Calls just unlink and raise, which are both async-signal-safe. The raised signal stays blocked
// until this handler returns, then takes its default action.
void removeTemporaryAndRaise(int signal) {
    if (g_temporaryOpen) unlink(g_temporaryPath);
    raise(signal);  // the handler was reset to the default on entry
}

}  // namespace

bool readInputFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error) {
    if (path == "-") return readStandardInput(bytes, error);
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot open: " + errnoText();
        return false;
    }
    struct stat info {};
    // Tests the open descriptor, so the file that is checked is the one that is read. A non-empty
    // refusal skips readAll, which otherwise puts its own reason in the same string.
    std::string refusal = fstat(fd, &info) == 0 ? refusalOf(info) : "cannot stat: " + errnoText();
    const bool ok = refusal.empty() && readAll(fd, bytes, kMaxInputBytes, refusal);
    close(fd);
    if (!ok) error = path + ": " + refusal;
    return ok;
}

bool writeOutputFile(const std::string& path, const StreamWriter& write, std::string& error) {
    if (path == "-") {
        if (writeStream(stdout, write, error)) return true;
        error = "-: " + error;
        return false;
    }
    std::string target = path;
    struct stat existing {};
    bool ok = followSymlinks(target, error);
    const bool exists = ok && stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        error = "is a directory";
        ok = false;
    } else if (exists && !S_ISREG(existing.st_mode)) {
        ok = writeInPlace(target, write, error);
    } else if (ok) {
        const int unnamed = openUnnamed(directoryOf(target));
        ok = unnamed >= 0
                 ? writeThroughUnnamed(unnamed, target, exists ? &existing : nullptr, write, error)
                 : writeThroughTemporary(target, exists ? &existing : nullptr, write, error);
    }
    if (!ok) error = path + ": " + error;
    return ok;
}

void removeTemporaryOutputOnSignals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        struct sigaction previous {};
        action.sa_handler = removeTemporaryAndRaise;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(signal, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);  // nohup stays
    }
}

}  // namespace velmora_tools
