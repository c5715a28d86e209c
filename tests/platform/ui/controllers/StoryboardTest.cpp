// Storyboards, nibs and images by name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/console/Console.h"
#include "platform/storage/Bundle.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/testing/UITestFixture.h"
#include "tests/platform/ui/controllers/Recorder.h"

namespace platform::ui {
namespace {

using test::Recorder;
using ::testing::ElementsAre;

// Builds controllers and views from definitions that each test registers, then checks the objects,
// the order of life-cycle calls and the console lines. Console output goes into one vector and
// controller calls into another, so both can be compared exactly. The registries, the image
// catalog and the console sink outlive a fixture, so the destructor resets them before the next
// test.
class StoryboardTest : public testing::UITestFixture {
protected:
    StoryboardTest() {
        Console::setSink([this](const std::string& m) { console.push_back(m); });
    }
    ~StoryboardTest() override {
        // The sink holds this fixture's pointer and writes to its vector, so it has to go before
        // the fixture does.
        Console::setSink(nullptr);
        Storyboard::resetRegistry();
        Nib::resetRegistry();
        resetImageCatalog();
    }
    test::Log log = std::make_shared<std::vector<std::string>>();
    std::vector<std::string> console;
};

TEST_F(StoryboardTest, ScenesConnectOutletsAndEmbedChildrenBeforeViewDidLoad) {
    // A local copy lets the scene makers capture the shared pointer itself instead of the fixture;
    // the registered definition then keeps the log alive.
    auto log = this->log;
    StoryboardDefinition board;
    board.initialScene = "Main";
    board.scenes["Main"].make = [log] { return Recorder::make("Main", log); };
    board.scenes["Main"].view = [] {
        auto root = View::make({0, 0, 375, 667});
        auto box = View::make({0, 100, 375, 200});
        box->setAccessibilityIdentifier("box");
        root->addSubview(box);
        // The outlet name "container" is what the embed entry below refers to, so the two strings
        // must match.
        return NibContents{root, {{"container", box}}};
    };
    board.scenes["Main"].embeds.push_back({"container", "Child", "embed"});
    board.scenes["Child"].make = [log] { return Recorder::make("Child", log); };
    Storyboard::registerStoryboard("Connect", board);

    auto main = Storyboard::named("Connect")->instantiateInitialViewController();
    ASSERT_NE(main, nullptr);
    EXPECT_THAT(*log, ElementsAre("Main.awake"));
    EXPECT_FALSE(main->isViewLoaded()) << "the view loads on first use";
    auto view = main->view();
    // The child is made and prepared, then added, and its view loads between its two move calls.
    // Main.load comes last, so viewDidLoad of the outer controller can already use its outlets and
    // children.
    EXPECT_THAT(*log, ElementsAre("Main.awake", "Child.awake", "Main.prepare", "Child.willMove", "Child.load",
                                  "Child.didMove", "Main.load"));
    auto box = main->outlet("container");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->accessibilityIdentifier(), "box");
    ASSERT_EQ(main->childViewControllers().size(), 1u);
    auto child = main->childViewControllers()[0];
    EXPECT_EQ(child->view()->superview(), box);
    // The child fills the box's bounds, so its origin is 0,0 although the box itself sits at y =
    // 100.
    EXPECT_EQ(child->view()->frame(), (Rect{0, 0, 375, 200}));
    EXPECT_EQ(child->storyboard()->name(), "Connect");
}

TEST_F(StoryboardTest, UnknownNamesAnswerNoneWithALogLine) {
    StoryboardDefinition board;
    board.scenes["Only"].make = [] { return ViewController::make(); };
    Storyboard::registerStoryboard("More", board);
    EXPECT_EQ(Storyboard::named("Nope"), nullptr);
    auto more = Storyboard::named("More");
    EXPECT_EQ(more->instantiateInitialViewController(), nullptr);
    EXPECT_EQ(more->instantiateViewControllerWithIdentifier("Missing"), nullptr);
    EXPECT_NE(more->instantiateViewControllerWithIdentifier("Only"), nullptr);
    EXPECT_NE(Storyboard::named("More"), more) << "loaded anew on each call";
    // One line each for the unknown storyboard, the storyboard without an initial scene and the
    // unknown identifier; the successful lookups add none.
    EXPECT_EQ(console.size(), 3u);
}

TEST_F(StoryboardTest, NibNamedLikeTheClassBuildsTheView) {
    Nib::registerNib("Pad", [] {
        auto root = View::make({0, 0, 320, 480});
        auto button = View::make({10, 10, 44, 44});
        root->addSubview(button);
        return NibContents{root, {{"button", button}}};
    });
    auto c = Recorder::make("Pad", log);
    // The name has to be set before view() is first called, because that call loads the view.
    c->setNibName("Pad");
    EXPECT_EQ(c->view()->frame(), (Rect{0, 0, 320, 480}));
    EXPECT_EQ(c->outlet("button")->frame().size, (Size{44, 44}));
    auto plain = ViewController::make();
    plain->setNibName("Absent");
    // A nib that is not registered costs one console line, and the controller still gets a view.
    EXPECT_NE(plain->view(), nullptr);
    EXPECT_EQ(console.size(), 1u);
}

TEST_F(StoryboardTest, AMissingImageIsNullAndLoggedOnceByName) {
    // The process id keeps test processes running at the same time out of each other's directory.
    auto dir = std::filesystem::temp_directory_path() / ("ctrl-bundle-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // A placeholder manifest in the bundle is not read: a picture the bundle lacks is an error.
    std::ofstream(dir / "ImageManifest.json") << R"({"BackButton.png": {"width": 22, "height": 30}})";
    Bundle::setMainBundle(Bundle::bundleWithPath(dir.string()));
    EXPECT_TRUE(imageNamed("BackButton.png").isNull());
    EXPECT_TRUE(imageNamed("BackButton").isNull());
    EXPECT_TRUE(imageNamed("Missing").isNull());
    // Three lookups give two lines: "BackButton.png" and "BackButton" count as one name, logged
    // without the extension.
    EXPECT_THAT(console, ElementsAre("image not found: BackButton", "image not found: Missing"));
    // Tests may still put in a sized picture without a file.
    registerImage("Dot", {4, 4}, 2);
    // 4 points at scale 2 make 8 pixels.
    EXPECT_EQ(imageNamed("Dot.png").pixelWidth(), 8);
    EXPECT_EQ(imageNamed("Dot").name(), "Dot");
    EXPECT_EQ(console.size(), 2u);
    // The fixture's destructor does not restore the main bundle, so the test does, before it
    // deletes the directory. The checks above are EXPECTs, which carry on after a failure, so this
    // cleanup is still reached.
    Bundle::setMainBundle(nullptr);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform::ui
