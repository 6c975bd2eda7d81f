#include "media/MediaCommands.h"

#include "media/Engine.h"
#include "media/Engines.h"
#include "media/Interpreter.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <set>

namespace calmora::media {
namespace {

// Commands may carry catalogue text of any length; a box or a log line shows the start of it.
std::string Shown(std::string_view command) {
    constexpr std::size_t kMaxShown = 200;
    if (command.size() <= kMaxShown) return std::string(command);
    std::size_t cut = kMaxShown;
    while (cut > 0 && (static_cast<unsigned char>(command[cut]) & 0xC0) == 0x80) --cut;
    return std::string(command.substr(0, cut)) + "...";
}

void ToStandardError(std::string_view command, std::string_view reason, std::string_view why) {
    const std::string line =
        "calmora media: \"" + Shown(command) + "\" failed: " + std::string(reason) + " (" + std::string(why) + ")\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

struct MediaCommands::Impl {
    Impl(Forms& f, Observer* o) : forms(f), observer(o) {}

    Forms& forms;
    Observer* observer;
    EngineChoice choice;  // unused when the caller gave the engine
    std::unique_ptr<Engine> engine;
    std::unique_ptr<Interpreter> interpreter;  // its devices close before the engine goes
    bool reportShowing = false;
    std::set<std::string, std::less<>> reported;  // failing command texts shown since "close all"

    Interpreter& Bind() {
        if (!interpreter) {
            if (!engine) engine = choice.entry->make(forms, choice.argument);
            interpreter = std::make_unique<Interpreter>(*engine);
        }
        return *interpreter;
    }

    // Runs a command; returns 0 or the error number, with the reason when asked for.
    int Run(std::string_view command, Reply& reply, std::string* reason) {
        Interpreter* interpreter = nullptr;
        try {
            interpreter = &Bind();
        } catch (const std::exception&) {
            return Interpreter::CaughtError(reason, "The media engine could not be started: ");
        }
        Verb verb = Verb::Open;
        const int error = interpreter->TryRun(command, reply, &verb, reason);
        if (error == 0 && verb == Verb::CloseAll) reported.clear();
        return error;
    }

    void Report(std::string_view command, int number, const std::string& reason) {
        const std::string words = FailureInWords(command, number, reason);
        if (observer) {
            observer->Failure(command, reason);
            observer->FailureWords(command, words);
        }
        // The box runs pending events: a failure arriving meanwhile would stack a second box, and a
        // 1 ms timer repeating one failing command would chain boxes without end.
        if (reportShowing) {
            ToStandardError(command, reason, "not shown: another media report is showing");
            return;
        }
        if (reported.find(command) != reported.end()) {
            ToStandardError(command, reason, "shown once already; not shown again until \"close all\"");
            return;
        }
        reported.emplace(command);
        reportShowing = true;
        struct Showing {
            bool& flag;
            ~Showing() { flag = false; }
        } showing{reportShowing};
        forms.MsgBox(words, kReportTitle);
    }
};

MediaCommands::MediaCommands(Forms& forms, std::string engineSpec, Observer* observer)
    : impl_(std::make_shared<Impl>(forms, observer)) {
    impl_->choice = ParseEngineChoice(engineSpec);
}

MediaCommands::MediaCommands(Forms& forms, std::unique_ptr<Engine> engine, Observer* observer)
    : impl_(std::make_shared<Impl>(forms, observer)) {
    impl_->engine = std::move(engine);
}

MediaCommands::~MediaCommands() {
    // Devices close now even when a report of ours is still showing (it keeps the rest alive).
    if (impl_) impl_->interpreter.reset();
}

void MediaCommands::CloseDevices() { impl_->interpreter.reset(); }

bool MediaCommands::Execute(std::string_view command) {
    Impl& m = *impl_;
    if (m.observer) m.observer->Command(command);
    Reply reply;
    std::string reason;
    const int error = m.Run(command, reply, &reason);
    if (error == 0) return true;
    // Held across the modal report, which may destroy this object (see ~MediaCommands).
    const std::shared_ptr<Impl> keep = impl_;
    keep->Report(command, error, reason);
    return false;
}

int MediaCommands::SendString(std::string_view command, std::string& reply, int replyLength,
                              std::intptr_t /*callbackWindow: no notification is ever sent*/) {
    Impl& m = *impl_;
    Reply answer;
    if (const int error = m.Run(command, answer, nullptr); error != 0) {
        if (m.observer) m.observer->Query(command, {}, false);
        return error;
    }
    // Reply and NUL into the first replyLength characters; a reply too long for them is cut.
    const std::size_t capacity = std::min(static_cast<std::size_t>(std::max(replyLength, 0)), reply.size());
    std::string_view written;
    if (capacity > 0) {
        written = answer.view().substr(0, capacity - 1);
        std::copy(written.begin(), written.end(), reply.begin());
        reply[written.size()] = '\0';
    }
    if (m.observer) m.observer->Query(command, written, true);
    return 0;
}

std::int64_t MediaCommands::NextChangeMs(std::int64_t nowMs, std::int64_t positionFrom) {
    return impl_->interpreter ? impl_->interpreter->NextChangeMs(nowMs, positionFrom) : nowMs + 1;
}

int MediaCommands::NewsFd() { return impl_->engine ? impl_->engine->NewsFd() : -1; }

void MediaCommands::TakeNews() {
    if (impl_->engine) impl_->engine->TakeNews();
}

bool MediaCommands::AnyPlaying(std::string* failure) {
    if (failure) failure->clear();
    return impl_->interpreter && impl_->interpreter->AnyPlaying(failure);
}

}  // namespace calmora::media
