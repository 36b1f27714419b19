#include "qvcommdb/db_value.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/bstr.h"
#include "platform/com_boundary.h"
#include "qvcommdb/base64.h"
#include "qvcommdb/parse_dword.h"
#include "qvcommdb/tree_generation.h"

namespace qv::db {

namespace {
// Whether a text holds a byte the store file writes as a reference: a control byte, '"', '&',
// '<' or '>'. Eight bytes a step: a word has a zero byte exactly when (w - 0x01..) & ~w & 0x80..
// is not zero, and a byte below 0x20 when the same holds with 0x20 in place of 0x01.
bool NeedsEscape(std::string_view text) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    auto has_zero = [](uint64_t w) { return (w - kOnes) & ~w & kHigh; };
    const char* p = text.data();
    size_t n = text.size();
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        if (((w - kOnes * 0x20) & ~w & kHigh) | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '&')) |
            has_zero(w ^ (kOnes * '<')) | has_zero(w ^ (kOnes * '>')))
            return true;
    }
    for (; n > 0; --n, ++p) {
        const unsigned char b = static_cast<unsigned char>(*p);
        if (b < 0x20 || b == '"' || b == '&' || b == '<' || b == '>') return true;
    }
    return false;
}

std::vector<unsigned char>& BlobBuffer() {
    static std::vector<unsigned char> buffer;
    return buffer;
}
}  // namespace

unsigned char* FillBlobBuffer(std::string_view base64_text, ULONG* size) {
    auto& buffer = BlobBuffer();
    const std::vector<unsigned char> bytes = Base64Decode(std::string(base64_text));
    buffer.assign(bytes.begin(), bytes.end());  // in place while it fits
    *size = static_cast<ULONG>(buffer.size());
    return buffer.data();
}

std::unique_ptr<char[]> DBValue::MakeBlock(std::string_view name, std::string_view text) {
    if (text.size() >= kEscapeFlag) throw std::length_error("value text too long");
    const uint32_t n = static_cast<uint32_t>(name.size());
    const uint32_t t = static_cast<uint32_t>(text.size()) | (NeedsEscape(text) ? kEscapeFlag : 0);
    std::unique_ptr<char[]> block(new char[8 + name.size() + 1 + text.size() + 1]);
    std::memcpy(block.get(), &n, 4);
    std::memcpy(block.get() + 4, &t, 4);
    char* p = block.get() + 8;
    std::memcpy(p, name.data(), name.size());
    p[name.size()] = '\0';
    p += name.size() + 1;
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    return block;
}

DBValue::DBValue(std::string_view name, std::string_view text) : ComObject(1), block_(MakeBlock(name, text)) {}

DBValue* DBValue::Create(std::string_view name, std::string_view text) {
    TreeChanged();
    return new DBValue(name, text);
}


void DBValue::SetText(std::string_view text) {
    if (text == this->text()) return;
    block_ = MakeBlock(name(), text);
    TreeChanged();
    if (node_) MarkNodeChanged(node_);
}

HRESULT DBValue::GetDWord(ULONG* pValue) noexcept {
    if (!pValue) return E_POINTER;
    if (text().empty()) return E_FAIL;
    *pValue = ParseDWord(text());
    return S_OK;
}

HRESULT DBValue::GetString(BSTR* pVal) {
    return platform::Guarded([&] {
        if (!pVal) return E_POINTER;
        if (text().empty()) return E_FAIL;
        *pVal = platform::AnsiToBstr(text());
        return *pVal ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT DBValue::GetName(BSTR* pName) {
    return platform::Guarded([&] {
        if (!pName) return E_POINTER;
        *pName = platform::AnsiToBstr(name());
        return *pName ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT DBValue::GetType(QVDB_Type* pType) noexcept {
    if (!pType) return E_POINTER;
    *pType = static_cast<QVDB_Type>(type_);
    return S_OK;
}

HRESULT DBValue::GetInterface(IDBNode**) noexcept { return S_OK; }

HRESULT DBValue::GetBlob(ULONG* pSize, unsigned char** ppBlob) {
    return platform::Guarded([&] {
        if (!pSize || !ppBlob) return E_POINTER;
        *ppBlob = FillBlobBuffer(text(), pSize);
        return S_OK;
    });
}

HRESULT DBValue::SetDWord(ULONG Value) {
    return platform::Guarded([&] {
        SetText(std::to_string(static_cast<int32_t>(Value)));
        return S_OK;
    });
}

HRESULT DBValue::SetString(BSTR Val) {
    return platform::Guarded([&] {
        if (!Val) return E_INVALIDARG;
        SetText(platform::BstrToAnsi(Val));
        return S_OK;
    });
}

HRESULT DBValue::SetInterface(BSTR, IDBNode*) noexcept { return S_OK; }

HRESULT DBValue::SetBlob(BSTR, ULONG Size, unsigned char* pBlob) {
    return platform::Guarded([&] {
        if (Size != 0 && !pBlob) return E_POINTER;
        SetText(Base64Encode(pBlob, Size));
        return S_OK;
    });
}

}  // namespace qv::db
