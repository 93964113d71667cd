/*
 * Checks how a capture device is picked by a piece of its name, first on plain lists and then on a
 * private JACK server seen through PortAudio. The list cases fix the matching rule without an
 * audio server; the fixture tests show it at work in record::initialize_device, which returns the
 * device or throws a talvik::Error with a German message. The last test needs a server at a rate
 * of its own, so it starts one itself instead of using the shared fixture.
 */
#include "jack_devices.h"

namespace {

using record::DeviceInfo;

// The expected index is the device's own `index` field, not its place in the list: the prefix and
// suffix case expects 3 from a list of one.
struct LookupCase {
    const char* what;
    std::vector<DeviceInfo> devices;
    const char* wanted;
    int expected_index;  // -1: none
};

class DeviceLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(DeviceLookup, TakesTheFirstDeviceWhoseNameContainsTheText) {
    const LookupCase& c = GetParam();
    const std::optional<DeviceInfo> found = record::find_device(c.devices, c.wanted);
    if (c.expected_index < 0) {
        EXPECT_FALSE(found.has_value());
    } else {
        // Stops the test here on a miss, since the next line dereferences the optional.
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->index, c.expected_index);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceLookup,
    ::testing::Values(
        LookupCase{"first of two matches",
                   {{"Mic", 0, 1, 44100},
                    {"Talvik Input A", 1, 2, 48000},
                    {"Talvik Input B", 2, 2, 48000}},
                   "Talvik Input",
                   1},
        LookupCase{
            "prefix and suffix", {{"Virtual Talvik Input (4 ch)", 3, 4, 48000}}, "Talvik Input", 3},
        LookupCase{"case matters", {{"talvik input", 0, 2, 48000}}, "Talvik Input", -1},
        LookupCase{"no inputs is still taken", {{"Talvik Input", 5, 0, 48000}}, "Talvik Input", 5},
        LookupCase{"empty list", {}, "Talvik Input", -1}),
    [](const auto& info) {
        // GoogleTest takes letters, digits and underscores in a case name, so "first of two
        // matches" becomes "first_of_two_matches".
        std::string name = info.param.what;
        for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

class DeviceOnJack : public test::JackDevices {};

TEST_F(DeviceOnJack, FindsTheFixtureDeviceWithAllItsChannels) {
    const record::DeviceInfo device = record::initialize_device("Talvik Input");
    EXPECT_NE(device.name.find("Talvik Input"), std::string::npos);
    EXPECT_EQ(device.max_input_channels, 2);
    EXPECT_DOUBLE_EQ(device.default_samplerate, 48000);

    EXPECT_EQ(record::initialize_device("Quad Feed").max_input_channels, 4);
    // A device without inputs is still found by name; its lack of channels shows up when a
    // recording starts.
    EXPECT_EQ(record::initialize_device("Speaker Sink").max_input_channels, 0);
}

TEST_F(DeviceOnJack, MissingDeviceRaisesTheGermanMessage) {
    try {
        record::initialize_device("talvik input");
        FAIL() << "no error";
    } catch (const talvik::Error& error) {
        EXPECT_STREQ(error.what(),
                     "Gerät „talvik input“ nicht gefunden. Bitte überprüfen Sie Ihre "
                     "Audioeinstellungen.");
    }
}

// A device beyond any recording of this program (the ring and the meter would take the machine's
// memory) is refused at the start, with its name.
TEST(DeviceBeyondARecording, IsRefusedWithItsNameAndWhatTalvikTakes) {
    test::TempHome home;
    test::JackServer server(768000);
    // Two channels are well within the limit of 256, so the rate alone causes the refusal.
    server.add_client("Talvik Input", {"440:0.3", "1000:0.3"});
    try {
        record::initialize_device("Talvik Input");
        FAIL() << "a device at 768000 Hz was taken";
    } catch (const talvik::Error& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("„Talvik Input“ hat 2 Kanäle bei 768000 Hz"), std::string::npos)
            << message;
        EXPECT_NE(message.find("höchstens 256 Kanäle und 384000 Hz"), std::string::npos);
    }
    // Nor when a recording is handed the device as it is, without the look-up: the stream checks
    // it too, and nothing is captured.
    test::Engine engine(record::DeviceInfo{"Talvik Input", 0, 2, 768000});
    // Connected before the start, so that the report cannot come too early to be seen.
    test::FailureWatch watch(engine.recorder);
    engine.start();
    ASSERT_TRUE(watch.wait(60000));
    EXPECT_NE(watch.failure->first.toStdString().find("höchstens 256 Kanäle und 384000 Hz"),
              std::string::npos)
        << watch.failure->first.toStdString();
    EXPECT_EQ(engine.captured_frames(), 0u);
}

}  // namespace
