/*
 * Tests the terminal backup tool against a fake device control that records each call as text and
 * can be told which calls fail. The tests cover text-to-integer and hex conversions, the connect
 * button for serial and network addresses, and the device report. They also cover backup and
 * restore of users to a sectioned CRLF text file, and of data files. ToolTest builds a BackupTool
 * on the fake with a log collector and a temporary directory. Each tool call is checked through
 * the fake's recorded calls, the log lines and the files written.
 */
#include <gtest/gtest.h>

#include "fake_control.h"
#include "support/test_env.h"
#include "platform/codepage.h"
#include "platform/utf.h"
#include "termbackup/backup_tool.h"

namespace qv::test {
namespace {

using term::BackupTool;
using term::ToolError;

class ToolTest : public ::testing::Test {
protected:
    // The tool is handed control_ and a logger writing into log_, so both are declared before
    // tool_: members are built in declaration order, and the reverse order would give the tool
    // members not yet built.
    ToolTest() : tool_(control_, [this](const std::string& line) { log_.push_back(line); }) {}
    FakeControl control_;
    std::vector<std::string> log_;
    BackupTool tool_;
    TempDir dir_;
};

TEST(TextToInt, ReadsDecimalAndHexadecimalOrSaysWhyNot) {
    // Leading blanks and a sign are accepted, and $, x or 0X mark hexadecimal: $1112 is 0x1112 =
    // 4096 + 256 + 16 + 2 = 4370, and x10 is 16. Both ends of the int32 range read back.
    const std::pair<const char*, int32_t> good[] = {{"1", 1},      {"  42", 42},     {"-5", -5},  {"+7", 7},
                                                    {"$1112", 4370}, {"x10", 16},    {"0X1f", 31}, {"2147483647", 2147483647},
                                                    {"-2147483648", INT32_MIN}};
    for (const auto& [text, value] : good) EXPECT_EQ(term::TextToInt(text), value) << text;
    // Anything else throws ToolError quoting the whole text: a trailing blank or letter, a lone
    // prefix, a fraction, or 2147483648, one past the largest int32.
    for (const char* bad : {"", "abc", "12a", "1 ", "2147483648", "$", "0x", "1.5"}) {
        try {
            term::TextToInt(bad);
            ADD_FAILURE() << bad;
        } catch (const ToolError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("'") + bad + "' is not a valid integer value");
        }
    }
}

TEST(ErrorBox, AddsAFullStopAfterCharactersThatSortAfterIt) {
    // The full stop is added only when the last character compares greater than '.'. Here 'e' and
    // 'G' do and the final '.' does not; ')' is 0x29, below '.' at 0x2E, and the empty text has no
    // last character.
    EXPECT_EQ(term::ErrorBoxText("'x' is not a valid integer value"), "'x' is not a valid integer value.");
    EXPECT_EQ(term::ErrorBoxText("Error of Integer: G"), "Error of Integer: G.");
    EXPECT_EQ(term::ErrorBoxText("done."), "done.");
    EXPECT_EQ(term::ErrorBoxText("(a)"), "(a)") << "')' sorts before '.'";
    EXPECT_EQ(term::ErrorBoxText(""), "");
}

TEST(Hex, EncodesUpperCaseAndDecodesAsDocumented) {
    const uint8_t bytes[] = {0x0A, 0xFF, 0x00};
    EXPECT_EQ(term::BytesToHex(bytes, 3), "0AFF00");
    EXPECT_EQ(term::HexToBytes("0aFf"), (std::vector<uint8_t>{0x0A, 0xFF}));
    // An odd final digit is dropped, so 0A1 gives the single byte 0A.
    EXPECT_EQ(term::HexToBytes("0A1"), (std::vector<uint8_t>{0x0A}));
    EXPECT_EQ(term::HexToBytes(" 1"), (std::vector<uint8_t>{0x01})) << "a blank reads as 0";
    // A digit's value is its distance from '0', so ':' (0x3A) is 10 and '?' (0x3F) is 15, while G
    // is refused.
    EXPECT_EQ(term::HexDigitValue(':'), 10);
    EXPECT_EQ(term::HexDigitValue('?'), 15);
    try {
        term::HexToBytes("0G");
        ADD_FAILURE();
    } catch (const ToolError& e) {
        EXPECT_STREQ(e.what(), "Error of Integer: G");
    }
}

TEST_F(ToolTest, SerialConnectUsesTheFourthCharacterOnlyAndReportsTheDevice) {
    // The port is the fourth character minus '0': COM12 gives 1, and COM, having three characters,
    // reads its terminating zero, giving 0 - 48 = -48.
    struct Case {
        const char* address;
        int32_t port;
    } cases[] = {{"COM3", 3}, {"com7", 7}, {"COM12", 1}, {"COM", -48}};
    for (const auto& c : cases) {
        FakeControl control;
        std::vector<std::string> log;
        BackupTool tool(control, [&](const std::string& l) { log.push_back(l); });
        EXPECT_TRUE(tool.ConnectClick(c.address, "5", "9600", ""));
        EXPECT_EQ(tool.com_port_number(), c.port) << c.address;
        EXPECT_EQ(tool.machine_number(), 5);
        EXPECT_EQ(control.calls[0], "CommPort " + std::to_string(c.port));
        EXPECT_EQ(control.calls[1], "ConnectSerial " + std::to_string(c.port) + " 5 9600");
        EXPECT_EQ(tool.connect_caption(), "Disconnect");
        // One connected line, three lines from firmware to product code, the device time, twelve
        // status counts and a closing blank make 18 lines.
        ASSERT_EQ(log.size(), 1u + 3 + 1 + 12 + 1);
        EXPECT_EQ(log.front(), "Device Connected.");
        EXPECT_EQ(log.back(), " ");
    }
}

TEST_F(ToolTest, DeviceReportLinesAndTheirFailures) {
    // Each named read fails in the fake; its report line becomes an error line with the fake's
    // code -7, and the other lines still follow in order.
    control_.failing_reads = {"SerialNumber", "DeviceTime", "DeviceStatus4"};
    tool_.ConnectClick("COM1", "1", "115200", "");
    const std::vector<std::string> expected = {
        "Device Connected.",
        "Firmware Version: FirmwareVersion text",
        "! GetSerialNumber ErrorNo.=-7",
        "ProductCode: ProductCode text",
        "! GetDeviceTime ErrorNo.=-7",
        "Tatal administrator: 10",
        "Tatal users: 20",
        "Tatal FP: 30",
        "! GetDeviceStatus(4) ErrorNo.=-7",
        "Tatal manage record: 50",
        "Tatal In and out record: 60",
        "Nominal FP number: 70",
        "Nominal user number: 80",
        "Nominal In and out record number: 90",
        "Remain FP number: 100",
        "Remain user number: 110",
        "Remain In and out record number: 120",
        " ",
    };
    EXPECT_EQ(log_, expected);
    log_.clear();
    control_.failing_reads.clear();
    tool_.ShowDeviceInfo();
    // Without the connected line in front, the device time is the fourth line.
    EXPECT_EQ(log_[3], "DeviceTime=2026-3-4 5:6:7");
}

TEST_F(ToolTest, NetworkConnectTakesThePortFromTheSecondFieldAndSetsMachineOne) {
    control_.connect_ok = false;
    // An address that is not a COM port connects by network: the second field gives the port
    // ($1112 = 4370), and the machine number becomes 1 whatever that field says.
    EXPECT_FALSE(tool_.ConnectClick("192.168.1.201", "$1112", "115200", ""));
    EXPECT_EQ(control_.calls, (std::vector<std::string>{"ConnectNetwork 192.168.1.201 4370"}));
    EXPECT_EQ(tool_.machine_number(), 1);
    // A refused connection logs only the error and the closing blank, with no device report.
    EXPECT_EQ(log_, (std::vector<std::string>{"! ConnectDevice ErrorNo.=-7", " "}));
    EXPECT_EQ(tool_.connect_caption(), "Ba\xC4\x9Flan");
}

TEST_F(ToolTest, APasswordThatIsNoNumberStopsBeforeAnyConnection) {
    try {
        // The bad password throws out of ConnectClick after the machine number is taken and before
        // any call reaches the fake.
        tool_.ConnectClick("COM1", "9", "115200", "abc");
        ADD_FAILURE();
    } catch (const ToolError& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
    }
    EXPECT_EQ(tool_.machine_number(), 9) << "set before the password is read";
    EXPECT_TRUE(control_.calls.empty());
    tool_.ConnectClick("COM1", "9", "115200", "1234");
    // A numeric password is sent before any other call.
    EXPECT_EQ(control_.calls[0], "SetConnectionPassword 1234");
}

TEST_F(ToolTest, DisconnectRunsItsThreeCallsAndTheCaptionBecomesConnect) {
    tool_.ConnectClick("COM2", "3", "115200", "");
    control_.calls.clear();
    // A click while connected disconnects: between preparing and closing it sends SetDeviceEnabled
    // with -1, and the click returns false.
    EXPECT_FALSE(tool_.ConnectClick("COM2", "3", "115200", ""));
    EXPECT_EQ(control_.calls, (std::vector<std::string>{"PrepareDisconnect 3", "SetDeviceEnabled 3 -1", "CloseConnection"}));
    EXPECT_EQ(tool_.connect_caption(), "Connect");
    // After the disconnect, EnabledClick still uses machine 3 and sends 0 for false.
    tool_.EnabledClick(false);
    EXPECT_EQ(control_.Last(), "SetDeviceEnabled 3 0");
}

TEST_F(ToolTest, UserBackupWritesOneSectionPerUserWithCrLf) {
    // Each user is given as number, name, password, privilege, enabled flag and templates by
    // finger. The backup keeps the given order, 12 before 3, writes Enabled as 1 or 0 and writes
    // each template as upper-case hex.
    control_.users = {{12, "Depo", "", 0, true, {{0, {0x01, 0x23, 0xAB}}}},
                      {3, "\xC3\x87" "ay", "77", 2, false, {}}};
    const std::string file = dir_.file("yedek.dat");
    // The earlier content is replaced as a whole, and no [Old] section survives.
    WriteFile(file, "[Old]\r\nkey=stale\r\n");
    ASSERT_TRUE(tool_.BackupUsers(file));
    EXPECT_EQ(ReadFile(file),
              "[Users_12]\r\nPrivilege=0\r\nEnabled=1\r\nName=Depo\r\nPassword=\r\nFPT_0=0123AB\r\n"
              "[Users_3]\r\nPrivilege=2\r\nEnabled=0\r\nName=\xC3\x87" "ay\r\nPassword=77\r\n");
    const std::string written = ReadFile(file);
    control_.read_all_ok = false;
    EXPECT_FALSE(tool_.BackupUsers(file));
    EXPECT_EQ(ReadFile(file), written) << "a refused user list leaves the earlier backup as it was";
    EXPECT_FALSE(tool_.BackupUsers(dir_.file("new.dat")));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("new.dat"))) << "and makes no new file";
}

