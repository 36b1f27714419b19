/*
 * Builds the tool's main window from the form table and serves as the presenter's view. Create
 * makes every control from form::kControls, tab-order controls first. Clicks go to the
 * TermbackupPresenter handlers, and the speed buttons and picture buttons are owner-drawn here.
 * During a user backup or restore, ShowProgress, AppendStatus and ShowHeldStatus share the
 * progress and held flags, so the bar and status list repaint only every kRepaintMs.
 */
#include "termbackup/win32_window.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <string_view>

#include "platform/wide_text.h"
#include "platform/win32_ui.h"
#include "termbackup/form_layout.h"

namespace qv::term {

namespace {

namespace ui = platform::win32;
using platform::Wide;

constexpr wchar_t kClassName[] = L"TForm1";

// Gives the control ID of a named form control, as assigned by Create from its place in the table.
int IdOf(std::string_view name) { return ui::ControlIdOf(form::kControls, name); }

// A linear search of kTabOrder; Create uses it to put the controls that have no tab place after
// those that do.
bool InTabOrder(std::string_view name) {
    for (const char* n : form::kTabOrder)
        if (name == n) return true;
    return false;
}

// The small pictures of the buttons that carry one: a coloured square with a letter.
struct Picture {
    COLORREF colour;
    wchar_t mark;
};

// Any name not listed here, such as BitBtn4, falls through to the orange D picture.
Picture PictureOf(std::string_view name) {
    if (name == "sbtnTCPIP") return {RGB(40, 110, 200), L'N'};
    if (name == "sbtnRS232") return {RGB(60, 150, 70), L'S'};
    if (name == "BitBtn1") return {RGB(40, 110, 200), L'U'};
    if (name == "BitBtn2") return {RGB(200, 120, 30), L'U'};
    if (name == "BitBtn3") return {RGB(40, 110, 200), L'D'};
    return {RGB(200, 120, 30), L'D'};
}

constexpr int kPictureSize = 12;
constexpr int kPictureGap = 2;
// The room a button with a picture keeps at its left and right edges for its text, inside its
// 2-pixel frame: the longest caption ("Kullanıcıları Geri Yükle", 120 px in Tahoma 8 pt) fits the
// 137-pixel button whole.
constexpr int kLeftMargin = 2, kRightMargin = 1;

// Fills a kPictureSize square at (x, y) and centres the white letter in it; the DC's text colour
// and background mode stay changed for the caller.
void DrawPicture(HDC dc, int x, int y, const Picture& p) {
    HBRUSH brush = CreateSolidBrush(p.colour);
    RECT square{x, y, x + kPictureSize, y + kPictureSize};
    FillRect(dc, &square, brush);
    DeleteObject(brush);
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, &p.mark, 1, &square, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

}  // namespace

// Terminal1 is declared before presenter_, so the control exists when the presenter takes a
// reference to it.
Win32Form::Win32Form(std::unique_ptr<ITerminalControl> control, std::string control_status)
    : Terminal1(std::move(control)), control_status_(std::move(control_status)) {
    presenter_ = std::make_unique<TermbackupPresenter>(static_cast<TermbackupView&>(*this), *Terminal1);
}

// The window goes first, then the measuring DC and the font its controls use.
Win32Form::~Win32Form() {
    if (window_) DestroyWindow(window_);
    if (measure_dc_) DeleteDC(measure_dc_);
    if (font_) DeleteObject(font_);
}

HWND Win32Form::Control(const char* name) const { return ui::ControlOf(form::kControls, controls_, name); }

bool Win32Form::Create(int show) {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&icc);
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    ui::RegisterMainWindowClass(kClassName, &ui::ProcedureOf<Win32Form>);

