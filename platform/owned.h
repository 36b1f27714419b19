// Owned system resources: a descriptor, a handle, a mapping, a directory stream or a registry
// key that closes itself when its owner goes, on every way out (an exception among them).
//
// A closer names the value that owns nothing and how a value is closed:
//   struct DirCloser { static constexpr DIR* kNone = nullptr; static void Close(DIR* d) { closedir(d); } };
//   using OwnedDir = Owned<DIR*, DirCloser>;
// The backends define the closers of their own kinds of resource.
#pragma once

#include <utility>

namespace qv::platform {

template <class T, class Closer>
class Owned {
public:
    Owned() = default;
    explicit Owned(T value) : value_(value) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& o) noexcept : value_(std::exchange(o.value_, Closer::kNone)) {}
    Owned& operator=(Owned&& o) noexcept {
        if (this != &o) reset(std::exchange(o.value_, Closer::kNone));
        return *this;
    }
    ~Owned() { reset(); }

    T get() const { return value_; }
    explicit operator bool() const { return value_ != Closer::kNone; }
    // Gives the value up without closing it.
    T release() { return std::exchange(value_, Closer::kNone); }
    // Closes what is owned and owns `value` instead.
    void reset(T value = Closer::kNone) {
        const T old = std::exchange(value_, value);
        if (old != Closer::kNone) Closer::Close(old);
    }

private:
    T value_ = Closer::kNone;
};

// A POSIX file descriptor (closed with close()).
struct DescriptorCloser {
    static constexpr int kNone = -1;
    static void Close(int fd);
};
using Descriptor = Owned<int, DescriptorCloser>;

}  // namespace qv::platform
