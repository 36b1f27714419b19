// A stand-in for the database client library under Wine, where no server runs: it exports the
// two routines of the C API that a probe calls, under their undecorated names, and answers by the
// database name. "open:..." attaches, "nodetach:..." attaches but fails to detach, "hang:..."
// never answers (the probe's deadline ends it), anything else is refused. An attachment whose
// parameter block lacks the probe's user, password, character set or dialect is refused too.
// Every name it is given is appended to the file named by QV_STANDIN_LOG.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool HasItem(const char* dpb, short length, char item, const std::string& value) {
    for (short i = 1; i + 1 < length;) {
        const char tag = dpb[i];
        const int size = static_cast<unsigned char>(dpb[i + 1]);
        if (tag == item && std::string(dpb + i + 2, static_cast<size_t>(size)) == value) return true;
        i = static_cast<short>(i + 2 + size);
    }
    return false;
}

}  // namespace

extern "C" __declspec(dllexport) long __stdcall isc_attach_database(long* status, short, const char* name,
                                                                     unsigned* handle, short dpb_length,
                                                                     const char* dpb) {
    if (const char* log = std::getenv("QV_STANDIN_LOG")) {
        if (FILE* f = std::fopen(log, "ab")) {
            std::fprintf(f, "%s\n", name);
            std::fclose(f);
        }
    }
    const std::string n = name;
    const bool parameters = dpb_length > 0 && dpb[0] == 1 && HasItem(dpb, dpb_length, 28, "sysdba") &&
                            HasItem(dpb, dpb_length, 29, "gulpatern") && HasItem(dpb, dpb_length, 48, "WIN1254") &&
                            HasItem(dpb, dpb_length, 63, std::string(1, '\x03'));
    if (n.rfind("hang:", 0) == 0) Sleep(INFINITE);
    if (parameters && (n.rfind("open:", 0) == 0 || n.rfind("nodetach:", 0) == 0)) {
        *handle = n.rfind("open:", 0) == 0 ? 1 : 2;
        status[0] = 1;
        status[1] = 0;
        return 0;
    }
    status[0] = 1;
    status[1] = 335544344;  // "I/O error", as a client reports a database that does not open
    return status[1];
}

extern "C" __declspec(dllexport) long __stdcall isc_detach_database(long* status, unsigned* handle) {
    const bool ok = *handle == 1;
    *handle = 0;
    status[0] = 1;
    status[1] = ok ? 0 : 335544324;
    return status[1];
}
