// The terminal backup presenter over a scripted view and the scripted control: what the
// handlers show, the names the file dialogs propose, and the error box.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "fake_control.h"
#include "support/test_env.h"
#include "termbackup/presenter.h"

namespace qv::test {
namespace {

using namespace term;

// Stands in for the window: it keeps what the presenter writes in public fields for the test to
// read, and answers the file dialogs from a queue. The fields start as a serial connection would:
// COM1, terminal 1, 115200 baud, no password.
class ScriptedView final : public TermbackupView {
public:
    std::map<Field, std::string> fields = {{Field::kAddress, "COM1"}, {Field::kPort, "1"}, {Field::kBaudRate, "115200"},
                                           {Field::kPassword, ""}};
    std::map<Field, std::string> labels;
    bool ticked = false;
    std::string caption, version;
    std::vector<std::string> status, errors;
    std::vector<DialogRequest> requests;
    // Each dialog takes the front answer; an empty queue answers nullopt, which the presenter sees
    // as a cancelled dialog.
    std::deque<std::optional<std::string>> answers;  // the user's answers to the dialogs
    int pumps = 0;

    // operator[] adds an empty text for a field never set, so such a field reads as empty.
    std::string FieldText(Field f) override { return fields[f]; }
    void SetFieldText(Field f, const std::string& t) override { fields[f] = t; }
    void SetFieldLabel(Field f, const std::string& t) override { labels[f] = t; }
    bool EnabledTicked() override { return ticked; }
    void SetConnectCaption(const std::string& c) override { caption = c; }
    void SetVersionText(const std::string& t) override { version = t; }
    void AppendStatus(const std::string& line) override { status.push_back(line); }
    // The request is kept even when the dialog is cancelled, so requests counts every dialog
    // shown.
    std::optional<std::string> ChooseFile(const DialogRequest& r) override {
        requests.push_back(r);
        if (answers.empty()) return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    std::function<void()> on_pump;  // what the user does while messages are let through
    // pumps is raised before on_pump runs, so the callback sees a count that includes the current
    // call.
    void ProcessPendingMessages() override {
        ++pumps;
        if (on_pump) on_pump();
    }
    std::vector<std::pair<int32_t, int32_t>> progress;
    bool progress_shown = false;
    // Every call is kept, so the first pair shows where progress started; progress_shown stays
    // true until HideProgress.
    void ShowProgress(int32_t done, int32_t total) override {
        progress.push_back({done, total});
        progress_shown = true;
    }
    void HideProgress() override { progress_shown = false; }
    std::vector<size_t> redraws;  // the status lines there were at each redraw
    // Keeping the number of status lines at each redraw lets a test tell whether the repaint came
    // before or after the step's first line.
    void Redraw() override { redraws.push_back(status.size()); }
};

class TermbackupPresenterTest : public ::testing::Test {
protected:
    // The directory carries the process id, so test processes running at once use different
    // directories. The one scripted user, enroll 5, has a 16-byte template on finger 0.
    TermbackupPresenterTest() : dir_(std::filesystem::temp_directory_path() / ("qvpresenter-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir_);
        control_.users = {{5, "Ali", "", 0, true, {{0, std::vector<uint8_t>(16, 0xAB)}}}};
    }
    // Everything the test wrote is removed with the directory.
    ~TermbackupPresenterTest() override { std::filesystem::remove_all(dir_); }
    std::string File(const char* name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
    FakeControl control_;
    ScriptedView view_;
    // Declared after view_ and control_, so both exist when the presenter is built from them,
    // since members are built in declaration order.
    TermbackupPresenter presenter_{view_, control_};
};

TEST_F(TermbackupPresenterTest, ModeButtonsOverwriteTheFieldsAndTheirLabels) {
    view_.fields[Field::kAddress] = "typed";
    presenter_.sbtnTCPIPClick();
    // The TCP/IP button replaces whatever was typed in the address field.
    EXPECT_EQ(view_.fields[Field::kAddress], "192.168.1.201");
    EXPECT_EQ(view_.fields[Field::kPort], "$1112");
    EXPECT_EQ(view_.labels[Field::kAddress], "IP Adres:");
    EXPECT_EQ(view_.labels[Field::kPort], "Port:");
    presenter_.sbtnRS232Click();
    EXPECT_EQ(view_.fields[Field::kAddress], "COM1");
    EXPECT_EQ(view_.fields[Field::kPort], "1");
    EXPECT_EQ(view_.labels[Field::kAddress], "Com Port:");
    EXPECT_EQ(view_.labels[Field::kPort], "Cihaz ID:");
    EXPECT_EQ(view_.fields[Field::kBaudRate], "115200");
}

TEST_F(TermbackupPresenterTest, ConnectAndDisconnectSetTheCaptionAndAnErrorGoesToTheBoxWithItsFullStop) {
    presenter_.FormCreate("Terminal control: built-in");
    EXPECT_FALSE(view_.version.empty());
    // FormCreate writes the control status it is given as the first status line.
    EXPECT_EQ(view_.status, (std::vector<std::string>{"Terminal control: built-in"})) << "the first line says which";
    view_.status.clear();
    presenter_.btnConnectClick();
    EXPECT_EQ(view_.caption, "Disconnect");
    EXPECT_EQ(view_.status.front(), "Device Connected.");
    presenter_.btnConnectClick();
    EXPECT_EQ(view_.caption, "Connect");

    view_.fields[Field::kPassword] = "abc";
    // The password field must parse as an integer; "abc" is refused before any call, and the
    // message goes to the error box.
    presenter_.btnConnectClick();
    ASSERT_EQ(view_.errors, (std::vector<std::string>{"'abc' is not a valid integer value."}));
    EXPECT_EQ(view_.caption, "Connect") << "the handler ended before anything changed";
    view_.ticked = true;
    presenter_.chkEnabledClick();  // the window goes on working
    // The flag is sent for the machine number in the port field, "1", with the true flag logged as
    // -1.
    EXPECT_EQ(control_.Last(), "SetDeviceEnabled 1 -1");
}

// Traces five dialogs: a cancelled save (0), a save to users.dat (1), and an open that still
// proposes yedek.dat because the open dialog keeps its own name (2). Then come a save and an open,
// both cancelled, that propose users.dat (3, 4).
TEST_F(TermbackupPresenterTest, TheUserDialogsProposeYedekDatThenTheLastName) {
    presenter_.BitBtn1Click();  // cancelled: nothing happens
    EXPECT_TRUE(view_.status.empty());
    view_.answers = {File("users.dat")};
    presenter_.BitBtn1Click();
    view_.answers = {File("users.dat")};
    presenter_.BitBtn2Click();
    presenter_.BitBtn1Click();
    presenter_.BitBtn2Click();
    ASSERT_EQ(view_.requests.size(), 5u);
    EXPECT_EQ(view_.requests[0].proposal, "yedek.dat");
    EXPECT_TRUE(view_.requests[0].save);
    EXPECT_EQ(view_.requests[0].default_extension, "");
    EXPECT_EQ(view_.requests[1].proposal, "yedek.dat") << "a cancelled dialog keeps its proposal";
    EXPECT_EQ(view_.requests[2].proposal, "yedek.dat");
    EXPECT_FALSE(view_.requests[2].save);
    EXPECT_EQ(view_.requests[3].proposal, File("users.dat"));
    EXPECT_EQ(view_.requests[4].proposal, File("users.dat"));
    // Only the restore answered at request 2 lets messages through; the cancelled dialogs run no
    // step.
    EXPECT_GE(view_.pumps, 1) << "a restore lets pending messages through";
}

// "Disconnect" clicked during a user restore disconnects and stops the restore before the next
// user, instead of sending every later user to a closed connection; the progress bar shows
// while the restore runs.
// Each step that follows a file dialog may hold the window for long: the place the dialog covered
// is repainted first (before the step writes its first status line); a cancelled dialog starts
// nothing and repaints nothing.
TEST_F(TermbackupPresenterTest, TheWindowIsRepaintedBetweenTheDialogAndTheLongStep) {
    // A member function pointer lets one loop click each of the four buttons.
    struct Step {
        const char* name;
        void (TermbackupPresenter::*click)();
        const char* file;  // the dialog's answer
    };
    const Step steps[] = {
        {"backup users", &TermbackupPresenter::BitBtn1Click, "new-users.dat"},
        {"restore users", &TermbackupPresenter::BitBtn2Click, "users.dat"},
        {"backup data", &TermbackupPresenter::BitBtn3Click, "new-data.dbin"},
        {"restore data", &TermbackupPresenter::BitBtn4Click, "data.dbin"},
    };
    // The two restore steps read these files, so they must exist before their dialogs are
    // answered.
    WriteFile(File("users.dat"), "[Users_5]\r\nName=Ali\r\n");
    WriteFile(File("data.dbin"), "data");
    for (const auto& [name, click, file] : steps) {
        SCOPED_TRACE(name);
        view_.redraws.clear();
        (presenter_.*click)();
        // The first click has no answer queued, so its dialog is cancelled and nothing may be
        // repainted.
        EXPECT_TRUE(view_.redraws.empty()) << "cancelled";
        const size_t before = view_.status.size();
        view_.answers = {File(file)};
        (presenter_.*click)();
        ASSERT_FALSE(view_.redraws.empty());
        // The first redraw must come while the status still had as many lines as before the step,
        // that is, before its first line.
        EXPECT_EQ(view_.redraws.front(), before) << "repainted only after the step had begun";
        EXPECT_GT(view_.status.size(), before) << "the step ran";
    }
}

TEST_F(TermbackupPresenterTest, DisconnectDuringARestoreStopsItAfterTheCurrentUser) {
    presenter_.btnConnectClick();
    ASSERT_EQ(view_.caption, "Disconnect");
    const std::string file = File("three.dat");
    // Three users, each with one template on finger 0, so the progress bar starts at 0 of 3.
    WriteFile(file, "[Users_1]\r\nFPT_0=01\r\n[Users_2]\r\nFPT_0=02\r\n[Users_3]\r\nFPT_0=03\r\n");
    view_.answers = {file};
    view_.on_pump = [this] {
        // The second pump comes while the second user is next; clicking Connect there disconnects.
        if (view_.pumps == 2) presenter_.btnConnectClick();  // while the second user is next
        EXPECT_TRUE(view_.progress_shown);
    };
    control_.calls.clear();
    presenter_.BitBtn2Click();
    EXPECT_EQ(view_.caption, "Connect");
    size_t written = 0;
    // rfind at position 0 matches only lines that start with WriteUserInfo.
    for (const std::string& call : control_.calls) written += call.rfind("WriteUserInfo", 0) == 0;
    EXPECT_EQ(written, 1u) << "the first user only";
    EXPECT_EQ(view_.status.back(), "Restore Users stopped: 1 users, 1 templates.");
    // The bar is hidden again once the stopped restore ends.
    EXPECT_FALSE(view_.progress_shown);
    EXPECT_EQ(view_.progress.front(), (std::pair<int32_t, int32_t>{0, 3}));
}

TEST_F(TermbackupPresenterTest, TheDataDialogsProposeDbinAndTheLastBackupOnce) {
    view_.answers = {File("one.dbin")};
    presenter_.BitBtn3Click();
    view_.answers = {File("two.dbin")};
    presenter_.BitBtn3Click();
    presenter_.BitBtn4Click();  // cancelled
    ASSERT_EQ(view_.requests.size(), 3u);
    // The first save proposes no name but a dbin extension.
    EXPECT_EQ(view_.requests[0].proposal, "");
    EXPECT_EQ(view_.requests[0].default_extension, "dbin");
    EXPECT_EQ(view_.requests[1].proposal, File("one.dbin"));
    // The open dialog proposes the first successful backup's file, one.dbin, not the later
    // two.dbin.
    EXPECT_EQ(view_.requests[2].proposal, File("one.dbin")) << "the first backup's name, not the later one";
    EXPECT_EQ(view_.requests[2].default_extension, "");

    // A new presenter starts with no proposal; its failed backup must leave the open proposal
    // empty.
    control_.backup_ok = false;  // a failed backup proposes nothing new
    TermbackupPresenter fresh(view_, control_);
    view_.answers = {File("three.dbin")};
    fresh.BitBtn3Click();
    EXPECT_EQ(fresh.Proposal(Dialog::kOpenData), "");
    view_.answers = {File("one.dbin")};
    fresh.BitBtn4Click();
    // A successful restore makes the restored file the next open proposal.
    EXPECT_EQ(fresh.Proposal(Dialog::kOpenData), File("one.dbin"));
}

}  // namespace
}  // namespace qv::test
