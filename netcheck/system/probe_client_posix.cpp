#include <ibase.h>

#include <cctype>

#include "netcheck/probe_client.h"

namespace qv::net {

bool DatabaseClient::Load(std::string*) { return true; }  // linked with the program

int DatabaseClient::AttachAndDetach(const std::string& name, const std::vector<char>& parameters, std::string* reason) {
    ISC_STATUS_ARRAY status = {};
    isc_db_handle db = 0;
    if (isc_attach_database(status, 0, name.c_str(), &db, static_cast<short>(parameters.size()), parameters.data())) {
        char text[512];
        const ISC_STATUS* vector = status;
        reason->clear();
        while (fb_interpret(text, sizeof text, &vector)) reason->append(reason->empty() ? "" : "; ").append(text);
        return 1;
    }
    return isc_detach_database(status, &db) ? 2 : 0;
}

// A bare drive-letter path ("c:\\ders\\x.gdb") means the server on this computer: the Linux
// client would read "c" as a host name, so it is reached over loopback. "HOST:path" goes to that
// host.
std::string ClientDatabaseName(const std::string& name) {
    const bool drive_path = name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
                            (name[2] == '\\' || name[2] == '/');
    return drive_path ? "127.0.0.1:" + name : name;
}

}  // namespace qv::net
