// The Qt forms runtime on a real X server: timers in real time (only "it ticked", never how fast),
// pictures and video frames checked pixel by pixel, the surface scaled, the modal report.
#include "PictureFiles.h"
#include "XvfbDisplay.h"
#include "runtime/QuietTicks.h"
#include "runtime/qt/PictureBoxWidget.h"
#include "runtime/qt/X11VideoWindow.h"

#include <xcb/xcb.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <calmora/Error.h>
#include <calmora/Runtime.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Qt's session-bus connection keeps a buffer from libdbus until exit; not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using calmora::Forms;
using calmora::PictureBox;
using calmora::RuntimeError;
using calmora::Timer;
using calmora::VideoFrame;
using calmora::VideoOutput;

// One display and one QApplication for the whole program.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        display_ = std::make_unique<calmora::testing::XvfbDisplay>();
        if (!display_->available()) return;
        qputenv("QT_QPA_PLATFORM", "xcb");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override {
        app_.reset();
        display_.reset();
    }
    static QApplication* app() { return app_.get(); }
    static std::string problem() { return display_ ? display_->problem() : "no display"; }

private:
    static inline std::unique_ptr<calmora::testing::XvfbDisplay> display_;
    static inline std::unique_ptr<QApplication> app_;
    static inline char arg0_[] = "test_runtime_qt";
    static inline char* argv_[] = {arg0_, nullptr};
    static inline int argc_ = 1;
};

[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Runs the Qt event loop for a while (timers tick, windows get painted).
void RunFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <class Condition>
bool RunUntil(Condition done, int maxMs = 3000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > maxMs) return false;
        RunFor(10);
    }
    return true;
}

struct MessageBoxSeen {
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::Question;
    QList<QAbstractButton*>::size_type buttons = 0;
    bool okOnly = false;
};

// Closes the next modal message box with its OK button after it has shown for holdMs, and records it.
class MessageBoxCloser {
public:
    explicit MessageBoxCloser(int holdMs) {
        poll_.setInterval(10);
        QObject::connect(&poll_, &QTimer::timeout, [this, holdMs] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            if (!shownFor_.isValid()) shownFor_.start();
            if (shownFor_.elapsed() < holdMs) return;
            MessageBoxSeen s;
            s.text = box->text();
            s.title = box->windowTitle();
            s.icon = box->icon();
            s.buttons = box->buttons().size();
            s.okOnly = box->standardButtons() == QMessageBox::Ok;
            seen_.push_back(s);
            shownFor_.invalidate();
            box->button(QMessageBox::Ok)->click();
        });
        poll_.start();
    }
    const std::vector<MessageBoxSeen>& seen() const { return seen_; }

private:
    QTimer poll_;
    QElapsedTimer shownFor_;
    std::vector<MessageBoxSeen> seen_;
};

QImage MakeImage(QSize size, QColor fill, QColor corner, int cornerSize) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(fill);
    QPainter p(&image);
    p.fillRect(0, 0, cornerSize, cornerSize, corner);
    return image;
}

class QtRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QtEnvironment::app()) GTEST_SKIP() << "no X display: " << QtEnvironment::problem();
        ASSERT_TRUE(dir_.isValid());
        host_ = std::make_unique<QWidget>();
        host_->resize(400, 320);
        forms_ = calmora::CreateQtRuntime(host_.get());
        picture1_ = forms_->CreatePictureBox("Picture1", {0, 0, 352, 288});
        picture2_ = forms_->CreatePictureBox("Picture2", {0, 287, 352, 1});
        surface_ = static_cast<QWidget*>(calmora::QtRuntimeSurface(*forms_));
        ASSERT_NE(surface_, nullptr);
        box1_ = surface_->findChild<QWidget*>("Picture1");
        box2_ = surface_->findChild<QWidget*>("Picture2");
        ASSERT_NE(box1_, nullptr);
        ASSERT_NE(box2_, nullptr);
        host_->show();
        ASSERT_TRUE(RunUntil([&] { return host_->windowHandle() && host_->windowHandle()->isExposed(); }));
    }

    void TearDown() override {
        picture1_.reset();
        picture2_.reset();
        forms_.reset();
        host_.reset();
    }

    std::string Save(const QString& name, const QImage& image) {
        const QString path = dir_.filePath(name);
        EXPECT_TRUE(image.save(path));
        return path.toStdString();
    }
    std::string Write(const QString& name, const QByteArray& bytes) {
        QFile f(dir_.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName().toStdString();
    }

    QColor Background() const { return box1_->palette().color(QPalette::Window); }
    // What the box paints.
    QImage Painted() const { return box1_->grab().toImage(); }
    // What the X server shows at a point of Picture1.
    QColor OnScreen(QPoint at) const {
        const QPoint g = box1_->mapToGlobal(at);
        return QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), 1, 1).toImage().pixelColor(0, 0);
    }

    QTemporaryDir dir_;
    std::unique_ptr<QWidget> host_;
    std::unique_ptr<Forms> forms_;
    std::unique_ptr<PictureBox> picture1_, picture2_;
    QWidget* surface_ = nullptr;
    QWidget* box1_ = nullptr;
    QWidget* box2_ = nullptr;
};