    // The system menu and minimise buttons only; the outer size as designed, taller by the
    // status list.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    // The task bar shows the application's title: the form is owned by the application's window.
    application_ = std::make_unique<ui::ApplicationWindow>(form::kApplicationTitle);
    // The outer height adds the status list's room; the application window is the owner and this
    // is the creation parameter.
    window_ = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, Wide(form::kCaption).c_str(), style, CW_USEDEFAULT,
                              CW_USEDEFAULT, form::kOuterWidth, form::kOuterHeight + form::kStatusListExtra,
                              application_->window(), nullptr, instance, this);
    if (!window_) return false;
    application_->SetMainForm(window_);
    font_ = ui::FontOfPoints(Wide(form::kFontFace).c_str(), form::kFontPoints);
    SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);

    // Created in tab order first, so that the keyboard moves through them in that order.
    std::vector<size_t> order;
    // The tab-order names come first, by their table place, then every other control in table
    // order.
    for (const char* name : form::kTabOrder) order.push_back(ui::PlaceOf(form::kControls, name));
    for (size_t i = 0; i < std::size(form::kControls); ++i)
        if (!InTabOrder(form::kControls[i].name)) order.push_back(i);
    for (size_t i : order) {
        const form::Control& c = form::kControls[i];
        const std::string_view name = c.name;
        const wchar_t* window_class = L"BUTTON";
        DWORD style_of = 0, ex = 0;
        switch (c.kind) {
            case form::Kind::kSpeedButton: style_of = BS_OWNERDRAW; break;  // flat, with a picture, no tab stop
            case form::Kind::kLabel: window_class = L"STATIC"; style_of = SS_LEFT | SS_NOPREFIX; break;
            case form::Kind::kEdit:
                window_class = L"EDIT";
                style_of = ES_AUTOHSCROLL | WS_TABSTOP;
                ex = WS_EX_CLIENTEDGE;
                break;
            case form::Kind::kButton: style_of = BS_PUSHBUTTON | WS_TABSTOP; break;
            case form::Kind::kCheckBox: style_of = BS_AUTOCHECKBOX | WS_TABSTOP; break;
            case form::Kind::kBevel:
                window_class = L"STATIC";
                // A bevel wider than it is tall draws as a horizontal etched line; otherwise it
                // draws as a vertical one.
                style_of = c.width > c.height ? SS_ETCHEDHORZ : SS_ETCHEDVERT;
                break;
            case form::Kind::kPictureButton: style_of = BS_OWNERDRAW | WS_TABSTOP; break;
            case form::Kind::kProgressBar:
                window_class = PROGRESS_CLASSW;
                style_of = PBS_SMOOTH;
                break;
            case form::Kind::kStatusList:
                window_class = L"LISTBOX";
                style_of = LBS_NOINTEGRALHEIGHT | LBS_NOSEL | WS_VSCROLL | WS_HSCROLL;
                ex = WS_EX_CLIENTEDGE;
                break;
        }
        // The progress bar starts hidden; ShowProgress shows it and HideProgress hides it again.
        const DWORD visible = c.kind == form::Kind::kProgressBar ? 0 : WS_VISIBLE;  // shown while it measures
        // Each ID is kFirstControlId plus the table index i, not the creation order; IdOf and
        // DrawButton rely on this to map back to a control.
        controls_[i] = CreateWindowExW(ex, window_class, Wide(c.text).c_str(), WS_CHILD | visible | style_of, c.x, c.y,
                                       c.width, c.height, window_,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(ui::kFirstControlId + i)), instance, nullptr);
        SendMessageW(controls_[i], WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        // Labels are sized to their text after the font is set, since the size depends on it.
        if (c.kind == form::Kind::kLabel) FitLabel(controls_[i]);
        (void)name;
    }
    // Runs once every control exists, handing the presenter the control status text.
    presenter_->FormCreate(control_status_);
    ui::CentreOnScreen(window_);
    ShowWindow(window_, show);
    UpdateWindow(window_);
    SetFocus(Control("btnConnect"));
    return true;
}

void Win32Form::FitLabel(HWND label) { ui::FitToText(label, font_); }

LRESULT Win32Form::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
    // When ui::MinimiseApplication reports it took the message, the form returns 0 without
    // handling it further.
    if (ui::MinimiseApplication(window_, message, wparam)) return 0;
    switch (message) {
        case WM_COMMAND:
            if (HIWORD(wparam) == BN_CLICKED) {
                const int id = LOWORD(wparam);
                if (id == IdOf("sbtnRS232") || id == IdOf("sbtnTCPIP")) {
                    // The pair: pressing one releases the other.
                    network_down_ = id == IdOf("sbtnTCPIP");
                    InvalidateRect(Control("sbtnRS232"), nullptr, TRUE);
                    InvalidateRect(Control("sbtnTCPIP"), nullptr, TRUE);
                    if (network_down_)
                        presenter_->sbtnTCPIPClick();
                    else
                        presenter_->sbtnRS232Click();
                }
                if (id == IdOf("btnConnect")) presenter_->btnConnectClick();
                if (id == IdOf("chkEnabled")) presenter_->chkEnabledClick();
                if (id == IdOf("BitBtn1")) presenter_->BitBtn1Click();
                if (id == IdOf("BitBtn2")) presenter_->BitBtn2Click();
                if (id == IdOf("BitBtn3")) presenter_->BitBtn3Click();
                if (id == IdOf("BitBtn4")) presenter_->BitBtn4Click();
            }
            return 0;
        case WM_DRAWITEM:
            DrawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
            return TRUE;
        case WM_CTLCOLORSTATIC:
            SetBkColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        case WM_CLOSE:
            DestroyWindow(window_);
            return 0;
        case WM_DESTROY:
            // Clearing window_ keeps the destructor from destroying the window a second time.
            window_ = nullptr;
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(window_, message, wparam, lparam);
}

