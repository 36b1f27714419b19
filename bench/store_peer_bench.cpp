// The store beside the best XML DOM (pugixml), each figure taken in fresh processes: this program
// runs itself once per measurement (--child KIND FILE) and prints the minimum and median of the
// runs, the ratio of the minimums and the goal:
//   full load of an 8 MB and a 50 MB store: a manager's first open (the product's road: the
//     shared objects, the file mapped, parsed and merged into a fresh tree) vs pugixml load_file;
//     goal at most 0.8 of pugixml;
//   the memory a load adds (resident, what is mapped counted) as a multiple of the file's size vs
//     pugixml's; goal at most 1.5;
//   a save with everything changed (a value of every node set) vs pugixml save_file followed by
//     an fsync (the durability of our saves); goal at most 0.8;
//   a save after a few changes (three values) vs one plain write of the same bytes under the
//     same durability rule (a temporary file, fsync, rename, fsync of the directory); goal at most
//     1.5.
// Usage: store_peer_bench [--runs N] (9 by default); store_peer_bench --child KIND FILE runs one
// measurement (KIND: load-ours, load-pugi, save-ours-all, save-ours-few, save-pugi, plain-write)
// on a store file that store_peer_bench --write FILE SECTIONS makes (530 sections: 8 MB), for a
// profiler.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/bstr.h"
#include "platform/com_ptr.h"
#include "platform/owned.h"
#include "qvcommdb/db_manager.h"
#include "resident_memory.h"
#include "store_generator.h"

namespace {

using qv::platform::Bstr;
using qv::platform::ComPtr;
using Clock = std::chrono::steady_clock;
using qv::bench::Resident;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

bool WriteDurably(const std::string& path, const char* data, size_t size) {
    const std::string temp = path + ".tmp";
    {
        const qv::platform::Descriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        if (!fd || ::write(fd.get(), data, size) != static_cast<ssize_t>(size) || ::fsync(fd.get()) != 0)
            return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) return false;
    // The directory entry too, as a save makes it last.
    const std::string directory = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/') + 1);
    const qv::platform::Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY));
    return dir && ::fsync(dir.get()) == 0;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A manager of the store at `path` with the access type given.
ComPtr<qv::db::DBManager> Manager(const std::string& path, ULONG access) {
    auto m = ComPtr<qv::db::DBManager>::Share(qv::db::DBManager::Create());
    m->Init(Bstr::FromAnsi(path).get());
    m->SetAccessType(access, nullptr);
    return m;
}

ComPtr<IDBNode> Node(qv::db::DBManager* m, const char* path) {
    ComPtr<IDBNode> node;
    if (m->CreateNode(Bstr::FromAnsi(path).get(), node.out()) != S_OK) std::abort();
    return node;
}

// One measurement in this fresh process: prints "SECONDS BYTES" (BYTES: resident memory added).
int Child(const std::string& kind, const std::string& path) {
    double seconds = 0;
    size_t added = 0;
    if (kind == "load-ours") {
        const size_t before = Resident();
        const auto t0 = Clock::now();
        auto m = Manager(path, QVDB_Access_READ);
        auto root = Node(m.get(), "QVCDB:QVCommDB");
        if (root->Open(QVDB_Access_READ) != S_OK) return 1;
        seconds = Since(t0);
        added = Resident() - before;
        root->Close();
        std::printf("%.9f %zu\n", seconds, added);
        std::fflush(stdout);
        _exit(0);  // the teardown is not part of the figure
    }
    if (kind == "load-pugi") {
        const size_t before = Resident();
        const auto t0 = Clock::now();
        auto* doc = new pugi::xml_document;
        if (!doc->load_file(path.c_str())) return 1;
        seconds = Since(t0);
        added = Resident() - before;
        std::printf("%.9f %zu\n", seconds, added);
        std::fflush(stdout);
        _exit(0);
    }
    if (kind == "save-ours-all" || kind == "save-ours-few") {
        auto m = Manager(path, QVDB_Access_READ | QVDB_Access_WRITE);
        auto root = Node(m.get(), "QVCDB:QVCommDB");
        if (root->Open(QVDB_Access_WRITE) != S_OK) return 1;
        const Bstr name = Bstr::FromAnsi("changed"), text = Bstr::FromAnsi("yes");
        if (kind == "save-ours-all") {
            // A value of every node, through the client's interfaces.
            std::vector<ComPtr<IDBNode>> todo{root};
            while (!todo.empty()) {
                ComPtr<IDBNode> node = todo.back();
                todo.pop_back();
                node->SetString(name.get(), text.get());
                ComPtr<IDBEnumNode> children;
                if (node->EnumChildren(children.out()) != S_OK) continue;
                for (ComPtr<IUnknown> child; children->NextIUnknown(child.out()) == S_OK;) {
                    ComPtr<IDBNode> as_node;
                    if (child->QueryInterface(IID_IDBNode, as_node.out_void()) == S_OK) todo.push_back(as_node);
                }
            }
        } else {
            for (const char* p : {"section0001/item010", "section0002/item020", "section0003/item030"})
                Node(m.get(), p)->SetString(name.get(), text.get());
        }
        const auto t0 = Clock::now();
        if (root->Close() != S_OK) return 1;
        seconds = Since(t0);
    } else if (kind == "save-pugi") {
        pugi::xml_document doc;
        if (!doc.load_file(path.c_str())) return 1;
        const auto t0 = Clock::now();
        if (!doc.save_file(path.c_str(), "  ")) return 1;
        const qv::platform::Descriptor fd(::open(path.c_str(), O_WRONLY));
        if (!fd || ::fsync(fd.get()) != 0) return 1;
        seconds = Since(t0);
    } else if (kind == "plain-write") {
        const std::string bytes = ReadAll(path);
        const auto t0 = Clock::now();
        if (!WriteDurably(path, bytes.data(), bytes.size())) return 1;
        seconds = Since(t0);
    } else {
        return 2;
    }
    std::printf("%.9f %zu\n", seconds, added);
    return 0;
}