TEST_F(QtRuntimeTest, SurfaceHoldsPictureBoxesAtTheirDesignGeometry) {
    EXPECT_EQ(surface_->parentWidget(), host_.get());
    EXPECT_EQ(surface_->size(), QSize(352, 288));
    EXPECT_EQ(surface_->sizeHint(), QSize(352, 288));
    EXPECT_EQ(surface_->minimumSize(), QSize(352, 288));
    EXPECT_EQ(box1_->geometry(), QRect(0, 0, 352, 288));
    EXPECT_EQ(box2_->geometry(), QRect(0, 287, 352, 1));
    EXPECT_EQ(box1_->backgroundRole(), QPalette::Window);
    EXPECT_EQ(box1_->foregroundRole(), QPalette::WindowText);
    // No native window of its own: nothing outside Qt draws there, and keys reach the host's window.
    EXPECT_FALSE(box1_->internalWinId());

    // The handle names the box's video output; distinct per box and stable while the control lives.
    const std::int64_t h1 = picture1_->hWnd();
    EXPECT_NE(h1, 0);
    EXPECT_NE(picture2_->hWnd(), h1);
    ASSERT_NE(forms_->VideoOutputFor(h1), nullptr);
    EXPECT_NE(forms_->VideoOutputFor(h1), forms_->VideoOutputFor(picture2_->hWnd()));
    EXPECT_EQ(forms_->VideoOutputFor(h1 + 1000), nullptr);
    picture1_->SetPicture(Save("a.png", MakeImage({10, 10}, Qt::red, Qt::red, 0)));
    host_->hide();
    RunFor(20);
    host_->show();
    RunFor(20);
    EXPECT_EQ(picture1_->hWnd(), h1);
}

