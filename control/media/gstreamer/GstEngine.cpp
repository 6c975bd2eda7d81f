// GStreamer playback behind the media engine interface: one pipeline per open device. A bare MP2
// sound goes through a short pipeline of its own (file, parser, decoder, converters, sink) that is
// kept between devices, so that the next sound only names its file and prerolls, in about half a
// millisecond; videos and everything else go through playbin, which finds out what a file holds.
//
// The device keeps the mode the commands set (stopped after open, playing from "play" on, paused
// after "pause") instead of reading the pipeline's state, which is in transition for a while after
// each change and still says PLAYING at the end of the stream. The end is read from the bus,
// polled on the caller's thread whenever the device is asked anything: no GLib main loop needed.
#include "media/gstreamer/GstElements.h"

#include <gst/base/gstbasesink.h>
#include <gst/base/gsttypefindhelper.h>
#include <gst/video/video.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace calmora::media {
namespace {

// playbin flags: video and audio only. The default flags add soft volume, whose volume element and
// pads are never freed (about 2.6 kB per open and close); subtitles are of no use here.
constexpr guint kVideoAndAudio = 0x3;
// A local file prerolls in tens of milliseconds; a pipeline that takes longer is stuck.
constexpr GstClockTime kPrerollLimit = 10 * GST_SECOND;
// Pictures a counter remembers behind the newest: far more than the sink ever holds ahead of the
// picture on screen.
constexpr std::size_t kPicturesRemembered = 512;
// Enough of a file's head for typefinding to be sure of an MP2 stream: dozens of frames at any bit
// rate.
constexpr std::streamsize kTypefindHead = 64 * 1024;

struct ObjectUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
// An element must be back in NULL before its last reference goes, also when an open fails halfway.
struct ElementRelease {
    void operator()(GstElement* element) const {
        gst_element_set_state(element, GST_STATE_NULL);
        gst_object_unref(element);
    }
};
using ElementPtr = std::unique_ptr<GstElement, ElementRelease>;
using BusPtr = std::unique_ptr<GstBus, ObjectUnref>;
using PadPtr = std::unique_ptr<GstPad, ObjectUnref>;

struct MessageUnref {
    void operator()(GstMessage* message) const { gst_message_unref(message); }
};
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;

struct CapsUnref {
    void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;

struct SampleUnref {
    void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;

struct GFreeDeleter {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

std::string_view KlassOf(GstElement* element) {
    GstElementFactory* factory = element ? gst_element_get_factory(element) : nullptr;
    const gchar* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    return klass ? klass : "";
}

// A parser or decoder of the video stream: when one of these fails, the video cannot be decoded.
bool IsVideoCodecElement(GstElement* element) {
    std::string_view klass = KlassOf(element);
    return klass.find("Video") != std::string_view::npos &&
           (klass.find("Decoder") != std::string_view::npos || klass.find("Parser") != std::string_view::npos);
}

// An error or warning taken out of a bus message.
struct BusError {
    GQuark domain = 0;
    int code = 0;
    std::string text;
    bool fromVideoCodec = false;  // posted by the video stream's parser or decoder
};

BusError ParseError(GstMessage* message) {
    GError* error = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        gst_message_parse_error(message, &error, nullptr);
    else
        gst_message_parse_warning(message, &error, nullptr);
    BusError result;
    if (error) {
        result.domain = error->domain;
        result.code = error->code;
        result.text = error->message ? error->message : "";
        g_error_free(error);
    }
    if (GST_IS_ELEMENT(GST_MESSAGE_SRC(message)))
        result.fromVideoCodec = IsVideoCodecElement(GST_ELEMENT(GST_MESSAGE_SRC(message)));
    return result;
}

std::string Quoted(std::string_view path) {
    std::string text = "\"";
    text += path;
    text += '"';
    return text;
}

void InitialiseOnce() {
    // Costs tens of milliseconds (seconds with a cold plug-in registry): paid at the first open,
    // never at load.
    static const std::string failure = [] {
        GError* error = nullptr;
        if (gst_init_check(nullptr, nullptr, &error)) return std::string();
        std::string text = error && error->message ? error->message : "unknown reason";
        g_clear_error(&error);
        return text;
    }();
    if (!failure.empty()) throw MediaError(mcierr::DeviceFailure, "cannot start GStreamer: " + failure);
}

ElementPtr MakeElement(const char* factory) {
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (!element) return nullptr;
    return ElementPtr(GST_ELEMENT(gst_object_ref_sink(element)));
}

ElementPtr MakeSyncedFakeSink() {
    // sync on: a headless device still takes real time, so modes and positions stay true.
    ElementPtr sink = MakeElement("fakesink");
    if (!sink) throw MediaError(mcierr::DeviceFailure, "GStreamer has no fakesink element");
    g_object_set(sink.get(), "sync", TRUE, nullptr);
    return sink;
}

bool Usable(const char* factory) {
    ElementPtr sink = MakeElement(factory);
    if (!sink) return false;
    bool ok = gst_element_set_state(sink.get(), GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    gst_element_set_state(sink.get(), GST_STATE_NULL);
    return ok;
}

// The audio output, chosen once: autoaudiosink would find the same after several failures, each
// with a warning; without a sound card a synced fake sink keeps the timing of sounds. Nothing is
// reported to the user about the choice. CALMORA_AUDIO_SINK names a sink to use instead.
const std::string& AudioSinkFactory() {
    static const std::string factory = []() -> std::string {
        if (const char* forced = std::getenv("CALMORA_AUDIO_SINK"); forced && *forced) {
            if (GstElementFactory* found = gst_element_factory_find(forced)) {
                gst_object_unref(found);
                return forced;
            }
        }
        for (const char* candidate : {"pulsesink", "alsasink"})
            if (Usable(candidate)) return candidate;
        return "fakesink";
    }();
    return factory;
}

ElementPtr MakeAudioSink() {
    const std::string& factory = AudioSinkFactory();
    if (factory == "fakesink") return MakeSyncedFakeSink();
    if (ElementPtr sink = MakeElement(factory.c_str())) return sink;
    return MakeSyncedFakeSink();
}

// Up to the first size bytes of the file; fewer when it is shorter, none when it cannot be read. One
// read(2) of no more than the file holds: a stream reader would set up and fill a whole buffer.
std::string ReadHead(const std::string& path, std::streamsize size) {
    std::string head;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return head;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        head.resize(static_cast<std::size_t>(std::min<off_t>(info.st_size, size)));
        std::size_t got = 0;
        while (got < head.size()) {
            const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        head.resize(got);
    }
    ::close(fd);
    return head;
}

// GStreamer's typefinding of a file's head, with its extension: the typefinders that name the
// extension first, then all the others, each in rank order, stopping at the first that is sure. Those
// of the extension are looked up once; when one of them is sure, the answer is the one the whole
// list would give, without walking the registry on every open. Otherwise the typefind helper runs.
class HeadTypefinder {
public:
    static CapsPtr Find(const std::string& head, const std::string& extension) {
        const auto* bytes = reinterpret_cast<const guint8*>(head.data());
        if (head.empty()) return nullptr;
        Found found{bytes, head.size(), GST_TYPE_FIND_NONE, nullptr};
        GstTypeFind find{};
        find.peek = &Peek;
        find.suggest = &Suggest;
        find.data = &found;
        find.get_length = &Length;
        for (GstTypeFindFactory* factory : ForExtension(extension)) {
            gst_type_find_factory_call_function(factory, &find);
            if (found.best >= GST_TYPE_FIND_MAXIMUM) return std::move(found.caps);
        }
        return CapsPtr(gst_type_find_helper_for_data_with_extension(
            nullptr, bytes, head.size(), extension.empty() ? nullptr : extension.c_str(), nullptr));
    }

private:
    struct Found {
        const guint8* data;
        std::size_t size;
        guint best = GST_TYPE_FIND_NONE;
        CapsPtr caps;
    };

    // As the helper answers: the bytes asked for when the head holds them, nothing from the end.
    static const guint8* Peek(gpointer data, gint64 offset, guint size) {
        const auto* found = static_cast<const Found*>(data);
        if (size == 0 || offset < 0 || size > found->size) return nullptr;
        return static_cast<std::uint64_t>(offset) <= found->size - size ? found->data + offset : nullptr;
    }
    static void Suggest(gpointer data, guint probability, GstCaps* caps) {
        auto* found = static_cast<Found*>(data);
        if (probability <= found->best) return;  // not >=: the earlier ranks higher
        found->best = probability;
        found->caps.reset(gst_caps_ref(caps));
    }
    static guint64 Length(gpointer data) { return static_cast<const Found*>(data)->size; }

    // Held for the life of the process, as the registry holds them.
    static const std::vector<GstTypeFindFactory*>& ForExtension(const std::string& extension) {
        static std::mutex mutex;
        static std::map<std::string, std::vector<GstTypeFindFactory*>> known;
        std::lock_guard lock(mutex);
        auto [entry, added] = known.try_emplace(extension);
        if (!added || extension.empty()) return entry->second;
        GList* all = gst_type_find_factory_get_list();
        for (GList* item = all; item; item = item->next) {
            auto* factory = GST_TYPE_FIND_FACTORY(item->data);
            const gchar* const* names = gst_type_find_factory_get_extensions(factory);
            for (; names && *names; ++names) {
                if (extension == *names) {
                    entry->second.push_back(GST_TYPE_FIND_FACTORY(gst_object_ref(factory)));
                    break;
                }
            }
        }
        gst_plugin_feature_list_free(all);
        return entry->second;
    }
};

// Whether the file is a bare MPEG audio Layer II stream (the lessons' .mp2 sounds): it starts with a
// Layer II frame header, and GStreamer's typefinding, run on its head with its extension as playbin
// runs it, names it so. Tags before the first frame, other media and files that are no media at all
// are left to playbin, which opens them, or refuses them, as it always has.
bool IsBareMp2(const std::string& path) {
    const std::string head = ReadHead(path, kTypefindHead);
    // Frame sync (11 bits set), then the layer bits: 10 is Layer II.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
    if (head.size() < 4 || byte(0) != 0xFF || (byte(1) & 0xE0) != 0xE0 || (byte(1) & 0x06) != 0x04) return false;
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    const CapsPtr caps = HeadTypefinder::Find(head, extension);
    if (!caps || gst_caps_is_empty(caps.get())) return false;
    const GstStructure* format = gst_caps_get_structure(caps.get(), 0);
    gint version = 0, layer = 0;
    return gst_structure_has_name(format, "audio/mpeg") && gst_structure_get_int(format, "mpegversion", &version) &&
           version == 1 && gst_structure_get_int(format, "layer", &layer) && layer == 2;
}

// The decoder playbin plugs after the parser for MP2: of those taking parsed Layer II at marginal rank
// or above, the highest ranked, ties going by name, as decodebin orders them (avdec_mp2float here).
// nullptr when there is none.
ElementPtr MakeMp2Decoder() {
    GList* decoders = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_MARGINAL);
    CapsPtr parsed(gst_caps_from_string("audio/mpeg, mpegversion=(int)1, layer=(int)2, parsed=(boolean)true"));
    GList* able = g_list_sort(gst_element_factory_list_filter(decoders, parsed.get(), GST_PAD_SINK, FALSE),
                              gst_plugin_feature_rank_compare_func);
    ElementPtr decoder;
    for (GList* item = able; item && !decoder; item = item->next) {
        if (GstElement* made = gst_element_factory_create(GST_ELEMENT_FACTORY(item->data), nullptr))
            decoder.reset(GST_ELEMENT(gst_object_ref_sink(made)));
    }
    gst_plugin_feature_list_free(able);
    gst_plugin_feature_list_free(decoders);
    return decoder;
}

// Tells an event loop that a device's answers may have changed on their own: a picture shown, the end
// of a stream, a failure. One descriptor per engine (an eventfd), so that the loop of one control is
// never woken, nor robbed of its notices, by another control's media; written from streaming threads
// at every notice (so that none is lost between the loop's read and a write) and read by the loop
// only when notices came since it last read. Shared with the pipelines, whose threads may outlive the
// engine.
class News {
public:
    News() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~News() {
        if (fd_ >= 0) ::close(fd_);
    }
    News(const News&) = delete;
    News& operator=(const News&) = delete;

