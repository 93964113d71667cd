#include "record/data_folder.h"

#include <gtest/gtest.h>

#include "error.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

TEST(DataFolder, ThatCannotBeMadeIsAGermanError) {
    test::TempHome home;
    test::write_file(home.path() / "Documents", "a file where the folder should be");
    try {
        record::create_file_path("output.mp3");
        FAIL() << "no error";
    } catch (const talvik::Error& error) {
        EXPECT_NE(std::string(error.what()).find("konnte nicht angelegt werden"),
                  std::string::npos);
    }
}

TEST(DataFolder, APartWrittenBesideTakesThePlaceOnlyWhenComplete) {
    test::TempHome home;
    const fs::path target = home.path() / "note";
    test::write_file(target, "earlier");
    EXPECT_THROW(record::write_beside_then_rename(target,
                                                  [](const fs::path& part) {
                                                      test::write_file(part, "half");
                                                      throw talvik::Error("full disk");
                                                  }),
                 talvik::Error);
    EXPECT_EQ(test::read_file(target), "earlier");
    EXPECT_FALSE(fs::exists(record::part_of(target)));

    record::write_beside_then_rename(
        target, [](const fs::path& part) { test::write_file(part, "complete"); });
    EXPECT_EQ(test::read_file(target), "complete");
    EXPECT_FALSE(fs::exists(record::part_of(target)));
}

}  // namespace