// A picture that fits the box keeps its pixels; a larger one is scaled down to fit, aspect kept.
TEST_F(QtRuntimeTest, PictureShowsAtTopLeftOverTheBackgroundScaledDownWhenLarger) {
    struct Probe {
        QPoint at;
        std::optional<QColor> colour;  // nullopt: the background colour
    };
    struct Case {
        const char* name;
        QSize size;
        std::vector<Probe> probes;
    } cases[] = {
        // smaller than the box: the rest is background
        {"small",
         {40, 30},
         {{{2, 2}, QColor(Qt::blue)},
          {{15, 15}, QColor(Qt::green)},
          {{39, 29}, QColor(Qt::green)},
          {{40, 10}, std::nullopt},
          {{10, 30}, std::nullopt},
          {{300, 250}, std::nullopt}}},
        // larger than the box: 352 by 281, the 10-pixel corner 7 pixels, the rest of the box background
        {"large",
         {500, 400},
         {{{3, 3}, QColor(Qt::blue)},
          {{20, 20}, QColor(Qt::green)},
          {{350, 279}, QColor(Qt::green)},
          {{100, 283}, std::nullopt},
          {{351, 287}, std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Save(QString(c.name) + ".png", MakeImage(c.size, Qt::green, Qt::blue, 10));
        picture1_->SetPicture(path);
        EXPECT_EQ(picture1_->Picture(), path);
        const QImage painted = Painted();
        for (const auto& p : c.probes) {
            const QColor expected = p.colour.value_or(Background());
            EXPECT_EQ(painted.pixelColor(p.at), expected) << p.at.x() << "," << p.at.y();
        }
        // And it reached the screen, at once (the box repaints synchronously).
        EXPECT_EQ(OnScreen({5, 5}), QColor(Qt::blue));
    }
}

// A phone stores a portrait photo sideways with an EXIF orientation: shown upright, fitted to the box.
TEST_F(QtRuntimeTest, PortraitPhoneIsShownUprightAndFitted) {
    QImage stored(600, 400, QImage::Format_RGB32);
    stored.fill(Qt::blue);
    QPainter(&stored).fillRect(0, 0, 300, 200, Qt::red);
    // Orientation 6: turned 90 degrees clockwise to show, so the red corner is shown top right.
    picture1_->SetPicture(Write("portrait.jpg", calmora::testing::JpegBytes(stored, 95, 6)));
    const QImage painted = Painted();
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
               std::abs(a.blue() - b.blue()) < 40;
    };
    EXPECT_TRUE(near(painted.pixelColor(180, 10), Qt::red));  // 192 by 288
    EXPECT_TRUE(near(painted.pixelColor(10, 10), Qt::blue));
    EXPECT_TRUE(near(painted.pixelColor(180, 280), Qt::blue));
    EXPECT_EQ(painted.pixelColor(200, 100), Background());
    EXPECT_TRUE(near(OnScreen({180, 10}), Qt::red));
}

TEST_F(QtRuntimeTest, PicturePathIsResolvedLikeEveryControlPath) {
    QDir(dir_.path()).mkdir("Video");
    const std::string real = Save("Video/Pose1.JPG", MakeImage({20, 20}, Qt::red, Qt::red, 0));
    const std::string built = dir_.path().toStdString() + "\\video\\pose1.jpg";
    picture1_->SetPicture(built);
    EXPECT_EQ(picture1_->Picture(), real);
    const QColor shown = Painted().pixelColor(10, 10);
    EXPECT_GT(shown.red(), 200);  // JPEG: close to red
    EXPECT_LT(shown.green(), 60);
}

TEST_F(QtRuntimeTest, EmptyPictureShowsOnlyTheBackground) {
    picture1_->SetPicture(Save("p.png", MakeImage({352, 288}, Qt::yellow, Qt::yellow, 0)));
    picture1_->SetPicture("");
    EXPECT_EQ(picture1_->Picture(), "");
    const QImage painted = Painted();
    const QRgb bg = Background().rgb();
    int other = 0;
    for (int y = 0; y < painted.height(); ++y)
        for (int x = 0; x < painted.width(); ++x)
            if (painted.pixel(x, y) != bg) ++other;
    EXPECT_EQ(other, 0);
    EXPECT_EQ(OnScreen({100, 100}), Background());
}

TEST_F(QtRuntimeTest, FailedLoadRaisesAndKeepsWhatTheBoxShowed) {
    const std::string shown = Save("shown.png", MakeImage({352, 288}, Qt::magenta, Qt::magenta, 0));
    QByteArray png;
    {
        QFile f(QString::fromStdString(shown));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        png = f.readAll();
    }
    QDir(dir_.path()).mkdir("folder.png");
    struct Case {
        const char* name;
        std::string path;
        int number;
    } cases[] = {
        {"missing file", dir_.filePath("nothing.png").toStdString(), 53},
        {"a folder", dir_.filePath("folder.png").toStdString(), 53},
        {"text, not a picture", Write("notes.jpg", "Breathe in, breathe out\n"), 481},
        {"truncated PNG", Write("cut.png", png.left(png.size() / 3)), 481},
    };
    picture1_->SetPicture(shown);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            picture1_->SetPicture(c.path);
            ADD_FAILURE() << "no error";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number(), c.number);
        }
        EXPECT_EQ(picture1_->Picture(), shown);
        EXPECT_EQ(Painted().pixelColor(200, 200), QColor(Qt::magenta));
    }
}

// A frame as an engine hands it over: RGB32 pixels owned by the frame.
VideoFrame RgbFrame(const QImage& picture) {
    auto pixels = std::make_shared<QImage>(picture.convertToFormat(QImage::Format_RGB32));
    VideoFrame frame;
    frame.format = VideoFrame::Format::RGB32;
    frame.width = pixels->width();
    frame.height = pixels->height();
    frame.planes[0] = pixels->constBits();
    frame.strides[0] = static_cast<int>(pixels->bytesPerLine());
    frame.pixels = std::move(pixels);
    return frame;
}

// Frames come from an engine's streaming thread; the box paints the newest on the UI thread, keeps a
// held frame through everything that repaints it, and shows its picture again when the video closes.
TEST_F(QtRuntimeTest, VideoFramesFromAnotherThreadArePaintedHeldAndClearUncoversThePicture) {
    picture1_->SetPicture(Save("photo.png", MakeImage({352, 288}, Qt::green, Qt::green, 0)));
    std::shared_ptr<VideoOutput> output = forms_->VideoOutputFor(picture1_->hWnd());
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->PreferredFormat(), VideoFrame::Format::RGB32);
    std::thread streaming([&] {
        output->Show(RgbFrame(MakeImage({352, 288}, Qt::blue, Qt::blue, 0)));
        output->Show(RgbFrame(MakeImage({352, 288}, Qt::red, Qt::yellow, 20)));  // held from here on
    });
    streaming.join();
    ASSERT_TRUE(RunUntil([&] { return OnScreen({100, 100}) == QColor(Qt::red); }, 2000));
    EXPECT_EQ(OnScreen({5, 5}), QColor(Qt::yellow));

    // Everything that repaints the box on Qt's side.
    picture1_->SetPicture("");
    box1_->update();
    host_->resize(420, 340);
    surface_->move(6, 4);
    RunFor(100);
    EXPECT_EQ(OnScreen({100, 100}), QColor(Qt::red));
    EXPECT_EQ(Painted().pixelColor(100, 100), QColor(Qt::red));

    // "close": the box shows what it holds now.
    picture1_->SetPicture(Save("photo2.png", MakeImage({352, 288}, Qt::cyan, Qt::cyan, 0)));
    output->Clear();
    EXPECT_TRUE(RunUntil([&] { return OnScreen({100, 100}) == QColor(Qt::cyan); }, 2000));

    // Frames for a box that is gone are dropped.
    picture1_.reset();
    output->Show(RgbFrame(MakeImage({352, 288}, Qt::red, Qt::red, 0)));
    output->Clear();
    RunFor(20);
}