    int fd() const { return fd_; }
    void Notify() {
        if (fd_ < 0) return;
        notices_.fetch_add(1, std::memory_order_release);
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
    }
    // Loop thread only. A notice counted but not yet written leaves the descriptor readable: the loop
    // then looks once more for nothing, never misses one.
    void Take() {
        const std::uint64_t notices = notices_.load(std::memory_order_acquire);
        if (fd_ < 0 || notices == taken_) return;
        taken_ = notices;
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(fd_, &count, sizeof count);
    }

private:
    int fd_;
    std::atomic<std::uint64_t> notices_{0};
    std::uint64_t taken_ = 0;
};

// Counts a video's pictures as they reach its sink: every decoded picture, in display order, numbered
// from the first the decoder gives out, the way a decoding player (ffmpeg's count of decoded frames)
// numbers them. Counting pictures, not dividing time by a frame rate, keeps the number right for
// 23.976 fps timestamps rounded to 90 kHz ticks, for repeated fields (3:2 pulldown) and for any gap
// in the timestamps. The sink drops no picture (no QoS, no lateness limit), so each counted picture
// is shown.
class PictureCounter {
public:
    // The probe on the video sink's pad; the counter outlives the sink.
    void Watch(GstElement* sink) {
        PadPtr pad(gst_element_get_static_pad(sink, "sink"));
        if (pad)
            gst_pad_add_probe(
                pad.get(),
                static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                             GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                &PictureCounter::Probe, this, nullptr);
    }

    // Before the pipeline gets a new file.
    void Reset() {
        std::lock_guard lock(mutex_);
        pictures_.clear();
        first_ = 0;
        gst_segment_init(&segment_, GST_FORMAT_TIME);
    }

    // Pictures that reached the sink so far.
    std::int64_t Count() const {
        std::lock_guard lock(mutex_);
        return first_ + static_cast<std::int64_t>(pictures_.size());
    }

    // The number of the picture with this buffer timestamp (the last one at or before it), -1 when none.
    std::int64_t AtTimestamp(GstClockTime timestamp) const {
        return Find(timestamp, [](const Picture& p) { return p.timestamp; });
    }

    // The number of the picture shown at this stream position (the last one starting at or before it),
    // -1 when none.
    std::int64_t AtPosition(GstClockTime position) const {
        return Find(position, [](const Picture& p) { return p.position; });
    }

