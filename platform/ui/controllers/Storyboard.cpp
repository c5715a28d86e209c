#include "platform/ui/controllers/Storyboard.h"

#include <cmath>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/console/Console.h"
#include "platform/graphics/NamedImages.h"
#include "platform/storage/Bundle.h"
#include "platform/ui/Screen.h"

namespace platform::ui {

namespace {

// Builders are registered at start-up and in tests, on the main thread.
std::map<std::string, ViewBuilder>& nibs() {
    static std::map<std::string, ViewBuilder> registry;
    return registry;
}

std::map<std::string, std::shared_ptr<const StoryboardDefinition>>& storyboards() {
    static std::map<std::string, std::shared_ptr<const StoryboardDefinition>> registry;
    return registry;
}

void install(const NibContents& contents, ViewController& owner) {
    if (!contents.view) return;
    owner.setView(contents.view);
    for (auto& [name, view] : contents.outlets) owner.setOutlet(name, view);
}

}  // namespace

void Nib::registerNib(std::string name, ViewBuilder builder) { nibs()[std::move(name)] = std::move(builder); }

bool Nib::exists(const std::string& name) { return nibs().count(name) != 0; }

bool Nib::load(const std::string& name, ViewController& owner) {
    auto it = nibs().find(name);
    if (it == nibs().end() || !it->second) {
        Console::log("Nib: no interface file named \"" + name + "\"");
        return false;
    }
    install(it->second(), owner);
    return owner.isViewLoaded();
}

void Nib::resetRegistry() { nibs().clear(); }

// ------------------------------------------------------------------------------------ storyboards

void Storyboard::registerStoryboard(std::string name, StoryboardDefinition definition) {
    storyboards()[std::move(name)] = std::make_shared<const StoryboardDefinition>(std::move(definition));
}

void Storyboard::registerScene(const std::string& storyboard, std::string identifier, SceneDefinition scene,
                               bool initial) {
    auto& slot = storyboards()[storyboard];
    auto definition = slot ? std::make_shared<StoryboardDefinition>(*slot) : std::make_shared<StoryboardDefinition>();
    if (initial) definition->initialScene = identifier;
    definition->scenes[std::move(identifier)] = std::move(scene);
    slot = std::move(definition);
}

void Storyboard::resetRegistry() { storyboards().clear(); }

std::shared_ptr<Storyboard> Storyboard::named(const std::string& name) {
    auto it = storyboards().find(name);
    if (it == storyboards().end()) {
        Console::log("Storyboard: no storyboard named \"" + name + "\"");
        return nullptr;
    }
    return std::make_shared<Storyboard>(name, it->second);
}

std::shared_ptr<ViewController> Storyboard::instantiateInitialViewController() {
    if (definition_->initialScene.empty()) {
        Console::log("Storyboard: \"" + name_ + "\" has no initial scene");
        return nullptr;
    }
    return instantiateViewControllerWithIdentifier(definition_->initialScene);
}

std::shared_ptr<ViewController> Storyboard::instantiateViewControllerWithIdentifier(const std::string& identifier) {
    auto it = definition_->scenes.find(identifier);
    if (it == definition_->scenes.end() || !it->second.make) {
        Console::log("Storyboard: \"" + name_ + "\" has no scene with the identifier \"" + identifier + "\"");
        return nullptr;
    }
    auto controller = it->second.make();
    if (!controller) return nullptr;
    controller->storyboard_ = std::static_pointer_cast<Storyboard>(shared_from_this());
    if (it->second.view || !it->second.embeds.empty()) {
        // The definition outlives the controller's loader: it is shared and immutable.
        auto definition = definition_;
        const SceneDefinition* scene = &it->second;
        controller->sceneLoader_ = [definition, scene](ViewController& c) {
            if (auto board = c.storyboard()) board->loadSceneView(*scene, c);
        };
    }
    controller->awakeFromNib();
    return controller;
}

void Storyboard::loadSceneView(const SceneDefinition& scene, ViewController& controller) {
    if (scene.view) install(scene.view(), controller);
    if (!controller.isViewLoaded()) {
        auto v = View::make(Screen::mainScreen()->bounds());
        v->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        controller.setView(v);
    }
    auto parent = std::static_pointer_cast<ViewController>(controller.shared_from_this());
    for (auto& embed : scene.embeds) {
        auto container = embed.containerOutlet.empty() ? controller.view_ : controller.outlet(embed.containerOutlet);
        if (!container) {
            Console::log("Storyboard: \"" + name_ + "\": no container view \"" + embed.containerOutlet +
                         "\" for the embedded scene \"" + embed.scene + "\"");
            continue;
        }
        auto child = instantiateViewControllerWithIdentifier(embed.scene);
        if (!child) continue;
        StoryboardSegue segue(embed.segueIdentifier, parent, child);
        controller.prepareForSegue(segue);
        controller.addChildViewController(child);
        auto cv = child->view();
        cv->setFrame(container->bounds());
        cv->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        container->addSubview(cv);
        child->didMoveToParentViewController(parent);
    }
}

// ------------------------------------------------------------------------------------ images

namespace {

struct ImageEntry {
    Size size;
    double scale = 0;
};

struct Catalog {
    std::mutex mutex;
    std::map<std::string, ImageEntry> registered;
    std::map<std::string, ImageEntry> manifest;
    bool manifestRead = false;
    // Bundle files looked up so far (null: no file), by folder, screen scale and name.
    std::map<std::string, graphics::Image> files;
    // Placeholders drawn once per name, size and scale: a screen that builds many missing
    // pictures (an animation's frames) at every appearance would otherwise draw them every time.
    std::map<std::string, graphics::Image> placeholders;
};

Catalog& catalog() {
    static Catalog c;
    return c;
}

std::string baseName(const std::string& name) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) return name.substr(0, name.size() - 4);
    return name;
}