// The X windows inside the host's window: (mapped, geometry) of each.
struct ChildWindow {
    bool mapped;
    QRect geometry;
};
std::vector<ChildWindow> ChildWindows(const QWidget& top) {
    std::vector<ChildWindow> found;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return found;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(c, xcb_query_tree(c, static_cast<xcb_window_t>(top.winId())), nullptr);
    if (!tree) return found;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr);
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, kids[i]), nullptr);
        if (a && g) found.push_back({a->map_state == XCB_MAP_STATE_VIEWABLE, QRect(g->x, g->y, g->width, g->height)});
        std::free(a);
        std::free(g);
    }
    std::free(tree);
    return found;
}
std::optional<QRect> MappedChild(const QWidget& top) {
    for (const ChildWindow& w : ChildWindows(top))
        if (w.mapped) return w.geometry;
    return std::nullopt;
}

// On X11 a playing video reaches the screen through a window of its own, one that shows only what no
// widget paints over: the control's 1-pixel Picture2 keeps its row, an opaque widget over the frame's
// edge keeps its pixels, and a widget the frame shows through leaves the frame to Qt's painting.
// Whatever the way, the screen shows the frame, the widgets over it, and after the video the picture.
TEST_F(QtRuntimeTest, OnX11AFrameGoesToTheScreenThroughAWindowOfItsOwnThatLeavesWidgetsOverItTheirPixels) {
    std::shared_ptr<VideoOutput> output = forms_->VideoOutputFor(picture1_->hWnd());
    // A widget that comes, goes or moves takes effect on the next pass of the loop, as its painting.
    auto show = [&](QColor colour) {
        RunFor(20);
        output->Show(RgbFrame(MakeImage({352, 288}, colour, Qt::yellow, 20)));
        return RunUntil([&] { return OnScreen({100, 100}) == colour; }, 2000);
    };
    ASSERT_TRUE(show(Qt::red));
    // 352 x 287: Picture2 paints row 287 over Picture1 (its background colour).
    EXPECT_EQ(MappedChild(*host_), QRect(0, 0, 352, 287));
    EXPECT_EQ(OnScreen({5, 5}), QColor(Qt::yellow));
    EXPECT_EQ(OnScreen({100, 287}), Background());
    EXPECT_EQ(Painted().pixelColor(100, 100), QColor(Qt::red)) << "the box still paints the frame when asked";

    // An opaque widget over the frame's right edge: the frame's window gives way to it.
    QWidget bar(surface_);
    bar.setAutoFillBackground(true);
    QPalette green = bar.palette();
    green.setColor(QPalette::Window, Qt::green);
    bar.setPalette(green);
    bar.setGeometry(300, 0, 52, 288);
    bar.show();
    ASSERT_TRUE(RunUntil([&] { return MappedChild(*host_) == QRect(0, 0, 300, 287); }, 2000));
    ASSERT_TRUE(show(Qt::blue));
    EXPECT_EQ(MappedChild(*host_), QRect(0, 0, 300, 287));
    EXPECT_EQ(OnScreen({320, 100}), QColor(Qt::green));

    // A label the frame shows through: Qt paints the frame, under the label and everywhere else.
    QLabel label(QStringLiteral("Trikonasana"), surface_);
    label.setGeometry(100, 100, 120, 40);
    label.show();
    ASSERT_TRUE(show(Qt::red));
    EXPECT_FALSE(MappedChild(*host_));
    EXPECT_EQ(OnScreen({20, 250}), QColor(Qt::red));
    EXPECT_EQ(OnScreen({320, 100}), QColor(Qt::green));

    // Gone again: the next frame takes its own window again.
    label.hide();
    bar.hide();
    ASSERT_TRUE(show(Qt::blue));
    EXPECT_EQ(MappedChild(*host_), QRect(0, 0, 352, 287));
    EXPECT_EQ(OnScreen({320, 100}), QColor(Qt::blue));

    // Held (no new frames): uncovered by another window, moved with its ancestors, hidden and shown.
    QWidget cover;
    cover.setGeometry(host_->geometry());
    cover.show();
    RunFor(100);
    cover.hide();
    EXPECT_TRUE(RunUntil([&] { return OnScreen({100, 100}) == QColor(Qt::blue); }, 2000)) << "uncovered";
    surface_->move(10, 8);
    EXPECT_TRUE(RunUntil([&] { return MappedChild(*host_) == QRect(10, 8, 352, 287); }, 2000)) << "moved";
    EXPECT_EQ(OnScreen({100, 100}), QColor(Qt::blue));
    surface_->hide();
    EXPECT_TRUE(RunUntil([&] { return !MappedChild(*host_); }, 2000)) << "hidden";
    surface_->show();
    EXPECT_TRUE(RunUntil([&] { return OnScreen({100, 100}) == QColor(Qt::blue); }, 2000)) << "shown again";

    // Closed: the picture is back, and the frame's window is gone from the screen.
    picture1_->SetPicture(Save("after.png", MakeImage({352, 288}, Qt::cyan, Qt::cyan, 0)));
    output->Clear();
    EXPECT_TRUE(RunUntil([&] { return OnScreen({100, 100}) == QColor(Qt::cyan); }, 2000));
    EXPECT_FALSE(MappedChild(*host_));
}

