/*
 * Turns names into interface objects: nib builders, storyboard scenes and images, each found in a
 * registry that lasts as long as the process. A Storyboard makes a controller from its scene at
 * once but leaves the view to a loader stored in the controller; when that runs, loadSceneView
 * installs the view and its outlets, then instantiates the embedded scenes as children. Images
 * come from the registered ones first, then from bundle files, whose lookups are cached. The image
 * catalog is guarded by a mutex, while the nib and storyboard registries have no lock and rely on
 * the main thread.
 */
#include "platform/ui/controllers/Storyboard.h"

#include <cmath>
#include <mutex>
#include <set>

#include "platform/console/Console.h"
#include "platform/graphics/NamedImages.h"
#include "platform/storage/Bundle.h"
#include "platform/ui/Screen.h"

namespace platform::ui {

namespace {

// Builders are registered at start-up and in tests, on the main thread.
std::map<std::string, ViewBuilder>& nibs() {
    // Being local to the function, the map is built at first use, so a registration during static
    // initialisation finds it ready.
    static std::map<std::string, ViewBuilder> registry;
    return registry;
}

std::map<std::string, std::shared_ptr<const StoryboardDefinition>>& storyboards() {
    static std::map<std::string, std::shared_ptr<const StoryboardDefinition>> registry;
    return registry;
}

void install(const NibContents& contents, ViewController& owner) {
    // Without a view the outlets are dropped as well, and the owner stays as it was.
    if (!contents.view) return;
    owner.setView(contents.view);
    for (auto& [name, view] : contents.outlets) owner.setOutlet(name, view);
}

}  // namespace

void Nib::registerNib(std::string name, ViewBuilder builder) { nibs()[std::move(name)] = std::move(builder); }

bool Nib::exists(const std::string& name) { return nibs().count(name) != 0; }

bool Nib::load(const std::string& name, ViewController& owner) {
    auto it = nibs().find(name);
    // A name registered with an empty builder counts as missing, as calling it would throw.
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
    // Replaces the whole definition under this name; a Storyboard handed out earlier keeps the one
    // it was made with.
    storyboards()[std::move(name)] = std::make_shared<const StoryboardDefinition>(std::move(definition));
}

void Storyboard::registerScene(const std::string& storyboard, std::string identifier, SceneDefinition scene,
                               bool initial) {
    // Definitions are shared and must not change, so the scene goes into a copy that then takes
    // the slot. Storyboards already handed out keep the old set of scenes. An unknown storyboard
    // name starts an empty definition.
    auto& slot = storyboards()[storyboard];
    auto definition = slot ? std::make_shared<StoryboardDefinition>(*slot) : std::make_shared<StoryboardDefinition>();
    // Must come before the next line, which moves the identifier away.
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
    // A scene with neither a view nor embeds gets no loader.
    if (it->second.view || !it->second.embeds.empty()) {
        // The definition outlives the controller's loader: it is shared and immutable.
        auto definition = definition_;
        // Points into the definition's map, so it stays valid only because the loader captures the
        // definition too.
        const SceneDefinition* scene = &it->second;
        controller->sceneLoader_ = [definition, scene](ViewController& c) {
            if (auto board = c.storyboard()) board->loadSceneView(*scene, c);
        };
    }
    // Called last, so that an override already finds the storyboard and the scene loader set.
    controller->awakeFromNib();
    return controller;
}

void Storyboard::loadSceneView(const SceneDefinition& scene, ViewController& controller) {
    if (scene.view) install(scene.view(), controller);
    // A scene that only embeds others, or whose builder gave no view, gets a plain one of screen
    // size, so the embeds have a container.
    if (!controller.isViewLoaded()) {
        auto v = View::make(Screen::mainScreen()->bounds());
        v->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        controller.setView(v);
    }
    auto parent = std::static_pointer_cast<ViewController>(controller.shared_from_this());
    for (auto& embed : scene.embeds) {
        // An empty outlet name means the controller's own view. It is read from the field, since
        // this code runs while that view is being loaded. A missing container skips this embed
        // only.
        auto container = embed.containerOutlet.empty() ? controller.view_ : controller.outlet(embed.containerOutlet);
        if (!container) {
            Console::log("Storyboard: \"" + name_ + "\": no container view \"" + embed.containerOutlet +
                         "\" for the embedded scene \"" + embed.scene + "\"");
            continue;
        }
        auto child = instantiateViewControllerWithIdentifier(embed.scene);
        if (!child) continue;
        StoryboardSegue segue(embed.segueIdentifier, parent, child);
        // The parent prepares the child before child->view() is asked for below, so what it hands
        // over is there when the child's view loads.
        controller.prepareForSegue(segue);
        controller.addChildViewController(child);
        auto cv = child->view();
        // Bounds, not frame: the child lies in the container's own coordinates, so a container at
        // (0, 100) sized 375 by 200 gives it (0, 0, 375, 200).
        cv->setFrame(container->bounds());
        cv->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        container->addSubview(cv);
        child->didMoveToParentViewController(parent);
    }
}

// ------------------------------------------------------------------------------------ images

namespace {

struct Catalog {
    // Guards the three members below.
    std::mutex mutex;
    // Images that tests put in without a file, by name.
    std::map<std::string, graphics::Image> registered;
    // Bundle files looked up so far (null: no file), by folder, screen scale and name.
    std::map<std::string, graphics::Image> files;
    // Names already reported missing or refused, so that a screen that asks again at every
    // appearance (an animation's frames) logs each once.
    std::set<std::string> reported;
};

Catalog& catalog() {
    static Catalog c;
    return c;
}

std::string baseName(const std::string& name) {
    // "icon.png" and "icon" share one key. The match is case-sensitive, and a name that is just
    // ".png" stays whole.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) return name.substr(0, name.size() - 4);
    return name;
}

}  // namespace

// The bundle's folder first, then its "Images" folder (where the build draws the pictures).
graphics::Image imageNamed(const std::string& name) {
    auto& c = catalog();
    double screenScale = Screen::mainScreen()->scale();
    std::string key = baseName(name);
    auto bundle = Bundle::mainBundle();
    // Messages are gathered under the lock and logged after it is released, so the console is not
    // called with the mutex held.
    std::vector<std::string> lines;
    graphics::Image image;
    {
        std::lock_guard lock(c.mutex);
        // A registered image hides a bundle file of the same name, whatever the screen scale.
        if (auto it = c.registered.find(key); it != c.registered.end()) return it->second;
        if (bundle) {
            // The scale is part of the key, so another screen scale leads to a fresh lookup. The
            // line breaks keep the parts apart.
            std::string fileKey = bundle->resourcePath() + "\n" + std::to_string(screenScale) + "\n" + key;
            auto found = c.files.find(fileKey);
            if (found == c.files.end()) {
                std::vector<std::string> refused;
                auto loaded = graphics::loadNamedImage(bundle->resourcePath(), key, screenScale, &refused);
                if (loaded.isNull())
                    loaded = graphics::loadNamedImage(bundle->resourcePath() + "/Images", key, screenScale, &refused);
                for (const auto& file : refused)
                    if (c.reported.insert(file).second)
                        lines.push_back("image refused: " + file + " is not a PNG picture");
                // A null result is stored too: a missing file is not searched for again until
                // resetImageCatalog, even if it turns up later.
                found = c.files.emplace(fileKey, std::move(loaded)).first;
            }
            image = found->second;
        }
        // insert reports true only for a new entry, which limits the message to once per name. An
        // empty name gives a null image without a message.
        if (image.isNull() && !key.empty() && c.reported.insert(key).second) lines.push_back("image not found: " + key);
    }
    for (const auto& line : lines) Console::log(line);
    return image;
}

void registerImage(const std::string& name, Size size, double scale) {
    // A scale of zero or less means the main screen's scale. The picture is made before the lock
    // is taken, and replaces one registered earlier under the same base name.
    auto image = graphics::placeholderImage(size, scale > 0 ? scale : Screen::mainScreen()->scale(), baseName(name));
    auto& c = catalog();
    std::lock_guard lock(c.mutex);
    c.registered[baseName(name)] = std::move(image);
}

void resetImageCatalog() {
    auto& c = catalog();
    std::lock_guard lock(c.mutex);
    c.registered.clear();
    c.files.clear();
    // With the reported names gone, an image still missing is logged once more.
    c.reported.clear();
}

}  // namespace platform::ui
