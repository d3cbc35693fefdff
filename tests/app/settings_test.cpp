// Settings: defaults, the settings file, the environment over the file, and
// values that cannot be used falling back without stopping anything.
#include "tests/app/app_fixture.h"

#include <sys/stat.h>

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
    // The longest line read is 510 bytes: one more and it is passed over.
    const std::string justOver = "return1 = " + std::string(501, 'w');
    const std::string longest = "return3 = " + std::string(500, 'z');
    ASSERT_EQ(justOver.size(), 511u);
    ASSERT_EQ(longest.size(), 510u);
    WriteFile("talloway.cfg",
              "return1 = " + longLine + "\n" + justOver + "\n" + longest + "\n"
              "return2 = " + std::string(100, 'y') + "\n"
              "printer = " + longPath + "\n"
              "printer =\n");
    LoadSettings();
    EXPECT_EQ(Line(0), "Talloway Mailing List");               // the over-long lines are skipped
    EXPECT_EQ(Line(1), std::string(RETURN_LINE_MAX, 'y'));     // a long address line is cut
    EXPECT_EQ(Line(2), std::string(RETURN_LINE_MAX, 'z'));     // the longest line is taken
    EXPECT_TRUE(PrintsTo(dir.file("talloway.prn")));           // refused paths keep the default
}

// Only a regular file of at most 64 KiB is read; anything else is ignored
// as a whole, at once (a FIFO with no writer, a device that never ends),
// and the operator is told in one line.
TEST_F(SettingsTest, OnlyABoundedRegularFileIsRead) {
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    WriteFile("big.cfg", "return1 = Big\n" + std::string(64 * 1024, '#'));
    WriteFile("limit.cfg", "return1 = Limit\n" + std::string(64 * 1024 - 16, '#'));
    struct Case {
        std::string path;
        const char* line0;
        const char* notice;
    } cases[] = {
        {dir.path(), "Talloway Mailing List", "Settings file ignored: not a regular file"},
        {dir.file("fifo"), "Talloway Mailing List", "Settings file ignored: not a regular file"},
        {"/dev/zero", "Talloway Mailing List", "Settings file ignored: not a regular file"},
        {"/dev/null", "Talloway Mailing List", "Settings file ignored: not a regular file"},
        {dir.file("big.cfg"), "Talloway Mailing List", "Settings file ignored: larger than 64 KiB"},
        {dir.file("limit.cfg"), "Limit", ""},
        {dir.file("missing.cfg"), "Talloway Mailing List", ""},
    };
    for (const Case& c : cases) {
        ScopedEnv env("TALLOWAY_CONFIG", c.path.c_str());
        LoadSettings();
        EXPECT_EQ(Line(0), c.line0) << c.path;
        std::string notice = TakeSettingsNotice();
        EXPECT_EQ(notice, c.notice) << c.path;
        EXPECT_LE(notice.size(), 47u) << "longer than the status line holds";
        EXPECT_EQ(TakeSettingsNotice(), "") << "the notice is shown once";
    }
}

TEST_F(SettingsTest, ANulEndsItsLineOnly) {
    static constexpr char text[] = "return1 = Before\0NUL = x\nreturn2 = Next\n\0\nreturn3 = Last";
    WriteFile("talloway.cfg", std::string(text, sizeof text - 1));
    LoadSettings();
    EXPECT_EQ(Line(0), "Before");
    EXPECT_EQ(Line(1), "Next");
    EXPECT_EQ(Line(2), "Last");
    EXPECT_EQ(TakeSettingsNotice(), "");
}