// Once the frame's window shows, frames go to the screen from the thread they come on: the UI thread
// runs nothing for them, and takes the newest when it paints the box.
TEST_F(QtRuntimeTest, OnX11FramesFromTheStreamingThreadReachTheScreenWithoutTheUiThread) {
    picture1_->SetPicture(Save("photo.png", MakeImage({352, 288}, Qt::cyan, Qt::cyan, 0)));
    std::shared_ptr<VideoOutput> output = forms_->VideoOutputFor(picture1_->hWnd());
    output->Show(RgbFrame(MakeImage({352, 288}, Qt::blue, Qt::blue, 0)));
    ASSERT_TRUE(RunUntil([&] { return OnScreen({100, 100}) == QColor(Qt::blue) && MappedChild(*host_); }, 2000));
    const qlonglong before = box1_->property("framesPainted").toLongLong();
    std::thread streaming([&] {
        for (QColor colour : {Qt::green, Qt::magenta, Qt::red}) {
            output->Show(RgbFrame(MakeImage({352, 288}, colour, Qt::yellow, 20)));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // time for the server to read each
        }
    });
    streaming.join();
    EXPECT_EQ(OnScreen({100, 100}), QColor(Qt::red)) << "not on screen before the UI thread ran";
    EXPECT_EQ(OnScreen({5, 5}), QColor(Qt::yellow));
    EXPECT_EQ(box1_->property("framesPainted").toLongLong() - before, 3);
    EXPECT_EQ(Painted().pixelColor(100, 100), QColor(Qt::red)) << "the box paints the newest frame";

    // A frame of another size goes through the UI thread, which places it anew: centred, the
    // background around it.
    std::thread([&] { output->Show(RgbFrame(MakeImage({176, 144}, Qt::green, Qt::green, 0))); }).join();
    EXPECT_TRUE(RunUntil([&] { return MappedChild(*host_) == QRect(88, 72, 176, 144); }, 2000));
    EXPECT_TRUE(RunUntil([&] { return OnScreen({20, 20}) == Background(); }, 2000));
    EXPECT_EQ(OnScreen({100, 100}), QColor(Qt::green));
    output->Clear();
    EXPECT_TRUE(RunUntil([&] { return !MappedChild(*host_); }, 2000));
}

// A window of a server's own, made over a connection of the test's.
class ForeignWindow {
public:
    explicit ForeignWindow(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(c_)) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        id_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, screen->root, 0, 0, 64, 64, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // made before it is named
    }
    ~ForeignWindow() { xcb_disconnect(c_); }
    ForeignWindow(const ForeignWindow&) = delete;
    ForeignWindow& operator=(const ForeignWindow&) = delete;
    std::uint32_t id() const { return id_; }

private:
    xcb_connection_t* c_;
    std::uint32_t id_ = 0;
};

