#include "device/deviceProfile.h"

namespace poledrv {

namespace {

constexpr int32_t R = kFromRegistry;

const ModelProfile kProfiles[] = {
    {u"KR412", 2, 20, R, R, 100, 300, 0, false, 0, u"2x20"},
    {u"KR517", 2, 20, 320, 32, 100, 300, 1, false, 0, u"2x20"},
    {u"KRM412", 2, 20, R, R, 600, 600, 0, false, 0, u"2x20"},
    {u"KRM517", 2, 20, 320, 32, 600, 600, 2, false, 0, u"2x20"},
    {u"KR605", R, R, R, R, 100, 300, 2, true, 150, u"3x32,4x32,2x20"},
    // KT708 keeps the registry's size and only fills in what it left at 0.
    {u"KT708", R, R, 480, 120, 300, 300, 2, true, 0, u"3x32,4x32,2x20"},
    {u"KN640", R, R, R, R, 100, 300, 2, true, 150, u"3x32,4x32,2x20"},
    {nullptr, R, R, R, R, 100, 300, 0, false, 0, nullptr},
};

bool OneOf(std::u16string_view s, std::initializer_list<std::u16string_view> names) {
  for (auto n : names)
    if (s == n) return true;
  return false;
}

}  // namespace

const ModelProfile& ProfileFor(std::u16string_view model) {
  for (const auto& p : kProfiles)
    if (p.model && model == p.model) return p;
  return kProfiles[std::size(kProfiles) - 1];
}

std::u16string SettleModel(std::u16string_view deviceName, std::u16string_view vidPid,
                           std::u16string_view registryModel) {
  if (OneOf(deviceName, {u"KR412", u"KR413", u"KR414", u"KR472", u"KR418"}) ||
      OneOf(vidPid, {u"1f3c_0a11", u"1f3c_0a12"}))
    return u"KR412";
  if (deviceName == u"KRM412" || vidPid == u"1f3c_0a15") return u"KRM412";
  if (deviceName == u"KR517" || OneOf(vidPid, {u"1f3c_0a13", u"1f3c_0a14"})) return u"KR517";
  if (deviceName == u"KRM517" || vidPid == u"1f3c_0a16") return u"KRM517";
  if (deviceName == u"KR605") return u"KR605";
  if (deviceName == u"KN640") return u"KN640";
  return std::u16string(registryModel);
}

int16_t DiscoveryModeFor(std::u16string_view registeredProgId, std::u16string_view deviceName) {
  if (registeredProgId == kOemProgId) return 1;
  if (OneOf(deviceName, {u"ZT POS Pole Display", u"ZT POS POLE DISPLAY", u"ZARAREVAzadIdudizi",
                         u"ZARAREVAZADIDUDIZI", u"ZTKRM517Display", u"ZTKRM412Display"}))
    return 1;
  return 0;
}

}  // namespace poledrv
