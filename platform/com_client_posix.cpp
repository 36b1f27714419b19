// Linux has no COM classes installed by other makers: nothing is registered, nothing is created,
// and a call's failure is told by the description its object left for the thread, else by the
// system texts Windows gives for the common codes.
#include "platform/com_client.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qv::platform {

namespace {
// The thread's error information: a plain buffer, so that no destructor is registered for the
// thread's end (which would keep a library that holds it in the process).
thread_local char t_description[512];
}  // namespace

ComApartment::ComApartment() : result_(S_OK) {}
ComApartment::~ComApartment() = default;

bool IsInProcessClassRegistered(const GUID&) { return false; }

HRESULT CreateInProcessInstance(const GUID&, const GUID&, ComPtr<IUnknown>* out) {
    out->reset();
    return REGDB_E_CLASSNOTREG;
}

void ClearComErrorInfo() { t_description[0] = 0; }

void SetComErrorDescription(const std::string& text) {
    const size_t n = std::min(text.size(), sizeof t_description - 1);
    std::memcpy(t_description, text.data(), n);
    t_description[n] = 0;
}

std::string ComErrorText(HRESULT result) {
    if (t_description[0]) {
        std::string text = t_description;
        ClearComErrorInfo();
        return text;
    }
    static const struct {
        HRESULT code;
        const char* text;
    } kTexts[] = {
        {E_UNEXPECTED, "Catastrophic failure"},
        {E_NOTIMPL, "Not implemented"},
        {E_NOINTERFACE, "No such interface supported"},
        {E_POINTER, "Invalid pointer"},
        {E_ABORT, "Operation aborted"},
        {E_FAIL, "Unspecified error"},
        {E_ACCESSDENIED, "Access is denied."},
        {E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
        {E_INVALIDARG, "The parameter is incorrect."},
        {REGDB_E_CLASSNOTREG, "Class not registered"},
        {RPC_E_WRONG_THREAD, "The application called an interface that was marshalled for a different thread."},
        {DISP_E_MEMBERNOTFOUND, "Member not found."},
    };
    for (const auto& t : kTexts)
        if (t.code == result) return t.text;
    char buf[32];
    std::snprintf(buf, sizeof buf, "Error 0x%08X", static_cast<unsigned>(result));
    return buf;
}

}  // namespace qv::platform
