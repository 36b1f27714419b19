// The Win32 window of the terminal backup tool, driven in its own process under Wine: the start
// state, the mode buttons, the error box, and (when tools/test.sh has started a terminal-sim on
// loopback, named by QV_TERMINAL_SIM) connect, the device report and a backup and restore of the
// users and the data through the standard file dialogs.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

#include "fake_control.h"
#include "support/test_env.h"
#include "support/win32_harness.h"
#include "platform/com_client.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "termbackup/control_choice.h"
#include "termbackup/installed_control.h"
#include "termbackup/form_layout.h"
#include "termbackup/terminal_client.h"
#include "termbackup/win32_window.h"

namespace qv::test {
namespace {

using namespace term;
using namespace win32;

std::vector<std::string> StatusLines(HWND list) {
    std::vector<std::string> lines;
    const LRESULT n = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        std::wstring text(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0)) + 1, L'\0');
        text.resize(static_cast<size_t>(SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()))));
        lines.push_back(platform::Utf8(text));
    }
    return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

// The stand-in of the installed terminal control (tests/termbackup/standin_control_dll.cpp)
// registered under the control's class id while it lives, as a site's setup registers the real
// one.
class RegisteredStandin {
public:
    RegisteredStandin() {
        const std::wstring path = platform::Wide(platform::ProgramDirectory() + "standin\\qvtestcontrol.dll");
        module_ = LoadLibraryW(path.c_str());
        if (module_) result_ = Entry("DllRegisterServer")();
    }
    ~RegisteredStandin() {
        if (!module_) return;
        Entry("DllUnregisterServer")();
        FreeLibrary(module_);
    }
    bool ok() const { return module_ && result_ == S_OK; }

private:
    using Function = HRESULT(STDAPICALLTYPE*)();
    Function Entry(const char* name) { return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module_, name))); }
    HMODULE module_ = nullptr;
    HRESULT result_ = E_FAIL;
};

class TermbackupWin32Test : public ::testing::Test {
protected:
    void Open(std::unique_ptr<ITerminalControl> control, std::string control_status = {}) {
        form_ = std::make_unique<Win32Form>(std::move(control), std::move(control_status));
        ASSERT_TRUE(form_->Create());
        Pump(50);
    }
    void Open(ChosenControl chosen) { Open(std::move(chosen.control), std::move(chosen.status)); }
    HWND C(const char* name) { return form_->Control(name); }
    void Type(const char* name, const std::string& text) { SetWindowTextW(C(name), platform::Wide(text).c_str()); }

    // The window's thread is the apartment of the installed control, as in termbackup.exe; it
    // ends after the window and its control have gone.
    platform::ComApartment apartment_;
    std::unique_ptr<Win32Form> form_;
};

