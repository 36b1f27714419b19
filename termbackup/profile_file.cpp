/*
 * Reads a profile file in two passes. The constructor recognises a UTF-16 or UTF-8 byte-order mark
 * and turns a UTF-16 file into an in-memory UTF-8 stream. Scan then walks the stream once in 64
 * KiB chunks, recording the byte ranges of each section and settling the text encoding. Values
 * later seeks back into in_ for only one section's ranges, so in_ must stay open and positionable
 * between calls. Wide converts texts by the encoding Scan settled.
 */
#include "termbackup/profile_file.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/utf.h"

namespace qv::term {

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

ProfileFile::ProfileFile(const std::string& file) {
    auto in = std::make_unique<std::ifstream>(platform::NativePath(file), std::ios::binary);
    // A file that cannot be opened leaves in_ null, so there are no sections and the encoding
    // stays kAnsi.
    if (!*in) return;
    char mark[3] = {};
    in->read(mark, 3);
    const auto got = in->gcount();
    // A file shorter than three bytes sets eof and fail on the read, and clearing them lets the
    // following seekg work.
    in->clear();
    // FF FE marks little-endian UTF-16 and FE FF big-endian; the decoded stream holds UTF-8, hence
    // kUtf8.
    if (got >= 2 && ((mark[0] == '\xFF' && mark[1] == '\xFE') || (mark[0] == '\xFE' && mark[1] == '\xFF'))) {
        in_ = DecodeUtf16(*in, mark[0] == '\xFF');
        encoding_ = Encoding::kUtf8;
    } else {
        const bool utf8_mark = got == 3 && mark[0] == '\xEF' && mark[1] == '\xBB' && mark[2] == '\xBF';
        in->seekg(utf8_mark ? 3 : 0);
        if (utf8_mark) encoding_ = Encoding::kUtf8;
        in_ = std::move(in);
    }
    Scan();
}

std::u16string ProfileFile::Wide(const std::string& text) const {
    if (encoding_ == Encoding::kUtf8) return platform::Utf8ToUtf16(text);
    // Text that is not UTF-8 is converted with a flag telling whether the file stayed kAnsi or
    // switched to kWindows1254.
    return platform::FileTextToWide(text, encoding_ == Encoding::kAnsi);
}

std::unique_ptr<std::istream> ProfileFile::DecodeUtf16(std::istream& in, bool little_endian) {
    in.seekg(2);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An odd trailing byte is dropped, so 7 bytes after the mark give 3 units.
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        // Little-endian 41 00 gives lo 0x41 and hi 0, u'A'; big-endian 00 41 gives the same unit
        // from the swapped positions.
        const auto lo = static_cast<unsigned char>(bytes[2 * i + (little_endian ? 0 : 1)]);
        const auto hi = static_cast<unsigned char>(bytes[2 * i + (little_endian ? 1 : 0)]);
        units[i] = static_cast<char16_t>(lo | hi << 8);
    }
    return std::make_unique<std::istringstream>(platform::Utf16ToUtf8(units), std::ios::binary);
}

void ProfileFile::Scan() {
    std::istream& in = *in_;
    std::string line;
    // Points at a key of ranges_, and std::map nodes do not move on insert, so it stays valid as
    // later sections are added.
    const std::string* current = nullptr;  // the lower name of the section being read
    // After a UTF-8 mark this is 3, otherwise 0; every range is an absolute position in in_ for
    // Values to seek to.
    uint64_t offset = static_cast<uint64_t>(in.tellg());  // of the next byte read
    uint64_t line_start = offset;
    std::vector<char> chunk(1 << 16);
    auto end_line = [&](uint64_t next) {
        std::string_view text(line);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        // Checked only while still kAnsi, so the first line that ReadsAsAnsi rejects switches the
        // whole file to kWindows1254 for good.
        if (encoding_ == Encoding::kAnsi && !platform::ReadsAsAnsi(text)) encoding_ = Encoding::kWindows1254;
        text = TrimBlanks(text);
        const size_t close = text.find(']');
        if (!text.empty() && text.front() == '[' && close != std::string_view::npos) {
            // The open section's range ends where this header line starts. For "[a]\nk=v\n[b]\n",
            // a gets {4,4} and becomes {4,8} at [b], and b gets {12,12}.
            if (current) ranges_[*current].back().second = line_start;
            const std::string name(TrimBlanks(text.substr(1, close - 1)));
            const std::string lower = AsciiLower(name);
            // Names match without case, so a repeated "[A]" adds a range but no name, and
            // sections_ keeps the first spelling.
            auto [it, fresh] = ranges_.try_emplace(lower);
            if (fresh) sections_.push_back(name);
            it->second.push_back({next, next});
            current = &it->first;
        }
        line.clear();
        line_start = next;
    };
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto n = static_cast<size_t>(in.gcount());
        for (size_t k = 0; k < n; ++k) {
            // Only '\n' ends a line; a '\r' before it is dropped in end_line, so CRLF and LF files
            // read alike.
            if (chunk[k] == '\n')
                end_line(offset + k + 1);
            else
                line.push_back(chunk[k]);
        }
        offset += n;
    }
    if (!line.empty()) end_line(offset);
    // The last section runs to the end of the stream, and the clear below undoes the eof so that
    // Values can seek.
    if (current) ranges_[*current].back().second = offset;
    in.clear();
}

std::map<std::string, std::string> ProfileFile::Values(const std::string& section) {
    std::map<std::string, std::string> values;
    const auto found = ranges_.find(AsciiLower(section));
    if (!in_ || found == ranges_.end()) return values;
    // Ranges are in file order and emplace keeps the first value, so a repeated key in any
    // occurrence of the section loses.
    for (const auto& [start, end] : found->second) {
        std::string body(static_cast<size_t>(end - start), '\0');
        in_->seekg(static_cast<std::streamoff>(start));
        in_->read(body.data(), static_cast<std::streamsize>(body.size()));
        // A short read keeps only the bytes read, and clear resets the stream for the next range
        // or call.
        body.resize(static_cast<size_t>(in_->gcount()));
        in_->clear();
        std::string_view all(body);
        for (size_t at = 0; at < all.size();) {
            size_t stop = all.find('\n', at);
            if (stop == std::string_view::npos) stop = all.size();
            std::string_view text = all.substr(at, stop - at);
            at = stop + 1;
            if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
            text = TrimBlanks(text);
            // The split is at the first '=', so "Name = a=b" gives key "name" and value "a=b";
            // lines without '=' are skipped.
            const size_t eq = text.find('=');
            if (eq == std::string_view::npos) continue;
            values.emplace(AsciiLower(std::string(TrimBlanks(text.substr(0, eq)))), std::string(TrimBlanks(text.substr(eq + 1))));
        }
    }
    return values;
}

}  // namespace qv::term
