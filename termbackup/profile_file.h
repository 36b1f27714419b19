// Profile files (Windows "INI" files) as the system's profile functions read them: sections,
// keys and values, in bounded memory, from files of Windows editors too. The user backup file and
// termbackup-cli's site file are such files.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii.h"

namespace qv::term {

using platform::AsciiLower;

// Without the blanks and tabs at both ends, as the system's profile reader takes names, keys and
// values.
std::string_view TrimBlanks(std::string_view s);

// A profile file read in bounded memory, in two passes. The first finds the sections (names in
// file order; a name met again continues its section) with the byte ranges of their lines, and
// how its texts are encoded; the second reads one section's lines when they are asked for. Keys
// go without regard to case and the first occurrence counts, as with the system's profile
// reader; blanks around section names, keys, "=" and values do not count; values are read whole.
//
// Files from Windows editors: a UTF-16 file (with its byte-order mark, as the system's profile
// functions read it) is decoded into memory first; the mark of a UTF-8 file is skipped and its
// texts are UTF-8.
class ProfileFile {
public:
    enum class Encoding { kAnsi, kWindows1254, kUtf8 };

    // A file that cannot be opened reads as one without sections (see opened()).
    explicit ProfileFile(const std::string& file);

    bool opened() const { return static_cast<bool>(in_); }
    // The text of a name or value as UTF-16.
    std::u16string Wide(const std::string& text) const;
    // The section names in file order, as first written.
    const std::vector<std::string>& sections() const { return sections_; }
    // The keys of a section (lower case) with their values, read from the file.
    std::map<std::string, std::string> Values(const std::string& section);

private:
    // The whole of a UTF-16 file (after its mark) as UTF-8 in memory.
    static std::unique_ptr<std::istream> DecodeUtf16(std::istream& in, bool little_endian);
    void Scan();

    std::unique_ptr<std::istream> in_;
    Encoding encoding_ = Encoding::kAnsi;
    std::vector<std::string> sections_;
    // lower section name -> the byte ranges of its lines, one per occurrence
    std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> ranges_;
};

}  // namespace qv::term
