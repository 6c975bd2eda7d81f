/*
 * Builds the tests' resource folder with ffmpeg and Qt, and supplies the pixel checks that
 * recognise it on screen. MakeGuiContent renders the quadrant video and two sine tones through
 * ffmpeg's lavfi sources and paints two PNG photos. It then writes a JSON manifest and hands it to
 * the catalogue program, stopping at the first failure and returning why. VideoQuadrants, Near and
 * ShowsQuadrants compare a grab of Picture1 with the colours the video filter draws.
 */
#include "GuiContent.h"

#include <QPainter>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace calmora::testing {
namespace {

namespace fs = std::filesystem;

// Hides the command's output and turns a non-zero status into a message naming the command;
// success gives an empty string.
std::string Shell(const std::string& command) {
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    return rc == 0 ? std::string() : "failed: " + command;
}

// Uses the stream's default formatting, so 0.6 prints as 0.6 and 30 as 30, not with
// std::to_string's six decimals.
std::string Number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

bool WritePhoto(const fs::path& file, const QColor& fill, const QColor& square) {
    QImage image(kPhotoSize, QImage::Format_RGB32);
    image.fill(fill);
    QPainter painter(&image);
    // An 80 by 60 square centred on kPhotoSquareCentre: (120,80) less (40,30) puts its top-left
    // corner at (80,50).
    painter.fillRect(QRect(kPhotoSquareCentre - QPoint(40, 30), QSize(80, 60)), square);
    painter.end();
    return image.save(QString::fromStdString(file.string()), "PNG");
}

}  // namespace

const std::array<Quadrant, 4>& VideoQuadrants() {
    // Each centre is the middle of one quarter of the 352x288 frame: 88 = 176/2, 264 = 176 + 88,
    // 72 = 144/2, 216 = 144 + 72.
    static const std::array<Quadrant, 4> quadrants = {{{{88, 72}, QColor(255, 0, 0)},
                                                       {{264, 72}, QColor(0, 255, 0)},
                                                       {{88, 216}, QColor(0, 0, 255)},
                                                       {{264, 216}, QColor(255, 255, 0)}}};
    return quadrants;
}

bool Near(QRgb pixel, const QColor& colour, int tolerance) {
    // Each channel is checked on its own, so with tolerance 70 all three may be off by 70 at once.
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

bool ShowsQuadrants(const QImage& picture1, int tolerance) {
    // A picture too small to hold a centre counts as not showing the quadrants.
    for (const auto& q : VideoQuadrants())
        if (!picture1.valid(q.centre) || !Near(picture1.pixel(q.centre), q.colour, tolerance)) return false;
    return true;
}

std::string MakeGuiContent(const fs::path& resources, const ContentOptions& options) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) return "ffmpeg is not installed";
    fs::create_directories(resources / "video");
    fs::create_directories(resources / "sound" / "mp2");
    const std::string ff = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    // Quadrants in RGB, coded as MPEG-1 at the control's size and rate.
    const std::string video = (resources / "video" / "quadrants.mpg").string();
    // In gbrp each plane is set directly, split at x 176 and y 144: red is 255 top-left and
    // bottom-right, green on the right, blue bottom-left, giving red, green, blue and yellow.
    if (auto e = Shell(ff + "-f lavfi -i \"nullsrc=s=352x288:r=25:d=" + Number(options.videoSeconds) +
                       ",format=gbrp,geq=r='if(lt(X,176),if(lt(Y,144),255,0),if(lt(Y,144),0,255))'"
                       ":g='if(lt(X,176),0,255)':b='if(lt(X,176),if(lt(Y,144),0,255),0)'\""
                       " -an -c:v mpeg1video -q:v 2 -pix_fmt yuv420p -f mpeg '" +
                       video + "'");
        !e.empty())
        return e;
    for (const char* sound : {"tone_a", "tone_b"}) {
        const std::string file = (resources / "sound" / "mp2" / (std::string(sound) + ".mp2")).string();
        // sound[5] is the letter after tone_, so tone_a plays 440 Hz and tone_b 660 Hz.
        if (auto e = Shell(ff + "-f lavfi -i \"sine=frequency=" + (sound[5] == 'a' ? "440" : "660") + ":duration=" +
                           Number(options.soundSeconds) + "\" -ar 44100 -ac 1 -c:a mp2 -b:a 64k -f mp2 '" + file + "'");
            !e.empty())
            return e;
    }
    if (!WritePhoto(resources / "video" / "sunset1.png", kPhotoColour, kPhotoSquareColour) ||
        !WritePhoto(resources / "video" / "sunset2.png", QColor(120, 40, 160), QColor(255, 255, 255)))
        return "cannot write the photos";

    using nlohmann::json;
    // Each cue runs from StartPos to StartPos + 10; with the default secondCueFrame of 10,
    // tone_b's cue spans 10 to 20.
    auto cue = [](const char* sound, int start) {
        return json{{"Filename", sound},
                    {"Action", std::string("Listen to ") + sound},
                    {"StartPos", start},
                    {"EndPos", start + 10},
                    {"Filelen", 1}};
    };
    json manifest = {{"asanas",
                      {{{"name", kVideoAsana},
                        {"AsanaID", 1},
                        {"Disp_Type", "Video"},
                        {"VideoName", "quadrants.mpg"},
                        {"cues", {cue("tone_a", 0), cue("tone_b", options.secondCueFrame)}}},
                       {{"name", kPhotoAsana},
                        {"AsanaID", 2},
                        {"Disp_Type", "Photo"},
                        {"VideoName", ""},
                        {"photos",
                         {{{"Mp2name", "tone_a"}, {"ImageName", "sunset1.png"}},
                          {{"Mp2name", "tone_b"}, {"ImageName", "sunset2.png"}}}}}}}};
    // Built by the catalogue program: linking the catalogue writer beside sync.ocx would put a second
    // copy of the catalogue layer's globals into the process.
    const fs::path manifestFile = resources / "manifest.json";
    // The temporary stream is closed at the end of this statement, so the manifest is complete on
    // disk before the catalogue program reads it.
    std::ofstream(manifestFile) << manifest.dump(2);
    // The catalogue program's exit status decides the result: an empty string on success,
    // otherwise the failed command.
    return Shell(std::string("'") + CALMORA_CATALOGUE_TOOL + "' build '" + manifestFile.string() + "' '" +
                 (resources / "video" / "REZozi.mdb").string() + "'");
}

}  // namespace calmora::testing
