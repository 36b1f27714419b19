/*
 * Puts ClassesRoot on the Windows registry: each call goes straight to HKEY_CLASSES_ROOT through
 * the ANSI registry functions, so Commit has nothing left to do. Keys opened for a query are
 * read-only and close when the call returns.
 */
#include "platform/owned_win32.h"
#include "platform/registry.h"
#include "qvcomm/com_types.h"

namespace qv::platform {

namespace {

// The key opened for reading, or none.
OwnedRegistryKey OpenForReading(HKEY root, const std::string& key) {
    HKEY h = nullptr;
    // Any failure, a missing key among them, gives an empty key.
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return {};
    return OwnedRegistryKey(h);
}

class Win32Registry final : public ClassesRoot {
public:
    bool SetString(const std::string& key, const std::string& name, const std::string& value) override {
        HKEY created = nullptr;
        // Creates the key and any missing parents, or opens it when it exists.
        if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &created, nullptr) !=
            ERROR_SUCCESS)
            return false;
        const OwnedRegistryKey h(created);
        // An empty name sets the key's default value; the size counts the ending null, which
        // REG_SZ data holds.
        const LONG rc = RegSetValueExA(h.get(), name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(value.c_str()),
                                       static_cast<DWORD>(value.size() + 1));
        return rc == ERROR_SUCCESS;
    }
    bool DeleteTree(const std::string& key) override {
        const LONG rc = RegDeleteTreeA(HKEY_CLASSES_ROOT, key.c_str());
        // A key already missing is not an error.
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return false;
        // The key itself is deleted as well, and success is judged by whether it is still there.
        RegDeleteKeyA(HKEY_CLASSES_ROOT, key.c_str());
        return !KeyExists(key);
    }
    bool KeyExists(const std::string& key) override { return bool(OpenForReading(HKEY_CLASSES_ROOT, key)); }
    std::optional<std::string> GetString(const std::string& key, const std::string& name) override {
        const OwnedRegistryKey h = OpenForReading(HKEY_CLASSES_ROOT, key);
        if (!h) return std::nullopt;
        char buf[2048];
        // One byte is held back so the text can be ended with a null even when the data fills the
        // buffer; a larger value fails the query.
        DWORD size = sizeof buf - 1, type = 0;
        const LONG rc = RegQueryValueExA(h.get(), name.empty() ? nullptr : name.c_str(), nullptr, &type,
                                         reinterpret_cast<BYTE*>(buf), &size);
        if (rc != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
        // Data stored without an ending null is still ended here.
        buf[size] = '\0';
        return std::string(buf);
    }
    bool HasNoSubkeys(const std::string& key) override {
        const OwnedRegistryKey h = OpenForReading(HKEY_CLASSES_ROOT, key);
        // A key that does not open counts as having no subkeys.
        if (!h) return true;
        DWORD subkeys = 0;
        RegQueryInfoKeyA(h.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
        return subkeys == 0;
    }
    bool Commit(uint32_t*) override { return true; }
};

}  // namespace

std::unique_ptr<ClassesRoot> ClassesRoot::Open(uint32_t*) { return std::make_unique<Win32Registry>(); }

// True when the key opens for reading under HKEY_LOCAL_MACHINE.
bool LocalMachineKeyOpens(const std::string& key) { return bool(OpenForReading(HKEY_LOCAL_MACHINE, key)); }

}  // namespace qv::platform
