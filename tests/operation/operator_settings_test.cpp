#include "operation/operator_settings.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/support/files.h"

namespace tolm::operation {
namespace {

constexpr char kSettings[] = "/usr/tolm/etc/data_update/operation.conf";

std::string RefusalOf(const std::string& text) {
  tolm::testing::WriteFile(kSettings, text);
  try {
    ReadOperatorSettings();
    return "";
  } catch (const std::runtime_error& error) {
    return error.what();
  }
}

TEST(OperatorSettingsTest, WithoutAFileNothingIsDecided) {
  const OperatorSettings settings = ReadOperatorSettings();
  EXPECT_TRUE(settings.ownerless_volumes.empty());
  EXPECT_EQ(settings.reader_group, std::nullopt);
  EXPECT_FALSE(settings.group_opens_all_locks);
  EXPECT_EQ(settings.rollout, RolloutSetting::kNormal);
  EXPECT_TRUE(settings.mirrors.empty());
}

TEST(OperatorSettingsTest, AreReadWithTheirComments) {
  tolm::testing::WriteFile(kSettings, R"({
    // The memory card.
    "ownerless_volumes": ["/volume3", "/volume4/", "/", "///"],
    "reader_group": "dbreaders", "reader_group_locks": "all"})");
  const OperatorSettings settings = ReadOperatorSettings();
  EXPECT_EQ(settings.ownerless_volumes, (std::set<std::string>{"/", "/volume3", "/volume4"}));
  EXPECT_EQ(settings.reader_group, "dbreaders");
  EXPECT_TRUE(settings.group_opens_all_locks);
}

TEST(OperatorSettingsTest, GroupOpensTheReadersLocksAlone) {
  tolm::testing::WriteFile(kSettings, R"({"reader_group": "a", "reader_group_locks": "using"})");
  EXPECT_FALSE(ReadOperatorSettings().group_opens_all_locks);
}

TEST(OperatorSettingsTest, RolloutIsOneOfFourWords) {
  for (const RolloutSetting setting : {RolloutSetting::kEarly, RolloutSetting::kNormal,
                                       RolloutSetting::kLate, RolloutSetting::kStable}) {
    tolm::testing::WriteFile(kSettings,
                             R"({"rollout": ")" + std::string(SettingText(setting)) + "\"}");
    EXPECT_EQ(ReadOperatorSettings().rollout, setting);
  }
}

TEST(OperatorSettingsTest, MirrorsKeepTheirOrder) {
  tolm::testing::WriteFile(
      kSettings, R"({"mirrors": ["https://me:s3cret@b.example.org/oui/", "http://[::1]:8080"]})");
  EXPECT_EQ(ReadOperatorSettings().mirrors,
            (std::vector<std::string>{"https://me:s3cret@b.example.org/oui", "http://[::1]:8080"}));
}

TEST(OperatorSettingsTest, SayHowFastAndWhenIsDownloaded) {
  tolm::testing::WriteFile(kSettings,
                           R"({"download_rate_kib": 4, "download_hours": "22:00-06:00"})");
  const OperatorSettings settings = ReadOperatorSettings();
  EXPECT_EQ(settings.download_rate_kib, 4);
  EXPECT_EQ(settings.download_hours->text(), "22:00-06:00");
  tolm::testing::WriteFile(kSettings, "{}");
  EXPECT_FALSE(ReadOperatorSettings().download_rate_kib);
  EXPECT_FALSE(ReadOperatorSettings().download_hours);
}

TEST(OperatorSettingsTest, DamageIsAnErrorThatNamesFileAndMember) {
  const char* const rates[] = {"3", "0", "-5", "4.5", "\"200k\"", "true", "99999999999", "[]"};
  for (const std::string rate : rates) {
    EXPECT_EQ(RefusalOf("{\"download_rate_kib\": " + rate + '}'),
              std::string(kSettings) + ": download_rate_kib must be an integer of at least 4");
  }
  for (const std::string hours : {"\"22-6\"", "22", "[]", "\"06:00-06:00\""}) {
    EXPECT_EQ(RefusalOf("{\"download_hours\": " + hours + '}'),
              std::string(kSettings) +
                  ": download_hours must be two different times of the day, "
                  "as in \"22:00-06:00\"");
  }
  const std::string file = std::string(kSettings) + ": ";
  EXPECT_EQ(RefusalOf("{"), file + "line 1, column 2: Missing '}' or object member name");
  EXPECT_EQ(RefusalOf("[]"), file + "holds no JSON object");
  EXPECT_EQ(RefusalOf(""), file + "is empty");
  EXPECT_EQ(RefusalOf(R"({"ownerless_volumes": "/volume3"})"),
            file + "ownerless_volumes must be a list of volumes");
  EXPECT_EQ(RefusalOf(R"({"ownerless_volumes": [3]})"),
            file + "ownerless_volumes must be a list of absolute paths");
  EXPECT_EQ(RefusalOf(R"({"ownerless_volumes": ["volume3"]})"),
            file + "ownerless_volumes must be a list of absolute paths");
  EXPECT_EQ(RefusalOf(R"({"reader_group": 7})"), file + "reader_group must be the name of a group");
  EXPECT_EQ(RefusalOf(R"({"reader_group": ""})"),
            file + "reader_group must be the name of a group");
  EXPECT_EQ(RefusalOf(R"({"reader_group_locks": "some"})"),
            file + R"(reader_group_locks must be "using" or "all")");
  for (const std::string wrong : {"\"soon\"", "\"\"", "\"Early\"", "7", "true", "[\"early\"]"}) {
    EXPECT_EQ(RefusalOf("{\"rollout\": " + wrong + "}"),
              file + R"(rollout must be "early", "normal", "late" or "stable")");
  }
  EXPECT_EQ(RefusalOf(R"({"mirrors": "https://x"})"), file + "mirrors must be a list of addresses");
  for (const std::string mirror : {"7", R"("")", R"("x")", R"("ftp://me:s3cret@x")",
                                   R"("https://me:s3cret@x?y")", R"("https://me:s3cret@x/ y")",
                                   R"("https://me:s3cret@x#y")", R"("https://me:s3cret@a b")"}) {
    EXPECT_EQ(RefusalOf(R"({"mirrors": ["https://good.example.org", )" + mirror + "]}"),
              file + "mirrors: number 2 is no base address of http or https");
  }
  EXPECT_EQ(RefusalOf(R"({"readers": "x"})"), file + "readers is no setting");
}

}  // namespace
}  // namespace tolm::operation
