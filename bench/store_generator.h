// The stores the benchmarks measure: sections of 100 nodes (a section node and 99 items), each
// node with a path, a name that needs escaping and a type, as a plug-in list grows. Built
// through the tree's own operations (those the loader uses) and composed into a file's text.
#pragma once

#include <cstdio>
#include <string>

#include "platform/com_ptr.h"
#include "qvcommdb/db_manager.h"
#include "qvcommdb/store_format.h"

namespace qv::bench {

inline constexpr int kItemsPerSection = 99;

inline void BuildStoreTree(db::DBManager& manager, int sections) {
    db::DBNode* root = manager.GetOrMakeRoot();
    unsigned seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    char name[32], text[96];
    for (int s = 0; s < sections; ++s) {
        db::DBNode* section = nullptr;
        std::snprintf(name, sizeof name, "section%04d", s);
        root->GetOrMakeChild(name, &section);
        for (int i = 0; i <= kItemsPerSection; ++i) {
            db::DBNode* node = section;
            if (i > 0) {
                std::snprintf(name, sizeof name, "item%03d", i);
                section->GetOrMakeChild(name, &node);
            }
            db::DBValue* v = nullptr;
            node->GetOrMakeValue("PATH", &v);
            std::snprintf(text, sizeof text, "C:\\Program Files\\Quorvex\\plugins\\mod%08X.dll", next());
            v->SetText(text);
            node->GetOrMakeValue("name", &v);
            std::snprintf(text, sizeof text, "Component \"%u\" <%u> & more", next() % 100000, next() % 1000);
            v->SetText(text);
            node->GetOrMakeValue("type", &v);
            std::snprintf(text, sizeof text, "qv.class.%u", next() % 100000);
            v->SetText(text);
        }
    }
}

// The text of a store of `sections` sections (about 15 KB each).
inline std::string StoreText(int sections) {
    auto manager = platform::ComPtr<db::DBManager>::Share(db::DBManager::Create());
    BuildStoreTree(*manager, sections);
    std::string text;
    db::ComposeStoreText(*manager, &text);
    return text;
}

}  // namespace qv::bench