// A finger without a template is no failure; a template read that fails is, and the earlier
// backup stays as it was.
TEST_F(ToolTest, AFailedTemplateReadFailsTheBackupAndKeepsTheEarlierFile) {
    control_.users = {{1, "One", "", 0, true, {{0, {0x01}}}}, {2, "Two", "", 0, true, {{3, {0x02}}}}};
    const std::string file = dir_.file("yedek.dat");
    WriteFile(file, "earlier");
    // The fake fails the template of user 2, finger 3: the error is logged, BackupUsers returns
    // false, and the earlier file content is kept.
    control_.failing_templates = {{2, 3}};
    EXPECT_FALSE(tool_.BackupUsers(file));
    EXPECT_EQ(log_, (std::vector<std::string>{"! ReadUserTemplate ErrorNo.=-7"}));
    EXPECT_EQ(ReadFile(file), "earlier");
    control_.failing_templates.clear();
    control_.next = 0;
    log_.clear();
    EXPECT_TRUE(tool_.BackupUsers(file));
    // With no failure, the summary counts both users and both templates, and user 2's template is
    // written under its finger as FPT_3.
    EXPECT_EQ(log_, (std::vector<std::string>{"Backup Users OK: 2 users, 2 templates."}));
    EXPECT_EQ(ReadFile(file), "[Users_1]\r\nPrivilege=0\r\nEnabled=1\r\nName=One\r\nPassword=\r\nFPT_0=01\r\n"
                              "[Users_2]\r\nPrivilege=0\r\nEnabled=1\r\nName=Two\r\nPassword=\r\nFPT_3=02\r\n");
}

