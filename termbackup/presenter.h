// What the terminal backup window does, free of any window toolkit: the handlers of the form,
// the connection flag and the connect button's caption, the mode buttons' texts, the file
// dialogs with the names they propose, and errors sent to the error box. The Qt window and the
// Win32 window are thin views over it (TermbackupView); the tests drive it with a scripted view.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "termbackup/backup_tool.h"
#include "termbackup/terminal_control.h"

namespace qv::term {

enum class Field { kAddress, kPort, kBaudRate, kPassword };

// SaveDialog1, OpenDialog1 (users), SaveDialog2, OpenDialog2 (data).
enum class Dialog { kSaveUsers, kOpenUsers, kSaveData, kOpenData };

struct DialogRequest {
    Dialog dialog;
    bool save;                      // a save dialog: no question when the file exists
    std::string proposal;           // the file name proposed, empty for none
    std::string default_extension;  // added to a name typed without one (no dot), empty for none
};

class TermbackupView {
public:
    virtual ~TermbackupView() = default;
    virtual std::string FieldText(Field field) = 0;
    virtual void SetFieldText(Field field, const std::string& text) = 0;
    // The label above the address or port field.
    virtual void SetFieldLabel(Field field, const std::string& text) = 0;
    virtual bool EnabledTicked() = 0;
    virtual void SetConnectCaption(const std::string& caption) = 0;
    virtual void SetVersionText(const std::string& text) = 0;
    virtual void AppendStatus(const std::string& line) = 0;
    // The standard file dialog; the chosen name, or nothing when the user cancels.
    virtual std::optional<std::string> ChooseFile(const DialogRequest& request) = 0;
    // The standard error box: `text`, an error icon, the application's title.
    virtual void ShowError(const std::string& text) = 0;
    // Lets pending window messages through (between two users of a restore).
    virtual void ProcessPendingMessages() = 0;
    // Repaints what needs it now (the place a closed dialog covered above all) without letting
    // input through: the step that follows may hold the window for long.
    virtual void Redraw() = 0;
    // The progress bar below the controls: shown with the users done of all (total 0: not
    // known), the window repainted as Redraw does (now and then, not for every user), and
    // hidden again.
    virtual void ShowProgress(int32_t done, int32_t total) = 0;
    virtual void HideProgress() = 0;
};

class TermbackupPresenter {
public:
    // `control` (Terminal1) outlives the presenter.
    TermbackupPresenter(TermbackupView& view, ITerminalControl& control);

    // `control_status`, when given, is the status list's first line: which terminal control
    // the tool uses (ChosenControl::status).
    void FormCreate(const std::string& control_status = {});
    // A click on the connect button during a user restore also stops the restore after the
    // current user.
    void sbtnRS232Click();
    void sbtnTCPIPClick();
    void btnConnectClick();
    void chkEnabledClick();
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void BitBtn4Click();

    BackupTool& tool() { return tool_; }
    // The name a dialog proposes next.
    const std::string& Proposal(Dialog dialog) const { return proposals_[static_cast<int>(dialog)]; }

private:
    // Runs a handler; an error it raises goes to the error box with the full-stop rule.
    template <class F>
    void Guarded(F&& handler);
    std::optional<std::string> Choose(Dialog dialog, bool save, const char* default_extension);

    TermbackupView& view_;
    BackupTool tool_;
    std::string proposals_[4];
    bool restoring_ = false;      // a user restore runs (and lets messages through)
    bool stop_requested_ = false; // "Disconnect" was clicked during it
};

}  // namespace qv::term