TEST_F(TermbackupWin32Test, TheStartStateAsDesigned) {
    Open(std::make_unique<FakeControl>());
    HWND w = form_->window();
    EXPECT_EQ(Text(w), "Tarvelek veri yedekleme ve geri y\xC3\xBCkleme mod\xC3\xBCl\xC3\xBC");
    RECT outer{};
    GetWindowRect(w, &outer);
    EXPECT_EQ(outer.right - outer.left, form::kOuterWidth);
    EXPECT_EQ(outer.bottom - outer.top, form::kOuterHeight + form::kStatusListExtra);
    const LONG style = GetWindowLongW(w, GWL_STYLE);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & (WS_MAXIMIZEBOX | WS_THICKFRAME));
    EXPECT_EQ(FontOf(C("btnConnect")).first, "Tahoma");
    {
        // The font as realized holds the Turkish letters, whatever the system's code page.
        HDC dc = GetDC(C("BitBtn2"));
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(C("BitBtn2"), WM_GETFONT, 0, 0)));
        EXPECT_EQ(GetTextCharset(dc), TURKISH_CHARSET);
        ReleaseDC(C("BitBtn2"), dc);
    }
    EXPECT_FALSE(form_->NetworkModeDown()) << "the serial button is down";
    EXPECT_EQ(Text(C("edtNetAddress")), "COM1");
    EXPECT_EQ(Text(C("edtNetPort")), "1");
    EXPECT_EQ(Text(C("edtBaudRate")), "115200");
    EXPECT_EQ(Text(C("lblNetAddress")), "Com Port:");
    EXPECT_EQ(Text(C("lblNetPort")), "Cihaz ID:");
    EXPECT_EQ(Text(C("Label1")), "Fake 1.0");
    EXPECT_EQ(Text(C("btnConnect")), "Ba\xC4\x9Flan");
    EXPECT_EQ(Text(C("BitBtn2")), "Kullan\xC4\xB1\x63\xC4\xB1lar\xC4\xB1 Geri Y\xC3\xBCkle");
    EXPECT_EQ(SendMessageW(C("chkEnabled"), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    RECT label{};
    GetWindowRect(C("chkEnabled"), &label);
    EXPECT_EQ(label.right - label.left, 53);
    // The keyboard's order through the controls.
    HWND at = C("btnConnect");
    for (size_t i = 1; i < std::size(form::kTabOrder); ++i) {
        at = GetNextDlgTabItem(w, at, FALSE);
        EXPECT_EQ(at, C(form::kTabOrder[i])) << form::kTabOrder[i];
    }
    EXPECT_FALSE(GetWindowLongW(C("sbtnTCPIP"), GWL_STYLE) & WS_TABSTOP);
    // Every text fits its control (a picture of 12 px, a gap of 2 and the margins of 2 and 1
    // beside a button's text); after the mode buttons' swap too.
    constexpr int kPictureAndMargins = 2 + 12 + 2 + 1;
    EXPECT_EQ(ClippedTexts(w, kPictureAndMargins), std::vector<std::string>{});
    Click(C("sbtnTCPIP"));
    EXPECT_EQ(ClippedTexts(w, kPictureAndMargins), std::vector<std::string>{});
}

TEST_F(TermbackupWin32Test, ModeButtonsSwapAndOverwriteAndAnErrorBoxLeavesAWorkingWindow) {
    auto control = std::make_unique<FakeControl>();
    FakeControl* fake = control.get();
    Open(std::move(control));
    Click(C("sbtnTCPIP"));
    EXPECT_TRUE(form_->NetworkModeDown());
    EXPECT_EQ(Text(C("lblNetAddress")), "IP Adres:");
    EXPECT_EQ(Text(C("edtNetPort")), "$1112");
    Type("edtNetAddress", "10.0.0.9");
    Click(C("sbtnTCPIP"));  // already down: still overwrites
    EXPECT_EQ(Text(C("edtNetAddress")), "192.168.1.201");
    Click(C("sbtnRS232"));
    EXPECT_FALSE(form_->NetworkModeDown());
    EXPECT_EQ(Text(C("edtNetAddress")), "COM1");

    Type("edtPassword", "abc");
    {
        BoxAnswerer answerer;
        Click(C("btnConnect"));
        PumpUntil([&] { return answerer.count() == 1; }, 3000);
        Pump(100);
        ASSERT_EQ(answerer.count(), 1u);
        const Box box = answerer.boxes()[0];
        EXPECT_EQ(box.caption, "Tarvelek Yedekleyici");
        EXPECT_EQ(box.text, "'abc' is not a valid integer value.");
        EXPECT_TRUE(box.icon);
    }
    Type("edtPassword", "");
    Click(C("btnConnect"));
    EXPECT_EQ(Text(C("btnConnect")), "Disconnect");
    EXPECT_EQ(StatusLines(C("StatusLog")).front(), "Device Connected.");
    Click(C("chkEnabled"));
    EXPECT_EQ(fake->Last(), "SetDeviceEnabled 1 -1");
}

// Against a real terminal-sim over loopback TCP: connect, the report, and the four backups and
// restores through the standard file dialogs.
TEST_F(TermbackupWin32Test, WithASimulatorItConnectsReportsBacksUpAndRestores) {
    const char* sim = std::getenv("QV_TERMINAL_SIM");  // "127.0.0.1:PORT"
    if (!sim) GTEST_SKIP() << "no terminal-sim started";
    const std::string endpoint = sim;
    Open(std::make_unique<TerminalControl>());
    EXPECT_EQ(Text(C("Label1")), kControlVersion);
    Click(C("sbtnTCPIP"));
    Type("edtNetAddress", endpoint.substr(0, endpoint.find(':')));
    Type("edtNetPort", endpoint.substr(endpoint.find(':') + 1));
    Click(C("btnConnect"), 500);
    ASSERT_EQ(Text(C("btnConnect")), "Disconnect") << (StatusLines(C("StatusLog")).empty() ? "" : StatusLines(C("StatusLog"))[0]);
    auto lines = StatusLines(C("StatusLog"));
    EXPECT_EQ(lines.front(), "Device Connected.");
    EXPECT_EQ(lines.size(), 1u + 4u + 12u + 1u);

    EXPECT_TRUE(Contains(lines, "Tatal users: 12"));

    // Each click's handler runs to its end, file dialog and all, before Click returns.
    TempDir dir;
    const std::string users = dir.path().string() + "\\kullan\xC4\xB1\x63\xC4\xB1lar.dat";  // a Turkish file name
    const std::string data = dir.file("veri");
    BoxAnswerer answerer;
    answerer.AnswerFiles({users, users, data, data + ".dbin"});
    Click(C("BitBtn1"));
    std::string content;
    ASSERT_TRUE(platform::ReadFileBytes(users, &content)) << "the user file under its Turkish name";
    EXPECT_NE(content.find("[Users_12]\r\n"), std::string::npos);
    Click(C("BitBtn2"));
    EXPECT_TRUE(Contains(StatusLines(C("StatusLog")), "SetEnrollData OK: User=12,FP=0"));
    {
        // The list held its repaints during the restore; afterwards it shows again, at its last
        // line.
        HWND list = C("StatusLog");
        EXPECT_TRUE(IsWindowVisible(list));
        RECT client{};
        GetClientRect(list, &client);
        const LRESULT height = SendMessageW(list, LB_GETITEMHEIGHT, 0, 0);
        const LRESULT top = SendMessageW(list, LB_GETTOPINDEX, 0, 0);
        const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
        EXPECT_GE(top + client.bottom / std::max<LRESULT>(height, 1), count - 1) << "the last line is in view";
        EXPECT_FALSE(IsWindowVisible(C("ProgressBar")));
    }
    Click(C("BitBtn3"));
    EXPECT_TRUE(Contains(StatusLines(C("StatusLog")), "Backup Data to File: \"" + data + ".dbin\" OK."))
        << "the default extension is added";
    Click(C("BitBtn4"));
    EXPECT_TRUE(Contains(StatusLines(C("StatusLog")), "Restore Data from File: \"" + data + ".dbin\" OK."));
    const auto boxes = answerer.boxes();
    ASSERT_EQ(boxes.size(), 4u);
    for (const Box& box : boxes) EXPECT_TRUE(box.file_dialog);
    Click(C("btnConnect"), 300);
    EXPECT_EQ(Text(C("btnConnect")), "Connect");
}

// Over the serial line: COM1 is the simulator's pseudo-terminal (tools/ci/windows.sh maps it
// through the prefix's HKLM\Software\Wine\Ports when QV_TERMINAL_COM1 says so).
TEST_F(TermbackupWin32Test, OverCom1ItConnectsAndBacksUpTheUsers) {
    if (!std::getenv("QV_TERMINAL_COM1")) GTEST_SKIP() << "COM1 is no simulator here";
    Open(std::make_unique<TerminalControl>());
    EXPECT_EQ(Text(C("edtNetAddress")), "COM1");
    Click(C("btnConnect"), 300);
    ASSERT_EQ(Text(C("btnConnect")), "Disconnect");
    EXPECT_TRUE(Contains(StatusLines(C("StatusLog")), "Tatal users: 12"));
    TempDir dir;
    const std::string users = dir.path().string() + "\\serial.dat";  // ("com1.dat" names the device)
    BoxAnswerer answerer;
    answerer.AnswerFiles({users});
    Click(C("BitBtn1"));
    EXPECT_EQ(StatusLines(C("StatusLog")).back().rfind("Backup Users OK: 12 users, ", 0), 0u);
    EXPECT_EQ(answerer.count(), 1u);
    std::string content;
    ASSERT_TRUE(platform::ReadFileBytes(users, &content));
    EXPECT_NE(content.find("[Users_12]\r\n"), std::string::npos);
    Click(C("btnConnect"), 300);
    EXPECT_EQ(Text(C("btnConnect")), "Connect");
}

TEST_F(TermbackupWin32Test, WithoutARegisteredControlTheBuiltInClientServesAndSaysSo) {
    ASSERT_FALSE(platform::IsInProcessClassRegistered(kInstalledControlClass)) << "nothing registered it yet";
    Open(ChooseControl(ControlKind::kAuto));
    EXPECT_EQ(StatusLines(C("StatusLog")),
              (std::vector<std::string>{"Terminal control: built-in (no terminal control is registered)"}));
    EXPECT_EQ(Text(C("Label1")), kControlVersion);
}

// The control a site installs, reached through COM: the stand-in, registered under the control's
// class id, passes the calls on to terminal-sim. What the window writes is what the built-in
// client writes.
TEST_F(TermbackupWin32Test, TheInstalledControlBacksUpAndRestoresThroughCom) {
    const char* sim = std::getenv("QV_TERMINAL_SIM");
    if (!sim) GTEST_SKIP() << "no terminal-sim started";
    const std::string endpoint = sim;
    const std::string host = endpoint.substr(0, endpoint.find(':')), port = endpoint.substr(endpoint.find(':') + 1);
    RegisteredStandin standin;
    ASSERT_TRUE(standin.ok());
    Open(ChooseControl(ControlKind::kAuto));
    EXPECT_EQ(StatusLines(C("StatusLog")).front(), std::string("Terminal control: installed (Stand-in ") + kControlVersion + ")");
    EXPECT_EQ(Text(C("Label1")), std::string("Stand-in ") + kControlVersion);
    Click(C("sbtnTCPIP"));
    Type("edtNetAddress", host);
    Type("edtNetPort", port);
    Click(C("btnConnect"), 500);
    ASSERT_EQ(Text(C("btnConnect")), "Disconnect");
    EXPECT_TRUE(Contains(StatusLines(C("StatusLog")), "Tatal users: 12"));

    TempDir dir;
    const std::string users = dir.file("installed.dat"), data = dir.file("veri.dbin");
    BoxAnswerer answerer;
    answerer.AnswerFiles({users, users, data, data});
    Click(C("BitBtn1"));
    EXPECT_EQ(StatusLines(C("StatusLog")).back().rfind("Backup Users OK: 12 users, ", 0), 0u);
    {
        // The same terminal through the built-in client.
        TerminalControl builtin;
        BackupTool tool(builtin, [](const std::string&) {});
        ASSERT_TRUE(tool.ConnectClick(host, port, "", ""));
        ASSERT_TRUE(tool.BackupUsers(dir.file("builtin.dat")));
        tool.ConnectClick(host, port, "", "");
    }
    std::string installed_bytes, builtin_bytes;
    ASSERT_TRUE(platform::ReadFileBytes(users, &installed_bytes));
    ASSERT_TRUE(platform::ReadFileBytes(dir.file("builtin.dat"), &builtin_bytes));
    EXPECT_EQ(installed_bytes, builtin_bytes);
    Click(C("BitBtn2"));
    const auto lines = StatusLines(C("StatusLog"));
    EXPECT_TRUE(Contains(lines, "SetEnrollData OK: User=12,FP=0"));
    EXPECT_EQ(lines.back().rfind("Restore Users: 12 users, ", 0), 0u) << lines.back();
    Click(C("BitBtn3"));
    EXPECT_TRUE(Contains(StatusLines(C("StatusLog")), "Backup Data to File: \"" + data + "\" OK."));
    Click(C("BitBtn4"));
    EXPECT_TRUE(Contains(StatusLines(C("StatusLog")), "Restore Data from File: \"" + data + "\" OK."));
    EXPECT_EQ(answerer.count(), 4u) << "four file dialogs and no error box";
    Click(C("btnConnect"), 300);
    EXPECT_EQ(Text(C("btnConnect")), "Connect");
}

TEST_F(TermbackupWin32Test, AFailedCallOfTheInstalledControlShowsItsTextInTheErrorBox) {
    SetEnv("QV_STANDIN_FAIL", "ConnectNetwork");
    RegisteredStandin standin;
    ASSERT_TRUE(standin.ok());
    Open(ChooseControl(ControlKind::kInstalled));
    UnsetEnv("QV_STANDIN_FAIL");
    Click(C("sbtnTCPIP"));
    BoxAnswerer answerer;
    Click(C("btnConnect"));
    PumpUntil([&] { return answerer.count() == 1; }, 3000);
    Pump(100);
    ASSERT_EQ(answerer.count(), 1u);
    EXPECT_EQ(answerer.boxes()[0].text, "The stand-in control failed in ConnectNetwork.");
    EXPECT_EQ(answerer.boxes()[0].caption, "Tarvelek Yedekleyici");
    EXPECT_EQ(Text(C("btnConnect")), "Ba\xC4\x9Flan") << "the window stays as it was, and usable";
}

// A class registered for a library that is not there: the window still opens, on the built-in
// client, and its first line says why the installed control was not used.
TEST_F(TermbackupWin32Test, ARegisteredControlThatCannotBeCreatedLeavesTheBuiltInClientAndTheReason) {
    const std::string key = "CLSID\\{00853A19-BD51-419B-9269-2DABE57EB61F}";
    uint32_t error = 0;
    auto root = platform::ClassesRoot::Open(&error);
    ASSERT_TRUE(root);
    ASSERT_TRUE(root->SetString(key + "\\InprocServer32", "", "C:\\nowhere\\gone.dll"));
    ASSERT_TRUE(root->Commit(&error));
    Open(ChooseControl(ControlKind::kAuto));
    root->DeleteTree(key);
    root->Commit(&error);
    const std::string first = StatusLines(C("StatusLog")).front();
    EXPECT_EQ(first.rfind("Terminal control: built-in (The terminal control {00853A19-BD51-419B-9269-2DABE57EB61F} "
                          "could not be created: ", 0),
              0u)
        << first;
    EXPECT_EQ(Text(C("Label1")), kControlVersion);
}

// The task bar shows the application's title: the form is owned by the application's window,
// which stands for it (minimise, restore, close).
TEST_F(TermbackupWin32Test, TheApplicationWindowCarriesTheTitleAndStandsForTheForm) {
    Open(std::make_unique<FakeControl>());
    HWND form = form_->window();
    HWND application = GetWindow(form, GW_OWNER);
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(Text(application), "Tarvelek Yedekleyici");
    EXPECT_TRUE(IsWindowVisible(application));
    EXPECT_EQ(GetWindow(application, GW_OWNER), nullptr) << "a top-level window of its own";
    RECT r{};
    GetWindowRect(application, &r);
    EXPECT_EQ(r.right - r.left, 0) << "it never shows on the screen";
    EXPECT_FALSE(GetWindowLongW(form, GWL_EXSTYLE) & WS_EX_APPWINDOW);

    SendMessageW(form, WM_SYSCOMMAND, SC_MINIMIZE, 0);  // the form's own minimise button
    Pump(50);
    EXPECT_TRUE(IsIconic(application));
    EXPECT_FALSE(IsWindowVisible(form));
    SendMessageW(application, WM_SYSCOMMAND, SC_RESTORE, 0);  // the task bar button
    Pump(50);
    EXPECT_FALSE(IsIconic(application));
    EXPECT_TRUE(IsWindowVisible(form));
    PostMessageW(application, WM_CLOSE, 0, 0);
    Pump(100);
    EXPECT_FALSE(IsWindow(form)) << "closing the application closes the form";
}

// A status line wider than the list can be scrolled to: the list's horizontal extent follows the
// widest line.
TEST_F(TermbackupWin32Test, ALongStatusLineCanBeScrolledTo) {
    const std::string longest = "Terminal control: " + std::string(200, 'W');
    Open(std::make_unique<FakeControl>(), longest);
    HWND list = C("StatusLog");
    RECT client{};
    GetClientRect(list, &client);
    const LRESULT extent = SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0);
    EXPECT_GT(extent, client.right) << "wider than the list";
    HDC dc = GetDC(list);
    SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0)));
    SIZE size{};
    const std::wstring wide = platform::Wide(longest);
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    ReleaseDC(list, dc);
    EXPECT_GE(extent, size.cx) << "as wide as the line";
    Click(C("btnConnect"));  // shorter lines do not narrow it
    EXPECT_EQ(SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0), extent);
}

TEST_F(TermbackupWin32Test, Screenshot) {
    const char* dir = std::getenv("QV_SCREENSHOT_DIR");
    if (!dir) GTEST_SKIP() << "QV_SCREENSHOT_DIR names where to put it";
    Open(std::make_unique<FakeControl>());
    Click(C("btnConnect"));
    SetForegroundWindow(form_->window());
    Pump(300);
    EXPECT_TRUE(SaveScreenshot(form_->window(), std::string(dir) + "\\termbackup-windows.bmp"));
}

}  // namespace
}  // namespace qv::test
