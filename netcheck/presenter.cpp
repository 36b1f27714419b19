/*
 * Carries out the window's handlers over a NetcheckView and the backends it owns. Guarded wraps
 * each handler: it drops the handler while a long step runs and turns any exception into the error
 * box. Long marks the presenter busy around the view's RunLong, so the work runs off the window's
 * thread. The check and the listing report back through the CheckUi and ListingUi overrides at the
 * end, and each of these hands its view call to OnWindowThread. Refresh and the server walk redraw
 * the tree even when they fail, then rethrow to Guarded.
 */
#include "netcheck/presenter.h"

#include <exception>

namespace qv::net {

NetcheckPresenter::NetcheckPresenter(NetcheckView& view, NetcheckBackends backends)
    : view_(view), backends_(std::move(backends)) {}

NetcheckPresenter::~NetcheckPresenter() = default;

void NetcheckPresenter::Guarded(const std::function<void()>& handler) {
    // busy_ is set only inside Long, so a tick or click that arrives during a long step is dropped
    // with no error box.
    if (busy_) return;
    try {
        handler();
    } catch (const std::exception& e) {
        view_.ShowError(e.what());
    } catch (...) {
        view_.ShowError("Unknown error");
    }
}

void NetcheckPresenter::Long(const std::function<void()>& work) {
    busy_ = true;
    try {
        view_.RunLong(work);
    } catch (...) {
        // Cleared before the rethrow; otherwise every later handler would be dropped by Guarded
        // for good.
        busy_ = false;
        throw;
    }
    busy_ = false;
}

void NetcheckPresenter::SetHost(const std::string& host) {
    view_.SetHost(host);
}

void NetcheckPresenter::Timer1Timer() {
    // The first listing runs once, however long it takes and whatever ticks come meanwhile.
    if (timer_done_) return;
    timer_done_ = true;
    view_.StopTimer();
    RefreshClick();
}

void NetcheckPresenter::RefreshClick() {
    Guarded([this] {
        // Counted before the attempt, so a listing that throws still counts.
        ++listings_;
        try {
            Long([this] { listing_.Refresh(*backends_.network, *this, backends_.discovery.get()); });
        } catch (...) {
            view_.ShowListing(listing_);  // what was listed before the error stays
            throw;
        }
        view_.ShowListing(listing_);
    });
}

void NetcheckPresenter::listeClick(const std::vector<size_t>& path) {
    Guarded([&] {
        std::string host = view_.HostText();
        // Click starts from the current field text and may replace it through the pointer; SetHost
        // then writes back whatever it holds.
        listing_.Click(path, *this, &host);
        SetHost(host);
    });
}

void NetcheckPresenter::Button1Click() {
    Guarded([this] {
        const std::string host = view_.HostText();
        // The host is read here on the window's thread and captured by value before the work
        // leaves it.
        Long([this, host] { RunCheck(*backends_.system, *this, host); });
    });
}

void NetcheckPresenter::Button2Click() {
    Guarded([this] {
        std::string host;
        try {
            Long([this, &host] {
                listing_.ShowServers(
                    [this](const std::string& name) {
                        // The host field follows the walk.
                        const std::string computer = name.substr(0, name.find(':'));
                        // This lambda runs on the probe threads, up to kParallelProbes at once, so
                        // the field is set through the window's thread.
                        view_.OnWindowThread([this, computer] { SetHost(computer); });
                        // A database that opens but does not close still counts as a server.
                        return backends_.system->ProbeDatabase(name) != ProbeResult::kFailed;
                    },
                    &host, kParallelProbes);
            });
        } catch (...) {
            view_.ShowListing(listing_);
            throw;
        }
        view_.ShowListing(listing_);
        SetHost(host);
    });
}

// The check and the listing call these from the long step's thread.
void NetcheckPresenter::ClearReport() {
    view_.OnWindowThread([this] { view_.ClearReport(); });
}

void NetcheckPresenter::Report(const std::string& line) {
    // Capturing by reference is enough, because OnWindowThread waits until the function has run.
    view_.OnWindowThread([this, &line] { view_.AppendReport(line); });
}

void NetcheckPresenter::ShowMessage(const std::string& text, const std::string& caption) {
    view_.OnWindowThread([this, &text, &caption] { view_.ShowMessage(text, caption.empty() ? kNetcheckTitle : caption); });
}

void NetcheckPresenter::ShowBusy(bool shown) {
    view_.OnWindowThread([this, shown] { view_.SetBusyShown(shown); });
}

void NetcheckPresenter::ScratchLines(const std::vector<std::string>& lines) {
    view_.OnWindowThread([this, &lines] { view_.SetScratchLines(lines); });
}

void NetcheckPresenter::ScratchText(const std::string& text) {
    view_.OnWindowThread([this, &text] { view_.SetScratchText(text); });
}

}  // namespace qv::net
