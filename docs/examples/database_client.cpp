// A client of the configuration database: writes two settings in one access, then reads them
// back with a second manager, as another process would.
//
//   database_client [STORE]   the store file STORE (its directory must exist), else the
//                              machine's default store
//
// Built against the installed kit:
//   c++ -std=c++17 database_client.cpp $(pkg-config --cflags --libs qvcommdb) -o database_client
#include <qvcomm/qvcommdb.h>

#include <cstdio>
#include <string>

namespace {

// A BSTR made from an ASCII text, freed when it goes out of scope.
class Text {
public:
    explicit Text(const char* ascii) {
        std::basic_string<OLECHAR> wide(ascii, ascii + std::char_traits<char>::length(ascii));
        bstr_ = SysAllocString(wide.c_str());
    }
    ~Text() { SysFreeString(bstr_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    operator BSTR() const { return bstr_; }

private:
    BSTR bstr_;
};

// The ASCII characters of a BSTR the database handed out, which is then freed.
std::string Take(BSTR text) {
    std::string ascii;
    for (UINT i = 0; i < SysStringLen(text); ++i) ascii += static_cast<char>(text[i]);
    SysFreeString(text);
    return ascii;
}

bool Failed(HRESULT hr, const char* what) {
    if (hr == S_OK) return false;
    std::fprintf(stderr, "database_client: %s failed: 0x%08X\n", what, static_cast<unsigned>(hr));
    return true;
}

// A new manager from the module's class object.
IDBManager* MakeManager(const char* store) {
    IClassFactory* factory = nullptr;
    if (Failed(DllGetClassObject(CLSID_DBManager, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
               "DllGetClassObject"))
        return nullptr;
    IDBManager* manager = nullptr;
    const HRESULT hr = factory->CreateInstance(nullptr, IID_IDBManager, reinterpret_cast<void**>(&manager));
    factory->Release();
    if (Failed(hr, "CreateInstance")) return nullptr;
    // An empty name keeps the default store.
    manager->Init(Text(store ? store : ""));
    return manager;
}

bool Write(const char* store) {
    IDBManager* manager = MakeManager(store);
    if (!manager) return false;
    // The access type first: without it every Open fails with E_FAIL.
    manager->SetAccessType(QVDB_Access_WRITE, nullptr);
    IDBNode* display = nullptr;
    bool ok = !Failed(manager->CreateNode(Text("Example/Display"), &display), "CreateNode");
    // The outermost Open loads the store and holds the machine's store mutex until the Close.
    if (ok) ok = !Failed(display->Open(QVDB_Access_WRITE), "Open for writing");
    if (ok) {
        display->SetString(Text("Title"), Text("Front desk"));
        display->SetDWord(Text("Width"), 1024);
        // The outermost Close saves the whole tree; its result says whether the save succeeded.
        ok = !Failed(display->Close(), "Close (the save)");
    }
    if (display) display->Release();
    manager->Release();
    return ok;
}

bool Read(const char* store) {
    IDBManager* manager = MakeManager(store);
    if (!manager) return false;
    manager->SetAccessType(QVDB_Access_READ, nullptr);
    IDBNode* display = nullptr;
    bool ok = !Failed(manager->CreateNode(Text("Example/Display"), &display), "CreateNode");
    // A read open of a node the store does not hold is refused with E_INVALIDARG.
    if (ok) ok = !Failed(display->Open(QVDB_Access_READ), "Open for reading");
    if (ok) {
        BSTR title = nullptr;
        ULONG width = 0;
        if (!Failed(display->GetString(Text("Title"), &title), "GetString") &&
            !Failed(display->GetDWord(Text("Width"), &width), "GetDWord"))
            std::printf("Title = %s, Width = %u\n", Take(title).c_str(), static_cast<unsigned>(width));
        else
            ok = false;
        display->Close();  // a reader's Close writes nothing
    }
    if (display) display->Release();
    manager->Release();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const char* store = argc > 1 ? argv[1] : nullptr;
    return Write(store) && Read(store) ? 0 : 1;
}
