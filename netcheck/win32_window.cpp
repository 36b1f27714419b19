/*
 * Runs NetcheckPresenter on a Win32 window. Create makes one child control per row of
 * form::kControls. Each control's id is ui::kFirstControlId plus the row index, and its handle is
 * stored at the same index in controls_, so Control and IdOf find a component by its table name.
 * Handle turns timer, button, tree and close messages into presenter calls. The NetcheckView
 * overrides let the presenter fill the tree, lists, memos and panel. Create must run once after
 * construction, and its timer triggers the first listing.
 */
#include "netcheck/win32_window.h"

#include <commctrl.h>

#include <string_view>

#include "netcheck/form_layout.h"
#include "platform/wide_text.h"
#include "platform/win32_ui.h"

namespace qv::net {

namespace {

namespace ui = platform::win32;
using platform::Wide;

constexpr wchar_t kClassName[] = L"TForm1";
constexpr UINT_PTR kTimerId = 1;
// A private message in the WM_APP range. The tree's click notification posts it, and Handle
// processes it later.
constexpr UINT kTreeClickedMessage = WM_APP + 0x52;

// The control id of a table component, which WM_COMMAND carries in the low word of wparam.
int IdOf(std::string_view name) { return ui::ControlIdOf(form::kControls, name); }

// The window class and the styles of each kind of component.
struct Made {
    const wchar_t* window_class;
    DWORD style;
    DWORD ex_style;
};

// Only the class and kind-specific styles are chosen here; Create adds WS_CHILD and WS_VISIBLE. A
// kind not listed gets a plain static control with no styles.
Made StyleOf(const form::Control& c) {
    const std::string_view name = c.name;
    switch (c.kind) {
        case form::Kind::kButton: return {L"BUTTON", BS_PUSHBUTTON, 0};  // no tab stop
        case form::Kind::kComboBox: return {L"COMBOBOX", CBS_DROPDOWN | WS_TABSTOP | WS_VSCROLL, 0};
        case form::Kind::kListBox: return {L"LISTBOX", LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 0};
        case form::Kind::kTree:
            return {WC_TREEVIEWW, TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | WS_TABSTOP,
                    WS_EX_CLIENTEDGE};
        case form::Kind::kMemo:
            // The report has no scroll bars; the scratch memo does not wrap either.
            return {L"EDIT",
                    static_cast<DWORD>(ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_WANTRETURN | WS_TABSTOP |
                                       (name == "Memo1" ? WS_VSCROLL | WS_HSCROLL : 0)),
                    WS_EX_CLIENTEDGE};
        case form::Kind::kLabel: return {L"STATIC", SS_LEFT | SS_NOPREFIX, 0};
        case form::Kind::kEdit: return {L"EDIT", ES_AUTOHSCROLL | ES_READONLY | WS_TABSTOP, WS_EX_CLIENTEDGE};
        case form::Kind::kPanel: return {L"STATIC", SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX, WS_EX_DLGMODALFRAME};
    }
    return {L"STATIC", 0, 0};
}

// Returns null when no such item exists, which is what ends the loops in TreeClicked.
HTREEITEM Next(HWND tree, HTREEITEM item, UINT how) {
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
}

}  // namespace

// The presenter holds this form as its view. The window and controls exist only after Create;
// until then controls_ holds nulls.
Win32Form::Win32Form(NetcheckBackends backends)
    : presenter_(std::make_unique<NetcheckPresenter>(static_cast<NetcheckView&>(*this), std::move(backends))) {}

Win32Form::~Win32Form() {
    // window_ is already null if WM_DESTROY ran. The fonts are deleted only after the window and
    // its controls are gone, because WM_SETFONT does not give the controls ownership of them.
    if (window_) DestroyWindow(window_);
    for (HFONT f : {font_, bold_font_, panel_font_})
        if (f) DeleteObject(f);
}

HWND Win32Form::Control(const char* name) const { return ui::ControlOf(form::kControls, controls_, name); }

bool Win32Form::Create(int show) {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_TREEVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    ui::RegisterMainWindowClass(kClassName, &ui::ProcedureOf<Win32Form>);

    // A dialog border: fixed size, no minimise or maximise box; the client area as designed.
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_DLGFRAME | WS_CLIPCHILDREN;
    const DWORD ex_style = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
    RECT r{0, 0, form::kClientWidth, form::kClientHeight};
    // The rectangle starts at the designed client size and grows by the caption and frame. This
    // keeps the client area at kClientWidth by kClientHeight.
    AdjustWindowRectEx(&r, style, FALSE, ex_style);
    window_ = CreateWindowExW(ex_style, kClassName, Wide(form::kCaption).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                              r.right - r.left, r.bottom - r.top, nullptr, nullptr, instance, this);
    if (!window_) return false;

    font_ = ui::FontOfPixels(Wide(form::kFontFace).c_str(), form::kFontPixels);
    bold_font_ = ui::FontOfPixels(Wide(form::kFontFace).c_str(), form::kFontPixels, true);
    // The panel font's size comes from Panel1's row in the table.
    panel_font_ = ui::FontOfPixels(Wide(form::kFontFace).c_str(), form::Find("Panel1").font_pixels, true);
    for (size_t i = 0; i < std::size(form::kControls); ++i) {
        const form::Control& c = form::kControls[i];
        const Made made = StyleOf(c);
        controls_[i] = CreateWindowExW(made.ex_style, made.window_class, Wide(c.text).c_str(),
                                       WS_CHILD | made.style | (c.visible ? WS_VISIBLE : 0), c.x, c.y, c.width, c.height,
                                       window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ui::kFirstControlId + i)), instance,
                                       nullptr);
        // Any row with a nonzero font_pixels gets panel_font_, which is sized from Panel1's value.
        // Otherwise the row's bold flag chooses between the two other fonts.
        HFONT f = c.font_pixels ? panel_font_ : c.bold ? bold_font_ : font_;
        SendMessageW(controls_[i], WM_SETFONT, reinterpret_cast<WPARAM>(f), FALSE);
        if (c.kind == form::Kind::kComboBox) SetWindowTextW(controls_[i], Wide(c.text).c_str());
        if (c.kind == form::Kind::kListBox) SendMessageW(controls_[i], LB_SETITEMHEIGHT, 0, form::kListItemHeight);
        if (c.kind == form::Kind::kLabel) ui::FitToText(controls_[i], f);  // labels size to their text
    }
    SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    SendMessageW(Control("liste"), TVM_SETINDENT, form::kTreeIndent, 0);
    // The busy panel lies above the tree and the buttons when it shows.
    SetWindowPos(Control("Panel1"), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    ui::CentreOnScreen(window_);
    ShowWindow(window_, show);
    UpdateWindow(window_);
    SetFocus(Control("liste"));  // the active control
    // The timer keeps firing Timer1Timer on every tick until the presenter calls StopTimer, which
    // kills it.
    SetTimer(window_, kTimerId, 1, nullptr);  // the first listing, once the window shows
    return true;
}

