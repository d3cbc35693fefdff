// Settings: defaults, the settings file, the environment over the file, and
// values that cannot be used falling back without stopping anything.
#include "tests/app/app_fixture.h"

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { PlatStartHeadless(); }
    void TearDown() override { PrnClose(); }

    static void WriteFile(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string Line(int i) { return ReturnAddress[i].data(); }
    // Where the printer stream goes now: print a byte and look for it.
    bool PrintsTo(const std::string& path) {
        PrnWrite("#", 1);
        PrnClose();
        return ReadFileBytes(path).find('#') != std::string::npos;
    }

    TempWorkDir dir;
    ScopedEnv config{"TALLOWAY_CONFIG", nullptr};
    ScopedEnv printer{"TALLOWAY_PRINTER", nullptr};
    ScopedEnv r1{"TALLOWAY_RETURN1", nullptr};
    ScopedEnv r2{"TALLOWAY_RETURN2", nullptr};
    ScopedEnv r3{"TALLOWAY_RETURN3", nullptr};
};

TEST_F(SettingsTest, DefaultsWithoutFileOrEnvironment) {
    LoadSettings();
    EXPECT_EQ(Line(0), "Talloway Mailing List");
    EXPECT_EQ(Line(1), "P.O. Box 100");
    EXPECT_EQ(Line(2), "Springfield, ST 00000");
    EXPECT_TRUE(PrintsTo(dir.file("talloway.prn")));
}

TEST_F(SettingsTest, FileSetsValuesAndEnvironmentOverridesIt) {
    WriteFile("talloway.cfg",
              "# the club's address\n"
              "return1 =   Chess Club  \n"
              "return2=Box 9\r\n"
              "colour = blue\n"
              "no equals sign here\n"
              "printer = file:from-file.prn\n");
    {
        LoadSettings();
        EXPECT_EQ(Line(0), "Chess Club");
        EXPECT_EQ(Line(1), "Box 9");
        EXPECT_EQ(Line(2), "Springfield, ST 00000");   // not in the file: default
        EXPECT_TRUE(PrintsTo(dir.file("from-file.prn")));
    }
    ScopedEnv env3("TALLOWAY_RETURN3", "Reno, NV 89501");
    ScopedEnv envPrn("TALLOWAY_PRINTER", "from-env.prn");
    LoadSettings();
    EXPECT_EQ(Line(0), "Chess Club");
    EXPECT_EQ(Line(2), "Reno, NV 89501");
    EXPECT_TRUE(PrintsTo(dir.file("from-env.prn")));
}

TEST_F(SettingsTest, ConfigVariableNamesTheFile) {
    WriteFile("elsewhere.cfg", "return1 = Elsewhere\n");
    WriteFile("talloway.cfg", "return1 = Here\n");
    ScopedEnv env("TALLOWAY_CONFIG", dir.file("elsewhere.cfg").c_str());
    LoadSettings();
    EXPECT_EQ(Line(0), "Elsewhere");
}

TEST_F(SettingsTest, UnusableValuesFallBack) {
    const std::string longLine(600, 'x');          // longer than any line read
    const std::string longPath(300, 'p');          // longer than a destination may be
    WriteFile("talloway.cfg",
              "return1 = " + longLine + "\n"
              "return2 = " + std::string(100, 'y') + "\n"
              "printer = " + longPath + "\n"
              "printer =\n");
    LoadSettings();
    EXPECT_EQ(Line(0), "Talloway Mailing List");               // the over-long line is skipped
    EXPECT_EQ(Line(1), std::string(RETURN_LINE_MAX, 'y'));     // a long address line is cut
    EXPECT_TRUE(PrintsTo(dir.file("talloway.prn")));           // refused paths keep the default
}

TEST_F(SettingsTest, UnreadableFileIsPassedOver) {
    ScopedEnv env("TALLOWAY_CONFIG", dir.path().c_str());   // a directory, not a file
    LoadSettings();
    EXPECT_EQ(Line(0), "Talloway Mailing List");
}

}  // namespace
