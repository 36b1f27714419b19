/*
 * A default WriteUsers for ITerminalControl: one WriteUserInfo per user, then one SetEnrollData
 * per template even after a refused user, each result kept as 0 or its error code.
 */
#include "termbackup/terminal_control.h"

namespace qv::term {

std::vector<UserWritten> ITerminalControl::WriteUsers(int32_t machine, const std::vector<UserRecord>& users) {
    // Reads the code right after the failed call, before the next call can replace it.
    auto code = [this](TBool ok) {
        if (ok) return 0;
        int32_t error = 0;
        GetLastErrorCode(&error);
        return error;
    };
    std::vector<UserWritten> written(users.size());
    for (size_t i = 0; i < users.size(); ++i) {
        const UserRecord& u = users[i];
        written[i].user = code(WriteUserInfo(machine, u.enroll, u.name, u.password, u.privilege, u.enabled));
        for (const auto& [finger, bytes] : u.templates)
            written[i].templates.push_back(code(SetEnrollData(machine, u.enroll, finger, bytes)));
    }
    return written;
}

}  // namespace qv::term
