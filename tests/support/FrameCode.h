// Frame numbers a machine can read back from a decoded picture: a strip of square cells, black or
// white, one per bit (least significant first), drawn into generated test videos by ffmpeg. Big
// cells on the 16-pixel grid survive lossy MPEG coding.
#pragma once

#include <QColor>
#include <QImage>

#include <string>

namespace calmora::testing {

struct FrameCode {
    int x = 0;  // the strip's top-left corner in the video
    int y = 0;
    int cell = 16;  // cell size in pixels
    int bits = 8;

    // ffmpeg filters ("a,b,...") that draw frame n's number into each frame.
    std::string Filters() const {
        const auto num = [](int v) { return std::to_string(v); };
        std::string out = "drawbox=x=" + num(x) + ":y=" + num(y) + ":w=" + num(cell * bits) + ":h=" + num(cell) +
                          ":color=black:t=fill";
        for (int bit = 0; bit < bits; ++bit)
            out += ",drawbox=x=" + num(x + bit * cell) + ":y=" + num(y) + ":w=" + num(cell) + ":h=" + num(cell) +
                   ":color=white:t=fill:enable='gte(mod(n\\," + num(2 << bit) + ")\\," + num(1 << bit) + ")'";
        return out;
    }

    // The number in a picture of the whole video frame (any size: scaled pictures read the same), or -1
    // when the picture is null or smaller than the strip.
    int Read(const QImage& picture, int videoWidth, int videoHeight) const {
        if (picture.isNull() || videoWidth <= 0 || videoHeight <= 0) return -1;
        const double sx = static_cast<double>(picture.width()) / videoWidth;
        const double sy = static_cast<double>(picture.height()) / videoHeight;
        int number = 0;
        for (int bit = 0; bit < bits; ++bit) {
            const int px = static_cast<int>((x + bit * cell + cell / 2.0) * sx);
            const int py = static_cast<int>((y + cell / 2.0) * sy);
            if (px >= picture.width() || py >= picture.height()) return -1;
            if (qGray(picture.pixel(px, py)) > 128) number |= 1 << bit;
        }
        return number;
    }
};

}  // namespace calmora::testing
