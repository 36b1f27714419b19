// qvcommdb-dump: prints the tree of a store file, nodes indented, values with their texts.
//
//   qvcommdb-dump [FILE]    the file named, else the machine's default store (when there is none
//                           yet, it says so)
//
// The file is read as it is, without the store's mutex: the tool never changes it. It says so
// clearly when the file does not load, and exits with status 1.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "common/command_line.h"
#include "platform/codepage.h"
#include "platform/com_ptr.h"
#include "platform/files.h"
#include "qvcommdb/db_manager.h"
#include "qvcommdb/shared_store.h"
#include "qvcommdb/store_format.h"
#include "qvcommdb/xml_parser.h"

namespace {

void Print(const qv::db::DBNode& node, int level) {
    std::printf("%*s%.*s\n", level * 2, "", static_cast<int>(node.name().size()), node.name().data());
    node.ForEachValue([&](const qv::db::ValueEntry& v) {
        std::printf("%*s%.*s = \"%.*s\"\n", level * 2 + 2, "", static_cast<int>(v.name.size()), v.name.data(),
                    static_cast<int>(v.text.size()), v.text.data());
    });
    node.children().ForEach([&](const qv::db::DBNode* c) { Print(*c, level + 1); });
}

}  // namespace

int main(int argc, char** argv) {
    static const qv::cli::Tool tool{
        "qvcommdb-dump", "usage: qvcommdb-dump [FILE]\n",
        "\nPrints the tree of a store file (the machine's default store without FILE), or says where and\n"
        "why it does not load. On Linux the default store is under QV_SYSTEM_DIR when it is set.\n"
        "\n"
        "Exit status: 0 printed (or there is no default store yet), 1 the file does not load, 2 a wrong\n"
        "command line.\n"};
    if (int status; qv::cli::HelpOrVersion(tool, argc, argv, &status)) return status;
    if (argc >= 2 && argv[1][0] == '-' && argv[1][1] != 0)
        return qv::cli::UsageError(tool, std::string("unknown option ") + argv[1]);
    if (argc > 2) return qv::cli::UsageError(tool, "one file at the most");
    const std::string path = argc == 2 ? argv[1] : qv::db::DefaultStorePath();
    if (!qv::platform::FileExists(qv::platform::NarrowNameToUtf8(path))) {
        if (argc == 2) {
            std::fprintf(stderr, "qvcommdb-dump: %s: there is no such file\n", path.c_str());
            return 1;
        }
        // Nothing has been saved on this machine yet: no fault.
        std::printf("there is no store yet (no file %s)\n", path.c_str());
        return 0;
    }
    std::ifstream in(qv::platform::NativePath(qv::platform::NarrowNameToUtf8(path)), std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "qvcommdb-dump: %s: cannot open the file\n", path.c_str());
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty()) {
        std::fprintf(stderr, "qvcommdb-dump: %s: the file is empty; it does not load\n", path.c_str());
        return 1;
    }
    // The parser once more, for the place of a fault.
    auto parser = qv::xml::XmlParser::Create("ISO-8859-1");
    if (!parser->Parse(text.data(), text.size())) {
        std::fprintf(stderr, "qvcommdb-dump: %s: line %d, column %d: %s; the file does not load\n", path.c_str(),
                     parser->error_line(), parser->error_column(), qv::xml::XmlErrorText(parser->error()));
        return 1;
    }
    auto manager = qv::platform::ComPtr<qv::db::DBManager>::Share(qv::db::DBManager::Create());
    qv::db::MergeStoreText(*manager, text.data(), text.size());
    if (!manager->root()) {
        std::fprintf(stderr, "qvcommdb-dump: %s: no store in the file (its top element is not %s)\n", path.c_str(),
                     qv::db::kRootNodeName);
        return 1;
    }
    Print(*manager->root(), 0);
    return 0;
}
