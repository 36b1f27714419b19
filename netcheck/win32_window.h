// The Win32 window of netcheck, a thin view over NetcheckPresenter: the form's components as
// Win32 controls (common controls' tree view), laid out from the form's table.
#pragma once

#include <windows.h>

#include <iterator>
#include <memory>

#include "netcheck/form_layout.h"
#include "netcheck/presenter.h"

namespace qv::net {

class Win32Form final : private NetcheckView {
public:
    explicit Win32Form(NetcheckBackends backends);
    ~Win32Form() override;
    Win32Form(const Win32Form&) = delete;
    Win32Form& operator=(const Win32Form&) = delete;

    // Creates and shows the window; false when the system refuses it.
    bool Create(int show = SW_SHOWNORMAL);
    HWND window() const { return window_; }
    // A component by its name in the form's table (null when there is none).
    HWND Control(const char* name) const;
    const NetcheckPresenter& presenter() const { return *presenter_; }

    // The window's messages (from its window procedure).
    LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

private:
    void TreeClicked();

    void RunLong(const std::function<void()>& work) override;
    void OnWindowThread(const std::function<void()>& f) override;
    void StopTimer() override;
    void ShowListing(const NetListing& listing) override;
    std::string HostText() override;
    void SetHost(const std::string& host) override;
    void ClearReport() override;
    void AppendReport(const std::string& line) override;
    void SetBusyShown(bool shown) override;
    void SetScratchLines(const std::vector<std::string>& lines) override;
    void SetScratchText(const std::string& text) override;
    void ShowMessage(const std::string& text, const std::string& caption) override;
    void ShowError(const std::string& text) override;

    std::unique_ptr<NetcheckPresenter> presenter_;
    HWND window_ = nullptr;
    HWND controls_[std::size(form::kControls)] = {};
    HFONT font_ = nullptr, bold_font_ = nullptr, panel_font_ = nullptr;
};

}  // namespace qv::net
