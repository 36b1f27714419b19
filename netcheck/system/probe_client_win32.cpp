/*
 * Loads a database client library at run time and calls its attach and detach entry points through
 * stored pointers. Load must succeed before AttachAndDetach is called, since AttachAndDetach calls
 * through attach_ and detach_ without checking them. Database names pass through unchanged.
 */
#include <windows.h>
#include <ibase.h>

#include "netcheck/probe_client.h"

namespace qv::net {

namespace {
using Attach = ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, short, const ISC_SCHAR*, isc_db_handle*, short, const ISC_SCHAR*);
using Detach = ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_db_handle*);
}  // namespace

bool DatabaseClient::Load(std::string* reason) {
    // The two libraries are tried in this order. The first one that exports both entry points is
    // kept; a library that lacks either is freed and the next one is tried.
    for (const wchar_t* name : {L"fbclient.dll", L"gds32.dll"}) {
        HMODULE module = LoadLibraryW(name);
        if (!module) continue;
        auto attach = GetProcAddress(module, "isc_attach_database");
        auto detach = GetProcAddress(module, "isc_detach_database");
        if (attach && detach) {
            module_ = module;
            attach_ = reinterpret_cast<void*>(attach);
            detach_ = reinterpret_cast<void*>(detach);
            return true;
        }
        FreeLibrary(module);
    }
    *reason = "no database client library (fbclient.dll or gds32.dll) could be loaded";
    return false;
}

int DatabaseClient::AttachAndDetach(const std::string& name, const std::vector<char>& parameters, std::string* reason) {
    ISC_STATUS_ARRAY status = {};
    isc_db_handle db = 0;
    // Returns 0 when both the attachment and the detachment succeed. Returns 1 when the attachment
    // fails, with the reason set from status[1]. Returns 2 when only the detachment fails.
    if (reinterpret_cast<Attach>(attach_)(status, 0, name.c_str(), &db, static_cast<short>(parameters.size()),
                                          parameters.data())) {
        *reason = "the database client refused the attachment (code " + std::to_string(status[1]) + ")";
        return 1;
    }
    return reinterpret_cast<Detach>(detach_)(status, &db) ? 2 : 0;
}

// On Windows the client itself takes a bare path for the server on this computer.
std::string ClientDatabaseName(const std::string& name) { return name; }

}  // namespace qv::net