// The frame's own window is made only where it can work; elsewhere the box paints through Qt. It
// connects to $DISPLAY, so pointing that at other servers shows each refusal.
TEST_F(QtRuntimeTest, OnX11TheFramesOwnWindowIsRefusedWhereItCannotWork) {
    using calmora::runtime::X11VideoWindow;
    const auto parent = static_cast<std::uint32_t>(host_->winId());
    ASSERT_NE(X11VideoWindow::Create(parent), nullptr) << "on the application's own server";
    calmora::testing::XvfbDisplay withoutSharedMemory("640x480x24", {"-extension", "MIT-SHM"});
    calmora::testing::XvfbDisplay another("640x480x24", {});
    ASSERT_TRUE(withoutSharedMemory.available()) << withoutSharedMemory.problem();
    ASSERT_TRUE(another.available()) << another.problem();
    ForeignWindow onWithout(withoutSharedMemory.display()), onAnother(another.display());
    ASSERT_NE(onWithout.id(), 0u);
    ASSERT_NE(onAnother.id(), 0u);
    const std::string own = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    struct Case {
        const char* name;
        std::string display;
        std::uint32_t parent;
        bool made;
    } cases[] = {
        {"no such window", own, 0x7ffffff0u, false},
        {"no window at all", own, 0, false},
        {"a server that shares no memory (a remote one)", withoutSharedMemory.display(), onWithout.id(), false},
        {"the same on a server that shares it", another.display(), onAnother.id(), true},
        {"the application's window named on another server", another.display(), parent, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("DISPLAY", c.display.c_str(), 1);
        EXPECT_EQ(X11VideoWindow::Create(c.parent) != nullptr, c.made);
    }
    ::setenv("DISPLAY", own.c_str(), 1);
}

// Frames faster than the X server reads them: none is lost in between that should be the last, and
// each painted frame is counted once.
TEST_F(QtRuntimeTest, OnX11TheNewestFrameIsShownWhenTheServerWasStillReadingTheOthers) {
    auto* box = dynamic_cast<calmora::runtime::PictureBoxWidget*>(box1_);
    ASSERT_NE(box, nullptr);
    const qlonglong before = box->framesPainted();
    for (QColor colour : {Qt::blue, Qt::green, Qt::magenta, Qt::red})  // no event loop in between
        box->setVideoFrame(MakeImage({352, 288}, colour, colour, 0));
    EXPECT_TRUE(RunUntil([&] { return OnScreen({100, 100}) == QColor(Qt::red); }, 2000));
    RunFor(50);
    EXPECT_EQ(OnScreen({100, 100}), QColor(Qt::red));
    EXPECT_GE(box->framesPainted() - before, 3);
    EXPECT_LE(box->framesPainted() - before, 4);
    EXPECT_EQ(box->property("framesPainted").toLongLong(), box->framesPainted());
}

// Given more room, the whole design scales uniformly, aspect kept, centred on the background: the
// photo at its design size times the scale, a video frame filling the box it fills at 1:1.
TEST_F(QtRuntimeTest, SurfaceScalesPicturesAndVideoFramesUniformlyAspectKept) {
    host_->resize(1920, 1080);
    surface_->resize(1920, 1080);
    RunFor(50);
    // 1080 / 288 = 3.75 is the limit: 1320 x 1080, centred with 300 pixels on either side.
    EXPECT_EQ(box1_->geometry(), QRect(300, 0, 1320, 1080));
    EXPECT_EQ(box2_->geometry().top(), 1076);
    EXPECT_EQ(box2_->geometry().bottom(), 1079);
    EXPECT_EQ(surface_->grab().toImage().pixelColor(150, 540), surface_->palette().color(QPalette::Window))
        << "the margins show the surface's background";

    const QColor bg = Background();
    picture1_->SetPicture(Save("small.png", MakeImage({40, 30}, Qt::green, Qt::blue, 10)));
    QImage painted = Painted();
    ASSERT_EQ(painted.size(), QSize(1320, 1080));
    struct Probe {
        QPoint at;
        QColor colour;
    };
    // 40 x 30 at 3.75: 150 x 112.5; its 10-pixel corner 37.5.
    for (const Probe& p : {Probe{{30, 30}, Qt::blue}, Probe{{60, 60}, Qt::green}, Probe{{145, 108}, Qt::green},
                           Probe{{156, 50}, bg}, Probe{{50, 116}, bg}})
        EXPECT_EQ(painted.pixelColor(p.at), p.colour) << "photo at " << p.at.x() << "," << p.at.y();

    std::shared_ptr<VideoOutput> output = forms_->VideoOutputFor(picture1_->hWnd());
    output->Show(RgbFrame(MakeImage({352, 288}, Qt::red, Qt::yellow, 20)));
    ASSERT_TRUE(RunUntil([&] { return Painted().pixelColor(660, 540) == QColor(Qt::red); }, 2000));
    painted = Painted();
    // The frame fills the box: its 20-pixel corner is 75 pixels now, red to every edge.
    for (const Probe& p : {Probe{{2, 2}, Qt::yellow}, Probe{{70, 70}, Qt::yellow}, Probe{{80, 80}, Qt::red},
                           Probe{{1317, 1077}, Qt::red}, Probe{{1317, 2}, Qt::red}, Probe{{2, 1077}, Qt::red}})
        EXPECT_EQ(painted.pixelColor(p.at), p.colour) << "frame at " << p.at.x() << "," << p.at.y();
    output->Clear();

    // Back at the design size everything is where it was.
    surface_->resize(352, 288);
    RunFor(20);
    EXPECT_EQ(box1_->geometry(), QRect(0, 0, 352, 288));
    EXPECT_EQ(Painted().pixelColor(39, 29), QColor(Qt::green));
    EXPECT_EQ(Painted().pixelColor(40, 29), bg);
}

TEST_F(QtRuntimeTest, TimerTicksAtOneMillisecondUntilDisabled) {
    int ticks = 0;
    auto timer = forms_->CreateTimer("Timer1", 1, true, [&] { ++ticks; });
    EXPECT_TRUE(timer->Enabled());
    EXPECT_EQ(timer->Interval(), 1);
    RunFor(150);
    EXPECT_GT(ticks, 0);

    timer->SetEnabled(false);
    const int atStop = ticks;
    RunFor(30);
    EXPECT_EQ(ticks, atStop);

    // Interval 0: enabled, yet no ticks.
    timer->SetInterval(0);
    timer->SetEnabled(true);
    RunFor(30);
    EXPECT_EQ(ticks, atStop);

    // An interval outside 0..65535 is refused and changes nothing.
    for (int bad : {-1, 65536}) {
        try {
            timer->SetInterval(bad);
            ADD_FAILURE() << bad;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number(), 380);
        }
    }
    EXPECT_EQ(timer->Interval(), 0);
    timer->SetInterval(1);
    RunFor(50);
    EXPECT_GT(ticks, atStop);
}

