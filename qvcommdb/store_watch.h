// Change notification of a manager's store: the watches of one manager and the thread of the
// database that serves them. The thread sleeps on the store's change signal (bumped by every
// save of every process, under the store mutex); when it wakes it reads the store with a
// manager of its own, compares each watched subtree with what it held, and tells the watches
// whose subtree changed, after its read access has ended.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/change_signal.h"
#include "platform/com_ptr.h"
#include "qvcomm/qvcommdb.h"

namespace qv::db {

class StoreWatcher {
public:
    // `store_path`: the store of the manager, as Init gave it (empty: the default store).
    explicit StoreWatcher(std::string store_path);
    ~StoreWatcher();
    StoreWatcher(const StoreWatcher&) = delete;
    StoreWatcher& operator=(const StoreWatcher&) = delete;

    // A watch of the subtree at `path` told through `sink`, or through `handle` when the sink is
    // null. Returns once the subtree's present content is known, so that every later save that
    // changes it is told.
    HRESULT Add(const std::string& path, platform::ComPtr<IDBChangeSink> sink,
                std::unique_ptr<platform::WakeHandle> handle, ULONG* cookie, ULONG* native_handle);
    // Once it returns, the watch's sink is not called again (also when called from the sink).
    HRESULT Remove(ULONG cookie);

private:
    struct Watch {
        ULONG cookie = 0;
        std::string path;  // as the module gave it
        platform::ComPtr<IDBChangeSink> sink;
        std::unique_ptr<platform::WakeHandle> handle;
        uint64_t digest = 0;
        bool known = false;  // the digest was taken
    };

    void Run();
    // Reads the store when something changed or a watch waits for its first digest, and tells
    // the watches whose subtree changed. False once the watcher is to stop.
    bool Look(bool changed);
    // The digests of the subtrees at `paths` as the store file holds them now.
    std::vector<uint64_t> Digests(const std::vector<std::string>& paths) const;

    std::string store_path_;
    std::unique_ptr<platform::ChangeSignal> signal_;
    std::mutex lock_;  // the watches and the flags below
    std::condition_variable known_;
    std::vector<std::shared_ptr<Watch>> watches_;
    ULONG next_cookie_ = 1;
    bool stop_ = false;
    bool pending_ = false;  // a watch waits for its first digest
    std::recursive_mutex telling_;  // held while watches are told
    std::thread thread_;
};

}  // namespace qv::db
