// Keys on standard input, for the headless host and the window alike: p pause, r resume, s stop,
// q quit. A terminal is put in single-key mode for the run and restored afterwards.
#pragma once

#include <functional>
#include <memory>

namespace calmora::host {

// What each key does in the host at hand; an action left empty ignores its key.
struct KeyActions {
    std::function<void()> pause;   // p
    std::function<void()> resume;  // r
    std::function<void()> stop;    // s
    std::function<void()> quit;    // q
};

class Keys {
public:
    explicit Keys(KeyActions actions);
    ~Keys();
    Keys(const Keys&) = delete;
    Keys& operator=(const Keys&) = delete;
    // Reads what is waiting, without blocking, and hands each key over.
    void Poll();
    // False once standard input has ended: no key can come any more.
    bool Open() const { return open_; }

private:
    KeyActions actions_;
    bool open_ = true;
    bool restore_ = false;
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

}  // namespace calmora::host
