// The display models are written down three times on purpose: the shared
// table the programs read (models/displayModels.h), the service object's
// profiles, and the simulator, which checks the driver's bytes and so keeps
// an account of its own. These cases hold the three against each other, so
// that a model changed in one place and not in the others fails here.
#include "displayModels.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "deviceSetup.h"
#include "device/deviceProfile.h"
#include "settings.h"

namespace {

using models::DisplayModel;
using models::FindDisplayModel;
using models::kDisplayModels;
using poledrv::kFromRegistry;
using poledrv::ModelProfile;

std::u16string Wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }
std::string Narrow(std::u16string_view ascii) { return std::string(ascii.begin(), ascii.end()); }

// The driver knows a model by its profile, or (a model with no special
// case) by the USB ids it is found by.
bool DriverKnows(std::string_view name) {
  const std::u16string model = Wide(name);
  const ModelProfile& profile = poledrv::ProfileFor(model);
  return (profile.model && profile.model == model) || !poledrv::UsbIdsOf(model).empty();
}

TEST(DisplayModelsTest, NameEveryModelOfTheDriverOnce) {
  std::set<std::string_view> names;
  for (const DisplayModel& model : kDisplayModels) {
    EXPECT_TRUE(names.insert(model.name).second) << model.name << " stands twice";
    EXPECT_TRUE(DriverKnows(model.name)) << model.name << " is no model of the driver";
    EXPECT_EQ(FindDisplayModel(model.name), &model);
  }
  for (const ModelProfile& profile : poledrv::ListedProfiles())
    EXPECT_TRUE(FindDisplayModel(Narrow(profile.model))) << Narrow(profile.model) << " is missing";
  for (const poledrv::UsbIdRow& row : poledrv::kUsbIdTable)
    EXPECT_TRUE(FindDisplayModel(Narrow(row.model))) << Narrow(row.model) << " is missing";
  // Compared with case, as the driver compares DeviceModel.
  EXPECT_EQ(FindDisplayModel("kr412"), nullptr);
}

// Where a profile fixes a model's size, it is the table's; where it takes
// the size from the device entry, the table says so, and POLECFG writes it.
TEST(DisplayModelsTest, AgreeWithTheProfilesOnSizes) {
  for (const DisplayModel& model : kDisplayModels) {
    SCOPED_TRACE(std::string(model.name));
    const ModelProfile& profile = poledrv::ProfileFor(Wide(model.name));
    if (profile.deviceRows != kFromRegistry) {
      EXPECT_EQ(profile.deviceRows, model.rows);
      EXPECT_EQ(profile.deviceColumns, model.columns);
    }
    if (profile.maximumX != kFromRegistry) {
      EXPECT_EQ(profile.maximumX, model.graphicWidth);
      EXPECT_EQ(profile.maximumY, model.graphicHeight);
    }
    EXPECT_EQ(model.sizeFromEntry, profile.deviceRows == kFromRegistry || profile.sizeFillsOnlyZero);
    // The dialog offers screen modes that the display can list.
    if (model.offersScreenModes) {
      EXPECT_TRUE(profile.listsScreenModes);
    }
  }
}

// The simulator's account of how each model answers and draws is the one
// the driver's profile expects of it.
TEST(DisplayModelsTest, TheSimulatorBehavesAsTheProfilesExpect) {
  for (int i = 0; i < polesim::kModelCount; ++i) {
    const auto model = static_cast<polesim::Model>(i);
    const std::string_view name = polesim::ModelName(model);
    SCOPED_TRACE(std::string(name));
    ASSERT_EQ(polesim::ParseModel(name), model);
    const ModelProfile& profile = poledrv::ProfileFor(Wide(name));
    const polesim::ModelBehaviour& behaviour = polesim::BehaviourOf(model);
    EXPECT_EQ(behaviour.updateFamily, profile.commandFamily);
    const polesim::IdLayout layout = profile.versionFormat == poledrv::VersionFormat::HeaderThenText
                                         ? polesim::IdLayout::HeaderAndNul
                                     : profile.versionFormat == poledrv::VersionFormat::AfterSeparator
                                         ? polesim::IdLayout::UnitSeparator
                                         : polesim::IdLayout::VersionOnly;
    EXPECT_EQ(behaviour.idLayout, layout);
    EXPECT_EQ(behaviour.codePagesAtOnce, profile.listsCodePagesAtOnce);
    EXPECT_EQ(behaviour.doubleByteCells, profile.dbcsCells);
  }
}

// A simulated display starts with the table's screen in its current screen
// mode; one whose modes the driver does not ask for has those of its profile.
TEST(DisplayModelsTest, TheSimulatorStartsWithTheTablesScreen) {
  for (int i = 0; i < polesim::kModelCount; ++i) {
    const auto model = static_cast<polesim::Model>(i);
    const polesim::Settings settings = polesim::DefaultSettings(model);
    const DisplayModel* shared = FindDisplayModel(polesim::ModelName(model));
    ASSERT_TRUE(shared);
    SCOPED_TRACE(std::string(shared->name));
    EXPECT_EQ(settings.rows, shared->rows);
    EXPECT_EQ(settings.columns, shared->columns);
    EXPECT_EQ(settings.graphicWidth, shared->graphicWidth);
    EXPECT_EQ(settings.graphicHeight, shared->graphicHeight);
    EXPECT_EQ(settings.baud, shared->baudRate);
    const ModelProfile& profile = poledrv::ProfileFor(Wide(shared->name));
    if (settings.screenModes.empty()) {
      EXPECT_FALSE(profile.listsScreenModes);
      continue;
    }
    std::string modes;
    int current = 0;
    for (const polesim::ScreenModeEntry& mode : settings.screenModes) {
      modes += (modes.empty() ? "" : ",") + std::to_string(mode.rows) + "x" + std::to_string(mode.columns);
      if (mode.id == settings.screenMode) {
        ++current;
        EXPECT_EQ(mode.rows, shared->rows);
        EXPECT_EQ(mode.columns, shared->columns);
      }
    }
    EXPECT_EQ(current, 1) << "the current mode is not one of the list";
    if (!profile.listsScreenModes) {
      EXPECT_EQ(Wide(modes), profile.screenModeList);
    }
  }
}

// POLECFG's dialog lists models of the table, and a device name the driver
// opens as one of them.
TEST(DisplayModelsTest, TheSetupDialogListsModelsTheTableKnows) {
  for (std::u16string_view listed : polecfg::kModels) {
    SCOPED_TRACE(Narrow(listed));
    if (FindDisplayModel(Narrow(listed))) continue;
    const std::u16string opensAs = poledrv::SettleModel(listed, u"", u"");
    EXPECT_FALSE(opensAs.empty()) << "neither a model nor a device name of one";
    EXPECT_TRUE(FindDisplayModel(Narrow(opensAs)));
  }
}

}  // namespace
