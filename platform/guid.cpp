/*
 * Converts GUIDs to and from the text form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}. Formatting
 * prints the fields in uppercase hex; parsing accepts the form with or without braces, in either
 * case.
 */
#include "platform/guid.h"

#include <cstdio>

namespace qv::platform {

GuidText FormatGuid(REFGUID g) {
    GuidText out;
    std::snprintf(out.text, sizeof out.text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2),
                  static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return out;
}

std::string GuidToString(REFGUID g) { return std::string(FormatGuid(g).view()); }

namespace {
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<GUID> ParseGuid(std::string_view t) {
    // 38 characters means braces around the 36-character body, and any length other than 38 or 36
    // is refused.
    if (t.size() == 38) {
        if (t.front() != '{' || t.back() != '}') return std::nullopt;
        t = t.substr(1, 36);
    }
    if (t.size() != 36) return std::nullopt;
    // Digit positions of the 32 hexadecimal digits; dashes at 8, 13, 18 and 23.
    uint8_t bytes[16] = {};
    int n = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (t[i] != '-') return std::nullopt;
            continue;
        }
        int v = HexValue(t[i]);
        if (v < 0) return std::nullopt;
        // Each digit shifts into the byte of its pair, so n counts digits rather than characters:
        // the pair "1f" gives 0x1f.
        bytes[n / 2] = static_cast<uint8_t>(bytes[n / 2] << 4 | v);
        ++n;
    }
    GUID g{};
    // The first eight bytes fill Data1 to Data3 most significant first, and the last eight are
    // copied as they stand, in the order the text lists them. "01234567-…" gives Data1 0x01234567.
    g.Data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
              static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    g.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    g.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
    return g;
}

}  // namespace qv::platform
