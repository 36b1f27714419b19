// Using a COM class that another maker installed on the machine: the calling thread's apartment,
// whether the class is registered, an in-process instance of it, its dual interface called by
// the place of each method in the interface's table, a property set through IDispatch, and the
// text of a failed call.
//
// On Windows this is the system's COM. Linux has no installed COM classes: nothing is
// registered there, and the calls below serve objects made in the process (a test's stand-in).
#pragma once

#include <cstdint>
#include <string>

#include "platform/com_ptr.h"
#include "qvcomm/com_types.h"

namespace qv::platform {

// The calling thread in a single-threaded apartment for the object's life (CoInitializeEx with
// COINIT_APARTMENTTHREADED, CoUninitialize at the end). Apartment-threaded classes created on this
// thread are then called directly, without marshalling, and only from this thread; the thread
// must let window messages through while it waits (a window's message loop does).
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    // S_OK or S_FALSE when the thread is in a single-threaded apartment now.
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

// True when an in-process server is registered for `clsid` (the key
// HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32).
bool IsInProcessClassRegistered(const GUID& clsid);

// An instance of `clsid` from its in-process server, asked for `iid`.
HRESULT CreateInProcessInstance(const GUID& clsid, const GUID& iid, ComPtr<IUnknown>* out);

// Calls method `slot` of the interface table of `object` (0 to 2 are IUnknown's, 3 to 6 IDispatch's)
// with `args`. Every method of a COM interface is __stdcall with the interface pointer first.
template <class... Args>
HRESULT CallSlot(IUnknown* object, int slot, Args... args) {
    using Method = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, Args...);
    Method const* table = *reinterpret_cast<Method const* const*>(object);
    return table[slot](object, args...);
}

// Sets the 32-bit property `dispid` through IDispatch::Invoke (DISPATCH_PROPERTYPUT, one VT_I4
// argument named DISPID_PROPERTYPUT). `object` is the IDispatch of the class or a dual interface.
HRESULT PutInt32Property(IUnknown* object, DISPID dispid, int32_t value);

// The text of a failed call (UTF-8): the description the object left in the thread's error
// information (IErrorInfo) when it gave one for this call, else the system's text for `result`,
// else "Error 0x8XXXXXXX". Clears the thread's error information.
std::string ComErrorText(HRESULT result);

// Clears the thread's error information before a call, so that what ComErrorText finds after it
// belongs to that call.
void ClearComErrorInfo();

// For a class serving a call: describes why the call fails (the thread's error information,
// SetErrorInfo), which the caller's ComErrorText then gives.
void SetComErrorDescription(const std::string& text);

}  // namespace qv::platform
