/*
 * Runs child processes on POSIX with posix_spawnp, their standard output piped back and collected
 * in a line buffer through poll. Start builds the pipe and argv and hands the read end to
 * PosixChild. ReadLine, Wait and Kill share the child's pid and its exited_ state. The destructor
 * kills and reaps any child not yet seen to exit.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "platform/owned.h"
#include "platform/process.h"

extern char** environ;

namespace qv::platform {

namespace {

class PosixChild final : public ChildProcess {
public:
    // owned_out_ is declared before out_, so it already holds the descriptor when out_ reads it.
    PosixChild(pid_t pid, Descriptor out) : pid_(pid), owned_out_(std::move(out)), out_(owned_out_.get()) {}
    ~PosixChild() override {
        // A child not yet reaped is killed and waited for up to 5 s, so it is reaped before this
        // object goes.
        if (!exited_) {
            Kill();
            Wait(5000);
        }
    }

    std::optional<std::string> ReadLine(int timeout_ms) override {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (auto line = TakeLine(buffer_)) return line;
            // Milliseconds left before the deadline; even a zero or negative timeout_ms returns a
            // line already buffered.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0 || eof_) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            const int rc = ::poll(&p, 1, static_cast<int>(left));
            // A signal interrupting poll retries with the time then left.
            if (rc < 0 && errno == EINTR) continue;
            // A timeout or a poll error ends this call without marking the end of output.
            if (rc <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            // Zero (the writer closed) or an error marks the end of output; the loop goes on so
            // whole buffered lines are still returned, while a trailing line without a line end is
            // not.
            if (n <= 0) {
                eof_ = true;
                continue;
            }
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    std::optional<int> Wait(int timeout_ms) override {
        if (exited_) return code_;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            int status = 0;
            // WNOHANG checks without blocking; the check repeats about every 2 ms until the
            // deadline.
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                // A normal exit gives its status; a signal gives 128 plus its number, so SIGKILL
                // (9) yields 137.
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return code_;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            ::usleep(2000);
        }
    }

    void Kill() override {
        // Once the child is reaped its pid may belong to another process, so it is not signalled.
        if (!exited_) ::kill(pid_, SIGKILL);
    }

private:
    pid_t pid_;
    Descriptor owned_out_;
    int out_;  // owned_out_'s
    std::string buffer_;
    bool eof_ = false;
    bool exited_ = false;
    int code_ = -1;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program, const std::vector<std::string>& args) {
    int pipe_fds[2];
    // O_CLOEXEC keeps both ends out of programs this process starts; the child gets the write end
    // only through the dup2 below.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return nullptr;
    Descriptor read_end(pipe_fds[0]), write_end(pipe_fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the write end becomes standard output, and both original pipe descriptors are
    // then closed.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    // argv[0] is the program as given, then each argument, ended by a null pointer as exec
    // requires.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // A bare program name is looked up in PATH; the arguments go to it as they are, no shell between.
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    write_end.reset();  // the child's now: this side sees the end of its output when it exits
    // On failure both pipe ends close as read_end and write_end go out of scope.
    if (rc != 0) return nullptr;
    return std::make_unique<PosixChild>(pid, std::move(read_end));
}

std::string ProgramDirectory() {
    char buf[PATH_MAX];
    // readlink does not end the text with a null, so its length n is used; a failure gives "./".
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "./";
    std::string path(buf, static_cast<size_t>(n));
    // Keeps the path up to and including the last slash.
    return path.substr(0, path.find_last_of('/') + 1);
}

bool StandardErrorIsTerminal() { return ::isatty(2) == 1; }

}  // namespace qv::platform