TEST_F(ToolTest, UserRestoreGoesInAscendingNumbersWithItsDefaults) {
    // Section and key names match in any case. Users_0, Users_65535, the zero-padded Users_007 and
    // [Other] are not restored, so the total is two users.
    const std::string file = dir_.file("in.dat");
    WriteFile(file,
              "[Users_7]\r\nName=Seven\r\nPassword=-1\r\nFPT_1=0aFf\r\nFPT_2=\r\nFPT_3=0A1\r\nFPT_4=5\r\n"
              "[users_3]\r\nprivilege=4\r\nENABLED=0\r\nName=Three\r\n"
              "[Users_0]\r\nName=zero\r\n[Users_65535]\r\nName=big\r\n[Users_007]\r\nName=padded\r\n"
              "[Other]\r\nName=other\r\n");
    std::vector<std::pair<int32_t, int32_t>> progress;
    // Progress is called before each user with the number done and the total: (0,2), then (1,2).
    EXPECT_TRUE(tool_.RestoreUsers(file, [&](int32_t done, int32_t total) {
        progress.push_back({done, total});
        return true;
    }));
    EXPECT_EQ(progress, (std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {1, 2}}));
    // Users go in ascending order, 3 before 7. Missing keys default to privilege 0 and enabled -1,
    // and a Password of -1 reaches the call empty. FPT_2 is empty and FPT_4 has one digit, which
    // gives no byte, so neither is sent; 0A1 loses its odd digit.
    EXPECT_EQ(control_.calls, (std::vector<std::string>{
                                  "WriteUserInfo 0 3 [Three] [] 4 0",
                                  "WriteUserInfo 0 7 [Seven] [] 0 -1",
                                  "SetEnrollData 7 1 0AFF",
                                  "SetEnrollData 7 3 0A",
                              }));
    EXPECT_EQ(log_, (std::vector<std::string>{"SetEnrollData OK: User=7,FP=1", "SetEnrollData OK: User=7,FP=3",
                                              "Restore Users: 2 users, 2 templates."}));
    control_.calls.clear();
    log_.clear();
    // With every SetEnrollData refused, the first template logs its failure with the fake's code,
    // and RestoreUsers returns false.
    control_.set_enroll_ok = false;
    EXPECT_FALSE(tool_.RestoreUsers(file));
    EXPECT_EQ(log_[0], "SetEnrollData Fail: User=7,FP=1, Error=-7");
}