// A command as printer only from a file that is the user's own and that
// nobody else can write; the environment always holds.
TEST_F(SettingsTest, APipePrinterNeedsAFileOnlyTheUserCanWrite) {
    const std::string pipeLine = "printer = pipe:cat > " + dir.file("piped.prn") + "\n";
    struct Case {
        const char* name;
        mode_t mode;
        bool otherOwner;
        bool piped;
        const char* notice;
    } cases[] = {
        {"own, 0600", 0600, false, true, ""},
        {"own, 0644", 0644, false, true, ""},
        {"group may write", 0664, false, false, "pipe: printer ignored: others can write the file"},
        {"anyone may write", 0606, false, false, "pipe: printer ignored: others can write the file"},
        {"another user's", 0644, true, false, "pipe: printer ignored: the file is not yours"},
    };
    for (const Case& c : cases) {
        unlink("piped.prn");
        unlink("talloway.cfg");
        WriteFile("talloway.cfg", pipeLine + "return1 = Kept\n");
        ASSERT_EQ(chmod("talloway.cfg", c.mode), 0);
        if (c.otherOwner) {
            if (geteuid() != 0) continue;   // only root can give a file away
            ASSERT_EQ(chown("talloway.cfg", geteuid() + 1, static_cast<gid_t>(-1)), 0);
        }
        LoadSettings();
        EXPECT_EQ(Line(0), "Kept") << c.name;
        EXPECT_EQ(TakeSettingsNotice(), c.notice) << c.name;
        EXPECT_EQ(PrintsTo(dir.file("piped.prn")), c.piped) << c.name;
        if (!c.piped) {
            EXPECT_TRUE(PrintsTo(dir.file("talloway.prn"))) << c.name << ": the default holds";
        }
    }
    // The file's own non-command printer is taken from any file.
    WriteFile("talloway.cfg", "printer = file:" + dir.file("plain.prn") + "\n");
    ASSERT_EQ(chmod("talloway.cfg", 0666), 0);
    LoadSettings();
    EXPECT_TRUE(PrintsTo(dir.file("plain.prn")));
    // The environment is the user's own.
    WriteFile("talloway.cfg", pipeLine);
    ScopedEnv env("TALLOWAY_PRINTER", ("pipe:cat > " + dir.file("env.prn")).c_str());
    LoadSettings();
    EXPECT_EQ(TakeSettingsNotice(), "");
    EXPECT_TRUE(PrintsTo(dir.file("env.prn")));
}

// A settings file planted to run a command: a link to a file of the user's
// (the printer's output, whose lines come from records), a second name for
// it, the printer's file itself, or a file in a directory others can write.
// No command from it runs, and the notice says why.
TEST_F(SettingsTest, APlantedSettingsFileRunsNoCommand) {
    const std::string pipeLine = "printer = pipe:touch " + dir.file("PWNED") + "\n";
    struct Case {
        const char* name;
        void (*plant)(const std::string& pipeLine);
        const char* notice;
    } cases[] = {
        {"a link to the user's own file",
         [](const std::string& line) {
             WriteFile("own.txt", line);
             chmod("own.txt", 0600);
             symlink("own.txt", "talloway.cfg");
         },
         "Settings file ignored: a symbolic link"},
        {"a second name of the printer's file",
         [](const std::string& line) {
             WriteFile("talloway.prn", line);
             chmod("talloway.prn", 0600);
             link("talloway.prn", "talloway.cfg");
         },
         "Settings file ignored: it is the printer's file"},
        {"a second name of another file",
         [](const std::string& line) {
             WriteFile("notes.txt", line);
             chmod("notes.txt", 0600);
             link("notes.txt", "talloway.cfg");
         },
         "pipe: printer ignored: the file has other names"},
        {"the printer's file named as settings",
         [](const std::string& line) {
             WriteFile("talloway.prn", line);
             chmod("talloway.prn", 0600);
             setenv("TALLOWAY_CONFIG", "talloway.prn", 1);
         },
         "Settings file ignored: it is the printer's file"},
        {"the user's file in a directory others can write",
         [](const std::string& line) {
             WriteFile("talloway.cfg", line);
             chmod("talloway.cfg", 0600);
             chmod(".", 0777);
         },
         "pipe: printer ignored: the directory is shared"},
    };
    for (const Case& c : cases) {
        for (const char* f : {"talloway.cfg", "talloway.prn", "own.txt", "notes.txt", "PWNED"}) unlink(f);
        chmod(".", 0700);
        unsetenv("TALLOWAY_CONFIG");
        c.plant(pipeLine);
        LoadSettings();
        const std::string notice = TakeSettingsNotice();
        EXPECT_EQ(notice, c.notice) << c.name;
        EXPECT_LE(notice.size(), 47u) << "longer than the status line holds";
        EXPECT_FALSE(PrnIsCommand()) << c.name;
        PrnWrite("#", 1);
        PrnClose();
        EXPECT_FALSE(FileExists(dir.file("PWNED"))) << c.name << ": the command ran";
    }
    chmod(".", 0700);
}