LRESULT Win32Form::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
    // Messages claimed by the ui helpers are consumed here, before the switch sees them.
    if (ui::HandleRunMessage(message, lparam)) return 0;
    if (ui::HandleNextControl(window_, message, wparam, lparam)) return 0;
    switch (message) {
        case WM_TIMER:
            if (wparam == kTimerId) presenter_->Timer1Timer();
            return 0;
        case WM_COMMAND:
            // Only button clicks count, and an id matching none of the three names is ignored.
            if (HIWORD(wparam) == BN_CLICKED) {
                const int id = LOWORD(wparam);
                if (id == IdOf("Refresh")) presenter_->RefreshClick();
                if (id == IdOf("Button1")) presenter_->Button1Click();
                if (id == IdOf("Button2")) presenter_->Button2Click();
            }
            return 0;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lparam);
            // The tree selects the clicked item after it reports the click: the handler runs
            // once the selection has moved.
            if (header->hwndFrom == Control("liste") && header->code == NM_CLICK)
                PostMessageW(window_, kTreeClickedMessage, 0, 0);
            return 0;
        }
        case kTreeClickedMessage:
            TreeClicked();
            return 0;
        case WM_SETCURSOR:
            // The wait cursor while a long step runs.
            if (presenter_->busy()) {
                SetCursor(LoadCursorW(nullptr, IDC_WAIT));
                return TRUE;
            }
            break;
        // Every static control, including Panel1, is painted with the button face colour. Edit1 is
        // the one exception.
        case WM_CTLCOLORSTATIC:
            // Labels on the button face, the read-only host field white as an edit.
            if (reinterpret_cast<HWND>(lparam) == Control("Edit1")) {
                SetBkColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_WINDOW));
                return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
            }
            SetBkColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        case WM_CLOSE:
            if (presenter_->busy()) return 0;  // a long step ends first
            DestroyWindow(window_);
            return 0;
        // Nulling window_ keeps the destructor from destroying the window again. PostQuitMessage
        // ends the message loop.
        case WM_DESTROY:
            window_ = nullptr;
            PostQuitMessage(0);
            return 0;
    }
    // WM_SETCURSOR reaches this line when not busy, so the default cursor applies.
    return DefWindowProcW(window_, message, wparam, lparam);
}

