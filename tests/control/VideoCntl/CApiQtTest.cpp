// The C interface on the Qt runtime (Xvfb when there is no display): the surface in the host's widget,
// events from Qt's timer ticks to a callback that moves on at VideoEnd, and a player destroyed inside
// a callback that a tick runs, freed on the loop's next pass.
#include "ControlFixture.h"
#include "VideoCntl/ServerLock.h"
#include "XvfbDisplay.h"

#include <calmora/calmora.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

// Qt's session-bus connection keeps a buffer from libdbus until exit; not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace calmora::testing {
namespace {

class CApiQtTest : public ControlTest {
protected:
    static void SetUpTestSuite() {
        display_ = std::make_unique<XvfbDisplay>();
        if (!display_->available()) return;
        qputenv("QT_QPA_PLATFORM", "xcb");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    static void TearDownTestSuite() {
        app_.reset();
        display_.reset();
    }

    template <class Condition>
    static bool RunUntil(Condition done, int maxMs = 10000) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > maxMs) return false;
            QEventLoop loop;
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return true;
    }

    static inline std::unique_ptr<XvfbDisplay> display_;
    static inline std::unique_ptr<QApplication> app_;
    static inline char arg0_[] = "test_capi_qt";
    static inline char* argv_[] = {arg0_, nullptr};
    static inline int argc_ = 1;
};

TEST_F(CApiQtTest, APlayerInAHostWidgetFollowsTheLessonAndIsDestroyedFromATick) {
    ASSERT_TRUE(app_) << display_->problem();
    Photo("p1.png");
    Photo("p2.png");
    Sound("s", 300);
    PhotoAsana("Tadasana", 2, {PhotoRow("s", "p1.png"), PhotoRow("s", "p2.png")});
    catalogue::BuildCatalogue(manifest.dump(), catalogue::layout::NativeCataloguePath(res), catalogue::DefaultPassword,
                              format);
    std::ofstream(root / "scenario.json") << scenario.dump(2);

    QWidget parent;
    parent.resize(400, 320);
    parent.show();
    int error = -1;
    calmora_player* player = calmora_create_qt(&parent, ("sim:" + (root / "scenario.json").string()).c_str(), &error);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(error, CALMORA_OK);
    auto* surface = static_cast<QWidget*>(calmora_get_surface(player));
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->parentWidget(), &parent);
    EXPECT_EQ(surface->size(), QSize(352, 288));
    EXPECT_EQ(calmora_get_timeout(player), -1) << "Qt's loop drives it";

    // Plays the asana twice, the second time from VideoEnd's callback, and destroys the player when the
    // second round shows its second photo (inside a tick of the photo timer).
    struct Host {
        calmora_player* player = nullptr;
        std::vector<std::string> events;
        int videoEnds = 0;
        int after = -1;
    } host;
    host.player = player;
    calmora_set_event_callback(
        player,
        [](void* userdata, const calmora_event* e) {
            auto& h = *static_cast<Host*>(userdata);
            h.events.push_back(std::to_string(e->kind) + " " + std::to_string(e->number));
            if (e->kind == CALMORA_EVENT_VIDEO_END && ++h.videoEnds == 1) {
                EXPECT_EQ(calmora_file_open(h.player), CALMORA_OK);
            } else if (e->kind == CALMORA_EVENT_PHOTO_SHOWN && e->number == 2 && h.videoEnds == 1) {
                calmora_destroy(h.player);
                h.after = calmora_file_open(h.player);
            }
        },
        &host);
    ASSERT_EQ(calmora_set_resourcedir(player, res.c_str()), CALMORA_OK);
    ASSERT_EQ(calmora_set_asana_name(player, "Tadasana"), CALMORA_OK);
    ASSERT_EQ(calmora_file_open(player), CALMORA_OK);
    EXPECT_EQ(ServerLock::Live(), 1);

    ASSERT_TRUE(RunUntil([] { return ServerLock::Live() == 0; })) << "the destroyed player was never freed";
    EXPECT_EQ(host.after, CALMORA_ERROR_DESTROYED);
    const std::vector<std::string> expected = {"2 0", "4 1", "4 2", "12 2", "2 0", "4 1", "4 2"};
    EXPECT_EQ(host.events, expected) << "asana started, photos 1 and 2, VideoEnd; again up to photo 2";
    EXPECT_EQ(parent.findChildren<QWidget*>().size(), 0) << "the surface went with the player";
}

}  // namespace
}  // namespace calmora::testing
