/*
 * Plays media by the clock alone, with lengths fixed when a file is opened. SimulatedEngine::Open
 * looks the path up in the Scenario first, then in a cache of measured files, and only then
 * measures the file's headers; each device it hands out gets its own MediaLength. Scenario::Parse
 * checks each JSON entry into a MediaLength, and Add files it under its case-folded key, which
 * Find probes with the path's "/"-bounded tails. A SimulatedDevice shares only the engine's clock.
 * Every public call on it except Play first runs Update, so the accrued time and the stop at the
 * end are settled before it answers.
 */
#include "media/simulated/SimulatedEngine.h"

#include "common/Text.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>
#include <sstream>

namespace calmora::media {
namespace {

// Position is the accrued ms. sinceMs_ marks the clock time up to which accruedMs_ has been
// counted, and the count moves only while the device plays.
class SimulatedDevice : public Device {
public:
    SimulatedDevice(const Clock& clock, const MediaLength& length) : clock_(clock), length_(length) {}

    void Play() override {
        Update();
        if (mode_ == Mode::Playing || accruedMs_ >= length_.lengthMs) return;  // at the end: stays stopped
        mode_ = Mode::Playing;
        // The mark is reset only here, so time spent paused or stopped never enters accruedMs_.
        sinceMs_ = clock_.nowMs();
    }
    void Pause() override {
        Update();
        if (mode_ == Mode::Playing) mode_ = Mode::Paused;
    }
    Mode GetMode() override {
        Update();
        return mode_;
    }
    std::int64_t PositionMs() override {
        Update();
        return accruedMs_;
    }
    std::int64_t PositionFrames() override {
        if (!length_.HasVideo())
            throw MediaError(mcierr::Unsupported, "This media device plays a sound: it has no frames to count.");
        Update();
        // Rounded down: at 25 fps (25/1) with 1000 ms accrued this gives 25000 / 1000 = 25, and at
        // 29.97 fps (2997/100) it gives 2997000 / 100000 = 29.
        const std::int64_t frames = accruedMs_ * length_.fpsNum / (1000 * length_.fpsDen);
        // The cap holds the count at the frame total when the length was rounded up past the last
        // frame.
        return std::min(frames, length_.frames);
    }

    // Returns the clock time at which the chosen reading may next differ, or kNoTimedChange when
    // the device is not playing, since nothing then moves by time. The end of the media bounds
    // every answer, because the device stops there.
    std::int64_t NextChangeMs(std::int64_t nowMs, Reading reading, std::int64_t positionFrom) override {
        Update();
        if (mode_ != Mode::Playing) return kNoTimedChange;
        const std::int64_t end = nowMs + (length_.lengthMs - accruedMs_);
        if (reading == Reading::Mode) return end;
        if (reading == Reading::PositionMs) {
            if (positionFrom >= length_.lengthMs) return end;
            // Waits until the accrued time reaches positionFrom. The answer is at least 1 ms
            // ahead, so a caller already at or past that position is not told the change is now.
            return nowMs + std::max<std::int64_t>(1, positionFrom - accruedMs_);
        }
        if (!length_.HasVideo()) return end;
        // The first whole ms at which the frame count moves on to a count that counts.
        const std::int64_t next = std::max(accruedMs_ * length_.fpsNum / (1000 * length_.fpsDen) + 1, positionFrom);
        // A frame beyond the total is never shown, so the next change is the stop at the end.
        if (next > length_.frames) return end;
        // The accrued ms at which frame next begins, rounded up. At 25 fps with 1000 ms accrued,
        // next is 26 and at is 26000 / 25 = 1040, so the answer is nowMs + 40.
        const std::int64_t at = (next * 1000 * length_.fpsDen + length_.fpsNum - 1) / length_.fpsNum;
        return std::min(end, nowMs + (at - accruedMs_));
    }

private:
    // Brings the accrued time up to the clock; the end of the media stops the device.
    void Update() {
        if (mode_ != Mode::Playing) return;
        const std::int64_t now = clock_.nowMs();
        // Clamped at 0, so a clock reading earlier than the mark never takes time away.
        accruedMs_ += std::max<std::int64_t>(0, now - sinceMs_);
        sinceMs_ = now;
        if (accruedMs_ >= length_.lengthMs) {
            // Held at the length so a late reading does not overshoot; Play then refuses to start
            // again from here.
            accruedMs_ = length_.lengthMs;
            mode_ = Mode::Stopped;
        }
    }

