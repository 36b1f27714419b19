// The Win32 window of the terminal backup tool, a thin view over TermbackupPresenter: the form's
// controls as Win32 controls laid out from the form's table, the standard file dialogs, and a
// read-only list of the status lines below the controls.
#pragma once

#include <windows.h>

#include <iterator>
#include <memory>

#include "platform/win32_ui.h"
#include "termbackup/form_layout.h"
#include "termbackup/presenter.h"
#include "termbackup/terminal_control.h"

namespace qv::term {

class Win32Form final : private TermbackupView {
public:
    // The window owns `control` (Terminal1) for its life.
    // `control_status`: the status list's first line, which control the window uses.
    explicit Win32Form(std::unique_ptr<ITerminalControl> control, std::string control_status = {});
    ~Win32Form() override;
    Win32Form(const Win32Form&) = delete;
    Win32Form& operator=(const Win32Form&) = delete;

    bool Create(int show = SW_SHOWNORMAL);
    HWND window() const { return window_; }
    HWND Control(const char* name) const;
    TermbackupPresenter& presenter() { return *presenter_; }
    // Which of the two speed buttons is down.
    bool NetworkModeDown() const { return network_down_; }

    // The window's messages (from its window procedure).
    LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

private:
    void DrawButton(const DRAWITEMSTRUCT& item);
    // Shows the status lines added while the list was held, at its last line.
    void ShowHeldStatus();
    void FitLabel(HWND label);

    std::string FieldText(Field field) override;
    void SetFieldText(Field field, const std::string& text) override;
    void SetFieldLabel(Field field, const std::string& text) override;
    bool EnabledTicked() override;
    void SetConnectCaption(const std::string& caption) override;
    void SetVersionText(const std::string& text) override;
    void AppendStatus(const std::string& line) override;
    std::optional<std::string> ChooseFile(const DialogRequest& request) override;
    void ShowError(const std::string& text) override;
    void ProcessPendingMessages() override;
    void Redraw() override;
    void ShowProgress(int32_t done, int32_t total) override;
    void HideProgress() override;

    std::unique_ptr<ITerminalControl> Terminal1;
    std::string control_status_;
    std::unique_ptr<TermbackupPresenter> presenter_;
    std::unique_ptr<platform::win32::ApplicationWindow> application_;
    HWND window_ = nullptr;
    HWND controls_[std::size(form::kControls)] = {};
    HFONT font_ = nullptr;
    bool network_down_ = false;  // sbtnRS232 is down at start
    static constexpr int kStatusMargin = 6;  // pixels beside a status line's text
    int widest_status_ = 0;      // the status list's horizontal extent
    HDC measure_dc_ = nullptr;   // the status lines are measured on it
    // The progress of a user backup or restore: the bar shows, the status list holds its repaints,
    // both are repainted every kRepaintMs.
    static constexpr DWORD kRepaintMs = 100;
    bool progress_shown_ = false;
    bool status_held_ = false;
    int32_t progress_range_ = 0;
    DWORD last_repaint_ = 0;
};

}  // namespace qv::term
