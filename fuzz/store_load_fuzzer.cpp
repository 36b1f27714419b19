// Fuzzes the load path: any bytes merged into a tree must leave the tree and verdict that the
// parser alone leaves, and a tree whose composed text loads again, into the same text; and a
// save that copies unchanged elements out of the loaded bytes (when the load took them as the
// saved text) must write exactly that composed text. A composed text, loaded, is always taken as
// the saved text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/com_ptr.h"
#include "qvcommdb/db_manager.h"
#include "qvcommdb/store_format.h"
#include "qvcommdb/xml_parser.h"

namespace {

using qv::db::DBManager;
using qv::platform::ComPtr;

ComPtr<DBManager> NewManager() { return ComPtr<DBManager>::Share(DBManager::Create()); }

struct Counter {
    size_t events = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);

    // The bare parser with every callback set.
    Counter counter;
    auto parser = qv::xml::XmlParser::Create("ISO-8859-1");
    parser->SetUserData(&counter);
    parser->SetElementHandlers(
        [](void* u, const char* name, const char** attrs) {
            auto* c = static_cast<Counter*>(u);
            c->events += name[0] != 0;
            for (; attrs[0]; attrs += 2) c->events += attrs[1][0] != 0;
        },
        [](void* u, const char*) { ++static_cast<Counter*>(u)->events; });
    parser->SetCharacterDataHandler([](void* u, const char*, int n) {
        if (n <= 0) std::abort();
        ++static_cast<Counter*>(u)->events;
    });
    parser->Parse(text, size);

    // The load into a tree, then a save and a load of what was loaded. The parser alone makes
    // the same tree, with the same verdict, whether or not the text was read as a save writes it,
    // and so does the reading in two parts.
    auto manager = NewManager();
    const HRESULT loaded = qv::db::MergeStoreText(*manager, text, size);
    auto parsed = NewManager();
    if (qv::db::MergeStoreText(*parsed, text, size, qv::db::MergeRoute::kParser) != loaded) std::abort();
    std::string composed, composed_by_parser;
    const bool has_root = qv::db::ComposeStoreText(*manager, &composed);
    if (has_root != qv::db::ComposeStoreText(*parsed, &composed_by_parser) || composed != composed_by_parser)
        std::abort();
    // Read in two parts at once (the second half on a thread of its own): the same verdict and
    // tree again, and ranges that a save copies.
    auto in_parts = NewManager();
    if (qv::db::MergeStoreText(*in_parts, text, size, qv::db::MergeRoute::kInParts) != loaded) std::abort();
    std::string composed_in_parts;
    if (qv::db::ComposeStoreText(*in_parts, &composed_in_parts) != has_root || composed_in_parts != composed)
        std::abort();
    if (has_root && in_parts->saved_size() == size) {
        qv::db::TextBuffer saved;
        if (!qv::db::ComposeSavedText(*in_parts, std::string_view(text, size), &saved) || saved.view() != composed)
            std::abort();
    }
    if (has_root) {
        const std::string_view input(text, manager->saved_size() == size ? size : 0);
        qv::db::TextBuffer saved;
        if (!qv::db::ComposeSavedText(*manager, input, &saved) || saved.view() != composed) std::abort();
        auto again = NewManager();
        if (qv::db::MergeStoreText(*again, composed.data(), composed.size()) != S_OK) std::abort();
        if (again->saved_size() != composed.size()) std::abort();
        std::string recomposed;
        if (!qv::db::ComposeStoreText(*again, &recomposed) || recomposed != composed) std::abort();
        qv::db::TextBuffer copied;
        if (!qv::db::ComposeSavedText(*again, composed, &copied) || copied.view() != composed) std::abort();
    }
    return 0;
}
