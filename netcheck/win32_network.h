// The network neighbourhood on Windows: the system's network providers walked with
// WNetOpenEnumW and WNetEnumResourceW, as the listing expects them.
#pragma once

#include <vector>

#include "netcheck/listing.h"

namespace qv::net {

class WNetNetwork final : public NetEnumerator {
public:
    WNetNetwork();
    ~WNetNetwork() override;

    int Open(const NetResource* container) override;
    int NextBatch(int enumeration, std::vector<NetResource>* batch) override;
    bool Close(int enumeration) override;

private:
    std::vector<void*> handles_;  // by enumeration number; null once closed
};

}  // namespace qv::net