// Files as the platform's profile reader takes them: blanks around section names, keys, "=" and
// values do not count, and a header with a blank after it still starts its user.
TEST_F(ToolTest, BlanksAroundNamesKeysAndValuesDoNotCount) {
    const std::string file = dir_.file("blanks.dat");
    WriteFile(file,
              "[Users_1] \r\nName = One \r\nFPT_0=0A\r\n"
              "  [ Users_2 ]\r\n\tName\t=Two\r\n FPT_0 = 0B \r\n");
    // Blanks around the second header and its keys are trimmed away before names are matched.
    EXPECT_TRUE(tool_.RestoreUsers(file));
    EXPECT_EQ(control_.calls, (std::vector<std::string>{
                                  "WriteUserInfo 0 1 [One] [] 0 -1",
                                  "SetEnrollData 1 0 0A",
                                  "WriteUserInfo 0 2 [Two] [] 0 -1",
                                  "SetEnrollData 2 0 0B",
                              })) << "each template goes to its own user";
}

// A user file written on a Turkish Windows machine is in Windows-1254: where the system's narrow
// texts are UTF-8, a file that is not valid UTF-8 is read in that code page, Turkish letters and
// all. A UTF-8 file reads as UTF-8.
TEST_F(ToolTest, AWindows1254FileKeepsItsTurkishLetters) {
    // The probe checks that a valid UTF-8 pair reads as the narrow encoding and a lone high byte
    // does not; elsewhere the code page fallback cannot be told apart, so the test is skipped.
    if (!platform::ReadsAsAnsi("\xC3\x87") || platform::ReadsAsAnsi("\xDE"))
        GTEST_SKIP() << "the narrow texts of this system are not UTF-8";
    const std::string file = dir_.file("cp1254.dat");
    // "Şükrü Çağlar", password "İğ" in Windows-1254.
    WriteFile(file, "[Users_5]\r\nName=\xDE\xFCkr\xFC \xC7\x61\xF0lar\r\nPassword=\xDD\xF0\r\n");
    EXPECT_TRUE(tool_.RestoreUsers(file));
    EXPECT_EQ(control_.calls, (std::vector<std::string>{"WriteUserInfo 0 5 [\xC5\x9E\xC3\xBCkr\xC3\xBC \xC3\x87"
                                                         "a\xC4\x9Flar] [\xC4\xB0\xC4\x9F] 0 -1"}));
    control_.calls.clear();
    // A file that is valid UTF-8 is passed through unchanged.
    WriteFile(file, "[Users_5]\r\nName=\xC5\x9E\xC3\xBCkr\xC3\xBC\r\n");
    EXPECT_TRUE(tool_.RestoreUsers(file));
    EXPECT_EQ(control_.calls, (std::vector<std::string>{"WriteUserInfo 0 5 [\xC5\x9E\xC3\xBCkr\xC3\xBC] [] 0 -1"}));
}

