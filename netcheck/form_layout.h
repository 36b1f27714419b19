// The window of netcheck as one table: its caption, font, client size and every component with
// its kind, position, size, text and visibility, in the order the form declares them. The Qt
// window and the Win32 window are both built from it.
#pragma once

#include <string_view>

namespace qv::net::form {

enum class Kind { kButton, kComboBox, kListBox, kTree, kMemo, kLabel, kEdit, kPanel };

struct Control {
    const char* name;
    Kind kind;
    int x, y, width, height;
    const char* text;  // UTF-8
    bool visible;
    bool bold;
    int font_pixels;  // 0: the window's font
};

inline constexpr char kCaption[] = "KOVI A\xC4\x9F Kontrol";
inline constexpr char kFontFace[] = "MS Sans Serif";
inline constexpr int kFontPixels = 11;
inline constexpr int kClientWidth = 507;
inline constexpr int kClientHeight = 531;
inline constexpr int kTreeIndent = 19;
inline constexpr int kListItemHeight = 13;

// Hidden components lie beyond the right edge of the client area as well.
inline constexpr Control kControls[] = {
    {"Refresh", Kind::kButton, 228, 28, 97, 25, "Refresh", true, false, 0},
    {"ComboBox1", Kind::kComboBox, 536, 8, 145, 21, "ComboBox1", false, false, 0},
    {"ListBox1", Kind::kListBox, 536, 40, 121, 97, "", false, false, 0},
    {"liste", Kind::kTree, 12, 24, 209, 241, "", true, false, 0},
    {"Memo1", Kind::kMemo, 536, 144, 185, 89, "Memo1", false, false, 0},
    {"Label1", Kind::kLabel, 536, 240, 32, 13, "Label1", false, false, 0},
    {"Button1", Kind::kButton, 228, 60, 97, 25, "Kontrol et", true, false, 0},
    {"Memo2", Kind::kMemo, 12, 296, 485, 225, "", true, false, 0},
    {"Edit1", Kind::kEdit, 102, 272, 121, 21, "", true, false, 0},
    {"ListBox2", Kind::kListBox, 536, 256, 121, 97, "", false, false, 0},
    {"Label2", Kind::kLabel, 536, 360, 140, 13, "A\xC4\x9F\x64\x61ki ana bilgisayar Listesi", false, false, 0},
    {"Label3", Kind::kLabel, 16, 8, 140, 13, "A\xC4\x9F\x64\x61ki bilgisayar listesi", true, true, 0},
    {"ListBox3", Kind::kListBox, 536, 376, 121, 97, "", false, false, 0},
    {"Label4", Kind::kLabel, 16, 276, 40, 13, "Rapor", true, true, 0},
    {"Panel1", Kind::kPanel, 93, 213, 337, 65, "L\xC3\xBCtfen bekleyin sayfa g\xC3\xBCncelleniyor...", false, true, 13},
    {"Button2", Kind::kButton, 228, 192, 97, 25, "Serverlar\xC4\xB1 G\xC3\xB6ster", true, false, 0},
};

// The entry of a component by its name; the first entry's when there is none (a programming
// error that the window tests would show).
constexpr const Control& Find(std::string_view name) {
    for (const Control& c : kControls)
        if (name == c.name) return c;
    return kControls[0];
}

}  // namespace qv::net::form