// A tick may declare its timer quiet until a moment or a notice on a descriptor. No tick comes before
// the moment (the first one is on the timer's phase at or after it); a notice (from the next
// millisecond on), another timer's tick or the host's EndQuiet wakes it sooner, never from inside the
// call; switched off, it stays silent.
TEST_F(QtRuntimeTest, AQuietTimerSleepsUntilItsMomentANoticeOrAnythingElseRuns) {
    auto& quiet = dynamic_cast<calmora::runtime::QuietTicks&>(*forms_);
    const int news = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(news, 0);
    auto notify = [&] {
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(news, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    };
    std::vector<std::int64_t> ticks;
    std::int64_t until = -1;
    int fd = -1;
    std::unique_ptr<Timer> poll;
    poll = forms_->CreateTimer("Timer1", 1, true, [&] {
        ticks.push_back(forms_->clock().nowMs());
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(news, &count, sizeof count);  // the tick takes the notice
        if (until != -1 || fd >= 0) quiet.QuietUntil(*poll, until, fd);
        until = -1;
        fd = -1;
    });
    auto quietFromNextTick = [&](std::int64_t at, int descriptor) {
        ticks.clear();
        until = at;
        fd = descriptor;
        while (ticks.empty()) RunFor(1);
    };

    // Until a moment: nothing before it, then ticks every millisecond again.
    const std::int64_t moment = forms_->clock().nowMs() + 120;
    quietFromNextTick(moment, -1);
    RunFor(60);
    EXPECT_EQ(ticks.size(), 1u);
    while (forms_->clock().nowMs() < moment + 60) RunFor(5);
    ASSERT_GE(ticks.size(), 3u);
    EXPECT_GE(ticks[1], moment);

    // Until a notice: only the notice wakes it, at the next millisecond at the earliest (a tick every
    // millisecond had asked in the one the notice came in).
    quietFromNextTick(-1, news);
    RunFor(80);
    EXPECT_EQ(ticks.size(), 1u);
    const std::int64_t notified = forms_->clock().nowMs();
    notify();
    RunFor(40);
    ASSERT_GE(ticks.size(), 3u);
    EXPECT_GT(ticks[1], notified);

    // Another timer's tick wakes it.
    quietFromNextTick(-1, news);
    auto other = forms_->CreateTimer("Timer2", 30, true, [&] {});
    RunFor(80);
    EXPECT_GE(ticks.size(), 3u);
    other->SetEnabled(false);

    // The host's call wakes it, at the next pass of the loop and not inside the call.
    quietFromNextTick(-1, news);
    RunFor(30);
    ASSERT_EQ(ticks.size(), 1u);
    quiet.EndQuiet();
    EXPECT_EQ(ticks.size(), 1u);
    RunFor(30);
    EXPECT_GE(ticks.size(), 3u);

    // Switched off while quiet, neither its moment nor a notice brings a tick back.
    quietFromNextTick(forms_->clock().nowMs() + 20, news);
    poll->SetEnabled(false);
    notify();
    RunFor(60);
    EXPECT_EQ(ticks.size(), 1u);
    poll->SetEnabled(true);
    RunFor(30);
    EXPECT_GE(ticks.size(), 3u);
    poll.reset();
    ::close(news);
}

TEST_F(QtRuntimeTest, TickIsSkippedWhileAnEarlierTickWaitsInTheModalReport) {
    MessageBoxCloser closer(150);
    int depth = 0, maxDepth = 0, timer1Ticks = 0, timer2Ticks = 0, timer2InBox = 0;
    bool inBox = false;
    std::unique_ptr<Timer> timer2 = forms_->CreateTimer("Timer2", 5, true, [&] {
        ++timer2Ticks;
        if (inBox) ++timer2InBox;
    });
    std::unique_ptr<Timer> timer1 = forms_->CreateTimer("Timer1", 1, true, [&] {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        if (++timer1Ticks == 1) {
            inBox = true;
            forms_->MsgBox("Asana not found - Tadasana");
            inBox = false;
        }
        --depth;
    });
    ASSERT_TRUE(RunUntil([&] { return timer1Ticks > 3 && !inBox; }));
    EXPECT_EQ(maxDepth, 1);     // Timer1 never re-entered while its first tick waited
    EXPECT_GT(timer2InBox, 0);  // the other timer went on ticking inside the box
    ASSERT_EQ(closer.seen().size(), 1u);
    const MessageBoxSeen& box = closer.seen()[0];
    EXPECT_EQ(box.text, "Asana not found - Tadasana");
    EXPECT_EQ(box.title, "Calmora");
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_TRUE(box.okOnly);
    EXPECT_EQ(box.buttons, 1);
}

TEST_F(QtRuntimeTest, MsgBoxUsesTheGivenTitle) {
    MessageBoxCloser closer(0);
    forms_->MsgBox("Cannot open the video.", "Media");
    ASSERT_EQ(closer.seen().size(), 1u);
    EXPECT_EQ(closer.seen()[0].title, "Media");
    EXPECT_EQ(closer.seen()[0].text, "Cannot open the video.");
}

TEST_F(QtRuntimeTest, ErrorEscapingATickIsCaughtReportedAndTheTimerGoesOn) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::string what;
    } cases[] = {
        {"runtime error", [] { throw RuntimeError(3021, "No current record."); }, "No current record."},
        {"not an exception class", [] { throw 42; }, "unknown error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> reported;
        forms_->SetTickErrorHandler([&](std::string_view timer, std::string_view what) {
            reported.emplace_back(std::string(timer), std::string(what));
        });
        int ticks = 0;
        auto timer = forms_->CreateTimer("Timer2", 1, true, [&] {
            ++ticks;
            c.fail();
        });
        ASSERT_TRUE(RunUntil([&] { return ticks >= 3; }));
        timer->SetEnabled(false);
        ASSERT_GE(reported.size(), 3u);
        EXPECT_EQ(reported[0].first, "Timer2");
        EXPECT_EQ(reported[0].second, c.what);
    }
}

