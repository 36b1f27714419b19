// The window of the terminal backup tool as one table: caption, font, outer size and every
// control with its kind, position, size and text. The Qt window and the Win32 window are both
// built from it.
#pragma once

#include <string_view>

namespace qv::term::form {

enum class Kind { kSpeedButton, kLabel, kEdit, kButton, kCheckBox, kBevel, kPictureButton, kProgressBar, kStatusList };

struct Control {
    const char* name;
    Kind kind;
    int x, y, width, height;  // a label's size is its text's
    const char* text;         // UTF-8
};

inline constexpr char kCaption[] = "Tarvelek veri yedekleme ve geri y\xC3\xBCkleme mod\xC3\xBCl\xC3\xBC";
inline constexpr char kApplicationTitle[] = "Tarvelek Yedekleyici";
inline constexpr char kFontFace[] = "Tahoma";
inline constexpr int kFontPoints = 8;
inline constexpr int kOuterWidth = 306;
inline constexpr int kOuterHeight = 234;
// The progress bar and the status list below the controls make the window taller by this much.
inline constexpr int kStatusListExtra = 146;

inline constexpr char kSerialAddressLabel[] = "Com Port:";
inline constexpr char kSerialPortLabel[] = "Cihaz ID:";
inline constexpr char kSerialAddress[] = "COM1";
inline constexpr char kSerialPort[] = "1";
inline constexpr char kNetworkAddressLabel[] = "IP Adres:";
inline constexpr char kNetworkPortLabel[] = "Port:";
inline constexpr char kNetworkAddress[] = "192.168.1.201";
inline constexpr char kNetworkPort[] = "$1112";

// In creation order; the keyboard's tab order is kTabOrder.
inline constexpr Control kControls[] = {
    {"sbtnTCPIP", Kind::kSpeedButton, 8, 9, 18, 17, ""},
    {"sbtnRS232", Kind::kSpeedButton, 8, 27, 18, 17, ""},
    {"lblNetAddress", Kind::kLabel, 28, 8, 0, 0, kSerialAddressLabel},
    {"edtNetAddress", Kind::kEdit, 28, 24, 77, 21, kSerialAddress},
    {"lblNetPort", Kind::kLabel, 104, 8, 0, 0, kSerialPortLabel},
    {"edtNetPort", Kind::kEdit, 104, 24, 57, 21, kSerialPort},
    {"Label5", Kind::kLabel, 163, 8, 0, 0, "BautRate"},
    {"edtBaudRate", Kind::kEdit, 162, 24, 49, 21, "115200"},
    {"Label1", Kind::kLabel, 240, 2, 0, 0, ""},
    {"btnConnect", Kind::kButton, 8, 50, 73, 25, "Ba\xC4\x9Flan"},
    {"chkEnabled", Kind::kCheckBox, 89, 54, 53, 17, "Parola:"},
    {"edtPassword", Kind::kEdit, 144, 51, 73, 21, ""},
    {"Bevel1", Kind::kBevel, 8, 88, 281, 2, ""},
    {"BitBtn1", Kind::kPictureButton, 8, 104, 137, 33, "Kullan\xC4\xB1\x63\xC4\xB1lar\xC4\xB1 Yedekle"},
    {"BitBtn2", Kind::kPictureButton, 8, 152, 137, 33, "Kullan\xC4\xB1\x63\xC4\xB1lar\xC4\xB1 Geri Y\xC3\xBCkle"},
    {"Bevel2", Kind::kBevel, 156, 104, 2, 81, ""},
    {"BitBtn3", Kind::kPictureButton, 168, 104, 121, 33, "Verileri Yedekle"},
    {"BitBtn4", Kind::kPictureButton, 168, 152, 121, 33, "Verileri Geri Y\xC3\xBCkle"},
    {"ProgressBar", Kind::kProgressBar, 8, 196, 281, 12, ""},  // shown while users are backed up or restored
    {"StatusLog", Kind::kStatusList, 8, 212, 281, 124, ""},
};

inline constexpr const char* kTabOrder[] = {"btnConnect", "edtNetAddress", "edtNetPort", "edtBaudRate", "edtPassword",
                                            "chkEnabled", "BitBtn1",       "BitBtn2",    "BitBtn3",     "BitBtn4"};

constexpr const Control& Find(std::string_view name) {
    for (const Control& c : kControls)
        if (name == c.name) return c;
    return kControls[0];
}

}  // namespace qv::term::form