    // The stream position of picture `number`, once it has reached the sink.
    std::optional<GstClockTime> PositionOf(std::int64_t number) const {
        std::lock_guard lock(mutex_);
        const std::int64_t index = number - first_;
        if (index < 0 || index >= static_cast<std::int64_t>(pictures_.size())) return std::nullopt;
        return pictures_[static_cast<std::size_t>(index)].position;
    }

private:
    struct Picture {
        GstClockTime timestamp;
        GstClockTime position;  // its stream time, as the sink reports positions
    };

    template <typename Key>
    std::int64_t Find(GstClockTime value, Key key) const {
        std::lock_guard lock(mutex_);
        auto after = std::upper_bound(pictures_.begin(), pictures_.end(), value,
                                      [&](GstClockTime v, const Picture& p) { return v < key(p); });
        if (after == pictures_.begin()) return pictures_.empty() || first_ == 0 ? -1 : first_;
        return first_ + static_cast<std::int64_t>(after - pictures_.begin()) - 1;
    }

    // Streaming thread.
    static GstPadProbeReturn Probe(GstPad*, GstPadProbeInfo* info, gpointer self) {
        auto& counter = *static_cast<PictureCounter*>(self);
        if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
            counter.Add(GST_PAD_PROBE_INFO_BUFFER(info));
            return GST_PAD_PROBE_OK;
        }
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        std::lock_guard lock(counter.mutex_);
        if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
            gst_event_copy_segment(event, &counter.segment_);
        } else if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
            counter.pictures_.clear();
            counter.first_ = 0;
        }
        return GST_PAD_PROBE_OK;
    }

    void Add(GstBuffer* buffer) {
        std::lock_guard lock(mutex_);
        // A picture without a timestamp (no decoder here gives one) takes its predecessor's.
        GstClockTime timestamp = GST_BUFFER_PTS(buffer);
        if (!GST_CLOCK_TIME_IS_VALID(timestamp)) {
            timestamp = pictures_.empty() ? 0 : pictures_.back().timestamp;
        } else {
            // The sink drops a picture that ends before its segment starts, as the decoder does: it is
            // never shown.
            const GstClockTime duration = GST_BUFFER_DURATION(buffer);
            const GstClockTime end = GST_CLOCK_TIME_IS_VALID(duration) ? timestamp + duration : GST_CLOCK_TIME_NONE;
            if (!gst_segment_clip(&segment_, GST_FORMAT_TIME, timestamp, end, nullptr, nullptr)) return;
        }
        GstClockTime position = gst_segment_to_stream_time(&segment_, GST_FORMAT_TIME, timestamp);
        if (!GST_CLOCK_TIME_IS_VALID(position)) position = pictures_.empty() ? 0 : pictures_.back().position;
        pictures_.push_back({timestamp, position});
        if (pictures_.size() > kPicturesRemembered) {
            pictures_.pop_front();
            ++first_;
        }
    }

    mutable std::mutex mutex_;
    std::deque<Picture> pictures_;  // the newest pictures, in display order
    std::int64_t first_ = 0;        // number of pictures_.front()
    GstSegment segment_{};
};

class OutputSink;

// The element a video's frames leave through: a base sink, synced to the clock, that hands each frame
// it renders to its OutputSink on the streaming thread and takes only the one format it is given.
// An appsink would do the same with a queue, a sample and a kept last sample per frame, all of them
// unused here. A private type, named after this copy of the code, so that two copies of the library
// in one process never claim the same type name.
struct FrameSink {
    GstBaseSink parent;
    OutputSink* owner;  // set once, before the sink joins a pipeline
    GstCaps* caps;      // the format taken
};
struct FrameSinkClass {
    GstBaseSinkClass parent;
};

GstCaps* FrameSinkGetCaps(GstBaseSink* base, GstCaps* filter) {
    auto* self = reinterpret_cast<FrameSink*>(base);
    GstCaps* caps = gst_caps_ref(self->caps);
    if (!filter) return caps;
    GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    return both;
}
gboolean FrameSinkSetCaps(GstBaseSink* base, GstCaps* caps);
GstFlowReturn FrameSinkRender(GstBaseSink* base, GstBuffer* buffer);

GObjectClass* frameSinkParent = nullptr;

void FrameSinkFinalize(GObject* object) {
    auto* self = reinterpret_cast<FrameSink*>(object);
    if (self->caps) gst_caps_unref(self->caps);
    frameSinkParent->finalize(object);
}

void FrameSinkClassInit(gpointer klass, gpointer) {
    frameSinkParent = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->finalize = FrameSinkFinalize;
    static GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE(
        "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw, format=(string){ I420, BGRx, xRGB }"));
    gst_element_class_add_static_pad_template(GST_ELEMENT_CLASS(klass), &sinkTemplate);
    gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Picture box sink", "Sink/Video",
                                          "Hands video frames to a picture box", "calmora");
    GstBaseSinkClass* base = GST_BASE_SINK_CLASS(klass);
    base->get_caps = FrameSinkGetCaps;
    base->set_caps = FrameSinkSetCaps;
    base->render = FrameSinkRender;  // and no preroll: a prerolled frame is not shown
}

GType FrameSinkType() {
    static const GType type = [] {
        const std::string name =
            "CalmoraFrameSink" + std::to_string(reinterpret_cast<std::uintptr_t>(&FrameSinkClassInit));
        return g_type_register_static_simple(GST_TYPE_BASE_SINK, g_intern_string(name.c_str()), sizeof(FrameSinkClass),
                                             FrameSinkClassInit, sizeof(FrameSink), nullptr, GTypeFlags(0));
    }();
    return type;
}

