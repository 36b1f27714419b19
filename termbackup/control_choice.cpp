/*
 * Turns the tool's control option into a control and its status line. ParseControlKind maps the
 * option's text to a kind. ChooseControl tries the installed control when that kind is asked for,
 * or under auto when its class is registered. Otherwise it uses the built-in client.
 */
#include "termbackup/control_choice.h"

#include "platform/com_client.h"
#include "platform/utf.h"
#include "termbackup/backup_tool.h"
#include "termbackup/installed_control.h"
#include "termbackup/terminal_client.h"

namespace qv::term {

std::optional<ControlKind> ParseControlKind(std::string_view text) {
    if (text == "auto") return ControlKind::kAuto;
    if (text == "installed") return ControlKind::kInstalled;
    if (text == "builtin") return ControlKind::kBuiltIn;
    return std::nullopt;
}

ChosenControl ChooseControl(ControlKind kind) {
    // Under builtin the registration is never looked up.
    const bool registered = kind != ControlKind::kBuiltIn && platform::IsInProcessClassRegistered(kInstalledControlClass);
    if (kind == ControlKind::kInstalled || registered) {
        std::string reason;
        try {
            std::unique_ptr<ITerminalControl> control = InstalledControl::Create();
            std::u16string version;
            control->GetControlVersion(&version);
            return {std::move(control), "Terminal control: installed (" + platform::Utf16ToUtf8(version) + ")", false};
        } catch (const ToolError& e) {
            // Only under auto does a failure fall back to the built-in client; a request for the
            // installed control passes its ToolError to the caller, and exceptions other than
            // ToolError pass through either way.
            if (kind == ControlKind::kInstalled) throw;
            reason = e.what();
        }
        // Registered but not usable: the built-in client, and the reason on the status line.
        return {std::make_unique<TerminalControl>(), "Terminal control: built-in (" + reason + ")"};
    }
    if (kind == ControlKind::kBuiltIn) return {std::make_unique<TerminalControl>(), "Terminal control: built-in"};
    return {std::make_unique<TerminalControl>(), "Terminal control: built-in (no terminal control is registered)"};
}

}  // namespace qv::term
