// A terminal control as its maker would ship it, for the tests: a COM object with a dual
// interface whose table holds the operations in their documented order, written from the
// control's description alone (it shares nothing with the tool's InstalledControl, which calls it
// by the places in the table). Each call is passed on to an ITerminalControl behind it: the
// scripted FakeControl in the Linux tests, the built-in client (and through it terminal-sim) in
// the DLL that the Windows tests register under the control's class id.
//
// Like an apartment-threaded control it answers only the thread that created it
// (RPC_E_WRONG_THREAD to any other). Its template layout is the synthetic one of terminal-sim: a
// template begins with its own size (16 bits, little-endian), which SetEnrollData reads since no
// length comes with the bytes. For the tests of failures, `fail` names an operation that returns
// a failed HRESULT: "Name" with a description in the thread's error information, "Name!" with
// E_ACCESSDENIED and no description (QV_STANDIN_FAIL gives it to the DLL's instances).
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "qvcomm/com_types.h"
#include "termbackup/terminal_control.h"

namespace qv::test {

// The dual interface, as the control's maker declares it.
struct IStandinTerminal : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE GetControlVersion(BSTR* version, VARIANT_BOOL* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetConnectionPassword(LONG password, VARIANT_BOOL* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE ConnectSerial(LONG port, LONG machine, LONG baud, VARIANT_BOOL* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE ConnectNetwork(BSTR address, LONG port, VARIANT_BOOL* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE PrepareDisconnect(LONG machine, VARIANT_BOOL* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDeviceEnabled(LONG machine, VARIANT_BOOL enabled, VARIANT_BOOL* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CloseConnection() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLastErrorCode(LONG* code) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFirmwareVersion(LONG machine, BSTR* text, VARIANT_BOOL* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSerialNumber(LONG machine, BSTR* text, VARIANT_BOOL* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProductCode(LONG machine, BSTR* text, VARIANT_BOOL* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceTime(LONG machine, LONG* year, LONG* month, LONG* day, LONG* hour,
                                                    LONG* minute, LONG* second, VARIANT_BOOL* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceStatus(LONG machine, LONG counter, LONG* value,
                                                      VARIANT_BOOL* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadAllUsers(LONG machine, VARIANT_BOOL* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNextUser(LONG machine, LONG* enroll, BSTR* name, BSTR* password,
                                                  LONG* privilege, VARIANT_BOOL* enabled, VARIANT_BOOL* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadUserTemplate(LONG machine, LONG enroll, LONG finger, BYTE* buffer,
                                                       LONG* length, VARIANT_BOOL* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteUserInfo(LONG machine, LONG enroll, BSTR name, BSTR password,
                                                    LONG privilege, VARIANT_BOOL enabled, VARIANT_BOOL* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetEnrollData(LONG machine, LONG enroll, LONG finger, BYTE* bytes,
                                                    VARIANT_BOOL* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE BackupData(BSTR file, VARIANT_BOOL* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE RestoreData(BSTR file, VARIANT_BOOL* result) = 0;

protected:
    ~IStandinTerminal() = default;
};

// The control's class and dual interface ids.
extern const GUID kStandinClass;
extern const GUID kStandinInterface;

// A new instance (one reference) over `backend`, answering the calling thread.
IStandinTerminal* NewStandinControl(std::unique_ptr<term::ITerminalControl> backend, std::string fail = {});

}  // namespace qv::test
