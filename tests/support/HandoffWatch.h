// What a fake sink renders, seen from its "handoff" signal: rendering only, never the preroll. The
// callback runs on the streaming thread. Made before the device whose sink it watches, so that the
// device is closed first and the watch then lets go of the sink (which may serve the next open).
#pragma once

#include <gst/gst.h>

#include <functional>
#include <utility>

namespace calmora::testing {

class HandoffWatch {
public:
    using OnBuffer = std::function<void(GstBuffer*)>;

    HandoffWatch() = default;
    HandoffWatch(const HandoffWatch&) = delete;
    HandoffWatch& operator=(const HandoffWatch&) = delete;
    ~HandoffWatch() {
        if (!sink_) return;
        g_signal_handler_disconnect(sink_, handler_);
        g_object_set(sink_, "signal-handoffs", FALSE, nullptr);
        gst_object_unref(sink_);
    }

    void Attach(GstElement* sink, OnBuffer onBuffer) {
        onBuffer_ = std::move(onBuffer);
        sink_ = GST_ELEMENT(gst_object_ref(sink));
        g_object_set(sink_, "signal-handoffs", TRUE, nullptr);
        handler_ =
            g_signal_connect(sink_, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer* buffer, GstPad*, gpointer self) {
                                 static_cast<HandoffWatch*>(self)->onBuffer_(buffer);
                             }),
                             this);
    }

private:
    OnBuffer onBuffer_;
    GstElement* sink_ = nullptr;
    gulong handler_ = 0;
};

}  // namespace calmora::testing
