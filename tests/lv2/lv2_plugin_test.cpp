// The plugin code without a host: the sample rates a host may hand over, and the model's read
// and write positions inside its lines after every hostile port value.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "instrument/pin_guide.h"
#include "lv2/string_plugin.h"
#include "tests/model_fixture.h"

namespace vorbel::testing {
namespace {

LV2_URID MapUri(LV2_URID_Map_Handle handle, const char* uri) {
  auto* uris = static_cast<std::vector<std::string>*>(handle);
  for (size_t i = 0; i < uris->size(); ++i) {
    if ((*uris)[i] == uri) return static_cast<LV2_URID>(i + 1);
  }
  uris->push_back(uri);
  return static_cast<LV2_URID>(uris->size());
}

// The pins' facts agree wherever they are written: the LV2 port table names its pins from
// instrument/model_pins.h in the guide's order, a port whose value is the stream value keeps
// inside the guide's useful range, and the instrument holds "peak.q" where the guide ends.
TEST(PinFacts, ThePortTableTheGuideAndTheInstrumentAgree) {
  const std::vector<PinGuide>& guides = PinGuides();
  ASSERT_EQ(guides.size(), static_cast<size_t>(kModelInputCount));
  for (int pin = 0; pin < kModelInputCount; ++pin) {
    EXPECT_STREQ(guides[static_cast<size_t>(pin)].name, kModelPinNames[pin]) << pin;
  }
  for (const lv2::ControlPort& port : lv2::kControls) {
    const PinGuide* guide = FindPinGuide(port.pin);
    ASSERT_NE(guide, nullptr) << port.pin;
    if (port.scale != lv2::Scale::kIdentity) continue;
    EXPECT_GE(port.minimum, guide->low) << port.pin;
    EXPECT_LE(port.maximum, guide->high) << port.pin;
  }
  EXPECT_EQ(kMaxPeakQ, static_cast<float>(FindPinGuide("peak.q")->high));
}

TEST(SampleRates, PositiveFiniteRatesOnly) {
  for (double rate :
       {0.0, -44100.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
    EXPECT_EQ(lv2::DawPlugin::Create(rate, nullptr, nullptr), nullptr) << rate;
    EXPECT_EQ(lv2::CvPlugin::Create(rate, nullptr, nullptr), nullptr) << rate;
  }
}

const Module& ModelOf(const ModelInstance& model) {
  return *static_cast<const Module*>(static_cast<SEModule_base*>(model.record()->instance));
}

bool AllFinite(const std::vector<float>& x) {
  for (float v : x) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// At extreme rates and with every port in turn at each hostile value, every read and write
// position of the CV plugin's model stays inside its lines, and the DAW plugin's outputs stay
// finite.
TEST(HostilePorts, PositionsStayInsideTheLines) {
  const float hostile[] = {std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           1e30f,
                           -1e30f,
                           1e-40f,
                           -0.0f,
                           3e9f};
  constexpr uint32_t kBlock = 70;
  std::vector<std::string> uris;
  LV2_URID_Map map{&uris, &MapUri};
  for (double rate : {1.0, 8000.0, 48000.0, 1e7}) {
    SCOPED_TRACE(rate);
    auto daw = lv2::DawPlugin::Create(rate, &map, nullptr);
    auto cv = lv2::CvPlugin::Create(rate, &map, nullptr);
    ASSERT_NE(daw, nullptr);
    ASSERT_NE(cv, nullptr);
    std::vector<std::vector<float>> buffers(lv2::kCvPortCount, std::vector<float>(kBlock));
    float controls[lv2::kControlCount];
    for (uint32_t p = 0; p < lv2::kCvPortCount; ++p) cv->Connect(p, buffers[p].data());
    for (int c = 0; c < lv2::kControlCount; ++c) {
      daw->Connect(lv2::kDawFirstControl + c, &controls[c]);
    }
    std::vector<float> in(kBlock), out1(kBlock), out2(kBlock);
    daw->Connect(lv2::kDawIn, in.data());
    daw->Connect(lv2::kDawOut1, out1.data());
    daw->Connect(lv2::kDawOut2, out2.data());
    daw->Activate();
    cv->Activate();
    for (int port = -1; port < lv2::kControlCount; ++port) {
      for (float value : hostile) {
        for (int c = 0; c < lv2::kControlCount; ++c) {
          controls[c] = c == port ? value : lv2::kControls[c].defaultValue;
          std::fill(buffers[lv2::kCvFirstControl + c].begin(),
                    buffers[lv2::kCvFirstControl + c].end(), controls[c]);
        }
        std::fill(in.begin(), in.end(), port < 0 ? value : 0.0f);
        std::fill(buffers[lv2::kCvIn].begin(), buffers[lv2::kCvIn].end(), in[0]);
        daw->Run(kBlock);
        cv->Run(kBlock);
        ASSERT_TRUE(AllFinite(out1) && AllFinite(out2)) << port << " at " << value;
        ASSERT_TRUE(PositionsInside(ModelOf(cv->model()))) << port << " at " << value;
      }
    }
  }
}

// A host that runs before activating, or leaves an output unconnected, gets silence where it
// can be written, and nothing else happens.
TEST(Connections, RunBeforeActivateOrWithoutOutputs) {
  auto daw = lv2::DawPlugin::Create(48000, nullptr, nullptr);
  ASSERT_NE(daw, nullptr);
  std::vector<float> out1(64, 1.0f), out2(64, 1.0f);
  daw->Connect(lv2::kDawOut1, out1.data());
  daw->Connect(lv2::kDawOut2, out2.data());
  daw->Run(64);  // not activated
  EXPECT_EQ(out1, std::vector<float>(64, 0.0f));
  daw->Activate();
  daw->Connect(lv2::kDawOut2, nullptr);
  std::fill(out1.begin(), out1.end(), 1.0f);
  daw->Run(64);
  EXPECT_EQ(out1, std::vector<float>(64, 0.0f));
}

}  // namespace
}  // namespace vorbel::testing
