// Settings of the Lumo SDK. Each comes from its environment variable, else the loopback default
// here; tests replace them with `LumoSettings::set`. An empty server address turns the requests
// to that server off (nothing is sent).
//
//   QUENDLE_LUMO_CONNECT_BASE    base URL of the open platform's connect server (policy request)
//   QUENDLE_LUMO_SHARE_BASE      base URL of the share-limit server
//   QUENDLE_LUMO_PORTAL_HOST     host name of the open platform's portal (the web log-in's redirect)
//   QUENDLE_LUMO_REPORT_BASE     base URL of the legacy report server
//   QUENDLE_LUMO_CGI_BASE        base URL of the report CGI
//   QUENDLE_LUMO_CHECK_BASE      base URL of the check collector
//   QUENDLE_LUMO_DOMAIN          the domain name sent with each check report
//   QUENDLE_LUMO_APPID_TABLE     a property-list file of the app-id table (else the main bundle's
//                                resource LumoAppIdTable.plist; else the test values shipped beside
//                                this SDK)
//   QUENDLE_LUMO_ZTA_PREFIX      the three characters before the app id in the analytics app key
//   QUENDLE_LUMO_MESSENGER_IDS   comma-separated bundle ids of the messenger family (replies and
//                                requests named as coming from anyone else are refused)
//   QUENDLE_LUMO_OPENAPI_BASE    the open platform's API base for calls with an access token (ends
//                                with "/"; an https base keeps the token off the wire in the clear)
//   QUENDLE_LUMO_OPENAPI_PLAIN_BASE  its base for calls with a user number and session key ("/api/")
//   QUENDLE_LUMO_DIGEST_HEAD, QUENDLE_LUMO_DIGEST_TAIL  the two salt texts of the token digest (27
//                                and 8 characters; they must equal what the servers check). Never
//                                logged.
//   QUENDLE_LUMO_STATIC_BASE     base URL of the social space's static-content host (the base of the
//                                pages the application ships)
//   QUENDLE_LUMO_CALLBACK_HOST   the messenger's authorisation callback host: the host of the
//                                "kavrin<app id>://" answers the SDK's pages end with (never contacted)
//   QUENDLE_LUMO_OAUTH_BASE      the open platform's mobile authorisation pages (ends with "oauth2.0/")
//   QUENDLE_LUMO_BROWSER_IDS     comma-separated bundle ids of the browsers whose log-in answers are
//                                taken (an answer named as coming from anyone else is refused)
//   QUENDLE_LUMO_BROWSER_CALLBACKS  comma-separated page functions a browser's log-in answer may
//                                name as its "cb" (plain dotted names; any other "cb" calls nothing)
//   QUENDLE_LUMO_MULTITASKING    "0" when the device does not multitask (no browser log-in)
#pragma once

#include <string>
#include <vector>

namespace lumo {

struct LumoSettings {
    std::string connectBase = "http://127.0.0.1:18770";
    std::string shareBase = "http://127.0.0.1:18770";
    std::string portalHost = "127.0.0.1";
    std::string reportBase = "http://127.0.0.1:18770";
    std::string cgiBase = "http://127.0.0.1:18770";
    std::string checkBase = "http://127.0.0.1:18770";
    std::string domain = "opensdk.quendle.test";
    std::string appIdTablePath;
    std::string ztaPrefix = "LMC";
    std::vector<std::string> messengerBundleIds = {"com.lumo.messenger", "com.lumo.brisa"};
    std::string openApiBase = "http://127.0.0.1:18770/";
    std::string openApiPlainBase = "http://127.0.0.1:18770/api/";
    // Test values; a build that talks to real servers sets the servers' own.
    std::string digestHead = "quendle-digest-head-27chars";
    std::string digestTail = "tail-8ch";
    std::string staticBase = "http://127.0.0.1:18770";
    std::string callbackHost = "callback.lumo.test";
    std::string oauthBase = "http://127.0.0.1:18770/oauth2.0/";
    // The maker's browser and the phone's own browser (simulated ones here).
    std::vector<std::string> browserBundleIds = {"com.lumo.browser", "com.quendle.sim.systembrowser"};
    std::vector<std::string> browserCallbacks = {"window.app.done"};
    bool multitasking = true;

    static LumoSettings current();
    static void set(LumoSettings settings);
    static void reset();
    static LumoSettings fromEnvironment();
    // True when `sender` may speak for the messenger family: a named sender must be one of the
    // family's bundle ids; a link whose sender the platform does not name is taken.
    bool senderAllowed(const std::string& sender) const;
    // The same for a log-in answer from a browser.
    bool browserAllowed(const std::string& sender) const;
    // Whether a browser answer's "cb" may be called: one of `browserCallbacks`.
    bool browserCallbackAllowed(const std::string& name) const;
};

}  // namespace lumo
