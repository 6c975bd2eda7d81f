// A host embedding the Calmora player control without a display: the headless runtime on a virtual
// clock and the simulated media engine play a lesson in a moment, one asana after the other, each
// started from the VideoEnd of the one before.
//
//   embed RESOURCEDIR ASANA...
//
// Prints what the control reports (failed media commands, its message boxes) and each VideoEnd.
// Exit status: 0 after the last VideoEnd, 1 on an error, 2 on wrong usage, 3 when the lesson stops
// without its last VideoEnd.
#include <calmora/sync.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

class Printer final : public calmora::TraceSink {
public:
    void MediaFailure(std::string_view command, std::string_view reason) override {
        std::printf("fail \"%.*s\": %.*s\n", int(command.size()), command.data(), int(reason.size()), reason.data());
    }
    void MessageBox(std::string_view prompt) override {
        std::printf("msgbox \"%.*s\"\n", int(prompt.size()), prompt.data());
    }
};

class Site final : public calmora::ContainerSite {
public:
    Site(calmora::Forms& forms, std::vector<std::string> lesson) : forms_(forms), lesson_(std::move(lesson)) {}

    void PropertyChanged(std::string_view) override {}  // nothing saved here
    void RaiseEvent(int dispid, std::string_view) override {
        if (dispid != calmora::dispid::VideoEnd) return;
        std::printf("VideoEnd %s at %lld ms\n", lesson_[next_ - 1].c_str(),
                    static_cast<long long>(forms_.clock().nowMs()));
        if (next_ < lesson_.size()) {
            control->put_AsanaNaME(lesson_[next_++]);
            control->fileOpen();  // allowed inside the handler
        } else {
            finished = true;
        }
    }
    calmora::Forms& Runtime() override { return forms_; }
    std::string MediaEngine() override { return "sim"; }
    calmora::TraceSink* Trace() override { return &trace_; }

    calmora::IVideoCntl* control = nullptr;
    bool finished = false;

private:
    calmora::Forms& forms_;
    std::vector<std::string> lesson_;
    std::size_t next_ = 1;
    Printer trace_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: embed RESOURCEDIR ASANA...\n");
        return 2;
    }
    if (!CalmoraSyncApiCompatible(CALMORA_SYNC_API_VERSION)) {
        std::fprintf(stderr, "embed: sync.ocx %s does not serve API version %d\n", CalmoraSyncVersion(),
                     CALMORA_SYNC_API_VERSION);
        return 1;
    }
    std::printf("sync.ocx %s\n", CalmoraSyncVersion());

    auto forms = calmora::CreateHeadlessRuntime(calmora::HeadlessRuntime::ClockKind::Virtual);
    Site site(*forms, {argv + 2, argv + argc});
    void* factory = nullptr;
    if (DllGetClassObject(&calmora::CLSID_VideoCntl, &calmora::IID_IClassFactory, &factory) != kS_OK) {
        std::fprintf(stderr, "embed: no class factory\n");
        return 1;
    }
    auto control = static_cast<calmora::IClassFactory*>(factory)->CreateInstance(site);
    site.control = control.get();
    try {
        control->InitNew();
        control->put_Resourcedir(argv[1]);  // no trailing separator
        control->put_AsanaNaME(argv[2]);
        control->fileOpen();
        // An hour of virtual time at most; the loop also ends when nothing is scheduled any more.
        forms->RunUntil([&] { return site.finished || forms->clock().nowMs() > 3'600'000; });
    } catch (const calmora::RuntimeError& e) {
        std::fprintf(stderr, "embed: error %d: %s\n", e.number(), e.description().c_str());
        return 1;
    }
    return site.finished ? 0 : 3;
}
