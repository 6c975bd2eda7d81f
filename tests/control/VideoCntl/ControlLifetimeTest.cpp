// A host may destroy the control anywhere, also inside the control's own calls: in the VideoEnd
// handler (a tick), in a host event run while a start method yields, in a media failure's modal box.
// The control then stops at once, says nothing more to the site, and is gone when its call returns.
#include "ControlFixture.h"

namespace calmora::testing {
namespace {

class ControlLifetime : public ControlTest {
protected:
    // The control as hosts get it from the class factory.
    void PlaceHosted() {
        Place();
        control.reset();
        hosted = CreateVideoCntl(site);
        hosted->InitNew();
        hosted->put_Resourcedir(res);
    }
    void Release() {
        ASSERT_TRUE(hosted) << "released once";
        logAtRelease = site.log.size();
        eventsAtRelease = site.events.size();
        hosted.reset();
    }

    std::unique_ptr<IVideoCntl> hosted;
    std::size_t logAtRelease = 0;
    std::size_t eventsAtRelease = 0;
};

TEST_F(ControlLifetime, DestroyedInsideItsOwnCallItStopsAndGoesWhenTheCallReturns) {
    enum class Where { VideoEnd, Yield, Box };
    const struct {
        const char* where;
        const char* cueSound;  // "missing": its open fails and shows a box
        bool photos;           // a photo asana whose second sound is missing: the box shows in a tick
        Where when;
    } cases[] = {
        {"in the VideoEnd handler, inside a tick", "a1", false, Where::VideoEnd},
        {"in a host event run while fileOpen yields", "a1", false, Where::Yield},
        {"in the box of a media command failing in fileOpen", "missing", false, Where::Box},
        {"in the box of a media command failing in a tick", "a1", true, Where::Box},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        TearDown();
        site.log.clear();
        site.events.clear();
        site.onVideoEnd = nullptr;
        manifest = json();
        SetUp();
        Video("v.mpg", 100);
        Sound("a1", 1000);
        VideoAsana("Tadasana", 1, "v.mpg", Cue(c.cueSound, 0));
        Photo("p1.png");
        Photo("p2.png");
        PhotoAsana("Surya Namaskar", 2, {PhotoRow("a1", "p1.png"), PhotoRow("missing", "p2.png")});
        PlaceHosted();
        const int live = ServerLock::Live();
        switch (c.when) {
        case Where::VideoEnd: site.onVideoEnd = [this] { Release(); }; break;
        case Where::Yield: runtime->Post(Now(), [this] { Release(); }); break;
        case Where::Box: runtime->SetMsgBoxHook([this](auto, auto) { Release(); }); break;
        }

        hosted->put_AsanaNaME(c.photos ? "Surya Namaskar" : "Tadasana");
        hosted->fileOpen();
        runtime->Advance(5000);

        EXPECT_FALSE(hosted) << "released";
        EXPECT_EQ(ServerLock::Live(), live - 1) << "deleted once its call returned";
        EXPECT_EQ(runtime->NextDeadline(), -1) << "no timer of it is left";
        EXPECT_EQ(site.log.size(), logAtRelease) << "no trace after the release: " << site.log.back();
        EXPECT_EQ(site.events.size(), eventsAtRelease) << "no lesson event after the release";
        EXPECT_FALSE(site.log.empty());
    }
}

}  // namespace
}  // namespace calmora::testing
