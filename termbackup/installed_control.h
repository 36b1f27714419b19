// InstalledControl: the terminal control that a site installs and registers on its Windows
// workstations, reached through COM. Its class is created in-process and its dual interface is
// called by the place of each operation in the interface's table (after the seven methods of
// IUnknown and IDispatch), with the binary convention of a dual interface: __stdcall methods that
// return an HRESULT, LONG numbers, BSTR texts (the caller frees those it gets), VARIANT_BOOL flags
// (true is -1) and an operation's flag as its last parameter. CommPort is set through
// IDispatch::Invoke.
//
// The control is apartment-threaded: it is created on a thread in a single-threaded apartment
// (platform::ComApartment) and every call comes from that thread; a call from any other thread
// is refused with a ToolError before it reaches the control. A failed HRESULT is a ToolError
// with the control's error text. The control's error codes are its maker's, so a false
// ReadUserTemplate means a finger without a template, and a user list is whole only when the
// control still answers after its last user.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "platform/com_client.h"
#include "termbackup/terminal_control.h"

namespace qv::term {

// The control's class and its dual interface.
inline constexpr GUID kInstalledControlClass = {
    0x00853A19, 0xBD51, 0x419B, {0x92, 0x69, 0x2D, 0xAB, 0xE5, 0x7E, 0xB6, 0x1F}};
inline constexpr GUID kInstalledControlInterface = {
    0x102F4206, 0xE43D, 0x4FC9, {0xBA, 0xB0, 0x33, 0x1C, 0xFF, 0xE4, 0xD2, 0x5B}};
// The dispatch id of the property CommPort.
inline constexpr DISPID kCommPortDispId = 2;

class InstalledControl final : public ITerminalControl {
public:
    // Over `control`, the dual interface of an instance that this thread created.
    explicit InstalledControl(platform::ComPtr<IUnknown> control);
    // An instance of the registered class; a ToolError saying why when there is none.
    static std::unique_ptr<InstalledControl> Create();

    TBool GetControlVersion(std::u16string* version) override;
    TBool SetConnectionPassword(int32_t password) override;
    TBool ConnectSerial(int32_t port, int32_t machine, int32_t baud) override;
    TBool ConnectNetwork(const std::u16string& address, int32_t port) override;
    TBool PrepareDisconnect(int32_t machine) override;
    TBool SetDeviceEnabled(int32_t machine, TBool enabled) override;
    void CloseConnection() override;
    void GetLastErrorCode(int32_t* code) override;
    TBool GetFirmwareVersion(int32_t machine, std::u16string* text) override;
    TBool GetSerialNumber(int32_t machine, std::u16string* text) override;
    TBool GetProductCode(int32_t machine, std::u16string* text) override;
    TBool GetDeviceTime(int32_t machine, int32_t* year, int32_t* month, int32_t* day, int32_t* hour, int32_t* minute,
                        int32_t* second) override;
    TBool GetDeviceStatus(int32_t machine, int32_t counter, int32_t* value) override;
    TBool ReadAllUsers(int32_t machine) override;
    TBool GetNextUser(int32_t machine, int32_t* enroll, std::u16string* name, std::u16string* password,
                      int32_t* privilege, TBool* enabled) override;
    TBool ReadUserTemplate(int32_t machine, int32_t enroll, int32_t finger, uint8_t* buffer, int32_t* length) override;
    TBool WriteUserInfo(int32_t machine, int32_t enroll, const std::u16string& name, const std::u16string& password,
                        int32_t privilege, TBool enabled) override;
    TBool SetEnrollData(int32_t machine, int32_t enroll, int32_t finger, const std::vector<uint8_t>& bytes) override;
    TBool BackupData(const std::u16string& file) override;
    TBool RestoreData(const std::u16string& file) override;
    bool NoTemplateAfterFalseRead() override { return true; }
    bool UserListEnded(int32_t machine) override;
    int32_t CommPort() const override { return comm_port_; }
    void SetCommPort(int32_t port) override;

private:
    // Refuses a call from another thread than the creator's, and clears the thread's error
    // information for the call to come.
    void CheckThread() const;
    // Calls the operation at `slot`; a failed HRESULT, or a call from another thread, raises.
    template <class... Args>
    void Call(int slot, Args... args);
    TBool ReadText(int slot, int32_t machine, std::u16string* text);

    platform::ComPtr<IUnknown> control_;
    std::thread::id owner_;
    int32_t comm_port_ = 1;
};

}  // namespace qv::term