// A name holding a line break cannot write lines of its own into the file: the backup writes
// it as blanks, and the restore makes no user that never existed.
TEST_F(ToolTest, ANameWithALineBreakStaysOneValue) {
    // Each CR and each LF in a name or password is written as one blank, so CRLF gives two blanks
    // and a lone LF gives one. The restore therefore sees only user 4.
    control_.users = {{4, "Ali\r\n[Users_9]\r\nPrivilege=3", "1\n2", 0, true, {}}};
    const std::string file = dir_.file("names.dat");
    ASSERT_TRUE(tool_.BackupUsers(file));
    EXPECT_EQ(ReadFile(file), "[Users_4]\r\nPrivilege=0\r\nEnabled=1\r\nName=Ali  [Users_9]  Privilege=3\r\n"
                              "Password=1 2\r\n");
    control_.calls.clear();
    EXPECT_TRUE(tool_.RestoreUsers(file));
    ASSERT_EQ(control_.calls.size(), 1u);
    EXPECT_EQ(control_.calls[0], "WriteUserInfo 0 4 [Ali  [Users_9]  Privilege=3] [1 2] 0 -1");
}

// A restore whose progress says stop ends before the next user, and says so.
TEST_F(ToolTest, ARestoreStopsBeforeTheNextUserWhenAskedTo) {
    const std::string file = dir_.file("three.dat");
    WriteFile(file, "[Users_1]\r\nFPT_0=01\r\n[Users_2]\r\nFPT_0=02\r\n[Users_3]\r\nFPT_0=03\r\n");
    // The callback returns true for done 0 and false for done 1, so only user 1 and its template
    // are restored, and RestoreUsers returns false.
    EXPECT_FALSE(tool_.RestoreUsers(file, [](int32_t done, int32_t) { return done < 1; }));
    EXPECT_EQ(control_.calls, (std::vector<std::string>{"WriteUserInfo 0 1 [] [] 0 -1", "SetEnrollData 1 0 01"}));
    EXPECT_EQ(log_.back(), "Restore Users stopped: 1 users, 1 templates.");
}

TEST_F(ToolTest, ABadTemplateDigitStopsTheRestoreWithItsError) {
    const std::string file = dir_.file("bad.dat");
    // The bad digit in user 1's second template throws out of RestoreUsers, and user 2 is never
    // reached.
    WriteFile(file, "[Users_1]\r\nFPT_0=00\r\nFPT_1=0G\r\n[Users_2]\r\nName=later\r\n");
    try {
        tool_.RestoreUsers(file);
        ADD_FAILURE();
    } catch (const ToolError& e) {
        EXPECT_STREQ(e.what(), "Error of Integer: G");
    }
    EXPECT_EQ(control_.Last(), "SetEnrollData 1 0 00") << "what was sent before stays sent";
}