struct Figures {
    double min = 0, median = 0;
    double memory = 0;  // the median of the resident bytes added
};

// Runs this program `runs` times for one measurement; a fresh copy of the store before each run,
// so that a save never measures what an earlier one left.
Figures Measure(const char* self, const std::string& kind, const std::string& path, const std::string& original,
                int runs) {
    std::vector<double> seconds;
    std::vector<double> memory;
    for (int r = 0; r < runs; ++r) {
        if (!WriteDurably(path, original.data(), original.size())) std::abort();
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) std::abort();
        const qv::platform::Descriptor out(pipe_fds[0]);
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(pipe_fds[1], 1);
            ::close(pipe_fds[1]);
            ::execl(self, self, "--child", kind.c_str(), path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        qv::platform::Descriptor(pipe_fds[1]).reset();
        std::string answer;
        char buffer[256];
        for (ssize_t n; (n = ::read(out.get(), buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
        int status = 0;
        ::waitpid(child, &status, 0);
        double s = 0;
        size_t bytes = 0;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(answer.c_str(), "%lf %zu", &s, &bytes) != 2) {
            std::fprintf(stderr, "store_peer_bench: the %s run failed\n", kind.c_str());
            std::exit(1);
        }
        seconds.push_back(s);
        memory.push_back(static_cast<double>(bytes));
    }
    std::sort(seconds.begin(), seconds.end());
    std::sort(memory.begin(), memory.end());
    return {seconds.front(), seconds[seconds.size() / 2], memory[memory.size() / 2]};
}

void TimeRow(const std::string& what, const Figures& ours, const char* anchor, const Figures& theirs, double goal) {
    const double ratio = ours.min / theirs.min;
    std::printf("%-36s %7.1f / %7.1f ms   %-26s %7.1f / %7.1f ms   %5.2f x   goal <= %.2f  %s\n", what.c_str(),
                ours.min * 1e3, ours.median * 1e3, anchor, theirs.min * 1e3, theirs.median * 1e3, ratio, goal,
                ratio <= goal ? "ok" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return Child(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--write") == 0) {
        const std::string text = qv::bench::StoreText(std::max(1, std::atoi(argv[3])));
        return WriteDurably(argv[2], text.data(), text.size()) ? 0 : 1;
    }
    int runs = 9;
    if (argc == 3 && std::strcmp(argv[1], "--runs") == 0) runs = std::max(1, std::atoi(argv[2]));

    char dir_template[] = "/tmp/qvcommdb-peer-XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    const std::string path = dir + "/QVCommDB.xml";
    const char* self = "/proc/self/exe";
    char exe[4096];
    const ssize_t n = ::readlink(self, exe, sizeof exe - 1);
    if (n <= 0) return 1;
    exe[n] = 0;

    std::printf("min / median of %d runs, each in a fresh process; ratios of the minimums\n\n", runs);
    for (const int sections : {530, 3300}) {
        const std::string text = qv::bench::StoreText(sections);
        const double mb = static_cast<double>(text.size()) / 1e6;
        std::printf("store of %d nodes, %.1f MB\n", sections * (qv::bench::kItemsPerSection + 1) + 1, mb);
        const Figures load = Measure(exe, "load-ours", path, text, runs);
        const Figures pugi_load = Measure(exe, "load-pugi", path, text, runs);
        char what[64];
        std::snprintf(what, sizeof what, "full load, %.0f MB", mb);
        TimeRow(what, load, "pugixml load_file", pugi_load, 0.8);
        const double ours_x = load.memory / static_cast<double>(text.size());
        const double pugi_x = pugi_load.memory / static_cast<double>(text.size());
        std::printf("%-36s %7.2f x the file            %-26s %7.2f x the file          %15s goal <= 1.50  %s\n",
                    "memory a load adds (resident)", ours_x, "pugixml", pugi_x, "", ours_x <= 1.5 ? "ok" : "MISSED");
        const Figures save_all = Measure(exe, "save-ours-all", path, text, runs);
        const Figures pugi_save = Measure(exe, "save-pugi", path, text, runs);
        TimeRow("save, everything changed", save_all, "pugixml save_file + fsync", pugi_save, 0.8);
        const Figures save_few = Measure(exe, "save-ours-few", path, text, runs);
        const Figures plain = Measure(exe, "plain-write", path, text, runs);
        TimeRow("save after a few changes", save_few, "a plain write, same rule", plain, 1.5);
        std::printf("\n");
    }
    ::unlink(path.c_str());
    ::unlink((path + ".tmp").c_str());
    ::rmdir(dir.c_str());
    return 0;
}
