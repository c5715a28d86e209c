// Storyboards and nibs: interface files replaced by registered builders.
//
// A nib is a named view builder: it makes a view tree and names the views its owner's outlets
// point at. A controller with a nib name (`ViewController::setNibName`) builds its view from it on
// first use; the outlets are connected before `viewDidLoad`.
//
// A storyboard is a named set of scenes, one per identifier, and an initial scene. A scene makes
// its controller (of the scene's class), may build the controller's view like a nib, and may embed
// other scenes: when the view loads, each embedded scene's controller is made, the parent's
// `prepareForSegue` sees the embed segue, the child is added as a child controller and its view
// fills the container view (an outlet of the parent; the parent's view when none is named).
// Instantiating calls the controller's `awakeFromNib` once it is made. Unknown names and
// identifiers answer none, with a log line.
//
// Images by name (`imageNamed`): a PNG file in the main bundle's folder or its "Images" folder, the
// one for the screen's scale first (name@3x.png, name@2x.png, name.png), read once; it carries the
// name, which may be given with ".png". A name with no picture answers a null image and logs
// "image not found: NAME" once; a file that is not a PNG is refused with a log line and never drawn.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Image.h"
#include "platform/ui/controllers/ViewController.h"

namespace platform::ui {

// What a nib (or a scene's view part) builds.
struct NibContents {
    std::shared_ptr<View> view;
    std::map<std::string, std::shared_ptr<View>> outlets;
};
using ViewBuilder = std::function<NibContents()>;

class Nib {
public:
    static void registerNib(std::string name, ViewBuilder builder);
    static bool exists(const std::string& name);
    // Builds the nib as `owner`'s view and connects its outlets. False when no such nib.
    static bool load(const std::string& name, ViewController& owner);
    static void resetRegistry();
};

class StoryboardSegue : public Object {
public:
    StoryboardSegue(std::string identifier, std::shared_ptr<ViewController> source,
                    std::shared_ptr<ViewController> destination)
        : identifier_(std::move(identifier)), source_(std::move(source)), destination_(std::move(destination)) {}
    const std::string& identifier() const { return identifier_; }
    const std::shared_ptr<ViewController>& sourceViewController() const { return source_; }
    const std::shared_ptr<ViewController>& destinationViewController() const { return destination_; }

private:
    std::string identifier_;
    std::shared_ptr<ViewController> source_, destination_;
};

struct SceneDefinition {
    std::function<std::shared_ptr<ViewController>()> make;
    ViewBuilder view;  // optional
    struct Embed {
        std::string containerOutlet;  // empty: the controller's view
        std::string scene;
        std::string segueIdentifier;
    };
    std::vector<Embed> embeds;
};

// The scene of a controller made in code, with no view of its own to build and nothing embedded.
template <class T>
SceneDefinition sceneOf() {
    return SceneDefinition{
        [] { return std::static_pointer_cast<ViewController>(std::make_shared<T>()); }, nullptr, {}};
}

struct StoryboardDefinition {
    std::string initialScene;
    std::map<std::string, SceneDefinition> scenes;
};

class Storyboard : public Object {
public:
    static void registerStoryboard(std::string name, StoryboardDefinition definition);
    // Adds (or replaces) one scene of a storyboard, making the storyboard when it has none yet, so
    // that several modules can each register their own scenes of one storyboard; `initial` also
    // makes it the initial scene. Controllers made before keep the definition they were made from.
    static void registerScene(const std::string& storyboard, std::string identifier, SceneDefinition scene,
                              bool initial = false);
    static void resetRegistry();
    // A new storyboard object on each call; none (logged) when the name is unknown.
    static std::shared_ptr<Storyboard> named(const std::string& name);

    const std::string& name() const { return name_; }
    std::shared_ptr<ViewController> instantiateInitialViewController();
    std::shared_ptr<ViewController> instantiateViewControllerWithIdentifier(const std::string& identifier);

    explicit Storyboard(std::string name, std::shared_ptr<const StoryboardDefinition> definition)
        : name_(std::move(name)), definition_(std::move(definition)) {}

private:
    void loadSceneView(const SceneDefinition& scene, ViewController& controller);
    std::string name_;
    std::shared_ptr<const StoryboardDefinition> definition_;
};

// ---------------------------------------------------------------- images by name

graphics::Image imageNamed(const std::string& name);
// For tests that need a picture of a size without a file: a neutral placeholder (grey, framed,
// crossed) of the size in points at the scale (default: the main screen's), ahead of the files.
// The application never registers: a picture it lacks is an error.
void registerImage(const std::string& name, Size size, double scale = 0);
// Forgets registered images, files read and names reported.
void resetImageCatalog();

}  // namespace platform::ui
