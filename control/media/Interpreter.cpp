/*
 * Turns media command texts into calls on an Engine's devices and keeps the table of open devices
 * by alias. ParseCommand splits a text into a Command whose alias and file name are views into
 * that text. Interpreter::Parse keeps copies of recent commands so those views outlive the
 * caller's text. TryRun acts on the verb, finds the device by its lower-cased alias, writes
 * answers into a fixed-size Reply and turns exceptions into error numbers. FailureInWords rebuilds
 * a readable sentence from a failed command.
 */
#include "media/Interpreter.h"

#include "common/PathResolver.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <new>

namespace calmora::media {
namespace {

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
constexpr char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// word equals keyword (given in lower case) without regard to ASCII case.
bool Is(std::string_view word, std::string_view keyword) {
    // Only word is lowered, so keyword must be given in lower case: Is("mpegVideo", "mpegvideo")
    // holds, while a mixed-case keyword never matches.
    if (word.size() != keyword.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (Lower(word[i]) != keyword[i]) return false;
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// The blank-separated words of a text, up to a fixed number; `more` tells that further words follow.
struct Words {
    static constexpr std::size_t kMax = 8;
    std::array<std::string_view, kMax> w;
    std::size_t n = 0;
    bool more = false;

    // Stops at the ninth word without storing it. w keeps the first eight, and more records that
    // the text went on.
    explicit Words(std::string_view s) {
        std::size_t i = 0;
        while (true) {
            while (i < s.size() && IsBlank(s[i])) ++i;
            if (i == s.size()) return;
            std::size_t j = i;
            while (j < s.size() && !IsBlank(s[j])) ++j;
            if (n == kMax) {
                more = true;
                return;
            }
            w[n++] = s.substr(i, j - i);
            i = j;
        }
    }
    // Reports kMax + 1 when words were dropped, so a count check rejects an overlong text instead
    // of reading it as exactly eight words.
    std::size_t count() const { return more ? kMax + 1 : n; }
};

// A word of untrusted text for a message: quoted and cut to a readable length (on a UTF-8 boundary).
std::string Quote(std::string_view s) {
    constexpr std::size_t kMaxShown = 80;
    std::string out = "\"";
    // Past 80 bytes the cut backs off over UTF-8 continuation bytes (10xxxxxx). If byte 80
    // continues a character that begins at byte 79, the text is cut at 79 and "..." is added.
    if (s.size() <= kMaxShown) {
        out += s;
    } else {
        std::size_t cut = kMaxShown;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
        out += s.substr(0, cut);
        out += "...";
    }
    out += '"';
    return out;
}

[[noreturn]] void Fail(int number, std::string text) { throw MediaError(number, std::move(text)); }

void ExpectCount(const Words& words, std::size_t wanted, std::string_view verb, std::string_view form) {
    if (words.count() < wanted)
        Fail(mcierr::MissingParameter,
             "The " + std::string(verb) + " command is incomplete; it takes the form \"" + std::string(form) + "\".");
    // The first word past the wanted count is the one named. wanted is at most four here, so that
    // index lies within w.
    if (words.count() > wanted)
        Fail(mcierr::UnrecognizedKeyword, "The word " + Quote(words.w[wanted]) + " does not belong in the " +
                                              std::string(verb) + " command; it takes the form \"" + std::string(form) +
                                              "\".");
}

void ExpectWord(std::string_view word, std::string_view keyword, std::string_view after) {
    if (!Is(word, keyword))
        Fail(mcierr::UnrecognizedKeyword, "Expected \"" + std::string(keyword) + "\" after " + std::string(after) +
                                              " but found " + Quote(word) + ".");
}

std::string_view Alias(std::string_view word, std::string_view verb) {
    // "all" is refused in any case. close reads its word directly, so "close all" never reaches
    // this check.
    if (Is(word, "all"))
        Fail(mcierr::Unsupported,
             "\"all\" names no single device; only \"close all\" may use it, not \"" + std::string(verb) + "\".");
    return word;
}

std::int64_t Integer(std::string_view word) {
    std::int64_t value = 0;
    const char* first = word.data();
    const char* last = word.data() + word.size();
    // from_chars takes a leading minus but no plus; that is the form the control writes.
    auto [end, ec] = std::from_chars(first, last, value);
    // Anything left after the digits, or a value beyond the int64 range, fails; for example,
    // "12px" is refused.
    if (ec != std::errc() || end != last) Fail(mcierr::UnrecognizedKeyword, Quote(word) + " is not a whole number.");
    return value;
}

// The position of the last "alias" with a blank on each side, or npos.
std::size_t LastAliasWord(std::string_view s) {
    constexpr std::string_view kAlias = "alias";
    if (s.size() < kAlias.size() + 2) return std::string_view::npos;
    // The scan runs from the right and stops at index 1, which keeps s[i - 1] and s[i + 5] in
    // range. Because the last match wins, a file path that contains " alias " still parses.
    for (std::size_t i = s.size() - kAlias.size() - 1; i >= 1; --i) {
        if (IsBlank(s[i - 1]) && IsBlank(s[i + kAlias.size()]) && Is(s.substr(i, kAlias.size()), kAlias)) return i;
    }
    return std::string_view::npos;
}

Command ParseOpen(std::string_view rest) {
    constexpr std::string_view kForm = "open <file> alias <name> type mpegVideo [style child parent <window>]";
    Command c;
    c.verb = Verb::Open;
    // rest is trimmed and the scan never tests index 0, so an "alias" in first place is not found.
    // That case is then reported as naming no file.
    const std::size_t at = LastAliasWord(rest);
    if (at == std::string_view::npos) {
        const Words first(rest);
        if (first.n == 0 || Is(first.w[0], "alias"))
            Fail(mcierr::MissingParameter,
                 "The open command names no file; it takes the form \"" + std::string(kForm) + "\".");
        Fail(mcierr::MissingParameter,
             "The open command gives no alias; it takes the form \"" + std::string(kForm) + "\".");
    }
    c.element = Trim(rest.substr(0, at));
    if (c.element.empty())
        Fail(mcierr::MissingParameter,
             "The open command names no file; it takes the form \"" + std::string(kForm) + "\".");

    // Skips the five letters of "alias". The tail then holds the alias, "type", the device type
    // and any style words.
    const Words tail(rest.substr(at + 5));
    // The rest was trimmed and "alias" has a blank after it: at least the alias itself follows.
    c.alias = Alias(tail.w[0], "open");
    if (tail.count() < 3)
        Fail(mcierr::MissingParameter,
             "The open command gives no device type; it takes the form \"" + std::string(kForm) + "\".");
    ExpectWord(tail.w[1], "type", "the alias");
    if (!Is(tail.w[2], "mpegvideo"))
        Fail(mcierr::Unsupported, "The device type " + Quote(tail.w[2]) + " is not supported; only mpegVideo is.");
    if (tail.count() == 3) return c;
    ExpectWord(tail.w[3], "style", "the device type");
    if (tail.count() < 7)
        Fail(mcierr::MissingParameter,
             "The open command's style is incomplete; it takes the form \"style child parent <window>\".");
    ExpectWord(tail.w[4], "child", "\"style\"");
    ExpectWord(tail.w[5], "parent", "\"style child\"");
    c.child = true;
    // For "C:\clips\a.avi alias video type mpegVideo style child parent 1234" this gives element
    // C:\clips\a.avi, alias video and parent 1234.
    c.parent = Integer(tail.w[6]);
    // count() is 9 when more than eight words came, and w[7] is then the eighth word, so the extra
    // word named is always a stored one.
    if (tail.count() > 7)
        Fail(mcierr::UnrecognizedKeyword, "The word " + Quote(tail.w[7]) +
                                              " does not belong in the open command; it takes the form \"" +
                                              std::string(kForm) + "\".");
    return c;
}

std::string UnknownAliasText(std::string_view alias) {
    return "No media device is open under the alias " + Quote(alias) + ".";
}

const char* ModeWord(Mode m) {
    switch (m) {
    case Mode::Playing: return "playing";
    case Mode::Paused: return "paused";
    case Mode::Stopped: break;
    }
    return "stopped";
}

// Untrusted text cut to a readable length on a UTF-8 boundary.
std::string Cut(std::string_view s, std::size_t max) {
    if (s.size() <= max) return std::string(s);
    std::size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return std::string(s.substr(0, cut)) + "...";
}

// "video" and "sound" are the devices the control opens; any other alias is named as such.
std::string DeviceNoun(std::string_view alias) {
    if (Is(alias, "video")) return "video";
    if (Is(alias, "sound")) return "sound";
    // Only the aliases video and sound, in any case, get a bare noun. Other aliases are quoted and
    // cut to 40 bytes.
    return "media device \"" + Cut(alias, 40) + "\"";
}

std::string FileName(std::string_view element) {
    // Both separators count, so C:\clips\a.avi and clips/a.avi both give a.avi.
    const std::size_t slash = element.find_last_of("/\\");
    return Cut(slash == std::string_view::npos ? element : element.substr(slash + 1), 80);
}

std::string ShownPath(std::string_view element) {
    std::string path = Cut(element, 200);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// An engine's reason as the second half of a sentence: no capital after the colon, one full stop.
std::string Cause(std::string_view reason) {
    std::string text(reason);
    while (!text.empty() && (text.back() == '.' || IsBlank(text.back()))) text.pop_back();
    // A capital is lowered only when the next character is not one. So "File not found." becomes
    // "file not found", while "EOF reached" keeps its acronym.
    if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = Lower(text[0]);
    return text.empty() ? "the media engine gave no reason" : text;
}

const char* Done(Verb verb) {
    switch (verb) {
    case Verb::Open: return "opened";
    case Verb::Set: return "set up";
    case Verb::Play: return "played";
    case Verb::Pause: return "paused";
    case Verb::Close:
    case Verb::CloseAll: return "closed";
    case Verb::Status: return "asked where it stands";
    }
    return "used";
}

}  // namespace

std::string FailureInWords(std::string_view command, int number, std::string_view reason) {
    Command c;
    try {
        // The command is parsed again to name the device and the file. A text that does not parse
        // gets only the general sentence with the reason.
        c = ParseCommand(command);
    } catch (const MediaError&) {
        return "A media command could not be carried out: " + Cause(reason) + ".";
    }
    std::string cause;
    // Numbers with a fixed meaning replace the engine's reason; any other number uses the reason
    // itself.
    switch (number) {
    case mcierr::FileNotFound: cause = "the file is missing"; break;
    case mcierr::NotMediaFile: cause = "the file is not a video or a sound"; break;
    case mcierr::NoDecoder: cause = "this computer has no decoder for it"; break;
    case mcierr::UnknownAlias: cause = "it is not open"; break;
    case mcierr::AliasInUse: cause = "one is open already"; break;
    default: cause = Cause(reason); break;
    }
    if (c.verb == Verb::CloseAll) return "The media devices could not be closed: " + cause + ".";
    // A failed "open C:\clips\a.avi alias video type mpegVideo" with FileNotFound reads: The video
    // 'a.avi' could not be opened: the file is missing. (C:/clips/a.avi)
    std::string text = "The " + DeviceNoun(c.alias);
    if (c.verb == Verb::Open) text += " '" + FileName(c.element) + "'";
    text += " could not be " + std::string(Done(c.verb)) + ": " + cause + ".";
    if (c.verb == Verb::Open) text += " (" + ShownPath(c.element) + ")";
    return text;
}

std::string PlaybackFailureInWords(std::string_view alias, std::string_view element, std::string_view reason) {
    return "The " + DeviceNoun(alias) + " '" + FileName(element) + "' stopped playing: " + Cause(reason) + ". (" +
           ShownPath(element) + ")";
}

Command ParseCommand(std::string_view text) {
    const std::string_view s = Trim(text);
    if (s.empty()) Fail(mcierr::MissingParameter, "The media command is empty.");
    std::size_t end = 0;
    while (end < s.size() && !IsBlank(s[end])) ++end;
    const std::string_view verb = s.substr(0, end);
    // The verb is the first run of non-blank characters. rest is trimmed so that word counts and
    // the alias search see no blanks at the edges.
    const std::string_view rest = Trim(s.substr(end));

    // Open is parsed from the raw rest, because its file path may contain blanks that Words would
    // split.
    if (Is(verb, "open")) return ParseOpen(rest);

    const Words words(rest);
    Command c;
    if (Is(verb, "play") || Is(verb, "pause")) {
        c.verb = Is(verb, "play") ? Verb::Play : Verb::Pause;
        ExpectCount(words, 1, c.verb == Verb::Play ? "play" : "pause",
                    c.verb == Verb::Play ? "play <name>" : "pause <name>");
        c.alias = Alias(words.w[0], c.verb == Verb::Play ? "play" : "pause");
    } else if (Is(verb, "close")) {
        ExpectCount(words, 1, "close", "close <name>\" or \"close all");
        // close takes "all" here instead of going through Alias, so "close ALL" closes every
        // device. Any other word is the alias.
        c.verb = Is(words.w[0], "all") ? Verb::CloseAll : Verb::Close;
        if (c.verb == Verb::Close) c.alias = words.w[0];
    } else if (Is(verb, "status")) {
        ExpectCount(words, 2, "status", "status <name> mode|position");
        c.verb = Verb::Status;
        c.alias = Alias(words.w[0], "status");
        if (Is(words.w[1], "mode")) {
            c.item = StatusItem::Mode;
        } else if (Is(words.w[1], "position")) {
            c.item = StatusItem::Position;
        } else {
            Fail(mcierr::UnrecognizedKeyword,
                 "The status item " + Quote(words.w[1]) + " is not supported; only mode and position are.");
        }
    } else if (Is(verb, "set")) {
        ExpectCount(words, 4, "set", "set <name> time format frames|milliseconds");
        c.verb = Verb::Set;
        c.alias = Alias(words.w[0], "set");
        ExpectWord(words.w[1], "time", "the alias");
        ExpectWord(words.w[2], "format", "\"time\"");
        if (Is(words.w[3], "frames")) {
            c.format = TimeFormat::Frames;
        } else if (Is(words.w[3], "milliseconds")) {
            c.format = TimeFormat::Milliseconds;
        } else {
            Fail(mcierr::UnrecognizedKeyword,
                 "The time format " + Quote(words.w[3]) + " is not supported; only frames and milliseconds are.");
        }
    } else {
        Fail(mcierr::UnrecognizedCommand, Quote(verb) + " is not a supported media command.");
    }
    return c;
}

void Reply::Set(std::string_view word) {
    // Longer words are cut to the buffer's size. size_ marks the end, and no terminator is
    // written.
    size_ = std::min(word.size(), sizeof text_);
    std::copy_n(word.data(), size_, text_);
}

void Reply::SetNumber(std::int64_t n) {
    auto [end, ec] = std::to_chars(text_, text_ + sizeof text_, n);
    // A number that does not fit leaves the reply empty instead of cut.
    size_ = ec == std::errc() ? static_cast<std::size_t>(end - text_) : 0;
}

Interpreter::Interpreter(Engine& engine, PathMapper mapPath) : engine_(engine), mapPath_(std::move(mapPath)) {}

Interpreter::~Interpreter() = default;

Interpreter::Slot* Interpreter::Find(std::string_view alias) {
    // Keys are stored lower-cased and Is lowers the alias, so "Video" and "video" find the same
    // slot.
    for (Slot& s : devices_)
        if (Is(alias, s.key)) return &s;
    return nullptr;
}

void Interpreter::Open(const Command& c) {
    auto inUse = [&] {
        Fail(mcierr::AliasInUse, "The alias " + Quote(c.alias) + " is already in use by an open media device.");
    };
    // This first check fails before the engine opens any file.
    if (Find(c.alias)) inUse();
    OpenParams params;
    params.path = mapPath_ ? mapPath_(c.element) : ResolvePath(c.element);
    params.child = c.child;
    params.parentWindow = c.parent;
    std::unique_ptr<Device> device = engine_.Open(params);
    // From here on, a throw destroys device, which closes the device that was just opened.
    if (!device) Fail(mcierr::DeviceFailure, "The media engine could not open " + Quote(params.path) + ".");
    if (Find(c.alias)) inUse();  // opened meanwhile by a command the engine let in
    Slot slot;
    slot.key.resize(c.alias.size());
    std::transform(c.alias.begin(), c.alias.end(), slot.key.begin(), Lower);
    slot.element = c.element;
    slot.device = std::move(device);
    devices_.push_back(std::move(slot));
}

// Returns true at the first playing device and leaves failure untouched. Otherwise failure gets
// the first playback failure in table order, or an empty text.
bool Interpreter::AnyPlaying(std::string* failure) {
    std::string first;
    for (Slot& s : devices_) {
        try {
            if (s.device->GetMode() == Mode::Playing) return true;
            if (first.empty())
                if (std::string why = s.device->PlaybackFailure(); !why.empty())
                    first = PlaybackFailureInWords(s.key, s.element, why);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // A device that cannot say is not playing.
        }
    }
    if (failure) *failure = std::move(first);
    return false;
}

std::int64_t Interpreter::NextChangeMs(std::int64_t nowMs, std::int64_t positionFrom) {
    std::int64_t first = kNoTimedChange;
    for (Slot& s : devices_) {
        // A device whose position was never asked is watched for mode changes only. Once asked, it
        // is watched for its position in the format last set.
        const Reading reading = !s.positionAsked                 ? Reading::Mode
                                : s.format == TimeFormat::Frames ? Reading::PositionFrames
                                                                 : Reading::PositionMs;
        std::int64_t at = nowMs + 1;
        try {
            at = s.device->NextChangeMs(nowMs, reading, positionFrom);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // A device that cannot say promises nothing.
        }
        // The earliest time among the devices wins. The result is kNoTimedChange only when every
        // device gives it or the table is empty; for example, 500, -1 and 300 give 300.
        if (at != kNoTimedChange && (first == kNoTimedChange || at < first)) first = at;
    }
    return first;
}

Verb Interpreter::Run(std::string_view text, Reply& reply) {
    Verb verb = Verb::CloseAll;
    std::string reason;
    if (const int error = TryRun(text, reply, &verb, &reason); error != 0) throw MediaError(error, std::move(reason));
    return verb;
}

int Interpreter::TryRun(std::string_view text, Reply& reply, Verb* verb, std::string* reason) {
    // Cleared first, so a failed command leaves an empty reply.
    reply.Clear();
    try {
        const Command& c = Parse(text);
        if (verb) *verb = c.verb;
        if (c.verb == Verb::Open) {
            Open(c);
            return 0;
        }
        if (c.verb == Verb::CloseAll) {
            std::vector<Slot> closing;
            closing.swap(devices_);
            return 0;  // the devices close here, after the table no longer names them
        }
        Slot* s = Find(c.alias);
        if (!s) {
            if (reason) *reason = UnknownAliasText(c.alias);
            // An unknown alias is returned as a number, not thrown.
            return mcierr::UnknownAlias;
        }
        switch (c.verb) {
        // set only records the format. It changes what later position queries and NextChangeMs
        // read, not the device itself.
        case Verb::Set: s->format = c.format; break;
        case Verb::Play: s->device->Play(); break;
        case Verb::Pause: s->device->Pause(); break;
        case Verb::Close: {
            std::unique_ptr<Device> closing = std::move(s->device);
            // s points into devices_, so its distance from data() is the index to erase.
            devices_.erase(devices_.begin() + (s - devices_.data()));
            break;  // the device closes here, after the table no longer names it
        }
        case Verb::Status:
            if (c.item == StatusItem::Mode) {
                reply.Set(ModeWord(s->device->GetMode()));
            } else {
                // Marks the slot so that NextChangeMs starts watching its position as well as its
                // mode.
                s->positionAsked = true;
                reply.SetNumber(s->format == TimeFormat::Frames ? s->device->PositionFrames()
                                                                : s->device->PositionMs());
            }
            break;
        case Verb::Open:
        case Verb::CloseAll: break;
        }
        return 0;
    } catch (const std::exception&) {
        // Every other exception, except running out of memory, becomes a number through
        // CaughtError.
        return CaughtError(reason, "The media engine failed: ");
    }
}

const Command& Interpreter::Parse(std::string_view text) {
    // Unused slots hold empty text and are skipped. ParseCommand refuses an empty text, so such a
    // text is never stored.
    for (const Parsed& p : parsed_)
        if (p.text.size() == text.size() && !p.text.empty() && p.text == text) return p.command;
    scratch_ = ParseCommand(text);
    // Open commands and texts longer than kParsedLongest come back from scratch_, with views into
    // the caller's text. These views are valid only while that text lives and until the next
    // Parse.
    if (scratch_.verb == Verb::Open || text.size() > kParsedLongest) return scratch_;
    Parsed& slot = parsed_[parsedNext_];
    // The slots are overwritten in turn, oldest first.
    parsedNext_ = (parsedNext_ + 1) % kParsedKept;
    slot.text.assign(text);
    slot.command = scratch_;
    // The same words at the same offsets in the kept copy.
    auto rebase = [&](std::string_view& v) {
        // Empty views, such as the alias of "close all", point into no text and are left alone.
        if (!v.empty())
            v = std::string_view(slot.text).substr(static_cast<std::size_t>(v.data() - text.data()), v.size());
    };
    rebase(slot.command.alias);
    rebase(slot.command.element);
    return slot.command;
}

// Must be called inside a catch block, since it rethrows the exception being handled in order to
// sort it.
int Interpreter::CaughtError(std::string* reason, std::string_view whatFailed) {
    try {
        throw;
    } catch (const RuntimeError& e) {
        if (reason) *reason = e.description();
        // A RuntimeError, including a MediaError, keeps its own number; the number 0 becomes
        // DeviceFailure.
        return e.number() != 0 ? e.number() : mcierr::DeviceFailure;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        if (reason) *reason = std::string(whatFailed) + e.what();
        return mcierr::DeviceFailure;
    }
}

}  // namespace calmora::media
