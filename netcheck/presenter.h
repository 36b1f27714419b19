// What the netcheck window does, free of any window toolkit: the handlers of the form, the
// re-entry guard, long steps off the window's thread, the tree rebuilt after a listing, the host
// field that follows the server walk, and errors sent to the error box. The Qt window and the
// Win32 window are thin views over it (NetcheckView); the tests drive it with a scripted view.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "netcheck/check.h"
#include "netcheck/listing.h"

namespace qv::net {

// How many database probes of the server listing run at a time.
inline constexpr size_t kParallelProbes = 16;

// The application's title: the caption of message boxes and of the error box.
inline constexpr char kNetcheckTitle[] = "netcheck";

// What the window needs of the system: the network source, the source walked when that one
// finds no computer (optional), and the check's system (whose database probe the server
// listing uses too).
struct NetcheckBackends {
    std::unique_ptr<NetEnumerator> network;
    std::unique_ptr<CheckSystem> system;
    std::unique_ptr<NetEnumerator> discovery;  // may use `network`: declared after it
};

// The window as the presenter sees it. Every call except RunLong's work and OnWindowThread's
// function comes on the window's thread.
class NetcheckView {
public:
    virtual ~NetcheckView() = default;
    // Runs `work` off the window's thread and returns when it ends; meanwhile the window paints
    // and user input is held back. An exception of `work` comes out of RunLong.
    virtual void RunLong(const std::function<void()>& work) = 0;
    // Runs `f` on the window's thread and waits for it; on the window's thread it runs at once.
    virtual void OnWindowThread(const std::function<void()>& f) = 0;
    virtual void StopTimer() = 0;
    // The tree (with each node's expanded state) and the hidden lists, built anew.
    virtual void ShowListing(const NetListing& listing) = 0;
    // The host field (Edit1): the user cannot type into it; the presenter sets it and reads it.
    virtual std::string HostText() = 0;
    virtual void SetHost(const std::string& host) = 0;
    virtual void ClearReport() = 0;
    virtual void AppendReport(const std::string& line) = 0;
    virtual void SetBusyShown(bool shown) = 0;
    virtual void SetScratchLines(const std::vector<std::string>& lines) = 0;
    virtual void SetScratchText(const std::string& text) = 0;
    // A modal message box with an OK button; returns when the user closes it.
    virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
    // The application's standard error box (an error icon, kNetcheckTitle as its title).
    virtual void ShowError(const std::string& text) = 0;
};

class NetcheckPresenter final : private CheckUi, private ListingUi {
public:
    NetcheckPresenter(NetcheckView& view, NetcheckBackends backends);
    ~NetcheckPresenter() override;

    // The handlers. A click while a long step runs is ignored.
    void Timer1Timer();
    void RefreshClick();
    // A click in the tree on the node at `path` (indexes from the top; empty: none selected).
    void listeClick(const std::vector<size_t>& path);
    void Button1Click();
    void Button2Click();

    bool busy() const { return busy_; }
    int listings() const { return listings_; }
    const NetListing& listing() const { return listing_; }

private:
    void ClearReport() override;
    void Report(const std::string& line) override;
    void ShowMessage(const std::string& text, const std::string& caption) override;
    void ShowMessage(const std::string& text) override { ShowMessage(text, {}); }
    void ShowBusy(bool shown) override;
    void ScratchLines(const std::vector<std::string>& lines) override;
    void ScratchText(const std::string& text) override;

    // Runs a handler unless another is running; an error it raises goes to the error box.
    void Guarded(const std::function<void()>& handler);
    void Long(const std::function<void()>& work);
    void SetHost(const std::string& host);

    NetcheckView& view_;
    NetcheckBackends backends_;
    NetListing listing_;
    int listings_ = 0;
    bool busy_ = false;
    bool timer_done_ = false;
};

}  // namespace qv::net
