// The database client library as a probe uses it: attach with a parameter block, detach. On
// Linux the program is linked with the client library; on Windows the library is loaded at run
// time ("fbclient.dll", then "gds32.dll", from the standard search path), so that the tool
// starts on a computer without one and its probes say why they fail.
#pragma once

#include <string>
#include <vector>

namespace qv::net {

class DatabaseClient {
public:
    // False, with the reason, when no client library can be used.
    bool Load(std::string* reason);
    // 0: attached and detached; 2: attached but the detach failed; 1: not attached, with the
    // client's message in `reason`.
    int AttachAndDetach(const std::string& client_name, const std::vector<char>& parameters, std::string* reason);

private:
    void* attach_ = nullptr;
    void* detach_ = nullptr;
    void* module_ = nullptr;
};

// The name the database client is given for a probe's database name.
std::string ClientDatabaseName(const std::string& database_name);

}  // namespace qv::net