TEST_F(ToolTest, AFileWithoutUsersRestoresNothingAndSaysSo) {
    // A missing file and a file with no Users section both return false with the same log line and
    // no call to the fake.
    WriteFile(dir_.file("other.dat"), "[Settings]\r\nName=x\r\n");
    for (const char* name : {"none.dat", "other.dat"}) {
        log_.clear();
        EXPECT_FALSE(tool_.RestoreUsers(dir_.file(name))) << name;
        EXPECT_EQ(log_, (std::vector<std::string>{"Restore Users: no user section in " + dir_.file(name) + "."}));
    }
    EXPECT_TRUE(control_.calls.empty());
}

// Files saved by Windows editors: Notepad's "Unicode" (UTF-16 with its mark, either byte order)
// and UTF-8 with a mark; before, the first lost its first user and the second restored nothing.
TEST_F(ToolTest, FilesFromWindowsEditorsRestoreWhole) {
    const std::u16string text = u"[Users_5]\r\nName=\u00C7a\u011F\r\nFPT_0=0300FF\r\n[Users_6]\r\nName=B\r\n";
    // Writes the text as UTF-16 after its byte-order mark, each code unit split into low and high
    // bytes and put in the order that mark names.
    auto utf16 = [&](bool little) {
        std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
        for (char16_t c : text) {
            const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
            bytes += little ? std::string{lo, hi} : std::string{hi, lo};
        }
        return bytes;
    };
    const std::pair<const char*, std::string> files[] = {
        {"UTF-16LE", utf16(true)},
        {"UTF-16BE", utf16(false)},
        {"UTF-8 with a mark", "\xEF\xBB\xBF" + platform::Utf16ToUtf8(text)},
    };
    for (const auto& [kind, bytes] : files) {
        WriteFile(dir_.file("editor.dat"), bytes);
        control_.calls.clear();
        EXPECT_TRUE(tool_.RestoreUsers(dir_.file("editor.dat"))) << kind;
        // All three encodings give the same two users, with the non-ASCII name arriving as UTF-8.
        EXPECT_EQ(control_.calls, (std::vector<std::string>{"WriteUserInfo 0 5 [\xC3\x87" "a\xC4\x9F] [] 0 -1",
                                                             "SetEnrollData 5 0 0300FF", "WriteUserInfo 0 6 [B] [] 0 -1"}))
            << kind;
    }
}

// A template longer than any terminal takes is refused before it is sent.
TEST_F(ToolTest, ATemplateOfMoreThan2048BytesIsRefusedBeforeItIsSent) {
    // 4098 hex digits make 2049 bytes, one over the limit. That template is logged and skipped,
    // the next one is still sent, and the restore returns false with the refusal counted in its
    // summary.
    WriteFile(dir_.file("long.dat"), "[Users_2]\r\nFPT_1=" + std::string(2 * 2049, 'A') + "\r\nFPT_2=01\r\n");
    EXPECT_FALSE(tool_.RestoreUsers(dir_.file("long.dat")));
    EXPECT_EQ(log_, (std::vector<std::string>{"SetEnrollData Fail: User=2,FP=1, 2049 bytes (a template holds at most 2048)",
                                              "SetEnrollData OK: User=2,FP=2",
                                              "Restore Users: 1 users, 1 templates; refused: 0 users, 1 templates."}));
    EXPECT_EQ(control_.calls.size(), 2u) << "the user and the short template only";
}

TEST_F(ToolTest, DataBackupAndRestoreLogTheirOutcome) {
    EXPECT_TRUE(tool_.BackupData("/x/data file.dbin"));
    // The log quotes the file name as given, blanks included.
    EXPECT_EQ(log_.back(), "Backup Data to File: \"/x/data file.dbin\" OK.");
    control_.backup_ok = false;
    EXPECT_FALSE(tool_.BackupData("b.dbin"));
    // A failed backup is logged under CancelOperation with the fake's code, and a failed restore
    // under RestoreData.
    EXPECT_EQ(log_.back(), "CancelOperation Error, Code=-7");
    EXPECT_TRUE(tool_.RestoreData("r.dbin"));
    EXPECT_EQ(log_.back(), "Restore Data from File: \"r.dbin\" OK.");
    control_.restore_ok = false;
    EXPECT_FALSE(tool_.RestoreData("r.dbin"));
    EXPECT_EQ(log_.back(), "RestoreData Error, Code=-7");
}

}  // namespace
}  // namespace qv::test