// Hands a video's frames to a picture box's video output. The sink takes the format the output
// prefers (playbin's converter in front of it does nothing for I420 MPEG video into a headless box,
// and converts to RGB for a box that paints); it renders each frame at its time, on the streaming
// thread, and only rendered frames reach the output, never a preroll: paused, the output keeps the
// frame where the video was halted while the sink prerolls the next one unseen.
class OutputSink {
public:
    static std::unique_ptr<OutputSink> Create(std::shared_ptr<VideoOutput> output, std::shared_ptr<News> news,
                                              const PictureCounter* pictures) {
        ElementPtr sink(GST_ELEMENT(gst_object_ref_sink(g_object_new(FrameSinkType(), nullptr))));
        const bool rgb = output->PreferredFormat() == VideoFrame::Format::RGB32;
        // RGB32 is 0xffRRGGBB in native byte order.
        const char* format = !rgb ? "I420" : G_BYTE_ORDER == G_LITTLE_ENDIAN ? "BGRx" : "xRGB";
        auto* frameSink = reinterpret_cast<FrameSink*>(sink.get());
        frameSink->caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format, nullptr);
        // The frame on screen is ours to hold; the sink need not keep one too.
        gst_base_sink_set_last_sample_enabled(GST_BASE_SINK(sink.get()), FALSE);
        gst_base_sink_set_sync(GST_BASE_SINK(sink.get()), TRUE);
        auto made =
            std::unique_ptr<OutputSink>(new OutputSink(std::move(sink), std::move(output), std::move(news), pictures));
        frameSink->owner = made.get();
        return made;
    }

    GstElement* element() const { return sink_.get(); }
    const std::shared_ptr<VideoOutput>& output() const { return output_; }
    // The timestamp of the frame shown last, GST_CLOCK_TIME_NONE before the first.
    GstClockTime lastShown() const { return lastShown_; }
    // The first frame shown from picture number `from` on sends a notice. A loop that knows when a
    // frame is due wakes then on its own, and a notice per frame would only wake it once more: it asks
    // for one when the frame is late or not at the sink yet. Asked before lastShown is read again, so
    // that either that read sees the frame or the frame sends the notice.
    void WantShown(std::int64_t from) { wanted_.store(from); }

    // Streaming thread, before the first frame and whenever the format changes.
    bool SetCaps(GstCaps* caps) {
        infoSet_ = gst_video_info_from_caps(&info_, caps);
        return infoSet_;
    }

    // Streaming thread, at the frame's time.
    void Show(GstBuffer* buffer) {
        if (!infoSet_) return;
        auto mapped = std::make_unique<GstVideoFrame>();
        if (!gst_video_frame_map(mapped.get(), &info_, buffer, GST_MAP_READ)) return;
        VideoFrame frame;
        frame.format = GST_VIDEO_INFO_FORMAT(&info_) == GST_VIDEO_FORMAT_I420 ? VideoFrame::Format::I420
                                                                              : VideoFrame::Format::RGB32;
        frame.width = GST_VIDEO_INFO_WIDTH(&info_);
        frame.height = GST_VIDEO_INFO_HEIGHT(&info_);
        const guint planes = std::min<guint>(GST_VIDEO_FRAME_N_PLANES(mapped.get()), 3);
        for (guint i = 0; i < planes; ++i) {
            frame.planes[i] = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(mapped.get(), i));
            frame.strides[i] = GST_VIDEO_FRAME_PLANE_STRIDE(mapped.get(), i);
        }
        // The frame holds the decoder's buffer, mapped (the mapping takes a reference to it), for as
        // long as the output keeps it.
        frame.pixels = std::shared_ptr<const void>(mapped.release(), [](const void* pixels) {
            auto* video = static_cast<GstVideoFrame*>(const_cast<void*>(pixels));
            gst_video_frame_unmap(video);
            delete video;
        });
        lastShown_ = GST_BUFFER_PTS(buffer);
        output_->Show(std::move(frame));
        std::int64_t from = wanted_.load();
        if (from != kNoneWanted && pictures_->AtTimestamp(GST_BUFFER_PTS(buffer)) >= from &&
            wanted_.compare_exchange_strong(from, kNoneWanted))
            news_->Notify();
    }

private:
    OutputSink(ElementPtr sink, std::shared_ptr<VideoOutput> output, std::shared_ptr<News> news,
               const PictureCounter* pictures)
        : sink_(std::move(sink)), output_(std::move(output)), news_(std::move(news)), pictures_(pictures) {}

    ElementPtr sink_;
    std::shared_ptr<VideoOutput> output_;
    std::shared_ptr<News> news_;
    const PictureCounter* pictures_;  // the pipeline's, which outlives this sink
    std::atomic<GstClockTime> lastShown_{GST_CLOCK_TIME_NONE};
    static constexpr std::int64_t kNoneWanted = -1;
    std::atomic<std::int64_t> wanted_{kNoneWanted};
    // Streaming thread only: the format of the frames.
    GstVideoInfo info_{};
    bool infoSet_ = false;
};

gboolean FrameSinkSetCaps(GstBaseSink* base, GstCaps* caps) {
    return reinterpret_cast<FrameSink*>(base)->owner->SetCaps(caps);
}

GstFlowReturn FrameSinkRender(GstBaseSink* base, GstBuffer* buffer) {
    reinterpret_cast<FrameSink*>(base)->owner->Show(buffer);
    return GST_FLOW_OK;
}

// GStreamer's program stream demuxer starts its segment at the first time stamp its scan of the
// file's head finds; on files from some muxers (its own mpegpsmux among them) that scan misses the
// first packets, and every picture before the time it found falls outside the segment: the first
// 18 of a 25 fps file are never shown. Each of its streams' segment is held back until the stream's
// first buffer and then starts no later than that buffer (the earliest of all its streams', so they
// stay in step). libav's demuxer, which reads these files right, is not built into Debian's GStreamer.
class SegmentFromFirstBuffer {
public:
    static void Attach(GstElement* demuxer) {
        auto* shared = new SegmentFromFirstBuffer;
        g_object_set_data_full(G_OBJECT(demuxer), "calmora-segment-start", shared,
                               [](gpointer data) { delete static_cast<SegmentFromFirstBuffer*>(data); });
        g_signal_connect(demuxer, "pad-added", G_CALLBACK(&SegmentFromFirstBuffer::PadAdded), shared);
    }

private:
    struct Stream {
        SegmentFromFirstBuffer* shared;
        std::optional<GstSegment> held;
        bool started = false;
    };

    static void PadAdded(GstElement*, GstPad* pad, gpointer shared) {
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
        auto* stream = new Stream{static_cast<SegmentFromFirstBuffer*>(shared), std::nullopt, false};
        gst_pad_add_probe(
            pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
            &SegmentFromFirstBuffer::Probe, stream, [](gpointer data) { delete static_cast<Stream*>(data); });
    }

    static GstPadProbeReturn Probe(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
        auto& stream = *static_cast<Stream*>(data);
        if (stream.started) return GST_PAD_PROBE_OK;
        if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
            GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            GstClockTime first = GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) : GST_BUFFER_DTS(buffer);
            stream.started = true;
            if (stream.held) {
                GstSegment segment = *stream.held;
                if (GST_CLOCK_TIME_IS_VALID(first)) {
                    std::lock_guard lock(stream.shared->mutex_);
                    if (!GST_CLOCK_TIME_IS_VALID(stream.shared->first_) || first < stream.shared->first_)
                        stream.shared->first_ = first;
                    first = stream.shared->first_;
                }
                if (segment.format == GST_FORMAT_TIME && GST_CLOCK_TIME_IS_VALID(first) && first < segment.start) {
                    const guint64 early = segment.start - first;
                    segment.time = segment.time > early ? segment.time - early : 0;
                    segment.start = first;
                    segment.position = first;
                }
                gst_pad_push_event(pad, gst_event_new_segment(&segment));
            }
            return GST_PAD_PROBE_OK;
        }
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (!event) return GST_PAD_PROBE_OK;
        if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
            GstSegment segment;
            gst_event_copy_segment(event, &segment);
            stream.held = segment;
            return GST_PAD_PROBE_DROP;
        }
        // The stream ends or pauses before any buffer: its segment goes as it was.
        if (stream.held && (GST_EVENT_TYPE(event) == GST_EVENT_EOS || GST_EVENT_TYPE(event) == GST_EVENT_GAP)) {
            stream.started = true;
            gst_pad_push_event(pad, gst_event_new_segment(&*stream.held));
        }
        return GST_PAD_PROBE_OK;
    }

    std::mutex mutex_;
    GstClockTime first_ = GST_CLOCK_TIME_NONE;
};

// Plugged in by playbin, at any depth.
void ElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && std::string_view(GST_OBJECT_NAME(factory)) == "mpegpsdemux") SegmentFromFirstBuffer::Attach(element);
}

// Set by the bus's sync handler (on a streaming thread) when the end or a failure was posted, so that
// the device reads the bus only then and not at every query.
struct BusNews {
    std::atomic<bool> posted{false};
    std::shared_ptr<News> engine;  // the engine's notices
};