TEST_F(QtRuntimeTest, TimerMayBeDestroyedInsideItsOwnTick) {
    int ticks = 0;
    std::unique_ptr<Timer> timer;
    timer = forms_->CreateTimer("Timer1", 1, true, [&] {
        ++ticks;
        timer.reset();
    });
    ASSERT_TRUE(RunUntil([&] { return ticks > 0; }));
    RunFor(30);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(timer, nullptr);
}

TEST_F(QtRuntimeTest, DoEventsRunsWhatIsPendingAndTheClockMoves) {
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    const std::int64_t before = forms_->clock().nowMs();
    forms_->DoEvents();
    EXPECT_TRUE(ran);
    RunFor(20);
    EXPECT_GT(forms_->clock().nowMs(), before);
    EXPECT_FALSE(forms_->AppPath().empty());
    EXPECT_NE(forms_->AppPath().back(), '/');
}

TEST_F(QtRuntimeTest, ConstituentsMayOutliveTheRuntime) {
    auto timer = forms_->CreateTimer("Timer1", 1, true, [] {});
    const std::int64_t handle = picture1_->hWnd();
    std::shared_ptr<VideoOutput> output = forms_->VideoOutputFor(handle);
    forms_.reset();  // takes the surface, the boxes' widgets and the QTimers with it
    EXPECT_EQ(picture1_->hWnd(), 0);
    output->Show(RgbFrame(MakeImage({8, 8}, Qt::red, Qt::red, 0)));  // an engine still playing
    output->Clear();
    timer->SetEnabled(false);
    timer->SetEnabled(true);
    RunFor(10);
    timer.reset();
    picture1_.reset();
}

}  // namespace
