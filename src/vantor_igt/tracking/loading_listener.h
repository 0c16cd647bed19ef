// What the tracking loop tells each change of the loading state: the timer links.
#pragma once

#include <cstdint>

namespace vantor {

// Told each change of the loading state on the tracking thread, right after it is queued: the
// timer links. It must not block.
class LoadingListener {
public:
    virtual ~LoadingListener() = default;
    // The loading state is now `loading`, by change number `seq` (see LoadingChange).
    virtual void set_loading(bool loading, std::uint64_t seq) = 0;
};

}  // namespace vantor