// Two users share a directory: the other one links talloway.cfg to this
// user's talloway.prn, a record printed once puts a printer line into it,
// and this user's next start must not run it.
TEST_F(SettingsTest, ALinkPlantedByAnotherUserRunsNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user (setpriv)";
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string plant = "setpriv --reuid=65534 --regid=65534 --clear-groups ln -s talloway.prn " +
                              dir.file("talloway.cfg") + " 2>/dev/null";
    if (std::system(plant.c_str()) != 0) GTEST_SKIP() << "setpriv cannot switch to a second user here";
    struct stat st {};
    ASSERT_EQ(lstat("talloway.cfg", &st), 0);
    ASSERT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(st.st_uid, 65534u) << "planted by the other user";
    LoadSettings();
    TakeSettingsNotice();
    const std::string record = "printer=pipe:touch " + dir.file("PWNED") + "\n";
    PrnWrite(record.data(), static_cast<int>(record.size()));   // the record printed once
    PrnClose();
    ASSERT_NE(ReadFileBytes("talloway.prn").find("pipe:"), std::string::npos);
    LoadSettings();
    EXPECT_EQ(TakeSettingsNotice(), "Settings file ignored: a symbolic link");
    EXPECT_FALSE(PrnIsCommand());
    PrnWrite("#", 1);
    PrnClose();
    EXPECT_FALSE(FileExists(dir.file("PWNED"))) << "the planted command ran";
    chmod(dir.path().c_str(), 0700);
}

}  // namespace