// Keeps only what devices read from the bus; the rest (state changes, tags, QoS, stream status)
// would pile up between two polls. A dropped message is the handler's to free.
GstBusSyncReply KeepWhatDevicesRead(GstBus*, GstMessage* message, gpointer news) {
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
    case GST_MESSAGE_ERROR:
        // Raised before the message is queued: a reader that finds nothing yet tries again.
        static_cast<BusNews*>(news)->posted.store(true, std::memory_order_release);
        static_cast<BusNews*>(news)->engine->Notify();
        return GST_BUS_PASS;
    case GST_MESSAGE_WARNING:
    case GST_MESSAGE_ASYNC_DONE: return GST_BUS_PASS;
    case GST_MESSAGE_ELEMENT:
        if (gst_message_has_name(message, "missing-plugin")) return GST_BUS_PASS;
        break;
    default: break;
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// What a pipeline is built for: any file through playbin, or a bare MP2 sound.
enum class Route { Playbin, Sound };

// A pipeline with its sinks. Members go in reverse order: the bus, then the pipeline (to NULL, which
// ends the streaming threads), then the sinks, and last the output sink the frames went through.
struct Pipeline {
    // First, so that it outlives the elements whose threads post to the bus.
    std::unique_ptr<BusNews> news = std::make_unique<BusNews>();
    // Sound only: raised by the sink's pad when decoded sound reaches it.
    std::unique_ptr<std::atomic<bool>> sounded;
    Route route = Route::Playbin;
    std::unique_ptr<PictureCounter> pictures;  // playbin only: of the video sink
    std::unique_ptr<OutputSink> output;
    ElementPtr videoSink;  // playbin only: the output sink's element, or a fake sink
    ElementPtr audioSink;
    ElementPtr element;            // the playbin, or the sound's own pipeline
    GstElement* source = nullptr;  // the sound's filesrc, held by its pipeline
    GstElement* parser = nullptr;  // the sound's parser, held by its pipeline
    BusPtr bus;
    bool headless = false;  // no video output: may serve the next open
    // A sound pipeline whose last sound played to its end: the source is locked in READY (file closed,
    // streaming thread ended); parser, decoder, converters and sink stay PAUSED with their formats
    // agreed, for the next sound to flow into.
    bool warm = false;
};

GstPadProbeReturn NoteSound(GstPad*, GstPadProbeInfo*, gpointer sounded) {
    static_cast<std::atomic<bool>*>(sounded)->store(true, std::memory_order_release);
    return GST_PAD_PROBE_OK;
}

// Tells the sound's parser that its source can only push. The parser would otherwise pull from the
// file on a thread of its own, and then it would have to go down and up with every file as well.
GstPadProbeReturn PushOnly(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(query) != GST_QUERY_SCHEDULING) return GST_PAD_PROBE_OK;
    gst_query_set_scheduling(query, GST_SCHEDULING_FLAG_SEQUENTIAL, 1, -1, 0);
    gst_query_add_scheduling_mode(query, GST_PAD_MODE_PUSH);
    return GST_PAD_PROBE_HANDLED;
}

// Idle headless pipelines for the next opens. playbin builds its lists of decoders and sinks the
// first time it plugs a stream, which is most of what an open costs (a new pipeline prerolls two
// to three times slower than one used before); a sound pipeline is built once and then only told
// its next file. A sound opened just after the previous one was closed (each photo of a slide show,
// each cue of a video) takes that one's pipeline. Idle pipelines wait in READY: their sources have
// closed their files, their streaming threads have ended and their decoders have let go of their
// buffers (all of that happens on the way down from PAUSED), and the way back up to PAUSED is
// shorter than from NULL (about a third of a sound's open). A sound pipeline whose sound played to
// its end waits warm instead: only its source goes down, so the next sound of the same format flows
// into a parser, decoder, converters and sink that need not agree on it again (on the READY way that
// agreement and the state changes are half of an open, and a cue's next sound starts that much
// sooner). A device with a video output always gets a pipeline of its own, freed on close.
class PipelinePool {
public:
    explicit PipelinePool(std::shared_ptr<News> news) : news_(std::move(news)) {}
    // A locked element would keep its state when its pipeline goes to NULL.
    ~PipelinePool() {
        for (Pipeline& pipeline : idle_) Unlock(pipeline);
    }
    PipelinePool(const PipelinePool&) = delete;
    PipelinePool& operator=(const PipelinePool&) = delete;

    // A pipeline for the route; for Route::Sound an empty one when this system cannot build it (no
    // parser or decoder for MP2), and the sound then goes through playbin.
    Pipeline Take(Route route, const std::shared_ptr<VideoOutput>& output) {
        if (!output) {
            auto idle =
                std::find_if(idle_.begin(), idle_.end(), [route](const Pipeline& p) { return p.route == route; });
            if (idle != idle_.end()) {
                Pipeline pipeline = std::move(*idle);
                idle_.erase(idle);
                return pipeline;
            }
        }
        return route == Route::Sound ? MakeSound(news_) : MakePlaybin(output, news_);
    }

    // ended: the device's stream played to its end, without a failure.
    void Give(Pipeline pipeline, bool ended = false) {
        if (!pipeline.element) return;
        const bool keep = pipeline.headless && Idle(pipeline.route) < kIdleLimit;
        GstElement* element = pipeline.element.get();
        if (keep && ended && pipeline.route == Route::Sound && KeepWarm(pipeline)) {
            Shelve(std::move(pipeline));
            return;
        }
        Unlock(pipeline);
        if (!keep || gst_element_set_state(element, GST_STATE_READY) != GST_STATE_CHANGE_SUCCESS) {
            gst_element_set_state(element, GST_STATE_NULL);
            return;
        }
        Shelve(std::move(pipeline));
    }

