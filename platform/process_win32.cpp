/*
 * Runs child processes on Windows. Start quotes the program and its arguments into one command
 * line, creates a pipe whose write end becomes the child's standard output, and hands the process
 * handle and the read end to Win32Child. ReadLine polls the pipe with PeekNamedPipe and gathers
 * whole lines in a buffer. Wait and Kill act on the process handle, and the destructor ends a
 * child still running.
 */
#include <chrono>

#include "platform/owned_win32.h"
#include "platform/process.h"
#include "platform/wide_text.h"
#include "qvcomm/com_types.h"

namespace qv::platform {

namespace {

// Quotes one argument the way the C run time splits a command line.
std::string QuoteArgument(const std::string& a) {
    // A non-empty argument without space, tab or quote goes as it is; an empty one becomes "".
    if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
    std::string out = "\"";
    // Backslashes are counted and written only once the next character is known, as they are
    // doubled only before a quote or the closing quote.
    size_t backslashes = 0;
    for (char c : a) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote each backslash is doubled, plus one to escape the quote: a, backslash,
        // quote, b gives "a\\\"b".
        if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

class Win32Child final : public ChildProcess {
public:
    // The owners are declared before the raw handles, so they are set when process_ and out_ read
    // them.
    Win32Child(OwnedKernelHandle process, OwnedKernelHandle out)
        : owned_process_(std::move(process)), owned_out_(std::move(out)), process_(owned_process_.get()),
          out_(owned_out_.get()) {}
    ~Win32Child() override {
        // Wait(0) tests without blocking; a child still running is terminated and waited for up to
        // 5 s.
        if (!Wait(0)) {
            Kill();
            Wait(5000);
        }
    }

    std::optional<std::string> ReadLine(int timeout_ms) override {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (auto line = TakeLine(buffer_)) return line;
            // Checked after the buffer is tried, so a timeout of 0 still returns a buffered line.
            if (eof_ || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            DWORD available = 0;
            // A failed peek, as when the writer has closed the pipe, is taken as the end of
            // output.
            if (!PeekNamedPipe(out_, nullptr, 0, nullptr, &available, nullptr)) {
                eof_ = true;
                continue;
            }
            if (available == 0) {
                // With nothing waiting, ReadFile would block, so this sleeps 2 ms and checks again
                // until the deadline.
                Sleep(2);
                continue;
            }
            char chunk[4096];
            DWORD n = 0;
            // Reads at most what is available and at most 4096 bytes, so ReadFile does not block.
            if (!ReadFile(out_, chunk, available < sizeof chunk ? available : sizeof chunk, &n, nullptr) || n == 0) {
                eof_ = true;
                continue;
            }
            buffer_.append(chunk, n);
        }
    }

    std::optional<int> Wait(int timeout_ms) override {
        // Any result but signalled (a timeout or a failure) gives no exit code; the code is read
        // again on each call.
        if (WaitForSingleObject(process_, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return static_cast<int>(code);
    }

    // The exit code given here, 137, is what Wait then reports.
    void Kill() override { TerminateProcess(process_, 137); }

private:
    OwnedKernelHandle owned_process_;
    OwnedKernelHandle owned_out_;
    HANDLE process_;  // owned_process_'s
    HANDLE out_;      // owned_out_'s
    std::string buffer_;
    bool eof_ = false;
};

// Whether this program was linked as a window program (no console of its own).
bool IsWindowProgram() {
    // Reads the running image's headers: the DOS header's e_lfanew is the offset of the NT
    // headers, whose optional header names the subsystem.
    const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program, const std::vector<std::string>& args) {
    // Inheritable pipe handles let the child take the write end; the read end is made
    // non-inheritable just after, so only this process holds it.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read_handle = nullptr, write_handle = nullptr;
    if (!CreatePipe(&read_handle, &write_handle, &sa, 0)) return nullptr;
    OwnedKernelHandle read_end(read_handle), write_end(write_handle);
    SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
    std::string command = QuoteArgument(program);
    for (const auto& a : args) {
        command.push_back(' ');
        command.append(QuoteArgument(a));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write_end.get();
    // Standard error and standard input are passed on from this process.
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    std::wstring wide_command = Wide(command);
    // A console child of a window program gets no console window of its own; a console program's
    // children share its console.
    const DWORD flags = IsWindowProgram() ? CREATE_NO_WINDOW : 0;
    // With the program given as the application name, no PATH search is made; inheritance TRUE
    // passes the pipe's write end to the child.
    const BOOL ok = CreateProcessW(Wide(program).c_str(), wide_command.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                   nullptr, &si, &pi);
    write_end.reset();  // the child's now: this side sees the end of its output when it exits
    if (!ok) return nullptr;
    // The thread handle is not used and closes when this goes out of scope.
    OwnedKernelHandle thread(pi.hThread);
    return std::make_unique<Win32Child>(OwnedKernelHandle(pi.hProcess), std::move(read_end));
}

std::string ProgramDirectory() {
    wchar_t buf[32768];
    // A buffer of 32768 wide characters holds the longest extended path; n is the length written.
    const DWORD n = GetModuleFileNameW(nullptr, buf, 32767);
    const std::string path = Utf8(std::wstring_view(buf, n));
    // Cut after the last backslash or slash.
    return path.substr(0, path.find_last_of("\\/") + 1);
}

// A console or other character device counts as a terminal.
bool StandardErrorIsTerminal() { return GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR; }

}  // namespace qv::platform