void Win32Form::DrawButton(const DRAWITEMSTRUCT& item) {
    // Maps the control ID back to its table entry, the reverse of the ID given at creation.
    const std::string name = form::kControls[item.CtlID - ui::kFirstControlId].name;
    HDC dc = item.hDC;
    RECT r = item.rcItem;
    const bool pressed = item.itemState & ODS_SELECTED;
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    const Picture picture = PictureOf(name);
    if (form::Find(name).kind == form::Kind::kSpeedButton) {
        // Flat: an edge only while down.
        const bool down = (name == "sbtnTCPIP") == network_down_ || pressed;
        if (down) DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
        DrawPicture(dc, r.left + 3, r.top + 2, picture);
        return;
    }
    DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));
    const int shift = pressed ? 1 : 0;
    const std::wstring text = Wide(ui::TextOf(item.hwndItem));
    HGDIOBJ old = SelectObject(dc, font_);
    SIZE size{0, 0};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    const int width = kPictureSize + kPictureGap + size.cx;
    // Centres the picture and text together, but never nearer than kLeftMargin to the left edge. A
    // 120 px caption gives width 134, (137 - 134) / 2 = 1, so x = left + 2; a 60 px caption gives
    // left + 31. A pressed button shifts one pixel right and down.
    const int x = std::max<int>(r.left + kLeftMargin, r.left + (r.right - r.left - width) / 2) + shift;
    const int y = r.top + (r.bottom - r.top) / 2 + shift;
    DrawPicture(dc, x, y - kPictureSize / 2, picture);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    SetBkMode(dc, TRANSPARENT);
    // The text starts after the picture and the gap, and is clipped kRightMargin from the right
    // edge.
    RECT text_rect{x + kPictureSize + kPictureGap, y - size.cy / 2, r.right - kRightMargin, y + size.cy};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &text_rect, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
    if (item.itemState & ODS_FOCUS) {
        RECT focus = r;
        InflateRect(&focus, -4, -4);
        DrawFocusRect(dc, &focus);
    }
}

std::string Win32Form::FieldText(Field field) {
    switch (field) {
        case Field::kAddress: return ui::TextOf(Control("edtNetAddress"));
        case Field::kPort: return ui::TextOf(Control("edtNetPort"));
        case Field::kBaudRate: return ui::TextOf(Control("edtBaudRate"));
        case Field::kPassword: break;
    }
    // kPassword, and any value the switch does not list, reads edtPassword.
    return ui::TextOf(Control("edtPassword"));
}

void Win32Form::SetFieldText(Field field, const std::string& text) {
    const char* name = field == Field::kAddress ? "edtNetAddress" : field == Field::kPort ? "edtNetPort"
                       : field == Field::kBaudRate                 ? "edtBaudRate"
                                                                   : "edtPassword";
    ui::SetText(Control(name), text);
}

void Win32Form::SetFieldLabel(Field field, const std::string& text) {
    // Only the address and port have labels; every field but kAddress relabels lblNetPort.
    HWND label = Control(field == Field::kAddress ? "lblNetAddress" : "lblNetPort");
    ui::SetText(label, text);
    // The label is refitted to its new text, and the whole window is invalidated so any uncovered
    // old text is cleared.
    FitLabel(label);
    InvalidateRect(window_, nullptr, TRUE);
}

bool Win32Form::EnabledTicked() { return SendMessageW(Control("chkEnabled"), BM_GETCHECK, 0, 0) == BST_CHECKED; }

