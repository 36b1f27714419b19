// Which terminal control the tool uses: the control installed and registered on the workstation
// when there is one, else the built-in client of the terminal protocol (terminal_client.h), and
// the status line that tells the user which.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "termbackup/terminal_control.h"

namespace qv::term {

enum class ControlKind {
    kAuto,       // the installed control when its class is registered, else the built-in client
    kInstalled,  // the installed control, or a ToolError naming its class
    kBuiltIn,    // the built-in client
};

// "auto", "installed" or "builtin".
std::optional<ControlKind> ParseControlKind(std::string_view text);

struct ChosenControl {
    std::unique_ptr<ITerminalControl> control;
    // "Terminal control: installed (VERSION)", "Terminal control: built-in (no terminal control
    // is registered)" and the like: the status list's first line.
    std::string status;
    bool builtin = true;  // the built-in client, whose error codes are the tool's own
};

// The control of `kind`, created on the calling thread (which must stay in a single-threaded
// apartment for the control's life: platform::ComApartment).
ChosenControl ChooseControl(ControlKind kind);

}  // namespace qv::term