namespace {

// Every unknown key and unusable value is named with its line (or its
// variable); the status line gets the first and how many more.
TEST_F(SettingsTest, EveryProblemIsNamedWithItsLine) {
    WriteFile("talloway.cfg",
              "# printing\n"
              "labl_layout = letter-3x10\n"
              "label_layout = a4-3x7\n"
              "\n"
              "label_number = perhaps\n"
              "just some words\n"
              "label_offset = 2mm,-1.5mm\n"
              "label_scale = 110\n"
              "label_copies = 3\n"
              "label_align = centre\n"
              "label_name_bold = on\n"
              "label_font_size = 9.5\n"
              "sync = sometimes\n");
    {
        ScopedEnv env("TALLOWAY_LABEL_COPIES", "many");
        LoadSettings();
        const std::vector<std::string> want = {
            "talloway.cfg:2: labl_layout: no such setting",
            "talloway.cfg:5: label_number: on or off, not perhaps",
            "talloway.cfg:6: not a setting (key = value)",
            "talloway.cfg:8: label_scale: \"110\" is not a percent from 95 to 105",
            "talloway.cfg:13: sync: on or off, not sometimes",
            "TALLOWAY_LABEL_COPIES: label_copies: 1 to 1000, not many",
        };
        EXPECT_EQ(SettingsProblems(), want);
        EXPECT_EQ(SettingsNotice(), "labl_layout: no such setting (+5 more)");
        EXPECT_EQ(SettingsNotice(), "labl_layout: no such setting (+5 more)") << "shown again, not taken";
        // What could be used was.
        EXPECT_EQ(PrintSetup.sheet.name, "a4-3x7");
        EXPECT_FALSE(PrintSetup.number) << "a sheet's default";
        EXPECT_NEAR(PrintSetup.calibration.dx, 2 * 72 / 25.4, 1e-9);
        EXPECT_NEAR(PrintSetup.calibration.dy, -1.5 * 72 / 25.4, 1e-9);
        EXPECT_EQ(PrintSetup.calibration.scale, 1.0) << "110 refused: the default";
        EXPECT_EQ(PrintSetup.copies, 3) << "the file's, the environment's being unusable";
        EXPECT_EQ(PrintSetup.align, maillist::LabelAlign::Center);
        EXPECT_TRUE(PrintSetup.nameBold);
        EXPECT_EQ(PrintSetup.fontPt, 9.5);
    }

    // A long first problem is cut so that the count still shows.
    WriteFile("talloway.cfg", "label_offset = " + std::string(60, '9') + "mm,0mm\nx = 1\n");
    LoadSettings();
    const std::string notice = SettingsNotice();
    EXPECT_EQ(notice.size(), SETTINGS_NOTICE_MAX);
    EXPECT_EQ(notice.substr(notice.size() - 10), " (+1 more)") << notice;
    EXPECT_EQ(notice.rfind("label_offset: ", 0), 0u) << notice;

    // A sheet that cannot be made is named at the line of the setting at
    // fault, or with the variable that set it.
    WriteFile("talloway.cfg", "# sheet\nlabel_layout = letter-9x9\n");
    LoadSettings();
    EXPECT_EQ(SettingsProblems(), std::vector<std::string>{"talloway.cfg:2: label_layout: no layout letter-9x9"});
    WriteFile("talloway.cfg", "label_layout = custom\nlabel_page = a4\nlabel_size = 63.5x38.1mm\nlabel_grid = 3x9\n"
                              "label_margins = 15mm 7mm\nlabel_pitch = 66mm 38.1mm\n");
    LoadSettings();
    ASSERT_EQ(SettingsProblems().size(), 1u);
    EXPECT_EQ(SettingsProblems()[0].rfind("talloway.cfg:4: label_grid: 9 labels down end at", 0), 0u)
        << SettingsProblems()[0];
    {
        ScopedEnv layout("TALLOWAY_LABEL_LAYOUT", "a4-9x9");
        LoadSettings();
        EXPECT_EQ(SettingsProblems(), std::vector<std::string>{"TALLOWAY_LABEL_LAYOUT: label_layout: no layout a4-9x9"});
    }

    WriteFile("talloway.cfg", "return1 = Fine\n");
    LoadSettings();
    EXPECT_TRUE(SettingsProblems().empty());
    EXPECT_EQ(SettingsNotice(), "");
}

// The settings are read again when the file changed since, and only then.
TEST_F(SettingsTest, ReadAgainWhenTheFileChanged) {
    WriteFile("talloway.cfg", "return1 = First\n");
    LoadSettings();
    EXPECT_FALSE(ReloadSettingsIfChanged());
    std::snprintf(ReturnAddress[0].data(), ReturnAddress[0].size(), "%s", "Set by hand");
    EXPECT_FALSE(ReloadSettingsIfChanged());
    EXPECT_EQ(Line(0), "Set by hand") << "an unchanged file is not read again";
    WriteFile("talloway.cfg", "return1 = Second, and longer\n");
    EXPECT_TRUE(ReloadSettingsIfChanged());
    EXPECT_EQ(Line(0), "Second, and longer");
    unlink("talloway.cfg");
    EXPECT_TRUE(ReloadSettingsIfChanged());
    EXPECT_EQ(Line(0), "Talloway Mailing List");
    EXPECT_FALSE(ReloadSettingsIfChanged());
}

}  // namespace