void Win32Form::SetConnectCaption(const std::string& caption) { ui::SetText(Control("btnConnect"), caption); }

void Win32Form::SetVersionText(const std::string& text) {
    ui::SetText(Control("Label1"), text);
    FitLabel(Control("Label1"));
}

void Win32Form::AppendStatus(const std::string& line) {
    HWND list = Control("StatusLog");
    const std::wstring text = Wide(line);
    // While users are backed up or restored the list takes its lines without repainting, and is
    // shown at its last line every kRepaintMs (a restore logs a line per template).
    if (progress_shown_ && !status_held_) {
        SendMessageW(list, WM_SETREDRAW, FALSE, 0);
        status_held_ = true;
    }
    const LRESULT at = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    // While the list is held it is not scrolled here; ShowHeldStatus scrolls to the last line
    // later.
    if (!status_held_) SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(at), 0);
    // The list scrolls sideways as far as its widest line reaches (measured in the list's font
    // on a device context kept for it).
    if (!measure_dc_) {
        measure_dc_ = CreateCompatibleDC(nullptr);
        SelectObject(measure_dc_, reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0)));
    }
    SIZE size{};
    GetTextExtentPoint32W(measure_dc_, text.c_str(), static_cast<int>(text.size()), &size);
    // The horizontal extent only grows: it becomes the text width plus kStatusMargin when that is
    // wider than any line so far.
    if (size.cx + kStatusMargin > widest_status_) {
        widest_status_ = size.cx + kStatusMargin;
        SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(widest_status_), 0);
    }
}

std::optional<std::string> Win32Form::ChooseFile(const DialogRequest& request) {
    std::wstring file = Wide(request.proposal);
    // The proposal sits at the start of a 32768-character buffer padded with NULs, into which the
    // dialog writes the chosen path; nMaxFile passes that size.
    file.resize(32768, L'\0');
    const std::wstring extension = Wide(request.default_extension);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = window_;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrFilter = nullptr;  // no file-type filter
    ofn.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    // No question when the file exists.
    ofn.Flags = OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_EXPLORER | OFN_NOCHANGEDIR;
    const BOOL chosen = request.save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
    if (!chosen) return std::nullopt;
    // c_str stops at the first NUL, which drops the padding.
    return platform::Utf8(file.c_str());
}

void Win32Form::ShowError(const std::string& text) {
    ui::ShowMessageBox(window_, text, form::kApplicationTitle, MB_ICONERROR);
}

void Win32Form::ProcessPendingMessages() { ui::ProcessPendingMessages(); }

void Win32Form::Redraw() {
    // Paints what is invalid, the children included, at once; input stays queued.
    RedrawWindow(window_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void Win32Form::ShowProgress(int32_t done, int32_t total) {
    HWND bar = Control("ProgressBar");
    // A total of zero or below uses range 1 with position 0, so the bar stays empty.
    const int32_t range = total > 0 ? total : 1;
    // The range is set when the bar is first shown and whenever the total changes.
    if (!progress_shown_ || range != progress_range_) {
        SendMessageW(bar, PBM_SETRANGE32, 0, range);
        progress_range_ = range;
    }
    if (!progress_shown_) {
        ShowWindow(bar, SW_SHOWNOACTIVATE);
        progress_shown_ = true;
        // Backdating the last repaint makes the first call below repaint at once.
        last_repaint_ = GetTickCount() - kRepaintMs;
    }
    // Moved and repainted now and then, not for every user (a backup lets no messages through).
    if (GetTickCount() - last_repaint_ >= kRepaintMs) {
        SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(total > 0 ? done : 0), 0);
        ShowHeldStatus();
        Redraw();
        last_repaint_ = GetTickCount();
    }
}

void Win32Form::HideProgress() {
    // Cleared before ShowHeldStatus, so later AppendStatus calls do not hold the list again.
    progress_shown_ = false;
    ShowHeldStatus();
    ShowWindow(Control("ProgressBar"), SW_HIDE);
}

void Win32Form::ShowHeldStatus() {
    if (!status_held_) return;
    status_held_ = false;
    HWND list = Control("StatusLog");
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    // Scrolls to the last line; this is skipped on an empty list, where count - 1 would be -1.
    if (count > 0) SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(count - 1), 0);
    InvalidateRect(list, nullptr, TRUE);
    UpdateWindow(list);
}

}  // namespace qv::term
