// The Win32 window of netcheck, driven in its own process under Wine: start-up listing, clicks in
// the tree, a full check, the error box and the server listing, over scripted backends.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "netcheck/form_layout.h"
#include "netcheck/win32_network.h"
#include "netcheck/win32_window.h"
#include "scripted_backends.h"
#include "platform/win32_ui.h"
#include "support/win32_harness.h"

namespace qv::test {
namespace {

using namespace net;
using namespace win32;

std::string ItemText(HWND tree, HTREEITEM item) {
    wchar_t text[256] = {};
    TVITEMW tv{};
    tv.mask = TVIF_TEXT | TVIF_HANDLE;
    tv.hItem = item;
    tv.pszText = text;
    tv.cchTextMax = 255;
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
    return platform::Utf8(text);
}

HTREEITEM NextItem(HWND tree, HTREEITEM item, UINT how) {
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
}

std::vector<HTREEITEM> TopItems(HWND tree) {
    std::vector<HTREEITEM> items;
    for (HTREEITEM i = NextItem(tree, nullptr, TVGN_ROOT); i; i = NextItem(tree, i, TVGN_NEXT)) items.push_back(i);
    return items;
}

// A click with the mouse on a tree item: down and up at its middle.
void ClickItem(HWND tree, HTREEITEM item) {
    RECT r{};
    static_assert(sizeof(HTREEITEM) <= sizeof(RECT));
    std::memcpy(&r, &item, sizeof item);  // the item goes in where its rectangle comes out
    SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r));
    const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    PostMessageW(tree, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(tree, WM_LBUTTONUP, 0, at);
    Pump(100);
}

class NetcheckWin32Test : public ::testing::Test {
protected:
    NetcheckWin32Test() {
        auto system = std::make_unique<ScriptedSystem>();
        system->probe_ms = 20;  // a probe takes its time: the window must go on painting meanwhile
        system_ = system.get();
        auto network = std::make_unique<TwoComputers>();
        // The busy notice shows while the listing runs (checked from the listing's thread).
        network->on_open = [this] {
            if (form_ && IsWindowVisible(form_->Control("Panel1"))) panel_seen_ = true;
        };
        form_ = std::make_unique<Win32Form>(NetcheckBackends{std::move(network), std::move(system), nullptr});
        EXPECT_TRUE(form_->Create());
        PumpUntil([&] { return form_->presenter().listings() == 1 && !form_->presenter().busy(); }, 5000);
        Pump(50);
    }
    HWND C(const char* name) { return form_->Control(name); }

    ScriptedSystem* system_;
    std::atomic<bool> panel_seen_{false};
    std::unique_ptr<Win32Form> form_;
};

TEST_F(NetcheckWin32Test, TheWindowAsDesignedListsOnceAtStart) {
    HWND w = form_->window();
    EXPECT_EQ(Text(w), "KOVI A\xC4\x9F Kontrol");
    RECT client{};
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 507);
    EXPECT_EQ(client.bottom, 531);
    const LONG style = GetWindowLongW(w, GWL_STYLE);
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME)) << "a dialog border";
    // Centred on the work area.
    RECT outer{}, work{};
    GetWindowRect(w, &outer);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_LE(std::abs((outer.left + outer.right) - (work.left + work.right)), 2);
    EXPECT_LE(std::abs((outer.top + outer.bottom) - (work.top + work.bottom)), 2);

    EXPECT_EQ(FontOf(C("Refresh")), (std::pair<std::string, int>{"MS Sans Serif", -11}));
    EXPECT_EQ(FontOf(C("Panel1")).second, -13);
    for (const form::Control& c : form::kControls) {
        EXPECT_EQ(IsWindowVisible(C(c.name)) != FALSE, c.visible) << c.name;
        RECT r{};
        GetWindowRect(C(c.name), &r);
        MapWindowPoints(nullptr, w, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_EQ(r.left, c.x) << c.name;
        EXPECT_EQ(r.top, c.y) << c.name;
    }
    for (const char* button : {"Refresh", "Button1", "Button2"})
        EXPECT_FALSE(GetWindowLongW(C(button), GWL_STYLE) & WS_TABSTOP) << button;
    EXPECT_EQ(Text(C("Button2")), "Serverlar\xC4\xB1 G\xC3\xB6ster");
    EXPECT_TRUE(GetWindowLongW(C("Edit1"), GWL_STYLE) & ES_READONLY);
    EXPECT_EQ(GetFocus(), C("liste"));

    EXPECT_EQ(form_->presenter().listings(), 1);
    Pump(100);
    EXPECT_EQ(form_->presenter().listings(), 1) << "the timer runs once";
    EXPECT_TRUE(panel_seen_);
    EXPECT_FALSE(IsWindowVisible(C("Panel1")));
    HWND tree = C("liste");
    const auto top = TopItems(tree);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(ItemText(tree, top[0]), "\\\\ALPHA");
    EXPECT_EQ(ItemText(tree, NextItem(tree, top[0], TVGN_CHILD)), "\\\\ALPHA\\ders");
    EXPECT_EQ(SendMessageW(C("ListBox3"), LB_GETCOUNT, 0, 0), 1);
}