    // Sends the next sound into a warm pipeline: the parser and everything after it forget the last
    // sound's end and position (and the sink its preroll, so the pipeline prerolls anew), then the
    // source comes up to PAUSED and streams the new file. The caller waits for the preroll.
    static void Rearm(Pipeline& pipeline) {
        if (!pipeline.warm) return;
        PadPtr pad(gst_element_get_static_pad(pipeline.parser, "sink"));
        gst_pad_send_event(pad.get(), gst_event_new_flush_start());
        gst_pad_send_event(pad.get(), gst_event_new_flush_stop(TRUE));
        gst_element_set_state(pipeline.source, GST_STATE_PAUSED);
        Unlock(pipeline);
    }

private:
    // The sink holds the end of the sound, so the pipeline pauses at once; then the source goes down
    // alone, which ends the streaming thread and closes the file.
    static bool KeepWarm(Pipeline& pipeline) {
        if (gst_element_set_state(pipeline.element.get(), GST_STATE_PAUSED) != GST_STATE_CHANGE_SUCCESS) return false;
        gst_element_set_locked_state(pipeline.source, TRUE);
        pipeline.warm = gst_element_set_state(pipeline.source, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS;
        if (!pipeline.warm) Unlock(pipeline);
        return pipeline.warm;
    }

    // The source follows the pipeline's state again.
    static void Unlock(Pipeline& pipeline) {
        pipeline.warm = false;
        if (pipeline.source) gst_element_set_locked_state(pipeline.source, FALSE);
    }

    void Shelve(Pipeline pipeline) {
        while (MessagePtr stale{gst_bus_pop(pipeline.bus.get())}) {}
        pipeline.news->posted.store(false, std::memory_order_relaxed);
        idle_.push_back(std::move(pipeline));
    }

    // Of each route: enough for the devices a lesson has open at once (a video and a sound), or a
    // test (two sounds).
    static constexpr std::ptrdiff_t kIdleLimit = 2;

    std::ptrdiff_t Idle(Route route) const {
        return std::count_if(idle_.begin(), idle_.end(), [route](const Pipeline& p) { return p.route == route; });
    }

    static void WatchBus(Pipeline& pipeline, const std::shared_ptr<News>& news) {
        pipeline.news->engine = news;
        pipeline.bus.reset(gst_element_get_bus(pipeline.element.get()));
        gst_bus_set_sync_handler(pipeline.bus.get(), KeepWhatDevicesRead, pipeline.news.get(), nullptr);
    }

    static Pipeline MakePlaybin(const std::shared_ptr<VideoOutput>& output, const std::shared_ptr<News>& news) {
        Pipeline pipeline;
        pipeline.element = MakeElement("playbin");
        if (!pipeline.element) throw MediaError(mcierr::DeviceFailure, "GStreamer has no playbin element");
        WatchBus(pipeline, news);
        pipeline.pictures = std::make_unique<PictureCounter>();
        if (output) {
            pipeline.output = OutputSink::Create(output, news, pipeline.pictures.get());
            pipeline.videoSink.reset(GST_ELEMENT(gst_object_ref(pipeline.output->element())));
        }
        pipeline.headless = !pipeline.output;
        if (!pipeline.videoSink) pipeline.videoSink = MakeSyncedFakeSink();
        // Every picture is shown, however late: a skipped one would not be counted where it is drawn.
        g_object_set(pipeline.videoSink.get(), "qos", FALSE, "max-lateness", gint64{-1}, nullptr);
        pipeline.pictures->Watch(pipeline.videoSink.get());
        g_signal_connect(pipeline.element.get(), "deep-element-added", G_CALLBACK(&ElementAdded), nullptr);
        pipeline.audioSink = MakeAudioSink();
        g_object_set(pipeline.element.get(), "flags", kVideoAndAudio, "video-sink", pipeline.videoSink.get(),
                     "audio-sink", pipeline.audioSink.get(), nullptr);
        return pipeline;
    }

    // What playbin would build for an MP2 file, without the typefinding and autoplugging: the same
    // parser and decoder, the converters its audio sink bin puts in front of the sink, the same sink.
    static Pipeline MakeSound(const std::shared_ptr<News>& news) {
        ElementPtr source = MakeElement("filesrc");
        ElementPtr parser = MakeElement("mpegaudioparse");
        ElementPtr decoder = MakeMp2Decoder();
        ElementPtr convert = MakeElement("audioconvert");
        ElementPtr resample = MakeElement("audioresample");
        Pipeline pipeline;
        pipeline.element = MakeElement("pipeline");
        if (!source || !parser || !decoder || !convert || !resample || !pipeline.element) return {};
        pipeline.route = Route::Sound;
        pipeline.headless = true;
        pipeline.audioSink = MakeAudioSink();
        GstElement* chain[] = {source.get(),  parser.get(),   decoder.get(),
                               convert.get(), resample.get(), pipeline.audioSink.get()};
        for (GstElement* part : chain) gst_bin_add(GST_BIN(pipeline.element.get()), part);
        for (std::size_t i = 1; i < std::size(chain); ++i)
            if (!gst_element_link(chain[i - 1], chain[i])) return {};
        pipeline.source = source.get();
        pipeline.parser = parser.get();
        pipeline.sounded = std::make_unique<std::atomic<bool>>(false);
        PadPtr parsed(gst_element_get_static_pad(parser.get(), "sink"));
        PadPtr played(gst_element_get_static_pad(pipeline.audioSink.get(), "sink"));
        if (!parsed || !played) return {};
        gst_pad_add_probe(parsed.get(),
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_QUERY_UPSTREAM | GST_PAD_PROBE_TYPE_PUSH),
                          PushOnly, nullptr, nullptr);
        gst_pad_add_probe(played.get(),
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          NoteSound, pipeline.sounded.get(), nullptr);
        WatchBus(pipeline, news);
        return pipeline;
    }

    std::shared_ptr<News> news_;
    std::vector<Pipeline> idle_;
};

class GstDevice final : public Device {
public:
    GstDevice(const OpenParams& params, const std::shared_ptr<PipelinePool>& pool, Forms* forms)
        : path_(params.path), pool_(pool) {
        CheckFile();
        if (params.parentWindow != 0) {
            output_ = forms ? forms->VideoOutputFor(params.parentWindow) : nullptr;
            if (!output_)
                throw MediaError(mcierr::DeviceFailure, "there is no picture box with handle " +
                                                            std::to_string(params.parentWindow) +
                                                            " to show the video in");
        }
        GError* uriError = nullptr;
        GCharPtr uri(gst_filename_to_uri(path_.c_str(), &uriError));
        if (!uri) {
            std::string text = uriError && uriError->message ? uriError->message : "bad path";
            g_clear_error(&uriError);
            throw MediaError(mcierr::DeviceFailure, "cannot open " + Quoted(path_) + ": " + text);
        }
        // A sound with a picture box to show in is left to playbin, which gives every device with a
        // video output a pipeline of its own.
        if (!output_ && IsBareMp2(path_) && OpenSound(*pool)) return;
        p_ = pool->Take(Route::Playbin, output_);
        p_.pictures->Reset();
        g_object_set(p_.element.get(), "uri", uri.get(), nullptr);
        Preroll();
    }

    // Closing: the pipeline goes to NULL, which ends its threads and frees the file, decoders and
    // buffers; a headless one then waits in the pool for the next open. Then the picture box shows
    // its picture again.
    ~GstDevice() override {
        if (auto pool = pool_.lock())
            pool->Give(std::move(p_), ended_ && failure_.empty());
        else {
            Pipeline gone = std::move(p_);  // freed in its members' reverse order
        }
        if (output_) output_->Clear();
    }

    GstDevice(const GstDevice&) = delete;
    GstDevice& operator=(const GstDevice&) = delete;

