// Registry views on Linux: one registry serves every process, so there is
// one view, and choosing it changes nothing.
#include "registry/registry.h"

namespace host {

std::vector<RegistryView> RegistryViews() { return {RegistryView::Own}; }

ScopedRegistryView::ScopedRegistryView(RegistryView view) : previous_(view) {}

ScopedRegistryView::~ScopedRegistryView() = default;

bool KeyExistsInOtherView(HKEY, std::string_view) { return false; }

}  // namespace host
