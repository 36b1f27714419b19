/*
 * TermbackupPresenter turns each form handler into BackupTool calls, and the tool's status lines
 * go straight to the view's log. Every handler runs inside Guarded, so any exception ends as an
 * error box and never reaches the event loop. proposals_ holds one proposed file name per Dialog,
 * updated by Choose after each accepted choice. restoring_ and stop_requested_ let a user restore
 * be interrupted: while it runs, the file buttons return at once and the connect button asks it to
 * stop.
 */
#include "termbackup/presenter.h"

#include <exception>

#include "termbackup/form_layout.h"

namespace qv::term {

namespace {
// The file name both user dialogs propose until a file is chosen.
constexpr char kUserFile[] = "yedek.dat";
}

TermbackupPresenter::TermbackupPresenter(TermbackupView& view, ITerminalControl& control)
    : view_(view), tool_(control, [this](const std::string& line) { view_.AppendStatus(line); }) {
    // Both data dialogs start with no proposal; the open-data one is filled by BitBtn3Click.
    proposals_[static_cast<int>(Dialog::kSaveUsers)] = kUserFile;
    proposals_[static_cast<int>(Dialog::kOpenUsers)] = kUserFile;
}

template <class F>
void TermbackupPresenter::Guarded(F&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        view_.ShowError(ErrorBoxText(e.what()));
    } catch (...) {
        view_.ShowError(ErrorBoxText("Unknown error"));
    }
}

std::optional<std::string> TermbackupPresenter::Choose(Dialog dialog, bool save, const char* default_extension) {
    std::string& proposal = proposals_[static_cast<int>(dialog)];
    std::optional<std::string> file = view_.ChooseFile({dialog, save, proposal, default_extension});
    // An empty name is treated like a cancel.
    if (file && !file->empty()) {
        proposal = *file;  // proposed the next time
        view_.Redraw();    // the dialog's place, before the step holds the window
        return file;
    }
    return std::nullopt;
}

void TermbackupPresenter::FormCreate(const std::string& control_status) {
    if (!control_status.empty()) view_.AppendStatus(control_status);
    // A failed version query shows the error box, but the window is still built.
    Guarded([&] { view_.SetVersionText(tool_.ControlVersion()); });
}

void TermbackupPresenter::sbtnRS232Click() {
    view_.SetFieldLabel(Field::kAddress, form::kSerialAddressLabel);
    view_.SetFieldLabel(Field::kPort, form::kSerialPortLabel);
    view_.SetFieldText(Field::kAddress, form::kSerialAddress);
    view_.SetFieldText(Field::kPort, form::kSerialPort);
}

void TermbackupPresenter::sbtnTCPIPClick() {
    view_.SetFieldLabel(Field::kAddress, form::kNetworkAddressLabel);
    view_.SetFieldLabel(Field::kPort, form::kNetworkPortLabel);
    view_.SetFieldText(Field::kAddress, form::kNetworkAddress);
    view_.SetFieldText(Field::kPort, form::kNetworkPort);
}

void TermbackupPresenter::btnConnectClick() {
    // Set outside Guarded, so the restore stops even when ConnectClick raises.
    if (restoring_) stop_requested_ = true;
    Guarded([&] {
        tool_.ConnectClick(view_.FieldText(Field::kAddress), view_.FieldText(Field::kPort),
                           view_.FieldText(Field::kBaudRate), view_.FieldText(Field::kPassword));
        // The caption changes only when ConnectClick returns without raising.
        view_.SetConnectCaption(tool_.connect_caption());
    });
}

void TermbackupPresenter::chkEnabledClick() {
    Guarded([&] { tool_.EnabledClick(view_.EnabledTicked()); });
}

void TermbackupPresenter::BitBtn1Click() {
    if (restoring_) return;  // a click let through during a restore waits for its end
    Guarded([&] {
        auto file = Choose(Dialog::kSaveUsers, true, "");
        if (!file) return;
        // The destructor hides the bar on a normal return and on an exception alike.
        struct Hide {
            TermbackupView& view;
            ~Hide() { view.HideProgress(); }
        } hide{view_};
        tool_.BackupUsers(*file, [this](int32_t done, int32_t total) {
            view_.ShowProgress(done, total);
            // The backup is never asked to stop.
            return true;
        });
    });
}

void TermbackupPresenter::BitBtn2Click() {
    if (restoring_) return;
    Guarded([&] {
        auto file = Choose(Dialog::kOpenUsers, false, "");
        if (!file) return;
        // Clears restoring_ even when RestoreUsers raises; without this, every file button would
        // stay dead.
        struct Scope {
            TermbackupPresenter& p;
            ~Scope() {
                p.restoring_ = false;
                p.view_.HideProgress();
            }
        } scope{*this};
        restoring_ = true;
        // Reset so that a stop left over from an earlier restore does not end this one after its
        // first user.
        stop_requested_ = false;
        // Pending window messages are let through between two users; a click on "Disconnect"
        // among them stops the restore there.
        tool_.RestoreUsers(*file, [this](int32_t done, int32_t total) {
            view_.ShowProgress(done, total);
            view_.ProcessPendingMessages();
            return !stop_requested_;
        });
    });
}

void TermbackupPresenter::BitBtn3Click() {
    if (restoring_) return;
    Guarded([&] {
        auto file = Choose(Dialog::kSaveData, true, "dbin");
        if (!file) return;
        std::string& open_proposal = proposals_[static_cast<int>(Dialog::kOpenData)];
        // The open-data dialog takes the first successfully backed-up file as its proposal, but
        // only while it has none.
        if (tool_.BackupData(*file) && open_proposal.empty()) open_proposal = *file;
    });
}

void TermbackupPresenter::BitBtn4Click() {
    if (restoring_) return;
    Guarded([&] {
        // A cancelled dialog restores nothing.
        if (auto file = Choose(Dialog::kOpenData, false, "")) tool_.RestoreData(*file);
    });
}

}  // namespace qv::term
