// ApplicationData: the application's small persisted record — the installation identifier that
// the phone presents to the box, the first-launch flag and the user's choices for prompts and pads.
//
// One process-wide record is read from Documents/ApplicationData.applicationState at first use,
// or made with a fresh identifier and written at once. The file is a keyed archive whose root key
// "ApplicationData" holds the members "UUID", "firstLaunching", "remoteDisplayShakingDoNotPrompt",
// "remoteDisplayDoNotPrompt", "trackpadOrientation", "disableGameToolbar" and
// "disableGameToolbarTutorial". The file follows the kept-file rule (platform/storage/KeptFile.h),
// with its lines in the application log: one that cannot be read now (no free descriptor, an I/O
// error) is left as it is, the run goes on with a fresh record in memory, and `write` reads the file
// again before it writes (keeping the stored identifier); one that is empty or damaged, a folder or
// anything else standing where the file belongs, or a link to a huge file (refused at once by its
// size) is moved aside and counts as a first run (the new file is what later launches read); a
// record that lacks an identifier keeps its other members and gets a fresh identifier.
//
// Setting a field changes only the record in memory; `write` stores it. Fields may be read and set
// from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/Object.h"
#include "platform/storage/KeyedArchive.h"

namespace quendle {

class ApplicationData : public platform::Object, public platform::Coding {
public:
    static constexpr const char* kClassName = "ApplicationData";
    static constexpr const char* kRootKey = "ApplicationData";
    static constexpr const char* kFileExtension = "applicationState";

    // The process-wide record, read or made on the first call (exactly once).
    static std::shared_ptr<ApplicationData> sharedData();
    // The first-use steps without keeping the result: the stored record, or a new one with a fresh
    // identifier that is written at once.
    static std::shared_ptr<ApplicationData> loadOrCreate();

    // A record with the defaults: no identifier yet, first launch, everything else off or 0.
    ApplicationData();
    std::shared_ptr<ApplicationData> copy() const;

    // Encodes the record under the root key and replaces the file atomically; the result is not
    // reported (a failed write leaves the old file).
    void write() const;
    // The same as write (it resets nothing).
    void clear() const;
    // The record decoded from the file, or nullptr when there is none or it cannot be decoded.
    // Logs "UUID:<identifier>" through the application log sink.
    static std::shared_ptr<ApplicationData> read();
    static std::string filePath();

    // "iOS_<system version>_<device model>_<UUID>".
    std::string UUIDDescription() const;
    // The application's page in the application store (the bundle's "QuendleAppStoreURL").
    std::string iTunesURL() const;
    // The path of the bundle's "QRCode.png" resource.
    std::optional<std::string> iTunesURLQRCodeImage() const;

    std::optional<std::string> UUID() const;
    void setUUID(std::optional<std::string> uuid);
    bool firstLaunching() const;
    void setFirstLaunching(bool value);
    bool remoteDisplayShakingDoNotPrompt() const;
    void setRemoteDisplayShakingDoNotPrompt(bool value);
    bool remoteDisplayDoNotPrompt() const;
    void setRemoteDisplayDoNotPrompt(bool value);
    int64_t trackpadOrientation() const;
    void setTrackpadOrientation(int64_t value);
    bool disableGameToolbar() const;
    void setDisableGameToolbar(bool value);
    bool disableGameToolbarTutorial() const;
    void setDisableGameToolbarTutorial(bool value);

    // Archiving.
    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<ApplicationData> initWithCoder(platform::KeyedUnarchiver& coder);

private:
    struct Fields {
        std::optional<std::string> uuid;
        bool firstLaunching = true;
        bool remoteDisplayShakingDoNotPrompt = false;
        bool remoteDisplayDoNotPrompt = false;
        int64_t trackpadOrientation = 0;
        bool disableGameToolbar = false;
        bool disableGameToolbarTutorial = false;
    };
    Fields fields() const;

    mutable std::mutex mutex_;
    // Mutable: `write` takes the stored identifier over once a file it could not read reads.
    mutable Fields fields_;
    // False while the record was made without reading the file (it could not be read): `write`
    // then reads the file again before anything is written over it.
    mutable std::atomic<bool> stored_{true};
};

}  // namespace quendle