TEST_F(NetcheckWin32Test, ClicksInTheTreePickAComputerOrAskForOne) {
    HWND tree = C("liste");
    ClickItem(tree, TopItems(tree)[0]);
    EXPECT_EQ(Text(C("Edit1")), "ALPHA");
    BoxAnswerer answerer;
    ClickItem(tree, NextItem(tree, TopItems(tree)[0], TVGN_CHILD));
    PumpUntil([&] { return answerer.count() == 1; }, 3000);
    Pump(100);
    ASSERT_EQ(answerer.count(), 1u);
    EXPECT_EQ(answerer.boxes()[0].text, "L\xC3\xBCtfen bilgisayar ad\xC4\xB1 se\xC3\xA7in");
    EXPECT_EQ(answerer.boxes()[0].caption, "netcheck");
    EXPECT_EQ(Text(C("Edit1")), "");
}

TEST_F(NetcheckWin32Test, TheCheckReportsAndAnErrorBoxLeavesAWorkingWindow) {
    Click(C("Button1"));
    PumpUntil([&] { return !form_->presenter().busy() && Lines(C("Memo2")).size() == 4; }, 5000);
    const auto report = Lines(C("Memo2"));
    ASSERT_EQ(report.size(), 4u);
    EXPECT_EQ(report[0], "TCP/IP ba\xC4\x9Flant\xC4\xB1s\xC4\xB1  bilgisayar\xC4\xB1 ile [10.0.0.1] IP adresinden sa\xC4\x9Fland\xC4\xB1");
    EXPECT_EQ(report[3], "Smart.gdb ile ba\xC4\x9Flant\xC4\xB1 sa\xC4\x9Fland\xC4\xB1");
    EXPECT_EQ(Text(C("Label1")), "10.0.0.1");
    EXPECT_EQ(Text(C("Memo1")), "TCP 0.0.0.0:gds_db LISTENING");

    system_->installed = false;
    {
        BoxAnswerer answerer;
        Click(C("Button1"));
        PumpUntil([&] { return answerer.count() == 1 && !form_->presenter().busy(); }, 5000);
        ASSERT_EQ(answerer.count(), 1u);
        const Box box = answerer.boxes()[0];
        EXPECT_EQ(box.caption, "netcheck");
        EXPECT_TRUE(box.icon);
        EXPECT_EQ(box.text.rfind("Interbase veya FireBird", 0), 0u) << box.text;
    }
    Click(C("Refresh"));
    PumpUntil([&] { return form_->presenter().listings() == 2 && !form_->presenter().busy(); }, 5000);
    EXPECT_EQ(TopItems(C("liste")).size(), 2u);
}

TEST_F(NetcheckWin32Test, TheServerListingKeepsTheServersCollapsed) {
    Click(C("Button2"));
    PumpUntil([&] { return !form_->presenter().busy(); }, 5000);
    HWND tree = C("liste");
    const auto top = TopItems(tree);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(ItemText(tree, top[0]), "\\\\ALPHA");
    EXPECT_FALSE(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(top[0]), TVIS_EXPANDED) & TVIS_EXPANDED);
    EXPECT_EQ(Text(C("Edit1")), "");
}

