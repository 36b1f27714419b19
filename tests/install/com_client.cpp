// A COM client of the installed configuration database: it finds DBManager through the system's
// class registration alone (CoCreateInstance), builds a node with a value and reads it back.
#include <objbase.h>
#include <qvcomm/qvcommdb.h>

#include <cstdio>

int main() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    int result = 0;
    IDBManager* manager = nullptr;
    const HRESULT hr =
        CoCreateInstance(CLSID_DBManager, nullptr, CLSCTX_INPROC_SERVER, IID_IDBManager, reinterpret_cast<void**>(&manager));
    if (hr != S_OK) {
        std::printf("com client: CoCreateInstance failed (0x%08lx)\n", static_cast<unsigned long>(hr));
        result = 2;
    } else {
        BSTR path = SysAllocString(L"com/client"), name = SysAllocString(L"v"), text = SysAllocString(L"ok");
        IDBNode* node = nullptr;
        BSTR back = nullptr;
        if (manager->CreateNode(path, &node) != S_OK || node->SetString(name, text) != S_OK ||
            node->GetString(name, &back) != S_OK || SysStringLen(back) != 2) {
            result = 3;
        } else {
            std::puts("com client: ok");
        }
        SysFreeString(back);
        if (node) node->Release();
        SysFreeString(path), SysFreeString(name), SysFreeString(text);
        manager->Release();
    }
    CoUninitialize();
    return result;
}
