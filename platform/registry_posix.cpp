/*
 * Keeps a key tree in the manner of HKEY_CLASSES_ROOT in one text file on POSIX. ClassesRoot::Open
 * loads the whole file into FileRegistry under an exclusive flock on a side lock file, held until
 * the object goes. SetString, DeleteTree and the queries work only on the in-memory map keyed by
 * lower-case name, and Commit writes the whole tree back. The file has [key] lines, each followed
 * by "name"="value" lines, with @ for the unnamed value.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/filesystem.h"
#include "platform/owned.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/system_paths.h"

namespace qv::platform {

namespace {

std::string RegistryPath() {
    // QV_REGISTRY_FILE, when set and not empty, names the file in place of the one in the system
    // directory.
    const char* file = std::getenv("QV_REGISTRY_FILE");
    if (file && *file) return file;
    return SystemDirectory() + "/Quorvex/registry.txt";
}

std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // Backslash and quote get a backslash before them and a line end becomes \n, so each value
        // stays on one line: a"b gives "a\"b".
        if (c == '\\' || c == '"') out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
    return out + "\"";
}

// Reads a quoted text starting at s[i] == '"'; advances i past it.
bool Unquote(const std::string& s, size_t& i, std::string* out) {
    if (i >= s.size() || s[i] != '"') return false;
    for (++i; i < s.size(); ++i) {
        if (s[i] == '"') {
            ++i;
            return true;
        }
        // A backslash takes the next character as it is, except n, which gives a line end.
        if (s[i] == '\\' && i + 1 < s.size()) {
            ++i;
            out->push_back(s[i] == 'n' ? '\n' : s[i]);
        } else {
            out->push_back(s[i]);
        }
    }
    // No closing quote: the text is incomplete, and Load skips its line.
    return false;
}

struct Key {
    std::string name;                                            // as first written
    std::map<std::string, std::pair<std::string, std::string>> values;  // lower name -> (name, value)
};

class FileRegistry final : public ClassesRoot {
public:
    bool Load(uint32_t* error) {
        path_ = RegistryPath();
        const auto slash = path_.find_last_of('/');
        // The file's directory is made first so the lock file can be created beside it.
        if (slash != std::string::npos && slash > 0) CreateDirectoryPath(path_.substr(0, slash));
        // The lock is a separate file, path + ".lock", so Commit can replace the registry file
        // while the lock stays held.
        lock_fd_.reset(::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        // LOCK_EX waits until no other process holds the lock; an open or lock failure reports 5
        // when errno is EACCES and 3 otherwise.
        if (!lock_fd_ || ::flock(lock_fd_.get(), LOCK_EX) != 0) {
            if (error) *error = errno == EACCES ? 5 : 3;
            return false;
        }
        // A missing file yields no lines, so the registry starts empty.
        std::ifstream in(path_, std::ios::binary);
        std::string line;
        Key* current = nullptr;
        while (std::getline(in, line)) {
            // A [name] line starts a key; a repeated header, in any case, continues the same key
            // and takes the later spelling.
            if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
                const std::string name = line.substr(1, line.size() - 2);
                Key& k = keys_[AsciiLower(name)];
                k.name = name;
                current = &k;
                continue;
            }
            // Empty lines and value lines before the first key are skipped, as is any line that
            // does not parse.
            if (!current || line.empty()) continue;
            size_t i = 0;
            std::string name, value;
            // @ stands for the unnamed value, stored under the empty name.
            if (line[0] == '@') {
                i = 1;
            } else if (!Unquote(line, i, &name)) {
                continue;
            }
            if (i >= line.size() || line[i] != '=') continue;
            ++i;
            if (!Unquote(line, i, &value)) continue;
            // A later value of the same name, in any case, replaces the earlier one.
            current->values[AsciiLower(name)] = {name, value};
        }
        return true;
    }

    bool SetString(const std::string& key, const std::string& name, const std::string& value) override {
        // Parents exist as keys of their own, as in the registry.
        for (size_t at = key.find('\\'); at != std::string::npos; at = key.find('\\', at + 1)) Touch(key.substr(0, at));
        Touch(key).values[AsciiLower(name)] = {name, value};
        return true;
    }

    bool DeleteTree(const std::string& key) override {
        const std::string k = AsciiLower(key);
        // Removes the key and every key named by it plus a backslash and more, so deleting a\b
        // keeps a\bc.
        for (auto it = keys_.begin(); it != keys_.end();) {
            if (it->first == k || it->first.compare(0, k.size() + 1, k + "\\") == 0)
                it = keys_.erase(it);
            else
                ++it;
        }
        return true;
    }

    bool KeyExists(const std::string& key) override { return keys_.count(AsciiLower(key)) != 0; }

    std::optional<std::string> GetString(const std::string& key, const std::string& name) override {
        const auto k = keys_.find(AsciiLower(key));
        if (k == keys_.end()) return std::nullopt;
        const auto v = k->second.values.find(AsciiLower(name));
        if (v == k->second.values.end()) return std::nullopt;
        return v->second.second;
    }

    bool HasNoSubkeys(const std::string& key) override {
        // The map is sorted, so any subkey sorts at or after key plus a backslash, and the first
        // entry there tells.
        const std::string prefix = AsciiLower(key) + "\\";
        const auto it = keys_.lower_bound(prefix);
        return it == keys_.end() || it->first.compare(0, prefix.size(), prefix) != 0;
    }

    bool Commit(uint32_t* error) override {
        // Keys come out in lower-case name order, each under the spelling kept in Key::name.
        std::ostringstream out;
        out << "; keys under HKEY_CLASSES_ROOT\n";
        for (const auto& [lower, key] : keys_) {
            out << '[' << key.name << "]\n";
            for (const auto& [lname, nv] : key.values)
                out << (nv.first.empty() ? std::string("@") : Quote(nv.first)) << '=' << Quote(nv.second) << '\n';
        }
        const std::string text = out.str();
        // The one replace-file routine: the registry file is whole, old or new, whatever happens.
        ReplacementFile file(path_);
        const bool ok = file.Open() && file.Write(text) && file.Commit();
        // When the file reports no error of its own, the access-denied code is given.
        if (!ok && error) *error = file.error() ? file.error() : kErrorAccessDenied;
        return ok;
    }

private:
    // Creates the key when missing; an existing key keeps the spelling it was first given.
    Key& Touch(const std::string& key) {
        Key& k = keys_[AsciiLower(key)];
        if (k.name.empty()) k.name = key;
        return k;
    }

    std::string path_;
    Descriptor lock_fd_;  // held locked while the registry is open
    std::map<std::string, Key> keys_;  // by lower-case name
};

}  // namespace

// This backend has no local-machine keys, so none opens.
bool LocalMachineKeyOpens(const std::string&) { return false; }

std::unique_ptr<ClassesRoot> ClassesRoot::Open(uint32_t* error) {
    auto r = std::make_unique<FileRegistry>();
    // A load failure leaves *error as Load set it and gives null.
    if (!r->Load(error)) return nullptr;
    return r;
}

}  // namespace qv::platform