// The system's WNet functions walking the stand-in network provider that tools/ci/windows.sh
// registers in the test prefix: the listing, and the window's start-up listing on it.
TEST(WNetNetwork, TheWalkFromTheRootFindsTheWorkgroupItsComputersAndTheirShares) {
    if (!std::getenv("QV_WNET_STANDIN")) GTEST_SKIP() << "no stand-in network provider registered";
    struct NoUi final : ListingUi {
        std::vector<std::string> messages;
        void ShowBusy(bool) override {}
        void ShowMessage(const std::string& text) override { messages.push_back(text); }
    } ui;
    WNetNetwork network;
    NetListing listing;
    listing.Refresh(network, ui);
    EXPECT_TRUE(ui.messages.empty());
    ASSERT_EQ(listing.tree().size(), 2u);
    EXPECT_EQ(listing.tree()[0].text, "\\\\ALPHA");
    ASSERT_EQ(listing.tree()[0].children.size(), 1u);
    EXPECT_EQ(listing.tree()[0].children[0].text, "\\\\ALPHA\\ders");
    EXPECT_EQ(listing.tree()[1].text, "\\\\BETA");
    EXPECT_EQ(listing.share_names(), (std::vector<std::string>{"\\\\ALPHA\\ders"}));
    bool domain = false, printer = false;
    for (const std::string& line : listing.record_lines()) {
        domain |= line == "Domain   : A\xC4\x9F\x64\x61ki Ad\xC4\xB1 = TESTGROUP";
        printer |= line == "Printer : share  : A\xC4\x9F\x64\x61ki Ad\xC4\xB1 = \\\\ALPHA\\yazici";
    }
    EXPECT_TRUE(domain);
    EXPECT_TRUE(printer);

    Win32Form form(NetcheckBackends{std::make_unique<WNetNetwork>(), std::make_unique<ScriptedSystem>(), nullptr});
    ASSERT_TRUE(form.Create());
    PumpUntil([&] { return form.presenter().listings() == 1 && !form.presenter().busy(); }, 10000);
    HWND tree = form.Control("liste");
    ASSERT_EQ(TopItems(tree).size(), 2u);
    EXPECT_EQ(ItemText(tree, NextItem(tree, TopItems(tree)[0], TVGN_CHILD)), "\\\\ALPHA\\ders");
}

// Keys as the program's message loop hands them on: Esc in the report closes nothing (the form
// has no Cancel button), Tab and Shift+Tab move on through the tab order.
TEST_F(NetcheckWin32Test, InTheReportEscClosesNothingAndTabMovesOn) {
    HWND w = form_->window();
    HWND memo = C("Memo2");
    auto key = [&](WPARAM vk, bool shift) {
        BYTE keys[256] = {};
        if (shift) keys[VK_SHIFT] = 0x80;
        SetKeyboardState(keys);
        SetFocus(memo);
        MSG msg{memo, WM_KEYDOWN, vk, 1, GetTickCount(), {}};
        if (!platform::win32::TranslateFormMessage(w, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Pump(50);
        keys[VK_SHIFT] = 0;
        SetKeyboardState(keys);
    };
    key(VK_ESCAPE, false);
    ASSERT_TRUE(IsWindow(w)) << "Esc closed the window";
    EXPECT_EQ(GetFocus(), memo);
    key(VK_TAB, false);
    EXPECT_EQ(GetFocus(), GetNextDlgTabItem(w, memo, FALSE)) << "Tab moves on";
    EXPECT_NE(GetFocus(), memo);
    key(VK_TAB, true);
    EXPECT_EQ(GetFocus(), GetNextDlgTabItem(w, memo, TRUE)) << "Shift+Tab moves back";
}

// Every text fits its control, in the fonts the users have: on a Turkish system, MS Sans Serif in
// its Turkish variant. (On a Western system Windows maps the Turkish character set of that face to
// the metric-compatible Microsoft Sans Serif; Wine has no such face and falls back to a wider one,
// so the measurement is made on the Turkish system only.)
TEST_F(NetcheckWin32Test, EveryTextFitsItsControl) {
    if (GetACP() != 1254) GTEST_SKIP() << "measured on a Turkish system (LC_ALL=tr_TR.UTF-8 under Wine)";
    EXPECT_EQ(ClippedTexts(form_->window(), 0), std::vector<std::string>{});
}

// The read-only host field is painted white, as an edit, not in the button face.
TEST_F(NetcheckWin32Test, TheReadOnlyHostFieldIsWhite) {
    HWND edit = C("Edit1");
    HDC dc = GetDC(edit);
    const LRESULT brush = SendMessageW(form_->window(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                       reinterpret_cast<LPARAM>(edit));
    EXPECT_EQ(GetBkColor(dc), GetSysColor(COLOR_WINDOW));
    ReleaseDC(edit, dc);
    EXPECT_EQ(reinterpret_cast<HBRUSH>(brush), GetSysColorBrush(COLOR_WINDOW));
}

TEST_F(NetcheckWin32Test, Screenshot) {
    const char* dir = std::getenv("QV_SCREENSHOT_DIR");
    if (!dir) GTEST_SKIP() << "QV_SCREENSHOT_DIR names where to put it";
    HWND tree = C("liste");
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(TopItems(tree)[0]));
    Click(C("Button1"));
    PumpUntil([&] { return !form_->presenter().busy(); }, 5000);
    SetForegroundWindow(form_->window());
    Pump(300);
    EXPECT_TRUE(SaveScreenshot(form_->window(), std::string(dir) + "\\netcheck-windows.bmp"));
}

}  // namespace
}  // namespace qv::test