void readManifest(Catalog& c) {
    c.manifestRead = true;
    auto bundle = Bundle::mainBundle();
    auto path = bundle ? bundle->pathForResource("ImageManifest", "json") : std::nullopt;
    if (!path) return;
    std::ifstream in(*path);
    auto json = nlohmann::json::parse(in, nullptr, false);
    if (!json.is_object()) {
        Console::log("Images: the manifest " + *path + " is not a JSON object");
        return;
    }
    for (auto& [name, entry] : json.items()) {
        if (!entry.is_object()) continue;
        double w = entry.value("width", 0.0), h = entry.value("height", 0.0), s = entry.value("scale", 0.0);
        if (!(w > 0 && h > 0 && w < 10000 && h < 10000) || !(s >= 0 && s <= 3)) {
            Console::log("Images: the manifest's entry \"" + name + "\" has no usable size");
            continue;
        }
        c.manifest[baseName(name)] = {{w, h}, s};
    }
}

}  // namespace

// A PNG file in the main bundle (by the screen's scale) gives the pixels; otherwise a registered or
// manifest entry gives a placeholder of its size, so that a missing picture shows in renders.
graphics::Image imageNamed(const std::string& name) {
    auto& c = catalog();
    double screenScale = Screen::mainScreen()->scale();
    std::string key = baseName(name);
    auto bundle = Bundle::mainBundle();
    std::lock_guard lock(c.mutex);
    if (bundle) {
        std::string fileKey = bundle->resourcePath() + "\n" + std::to_string(screenScale) + "\n" + key;
        auto found = c.files.find(fileKey);
        if (found == c.files.end()) {
            auto image = graphics::loadNamedImage(bundle->resourcePath(), key, screenScale);
            found = c.files.emplace(fileKey, std::move(image)).first;
        }
        if (found->second) return found->second;
    }
    auto it = c.registered.find(key);
    if (it == c.registered.end()) {
        if (!c.manifestRead) readManifest(c);
        it = c.manifest.find(key);
        if (it == c.manifest.end()) return {};
    }
    const ImageEntry& entry = it->second;
    const double scale = entry.scale > 0 ? entry.scale : screenScale;
    std::string placeholderKey = key + "\n" + std::to_string(entry.size.width) + "x" +
                                 std::to_string(entry.size.height) + "@" + std::to_string(scale);
    auto found = c.placeholders.find(placeholderKey);
    if (found == c.placeholders.end())
        found = c.placeholders.emplace(std::move(placeholderKey), graphics::placeholderImage(entry.size, scale, key))
                    .first;
    return found->second;
}

void registerImage(const std::string& name, Size size, double scale) {
    auto& c = catalog();
    std::lock_guard lock(c.mutex);
    c.registered[baseName(name)] = {size, scale};
}

void resetImageCatalog() {
    auto& c = catalog();
    std::lock_guard lock(c.mutex);
    c.registered.clear();
    c.manifest.clear();
    c.files.clear();
    c.placeholders.clear();
    c.manifestRead = false;
}

}  // namespace platform::ui
