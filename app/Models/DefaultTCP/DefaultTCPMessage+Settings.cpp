/*
 * Turns a request number into the text the box expects and wraps it in a control frame.
 * messageWithSettingType calls requestTextWithParameters, which takes the table text from
 * requestText and fills in its placeholder; an empty optional travels back up that chain when the
 * number is out of range. The final step still returns a frame in that case, so a caller cannot
 * tell a refused number from the return type alone.
 */
#include "app/Models/DefaultTCP/DefaultTCPMessage+Settings.h"

#include <array>

#include "app/Libraries/Extensions/NSDictionary+Easy.h"
#include "app/Models/DefaultTCP/ControlLog.h"

namespace quendle::Settings {
namespace {

// The position in the table is the request number that goes out as argument1, so inserting or
// reordering entries changes what the later numbers ask for. The array size is fixed by
// kTypeCount: an extra entry fails to compile, but a lacking one compiles and leaves an empty text
// at the end.
constexpr std::array<std::string_view, kTypeCount> kRequestTexts = {
    "AboutAction?method=getSystemInfo",               // 0
    "AboutAction?method=restoreFactory",              // 1
    "ClearUpAction?method=clearUp",                   // 2
    "SleepAction?method=sleep",                       // 3
    "TaskAction?method=showTaskManager",              // 4
    "ZoomAction?method=isAutoZoomSelected",           // 5
    "ZoomAction?method=setAutoZoom",                  // 6
    "ZoomAction?method=zoomOutHorizontal",            // 7
    "ZoomAction?method=zoomInHorizontal",             // 8
    "ZoomAction?method=zoomOutVertical",              // 9
    "ZoomAction?method=zoomInVertical",               // 10
    "ResolutionAction?method=getResolution",          // 11
    "ResolutionAction?method=setResolution&index=0",  // 12
    "ResolutionAction?method=setResolution&index=1",  // 13
    "ResolutionAction?method=setResolution&index=2",  // 14
    "ResolutionAction?method=setResolution&index=3",  // 15
    "ResolutionAction?method=setResolution&index=4",  // 16
    "VolumeAction?method=getCurrentVolume",           // 17
    "VolumeAction?method=setVolume&%@",               // 18
    "VolumeAction?method=getMaxVolume",               // 19
    "VolumeAction?method=upVolume",                   // 20
    "VolumeAction?method=downVolume",                 // 21
    "UpdateAction?method=getDownloadResult",          // 22
    "UpdateAction?method=checkUpdate",                // 23
    "UpdateAction?method=getReleaseDoc",              // 24
    "UpdateAction?method=startDownload",              // 25
    "UpdateAction?method=stopDownload",               // 26
    "UpdateAction?method=getDownloadState",           // 27
    "UpdateAction?method=stopRequestAgain",           // 28
    "UpdateAction?method=startRecovery",              // 29
    "WifiAction?method=startScan",                    // 30
    "WifiAction?method=getScanResult",                // 31
    "WifiAction?method=connectNetwork&%@",            // 32
    "WifiAction?method=forgetNetwork&%@",             // 33
    "WifiAction?method=modifyPairPassword&%@",        // 34
    "BluetoothAction?method=isOpen",                  // 35
    "BluetoothAction?method=openBluetooth",           // 36
    "BluetoothAction?method=closeBluetooth",          // 37
    "BluetoothAction?method=getSearchDevices",        // 38
    "BluetoothAction?method=getBondedDevices",        // 39
    "BluetoothAction?method=startDiscovery",          // 40
    "BluetoothAction?method=stopDiscovery",           // 41
    "BluetoothAction?method=stopRequestAgain",        // 42
    "BluetoothAction?method=createBond&%@",           // 43
    "BluetoothAction?method=removeBond&%@",           // 44
    "BluetoothAction?method=connect&%@",              // 45
    "BluetoothAction?method=disconnect&%@",           // 46
    "BluetoothAction?method=setAlias&%@",             // 47
};

constexpr std::string_view kPlaceholder = "%@";

}  // namespace

std::optional<std::string_view> requestText(DefaultTCPSettingType type) {
    // The type is signed, so DefaultTCPSettingTypeNone (-1) has to be refused here, before the
    // cast to size_t turns it into a huge index.
    if (type < 0 || type >= kTypeCount) return std::nullopt;
    return kRequestTexts[static_cast<size_t>(type)];
}

std::optional<std::string> requestTextWithParameters(DefaultTCPSettingType type,
                                                     const platform::Value& parameters) {
    const auto text = requestText(type);
    if (!text) return std::nullopt;
    std::string out(*text);
    const auto at = out.find(kPlaceholder);
    if (at != std::string::npos) {
        // Plain substitution: the parameters (user input such as a network password) are data,
        // never part of a format.
        const std::string encoded = parameters.isDictionary() ? UTF8EncodedParametersString(parameters) : "";
        // Only the first placeholder is replaced and the result is not searched again, so a "%@"
        // inside a value stays as it is. With parameters that encode to "a=1", request 18 becomes
        // "VolumeAction?method=setVolume&a=1"; without a dictionary it ends in the bare "&".
        out.replace(at, kPlaceholder.size(), encoded);
    }
    return out;
}

DefaultTCPMessage messageWithSettingType(const std::string& host, DefaultTCPSettingType type,
                                         const platform::Value& parameters) {
    DefaultTCPMessage message(host);
    message.setModuleName(std::string(kModuleName));
    // For -1 the low 32 bits are 0xFFFFFFFF.
    message.setArgument1(static_cast<uint32_t>(type));
    const auto text = requestTextWithParameters(type, parameters);
    if (!text) {
        QUENDLE_CONTROL_LOG("+[DefaultTCPMessage(Settings) messageWithSettingType:parameters:]", "%@",
                            kUnsupportedTypeMessage);
    }
    // The temporary string from value_or lives until this statement ends, and the put copies its
    // bytes, so the view passed in does not outlast them.
    message.putByteArrayValue(wire::asBytes(text.value_or("")), std::string(kDefaultTCPDataKey));
    return message;
}

}  // namespace quendle::Settings