    const Clock& clock_;
    const MediaLength length_;
    Mode mode_ = Mode::Stopped;
    std::int64_t accruedMs_ = 0;
    std::int64_t sinceMs_ = 0;
};

// Every scenario fault becomes a DeviceFailure whose message starts with origin.
[[noreturn]] void Bad(std::string_view origin, const std::string& what) {
    throw MediaError(mcierr::DeviceFailure, std::string(origin) + ": " + what);
}

std::string NormalizeKey(std::string_view key) {
    std::string k(key);
    std::replace(k.begin(), k.end(), '\\', '/');
    while (k.rfind("./", 0) == 0) k.erase(0, 2);
    return k;
}

std::int64_t WholeNumber(const nlohmann::json& v, std::string_view origin, const std::string& key, const char* field) {
    // Takes an integer, or a float with no fraction below 9e15, where a double still holds every
    // whole number exactly. For example, 4000.0 gives 4000, while 4000.5 and -1 are refused.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::int64_t>();
    if (v.is_number_float() && v.get<double>() >= 0 && v.get<double>() < 9e15 &&
        std::floor(v.get<double>()) == v.get<double>())
        return static_cast<std::int64_t>(v.get<double>());
    Bad(origin, "\"" + std::string(field) + "\" of \"" + key + "\" must be a whole number of at least 0.");
}

MediaLength ParseEntry(const nlohmann::json& e, std::string_view origin, const std::string& key) {
    if (!e.is_object()) Bad(origin, "the entry \"" + key + "\" must be an object.");
    const bool hasDuration = e.contains("duration_ms");
    const bool hasFrames = e.contains("frames");
    const bool hasFps = e.contains("fps");
    // Exactly one of the two must be given: an entry with both or with neither is refused.
    if (hasDuration == hasFrames)
        Bad(origin, "the entry \"" + key + "\" must give either \"duration_ms\" or \"frames\" with \"fps\".");
    if (hasFrames && !hasFps) Bad(origin, "the entry \"" + key + "\" gives \"frames\" without \"fps\".");
    MediaLength m;
    if (hasFps) {
        const auto& f = e.at("fps");
        if (!f.is_number() || !(f.get<double>() > 0) || f.get<double>() > 1000)
            Bad(origin, "\"fps\" of \"" + key + "\" must be a number above 0 and at most 1000.");
        // Kept as a fraction in thousandths, so that 29.97 and 25 both count frames exactly.
        std::int64_t num = std::llround(f.get<double>() * 1000);
        std::int64_t den = 1000;
        // An fps below 0.0005 rounds to 0 thousandths, which would leave nothing valid to divide
        // by when counting frames.
        if (num == 0) Bad(origin, "\"fps\" of \"" + key + "\" is too small.");
        // Reduced, so 25 becomes 25/1 and 29.97 becomes 2997/100.
        const std::int64_t g = std::gcd(num, den);
        m.fpsNum = num / g;
        m.fpsDen = den / g;
    }
    if (hasDuration) {
        m.lengthMs = WholeNumber(e.at("duration_ms"), origin, key, "duration_ms");
        // A duration given with an fps holds the whole frames it covers, rounded down: 4000 ms at
        // 25 fps is 100 frames.
        if (m.HasVideo()) m.frames = m.lengthMs * m.fpsNum / (1000 * m.fpsDen);
    } else {
        m.frames = WholeNumber(e.at("frames"), origin, key, "frames");
        // With fpsDen at most 1000, this bound keeps products such as next * 1000 * fpsDen in
        // NextChangeMs below about 1.1e18, inside int64.
        if (m.frames > std::int64_t{1} << 40) Bad(origin, "\"frames\" of \"" + key + "\" is too large.");
        m.lengthMs = VideoLengthMs(m.frames, m.fpsNum, m.fpsDen);
    }
    return m;
}

}  // namespace

Scenario Scenario::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Bad("The media scenario \"" + path + "\"", "it cannot be read.");
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str(), "The media scenario \"" + path + "\"");
}

