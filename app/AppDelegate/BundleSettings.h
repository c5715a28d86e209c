// The program's keys with the maker's services, as settings of the application bundle: a value of
// the bundle's Info.plist when present and not empty, else a dummy default that reaches nothing.
//   "QuendleAppKey"           the app key of the crash-report and analytics services (16 upper-case
//                             letters and digits; the same key goes to both)
//   "QuendleAnalyticsChannel" the analytics channel, "Xov"
//   "QuendleChirraAppId"      the application's id on the Chirra platform
//   "QuendleLumoAppId"        the application's id on the Lumo open platform (a decimal number)
#pragma once

#include <string>

namespace quendle::bundle {

std::string appKey();
std::string analyticsChannel();
std::string chirraAppId();
std::string lumoAppId();

}  // namespace quendle::bundle