    void Play() override {
        Poll(true);
        if (!failure_.empty()) throw MediaError(mcierr::DeviceFailure, failure_);
        if (ended_ || mode_ == Mode::Playing) return;
        if (gst_element_set_state(p_.element.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            throw MediaError(mcierr::DeviceFailure, "cannot play " + Quoted(path_) + TakeErrorText());
        mode_ = Mode::Playing;
    }

    void Pause() override {
        Poll(true);
        if (mode_ != Mode::Playing) return;
        if (gst_element_set_state(p_.element.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
            throw MediaError(mcierr::DeviceFailure, "cannot pause " + Quoted(path_) + TakeErrorText());
        mode_ = Mode::Paused;
    }

    Mode GetMode() override {
        Poll();
        return mode_;
    }

    std::int64_t PositionMs() override {
        Poll();
        return static_cast<std::int64_t>(Elapsed() / GST_MSECOND);
    }

    std::int64_t PositionFrames() override {
        Poll();
        const GstClockTime elapsed = Elapsed();
        // At the end, the number of pictures the video had: past the last one.
        if (ended_ && hasVideo_) return p_.pictures->Count();
        std::int64_t frames = FramesIn(elapsed);
        // The clock passes a frame's time a little before the sink has woken up and drawn it: while
        // playing, never count a frame the sink has not shown yet, so that a video halted at a
        // frame number shows that frame. The sink is asked only when the count moves past the
        // frame last seen drawn: once per frame, not on every poll.
        if (mode_ == Mode::Playing && frames > seenDrawn_) {
            std::int64_t shown = ShownFrame();
            if (shown >= 0) {
                seenDrawn_ = std::max(seenDrawn_, shown);
                frames = std::min(frames, shown);
            }
        }
        return frames;
    }

    // Playing, the mode changes only with a notice from the bus. The frame count of a video shown in a
    // picture box moves on to a picture when the clock reaches that picture's time, if the sink has
    // drawn it by then, and otherwise when the sink draws it (a notice, asked for then). Positions in
    // milliseconds move all the time.
    std::int64_t NextChangeMs(std::int64_t nowMs, Reading reading, std::int64_t positionFrom) override {
        Poll();
        if (mode_ != Mode::Playing || ended_) return kNoTimedChange;
        // The bus's notice comes before its message can be read: one flagged but not read yet has
        // sent its notice already, so look again at the next millisecond.
        if (p_.news->posted.load(std::memory_order_acquire)) return nowMs + 1;
        if (reading == Reading::Mode) return kNoTimedChange;
        if (reading == Reading::PositionMs || !hasVideo_ || !p_.output) return nowMs + 1;
        const std::int64_t shown = ShownFrame();
        if (shown < 0) return nowMs + 1;
        const GstClockTime elapsed = Elapsed();
        // The picture that makes the next answer that counts.
        const std::int64_t next = std::max(std::min(FramesIn(elapsed), shown) + 1, positionFrom);
        if (next == kNeverPosition) return kNoTimedChange;
        const std::optional<GstClockTime> due = p_.pictures->PositionOf(next);
        // nowMs was read before the clock here, so rounding the wait up never passes the change.
        if (due && *due > start_ + elapsed)
            return nowMs + static_cast<std::int64_t>((*due - start_ - elapsed + GST_MSECOND - 1) / GST_MSECOND);
        if (next <= shown) return nowMs + 1;  // the clock passed it between two reads
        // Due but not drawn yet, or not at the sink yet: its drawing tells.
        p_.output->WantShown(next);
        if (ShownFrame() >= next) return nowMs + 1;
        return kNoTimedChange;
    }

    // Read from the bus like every answer, so a failure is told as soon as a tick asks after it
    // stopped the device, not at the next "play".
    std::string PlaybackFailure() override {
        Poll();
        return failure_;
    }

    gstreamer::DeviceElements Elements() const {
        return {p_.element.get(), hasVideo_ ? p_.videoSink.get() : nullptr, p_.audioSink.get()};
    }

    std::int64_t FrameAt(GstClockTime timestamp) const {
        if (!hasVideo_) throw MediaError(mcierr::Unsupported, Quoted(path_) + " has no video");
        return p_.pictures->AtTimestamp(timestamp);
    }

    std::int64_t ShownFrame() const {
        if (!hasVideo_) throw MediaError(mcierr::Unsupported, Quoted(path_) + " has no video");
        if (p_.output) {
            const GstClockTime shown = p_.output->lastShown();
            return shown == GST_CLOCK_TIME_NONE ? -1 : FrameAt(shown);
        }
        GstSample* raw = nullptr;
        g_object_get(p_.videoSink.get(), "last-sample", &raw, nullptr);
        SamplePtr sample(raw);
        GstBuffer* buffer = sample ? gst_sample_get_buffer(sample.get()) : nullptr;
        if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return -1;
        return FrameAt(GST_BUFFER_PTS(buffer));
    }

private:
    void CheckFile() const {
        std::error_code error;
        auto status = std::filesystem::status(path_, error);
        if (!std::filesystem::exists(status))
            throw MediaError(mcierr::FileNotFound, "cannot find the media file " + Quoted(path_));
        if (!std::filesystem::is_regular_file(status))
            throw MediaError(mcierr::NotMediaFile, Quoted(path_) + " is not a media file");
    }

    // What bringing the pipeline to PAUSED came to.
    struct PrerollOutcome {
        GstStateChangeReturn change = GST_STATE_CHANGE_FAILURE;
        bool done = false;  // PAUSED with the first frame (or sound) ready
        std::optional<BusError> error;
        std::string missingVideo, missingAudio, missingOther;  // caps of streams without a decoder
    };

    // Brings the pipeline to PAUSED and waits for its first frame (or sound), a failure, or the limit.
    PrerollOutcome AwaitPreroll() {
        PrerollOutcome outcome;
        outcome.change = gst_element_set_state(p_.element.get(), GST_STATE_PAUSED);
        outcome.done = outcome.change == GST_STATE_CHANGE_SUCCESS || outcome.change == GST_STATE_CHANGE_NO_PREROLL;
        gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(kPrerollLimit / GST_USECOND);
        auto wanted = static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ELEMENT);
        while (!outcome.done && !outcome.error) {
            gint64 left = outcome.change == GST_STATE_CHANGE_FAILURE ? 0 : deadline - g_get_monotonic_time();
            if (left < 0) break;
            MessagePtr message(
                gst_bus_timed_pop_filtered(p_.bus.get(), static_cast<GstClockTime>(left) * GST_USECOND, wanted));
            if (!message) break;
            switch (GST_MESSAGE_TYPE(message.get())) {
            case GST_MESSAGE_ERROR: outcome.error = ParseError(message.get()); break;
            case GST_MESSAGE_ASYNC_DONE: outcome.done = true; break;
            default:
                NoteMissingDecoder(message.get(), outcome.missingVideo, outcome.missingAudio, outcome.missingOther);
                break;
            }
        }
        return outcome;
    }

    // Opens a bare MP2 sound in a sound pipeline: false, with nothing held, when this system has none
    // or the file does not preroll there as sound (a broken stream, say); playbin then opens it or
    // says what is wrong with it, in the words it always has.
    bool OpenSound(PipelinePool& pool) {
        p_ = pool.Take(Route::Sound, nullptr);
        if (!p_.element) return false;
        g_object_set(p_.source, "location", path_.c_str(), nullptr);
        p_.sounded->store(false, std::memory_order_relaxed);
        PipelinePool::Rearm(p_);
        PrerollOutcome outcome = AwaitPreroll();
        // Decoded sound reached the sink, rather than an end with nothing before it.
        if (!outcome.done || outcome.error || !p_.sounded->load(std::memory_order_acquire)) {
            pool.Give(std::exchange(p_, Pipeline{}));
            return false;
        }
        StartCounting(p_.audioSink.get());
        return true;
    }

    // Brings a playbin to PAUSED with its first frame (or sound) ready, and turns whatever went
    // wrong into the open's failure.
    void Preroll() {
        const PrerollOutcome outcome = AwaitPreroll();
        if (!outcome.missingVideo.empty())
            throw MediaError(mcierr::NoDecoder,
                             "no decoder here for the video of " + Quoted(path_) + " (" + outcome.missingVideo + ")");
        if (outcome.error) Fail(*outcome.error, outcome.missingAudio, outcome.missingOther);
        if (!outcome.done)
            throw MediaError(mcierr::DeviceFailure, outcome.change == GST_STATE_CHANGE_FAILURE
                                                        ? "cannot open " + Quoted(path_)
                                                        : Quoted(path_) + " did not get ready to play in time");

        gint videoStreams = 0;
        g_object_get(p_.element.get(), "n-video", &videoStreams, nullptr);
        PadPtr pad(gst_element_get_static_pad(p_.videoSink.get(), "sink"));
        CapsPtr caps(pad ? gst_pad_get_current_caps(pad.get()) : nullptr);
        const GstStructure* format =
            caps && !gst_caps_is_empty(caps.get()) ? gst_caps_get_structure(caps.get(), 0) : nullptr;
        hasVideo_ = format && gst_structure_has_name(format, "video/x-raw");
        // A video stream that never reached the sink as pictures has no working decoder, even when the
        // sound of the file would play on.
        if (videoStreams > 0 && !hasVideo_)
            throw MediaError(mcierr::NoDecoder, "no decoder here for the video of " + Quoted(path_));
        StartCounting(hasVideo_ ? p_.videoSink.get() : p_.audioSink.get());
    }

    // Positions do not start at 0 but at the stream's first timestamp: count from there, as read from
    // the sink that plays the device's own stream.
    void StartCounting(GstElement* clockSink) {
        clockSink_ = clockSink;
        start_ = QueryPosition().value_or(0);
        last_ = start_;
    }

    static void NoteMissingDecoder(GstMessage* message, std::string& video, std::string& audio, std::string& other) {
        const GstStructure* info = gst_message_get_structure(message);
        const gchar* type = gst_structure_get_string(info, "type");
        if (!type || std::string_view(type) != "decoder") return;
        GstCaps* detail = nullptr;
        if (!gst_structure_get(info, "detail", GST_TYPE_CAPS, &detail, nullptr) || !detail) return;
        CapsPtr caps(detail);
        if (gst_caps_is_empty(caps.get())) return;
        std::string_view name = gst_structure_get_name(gst_caps_get_structure(caps.get(), 0));
        std::string& slot = name.starts_with("video/") ? video : name.starts_with("audio/") ? audio : other;
        if (slot.empty()) slot = name;
    }

    [[noreturn]] void Fail(const BusError& error, const std::string& missingAudio,
                           const std::string& missingOther) const {
        const std::string file = Quoted(path_);
        if (error.domain == GST_RESOURCE_ERROR && error.code == GST_RESOURCE_ERROR_NOT_FOUND)
            throw MediaError(mcierr::FileNotFound, "cannot find the media file " + file);
        if (error.fromVideoCodec)
            throw MediaError(mcierr::NoDecoder,
                             "the video of " + file + " cannot be decoded here (" + error.text + ")");
        bool missingPlugin = (error.domain == GST_CORE_ERROR && error.code == GST_CORE_ERROR_MISSING_PLUGIN) ||
                             (error.domain == GST_STREAM_ERROR && error.code == GST_STREAM_ERROR_CODEC_NOT_FOUND);
        if (missingPlugin && !missingAudio.empty())
            throw MediaError(mcierr::NoDecoder, "no decoder here for the sound of " + file + " (" + missingAudio + ")");
        if (missingPlugin || !missingOther.empty() ||
            (error.domain == GST_STREAM_ERROR &&
             (error.code == GST_STREAM_ERROR_TYPE_NOT_FOUND || error.code == GST_STREAM_ERROR_WRONG_TYPE)))
            throw MediaError(mcierr::NotMediaFile, file + " is not a media file");
        throw MediaError(mcierr::DeviceFailure, "cannot play " + file + ": " + error.text);
    }

    // Reads the end or a failure of playback from the bus. Called before every answer; the bus is
    // read only once the sync handler saw one posted, and always before a play or pause (which
    // also clears what their state changes left on it).
    void Poll(bool always = false) {
        if (!always && !p_.news->posted.load(std::memory_order_relaxed)) return;
        const bool flagged = p_.news->posted.exchange(false, std::memory_order_acquire);
        bool found = false;
        auto wanted = static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
        while (MessagePtr message{gst_bus_pop_filtered(p_.bus.get(), wanted)}) {
            found = true;
            if (ended_) continue;
            if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR)
                failure_ = "playback of " + Quoted(path_) + " failed: " + ParseError(message.get()).text;
            // The position stays where the stream ended.
            end_ = std::max(QueryPosition().value_or(last_), last_);
            ended_ = true;
            mode_ = Mode::Stopped;
        }
        // Flagged but not queued yet: the next answer looks again. Once ended, later news is moot.
        if (flagged && !found && !ended_) p_.news->posted.store(true, std::memory_order_relaxed);
    }

    std::string TakeErrorText() {
        MessagePtr message(gst_bus_pop_filtered(p_.bus.get(), GST_MESSAGE_ERROR));
        return message ? ": " + ParseError(message.get()).text : std::string();
    }

    std::optional<GstClockTime> QueryPosition() const {
        // The sink answers in a fraction of a microsecond, the whole pipeline in a few; frame-format
        // queries run several frames ahead on this stack and are never used.
        gint64 position = -1;
        if (gst_element_query_position(clockSink_, GST_FORMAT_TIME, &position) && position >= 0)
            return static_cast<GstClockTime>(position);
        if (gst_element_query_position(p_.element.get(), GST_FORMAT_TIME, &position) && position >= 0)
            return static_cast<GstClockTime>(position);
        return std::nullopt;
    }

    // Time played since the first frame or sample.
    GstClockTime Elapsed() {
        if (!ended_) {
            if (auto position = QueryPosition()) last_ = *position;
        }
        GstClockTime now = ended_ ? end_ : last_;
        return now > start_ ? now - start_ : 0;
    }

    // The picture shown at this time after the first: the last picture to reach the sink whose time
    // has come (0 before the first has).
    std::int64_t FramesIn(GstClockTime elapsed) const {
        if (!hasVideo_)
            throw MediaError(mcierr::Unsupported, Quoted(path_) + " has no video: it has no frame positions");
        return std::max<std::int64_t>(p_.pictures->AtPosition(start_ + elapsed), 0);
    }

    std::string path_;
    std::weak_ptr<PipelinePool> pool_;
    std::shared_ptr<VideoOutput> output_;  // the picture box's, when the open named one
    Pipeline p_;
    GstElement* clockSink_ = nullptr;  // the sink whose position is the device's position
    bool hasVideo_ = false;
    GstClockTime start_ = 0;       // position at preroll
    GstClockTime last_ = 0;        // last position read
    GstClockTime end_ = 0;         // position at the end of the stream
    std::int64_t seenDrawn_ = -1;  // highest frame seen in the sink while playing
    bool ended_ = false;
    std::string failure_;  // why playback stopped, when it failed
    Mode mode_ = Mode::Stopped;
};

class GstEngine final : public Engine {
public:
    explicit GstEngine(Forms* forms) : forms_(forms) {}

    std::unique_ptr<Device> Open(const OpenParams& params) override {
        InitialiseOnce();
        if (!pool_) pool_ = std::make_shared<PipelinePool>(news_);
        return std::make_unique<GstDevice>(params, pool_, forms_);
    }

    int NewsFd() override { return news_->fd(); }
    void TakeNews() override { news_->Take(); }

private:
    Forms* forms_;
    std::shared_ptr<News> news_ = std::make_shared<News>();
    std::shared_ptr<PipelinePool> pool_;  // devices outliving the engine free their pipelines themselves
};

GstDevice& AsGstDevice(Device& device) {
    auto* gst = dynamic_cast<GstDevice*>(&device);
    if (!gst) throw MediaError(mcierr::DeviceFailure, "not a GStreamer device");
    return *gst;
}

}  // namespace

std::unique_ptr<Engine> MakeGStreamerEngine(Forms* forms) { return std::make_unique<GstEngine>(forms); }

namespace gstreamer {

DeviceElements ElementsOf(Device& device) { return AsGstDevice(device).Elements(); }

std::int64_t FrameAt(Device& device, GstClockTime timestamp) { return AsGstDevice(device).FrameAt(timestamp); }

std::int64_t ShownFrame(Device& device) { return AsGstDevice(device).ShownFrame(); }

}  // namespace gstreamer
}  // namespace calmora::media