// Builds the path from the root down to the selected item as sibling indices. For example, the
// third child of the second root item gives {1, 2}. Each parent step counts the item's previous
// siblings and puts the count at the front. With nothing selected, the path is empty.
void Win32Form::TreeClicked() {
    HWND tree = Control("liste");
    std::vector<size_t> path;
    for (HTREEITEM item = Next(tree, nullptr, TVGN_CARET); item; item = Next(tree, item, TVGN_PARENT)) {
        size_t index = 0;
        for (HTREEITEM sibling = Next(tree, item, TVGN_PREVIOUS); sibling; sibling = Next(tree, sibling, TVGN_PREVIOUS))
            ++index;
        path.insert(path.begin(), index);
    }
    presenter_->listeClick(path);
}

void Win32Form::RunLong(const std::function<void()>& work) { ui::RunLong(work); }

void Win32Form::OnWindowThread(const std::function<void()>& f) { ui::RunOnWindowThread(window_, f); }

void Win32Form::StopTimer() { KillTimer(window_, kTimerId); }

void Win32Form::ShowListing(const NetListing& listing) {
    HWND tree = Control("liste");
    // Redraw is turned off while the tree is rebuilt, then turned back on, and the tree is
    // repainted once at the end. The tree has only two levels: root nodes and their children.
    SendMessageW(tree, WM_SETREDRAW, FALSE, 0);
    SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    auto insert = [&](HTREEITEM parent, const std::string& text) {
        std::wstring wide = Wide(text);
        TVINSERTSTRUCTW item{};
        item.hParent = parent;
        item.hInsertAfter = TVI_LAST;
        item.item.mask = TVIF_TEXT;
        item.item.pszText = wide.data();
        return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    };
    for (const TreeNode& node : listing.tree()) {
        HTREEITEM parent = insert(TVI_ROOT, node.text);
        for (const TreeNode& child : node.children) insert(parent, child.text);
        // Nodes are expanded only after their children are inserted, and only when they have any.
        if (!node.children.empty())
            SendMessageW(tree, TVM_EXPAND, node.expanded ? TVE_EXPAND : TVE_COLLAPSE, reinterpret_cast<LPARAM>(parent));
    }
    SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(tree, nullptr, TRUE);
    // ListBox1 gets the record lines and ListBox3 the share names; each list is cleared before it
    // is refilled.
    for (const auto& [name, lines] : {std::pair{"ListBox1", &listing.record_lines()}, std::pair{"ListBox3", &listing.share_names()}}) {
        HWND list = Control(name);
        SendMessageW(list, LB_RESETCONTENT, 0, 0);
        for (const std::string& line : *lines) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(line).c_str()));
    }
}

std::string Win32Form::HostText() { return ui::TextOf(Control("Edit1")); }
void Win32Form::SetHost(const std::string& host) { ui::SetText(Control("Edit1"), host); }

void Win32Form::ClearReport() { SetWindowTextW(Control("Memo2"), L""); }

// The line is appended by placing an empty selection at the end of the memo and replacing it. A
// line break goes before every line except the first, so no blank line trails. For example,
// appending "a" to an empty memo and then "b" gives "a\r\nb".
void Win32Form::AppendReport(const std::string& line) {
    // One line each: a line feed inside the text stays inside the line.
    HWND memo = Control("Memo2");
    const int end = GetWindowTextLengthW(memo);
    std::wstring text = (end > 0 ? L"\r\n" : L"") + Wide(line);
    SendMessageW(memo, EM_SETSEL, end, end);
    SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

void Win32Form::SetBusyShown(bool shown) {
    HWND panel = Control("Panel1");
    ShowWindow(panel, shown ? SW_SHOW : SW_HIDE);
    // The panel is painted at once, so it shows before the work that follows rather than waiting
    // for a paint message.
    if (shown) UpdateWindow(panel);
}

void Win32Form::SetScratchLines(const std::vector<std::string>& lines) {
    std::string all;
    // The lines are joined with CR LF and no trailing line end; an empty list clears Memo1.
    for (size_t i = 0; i < lines.size(); ++i) all += (i ? "\r\n" : "") + lines[i];
    ui::SetText(Control("Memo1"), all);
}

// The scratch text is shown in Label1, not in the scratch memo.
void Win32Form::SetScratchText(const std::string& text) { ui::SetText(Control("Label1"), text); }

void Win32Form::ShowMessage(const std::string& text, const std::string& caption) {
    ui::ShowMessageBox(window_, text, caption);
}

void Win32Form::ShowError(const std::string& text) { ui::ShowMessageBox(window_, text, kNetcheckTitle, MB_ICONERROR); }

}  // namespace qv::net