Scenario Scenario::Parse(std::string_view json, std::string_view origin) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& e) {
        // A parse error becomes a DeviceFailure carrying the parser's own words.
        Bad(origin, std::string("it is not valid JSON (") + e.what() + ").");
    }
    if (!doc.is_object() || !doc.contains("files") || !doc.at("files").is_object())
        Bad(origin, "it must be an object with an object \"files\".");
    Scenario s;
    for (const auto& [key, entry] : doc.at("files").items()) {
        // Checked on the normalized form, so a key such as "./" is refused as well.
        if (NormalizeKey(key).empty()) Bad(origin, "a file key is empty.");
        // A repeated key is kept next to the earlier one; when both are spelt alike, Find returns
        // the one added first.
        s.Add(key, ParseEntry(entry, origin, key));
    }
    return s;
}

void Scenario::Add(std::string_view key, const MediaLength& length) {
    Entry e;
    e.key = NormalizeKey(key);
    e.absolute = !e.key.empty() && e.key.front() == '/';
    e.length = length;
    // Entries sharing a folded key are listed in the order added, and Find's tie-break depends on
    // that order.
    index_[FoldCase(e.key)].push_back(entries_.size());
    entries_.push_back(std::move(e));
}

const MediaLength* Scenario::Find(std::string_view path) const {
    // A key matches the whole path, or (relative keys only) the tail after one of its "/", letter case
    // aside. Tails are tried longest first, so the first that matches holds the longest keys; among
    // those the first spelt exactly like the path wins, else the first added.
    std::size_t start = 0;
    // For "/r/Sound/a.mp2" the tails are the whole path, then "r/Sound/a.mp2", "Sound/a.mp2" and
    // "a.mp2". whole is true only on the first pass, which is the only one an absolute key can
    // match.
    for (bool whole = true;; whole = false) {
        const std::string_view tail = path.substr(start);
        if (const auto it = index_.find(FoldCase(tail)); it != index_.end()) {
            const Entry* best = nullptr;
            for (const std::size_t i : it->second) {
                const Entry& e = entries_[i];
                // Folding may change lengths: the key must also be as long as the tail it matches.
                if ((e.absolute && !whole) || e.key.size() != tail.size()) continue;
                // An exact spelling returns at once; otherwise the first entry of the same length
                // is kept as the fallback.
                if (e.key == tail) return &e.length;
                if (!best) best = &e;
            }
            if (best) return &best->length;
        }
        const std::size_t slash = path.find('/', start);
        // With no "/" left there is no shorter tail to try.
        if (slash == std::string_view::npos) return nullptr;
        start = slash + 1;
    }
}

SimulatedEngine::SimulatedEngine(const Clock& clock, Scenario scenario)
    : clock_(clock), scenario_(std::move(scenario)) {}

std::unique_ptr<Device> SimulatedEngine::Open(const OpenParams& params) {
    // A listed path needs no file on disk.
    if (const MediaLength* listed = scenario_.Find(params.path))
        return std::make_unique<SimulatedDevice>(clock_, *listed);

    struct stat st {};
    const bool present = ::stat(params.path.c_str(), &st) == 0;
    const std::int64_t mtimeNs = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (present) {
        auto it = measured_.find(params.path);
        // A cached length is reused only while the size and the nanosecond modification time are
        // unchanged, so a rewritten file is measured again.
        if (it != measured_.end() && it->second.size == st.st_size && it->second.mtimeNs == mtimeNs)
            return std::make_unique<SimulatedDevice>(clock_, it->second.length);
    }
    const MediaLength length = MeasureMediaFile(params.path);  // throws for missing and foreign files
    // A path that stat could not see is not cached.
    if (present) measured_[params.path] = Measured{st.st_size, mtimeNs, length};
    return std::make_unique<SimulatedDevice>(clock_, length);
}

std::unique_ptr<Engine> MakeSimulatedEngine(const Clock& clock, const std::string& scenarioPath) {
    // An empty path gives an empty scenario, so every opened file is measured from its headers.
    return std::make_unique<SimulatedEngine>(clock, scenarioPath.empty() ? Scenario{} : Scenario::Load(scenarioPath));
}

}  // namespace calmora::media
